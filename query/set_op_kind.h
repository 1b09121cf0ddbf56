// Set-operation kind of the analysed set operations and the SetOper operator.
#pragma once

#include <cstdint>

enum SetOpT : int32_t { SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

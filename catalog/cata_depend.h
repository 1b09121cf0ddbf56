// Dependencies between catalog objects (SYS_DEPENDS).
#pragma once

#include <cstdint>

// Registers that object 2 depends on object 1: nothing when the ids are
// equal or the pair is registered already. In the caller's transaction.
void reg_depend(int32_t db, int32_t type1, int32_t owner1, int32_t id1, int32_t type2, int32_t owner2,
                int32_t id2);

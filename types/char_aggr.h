// The CHAR aggregates WM_CONCAT, MAX and MIN. The state is one QVVar cell
// (absent until a value is taken in) whose buffer comes from curr_mem(), the
// grouping operator's context. Partials travel packed (to_var: a 4-byte
// length in machine order and the bytes); merge takes that packed cell.
// result copies the value, so the result owns its bytes. An absent input
// records warning 964; WM_CONCAT raises 230 when the joined text would pass
// 60000 bytes, in accumulate and merge alike, keeping the state it had.
#pragma once

#include "types/ttype.h"

// WM_CONCAT, MAX, MIN.
extern Aggre char_aggrs[];
extern const int char_aggr_count;

// Aggregates of DOUBLE and FLOAT: SUM, AVG, MIN, MAX and the dispersion
// measures VAR, VARP, STDDEV and STDDEVP, in the type's own precision.
// States are zero-filled by the caller. SUM, AVG, MIN and MAX merge another
// state directly. The dispersion measures keep every value: accumulate and
// merge allocate the value list from curr_mem(), which must be the grouping
// operator's context and live until final; final releases the list. Their
// partials travel packed (to_var): merge takes the packed cell, never a
// pointer into another worker's memory. Raise only 64 (memory) and 73 (a
// packed partial beyond the cell limit).
#pragma once

#include "types/ttype.h"

// SUM, AVG, MIN, MAX, VAR, VARP (the registered ones), in that order.
extern Aggre double_aggrs[];
extern const int double_aggr_count;
extern Aggre float_aggrs[];
extern const int float_aggr_count;
// Declared beside them, not registered.
extern Aggre double_stddev, double_stddevp, float_stddev, float_stddevp;

// Sort keys of the sort, grouping and window operators, built by the planner.
#pragma once

#include <cstdint>

#include "types/ttype.h"
#include "types/type_ids.h"

// One sort key. The planner allocates a list as one array, each item's next
// pointing to the one after it.
struct CmpItem {
  CmpItem* next;
  int32_t column;       // kind 2: column of the row; kind 3: key column
  int32_t direction;    // > 0 ascending, <= 0 descending
  TypeID type_id;
  CmpFn compare;
  uint8_t nulls_first;  // kind 2: NULL before every value, whatever the direction
};

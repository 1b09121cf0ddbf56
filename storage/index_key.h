// The probe key of the index and key checks: an 8-byte head whose first i32
// is the item count, then one 32-byte item per key column (type id, bound
// mark, value cell). It may hold fewer items than the index has key columns.
// The layout is shipped with remote key checks; the B-tree code builds keys.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct KeyItem {
  int32_t type_id;
  int32_t bound;  // 0 a value; negative minus infinity, positive plus infinity
  QVVar val;
};
static_assert(sizeof(KeyItem) == 32);

struct Key {
  int32_t count;
  int32_t unused;
  KeyItem items[];  // count items
};

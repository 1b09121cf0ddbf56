// Join type of the join relations, the join paths and the join operators.
#pragma once

#include <cstdint>

enum JType : int32_t {
  JT_INNER = 0, JT_LEFT = 1, JT_FULL = 2, JT_RIGHT = 3,
  // The analysed tree's names for the same kinds.
  JOIN_INNER = JT_INNER, JOIN_LEFT = JT_LEFT, JOIN_FULL = JT_FULL, JOIN_RIGHT = JT_RIGHT,
};

// Sublink kinds and comparison operators, shared by the analysed sublinks,
// the sublink evaluation node and the sublink join operators.
#pragma once

#include <cstdint>

enum SubLkT : int32_t {
  SUBLK_EXISTS = 0,      // EXISTS
  SUBLK_ONE_ROW = 1,     // single-row comparison moved into the subquery's WHERE
  SUBLK_NOT_EXISTS = 2,  // NOT EXISTS
  SUBLK_ALL = 3,         // op ALL; NOT IN is <> ALL
  SUBLK_ANY = 4,         // op ANY / SOME; IN is = ANY
  SUBLK_SINGLE_CMP = 5,  // op (single-row subquery)
  SUBLK_ROW_CMP = 6,     // row comparison, or the row itself without a left list
  SUBLK_EXPR = 7,        // the subquery as a value
  SUBLK_UNIQUE = 8,      // at most one row
  SUBLK_MATCH = 9,       // list form without an operator
};
enum ROp : int32_t { ROP_NONE = 0, ROP_EQ = 1, ROP_GT = 2, ROP_LT = 3, ROP_GE = 4, ROP_LE = 5, ROP_NE = 6 };

// Raw expression nodes, as the grammars build them. Fields not set by a
// production are zero or null; strings live in the statement's context.
#pragma once

#include "parser/node.h"

// Literal constant; val_kind is one of T_Boolean .. T_Null.
struct ConstNode {
  RawNode h;  // T_ConstNode
  int32_t val_kind;
  union {
    int32_t ival;  // T_Integer
    char* str;     // T_Numeric, T_String, T_BitString
    int8_t bval;   // T_Boolean: 1, 0, or -1 for the null truth value
  } val;
  char* type_name;  // "BOOLEAN" for Boolean constants, else null
  int32_t typmod;   // -1 for Boolean constants, else 0
};

struct Ident;

// One select-list item.
struct TargetEl {
  RawNode h;  // T_TargetEl
  Ident* target;
  char* label;
  Node* expr;
};

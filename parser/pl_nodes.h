// Raw procedural-language nodes, as the grammars build them.
#pragma once

#include "parser/node.h"

// The empty procedural statement: the head only.
struct NullStmt {
  RawNode h;  // T_NullStmt
};

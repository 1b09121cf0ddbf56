// Raw procedural-language nodes, as the grammars build them.
#pragma once

#include "parser/node.h"

struct SelectStmt;
struct Typenam;

// The empty procedural statement: the head only.
struct NullStmt {
  RawNode h;  // T_NullStmt
};

// A cursor declaration.
struct CursorDef {
  RawNode h;  // T_CursorDef
  char* name;
  int32_t cursor_attrs;
  int32_t aux_flags;
  char* statement_name;  // FOR name instead of a query
  SelectStmt* query;
  List* params;  // FuncArg nodes
  List* aux_list;
};

// A formal parameter.
struct FuncArg {
  RawNode h;  // T_FuncArg
  int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
  char* name;
  Node* default_value;
  Typenam* type_name;
  int8_t aux1;
  int8_t aux2;
};

// An actual argument given by name (name => value).
struct NamedArg {
  RawNode h;  // T_NamedArg
  char* name;
  int64_t aux_value;
  int32_t aux;
  Node* value;
  int32_t mode;  // TSQL only
};

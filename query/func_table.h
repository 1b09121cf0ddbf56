// The table a query reads from a collection-valued call, TABLE(f(...)): a
// table descriptor of kind 4 with one column per attribute of the element
// record (or one COLUMN_VALUE column for scalar elements), followed by the
// analysed call. Built in the statement's memory context by the FROM
// analysis; it has no stores, indexes, statistics or catalog row.
#pragma once

#include <cstdint>

#include "storage/heap_table.h"

struct Expr;

constexpr int32_t TAB_KIND_FUNC = 4;

struct FuncTable : Table {
  Expr* call;           // the analysed call; its type is a VARRAY or nested table
  uint8_t elem_record;  // 1: elements are records, each one row; 0: scalar elements
};

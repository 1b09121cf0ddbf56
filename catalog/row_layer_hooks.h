// The row layer as the catalog calls it: insert, rewrite and delete one row
// of a table in the caller's transaction with every index (and, once the
// row layer owns them, constraint, trigger and change-log rule). A rewrite
// changes only the cells of `rec` that carry the assigned mark
// (CAP_MODIFIED). Errors of the checks are raised. Filled by the row layer;
// until it lands catalog/row_layer_stub.cpp fills it (heap rows and their
// B-tree entries through storage).
#pragma once

#include "storage/heap_block.h"

struct Record;
struct Table;

struct RowLayerHooks {
  ROWID (*insert_table_row)(Table* table, Record* rec, int flags);
  ROWID (*update_table_row)(Table* table, ROWID rid, Record* old, Record* rec, bool in_place, int flags);
  void (*delete_table_row)(Table* table, ROWID rid, Record* old, int flags);
};
extern RowLayerHooks g_row_layer;

// The stand-in's table (catalog/row_layer_stub.cpp).
extern const RowLayerHooks stand_in_row_layer;

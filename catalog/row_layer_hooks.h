// The row layer as the catalog calls it: insert, rewrite and delete one row
// of a table in the caller's transaction with every index (and, once the
// row layer owns them, constraint, trigger and change-log rule). A rewrite
// changes only the cells of `rec` that carry the assigned mark
// (CAP_MODIFIED); fire false skips row triggers and immediate checks. Errors
// of the checks are raised. Filled by the row layer (register_stmt_layer).
#pragma once

#include "storage/heap_block.h"

struct Record;
struct Table;

struct RowLayerHooks {
  ROWID (*insert_table_row)(Table* table, Record* rec, int flags);
  ROWID (*update_table_row)(Table* table, ROWID rid, Record* old, Record* rec, bool fire, int flags);
  void (*delete_table_row)(Table* table, ROWID rid, Record* old, int flags);
};
extern RowLayerHooks g_row_layer;

// The row layer as the catalog calls it: insert, rewrite and delete one row
// of a table in the caller's transaction with every index (and, once the
// row layer owns them, constraint, trigger and change-log rule). A rewrite
// changes only the cells of `rec` that carry the assigned mark
// (CAP_MODIFIED); fire false skips row triggers and immediate checks. Errors
// of the checks are raised. Also the builders of the constraint records the
// catalog hangs on a table (catalog/cata_tab_cons.h). Filled by the row
// layer (register_stmt_layer).
#pragma once

#include "storage/heap_block.h"

struct Constraint;
struct FkeyCons;
struct IdxKey;
struct Index;
struct MemCtx;
struct Record;
class Scan;
struct Table;

struct RowLayerHooks {
  ROWID (*insert_table_row)(Table* table, Record* rec, int flags);
  ROWID (*update_table_row)(Table* table, ROWID rid, Record* old, Record* rec, bool fire, int flags);
  void (*delete_table_row)(Table* table, ROWID rid, Record* old, int flags);

  // The unique-key record (UKeyCons) of a primary or unique index: enabled,
  // the name copied (null for null), the index's keys. Record, name and
  // column array from the mc_* helpers in cata_mem; null when none is made.
  Constraint* (*make_check_ukey)(const char* cons_name, Index* index);
  // The check record (CheckCons) of a check text compiled as the condition
  // of a query on the table, allocated like make_check_ukey's (the caller
  // names it), with the key_col flag set on the columns it reads; null when
  // the text does not parse or analyse. Null itself while no row layer can
  // compile checks: check rows are then passed over, never marked invalid.
  Constraint* (*make_check_val)(Table* table, const char* check_text);
  // The scan over rec->fk_table that finds the rows holding a given key of
  // rec->fk_cols, in table's mem (table keeps rec); null when none is made.
  Scan* (*make_fkey_scan)(Table* table, FkeyCons* rec);
  // Analyses the function-key call text (a function call over the table's
  // columns) and plans it, trees in ctx: sets key's func_expr, func_eval,
  // type_id and cmp_func. Raises 1052 when the text is no call of a known
  // scalar function, 1308 when the function's value is not fixed by its
  // arguments.
  void (*plan_func_key)(MemCtx* ctx, Table* table, const char* call_text, IdxKey* key);
};
extern RowLayerHooks g_row_layer;

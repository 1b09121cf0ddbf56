// SELECT into a new table (CREATE TABLE ... AS SELECT): the table is made
// from the targets' names and types and committed by an autonomous
// transaction, then every kept row is stored through the row layer in the
// statement's transaction. A failed copy leaves the table, its rows undone
// with the statement.
#include "stmt/dml_select_into.h"

#include <cstring>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/dml_change.h"
#include "stmt/dml_record.h"
#include "stmt/qv_table.h"
#include "stmt/run_tree.h"
#include "storage/heap_table.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/value_obj.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t kBuiltinAdmin = 1;       // the user id that no copy limit stops
constexpr int64_t kRowsPerLimitUnit = 1 << 20;
constexpr int32_t kMaxNumericPrecision = 38;
constexpr int32_t kWideNumeric = (38 << 16) | 6;  // NUMERIC(38, 6)
// Rows keep their undo, so a failed copy leaves the new table empty rather
// than half filled.
constexpr int32_t kInsertMode = 0;

// The column name of a target: what follows a "%" prefix, then at most two
// qualifiers dropped.
const char* column_name(const char* target) {
  const char* p = strchr(target, '%');
  p = p ? p + 1 : target;
  for (int i = 0; i < 2; i++) {
    const char* dot = strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
  return p;
}

NewColumn column_of(const Target& t) {
  NewColumn c{column_name(t.name ? t.name : ""), t.type_id, t.typmod, false};
  if (t.type_id == TYPE_NUMERIC && (t.typmod < 0 || (t.typmod >> 16) > kMaxNumericPrecision)) c.typmod = kWideNumeric;
  if (t.type_id == TYPE_CHAR && (t.typmod < 0 || (t.flags & TF_VARYING))) c.varying = true;
  return c;
}

// The thread's error record, kept across the autonomous CREATE TABLE.
struct SavedError {
  Thd* thd = curr_thd();
  int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
  char text[sizeof(Thd::err_text)];
  SavedError() {
    memcpy(text, thd->err_text, sizeof text);
    if (level > 1) {
      thd->err_level = 0;
      thd->err_no = 0;
    }
  }
  void put_back() {
    thd->err_level = level;
    thd->err_no = no;
    thd->err_code = code;
    memcpy(thd->err_text, text, sizeof text);
  }
};

void create_in_autonomous_trans(const SelectNode* node) {
  std::vector<NewColumn> cols;
  for (int i = 0; i < node->target_num; i++) cols.push_back(column_of(node->targets[i]));
  Node* st = make_create_table_stmt(node->into_table, node->into_table_mode, cols.data(),
                                    static_cast<int>(cols.size()));
  SavedError saved;
  begin_autonomous_trans();
  try {
    ddl_create_table(st);
    pop_autonomous_trans();
  } catch (...) {
    rollback_trans(curr_thd()->curr_trans);
    pop_autonomous_trans();
    throw;
  }
  saved.put_back();
}

void store_row(const SelectNode* node, Table* t, Record* rec, char* ws) {
  try {
    for (int i = 0; i < node->target_num; i++) {
      QVVar v{};
      compute_expr(node->targets[i].eval, &v, ws);
      dml::keep_value(&rec->cells[i], &v);
      rec->cells[i].cap |= CAP_MODIFIED;
    }
    insert_table_row(t, rec, kInsertMode);
  } catch (...) {
    dml::release_cells(rec);
    throw;
  }
  dml::release_cells(rec);
}

}  // namespace

void select_into_table(SelectNode* node, char* ws) {
  Thd* thd = curr_thd();
  create_in_autonomous_trans(node);
  Table* t = open_table(thd->db_id, node->into_table, LOCK_X, g_ddl_timeout);
  if (!t) qv_raise(ERR_ERROR, err::CREATE_TAB_FAIL, node->into_table);
  Record* rec = dml::new_record(t->field_num);
  if (!node->top) {
    if (node->limit != 0) store_row(node, t, rec, ws);
    mc_free(rec);
    return;
  }
  if (node->limit == 0) {
    mc_free(rec);
    return;
  }
  int64_t read = 0, kept = 0;
  try {
    run_tree_rows(node->top, ws, [&] {
      if (read < node->offset) {
        ++read;
        return true;
      }
      store_row(node, t, rec, ws);
      ++kept;
      ++thd->curr_trans->modify_count;
      if (g_tab_rebuild_limit > 0 && kept > static_cast<int64_t>(g_tab_rebuild_limit) * kRowsPerLimitUnit &&
          thd->user_id != kBuiltinAdmin)
        qv_raise(ERR_ERROR, err::TAB_5261, static_cast<int>(kept));
      return node->limit < 0 || kept < node->limit;
    });
  } catch (...) {
    mc_free(rec);
    throw;
  }
  mc_free(rec);
}

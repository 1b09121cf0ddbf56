// The DELETE executor. RETURNING is computed while the row is read, before
// any row is deleted.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/run_tree.h"
#include "stmt/qv_table.h"
#include "storage/heap_table.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

struct PendingDelete {
  ROWID rid;
  Record* old_row;
};

void set_result(int32_t rows) {
  DBC* conn = curr_thd()->dbc;
  if (!conn) return;
  conn->row_count = rows;
  conn->row_found = rows > 0;
}

PendingDelete take_row(DeleteNode* node, std::vector<QVVar>& returning, char* ws) {
  PendingDelete d{};
  QVVar c{};
  compute_expr(node->rowid_eval, &c, ws);
  const QVVar* v = var_deref(&c);
  d.rid = ROWID{-1, 0};
  if (var_present(v) && var_len(v) == sizeof(ROWID)) memcpy(&d.rid, var_bytes(v), sizeof d.rid);
  var_release(&c);
  if (d.rid.pos == -1) qv_raise(ERR_ERROR, err::DELETE_NO_ROW);
  for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &returning[static_cast<size_t>(i)], ws);
  d.old_row = dml::new_record(node->col_num);
  for (int i = 0; i < node->col_num; i++) {
    if (!node->column_evals[i]) continue;
    QVVar cell{};
    compute_expr(node->column_evals[i], &cell, ws);
    dml::keep_value(&d.old_row->cells[i], &cell);
  }
  return d;
}

void collect_rows(DeleteNode* node, std::vector<PendingDelete>& out, std::vector<QVVar>& returning, char* ws) {
  std::unordered_set<int64_t> seen;
  run_tree_rows(node->top, ws, [&] {
    // An abort, deadlock or kill recorded while reading ends the statement.
    if (curr_thd()->err_level > ERR_ERROR) qv_raise0();
    PendingDelete d = take_row(node, returning, ws);
    if (seen.insert(d.rid.pos).second) out.push_back(d);
    return true;
  });
}

}  // namespace

void do_delete(DeleteNode* node) {
  set_result(0);
  if (!node->table && node->view) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Table* t = dml::plan_table(node->table, node->db_id, node->table_id);
  if (t->is_sys || t->tab_kind > TAB_IOT) qv_raise(ERR_ERROR, err::DEL_SYS_TAB, t->name);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  std::vector<QVVar> returning(static_cast<size_t>(node->target_num > 0 ? node->target_num : 1));
  std::vector<PendingDelete> rows;
  if (node->top) collect_rows(node, rows, returning, ws.data());
  int32_t done = 0;
  try {
    for (PendingDelete& d : rows) {
      dml::count_change(node->options);
      delete_table_row(t, d.rid, d.old_row, node->options);
      ++done;
    }
  } catch (...) {
    set_result(done);
    throw;
  }
  set_result(done);
  dml::send_change_count('D', done);
}

void exec_delete(Node* node) {
  Query* q = parse_delete(reinterpret_cast<DeleteStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_DeleteNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_delete(static_cast<DeleteNode*>(p));
}

// The DELETE executor. RETURNING is computed while the row is read, before
// any row is deleted.
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "catalog/cata_view.h"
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
#include "stmt/dml_record.h"
#include "stmt/dml_returning.h"
#include "stmt/qv_cursor.h"
#include "stmt/qv_table.h"
#include "stmt/qv_trigger.h"
#include "stmt/run_tree.h"
#include "storage/heap_table.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

struct PendingDelete {
  ROWID rid;
  Record* old_row;
};

Record* old_record(DeleteNode* node, char* ws) {
  Record* r = dml::new_record(node->col_num);
  for (int i = 0; i < node->col_num; i++) {
    if (!node->column_evals[i]) continue;
    QVVar cell{};
    compute_expr(node->column_evals[i], &cell, ws);
    dml::keep_value(&r->cells[i], &cell);
  }
  return r;
}

// The rows to delete, in the order read, in chunks (a growing list is never
// copied). Each table row is taken once: while the addresses rise none can
// repeat and nothing more is kept; the first that does not rise puts the
// addresses so far into a hash set, which answers from then on.
class DeleteRows {
 public:
  // False for a table row already taken.
  bool take_once(int64_t pos) {
    if (rising_) {
      if (count_ == 0 || pos > last_) {
        last_ = pos;
        return true;
      }
      rising_ = false;
      for_each([&](const PendingDelete& d) { seen_.insert(d.rid.pos); });
    }
    return seen_.insert(pos).second;
  }
  void push_back(const PendingDelete& d) {
    if (count_ % kChunk == 0) chunks_.push_back(std::make_unique<PendingDelete[]>(kChunk));
    chunks_.back()[count_ % kChunk] = d;
    count_++;
  }
  template <class F>
  void for_each(F f) {
    for (size_t i = 0; i < count_; i++) f(chunks_[i / kChunk][i % kChunk]);
  }

 private:
  static constexpr size_t kChunk = 4096;
  std::vector<std::unique_ptr<PendingDelete[]>> chunks_;
  size_t count_ = 0;
  bool rising_ = true;
  int64_t last_ = 0;
  std::unordered_set<int64_t> seen_;
};

// Every row the plan selects, each once, read before the first delete.
// With returning, RETURNING is computed as each row is read. The old
// cells are kept only when the row layer reads them (view triggers,
// table triggers, labels, referenced keys): else only the row address.
void collect_rows(DeleteNode* node, Table* t, DeleteRows& out, ReturningCells* returning, char* ws) {
  bool keep_old = !t || delete_reads_old_row(t);
  run_tree_rows(node->top, ws, [&] {
    // An abort, deadlock or kill recorded while reading ends the statement.
    if (curr_thd()->err_level > ERR_ERROR) qv_raise0();
    PendingDelete d{ROWID{-1, 0}, nullptr};
    if (t) {
      d.rid = dml::row_address(node->rowid_eval, ws, err::DELETE_NO_ROW);
      if (!out.take_once(d.rid.pos)) return true;
    }
    if (returning) dml_returning(node, nullptr, nullptr, *returning, ws);
    if (keep_old) d.old_row = old_record(node, ws);
    out.push_back(d);
    return true;
  });
}

void delete_rows(DeleteNode* node, Table* t, DeleteRows& rows, int32_t& done) {
  rows.for_each([&](const PendingDelete& d) {
    if (t) {
      dml::count_change(node->options);
      delete_table_row(t, d.rid, d.old_row, node->options);
    } else {
      dml::view_row_triggers(node->view, TRIG_DELETE, nullptr, d.old_row);
    }
    ++done;
  });
}

// WHERE CURRENT OF: the cursor's current row of the table, read as the
// transaction sees it; a cursor not on a row deletes nothing.
int32_t positioned_delete(DeleteNode* node, Cursor* c, Table* t, char* ws) {
  if (c->state != CUR_ON_ROW) return 0;
  if (!t) {
    dml::view_row_triggers(node->view, TRIG_DELETE, nullptr, old_record(node, ws));
    return 1;
  }
  PendingDelete d{};
  {
    dml::CursorRow row(c, t, err::DELETE_NO_ROW);
    d.rid = row.rid;
    d.old_row = old_record(node, ws);
  }
  dml::count_change(node->options);
  delete_table_row(t, d.rid, d.old_row, node->options);
  int64_t gone[2] = {-1, 0};
  cursor_row_moved(c, t, gone);
  return 1;
}

// The target: a table (attached or reopened by id; 247 for one no DELETE
// changes), or null for a view whose INSTEAD OF triggers do the work.
Table* target_of(DeleteNode* node, bool bulk) {
  if (!node->table && !node->table_id && node->view) {
    // The view's triggers would change data a function must leave alone.
    if (curr_thd()->in_func) qv_raise(ERR_ERROR, err::DML_IN_FUNC);
    return nullptr;
  }
  Table* t = dml::plan_table(node->table, node->db_id, node->table_id);
  if (dml::unchangeable(t, bulk)) qv_raise(ERR_ERROR, err::DEL_SYS_TAB, t->name);
  return t;
}

bool stmt_triggers_before(DeleteNode* node, Table* t) {
  if (t) return fire_stmt_triggers(t, TRIG_DELETE, TRIG_BEFORE | TRIG_INSTEAD);
  return dml::view_stmt_triggers(node->view, TRIG_DELETE);
}

void do_bulk_delete(DeleteNode* node) {
  dml::BulkRows bulk;
  if (node->target_num > 0 || node->current_of || node->cursor) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Table* t = target_of(node, true);
  dml::set_result(0);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  bool replaced = stmt_triggers_before(node, t);
  int32_t finished = 0;
  try {
    for (int32_t r = 0; r < bulk.rows && !replaced; r++) {
      if (node->top) {
        DeleteRows rows;
        collect_rows(node, t, rows, nullptr, ws.data());
        int32_t done = 0;
        delete_rows(node, t, rows, done);
      }
      ++finished;
      bulk.next();
    }
  } catch (...) {
    dml::set_result(finished);
    dml::send_change_count('D', finished);
    throw;
  }
  int32_t n = replaced ? 0 : (bulk.rows > 0 ? bulk.rows : 0);
  dml::set_result(n);
  if (t) fire_stmt_triggers(t, TRIG_DELETE, TRIG_AFTER);
  dml::send_change_count('D', n);
}

}  // namespace

void do_delete(DeleteNode* node) {
  dml::set_result(0);
  if (curr_thd()->param_rows > 1) {
    do_bulk_delete(node);
    return;
  }
  Table* t = target_of(node, false);
  check_returning_into(node);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  ReturningCells returning(node);
  dml::run_counted('D', [&](int32_t& done) {
    if (node->current_of || node->cursor) {
      Cursor* c = node->cursor ? static_cast<Cursor*>(node->cursor) : dml::current_of_cursor();
      done = positioned_delete(node, c, t, ws.data());
      return;
    }
    bool replaced = stmt_triggers_before(node, t);
    DeleteRows rows;
    if (node->top && !replaced) collect_rows(node, t, rows, &returning, ws.data());
    delete_rows(node, t, rows, done);
    if (t) fire_stmt_triggers(t, TRIG_DELETE, TRIG_AFTER);
  });
}

void exec_delete(Node* node) {
  Query* q = parse_delete(reinterpret_cast<DeleteStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_DeleteNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_delete(static_cast<DeleteNode*>(p));
}

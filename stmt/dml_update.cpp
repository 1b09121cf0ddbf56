// The UPDATE executor and what it shares with DELETE.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_record.h"
#include "stmt/dml_returning.h"
#include "stmt/dml_select.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_cursor.h"
#include "stmt/qv_table.h"
#include "stmt/qv_trigger.h"
#include "stmt/run_tree.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace dml {

void count_change(int32_t options) {
  if (options & DML_NO_COUNT) return;
  TransCtl* t = curr_thd()->curr_trans;
  QV_ASSERT(t);
  if (g_max_trans_modify > 0 && t->modify_count > g_max_trans_modify) qv_raise(ERR_ERROR, err::TRANS_MODIFY_MAX);
  t->modify_count++;
}

Table* plan_table(Table* attached, int32_t db_id, int32_t table_id) {
  if (attached) return attached;
  Table* t = open_table(db_id, table_id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
  return t;
}

bool unchangeable(const Table* t, bool bulk) {
  bool maint = !bulk && g_sys_maint_flag && *g_sys_maint_flag;
  return (t->is_sys && !maint) || t->tab_kind > TAB_IOT;
}

void send_change_count(char tag, int32_t rows) {
  Thd* thd = curr_thd();
  if (thd->call_level != 0 || !thd->dbc || !g_result_writers.change_count) return;
  g_result_writers.change_count(thd->dbc, tag, rows);
}

void set_result(int32_t rows) {
  DBC* conn = curr_thd()->dbc;
  if (!conn) return;
  conn->row_count = rows;
  conn->row_found = rows > 0;
}

ROWID row_address(Eval* e, char* ws, int missing_err) {
  QVVar c{};
  compute_expr(e, &c, ws);
  const QVVar* v = var_deref(&c);
  ROWID rid{-1, 0};
  if (var_present(v) && var_len(v) == sizeof(ROWID)) memcpy(&rid, var_bytes(v), sizeof rid);
  var_release(&c);
  if (rid.pos == -1) qv_raise(ERR_ERROR, missing_err);
  return rid;
}

Cursor* current_of_cursor() {
  Thd* thd = curr_thd();
  Cursor* c = nullptr;
  // Only a cursor reference names a cursor: an ordinary value bound last
  // (a dynamic statement's USING list) is never taken for one.
  if (thd->params && thd->param_num > 0 && thd->params[thd->param_num - 1].type_id == TYPE_REFCUR) {
    const QVVar* v = var_deref(&thd->params[thd->param_num - 1].val);
    if (var_present(v) && !(v->len & (VAR_OUTLINE | VAR_OBJECT)) && var_len(v) == sizeof(int64_t))
      c = find_cursor_serial(thd->dbc, v->data.i8);
  }
  if (!c || !c->is_open) qv_raise(ERR_ERROR, err::CUR_NO_OPEN);
  return c;
}

CursorRow::CursorRow(Cursor* cursor, Table* table, int missing_err) : thd_(curr_thd()), saved_(thd_->cur_srow) {
  int64_t pos[2];
  if (!cursor_row_of(cursor, table, pos)) qv_raise(ERR_ERROR, missing_err);
  rid = ROWID{pos[0], pos[1]};
  load_table_vi_row(table, rid, &image_);
  const QVVar* v = var_deref(&image_);
  if (!var_present(v) || var_len(v) <= static_cast<uint32_t>(ROW_PREFIX)) {
    var_release(&image_);
    qv_raise(ERR_ERROR, missing_err);
  }
  thd_->cur_srow = row_srow(static_cast<Row*>(const_cast<void*>(var_bytes(v))));
}

CursorRow::~CursorRow() {
  thd_->cur_srow = saved_;
  var_release(&image_);
}

int view_row_triggers(View* view, int event, Record* new_row, Record* old_row) {
  int takers = 0;
  for (List* l = view->triggers; l; l = lnext(l)) {
    auto* tr = static_cast<Trigger*>(lfirst(l));
    if (!tr->enable || tr->type != TRIG_FOR_ROW || !(tr->event & event) || !(tr->time & TRIG_INSTEAD)) continue;
    ++takers;
    // UPDATE OF and WHEN pass the row by: it stays as it is.
    if (!trigger_selected(tr, event, TRIG_INSTEAD, new_row) || !check_trig_cond(tr, new_row, old_row)) continue;
    // Refused by the nesting guard: a view row has no change of its own to
    // make in the trigger's place.
    if (!run_trigger(tr, new_row, old_row, event, TRIG_INSTEAD))
      qv_raise(ERR_ERROR, err::NO_MODI_VIEW, view->name ? view->name : "");
  }
  // A view row no trigger takes cannot change.
  if (takers == 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return takers;
}

bool view_stmt_triggers(View* view, int event) {
  bool ran = false;
  for (List* l = view->triggers; l; l = lnext(l)) {
    auto* tr = static_cast<Trigger*>(lfirst(l));
    if (!stmt_trigger_selected(tr, event, TRIG_INSTEAD) || !check_trig_cond(tr, nullptr, nullptr)) continue;
    if (!run_trigger(tr, nullptr, nullptr, event, TRIG_INSTEAD))
      qv_raise(ERR_ERROR, err::NO_MODI_VIEW, view->name ? view->name : "");
    ran = true;
  }
  return ran;
}

BulkRows::BulkRows() : thd_(curr_thd()), first_(thd_->params), rows(thd_->param_rows) { thd_->param_rows = 0; }
BulkRows::~BulkRows() { thd_->params = first_; }
void BulkRows::next() { thd_->params += thd_->param_num; }

}  // namespace dml

namespace {

struct PendingUpdate {
  int32_t group;
  ROWID rid;
  Record* old_row;
  Record* new_row;
};

struct GroupRun {
  UpdGroup* plan;
  Table* table;  // null for a view item
  bool skipped;  // a statement-level INSTEAD OF trigger did the table's work
  dml::SeenRows seen;  // rows of this table already taken
};

// The old and new records of one row of a group from the current row: the
// old values the plan reads, then each new value (1211 naming the column
// when one fails) or the old cell shared.
void build_records(GroupRun& g, PendingUpdate& u, char* ws) {
  UpdGroup* p = g.plan;
  int n = p->col_num;
  u.old_row = dml::new_record(n);
  u.new_row = dml::new_record(n);
  for (int i = 0; i < n; i++) {
    if (!p->old_evals[i]) continue;
    QVVar c{};
    compute_expr(p->old_evals[i], &c, ws);
    dml::keep_value(&u.old_row->cells[i], &c);
  }
  for (int i = 0; i < n; i++) {
    QVVar* cell = &u.new_row->cells[i];
    if (p->new_evals[i]) {
      QVVar c{};
      try {
        compute_expr(p->new_evals[i], &c, ws);
      } catch (const QVEx& ex) {
        var_release(&c);
        Table* shape = g.table ? g.table : g.plan->view->trig_shape;
        if (ex.level > ERR_ERROR || !shape || i >= shape->field_num) throw;
        raise_column_value_error(ex, i, shape->fields[i].name);
      }
      dml::keep_value(cell, &c);
      cell->cap |= CAP_MODIFIED;
    } else if (!p->auto_cols[i]) {
      const QVVar& o = u.old_row->cells[i];
      cell->len = o.len;
      cell->data = o.data;
    }
  }
}

// The row of the multi-column SET subquery for the current row, which the
// values of its columns read (thd->upd_srow) while the records are built;
// no row leaves them NULL, a second one the subquery refuses. The row lives
// in the subquery's workspace until its next computation.
class SetSubqueryRow {
 public:
  SetSubqueryRow(Eval* e, char* ws) : thd_(curr_thd()), saved_(thd_->upd_srow) {
    if (!e) return;
    compute_expr(e, &cell_, ws);
    const QVVar* v = var_deref(&cell_);
    thd_->upd_srow = var_present(v) && (v->len & VAR_OUTLINE) ? static_cast<SRow*>(v->data.ptr) : nullptr;
  }
  ~SetSubqueryRow() {
    thd_->upd_srow = saved_;
    var_release(&cell_);
  }
  SetSubqueryRow(const SetSubqueryRow&) = delete;
  SetSubqueryRow& operator=(const SetSubqueryRow&) = delete;

 private:
  Thd* thd_;
  SRow* saved_;
  QVVar cell_{};
};

std::vector<GroupRun> open_groups(UpdateNode* node, bool bulk) {
  std::vector<GroupRun> groups;
  for (List* l = node->groups; l; l = lnext(l)) {
    auto* g = static_cast<UpdGroup*>(lfirst(l));
    Table* t = nullptr;
    if (g->table || g->table_id || !g->view) {
      t = dml::plan_table(g->table, g->db_id, g->table_id);
      if (dml::unchangeable(t, bulk)) qv_raise(ERR_ERROR, err::MODI_SYS_TAB, t->name);
    }
    groups.push_back(GroupRun{g, t, false, {}});
  }
  return groups;
}

void stmt_triggers_before(std::vector<GroupRun>& groups) {
  for (GroupRun& g : groups) {
    if (g.table) g.skipped = fire_stmt_triggers(g.table, TRIG_UPDATE, TRIG_BEFORE | TRIG_INSTEAD);
    else g.skipped = dml::view_stmt_triggers(g.plan->view, TRIG_UPDATE);
  }
}

void stmt_triggers_after(std::vector<GroupRun>& groups) {
  for (GroupRun& g : groups)
    if (g.table) fire_stmt_triggers(g.table, TRIG_UPDATE, TRIG_AFTER);
}

// The automatic columns, the view's condition, the change count and the row
// layer for one row of a table item; the row's address afterwards.
ROWID apply_row(UpdateNode* node, GroupRun& g, PendingUpdate& u) {
  for (int i = 0; i < g.plan->col_num; i++) {
    if (!g.plan->auto_cols[i]) continue;
    u.new_row->cells[i] = QVVar{};
    get_default_val(g.table, u.new_row, i);
    // A NOT NULL column without a default gets none: the column is still
    // assigned (NULL, which the row checks refuse), not left at its old value.
    u.new_row->cells[i].cap |= CAP_MODIFIED;
  }
  if (g.plan->check) check_view_cond(g.table, g.plan->check, u.new_row);
  dml::count_change(node->options);
  return update_table_row(g.table, u.rid, u.old_row, u.new_row, true, node->options);
}

// Reads every row the plan selects (each row of a table once) before any
// change, so that a moved row is not met again.
void collect_rows(UpdateNode* node, std::vector<GroupRun>& groups, std::vector<PendingUpdate>& out, char* ws) {
  for (GroupRun& g : groups) g.seen.clear();
  run_tree_rows(node->top, ws, [&] {
    SetSubqueryRow set_row(node->set_subquery, ws);
    for (size_t i = 0; i < groups.size(); i++) {
      GroupRun& g = groups[i];
      if (g.skipped) continue;
      PendingUpdate u{static_cast<int32_t>(i), ROWID{-1, 0}, nullptr, nullptr};
      if (g.table) u.rid = dml::row_address(g.plan->rowid_eval, ws, err::UPDATE_NO_ROW);
      build_records(g, u, ws);
      if (!g.table || g.seen.insert(u.rid.pos)) out.push_back(u);
    }
    return true;
  });
}

// The collected rows changed in order; counts each.
void apply_rows(UpdateNode* node, std::vector<GroupRun>& groups, std::vector<PendingUpdate>& rows,
                ReturningCells* ret, char* ws, int32_t& done) {
  for (PendingUpdate& u : rows) {
    GroupRun& g = groups[static_cast<size_t>(u.group)];
    if (g.table) apply_row(node, g, u);
    else dml::view_row_triggers(g.plan->view, TRIG_UPDATE, u.new_row, u.old_row);
    if (ret) dml_returning(node, u.new_row, u.old_row, *ret, ws);
    ++done;
  }
}

// WHERE CURRENT OF: each item changes the cursor's current row of its
// table, read as the transaction sees it. A cursor not on a row changes
// nothing.
int32_t positioned_update(UpdateNode* node, Cursor* c, std::vector<GroupRun>& groups, ReturningCells& ret,
                          char* ws) {
  if (c->state != CUR_ON_ROW) return 0;
  SetSubqueryRow set_row(node->set_subquery, ws);
  int32_t done = 0;
  PendingUpdate last{};
  for (size_t i = 0; i < groups.size(); i++) {
    GroupRun& g = groups[i];
    PendingUpdate u{static_cast<int32_t>(i), ROWID{-1, 0}, nullptr, nullptr};
    if (!g.table) {
      build_records(g, u, ws);
      dml::view_row_triggers(g.plan->view, TRIG_UPDATE, u.new_row, u.old_row);
    } else {
      {
        dml::CursorRow row(c, g.table, err::UPDATE_NO_ROW);
        u.rid = row.rid;
        build_records(g, u, ws);
      }
      ROWID now = apply_row(node, g, u);
      int64_t pos[2] = {now.pos, now.aux};
      cursor_row_moved(c, g.table, pos);
    }
    last = u;
    ++done;
  }
  if (done > 0) dml_returning(node, last.new_row, last.old_row, ret, ws);
  return done;
}

void do_bulk_update(UpdateNode* node) {
  dml::BulkRows bulk;
  if (node->target_num > 0 || node->current_of || node->cursor) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  std::vector<GroupRun> groups = open_groups(node, true);
  dml::set_result(0);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  stmt_triggers_before(groups);
  int32_t finished = 0;
  try {
    for (int32_t r = 0; r < bulk.rows; r++) {
      if (node->top) {
        std::vector<PendingUpdate> rows;
        collect_rows(node, groups, rows, ws.data());
        int32_t done = 0;
        apply_rows(node, groups, rows, nullptr, ws.data(), done);
      }
      ++finished;
      bulk.next();
    }
  } catch (...) {
    dml::set_result(finished);
    dml::send_change_count('U', finished);
    throw;
  }
  int32_t n = bulk.rows > 0 ? bulk.rows : 0;
  dml::set_result(n);
  stmt_triggers_after(groups);
  dml::send_change_count('U', n);
}

}  // namespace

void do_update(UpdateNode* node) {
  dml::set_result(0);
  if (curr_thd()->param_rows > 1) {
    do_bulk_update(node);
    return;
  }
  std::vector<GroupRun> groups = open_groups(node, false);
  check_returning_into(node);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  ReturningCells returning(node);
  dml::run_counted('U', [&](int32_t& done) {
    if (node->current_of || node->cursor) {
      Cursor* c = node->cursor ? static_cast<Cursor*>(node->cursor) : dml::current_of_cursor();
      done = positioned_update(node, c, groups, returning, ws.data());
      return;
    }
    stmt_triggers_before(groups);
    std::vector<PendingUpdate> rows;
    if (node->top && !groups.empty()) collect_rows(node, groups, rows, ws.data());
    apply_rows(node, groups, rows, &returning, ws.data(), done);
    stmt_triggers_after(groups);
  });
}

void exec_update(Node* node) {
  Query* q = parse_update(reinterpret_cast<UpdateStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_UpdateNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_update(static_cast<UpdateNode*>(p));
}

// The UPDATE executor and what it shares with DELETE.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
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
#include "stmt/run_tree.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace dml {

Record* new_record(int n) {
  auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(n > 0 ? n : 1)));
  r->kind = TYPE_RECORD;
  r->count = static_cast<int16_t>(n);
  return r;
}

void keep_value(QVVar* dst, QVVar* src) {
  const QVVar* v = var_deref(src);
  if (!var_present(v)) {
    var_set_absent(dst);
  } else if (v->len & VAR_OBJECT) {
    if (v == src && (src->cap & CAP_OWNED)) {
      var_move(dst, src);
    } else {
      // An object owned elsewhere (a plan constant, a row being read) that
      // outlives the statement: shared, never freed through dst.
      dst->len = v->len;
      dst->data = v->data;
      dst->cap &= ~CAP_OWNED;
    }
  } else {
    var_write(dst, var_bytes(v), var_len(v));
  }
  var_release(src);
}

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

void send_change_count(char tag, int32_t rows) {
  Thd* thd = curr_thd();
  if (thd->call_level != 0 || !thd->dbc || !g_result_writers.change_count) return;
  g_result_writers.change_count(thd->dbc, tag, rows);
}

}  // namespace dml

namespace {

// A row address computed from the plan: 16 bytes, the position first.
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

struct PendingUpdate {
  int32_t group;
  ROWID rid;
  Record* old_row;
  Record* new_row;
};

struct GroupRun {
  UpdGroup* plan;
  Table* table;
  std::unordered_set<int64_t> seen;  // rows of this table already taken
};

void set_result(int32_t rows) {
  DBC* conn = curr_thd()->dbc;
  if (!conn) return;
  conn->row_count = rows;
  conn->row_found = rows > 0;
}

// The old and new records of one row of a group, from the current row of
// the plan. An unassigned column's new cell shares the old cell's value.
PendingUpdate take_row(GroupRun& g, int32_t index, char* ws) {
  UpdGroup* p = g.plan;
  Table* t = g.table;
  PendingUpdate u{index, row_address(p->rowid_eval, ws, err::UPDATE_NO_ROW), nullptr, nullptr};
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
      } catch (const QVEx1&) {
        var_release(&c);
        qv_raise(ERR_ERROR, err::FIELD_VALUE_ERR, i, t->fields[i].name, curr_thd()->err_text);
      }
      dml::keep_value(cell, &c);
      cell->cap |= CAP_MODIFIED;
    } else if (!p->auto_cols[i]) {
      const QVVar& o = u.old_row->cells[i];
      cell->len = o.len;
      cell->data = o.data;
    }
  }
  return u;
}

// RETURNING over the changed row: NEW and OLD columns read the two records.
void compute_returning(UpdateNode* node, Record* new_row, Record* old_row, std::vector<QVVar>& cells, char* ws) {
  Thd* thd = curr_thd();
  Record* saved_new = thd->new_rec;
  Record* saved_old = thd->old_rec;
  thd->new_rec = new_row;
  thd->old_rec = old_row;
  try {
    for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &cells[static_cast<size_t>(i)], ws);
  } catch (...) {
    thd->new_rec = saved_new;
    thd->old_rec = saved_old;
    throw;
  }
  thd->new_rec = saved_new;
  thd->old_rec = saved_old;
}

void collect_rows(UpdateNode* node, std::vector<GroupRun>& groups, std::vector<PendingUpdate>& out, char* ws) {
  run_tree_rows(node->top, ws, [&] {
    for (size_t g = 0; g < groups.size(); g++) {
      PendingUpdate u = take_row(groups[g], static_cast<int32_t>(g), ws);
      // A row a join delivers again is changed once.
      if (groups[g].seen.insert(u.rid.pos).second) out.push_back(u);
    }
    return true;
  });
}

}  // namespace

void do_update(UpdateNode* node) {
  set_result(0);
  std::vector<GroupRun> groups;
  for (List* l = node->groups; l; l = lnext(l)) {
    auto* g = static_cast<UpdGroup*>(lfirst(l));
    Table* t = dml::plan_table(g->table, g->db_id, g->table_id);
    if (t->is_sys || t->tab_kind > TAB_IOT) qv_raise(ERR_ERROR, err::MODI_SYS_TAB, t->name);
    groups.push_back(GroupRun{g, t, {}});
  }
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  std::vector<QVVar> returning(static_cast<size_t>(node->target_num > 0 ? node->target_num : 1));
  std::vector<PendingUpdate> rows;
  if (node->top && !groups.empty()) collect_rows(node, groups, rows, ws.data());
  int32_t done = 0;
  try {
    for (PendingUpdate& u : rows) {
      GroupRun& g = groups[static_cast<size_t>(u.group)];
      for (int i = 0; i < g.plan->col_num; i++) {
        if (!g.plan->auto_cols[i]) continue;
        u.new_row->cells[i] = QVVar{};
        get_default_val(g.table, u.new_row, i);
      }
      if (g.plan->check) {
        // WITH CHECK OPTION conditions come with updatable views.
        qv_raise(ERR_ERROR, err::NO_SUPPORT);
      }
      dml::count_change(node->options);
      update_table_row(g.table, u.rid, u.old_row, u.new_row, true, node->options);
      if (node->target_num > 0) compute_returning(node, u.new_row, u.old_row, returning, ws.data());
      ++done;
    }
  } catch (...) {
    set_result(done);
    throw;
  }
  set_result(done);
  dml::send_change_count('U', done);
}

void exec_update(Node* node) {
  Query* q = parse_update(reinterpret_cast<UpdateStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_UpdateNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_update(static_cast<UpdateNode*>(p));
}

// UPDATE and DELETE plan roots. Both plan a row source over the statement's
// FROM relations and make it deliver what the row layer needs of each
// changed row: its ROWID, the columns of index and foreign keys, the columns
// the new values read and those RETURNING reads.
#include <cstring>
#include <vector>

#include "catalog/cata_view.h"
#include "query/eval_node.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_insert.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/qv_plan_view.h"
#include "query/qv_pretreat_pullup.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"

namespace {

// Table kinds above this one (file, virtual, table-function and remote
// tables) keep no rows UPDATE or DELETE could change.
constexpr int32_t LAST_ROW_TAB_KIND = 1;

// The per-table collection of an UPDATE before its group is planned.
struct UpdateInfo {
  RTable* rel;
  Table* table;
  Expr* rowid;
  Expr* check;
  int32_t col_num;
  Expr** old_values;
  Expr** new_values;
  uint8_t* auto_cols;
};

// The block's reference to (rel, col), delivered by the row source.
Expr* ensure_attr(Query* q, Relation* rel, int32_t col) {
  Expr* a = block_attr(q, rel, col);
  if (!member(a, q->targets)) q->targets = lappend(q->targets, a);
  return a;
}

// The column references of e that the row source delivers: plain columns of
// this block.
void ensure_read_columns(Query* q, Expr* e) {
  List* found = nullptr;
  traver_expr(e, pick_expr_fields, q, &found);
  for (List* l = found; l; l = lnext(l)) {
    auto* a = static_cast<ExprAttr*>(lfirst(l));
    if (a->row_mode == ROW_PLAIN && a->rel && !member(a, q->targets)) q->targets = lappend(q->targets, a);
  }
}

bool modifiable_table(const Table* t) { return t->tab_kind <= LAST_ROW_TAB_KIND && !t->is_sys; }

UpdateInfo* new_update_info(Query* q, RTable* rel) {
  Table* t = rel->table;
  auto* info = static_cast<UpdateInfo*>(mc_alloc0(curr_mem(), sizeof(UpdateInfo)));
  info->rel = rel;
  info->table = t;
  info->col_num = t->field_num;
  size_t n = static_cast<size_t>(t->field_num > 0 ? t->field_num : 1);
  info->old_values = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * n));
  info->new_values = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * n));
  info->auto_cols = static_cast<uint8_t*>(mc_alloc0(curr_mem(), n));
  info->rowid = ensure_attr(q, rel, PC_ROWID);
  for (int32_t i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    // Row triggers read the whole OLD and NEW rows.
    if (f.key_col || f.key_not_null || t->triggers) info->old_values[i] = ensure_attr(q, rel, i);
    if (f.ts_kind == 'u') info->auto_cols[i] = 1;
  }
  // RETURNING reads the old and new rows; a column the statement does not
  // assign has its new value copied from the old one.
  for (List* l = q->returning; l; l = lnext(l)) {
    List* found = nullptr;
    traver_expr(static_cast<Expr*>(lfirst(l)), pick_expr_fields, q, &found);
    for (List* c = found; c; c = lnext(c)) {
      auto* a = static_cast<ExprAttr*>(lfirst(c));
      if (a->col < 0 || a->col >= t->field_num) continue;
      if (a->row_mode == ROW_PLAIN && a->rel != rel) continue;
      if (!info->old_values[a->col]) info->old_values[a->col] = ensure_attr(q, rel, a->col);
    }
  }
  return info;
}

int8_t pick_rel_cols(Expr* e, void* rel, void* cols) {
  if (e && e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->rel == rel)
    static_cast<std::vector<int32_t>*>(cols)->push_back(static_cast<ExprAttr*>(e)->col);
  return 1;
}

// The condition of the views the table is changed through, tested on each
// new row: the row source delivers the columns it reads, so that those the
// statement leaves keep their old values in the new row.
void set_check(Query* q, UpdateInfo* info, Expr* check) {
  info->check = check;
  std::vector<int32_t> cols;
  traver_expr(check, pick_rel_cols, info->rel, &cols);
  for (int32_t c : cols)
    if (c >= 0 && c < info->col_num && !info->old_values[c]) info->old_values[c] = ensure_attr(q, info->rel, c);
}

// The value of a SET item as its column's type; a conversion error becomes
// 1211 naming the column.
Expr* cast_to_column(Query* q, Expr* value, const Field& f, int32_t col) {
  try {
    return cast_expr(q, value, const_cast<TType*>(f.type), f.SCALE);
  } catch (const QVEx1& ex) {
    raise_column_value_error(ex, col, f.name);
  }
}

List* collect_update_infos(Query* q) {
  List* infos = nullptr;
  for (List* l = q->set_items; l; l = lnext(l)) {
    auto* item = static_cast<SetItem*>(lfirst(l));
    if (!item->target || item->target->tag != T_ExprAttr) qv_raise(ERR_ERROR, err::SET_MEMBER);
    auto* target = static_cast<ExprAttr*>(item->target);
    RTable* rel = nullptr;
    Expr* check = nullptr;
    int32_t col = target->col;
    if (target->rel && target->rel->tag != T_RTable) {
      // Through a join, a subquery or a view: the table column beneath.
      if (target->rel->tag == T_RSubQry) {
        auto* sq = static_cast<RSubQry*>(target->rel);
        if (sq->view && (sq->view->option == VIEW_READ_ONLY || !block_updatable(sq->query)))
          qv_raise(ERR_ERROR, err::NO_MODI_VIEW, sq->view->name);
      }
      BaseColumn base{};
      if (!view_base_column(target->rel, target->col, &base))
        qv_raise(ERR_ERROR, err::COL_NOT_UPDATABLE, target->col_name ? target->col_name : "");
      rel = base.rel;
      col = base.col;
      check = view_check_cond(target->rel, rel, col, target->col_name);
    } else {
      rel = static_cast<RTable*>(target->rel);
    }
    if (!rel || !rel->table) qv_raise(ERR_ERROR, err::COL_NOT_UPDATABLE, target->col_name ? target->col_name : "");
    rel->flag0 = 1;
    Table* t = rel->table;
    if (!modifiable_table(t)) qv_raise(ERR_ERROR, err::MODI_SYS_TAB, t->name);
    if (col < 0 || col >= t->field_num) qv_raise(ERR_ERROR, err::FIELD_NO_MODI, target->col_name ? target->col_name : "");
    const Field& f = t->fields[col];
    Expr* value = item->value ? cast_to_column(q, item->value, f, col) : nullptr;
    UpdateInfo* info = nullptr;
    for (List* c = infos; c && !info; c = lnext(c))
      if (static_cast<UpdateInfo*>(lfirst(c))->table == t) info = static_cast<UpdateInfo*>(lfirst(c));
    if (!info) {
      info = new_update_info(q, rel);
      infos = lappend(infos, info);
    }
    if (check && !info->check) set_check(q, info, check);
    if (!value) {
      info->auto_cols[col] = 1;
      info->new_values[col] = nullptr;
      continue;
    }
    info->auto_cols[col] = 0;
    if (f.is_lob && !info->old_values[col]) info->old_values[col] = ensure_attr(q, rel, col);
    info->new_values[col] = value;
    ensure_read_columns(q, value);
  }
  // The row source delivers what a correlated SET subquery reads.
  if (q->set_subquery) ensure_read_columns(q, q->set_subquery);
  return infos;
}

UpdGroup* plan_update_group(MemCtx* ctx, UpdateInfo* info) {
  auto* g = static_cast<UpdGroup*>(mc_alloc0(ctx, sizeof(UpdGroup)));
  Table* t = info->table;
  g->db_id = t->db_id;
  g->table_id = t->obj_id;
  if (!t->reopen_by_id) g->table = t;
  g->check = info->check ? plan_expr(ctx, info->check) : nullptr;
  g->col_num = info->col_num;
  size_t n = static_cast<size_t>(info->col_num > 0 ? info->col_num : 1);
  g->new_evals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
  g->old_evals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
  g->auto_cols = static_cast<uint8_t*>(mc_alloc0(ctx, n));
  for (int32_t i = 0; i < info->col_num; i++) {
    if (info->old_values[i]) g->old_evals[i] = plan_expr(ctx, info->old_values[i]);
    if (info->new_values[i]) g->new_evals[i] = plan_expr(ctx, info->new_values[i]);
    g->auto_cols[i] = info->auto_cols[i];
  }
  g->rowid_eval = plan_expr(ctx, info->rowid);
  return g;
}

template <class N>
N* new_dml_node(MemCtx* ctx, int32_t tag, Query* q) {
  auto* node = static_cast<N*>(mc_alloc0(ctx, sizeof(N)));
  node->tag = tag;
  node->plan_mem = &create_link_mem(ctx, false)->head;
  node->options = q->stmt_word;
  return node;
}

// The table a DELETE removes rows from: the written table, or the table
// beneath a view.
RTable* delete_target(Relation* r) {
  if (!r) qv_raise(ERR_ERROR, err::DELETE_NO_BASE, "");
  if (r->tag == T_RTable) return static_cast<RTable*>(r);
  if (r->tag != T_RSubQry) qv_raise(ERR_ERROR, err::DELETE_NO_BASE, r->alias ? r->alias : (r->name ? r->name : ""));
  auto* sq = static_cast<RSubQry*>(r);
  if (!sq->view) qv_raise(ERR_ERROR, err::NO_MODI_VIEW, "SubQry");
  return view_delete_target(sq);
}

// The view whose INSTEAD OF triggers take the UPDATE: every SET item names
// a column of it. Null when no item goes through such a view; 245 when
// some do and others change other relations.
RSubQry* instead_view_target(Query* q) {
  RSubQry* found = nullptr;
  bool other = false;
  for (List* l = q->set_items; l; l = lnext(l)) {
    auto* item = static_cast<SetItem*>(lfirst(l));
    auto* target = item->target && item->target->tag == T_ExprAttr ? static_cast<ExprAttr*>(item->target) : nullptr;
    auto* sq = target && target->rel && target->rel->tag == T_RSubQry ? static_cast<RSubQry*>(target->rel) : nullptr;
    if (sq && sq->view && sq->view->triggers && sq->view->trig_shape && (!found || found == sq)) found = sq;
    else other = true;
  }
  if (found && other) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return found;
}

// UPDATE through a view with INSTEAD OF triggers: each view row read as the
// old row over the view's columns, the new row the old one with the SET
// values (a multi-column SET subquery's among them, NULL for DEFAULT), both
// handed to the triggers and read by RETURNING; the view's tables are not
// changed here.
UpdateNode* plan_update_instead(MemCtx* ctx, Query* q, RSubQry* sq) {
  View* view = sq->view;
  Table* shape = view->trig_shape;
  int32_t n = shape->field_num;
  size_t cap = static_cast<size_t>(n > 0 ? n : 1);
  auto** olds = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * cap));
  auto** news = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * cap));
  std::vector<uint8_t> set_null(cap, 0);  // SET col = DEFAULT
  // The view column of each relation column: hidden ones have none.
  std::vector<int32_t> view_col(static_cast<size_t>(sq->ncols > 0 ? sq->ncols : 1), -1);
  for (int32_t i = 0, vc = 0; i < sq->ncols && vc < n; i++)
    if (!sq->cols[i]->hidden) {
      view_col[static_cast<size_t>(i)] = vc;
      olds[vc++] = ensure_attr(q, sq, i);
    }
  for (List* l = q->set_items; l; l = lnext(l)) {
    auto* item = static_cast<SetItem*>(lfirst(l));
    auto* target = static_cast<ExprAttr*>(item->target);
    int32_t vc = target->col >= 0 && target->col < sq->ncols ? view_col[static_cast<size_t>(target->col)] : -1;
    if (vc < 0) qv_raise(ERR_ERROR, err::FIELD_NO_MODI, target->col_name ? target->col_name : "");
    if (!item->value) {
      // A view column has no default of its own: the triggers see NULL,
      // as an INSERT through the view gives a column it leaves out.
      news[vc] = nullptr;
      set_null[static_cast<size_t>(vc)] = 1;
      continue;
    }
    set_null[static_cast<size_t>(vc)] = 0;
    news[vc] = cast_to_column(q, item->value, shape->fields[vc], vc);
    ensure_read_columns(q, news[vc]);
  }
  if (q->set_subquery) ensure_read_columns(q, q->set_subquery);
  pullup_sublinks(q);
  WsCounterGuard ws;
  auto* node = new_dml_node<UpdateNode>(ctx, T_UpdateNode, q);
  node->top = path_and_plan(node->plan_mem, q, false);
  if (q->set_subquery) node->set_subquery = plan_expr(node->plan_mem, q->set_subquery);
  auto* g = static_cast<UpdGroup*>(mc_alloc0(node->plan_mem, sizeof(UpdGroup)));
  g->db_id = view->db_id;
  g->view = view;
  g->col_num = n;
  g->new_evals = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * cap));
  g->old_evals = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * cap));
  g->auto_cols = static_cast<uint8_t*>(mc_alloc0(node->plan_mem, cap));
  for (int32_t i = 0; i < n; i++) {
    if (olds[i]) g->old_evals[i] = plan_expr(node->plan_mem, olds[i]);
    if (news[i]) g->new_evals[i] = plan_expr(node->plan_mem, news[i]);
    else if (set_null[static_cast<size_t>(i)]) g->new_evals[i] = const_null();
  }
  node->groups = lappend(nullptr, g);
  if (q->returning) node->targets = plan_targets(node->plan_mem, q->returning, &node->target_num);
  node->into_num = length(q->into);
  node->workspace_size = ws.used();
  return node;
}

}  // namespace

UpdateNode* plan_update(MemCtx* ctx, Query* q) {
  RSubQry* instead = instead_view_target(q);
  // A positioned change reads the cursor's row of a table, never a view's.
  if (q->cursor && (instead || length(q->update_rels) != 1 ||
                    static_cast<Relation*>(lfirst(q->update_rels))->tag != T_RTable))
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (instead) return plan_update_instead(ctx, q, instead);
  List* infos = collect_update_infos(q);
  if (!q->cursor) {
    pullup_subqry(q, 1);
    pullup_sublinks(q);
  }
  WsCounterGuard ws;
  auto* node = new_dml_node<UpdateNode>(ctx, T_UpdateNode, q);
  // Positioned: no row source; the values read the row the executor makes
  // current (the cursor's, as the transaction sees it).
  node->current_of = q->cursor != nullptr;
  if (!node->current_of) node->top = path_and_plan(node->plan_mem, q, false);
  if (q->set_subquery) node->set_subquery = plan_expr(node->plan_mem, q->set_subquery);
  for (List* l = infos; l; l = lnext(l))
    node->groups = lappend(node->groups, plan_update_group(node->plan_mem, static_cast<UpdateInfo*>(lfirst(l))));
  if (q->returning) node->targets = plan_targets(node->plan_mem, q->returning, &node->target_num);
  node->into_num = length(q->into);
  node->workspace_size = ws.used();
  return node;
}

namespace {

// DELETE through a view with INSTEAD OF triggers: the view's rows, each
// read as the old row over the view's columns for its triggers.
DeleteNode* plan_delete_instead(MemCtx* ctx, Query* q, RSubQry* sq) {
  View* view = sq->view;
  int32_t n = view->trig_shape->field_num;
  auto** cols = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0, vc = 0; i < sq->ncols && vc < n; i++)
    if (!sq->cols[i]->hidden) cols[vc++] = ensure_attr(q, sq, i);
  pullup_sublinks(q);
  WsCounterGuard ws;
  auto* node = new_dml_node<DeleteNode>(ctx, T_DeleteNode, q);
  node->db_id = view->db_id;
  node->view = view;
  node->top = path_and_plan(node->plan_mem, q, false);
  node->col_num = n;
  node->column_evals = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++)
    if (cols[i]) node->column_evals[i] = plan_expr(node->plan_mem, cols[i]);
  node->workspace_size = ws.used();
  return node;
}

}  // namespace

DeleteNode* plan_delete(MemCtx* ctx, Query* q) {
  if (q->cursor && (!q->target_rel || q->target_rel->tag != T_RTable)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (q->target_rel && q->target_rel->tag == T_RSubQry) {
    auto* sq = static_cast<RSubQry*>(q->target_rel);
    if (sq->view && sq->view->triggers && sq->view->trig_shape) {
      if (q->returning) qv_raise(ERR_ERROR, err::NO_SUPPORT);
      return plan_delete_instead(ctx, q, sq);
    }
  }
  RTable* rel = delete_target(q->target_rel);
  Table* t = rel->table;
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, rel->name ? rel->name : "");
  Expr* rowid = ensure_attr(q, rel, PC_ROWID);
  int32_t n = t->field_num;
  auto** cols = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++)
    if (t->fields[i].key_col || t->fields[i].key_not_null || t->triggers) cols[i] = ensure_attr(q, rel, i);
  for (List* l = q->returning; l; l = lnext(l)) ensure_read_columns(q, static_cast<Expr*>(lfirst(l)));
  q->target_rel = rel;
  rel->flag0 = 1;
  if (!q->cursor) {
    pullup_subqry(q, 1);
    pullup_sublinks(q);
  }
  WsCounterGuard ws;
  auto* node = new_dml_node<DeleteNode>(ctx, T_DeleteNode, q);
  node->db_id = t->db_id;
  node->table_id = t->obj_id;
  if (!t->reopen_by_id) node->table = t;
  node->current_of = q->cursor != nullptr;
  if (!node->current_of) node->top = path_and_plan(node->plan_mem, q, false);
  node->col_num = n;
  node->column_evals = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++)
    if (cols[i]) node->column_evals[i] = plan_expr(node->plan_mem, cols[i]);
  node->rowid_eval = plan_expr(node->plan_mem, rowid);
  if (q->returning) node->targets = plan_targets(node->plan_mem, q->returning, &node->target_num);
  node->into_num = length(q->into);
  node->workspace_size = ws.used();
  return node;
}

// INSERT plans: value arrays per row, cast to their columns' types.
#include "query/qv_plan_insert.h"

#include <cstring>

#include "catalog/cata_view.h"
#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_path.h"
#include "query/qv_plan_expr.h"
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
#include "types/qvvar.h"

namespace {

bool insertable(const Field& f) { return !f.DELETED && !f.label_pid && !f.hidden2; }

int column_of(Table* t, const char* name) {
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED && name_matches(name, t->fields[i].name)) return i;
  return -1;
}

const char* ident_name(void* item) {
  auto* id = static_cast<Ident*>(item);
  return id ? id->name : nullptr;
}

// The columns the values go to, in order: the named ones, else the
// insertable ones. 220 for an unknown name.
int* target_columns(Table* t, List* names, int* n) {
  int cap = names ? length(names) : t->field_num;
  auto* cols = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * static_cast<size_t>(cap > 0 ? cap : 1)));
  int k = 0;
  if (names) {
    for (List* l = names; l; l = lnext(l)) {
      const char* name = ident_name(lfirst(l));
      int c = column_of(t, name);
      if (c < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name ? name : "");
      cols[k++] = c;
    }
  } else {
    for (int i = 0; i < t->field_num; i++)
      if (insertable(t->fields[i])) cols[k++] = i;
  }
  *n = k;
  return cols;
}

bool is_null_literal(Expr* e) {
  return e->tag == T_ExprConst && !var_present(&static_cast<ExprConst*>(e)->value) &&
         (!e->type || e->type->type_id == TYPE_NULL);
}

Eval** new_row(InsertNode* node) {
  return static_cast<Eval**>(
      mc_alloc0(node->plan_mem, sizeof(Eval*) * static_cast<size_t>(node->column_num > 0 ? node->column_num : 1)));
}

// One VALUES value for column c: the shared NULL, else the cast value
// planned. A failure of level 3 or below becomes 1211 naming the column.
Eval* plan_value(InsertNode* node, Table* t, int c, Expr* value) {
  if (is_null_literal(value)) return const_null();
  const Field& f = t->fields[c];
  try {
    return plan_expr(node->plan_mem, cast_expr(value, const_cast<TType*>(f.type), f.SCALE));
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
    raise_column_value_error(e, c, f.name);
  }
  return nullptr;
}

// The table columns the values go to, in order; named: a column list was
// written (or mapped from a view's).
struct InsCols {
  int* cols;
  int n;
  bool named;
};

void plan_values(InsertNode* node, Query* q, Table* t, const InsCols& ic) {
  int n = ic.n;
  int* cols = ic.cols;
  for (List* r = q->insert_rows; r; r = lnext(r)) {
    auto* vals = static_cast<List*>(lfirst(r));
    if (length(vals) != n) qv_raise(ERR_ERROR, err::VAL_NUM);
    Eval** row = new_row(node);
    int i = 0;
    for (List* v = vals; v; v = lnext(v), i++) {
      auto* e = static_cast<Expr*>(lfirst(v));
      if (e) row[cols[i]] = plan_value(node, t, cols[i], e);
    }
    node->value_rows = lappend(node->value_rows, row);
  }
  if (!node->value_rows) node->value_rows = lappend(nullptr, new_row(node));
}

void plan_source(InsertNode* node, Query* q, Table* t, const InsCols& ic) {
  Query* src = q->insert_query;
  for (List* l = q->withs; l; l = lnext(l)) {
    Query* w = static_cast<RSubQry*>(lfirst(l))->query;
    w->parallel = 1;
    pullup_subqry(w, 1);
    pullup_sublinks(w);
    if (!w->path) w->path = w->setop ? path_setop(curr_mem(), static_cast<RSetOp*>(w->setop)) : path_one_qry(curr_mem(), w);
  }
  pullup_subqry(src, 1);
  pullup_sublinks(src);
  for (List* l = q->withs; l; l = lnext(l))
    node->with_list = lappend(node->with_list, plan_with_item(node->plan_mem, q, static_cast<RSubQry*>(lfirst(l))));
  int n = ic.n;
  int* cols = ic.cols;
  // Named columns pair with the first source columns; extra ones are left.
  int have = length(src->targets);
  if (ic.named ? have < n : have != n) qv_raise(ERR_ERROR, err::VAL_NUM);
  auto** casts = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * static_cast<size_t>(n > 0 ? n : 1)));
  List* tl = src->targets;
  for (int i = 0; i < n; i++, tl = lnext(tl)) {
    auto* e = static_cast<Expr*>(lfirst(tl));
    if (!e) qv_raise(ERR_ERROR, err::PARSE);
    const Field& f = t->fields[cols[i]];
    // The conversion reads the column the source delivers.
    casts[i] = cast_expr(e, const_cast<TType*>(f.type), f.SCALE);
  }
  node->top = path_and_plan(node->plan_mem, src, false);
  if (!node->top) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Eval** row = new_row(node);
  for (int i = 0; i < n; i++) row[cols[i]] = plan_expr(node->plan_mem, casts[i]);
  node->value_rows = lappend(nullptr, row);
}

InsertNode* plan_insert_cols(MemCtx* ctx, Query* q, Table* t, Eval* check, const InsCols& ic) {
  WsCounterGuard ws;
  auto* node = static_cast<InsertNode*>(mc_alloc0(ctx, sizeof(InsertNode)));
  node->tag = T_InsertNode;
  node->options = q->stmt_word;
  node->plan_mem = &create_link_mem(ctx, false)->head;
  node->table = t;
  node->db_id = t->db_id;
  node->table_id = t->obj_id;
  node->column_num = t->field_num;
  node->check_cond = check;
  if (q->insert_query) plan_source(node, q, t, ic);
  else plan_values(node, q, t, ic);
  if (q->returning) node->targets = plan_targets(node->plan_mem, q->returning, &node->target_num);
  node->into_num = length(q->into);
  node->workspace_size = ws.used();
  return node;
}

// Insert through an updatable view without INSTEAD OF trigger: the named
// (else every) view column mapped to the table column beneath it, all of
// one table.
InsertNode* plan_insert_view(MemCtx* ctx, Query* q, RSubQry* v) {
  View* view = v->view;
  if (view->triggers && view->trig_shape) {
    // INSTEAD OF: each row is built over the view's columns and handed to
    // its triggers, which change what they say.
    Table* shape = view->trig_shape;
    int n = 0;
    int* cols = target_columns(shape, q->insert_cols, &n);
    InsertNode* node = plan_insert_cols(ctx, q, shape, nullptr, {cols, n, q->insert_cols != nullptr});
    node->table = nullptr;
    node->table_id = 0;
    node->db_id = view->db_id;
    node->view = view;
    return node;
  }
  if (view->option == VIEW_READ_ONLY || !block_updatable(v->query)) qv_raise(ERR_ERROR, err::NO_MODI_VIEW, view->name);
  bool check = view->option == VIEW_CHECK_OPTION;
  if (check && view_table_count(v) > 1) qv_raise(ERR_ERROR, err::JOIN_VIEW_CHECK_INSERT, view->name);
  int cap = q->insert_cols ? length(q->insert_cols) : v->ncols;
  auto* cols = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * static_cast<size_t>(cap > 0 ? cap : 1)));
  int n = 0;
  RTable* base = nullptr;
  auto map = [&](int vc, const char* name) {
    BaseColumn b{};
    if (!view_base_column(v, vc, &b)) qv_raise(ERR_ERROR, err::VIEW_COL_NO_BASE);
    if (check && !b.direct) qv_raise(ERR_ERROR, err::VIEW_CHECK_COL_NOT_BASE, name ? name : "");
    if (base && base != b.rel) qv_raise(ERR_ERROR, err::VIEW_MULTI_BASE_INSERT);
    base = b.rel;
    cols[n++] = b.col;
  };
  if (q->insert_cols) {
    for (List* l = q->insert_cols; l; l = lnext(l)) {
      const char* name = ident_name(lfirst(l));
      int vc = -1;
      for (int i = 0; i < v->ncols && vc < 0; i++)
        if (!v->cols[i]->hidden && v->cols[i]->name && name_matches(name, v->cols[i]->name)) vc = i;
      if (vc < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name ? name : "");
      map(vc, name);
    }
  } else {
    for (int i = 0; i < v->ncols; i++)
      if (!v->cols[i]->hidden) map(i, v->cols[i]->name);
  }
  if (!base || !base->table) qv_raise(ERR_ERROR, err::VIEW_COL_NO_BASE);
  // The conditions of this view and of the checked views beneath it are
  // tested on each new row.
  Expr* c = view_check_cond(v, base, -1, nullptr);
  Eval* cond = c ? plan_expr(ctx, c) : nullptr;
  return plan_insert_cols(ctx, q, base->table, cond, {cols, n, true});
}

}  // namespace

InsertNode* plan_insert_table(MemCtx* ctx, Query* q, Table* t, Eval* check) {
  int n = 0;
  int* cols = target_columns(t, q->insert_cols, &n);
  return plan_insert_cols(ctx, q, t, check, {cols, n, q->insert_cols != nullptr});
}

InsertNode* plan_insert(MemCtx* ctx, Query* q) {
  Relation* r = q->target_rel;
  if (r->tag == T_RTable && static_cast<RTable*>(r)->table && !static_cast<RTable*>(r)->cursor)
    return plan_insert_table(ctx, q, static_cast<RTable*>(r)->table, nullptr);
  if (r->tag == T_RSubQry && static_cast<RSubQry*>(r)->view) return plan_insert_view(ctx, q, static_cast<RSubQry*>(r));
  qv_raise(ERR_ERROR, err::NO_MODI_VIEW, r->alias ? r->alias : (r->name ? r->name : ""));
  return nullptr;
}

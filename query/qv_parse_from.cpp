// FROM clause analysis: relations with their visible columns, the joins'
// merged USING and NATURAL columns, and the repeated-name check.
#include "query/qv_parse_from.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_remote.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/func_table.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "query/qv_parse_select.h"
#include "query/qv_parse_view.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"

namespace {

RColumn* new_column(TType* type, int32_t typmod, char* name) {
  auto* c = new_qnode<RColumn>(T_RColumn);
  c->type = type;
  c->typmod = typmod;
  c->name = name;
  return c;
}

void alloc_cols(Relation* r, int32_t n) {
  r->ncols = n;
  r->cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (n ? n : 1)));
}

// Visible names under an alias: the alias list for the first columns, the
// column names for the others; none without an alias.
void alias_names(Relation* r, const Alias* alias) {
  if (!alias) return;
  r->alias = alias->name;
  List* names = alias->col_names;
  for (int32_t i = 0; i < r->ncols; ++i) {
    if (names) {
      r->cols[i]->vname = static_cast<char*>(lfirst(names));
      names = lnext(names);
    } else {
      r->cols[i]->vname = r->cols[i]->name;
    }
  }
}

void raise_pending_or(int number, const char* text) {
  if (curr_thd()->err_level >= ERR_USEREX) qv_raise0();
  qv_raise(ERR_ERROR, number, text);
}

const char* after_last_dot(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : name;
}

RTable* table_relation(Table* t, const RelationExpr* item) {
  auto* r = new_qnode<RTable>(T_RTable);
  r->table = t;
  r->name = mc_strdup(curr_mem(), after_last_dot(item->rel_name));
  r->db_id = t->db_id;
  r->schema_id = t->schema_id;
  r->obj_id = t->obj_id;
  alloc_cols(r, t->field_num);
  for (int32_t i = 0; i < t->field_num; ++i) {
    const Field& f = t->fields[i];
    RColumn* c = new_column(const_cast<TType*>(f.type), f.SCALE, const_cast<char*>(f.name));
    c->hidden = static_cast<int8_t>(f.hidden);
    r->cols[i] = c;
  }
  alias_names(r, item->alias);
  return r;
}

// A WITH item of the statement named `name`, as a reference; null when none.
Relation* with_reference(Query* q, const RelationExpr* item) {
  for (List* c = outermost_block(q)->withs; c; c = lnext(c)) {
    auto* w = static_cast<RSubQry*>(lfirst(c));
    if (!name_matches(w->alias, item->rel_name)) continue;
    w->with_refs++;
    w->used = 1;
    auto* r = new_qnode<RWithRef>(T_RWithRef);
    r->with_item = w;
    r->name = w->alias;
    alloc_cols(r, w->ncols);
    for (int32_t i = 0; i < w->ncols; ++i) {
      RColumn* wc = w->cols[i];
      char* n = wc->vname ? wc->vname : wc->name;
      RColumn* c = new_column(wc->type, wc->typmod, n);
      c->vname = n;
      r->cols[i] = c;
    }
    if (item->alias) {
      r->alias = item->alias->name;
      List* names = item->alias->col_names;
      for (int32_t i = 0; i < r->ncols && names; ++i, names = lnext(names))
        r->cols[i]->vname = static_cast<char*>(lfirst(names));
    }
    return r;
  }
  return nullptr;
}

// An RSubQry over an analysed block: one column per target, named by the
// target (a view's columns by its own names).
RSubQry* subquery_relation(Query* sub, const Alias* alias) {
  auto* r = new_qnode<RSubQry>(T_RSubQry);
  r->query = sub;
  alloc_cols(r, length(sub->targets));
  int32_t i = 0;
  for (List* c = sub->targets; c; c = lnext(c), ++i) {
    auto* e = static_cast<Expr*>(lfirst(c));
    RColumn* col = new_column(e->type, e->typmod, const_cast<char*>(get_expr_name(e)));
    col->src = e;
    col->base = get_orig_expr(e);
    r->cols[i] = col;
  }
  alias_names(r, alias);
  return r;
}

Relation* subquery_ref(Query* q, SubqueryRef* item) {
  SelectStmt* s = item->query;
  Query* sub = parse_select(q, s, q->mode, nullptr);
  if (sub->kind != QRY_SELECT) qv_raise(ERR_ERROR, err::SUB_QRY_TYPE);
  if (sub->outer_refs) qv_raise(ERR_ERROR, err::SUB_USE_UP_EXPR);
  if (!sub->rels) qv_raise(ERR_ERROR, err::SUBQRY_NO_FROM);
  return subquery_relation(sub, item->alias);
}

// The names of a view's columns: its column list first, then the title of
// each further one, "#COL<n>" (1-based) for an expression without one.
void name_view_columns(Relation* r, List* names) {
  int32_t pos = 0;
  for (int32_t i = 0; i < r->ncols; ++i) {
    RColumn* c = r->cols[i];
    if (c->hidden) continue;
    ++pos;
    char* name = nullptr;
    if (names) {
      name = mc_strdup(curr_mem(), static_cast<char*>(lfirst(names)));
      names = lnext(names);
    } else if (!c->name || !*c->name) {
      char buf[24];
      snprintf(buf, sizeof buf, "#COL%d", pos);
      name = mc_strdup(curr_mem(), buf);
    }
    if (!name) continue;
    if (c->vname == c->name) c->vname = name;
    c->name = name;
  }
}

// A view's stored SELECT analysed anew as a nested block, in the view's
// schema.
RSubQry* view_relation(Query* q, View* v, const RelationExpr* item) {
  RSubQry* r = subquery_relation(analyse_view(q, v), item->alias);
  name_view_columns(r, v->col_names);
  r->is_view = 1;
  r->view = v;
  r->db_id = v->db_id;
  r->schema_id = v->schema_id;
  r->obj_id = v->obj_id;
  r->name = mc_strdup(curr_mem(), after_last_dot(item->rel_name));
  return r;
}

// Notes a column reference anywhere under e, constructor arguments too
// (the common walk leaves those alone).
int8_t note_column(Expr* e, void* found, void*) {
  if (e->tag == T_ExprAttr) *static_cast<bool*>(found) = true;
  if (e->tag == T_ExprConstructor)
    for (List* c = static_cast<ExprConstructor*>(e)->args; c; c = lnext(c))
      traver_expr(static_cast<Expr*>(lfirst(c)), note_column, found, nullptr);
  return 1;
}

// TABLE(call): the call is analysed in a block of its own under q (so the
// procedural variables it reads become the statement's parameters) and may
// read no column, so its value is the same for every row of the query and
// the scan calls it once a pass. The call must give a VARRAY or a nested
// table; a record element gives one column per field, a scalar element
// the one column COLUMN_VALUE.
Relation* func_table_relation(Query* q, RelationExpr* item) {
  auto* scratch = new_qnode<Query>(T_Query);
  scratch->mode = q->mode;
  scratch->kind = QRY_SELECT;
  scratch->owner = scratch;
  scratch->parent = q;
  scratch->phase = PHASE_WHERE;
  // The text as written: the analysis marks a procedural variable, which
  // would then print as its parameter number.
  const char* shown = strof(item->table_func);
  Expr* call = parse_expr(scratch, item->table_func);
  bool reads_column = false;
  if (call) traver_expr(call, note_column, &reads_column, nullptr);
  if (reads_column) qv_raise(ERR_ERROR, err::TABLE_FUNC_COLUMN, shown);
  TType* ct = call ? call->type : nullptr;
  bool coll = ct && ((ct->type_id == TYPE_NESTED_TABLE && ct->node_tag == TTAG_NESTED_TABLE) ||
                     (ct->type_id == TYPE_VARRAY && ct->node_tag == TTAG_VARRAY));
  TType* elem = coll ? static_cast<NestedTabType*>(ct)->elem : nullptr;
  if (!elem || (elem->type_id >= TYPE_UDT_FIRST && elem->type_id != TYPE_RECORD))
    qv_raise(ERR_ERROR, err::FORALL_NOT_COLL, shown);
  bool record = elem->type_id == TYPE_RECORD;
  auto* rt = static_cast<RecordType*>(elem);
  int32_t n = record ? rt->nfields : 1;
  MemCtx* mem = curr_mem();
  auto* t = static_cast<FuncTable*>(mc_alloc0(mem, sizeof(FuncTable)));
  auto* fields = static_cast<Field*>(mc_alloc0(mem, sizeof(Field) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    Field& f = fields[i];
    f.name = record ? rt->fields[i].name : "COLUMN_VALUE";
    f.type = record ? rt->fields[i].type : elem;
    f.SCALE = record ? rt->fields[i].typmod : static_cast<NestedTabType*>(ct)->elem_typmod;
    if (!f.type) qv_raise(ERR_ERROR, err::FORALL_NOT_COLL, shown);
  }
  t->tab_kind = TAB_KIND_FUNC;
  t->obj_type = 5;
  t->db_id = curr_thd()->db_id;
  t->name = mc_strdup(mem, "TABLE");
  t->fields = fields;
  t->field_num = n;
  t->HOTSPOT_NUM = 1;
  t->call = call;
  t->elem_record = record ? 1 : 0;
  auto* r = new_qnode<RTable>(T_RTable);
  r->table = t;
  r->db_id = t->db_id;
  alloc_cols(r, n);
  for (int32_t i = 0; i < n; ++i)
    r->cols[i] = new_column(const_cast<TType*>(fields[i].type), fields[i].SCALE, const_cast<char*>(fields[i].name));
  alias_names(r, item->alias);
  return r;
}

Relation* table_ref(Query* q, RelationExpr* item) {
  Thd* thd = curr_thd();
  if (thd->err_level >= ERR_USEREX) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
  if (item->table_func && !item->db_link) return func_table_relation(q, item);
  if (!item->rel_name) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, strof(item->table_func));
  check_name_len(item->rel_name);
  if (item->db_link) {
    check_name_len(item->db_link);
    if (RemoteTable* t = open_remote_table(thd->db_id, item->db_link, item->rel_name, LOCK_NONE))
      return table_relation(t, item);
    qv_raise(ERR_ERROR, err::TAB_NO_EXIST, item->rel_name);
  }
  LockT mode = thd->no_lock ? LOCK_NONE : q->read_only ? LOCK_IS : LOCK_IX;
  int wait = q->lock_wait < -1 ? -1 : q->lock_wait;
  if (Table* t = open_table(thd->db_id, item->rel_name, mode, wait)) return table_relation(t, item);
  if (thd->err_level >= ERR_USEREX) qv_raise0();
  if (View* v = open_view(thd->db_id, item->rel_name, thd->no_lock ? LOCK_NONE : LOCK_S, wait))
    return view_relation(q, v, item);
  if (thd->err_level >= ERR_USEREX) qv_raise0();
  if (Relation* w = with_reference(q, item)) return w;
  raise_pending_or(err::TAB_NO_EXIST, item->rel_name);
  return nullptr;
}


struct JoinBuild {
  Query* q;
  Query* scratch;
  RSubJoin* join;
  int32_t n = 0;
  List* lefts = nullptr;
  List* rights = nullptr;
};

const char* join_name(const RColumn* c) { return c->vname && *c->vname ? c->vname : c->name; }

ExprAttr* member_attr(JoinBuild& b, Relation* r, int32_t col) {
  ExprAttr* a = make_expr_attr(nullptr, r, col);
  a->owner = b.q->owner;
  b.scratch->attrs = lappend(b.scratch->attrs, a);
  return a;
}

// The base of a join column taken from column col of member r. A member
// that is a join without alias passes on its own column's base, so that
// the base is the innermost table's column however deep the chain: in
// a JOIN b JOIN c JOIN d the name a.x must still find a's column.
Expr* join_col_base(Relation* r, int32_t col, ExprAttr* a) {
  if (r->tag == T_RSubJoin && !r->alias && r->cols[col]->base) return r->cols[col]->base;
  return get_orig_expr(a);
}

void add_column(JoinBuild& b, Relation* r, int32_t col) {
  ExprAttr* a = member_attr(b, r, col);
  RColumn* c = new_column(a->type, a->typmod, const_cast<char*>(join_name(r->cols[col])));
  c->src = a;
  c->base = join_col_base(r, col, a);
  b.join->cols[b.n++] = c;
}

// The one column of a USING or NATURAL pair.
void add_merged(JoinBuild& b, int32_t lcol, int32_t rcol) {
  ExprAttr* l = member_attr(b, b.join->left, lcol);
  ExprAttr* r = member_attr(b, b.join->right, rcol);
  b.lefts = lappend(b.lefts, l);
  b.rights = lappend(b.rights, r);
  RColumn* c;
  int32_t kind = b.join->op_kind;
  if (kind == JOIN_INNER || kind == JOIN_LEFT || kind == JOIN_RIGHT) {
    ExprAttr* side = kind == JOIN_RIGHT ? r : l;
    Relation* rel = kind == JOIN_RIGHT ? b.join->right : b.join->left;
    c = new_column(side->type, side->typmod, const_cast<char*>(join_name(rel->cols[side->col])));
    c->src = side;
    c->base = join_col_base(rel, side->col, side);
    c->merged = 1;
  } else {
    // The left value when it is not null, else the right one.
    auto* test = new_qnode<ExprUnary>(T_ExprNotNull);
    test->arg = l;
    test->type = SysTypeBool;
    test->typmod = -1;
    auto* when = new_qnode<ExprWhen>(T_ExprWhen);
    when->cond = test;
    when->result = l;
    when->type = l->type;
    when->typmod = -1;
    auto* cs = new_qnode<ExprCase>(T_ExprCase);
    cs->whens = lappend(nullptr, when);
    cs->dflt = r;
    cs->type = l->type;
    cs->typmod = -1;
    char* name = const_cast<char*>(join_name(b.join->left->cols[lcol]));
    cs->name = name;
    c = new_column(l->type, -1, name);
    c->src = cs;
  }
  b.join->cols[b.n++] = c;
}

// The position of the column named `name` among r's columns; -1 none, -2
// more than one.
int32_t find_join_col(Relation* r, const char* name) {
  int32_t found = -1;
  for (int32_t i = 0; i < r->ncols; ++i) {
    if (!name_matches(join_name(r->cols[i]), name)) continue;
    if (found >= 0) return -2;
    found = i;
  }
  return found;
}

Relation* joined_table(Query* q, JoinedTable* item) {
  if (item->join_type == 4) qv_raise(ERR_ERROR, err::EXPR_UNKNOWN);  // UNION JOIN
  auto* scratch = new_qnode<Query>(T_Query);
  scratch->mode = q->mode;
  scratch->kind = q->kind;
  scratch->owner = q->owner;
  scratch->lock_wait = q->lock_wait;
  scratch->parent = q;
  scratch->phase = PHASE_FROM;
  auto* j = new_qnode<RSubJoin>(T_RSubJoin);
  j->op_kind = item->join_type;
  j->natural = item->natural;
  j->left = parse_relation(scratch, item->larg, FROM_READ);
  j->right = parse_relation(scratch, item->rarg, FROM_READ);
  scratch->rels = lappend(lappend(nullptr, j->left), j->right);
  Relation* left = j->left;
  Relation* right = j->right;
  alloc_cols(j, left->ncols + right->ncols);
  JoinBuild b{q, scratch, j};
  std::vector<char> lused(static_cast<size_t>(left->ncols) + 1, 0), rused(static_cast<size_t>(right->ncols) + 1, 0);
  if (item->natural) {
    for (int32_t i = 0; i < left->ncols; ++i) {
      for (int32_t k = 0; k < right->ncols; ++k) {
        if (rused[k] || !name_matches(join_name(left->cols[i]), join_name(right->cols[k]))) continue;
        add_merged(b, i, k);
        lused[i] = rused[k] = 1;
        break;
      }
    }
  } else {
    for (List* c = item->using_cols; c; c = lnext(c)) {
      auto* name = static_cast<const char*>(lfirst(c));
      int32_t l = find_join_col(left, name);
      if (l == -2) qv_raise(ERR_ERROR, err::MORE_COL_APPEAR_L, name);
      if (l == -1) qv_raise(ERR_ERROR, err::USING_COL_NOT_IN_L, name);
      int32_t r = find_join_col(right, name);
      if (r == -2) qv_raise(ERR_ERROR, err::MORE_COL_APPEAR_R, name);
      if (r == -1) qv_raise(ERR_ERROR, err::USING_COL_NOT_IN_R, name);
      add_merged(b, l, r);
      lused[l] = rused[r] = 1;
    }
  }
  for (int32_t i = 0; i < left->ncols; ++i)
    if (!lused[i]) add_column(b, left, i);
  for (int32_t i = 0; i < right->ncols; ++i)
    if (!rused[i]) add_column(b, right, i);
  j->ncols = b.n;
  if (item->natural || item->using_cols) {
    j->join_cond = parse_join_using_clause(scratch, b.lefts, b.rights);
  } else if (item->on_cond) {
    chg_ora_join_attr(item->on_cond);
    scratch->phase = PHASE_WHERE;
    j->join_cond = parse_expr(scratch, item->on_cond);
  }
  if (item->alias) {
    j->alias = item->alias->name;
    List* names = item->alias->col_names;
    for (int32_t i = 0; i < j->ncols; ++i) {
      if (names) {
        j->cols[i]->vname = static_cast<char*>(lfirst(names));
        names = lnext(names);
      } else {
        j->cols[i]->vname = j->cols[i]->name;
      }
    }
  }
  j->has_rownum = scratch->has_rownum;
  if (scratch->calls_routine) outermost_block(q)->calls_routine = 1;
  return j;
}

// Whether two relations were written with the same name in one FROM list.
bool same_name(const Relation* n, const Relation* o) {
  bool same_place = n->db_id == o->db_id && n->schema_id == o->schema_id;
  if (n->alias && *n->alias) {
    if (o->alias) return name_matches(n->alias, o->alias);
    return same_place && name_matches(n->alias, o->name);
  }
  return same_place && !o->alias && name_matches(n->name, o->name);
}

}  // namespace

void parse_from_clause(Query* q, List* items, int32_t purpose) {
  Thd* thd = curr_thd();
  for (List* c = items; c; c = lnext(c)) {
    auto* item = static_cast<Node*>(lfirst(c));
    int32_t saved[4];
    memcpy(saved, thd->parse_pos, sizeof saved);
    if (is_raw_tag(item->tag)) take_parse_pos(reinterpret_cast<RawNode*>(item));
    Relation* r = parse_relation(q, item, purpose);
    memcpy(thd->parse_pos, saved, sizeof saved);
    if (!r) continue;
    for (List* o = q->rels; o; o = lnext(o)) {
      if (same_name(r, static_cast<Relation*>(lfirst(o))))
        qv_raise(ERR_ERROR, err::NAME_CONFLICT, r->alias && *r->alias ? r->alias : r->name);
    }
    q->rels = lappend(q->rels, r);
  }
}

Relation* parse_relation(Query* q, Node* item, int32_t) {
  if (!item) return nullptr;
  switch (item->tag) {
    case T_RelationExpr: return table_ref(q, reinterpret_cast<RelationExpr*>(item));
    case T_SubqueryRef: return subquery_ref(q, reinterpret_cast<SubqueryRef*>(item));
    case T_JoinedTable: return joined_table(q, reinterpret_cast<JoinedTable*>(item));
    default: return nullptr;
  }
}

Expr* parse_join_using_clause(Query* scratch, List* lefts, List* rights) {
  Expr* cond = nullptr;
  for (List* l = lefts, *r = rights; l && r; l = lnext(l), r = lnext(r)) {
    auto* le = static_cast<Expr*>(lfirst(l));
    auto* re = static_cast<Expr*>(lfirst(r));
    if (le->type != re->type) unify_operand_dtype(scratch, le, re);
    if (!get_operator("=", le->type, re->type)) qv_raise(ERR_ERROR, err::LINK_NOT_SUPPORT_EQU);
    Expr* eq = make_expr_op("=", le, re, nullptr);
    if (!cond) {
      cond = eq;
      continue;
    }
    auto* a = new_qnode<ExprBool>(T_ExprAnd);
    a->opname = const_cast<char*>("AND");
    a->left = cond;
    a->right = eq;
    a->type = SysTypeBool;
    a->typmod = -1;
    cond = a;
  }
  return cond;
}

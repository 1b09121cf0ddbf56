// Expression plans: one builder call per analysed expression kind, with the
// cache of column references, ROWNUM, sublinks and grouping functions.
#include "query/qv_plan_expr.h"
#include "query/qv_plan_insert.h"

#include <strings.h>

#include <cstdio>
#include <initializer_list>

#include "catalog/cata_index_ddl.h"
#include "catalog/cata_method.h"
#include "query/eval_node.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_func.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Turns analysed expressions into evaluation nodes. plan_expr is the entry: it returns the node
// already in an expression's slot, and otherwise build switches on the tag, comes back through
// plan_expr for the operands and tells whether the result may be kept in the slot. Nodes that read
// an operator's row need the scan, top operator, aggregate item or grouping reader to be attached
// beforehand; where one is missing the code raises an error. A sublink goes the other way: it
// calls the operator-tree builder for its subquery first and plans the subquery's targets
// afterwards, when their columns can be resolved.
PathAndPlanFn g_path_and_plan = nullptr;

namespace {

// Control does not come back from here. The checks rely on that, as they use the tested pointer
// right after, and so do the cases of build that end in this call instead of a return.
[[noreturn]] void refuse(int number) {
  qv_raise(ERR_ERROR, number);
  qv_raise0();
}

// What the stored form of a VARRAY type's values records: its limit (the
// elements it takes, at most 65535) and its element type id. The type
// answers whether it takes an element at a position, so the limit is
// searched for.
void varray_shape(TType* t, int32_t* limit, int32_t* elem) {
  // Without the hook, or when the type gives a negative answer here, both outputs keep what the
  // caller had in them.
  auto member = g_routine_hooks.udt_member_type;
  TType* et = nullptr;
  if (!member || member(t, nullptr, 0, &et, nullptr) < 0) return;
  *elem = et ? et->type_id : 0;
  // The limit stays within lo..hi, given that a type taking one position takes the lower ones too.
  // Positions count from 0, so a limit of mid means that mid - 1 is accepted. The middle is
  // rounded up: with lo = 4 and hi = 5 it is 5, while rounding down would give 4 and lo = mid
  // would repeat the same range for ever.
  int32_t lo = 1, hi = 0xFFFF;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo + 1) / 2;
    if (member(t, nullptr, mid - 1, nullptr, nullptr) >= 0) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  *limit = lo;
}

// An expression without a type, such as the NULL constant, counts as TYPE_NULL.
TypeID type_of(const Expr* e) { return e->type ? static_cast<TypeID>(e->type->type_id) : TYPE_NULL; }

}  // namespace

Index* contains_ft_index(ExprOp* o) {
  // The operator is recognised by its name, in whatever case, and just in the form with two
  // operands.
  if (!o->opname || strcasecmp(o->opname, "CONTAINS") != 0 || !o->left || !o->right || o->third) return nullptr;
  if (o->left->tag != T_ExprAttr || !o->right->type || o->right->type->type_id != TYPE_CHAR || !o->left->type)
    return nullptr;
  int32_t lt = o->left->type->type_id;
  if (lt != TYPE_CHAR && lt != TYPE_CLOB) return nullptr;
  auto* a = static_cast<ExprAttr*>(o->left);
  // The column must belong to a relation of the table kind; columns of joins, WITH items and other
  // relations get no index meaning, nor does a negative column number.
  if (!a->rel || a->rel->tag != T_RTable || a->col < 0) return nullptr;
  Table* t = static_cast<RTable*>(a->rel)->table;
  if (!t) return nullptr;
  // The first match in the table's index list wins. The tested column has to be the leading key
  // and stored as itself, so an index over a function of the column is passed over.
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->valid && x->index_type == IDX_FULLTEXT && x->field_num >= 1 && !x->keys[0].func_expr &&
        x->keys[0].field_no == a->col)
      return x;
  }
  return nullptr;
}

namespace {

// Null for a missing or typeless expression; the comparison arrays built here may therefore hold
// null cells.
CmpFn cmp_of(const Expr* e) { return e && e->type ? e->type->compare : nullptr; }

// An empty list gives a null array, so readers must go by the count that travels with it.
Eval** alloc_evals(MemCtx* ctx, int n) {
  return n > 0 ? static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<uint64_t>(n))) : nullptr;
}

// The planned entries of a list of Expr*, in order, into an array of ctx.
Eval** plan_list(MemCtx* ctx, List* l, int* n) {
  *n = length(l);
  Eval** out = alloc_evals(ctx, *n);
  int i = 0;
  // A null entry in the list becomes a null cell and still takes its place, which keeps positions
  // equal to those in the list.
  for (List* c = l; c; c = lnext(c)) out[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
  return out;
}

// The caller sets *cache to true beforehand; this function clears it for the one kind of column
// that must not stay in the slot.
Eval* plan_attr(MemCtx* ctx, ExprAttr* a, bool* cache) {
  TypeID type = type_of(a);
  auto tcs = static_cast<unsigned>(a->tab_cset), scs = static_cast<unsigned>(a->sess_cset);
  // NEW and OLD columns are settled before the relation is looked at, so they need none.
  if (a->row_mode == ROW_NEW) return make_new_data(ctx, a->col, type, tcs, scs);
  if (a->row_mode == ROW_OLD) return make_old_data(ctx, a->col, type, tcs, scs);
  Relation* rel = a->rel;
  if (!rel) refuse(err::EXPR);
  switch (rel->tag) {
    case T_RSubJoin: {
      if (a->col < 0 || a->col >= rel->ncols || !rel->cols[a->col] || !rel->cols[a->col]->src)
        refuse(err::EXPR);
      // A join's column is no value of its own: the source expression is planned instead. Going
      // through plan_expr finds the node in the source's slot, if the builder has put one there,
      // rather than making a second reader.
      return plan_expr(ctx, rel->cols[a->col]->src);
    }
    case T_RTable: {
      auto* t = static_cast<RTable*>(rel);
      // A table read through a cursor is addressed by cursor and cursor column, and its node is
      // built anew at each planning because the slot is left empty.
      if (t->cursor) {
        *cache = false;
        return make_cursor_data(ctx, static_cast<Cursor*>(t->cursor), t->cursor_col, a->col, type);
      }
      if (!t->table) refuse(err::EXPR);
      return make_field_val(ctx, t->table, a->col, tcs, scs);
    }
    case T_RWithRef: {
      auto* n = static_cast<FieldVal*>(mc_alloc0(ctx, sizeof(FieldVal)));
      n->tag = EV_FIELD;
      n->type = type;
      n->column = a->col;
      // The WITH item's column modifier rides where a table column's scale does.
      auto* w = static_cast<RWithRef*>(rel);
      Relation* item = w->with_item;
      // -1 stands for a column that the WITH item does not have, or an item that is not there.
      n->obj_id = item && a->col >= 0 && a->col < item->ncols && item->cols[a->col] ? item->cols[a->col]->typmod : -1;
      return n;
    }
    default:
      // Other relations are read through the operator that delivers them, so that operator has to
      // be built before their columns are planned.
      if (!rel->scan) refuse(err::EXPR);
      return make_scan_data(ctx, rel->scan, a->col, type);
  }
}

Eval* plan_between(MemCtx* ctx, ExprBetween* b) {
  // The range routine of the tested value's type and the bounds' inclusion.
  char name[16];
  // The two digits are the inclusion of the low and the high bound: low included and high excluded
  // gives BETWEEN10.
  snprintf(name, sizeof name, "BETWEEN%d%d", (b->incl & BETWEEN_LOW_INCL) ? 1 : 0,
           (b->incl & BETWEEN_HIGH_INCL) ? 1 : 0);
  List* types = nullptr;
  TType* t = b->arg ? b->arg->type : nullptr;
  // The routine is looked up with the tested value's type in all three places; the types of the
  // bounds themselves play no part in the choice.
  for (int i = 0; i < 3; i++) types = lappend(types, t);
  Method* m = t ? get_method(name, types, true) : nullptr;
  if (!m) refuse(err::EXPR);
  Eval* args[3] = {plan_expr(ctx, b->arg), plan_expr(ctx, b->low), plan_expr(ctx, b->high)};
  return make_funcall_node(ctx, m, args, 3, 0);
}

Eval* plan_in(MemCtx* ctx, ExprIn* in) {
  int n = length(in->items);
  // At least one cell is allocated, so the pointer is good for an empty list too, while n still
  // says 0.
  auto* vals = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<uint64_t>(n > 0 ? n : 1)));
  int i = 0;
  for (List* c = in->items; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    // The list holds constants only; anything else was analysed into a
    // comparison of its own.
    if (!e || e->tag != T_ExprConst) refuse(err::EXPR);
    vals[i++] = static_cast<ExprConst*>(e)->value;
  }
  return make_in(ctx, plan_expr(ctx, in->arg), vals, n, in->is_not != 0);
}

Eval* plan_vin(MemCtx* ctx, ExprVIn* v) {
  int arity = 0;
  Eval** left = plan_list(ctx, v->row, &arity);
  int rows = length(v->rows);
  auto** lists = static_cast<Eval***>(mc_alloc0(ctx, sizeof(Eval**) * static_cast<uint64_t>(rows > 0 ? rows : 1)));
  int r = 0;
  for (List* c = v->rows; c; c = lnext(c)) {
    int k = 0;
    lists[r] = plan_list(ctx, static_cast<List*>(lfirst(c)), &k);
    // The node takes a single arity for the left row and the listed rows, so a row of another
    // length must be stopped here: it would be read past its end or cut short.
    if (k != arity) refuse(err::EXPR);
    r++;
  }
  return make_vin(ctx, left, arity, lists, rows, v->is_not != 0);
}

Eval* plan_case(MemCtx* ctx, ExprCase* c) {
  WhenNode* first = nullptr;
  // tail points at the link to fill next, which keeps the WHEN branches in source order without a
  // special case for the first one.
  WhenNode** tail = &first;
  for (List* l = c->whens; l; l = lnext(l)) {
    auto* w = static_cast<ExprWhen*>(lfirst(l));
    if (!w || w->tag != T_ExprWhen) refuse(err::EXPR);
    auto* rec = static_cast<WhenNode*>(mc_alloc0(ctx, sizeof(WhenNode)));
    rec->cond = plan_expr(ctx, w->cond);
    rec->result = plan_expr(ctx, w->result);
    *tail = rec;
    tail = &rec->next;
  }
  // A CASE without ELSE hands over a null default.
  return make_case_node(ctx, first, plan_expr(ctx, c->dflt));
}

// The planned left operands of a sublink and the comparison of each one's type.
void plan_lefts(MemCtx* ctx, ExprSubLink* sl, Eval*** lefts, CmpFn** cmps, int* n) {
  *n = length(sl->lefts);
  *lefts = alloc_evals(ctx, *n);
  *cmps = *n > 0 ? static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<uint64_t>(*n))) : nullptr;
  int i = 0;
  for (List* c = sl->lefts; c; c = lnext(c), i++) {
    auto* e = static_cast<Expr*>(lfirst(c));
    (*lefts)[i] = plan_expr(ctx, e);
    (*cmps)[i] = cmp_of(e);
  }
}

// Expressions planned into the node's correlation arrays.
void plan_corr(MemCtx* ctx, SubLk* node, List* exprs) {
  // The keys and their comparisons run in parallel: cell i of both comes from the same expression.
  // The count is set last, after the arrays are filled.
  int n = length(exprs);
  node->key_evals = alloc_evals(ctx, n);
  node->key_cmps = n > 0 ? static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<uint64_t>(n))) : nullptr;
  int i = 0;
  for (List* c = exprs; c; c = lnext(c), i++) {
    auto* e = static_cast<Expr*>(lfirst(c));
    node->key_evals[i] = plan_expr(ctx, e);
    node->key_cmps[i] = cmp_of(e);
  }
  node->key_num = n;
}

// Column i of the sublink's result is simply column i of the subquery, the mapping used where no
// other one was worked out.
void identity_map(MemCtx* ctx, SubLk* node, int n) {
  node->map_num = n;
  node->col_map = n > 0 ? static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<uint64_t>(n))) : nullptr;
  for (int i = 0; i < n; i++) node->col_map[i] = i;
}

Eval* plan_sublink(MemCtx* ctx, ExprSubLink* sl) {
  // The subquery's operator tree comes from the operator-tree builder.
  if (!g_path_and_plan) refuse(err::NO_SUPPORT);
  Query* s = sl->sub;
  if (!s) refuse(err::EXPR);
  Query* o = s->parent;
  // Both pull-ups come before the dependency test and the call of the builder, so that these see
  // the subquery in the shape it will be planned in.
  pullup_subqry(s, PULLUP_SUBLINK);
  pullup_sublinks(s);
  Thd* thd = curr_thd();
  thd->plan_steps = static_cast<int16_t>(thd->plan_steps + 10);
  // This number steers the rest. 0 is an uncorrelated subquery, which gets a strategy number; 1
  // takes the branch that can use correlation keys; above 1, an EXISTS can still be given keys.
  int d = check_above_depend(s, o);
  // The arms of a set operation reading the enclosing row: their outer
  // columns are not delivered by the enclosing operators, so they would
  // read whatever row is current. Refused rather than answered wrongly.
  if (s->setop && d > 0) refuse(err::NO_SUPPORT);
  Eval** lefts = nullptr;
  CmpFn* cmps = nullptr;
  int nleft = 0;
  // The left operands are planned here once, and both branches below hand over the same arrays.
  plan_lefts(ctx, sl, &lefts, &cmps, &nleft);
  if (d == 1) {
    s->parallel = 1;
    // The tree must exist before the targets are planned in the next steps: building it attaches
    // the scans and fills the slots that the targets' columns look for.
    Scan* plan = g_path_and_plan(ctx, s, true);
    int nright = 0;
    Eval** rights = plan_list(ctx, s->targets, &nright);
    // With outer correlation expressions set apart, the sublink gets strategy 7 and the steps
    // below; otherwise it gets strategy 0 and the plain mapping.
    bool keyed = sl->corr_outer != nullptr;
    SubLk* node = make_sublink(ctx, sl->kind, sl->op, lefts, rights, cmps, nleft, nright, plan, true, sl->match_code,
                               keyed ? 7 : 0);
    if (!keyed) {
      identity_map(ctx, node, nright);
      return node;
    }
    int i = 0;
    // From here on a target stands for a column of the row held by the sublink, not for the
    // operator beneath. The order matters: rights was planned above from the old meaning, and the
    // residual condition below has to be planned with the new one.
    for (List* c = s->targets; c; c = lnext(c), i++) {
      auto* t = static_cast<Expr*>(lfirst(c));
      t->eval = make_sublk_ref(ctx, node, i, type_of(t));
    }
    // The mapping is copied into ctx so that it belongs to the plan and not to the analysed
    // expression. It is filled completely, so the memory need not be zeroed.
    if (sl->col_count > 0 && sl->col_map) {
      node->map_num = sl->col_count;
      node->col_map = static_cast<int32_t*>(mc_alloc(ctx, sizeof(int32_t) * static_cast<uint64_t>(sl->col_count)));
      for (int k = 0; k < sl->col_count; k++) node->col_map[k] = sl->col_map[k];
    } else {
      identity_map(ctx, node, nright);
    }
    // Without a further condition this is null, since plan_expr gives null for null.
    node->residual = plan_expr(ctx, sl->corr_cond);
    plan_corr(ctx, node, sl->corr_outer);
    node->zero_if_empty = static_cast<uint8_t>(sl->op_flag);
    return node;
  }
  // An uncorrelated subquery takes over the parallel degree of the enclosing block; a correlated
  // one, or one without an enclosing block, runs with 1.
  s->parallel = d == 0 && o ? o->parallel : 1;
  Scan* plan = g_path_and_plan(ctx, s, true);
  // Columns the planner added to the target list are left out of the result. With targets a, b and
  // one added column, visible is 2 and rights holds a and b.
  int visible = 0;
  for (List* c = s->targets; c; c = lnext(c))
    if (!(static_cast<Expr*>(lfirst(c))->flags & EXPR_PLANNER_COL)) visible++;
  Eval** rights = alloc_evals(ctx, visible);
  int i = 0;
  for (List* c = s->targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!(e->flags & EXPR_PLANNER_COL)) rights[i++] = plan_expr(ctx, e);
  }
  // Strategy numbers describe uncorrelated sublinks, so a correlated one passes 0 here.
  int strategy = d == 0 ? sublink_strategy(sl->kind, sl->op) : 0;
  // The count is that of the array handed over, so that no reader goes past it.
  SubLk* node = make_sublink(ctx, sl->kind, sl->op, lefts, rights, cmps, nleft, visible, plan, d > 0, sl->match_code,
                             strategy);
  identity_map(ctx, node, visible);
  // Strategy 6 occurs just with d == 0 and the branch after it needs d > 1, so the two never
  // compete for the same node.
  if (strategy == 6) {
    node->cmps = cmps;
    node->left_num = nleft;
  } else if (sl->kind == SUBLK_EXISTS && d > 1 && sl->corr_picked) {
    // The picked outer expressions become the node's keys, and the mode is changed after that,
    // when the keys are in place.
    plan_corr(ctx, node, sl->corr_picked);
    node->mode = SLM_MEMO;
  }
  node->zero_if_empty = static_cast<uint8_t>(sl->op_flag);
  return node;
}

Eval* build(MemCtx* ctx, Expr* e, bool* cache) {
  // Each level of nesting in an expression is a level of recursion through plan_expr, so the stack
  // is tested before any work is done at this level.
  check_stack();
  switch (e->tag) {
    case T_ExprCast: {
      auto* c = static_cast<ExprCast*>(e);
      if (!c->arg) refuse(err::EXPR);
      return make_cast_node(ctx, plan_expr(ctx, c->arg), type_of(c->arg), type_of(c), c->typmod);
    }
    case T_ExprRowNum: {
      auto* r = static_cast<ExprRowNum*>(e);
      // ROWNUM is tied to the top operator of its block and cannot be planned before that operator
      // exists.
      if (!r->qry || !r->qry->plan_top) refuse(err::EXPR);
      *cache = true;
      return make_rownum_node(ctx, r->qry->plan_top);
    }
    case T_ExprLevelPseudo:
      // Reached just when the slot is empty: a plan that can deliver the pseudo-column fills the
      // slot first, and plan_expr then never comes here.
      refuse(err::BAD_LEVEL_PSEUDO);
    case T_ExprMSubAttr: {
      auto* m = static_cast<ExprMSubAttr*>(e);
      auto* n = static_cast<ColData*>(mc_alloc0(ctx, sizeof(ColData)));
      n->tag = EV_UPD_COL;
      n->column = m->col;
      n->extra = m->typmod;
      return n;
    }
    case T_ExprAttr: {
      *cache = true;
      // The flag is raised before the call because plan_attr may lower it again.
      return plan_attr(ctx, static_cast<ExprAttr*>(e), cache);
    }
    case T_ExprIdxFilter: {
      auto* f = static_cast<ExprIdxFilter*>(e);
      auto* n = static_cast<IdxKeyData*>(mc_alloc0(ctx, sizeof(IdxKeyData)));
      n->tag = EV_IDX_KEY;
      n->key_num = f->key_num;
      n->key_col = f->key_col;
      n->obj_id = f->typmod;
      n->src_cset = static_cast<uint32_t>(f->tab_cset);
      n->dst_cset = static_cast<uint32_t>(f->sess_cset);
      return n;
    }
    case T_ExprConst: {
      auto* c = static_cast<ExprConst*>(e);
      // The constant is passed with its type; the typeless one takes the path below and is not
      // retyped by plan_expr either.
      if (c->type) return make_const_node(ctx, &c->value, type_of(c));
      // The NULL constant, all fields zero, lives with the plan.
      auto* n = static_cast<ConstEval*>(mc_alloc0(ctx, sizeof(ConstEval)));
      n->tag = EV_CONST;
      return n;
    }
    case T_ExprCountStar: {
      auto* c = static_cast<ExprCountStar*>(e);
      return make_count_star(ctx, c->db_id, c->table_id);
    }
    case T_ExprParam: {
      auto* p = static_cast<ExprParam*>(e);
      return make_param_node(ctx, type_of(p), p->pname, p->index);
    }
    case T_ExprConstructor: {
      auto* c = static_cast<ExprConstructor*>(e);
      // The cells of this list come from ctx like the node that receives it, so the two have the
      // same lifetime.
      List* args = nullptr;
      for (List* l = c->args; l; l = lnext(l))
        args = mc_lappend(ctx, args, plan_expr(ctx, static_cast<Expr*>(lfirst(l))));
      Eval* n = make_constructor(ctx, c->type, static_cast<Procedure*>(c->routine), c->nargs, args, 1);
      // A VARRAY's shape; for a type body's constructor, the attribute
      // count of the fresh object it is handed as SELF.
      if (c->type && (c->type->type_id == TYPE_VARRAY || (c->routine && c->type->type_id == TYPE_RECORD))) {
        auto* k = static_cast<CtorNode*>(n);
        varray_shape(c->type, &k->limit, &k->elem_type);
      }
      return n;
    }
    case T_ExprFunc: {
      auto* f = static_cast<ExprFunc*>(e);
      int n = 0;
      Eval** args = plan_list(ctx, f->args, &n);
      return make_funcall_node(ctx, f->routine, args, n, f->call_kind);
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      if (!o->op) refuse(err::EXPR);
      // The routine reads its operands from the first cell on: a prefix
      // operator's operand goes first.
      Eval* args[3] = {};
      // Missing operands leave no gap. For a prefix operator with just a right operand, args[0] is
      // that operand and the other two cells stay null.
      int k = 0;
      for (Expr* x : {o->left, o->right, o->third})
        if (x) args[k++] = plan_expr(ctx, x);
      if (Index* ft = contains_ft_index(o)) {
        // The index's meaning, not a substring, whatever path was chosen.
        uint32_t ids[3] = {static_cast<uint32_t>(ft->db_id), static_cast<uint32_t>(ft->table_id),
                           static_cast<uint32_t>(ft->index_id)};
        QVVar v{};
        // The three ids, 12 bytes in a row, travel as one CHAR constant in the place of the third
        // operand, which is free because contains_ft_index refuses an operator that has one.
        var_set_view(&v, ids, sizeof ids);
        auto* n = static_cast<OperNode*>(make_oper_node(ctx, o->op, args[0], args[1], make_const_node(ctx, &v, TYPE_CHAR)));
        // The node is built as an ordinary operator node first and then gets another routine, so
        // its operands are set up as usual while the index answers the condition.
        n->fn = ft_contains_row;
        return n;
      }
      return make_oper_node(ctx, o->op, args[0], args[1], args[2]);
    }
    case T_ExprBetween:
      return plan_between(ctx, static_cast<ExprBetween*>(e));
    case T_ExprAnd:
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      Eval* l = plan_expr(ctx, b->left);
      Eval* r = plan_expr(ctx, b->right);
      return e->tag == T_ExprAnd ? make_bool_and(ctx, l, r) : make_bool_or(ctx, l, r);
    }
    case T_ExprNot:
      // The operand of NOT sits on the right side of the node.
      return make_bool_not(ctx, plan_expr(ctx, static_cast<ExprBool*>(e)->right));
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* m = static_cast<ExprMinMax2*>(e);
      Eval* a = plan_expr(ctx, m->a);
      Eval* b = plan_expr(ctx, m->b);
      // The comparison comes with the expression here, whereas LEAST and GREATEST below take the
      // one of their result type.
      return e->tag == T_ExprMax2 ? make_max(ctx, m->cmp, a, b) : make_min(ctx, m->cmp, a, b);
    }
    case T_ExprLeast:
    case T_ExprGreatest: {
      int n = 0;
      Eval** args = plan_list(ctx, static_cast<ExprList*>(e)->args, &n);
      return e->tag == T_ExprLeast ? make_least(ctx, type_of(e), cmp_of(e), args, n)
                                   : make_greatest(ctx, type_of(e), cmp_of(e), args, n);
    }
    case T_ExprAggRef: {
      AggrItem* item = static_cast<ExprAggRef*>(e)->item;
      // The item learns its operator and output column when the grouping operator is bound. The
      // argument is not planned here, and the node is not cached, so a later planning follows the
      // item if it has moved to another operator.
      if (!item || !item->scan) refuse(err::EXPR);
      return make_scan_data(ctx, item->scan, item->out_index, type_of(e));
    }
    case T_ExprSubLink:
      *cache = true;
      return plan_sublink(ctx, static_cast<ExprSubLink*>(e));
    case T_ExprCase:
      return plan_case(ctx, static_cast<ExprCase*>(e));
    case T_ExprNvl: {
      auto* n = static_cast<ExprNvl*>(e);
      return make_nvl_node(ctx, plan_expr(ctx, n->first), plan_expr(ctx, n->second), plan_expr(ctx, n->third));
    }
    case T_ExprIsNull:
      return make_isnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->arg));
    case T_ExprNotNull:
      return make_notnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->arg));
    case T_ExprPrior:
      // As with the pseudo-columns, a PRIOR that its plan can evaluate has a filled slot and does
      // not get this far.
      refuse(err::BAD_PRIOR);
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember: {
      auto* m = static_cast<ExprMember*>(e);
      // The three member kinds differ just in the node made over the same base.
      Eval* base = plan_expr(ctx, m->base);
      if (e->tag == T_ExprRecMember) return make_rec_member(ctx, base, m->field);
      if (e->tag == T_ExprRowMember) return make_row_member(ctx, base, m->field);
      return make_cur_member(ctx, base, m->field);
    }
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem:
    case T_ExprCVarrayElem: {
      auto* m = static_cast<ExprElem*>(e);
      Eval* base = plan_expr(ctx, m->base);
      Eval* index = plan_expr(ctx, m->index);
      // The tag is one of the four labels above, so the default stands for T_ExprCVarrayElem
      // alone.
      switch (e->tag) {
        case T_ExprTabElem:
          return make_tab_member(ctx, base, index);
        case T_ExprITabElem:
          return make_itab_member(ctx, base, index);
        case T_ExprVarrayElem:
          return make_varray_member(ctx, base, index);
        default:
          return make_cvarray_member(ctx, base, index);
      }
    }
    case T_ExprIn:
      return plan_in(ctx, static_cast<ExprIn*>(e));
    case T_ExprVIn:
      return plan_vin(ctx, static_cast<ExprVIn*>(e));
    case T_ExprGrouping:
    case T_ExprGroupingId: {
      // The grouping planner attaches the reader of the grouping-set number.
      bool id = e->tag == T_ExprGroupingId;
      Eval* reader = id ? static_cast<ExprGroupingId*>(e)->reader : static_cast<ExprGrouping*>(e)->reader;
      int mask = id ? static_cast<ExprGroupingId*>(e)->mask : static_cast<ExprGrouping*>(e)->mask;
      // Without grouping sets no reader is attached, and GROUPING is refused rather than given a
      // made-up answer.
      if (!reader) refuse(err::EXPR);
      *cache = true;
      return make_grouping(ctx, reader, mask, id);
    }
    default:  // a lone WHEN, a window function, anything that is no expression
      refuse(err::EXPR);
  }
}

}  // namespace

int sublink_strategy(int kind, int op) {
  enum { EQ, GT, LT, OTHER };
  // The inclusive comparisons fall together with the strict ones, and what is neither equality nor
  // an ordering, such as not-equal, goes to OTHER.
  int col = op == ROP_EQ ? EQ : (op == ROP_GT || op == ROP_GE) ? GT : (op == ROP_LT || op == ROP_LE) ? LT : OTHER;
  // The rows are indexed by EQ, GT, LT, OTHER. x > ALL and x < ANY both hang on the largest value
  // and share 2; x < ALL and x > ANY hang on the smallest and share 1. So the two rows mirror each
  // other in the middle cells.
  static const int8_t all[4] = {4, 2, 1, 6};
  static const int8_t any[4] = {6, 1, 2, 5};
  switch (kind) {
    case SUBLK_ALL:
      return all[col];
    case SUBLK_ANY:
      return any[col];
    case SUBLK_SINGLE_CMP:
      return 3;
    case SUBLK_MATCH:
      return 6;
    // EXISTS and the remaining kinds have no comparison to exploit.
    default:
      return 0;
  }
}

Eval* plan_expr(MemCtx* ctx, Expr* expr) {
  if (!expr) return nullptr;
  // A filled slot wins over everything else, ctx included: the node returned lives in the context
  // it was first built in.
  if (expr->eval) return expr->eval;
  bool cache = false;
  Eval* n = build(ctx, expr, &cache);
  // A typeless constant keeps the all-zero NULL node.
  if (n && expr->type) n->type = type_of(expr);
  // Stored after the type is set, so a later reader of the slot gets the finished node. For the
  // other kinds a second call builds a second node.
  if (cache) expr->eval = n;
  return n;
}

Eval* const_null() {
  // One node for the whole process, built at the first call. It comes from g_mem because it has to
  // outlive single plans, and since it is shared, callers must not change it.
  static Eval* const node = [] {
    QVVar v{};
    return make_const_node(g_mem, &v, TYPE_NULL);
  }();
  return node;
}

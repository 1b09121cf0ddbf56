// Stand-ins for the expression planner, the output targets, the rewrite and
// the path search, enough for single-table blocks: they go when their owners
// land.
#include <cstring>

#include "query/eval_node.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_need.h"
#include "query/qv_expr_traver.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/heap_table.h"

// Only column references and ROWNUM store the node they build in eval; other expressions are built
// anew on each call unless a caller has set their eval.
Eval* plan_expr(MemCtx* ctx, Expr* e) {
  if (!e) return nullptr;
  // This test must stay ahead of the switch: plan_level_tree and plan_window redirect an
  // expression to another row just by setting its eval, and tags the switch does not know work
  // only this way.
  if (e->eval) return e->eval;
  auto tid = [](Expr* x) { return static_cast<TypeID>(x->type ? x->type->type_id : 0); };
  switch (e->tag) {
    case T_ExprAttr: {
      auto* a = static_cast<ExprAttr*>(e);
      if (a->rel && a->rel->tag == T_RTable) {
        e->eval = make_field_val(ctx, static_cast<RTable*>(a->rel)->table, a->col, static_cast<unsigned>(a->tab_cset),
                                 static_cast<unsigned>(a->sess_cset));
      } else if (a->rel && a->rel->scan) {
        // A relation that is no table is read through its scan's output, so that scan has to be
        // planned first; without one the reference raises.
        e->eval = make_scan_data(ctx, a->rel->scan, a->col, tid(e));
      } else {
        qv_raise(ERR_ERROR, err::NO_SUPPORT);
      }
      return e->eval;
    }
    case T_ExprRowNum:
      e->eval = make_rownum_node(ctx, static_cast<ExprRowNum*>(e)->qry->plan_top);
      return e->eval;
    case T_ExprConst:
      return make_const_node(ctx, &static_cast<ExprConst*>(e)->value, tid(e));
    case T_ExprCast: {
      auto* c = static_cast<ExprCast*>(e);
      return make_cast_node(ctx, plan_expr(ctx, c->arg), tid(c->arg), tid(e), e->typmod);
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      // Missing operands need no test here, since a null expression plans to null.
      return make_oper_node(ctx, o->op, plan_expr(ctx, o->left), plan_expr(ctx, o->right), plan_expr(ctx, o->third));
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      Eval* l = plan_expr(ctx, b->left);
      Eval* r = plan_expr(ctx, b->right);
      return e->tag == T_ExprAnd ? make_bool_and(ctx, l, r) : make_bool_or(ctx, l, r);
    }
    case T_ExprNot:
      // NOT keeps its single operand on the right; left is not looked at.
      return make_bool_not(ctx, plan_expr(ctx, static_cast<ExprBool*>(e)->right));
    case T_ExprIsNull:
      return make_isnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->arg));
    case T_ExprNotNull:
      return make_notnul(ctx, plan_expr(ctx, static_cast<ExprUnary*>(e)->arg));
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  return nullptr;
}

// Returns null in place of a target array. The calls to plan_expr still matter, as they bind the
// columns and raise for unsupported expressions. The count leaves out hidden and planner columns:
// three targets with one hidden give 2.
Target* plan_targets(MemCtx* ctx, List* targets, int* count) {
  int n = 0;
  for (List* l = targets; l; l = lnext(l)) {
    auto* e = static_cast<Expr*>(lfirst(l));
    plan_expr(ctx, e);
    if (!(e->flags & (EXPR_HIDDEN_ROWID | EXPR_PLANNER_COL))) n++;
  }
  *count = n;
  return nullptr;
}

// Null stands for no condition, so the other side comes back itself, not a copy, and two nulls
// give null.
Expr* make_and_expr(Expr* a, Expr* b) {
  if (!a) return b;
  if (!b) return a;
  auto* n = new_qnode<ExprBool>(T_ExprAnd);
  // The name points at a string literal, so it must not be written to or freed.
  n->opname = const_cast<char*>("AND");
  n->type = SysTypeBool;
  n->typmod = -1;
  n->left = a;
  n->right = b;
  return n;
}

// The second argument is ignored and the depth is not measured: outer references at any distance
// give 1, a null block gives 0.
int check_above_depend(Query* q, Query*) { return q && q->outer_refs ? 1 : 0; }

int8_t pick_expr_fields(Expr* e, void* q, void* list) {
  if (e->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(e);
    // A reference without an owner counts as belonging to q. Nodes are kept once, in the order
    // first met, and plan_level_tree turns that order into column numbers.
    if (a->owner && a->owner != q) return -1;
    auto** l = static_cast<List**>(list);
    for (List* c = *l; c; c = lnext(c))
      if (lfirst(c) == e) return -1;
    *l = lappend(*l, e);
  }
  return -1;
}

// Leaves the block as it is, so a subquery in FROM reaches path_one_qry and is refused there.
void pullup_subqry(Query*, int) {}
void pullup_sublinks(Query*) {}

namespace {
int8_t pick_rel_attrs(Expr* e, void* rel, void* list) {
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->rel == rel) {
    auto** l = static_cast<List**>(list);
    for (List* c = *l; c; c = lnext(c))
      if (lfirst(c) == e) return 1;
    *l = lappend(*l, e);
  }
  return 1;
}
}  // namespace

// One table: a sequential scan with the WHERE clause as its filter (ROWNUM
// stays in the block) and the table's column references as exports.
Path* path_one_qry(Query* q) {
  // An empty FROM fails here as well as a join.
  if (length(q->rels) != 1) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* rel = static_cast<Relation*>(lfirst(q->rels));
  if (rel->tag != T_RTable) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* p = new_qnode<ScanPath>(T_ScanPath);
  p->rel = static_cast<RTable*>(rel);
  // The condition moves to the scan, and clearing q->where keeps it from being applied a second
  // time above. With ROWNUM it stays, since numbering depends on which rows have passed.
  if (!q->has_rownum) {
    p->filter = q->where;
    q->where = nullptr;
  }
  List* ex = nullptr;
  for (List* l = q->targets; l; l = lnext(l)) traver_expr(static_cast<Expr*>(lfirst(l)), pick_rel_attrs, rel, &ex);
  for (List* l = q->order; l; l = lnext(l))
    traver_expr(static_cast<SortItem*>(lfirst(l))->expr, pick_rel_attrs, rel, &ex);
  // Only a condition left in the block needs its columns exported; one moved to the scan is tested
  // there.
  if (q->where) traver_expr(q->where, pick_rel_attrs, rel, &ex);
  p->exports = ex;
  // Path and block share this one list, so a change through either shows in both.
  q->exports = ex;
  Table* t = p->rel->table;
  // An empty or absent table counts as one row, which keeps the estimate above zero; the run cost
  // is one unit per row.
  p->rows = t && t->record_num > 0 ? static_cast<double>(t->record_num) : 1;
  p->run = p->rows;
  return p;
}

Path* path_setop(Query*) {
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return nullptr;
}

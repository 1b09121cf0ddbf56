// WHERE-clause normalisation: factoring of ORs, constraints, their transfer
// across comparisons, merging and push-down, equality families and the
// split onto relations and join pairs.
#include "query/qv_pretreat_where.h"

#include <cstring>
#include <vector>

#include "catalog/cata_operator.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "query/jtype.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/set_op_kind.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/stack_guard.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

bool is_and(const Expr* e) { return e && e->tag == T_ExprAnd; }
bool is_or(const Expr* e) { return e && e->tag == T_ExprOr; }
bool const_or_param(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

// Bounds of the rewrite, so that a long condition costs time and memory in
// proportion to its length. Every step below only simplifies or adds implied
// conditions: past a bound the condition is kept as written (constraints
// unmerged, nothing more derived, the column equalities as they stand),
// which selects the same rows.
constexpr int kMaxMerged = 256;         // constraints merged at once (quadratic)
constexpr int kMaxDerived = 256;        // constraints derived by one transfer
constexpr int64_t kTransferWork = 1 << 18;  // nodes the transfer search visits
constexpr int kMaxFamilyPairs = 256;    // equalities written for the families

// What is left of the transfer search's work in this thread's current call.
thread_local int64_t t_transfer_work = 0;

// One unit of the transfer search: false once its work is spent. The kill
// request and memory bound are polled on the way.
bool transfer_step() {
  if (t_transfer_work <= 0) return false;
  if ((--t_transfer_work & 1023) == 0) plan_poll();
  return true;
}

Expr* new_or(Expr* l, Expr* r) {
  auto* b = new_qnode<ExprBool>(T_ExprOr);
  b->opname = const_cast<char*>("OR");
  b->left = l;
  b->right = r;
  b->type = SysTypeBool;
  b->typmod = -1;
  return b;
}

// The AND of two parts; the node itself when neither changed. Shared nodes
// are never rewritten in place.
Expr* rejoin(Expr* e, Expr* l, Expr* r) {
  auto* b = static_cast<ExprBool*>(e);
  if (l == b->left && r == b->right) return e;
  return make_and_expr(l, r);
}

Expr* and_of(List* conjuncts) {
  Expr* r = nullptr;
  for (List* c = conjuncts; c; c = lnext(c)) r = make_and_expr(r, static_cast<Expr*>(lfirst(c)));
  return r;
}

// A comparison with a constant or parameter on one side.
bool is_bound(const Expr* e) {
  if (!e || e->tag != T_ExprOp) return false;
  auto* o = static_cast<const ExprOp*>(e);
  return o->left && o->right && (const_or_param(o->left) || const_or_param(o->right));
}

bool is_constraint(const Expr* e) {
  if (is_bound(e) || (e && e->tag == T_ExprIn)) return true;
  if (!e || e->tag != T_ExprBetween) return false;
  auto* b = static_cast<const ExprBetween*>(e);
  return const_or_param(b->low) && const_or_param(b->high);
}

// ---- Relations a condition depends on.

bool holds(Relation* r, Relation* target) {
  check_stack();
  if (!r) return false;
  if (r == target) return true;
  if (r->tag == T_RSubJoin) {
    auto* j = static_cast<RSubJoin*>(r);
    return holds(j->left, target) || holds(j->right, target);
  }
  return false;
}

// The relation of `scope` (a block's FROM entries, or a join's two members)
// that holds rel.
Relation* from_entry(List* scope, Relation* rel) {
  for (List* c = scope; c; c = lnext(c))
    if (holds(static_cast<Relation*>(lfirst(c)), rel)) return static_cast<Relation*>(lfirst(c));
  return nullptr;
}

bool encloses(Query* q, Query* owner) {
  for (Query* p = q->parent; p; p = p->parent)
    if (p == owner) return true;
  return false;
}

struct Depends {
  Query* q;
  List* scope;  // the relations a column is mapped to
  List* rels;   // relations of scope read, in the order found
  bool stay;   // a sublink, ROWNUM or another block's column: never moved
};

int8_t get_depended_relations(Expr* e, void* dv, void*) {
  auto* d = static_cast<Depends*>(dv);
  if (!e) return 1;
  switch (e->tag) {
    case T_ExprSubLink:
    case T_ExprRowNum:
    case T_ExprLevelPseudo:
    case T_ExprPrior:
    case T_ExprAggRef:
    case T_ExprWindow:
      d->stay = true;
      return 0;
    case T_ExprAttr: {
      auto* a = static_cast<ExprAttr*>(e);
      if (a->owner != d->q && encloses(d->q, a->owner)) return 1;
      Relation* r = a->owner == d->q ? from_entry(d->scope, a->rel) : nullptr;
      if (!r) d->stay = true;
      else if (!member(r, d->rels)) d->rels = lappend(d->rels, r);
      return 1;
    }
    default: return 1;
  }
}

Depends depends_of(Query* q, Expr* e, List* scope) {
  Depends d{q, scope, nullptr, false};
  traver_expr(e, get_depended_relations, &d, nullptr);
  return d;
}

// ---- Push-down into FROM subqueries, views and UNION arms.

// A stored routine, sublink, ROWNUM, hierarchy or aggregate node: none is
// moved into another block (a routine moved into a view could see rows the
// view's own conditions hide; the others depend on where they stand).
int8_t not_movable(Expr* e, void*, void*) {
  switch (e->tag) {
    case T_ExprSubLink:
    case T_ExprRowNum:
    case T_ExprLevelPseudo:
    case T_ExprPrior:
    case T_ExprAggRef:
    case T_ExprWindow:
      return 0;
    case T_ExprFunc: return static_cast<ExprFunc*>(e)->call_kind != 0 ? 0 : -1;
    case T_ExprConstructor: return static_cast<ExprConstructor*>(e)->routine ? 0 : -1;
    default: return -1;
  }
}
bool movable(Expr* e) { return traver_check_expr(e, not_movable, nullptr, nullptr) != 0; }

// A block whose rows a condition on its output may filter before it: none of
// the clauses that read all rows first, and no LIMIT or OFFSET, whose rows
// a filter below them would change.
bool subqry_accepts(const Query* s) {
  return s && !s->aggregates && !s->group_exprs && !s->windows && !s->order && !s->connect_by && !s->has_rownum &&
         s->limit < 0 && s->offset <= 0;
}

// UNION [ALL] all the way down to subquery arms: only there does a condition
// reach every arm (the paths of set operations read no filter of their own).
bool union_only(const Relation* r) {
  check_stack();
  if (!r) return false;
  if (r->tag == T_RSubQry) return true;
  if (r->tag != T_RSetOp || r->op_kind != SETOP_UNION) return false;
  auto* u = static_cast<const RSetOp*>(r);
  return union_only(u->left) && union_only(u->right);
}

// The column reference a constraint tests, or null.
ExprAttr* tested_attr(Expr* c) {
  Expr* t = nullptr;
  if (c->tag == T_ExprOp) {
    auto* o = static_cast<ExprOp*>(c);
    t = const_or_param(o->left) ? o->right : o->left;
  } else if (c->tag == T_ExprIn) {
    t = static_cast<ExprIn*>(c)->arg;
  } else if (c->tag == T_ExprBetween) {
    t = static_cast<ExprBetween*>(c)->arg;
  }
  return t && t->tag == T_ExprAttr ? static_cast<ExprAttr*>(t) : nullptr;
}

Expr* replace_node(Expr* e, void* old_node, void* new_node) {
  return e == old_node ? static_cast<Expr*>(new_node) : e;
}

// c with its tested column reference `a` replaced by `by`.
Expr* redirected(Expr* c, ExprAttr* a, Expr* by) {
  return traver_modify_expr(Copy_Expr(c), replace_node, a, by);
}

void push_down_relation_cons(Query* q, Relation* rel, Expr* c);
bool push_down_setop_cons(RSetOp* u, Expr* c);

// Into the subquery's WHERE in terms of its select list, when it accepts.
bool push_down_subqry_cons(RSubQry* r, Expr* c) {
  Query* s = r->query;
  ExprAttr* a = tested_attr(c);
  if (!a || a->rel != r || a->col < 0 || r->with_refs || !subqry_accepts(s) || !movable(c)) return false;
  auto* target = static_cast<Expr*>(nth(a->col, s->targets));
  if (!target || !movable(target)) return false;
  if (s->setop) {
    // A set-operation block's columns are those of its set operation.
    if (target->tag != T_ExprAttr || static_cast<ExprAttr*>(target)->rel != s->setop) return false;
    return push_down_setop_cons(static_cast<RSetOp*>(s->setop), redirected(c, a, target));
  }
  s->where = make_and_expr(s->where, redirected(c, a, target));
  return true;
}

// Into both arms of a UNION [ALL]; INTERSECT and EXCEPT keep it.
bool push_down_setop_cons(RSetOp* u, Expr* c) {
  ExprAttr* a = tested_attr(c);
  if (!a || a->rel != u || a->col < 0 || !union_only(u) || !movable(c)) return false;
  for (Relation* arm : {u->left, u->right})
    if (!arm || arm->ncols <= a->col) return false;
  for (Relation* arm : {u->left, u->right})
    push_down_relation_cons(nullptr, arm, redirected(c, a, make_expr_attr(nullptr, arm, a->col)));
  return true;
}

// ---- Push-down into explicit joins.

List* members_of(RSubJoin* j) { return lappend(lappend(nullptr, j->left), j->right); }

Relation* null_side(const RSubJoin* j) {
  return j->op_kind == JOIN_LEFT ? j->right : j->op_kind == JOIN_RIGHT ? j->left : nullptr;
}
Relation* preserved_side(const RSubJoin* j) {
  return j->op_kind == JOIN_LEFT ? j->left : j->op_kind == JOIN_RIGHT ? j->right : nullptr;
}

// The one member of j that e reads; null when it reads none, both, or
// something that never moves.
Relation* single_member(Query* q, RSubJoin* j, Expr* e) {
  Depends d = depends_of(q, e, members_of(j));
  return !d.stay && length(d.rels) == 1 ? static_cast<Relation*>(lfirst(d.rels)) : nullptr;
}

// A Boolean constant: 1 TRUE, 0 FALSE, -1 UNKNOWN (a NULL or the byte -1);
// 2 for anything else.
int bool_const(const Expr* e) {
  if (!e || e->tag != T_ExprConst || e->type != SysTypeBool) return 2;
  const QVVar* v = var_deref(&static_cast<const ExprConst*>(e)->value);
  if (!var_present(v)) return -1;
  int8_t b = *static_cast<const int8_t*>(var_bytes(v));
  return b == 0 ? 0 : b == -1 ? -1 : 1;
}

// A condition on the join's rows: into its ON condition (inner join) or its
// filter, which sees the NULL-extended rows too (outer joins). A constraint
// that tests a column of the NULL-supplying member directly rejects those
// rows: the join then becomes an inner join.
void push_down_join_expr(Query* q, RSubJoin* j, Expr* e) {
  if (int v = bool_const(e); v != 2) {
    Expr*& slot = j->op_kind == JOIN_INNER ? j->join_cond : j->filter;
    if (v == 0) slot = e;
    else if (v == -1) slot = make_and_expr(slot, e);
    return;
  }
  Expr* r = traver_modify_expr(Copy_Expr(e), redir_expr_to_join_inner, nullptr, j);
  if (j->op_kind == JOIN_INNER) {
    j->join_cond = make_and_expr(j->join_cond, r);
    return;
  }
  Relation* m = is_constraint(r) ? single_member(q, j, r) : nullptr;
  if (!m) {
    j->filter = make_and_expr(j->filter, r);
    return;
  }
  if (m == null_side(j)) {
    if (!tested_attr(r)) {
      j->filter = make_and_expr(j->filter, r);
      return;
    }
    j->join_cond = make_and_expr(j->join_cond, r);
    j->op_kind = JOIN_INNER;
    List* cons = nullptr;
    j->filter = split_constraints(j->filter, &cons);
    for (List* c = cons; c; c = lnext(c)) j->join_cond = make_and_expr(j->join_cond, static_cast<Expr*>(lfirst(c)));
    return;
  }
  // On the preserved member (or either member of a full join): what the ON
  // equalities carry over to the other member restricts the matches alike.
  for (List* d = transfer_constraints(j->join_cond, lappend(nullptr, r)); d; d = lnext(d))
    j->join_cond = make_and_expr(j->join_cond, static_cast<Expr*>(lfirst(d)));
  j->filter = make_and_expr(j->filter, r);
}

// e without the conjuncts that read member `target` alone, which go onto it.
Expr* split_pushdown_member(Query* q, RSubJoin* j, Relation* target, Expr* e) {
  check_stack();
  if (!e || !target) return e;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = split_pushdown_member(q, j, target, b->left);
    return rejoin(e, l, split_pushdown_member(q, j, target, b->right));
  }
  if (single_member(q, j, e) != target) return e;
  push_down_relation_cons(q, target, e);
  return nullptr;
}

// An outer join's filter or ON condition: constraints merged (FALSE on a
// contradiction), then what reads member `target` alone pushed onto it.
Expr* pretreat_join_part(Query* q, RSubJoin* j, Expr* e, Relation* target) {
  if (!e) return nullptr;
  List* cons = nullptr;
  Expr* rest = split_constraints(e, &cons);
  if (length(cons) >= 2 && length(cons) <= kMaxMerged) {
    bool contradiction;
    cons = merge_constraints(cons, &contradiction);
    if (contradiction) return make_const_bool(false);
  }
  for (List* c = cons; c; c = lnext(c)) {
    auto* k = static_cast<Expr*>(lfirst(c));
    if (target && single_member(q, j, k) == target) push_down_relation_cons(q, target, k);
    else rest = make_and_expr(rest, k);
  }
  return split_pushdown_member(q, j, target, rest);
}

Expr* normalise_cond(Query* q, Expr* e, List* scope, bool block);
Expr* split_scope(Query* q, Expr* e, List* scope, bool pairs);

// A condition on one FROM entry: into a subquery, view or UNION where it
// can go, into a join by the outer-join rules, else onto the entry's filter.
void push_down_relation_cons(Query* q, Relation* rel, Expr* c) {
  if (q && rel->tag == T_RSubJoin) {
    push_down_join_expr(q, static_cast<RSubJoin*>(rel), c);
    return;
  }
  if (is_constraint(c)) {
    if (rel->tag == T_RSubQry && push_down_subqry_cons(static_cast<RSubQry*>(rel), c)) return;
    if (rel->tag == T_RSetOp && push_down_setop_cons(static_cast<RSetOp*>(rel), c)) return;
  }
  rel->filter = make_and_expr(rel->filter, c);
}

bool push_down_constraint(Query* q, Expr* c, List* scope) {
  Expr* tested;
  if (c->tag == T_ExprOp) {
    auto* o = static_cast<ExprOp*>(c);
    tested = const_or_param(o->left) ? o->right : o->left;
  } else if (c->tag == T_ExprIn) {
    tested = static_cast<ExprIn*>(c)->arg;
  } else if (c->tag == T_ExprBetween) {
    tested = static_cast<ExprBetween*>(c)->arg;
  } else {
    return false;
  }
  Depends d = depends_of(q, c, scope);
  Depends t = depends_of(q, tested, scope);
  if (d.stay || t.stay || length(d.rels) != 1) return false;
  push_down_relation_cons(q, static_cast<Relation*>(lfirst(d.rels)), c);
  return true;
}

// ---- Transfer of constraints.

bool op_is(const ExprOp* o, const char* a, const char* b = nullptr) {
  return o->opname && (!strcmp(o->opname, a) || (b && !strcmp(o->opname, b)));
}

// Adds to *found the other operand of the first comparison of e's AND tree
// that ties a member to a new expression in direction d.
bool append_transfer_list(List** found, int d, Expr* e) {
  check_stack();
  if (!e || !transfer_step()) return false;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    return append_transfer_list(found, d, b->left) || append_transfer_list(found, d, b->right);
  }
  if (e->tag != T_ExprOp) return false;
  auto* o = static_cast<ExprOp*>(e);
  if (!o->left || !o->right) return false;
  bool l_in = member(o->left, *found), r_in = member(o->right, *found);
  if (l_in == r_in) return false;
  bool fits;
  if (d == 0) fits = op_is(o, "=");
  else if ((d == 1) == l_in) fits = op_is(o, "<", "<=");
  else fits = op_is(o, ">", ">=");
  if (!fits) return false;
  *found = lappend(*found, l_in ? o->right : o->left);
  return true;
}

List* get_transfer_list(Expr* rest, int d, Expr* x) {
  List* found = lappend(nullptr, x);
  while (append_transfer_list(&found, d, rest)) {
  }
  return lnext(found);
}

// y op k, only over an operator taking exactly these types: a conversion of
// the constant could change which rows match.
Expr* derive(Expr* y, const char* op, Expr* k) {
  if (!y->type || !k->type) return nullptr;
  Operator* o = get_operator(op, y->type, k->type);
  if (!o || o->left != y->type || o->right != k->type) return nullptr;
  return make_expr_op(op, y, k, nullptr);
}

const char* reversed(const char* op) {
  if (!strcmp(op, "<")) return ">";
  if (!strcmp(op, ">")) return "<";
  if (!strcmp(op, "<=")) return ">=";
  if (!strcmp(op, ">=")) return "<=";
  if (!strcmp(op, "=")) return "=";
  return nullptr;
}

List* add(List* out, Expr* e) { return e ? lappend(out, e) : out; }

List* transfer_one(Expr* rest, Expr* c, List* out) {
  if (length(out) >= kMaxDerived || t_transfer_work <= 0) return out;
  if (c->tag == T_ExprOp) {
    auto* o = static_cast<ExprOp*>(c);
    Expr *x, *k;
    const char* op;
    if (const_or_param(o->right)) {
      x = o->left, k = o->right, op = o->opname;
    } else {
      x = o->right, k = o->left, op = reversed(o->opname);
    }
    if (!op || const_or_param(x)) return out;
    bool eq = !strcmp(op, "="), lt = !strcmp(op, "<") || !strcmp(op, "<="), gt = !strcmp(op, ">") || !strcmp(op, ">=");
    for (List* y = get_transfer_list(rest, 0, x); y; y = lnext(y))
      out = add(out, derive(static_cast<Expr*>(lfirst(y)), eq ? "=" : lt ? "<=" : gt ? ">=" : op, k));
    if (eq || gt)
      for (List* y = get_transfer_list(rest, 1, x); y; y = lnext(y))
        out = add(out, derive(static_cast<Expr*>(lfirst(y)), ">=", k));
    if (eq || lt)
      for (List* y = get_transfer_list(rest, -1, x); y; y = lnext(y))
        out = add(out, derive(static_cast<Expr*>(lfirst(y)), "<=", k));
    return out;
  }
  if (c->tag == T_ExprBetween) {
    auto* b = static_cast<ExprBetween*>(c);
    for (List* y = get_transfer_list(rest, 0, b->arg); y; y = lnext(y)) {
      auto* ye = static_cast<Expr*>(lfirst(y));
      // The range compares by the tested type: only a column of that type.
      if (ye->type == b->arg->type) out = lappend(out, make_between(b->incl, ye, b->low, b->high));
    }
    for (List* y = get_transfer_list(rest, 1, b->arg); y; y = lnext(y))
      out = add(out, derive(static_cast<Expr*>(lfirst(y)), ">=", b->low));
    for (List* y = get_transfer_list(rest, -1, b->arg); y; y = lnext(y))
      out = add(out, derive(static_cast<Expr*>(lfirst(y)), "<=", b->high));
    return out;
  }
  if (c->tag == T_ExprIn) {
    auto* in = static_cast<ExprIn*>(c);
    for (List* y = get_transfer_list(rest, 0, in->arg); y; y = lnext(y)) {
      auto* ye = static_cast<Expr*>(lfirst(y));
      // The values stay as they are: only for an expression of their type.
      if (ye->type != in->arg->type) continue;
      auto* n = new_qnode<ExprIn>(T_ExprIn);
      n->is_not = in->is_not;
      n->arg = ye;
      n->items = in->items;
      n->type = SysTypeBool;
      n->typmod = -1;
      out = lappend(out, n);
    }
  }
  return out;
}

void transfer_constraints_sublk(Query* q, List* cons) {
  if (!cons) return;
  for (List* c = q->semi_sublinks; c; c = lnext(c)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(c));
    if (!s->corr_outer || !s->sub) continue;
    Expr* keys = nullptr;
    List* t = s->sub->targets;
    for (List* o = s->corr_outer; o && t; o = lnext(o), t = lnext(t))
      keys = make_and_expr(keys, make_expr_op("=", static_cast<Expr*>(lfirst(o)), static_cast<Expr*>(lfirst(t)), nullptr));
    for (List* d = transfer_constraints(keys, cons); d; d = lnext(d))
      s->sub->where = make_and_expr(s->sub->where, static_cast<Expr*>(lfirst(d)));
  }
}

// The equality of two family members, in whichever order has an operator;
// null when none has.
Expr* family_eq(Expr* a, Expr* b) {
  if (a->type && b->type && get_operator("=", a->type, b->type)) return make_expr_op("=", a, b, nullptr);
  if (a->type && b->type && get_operator("=", b->type, a->type)) return make_expr_op("=", b, a, nullptr);
  return nullptr;
}

JoinPair* find_pair(Query* q, Relation* a, Relation* b) {
  for (List* c = q->join_pairs; c; c = lnext(c)) {
    auto* jp = static_cast<JoinPair*>(lfirst(c));
    if ((jp->rel1 == a && jp->rel2 == b) || (jp->rel1 == b && jp->rel2 == a)) return jp;
  }
  return nullptr;
}

// Factoring, transfer, merging and push-down of the constraints of e over
// the relations of scope; the rest with the family equalities appended. A
// block's WHERE (block) also drops ROWNUM on a contradiction and hands its
// constraints to the semi-join sublinks.
Expr* normalise_cond(Query* q, Expr* e, List* scope, bool block) {
  if (!e) return nullptr;
  if (is_or(e)) e = or_to_and(e);
  List* cons = nullptr;
  Expr* rest = split_constraints(e, &cons);
  if (rest) cons = lconc(cons, transfer_constraints(rest, cons));
  if (length(cons) >= 2 && length(cons) <= kMaxMerged) {
    bool contradiction;
    cons = merge_constraints(cons, &contradiction);
    if (contradiction) {
      if (block) q->has_rownum = 0;
      return make_const_bool(false);
    }
  }
  if (block) transfer_constraints_sublk(q, cons);
  for (List* c = cons; c; c = lnext(c)) {
    auto* k = static_cast<Expr*>(lfirst(c));
    if (!push_down_constraint(q, k, scope)) rest = make_and_expr(rest, k);
  }
  List* families = nullptr;
  Expr* picked = rest;
  if (rest) rest = pick_equal_family(rest, &families);
  int64_t pairs = 0;
  for (List* f = families; f; f = lnext(f)) pairs += int64_t{length(static_cast<List*>(lfirst(f)))} *
                                                    (length(static_cast<List*>(lfirst(f))) - 1) / 2;
  // Too many members to write every pair: the equalities as written.
  if (pairs > kMaxFamilyPairs) return picked;
  for (List* f = families; f; f = lnext(f))
    for (List* a = static_cast<List*>(lfirst(f)); a; a = lnext(a))
      for (List* b = lnext(a); b; b = lnext(b))
        if (Expr* eq = family_eq(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(lfirst(b))))
          rest = make_and_expr(rest, eq);
  return rest;
}

// What stays of e: a conjunct on one relation of scope goes onto it; with
// pairs, a comparison of two goes into their join pair.
Expr* split_scope(Query* q, Expr* e, List* scope, bool pairs) {
  check_stack();
  if (!e) return nullptr;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = split_scope(q, b->left, scope, pairs);
    return rejoin(e, l, split_scope(q, b->right, scope, pairs));
  }
  Depends d = depends_of(q, e, scope);
  int n = length(d.rels);
  if (d.stay || n == 0) return e;
  if (n == 1) {
    push_down_relation_cons(q, static_cast<Relation*>(lfirst(d.rels)), e);
    return nullptr;
  }
  if (!pairs || n != 2 || e->tag != T_ExprOp) return e;
  auto* a = static_cast<Relation*>(lfirst(d.rels));
  auto* b = static_cast<Relation*>(lfirst(lnext(d.rels)));
  JoinPair* jp = find_pair(q, a, b);
  if (!jp) {
    jp = new_qnode<JoinPair>(T_JoinPair);
    jp->rel1 = a;
    jp->rel2 = b;
    q->join_pairs = lappend(q->join_pairs, jp);
  }
  jp->cond = make_and_expr(jp->cond, e);
  return nullptr;
}

}  // namespace

List* or_to_list(Expr* e) {
  check_stack();
  if (!is_or(e)) return lappend(nullptr, e);
  auto* b = static_cast<ExprBool*>(e);
  return lconc(or_to_list(b->left), or_to_list(b->right));
}

List* expand_or_expr(Expr* e) {
  List* out = nullptr;
  for (List* c = or_to_list(e); c; c = lnext(c)) out = lappend(out, expand_and_expr(static_cast<Expr*>(lfirst(c))));
  return out;
}

Expr* or_to_and(Expr* e) {
  check_stack();
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = or_to_and(b->left);
    return rejoin(e, l, or_to_and(b->right));
  }
  if (!is_or(e)) return e;
  std::vector<List*> branches;
  for (List* c = expand_or_expr(e); c; c = lnext(c)) branches.push_back(static_cast<List*>(lfirst(c)));
  std::vector<Expr*> first;
  for (List* c = branches[0]; c; c = lnext(c)) first.push_back(static_cast<Expr*>(lfirst(c)));
  Expr* common = nullptr;
  for (Expr* k : first) {
    bool everywhere = member(k, branches[0]);
    for (size_t i = 1; i < branches.size() && everywhere; i++) everywhere = member(k, branches[i]);
    if (!everywhere) continue;
    for (List*& b : branches) b = lremove(k, b);
    common = make_and_expr(common, k);
  }
  if (!common) return e;
  Expr* ors = nullptr;
  for (List* b : branches) {
    if (!b) return common;
    Expr* part = and_of(b);
    ors = ors ? new_or(ors, part) : part;
  }
  return make_and_expr(common, ors);
}

Expr* split_constraints(Expr* e, List** cons) {
  check_stack();
  if (!e) return nullptr;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = split_constraints(b->left, cons);
    Expr* r = split_constraints(b->right, cons);
    return rejoin(e, l, r);
  }
  if (is_constraint(e)) {
    *cons = lappend(*cons, e);
    return nullptr;
  }
  if (!is_or(e)) return e;
  // An OR of equalities of one column with constants becomes an IN list.
  Expr* col = nullptr;
  List* values = nullptr;
  for (List* c = or_to_list(e); c; c = lnext(c)) {
    auto* br = static_cast<Expr*>(lfirst(c));
    if (br->tag != T_ExprOp) return e;
    auto* o = static_cast<ExprOp*>(br);
    if (!o->opname || strcmp(o->opname, "=") != 0 || !o->left || !o->right) return e;
    Expr *a, *k;
    if (o->left->tag == T_ExprAttr && o->right->tag == T_ExprConst) a = o->left, k = o->right;
    else if (o->right->tag == T_ExprAttr && o->left->tag == T_ExprConst) a = o->right, k = o->left;
    else return e;
    if (col && a != col) return e;
    col = a;
    values = lappend(values, k);
  }
  if (!col->type || !col->type->compare) qv_raise(ERR_ERROR, err::OR_IN_NO_CMP, col->type ? col->type->name : "NULL");
  // A value of another type stays in the OR: converting it could change the
  // rows it matches.
  for (List* c = values; c; c = lnext(c))
    if (static_cast<Expr*>(lfirst(c))->type != col->type) return e;
  auto* in = new_qnode<ExprIn>(T_ExprIn);
  in->is_not = 0;
  in->arg = col;
  in->items = values;
  in->type = SysTypeBool;
  in->typmod = -1;
  *cons = lappend(*cons, in);
  return nullptr;
}

List* transfer_constraints(Expr* rest, List* cons) {
  t_transfer_work = kTransferWork;
  List* out = nullptr;
  for (List* c = cons; c; c = lnext(c)) out = transfer_one(rest, static_cast<Expr*>(lfirst(c)), out);
  return out;
}

Expr* pick_equal_family(Expr* e, List** families) {
  check_stack();
  if (!e) return nullptr;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = pick_equal_family(b->left, families);
    return rejoin(e, l, pick_equal_family(b->right, families));
  }
  if (e->tag != T_ExprOp) return e;
  auto* o = static_cast<ExprOp*>(e);
  if (!o->opname || strcmp(o->opname, "=") != 0 || !o->left || !o->right || o->left->tag != T_ExprAttr ||
      o->right->tag != T_ExprAttr)
    return e;
  for (List* f = *families; f; f = lnext(f)) {
    auto* fam = static_cast<List*>(lfirst(f));
    for (List* m = fam; m; m = lnext(m)) {
      Expr* other = lfirst(m) == o->left ? o->right : lfirst(m) == o->right ? o->left : nullptr;
      if (!other) continue;
      if (!member(other, fam)) f->datum.ptr = lappend(fam, other);
      return nullptr;
    }
  }
  *families = lappend(*families, lappend(lappend(nullptr, o->left), o->right));
  return nullptr;
}

Expr* simplify_where_clause(Query* q, Expr* e) {
  if (!e) return nullptr;
  if (is_or(e)) e = or_to_and(e);
  List* cons = nullptr;
  Expr* rest = split_constraints(e, &cons);
  if (!cons) return rest;
  if (length(cons) >= 2 && length(cons) <= kMaxMerged) {
    bool contradiction;
    cons = merge_constraints(cons, &contradiction);
    if (contradiction) return make_const_bool(false);
  }
  for (List* c = cons; c; c = lnext(c)) rest = make_and_expr(rest, static_cast<Expr*>(lfirst(c)));
  transfer_constraints_sublk(q, cons);
  return rest;
}

Expr* pretreat_cond_expr(Query* q, Expr* e) { return normalise_cond(q, e, q->rels, true); }

Expr* split_where_clause(Query* q, Expr* e) { return split_scope(q, e, q->rels, true); }

namespace {

// A column reference, through casts: NULL for the NULL-extended rows of an
// outer join, as the subquery's own column would be.
bool goes_null(const Expr* e) {
  while (e && e->tag == T_ExprCast) e = static_cast<const ExprCast*>(e)->arg;
  return e && e->tag == T_ExprAttr;
}

// The table of a subquery member that is a plain selection from it: one
// FROM entry, a table, and nothing that reads all rows first, cuts them,
// numbers them or runs per row of the subquery (sublinks, routines,
// sequences). On a NULL-supplying side every column must be a column of
// the table, so that it goes NULL with the table's columns when nothing
// matches; a computed one such as NVL(x, 0) or a constant would not.
RTable* plain_member_table(Relation* m, bool null_supplying) {
  if (!m || m->tag != T_RSubQry || m->with_refs) return nullptr;
  Query* t = static_cast<RSubQry*>(m)->query;
  if (!t || length(t->rels) != 1 || t->setop || t->aggregates || t->group_exprs || t->group_clause || t->having ||
      t->order || t->windows || t->connect_by || t->has_rownum || t->distinct || t->sublinks || t->semi_sublinks ||
      t->join_pairs || t->outer_refs || t->seq_calls || t->limit >= 0 || t->offset != 0)
    return nullptr;
  auto* rel = static_cast<Relation*>(lfirst(t->rels));
  if (!rel || rel->tag != T_RTable || rel->with_refs || static_cast<RTable*>(rel)->cursor) return nullptr;
  if (!movable(t->where)) return nullptr;
  for (List* c = t->targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e || !movable(e) || (null_supplying && !goes_null(e))) return nullptr;
  }
  return static_cast<RTable*>(rel);
}

void give_to(Expr* e, Query* from, Query* to) { traver_expr(e, replace_belong_qry, from, to); }

// A column reference to subquery member m becomes m's target at its
// position, whose column references now belong to q.
Expr* redir_join_expr(Expr* e, Query* q, RSubQry* m) {
  check_stack();
  if (!e) return nullptr;
  return traver_modify_expr(
      e,
      [](Expr* x, void* qv, void* mv) -> Expr* {
        auto* mm = static_cast<RSubQry*>(mv);
        Expr* r = redir_expr_to(x, qv, mm);
        if (r != x) give_to(r, mm->query, static_cast<Query*>(qv));
        return r;
      },
      q, m);
}

// Replaces member `slot` of j, a plain subquery over one table, by that
// table carrying the subquery's WHERE as its filter.
void simplify_member(Query* q, RSubJoin* j, Relation*& slot, bool null_supplying) {
  RTable* t_rel = plain_member_table(slot, null_supplying);
  if (!t_rel) return;
  auto* m = static_cast<RSubQry*>(slot);
  Query* t = m->query;
  // A view's own conditions guard its rows from its reader, also once on
  // the table.
  if (m->is_view && t->where) {
    t->where->flags |= EXPR_VIEW_COND;
    for (List* c = expand_and_expr(t->where); c; c = lnext(c))
      static_cast<Expr*>(lfirst(c))->flags |= EXPR_VIEW_COND;
  }
  pretreat_where_clause(t);
  Expr* where = t->where;
  give_to(where, t, q);
  give_to(t_rel->filter, t, q);
  for (List* c = t->targets; c; c = lnext(c)) give_to(static_cast<Expr*>(lfirst(c)), t, q);
  for (List* c = t->attrs; c; c = lnext(c)) {
    give_to(static_cast<Expr*>(lfirst(c)), t, q);
    if (!member(lfirst(c), q->attrs)) q->attrs = lcons(lfirst(c), q->attrs);
  }
  q->pool = lconc(q->pool, t->pool);
  t->pool = nullptr;
  t_rel->filter = make_and_expr(t_rel->filter, where);
  t->where = nullptr;
  for (int i = 0; i < j->ncols; i++)
    if (j->cols[i] && j->cols[i]->src) j->cols[i]->src = redir_join_expr(j->cols[i]->src, q, m);
  j->join_cond = redir_join_expr(j->join_cond, q, m);
  j->filter = redir_join_expr(j->filter, q, m);
  t_rel->rel_mask = m->rel_mask;
  slot = t_rel;
}

}  // namespace

void pretreat_join(Query* q, RSubJoin* j) {
  if (j->pretreated) return;
  j->pretreated = 1;
  // Both members of a full join supply NULLs.
  simplify_member(q, j, j->left, j->op_kind == JOIN_RIGHT || j->op_kind == JOIN_FULL);
  simplify_member(q, j, j->right, j->op_kind == JOIN_LEFT || j->op_kind == JOIN_FULL);
  if (j->op_kind == JOIN_INNER && j->join_cond) {
    List* scope = members_of(j);
    j->join_cond = normalise_cond(q, j->join_cond, scope, false);
    j->join_cond = split_scope(q, j->join_cond, scope, false);
    return;
  }
  j->filter = pretreat_join_part(q, j, j->filter, preserved_side(j));
  j->join_cond = pretreat_join_part(q, j, j->join_cond, null_side(j));
}

void pretreat_where_clause(Query* q) {
  if (!q->rels || !q->where) return;
  // WHERE filters the rows of a hierarchy after CONNECT BY built it.
  if (q->connect_by) return;
  auto* only = static_cast<Relation*>(lfirst(q->rels));
  if (length(q->rels) == 1 && only->tag == T_RTable && !q->has_rownum && !q->parent) {
    // Conditions already on the table (a merged view's) are kept ahead.
    only->filter = make_and_expr(only->filter, simplify_where_clause(q, q->where));
    q->where = nullptr;
    return;
  }
  q->where = pretreat_cond_expr(q, q->where);
  q->where = split_where_clause(q, q->where);
}

ExprAttr* get_basic_attr(Expr* e) {
  check_stack();
  if (!e) return nullptr;
  switch (e->tag) {
    case T_ExprAttr: {
      auto* a = static_cast<ExprAttr*>(e);
      if (!a->rel || a->rel->tag == T_RTable) return a->rel ? a : nullptr;
      return get_under_attr(a->rel, a->col);
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      if (ExprAttr* l = get_basic_attr(o->left)) return l;
      return get_basic_attr(o->right);
    }
    case T_ExprCast: return get_basic_attr(static_cast<ExprCast*>(e)->arg);
    default: return nullptr;
  }
}

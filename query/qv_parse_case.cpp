// CASE, NVL, LEAST and GREATEST.
#include "query/qv_parse_case.h"

#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "types/conv_table.h"

namespace {

// Analyses the conditional value expressions: CASE, NVL with its three-argument form, LEAST and
// GREATEST. The functions follow one path: analyse the arguments, settle a result type, cast the
// branches to it where needed, fold when constants decide the outcome, and otherwise reuse an
// equivalent node from the block's pool or append a new one. Folding ends in const_of, which
// copies stored bytes without converting them, so casting has to come before it.
bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
bool is_param(const Expr* e) { return e && e->tag == T_ExprParam; }
int32_t id_of(const Expr* e) { return e && e->type ? e->type->type_id : 0; }
const char* type_name_of(const Expr* e) { return e && e->type ? e->type->name : "NULL"; }
// An untyped parameter counts as the NULL type.
TType* type_or_null(const Expr* e) { return e && e->type ? e->type : SysTypeNull; }

// A new constant of type t holding the value of constant c (NULL when c
// is none).
ExprConst* const_of(const Expr* c, TType* t, int32_t typmod) {
  // The bytes are copied unconverted, so c must already be stored in the format of t. If c is not
  // a constant or holds no value, nothing is written and the result is NULL.
  auto* k = new_qnode<ExprConst>(T_ExprConst);
  k->type = t;
  k->typmod = typmod;
  if (is_const(c)) {
    const QVVar* v = var_deref(&static_cast<const ExprConst*>(c)->value);
    if (var_present(v)) var_write(&k->value, var_bytes(v), var_len(v));
  }
  return k;
}

void add_to_pool(Query* q, Expr* e) {
  if (q) q->pool = lappend(q->pool, e);
}

// Compares by position, so LEAST(a, b) and LEAST(b, a) count as different lists.
bool same_lists(List* a, List* b) {
  if (length(a) != length(b)) return false;
  for (; a; a = lnext(a), b = lnext(b))
    if (!expr_equivalent(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(lfirst(b)))) return false;
  return true;
}

// The position is taken from an existing node, so an error in the made-up test points at the
// source text it came from.
RawNode* raw_like(const RawNode* at, NodeTag tag, int size) {
  auto* n = reinterpret_cast<RawNode*>(newNode(size, tag));
  n->loc = at->loc;
  return n;
}

// A simple CASE's WHEN value as the raw test of the argument: IS NULL for
// the NULL literal, "=" otherwise.
Node* when_test(Node* arg, const WhenClause* w) {
  auto* o = reinterpret_cast<OpNode*>(raw_like(&w->h, T_OpNode, sizeof(OpNode)));
  // The raw argument is attached to each WHEN test and so analysed once per test. CASE a WHEN 1
  // THEN x WHEN NULL THEN y is read as CASE WHEN a = 1 THEN x WHEN a IS NULL THEN y.
  o->lexpr = arg;
  Node* v = w->cond;
  if (v && v->tag == T_ConstNode && reinterpret_cast<ConstNode*>(v)->val_kind == T_Null) {
    o->kind = OP_ISNULL;
  } else {
    o->kind = OP_OPER;
    o->opname = "=";
    o->rexpr = v;
  }
  return reinterpret_cast<Node*>(o);
}

// A folded branch: a constant result as a constant of type c, anything else
// as it is.
Expr* folded_branch(Expr* r, TType* c) {
  // A missing result stands for NULL and becomes a NULL constant of the common type.
  if (!r) return const_of(nullptr, c, -1);
  return is_const(r) ? const_of(r, c, -1) : r;
}

Expr* parse_least_greatest(Query* q, Node* n, bool greatest) {
  auto* raw = reinterpret_cast<LeastNode*>(n);
  List* args = nullptr;
  List* types = nullptr;
  for (List* c = raw->args; c; c = lnext(c)) {
    auto* a = static_cast<Node*>(lfirst(c));
    Expr* e = parse_expr(q, a);
    if (!e) {
      // Moves the error position to the offending argument before raising; only raw nodes carry
      // one.
      if (is_raw_tag(a->tag)) take_parse_pos(reinterpret_cast<RawNode*>(a));
      qv_raise(ERR_ERROR, greatest ? err::GREATEST_ARG : err::LEAST_ARG);
    }
    args = lappend(args, e);
    types = lappend(types, type_or_null(e));
  }
  TType* c = get_common_type(types);
  if (!c) qv_raise(ERR_ERROR, greatest ? err::GREATEST_NO_COMMON : err::LEAST_NO_COMMON);
  if (!c->compare) qv_raise(ERR_ERROR, greatest ? err::GREATEST_NO_CMP : err::LEAST_NO_CMP, c->name);
  bool all_const = true;
  for (List* k = args; k; k = lnext(k)) {
    // The cast replaces the argument inside the list. Constness is tested afterwards, because
    // folding needs constants that are already of the common type.
    k->datum.ptr = cast_expr(static_cast<Expr*>(lfirst(k)), c, -1);
    all_const = all_const && is_const(static_cast<Expr*>(lfirst(k)));
  }
  if (all_const) return compute_const_greatest_or_least(args, c, greatest ? 1 : -1);
  NodeTag tag = greatest ? T_ExprGreatest : T_ExprLeast;
  for (List* k = q ? q->pool : nullptr; k; k = lnext(k)) {
    auto* e = static_cast<Expr*>(lfirst(k));
    // The tag is compared along with the arguments, as LEAST and GREATEST share one node layout
    // and differ only in it.
    if (e->tag == tag && same_lists(static_cast<ExprList*>(e)->args, args)) return e;
  }
  auto* e = new_qnode<ExprList>(tag);
  e->args = args;
  e->type = c;
  e->typmod = -1;
  add_to_pool(q, e);
  return e;
}

}  // namespace

Expr* parse_case_when(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_CaseNode);
  auto* raw = reinterpret_cast<CaseNode*>(n);
  List* whens = nullptr;
  List* types = nullptr;
  for (List* c = raw->whens; c; c = lnext(c)) {
    auto* w = static_cast<WhenClause*>(lfirst(c));
    Node* cond = raw->arg ? when_test(raw->arg, w) : w->cond;
    auto* ew = new_qnode<ExprWhen>(T_ExprWhen);
    ew->cond = parse_expr(q, cond);
    if (!ew->cond) qv_raise(ERR_ERROR, err::EXPR_ERR, "CASE");
    ew->result = parse_expr(q, w->result);
    // A missing result takes part as the NULL type, so it is counted when the common type is
    // sought. A missing ELSE is left out.
    ew->type = type_or_null(ew->result);
    ew->typmod = ew->result ? ew->result->typmod : -1;
    whens = lappend(whens, ew);
    types = lappend(types, ew->type);
  }
  Expr* dflt = raw->dflt ? parse_expr(q, raw->dflt) : nullptr;
  if (dflt) types = lappend(types, type_or_null(dflt));
  TType* ct = get_common_type(types);
  if (!ct) qv_raise(ERR_ERROR, err::CASE_WHEN_TYPE);
  // Casting waits until all branches are known, since the last WHEN or the ELSE can still change
  // the common type.
  for (List* c = whens; c; c = lnext(c)) {
    auto* w = static_cast<ExprWhen*>(lfirst(c));
    if (w->result) w->result = cast_expr(w->result, ct, -1);
  }
  if (dflt) dflt = cast_expr(dflt, ct, -1);

  // Folding while the conditions are constants.
  bool foldable = true;
  // Constant conditions that are FALSE or UNKNOWN are passed over, and the first constant TRUE
  // decides. A non-constant condition stops the search, as it may win at run time: in CASE WHEN 1
  // = 0 THEN a WHEN c > 1 THEN b END nothing is folded and both branches stay in the node.
  for (List* c = whens; c && foldable; c = lnext(c)) {
    auto* w = static_cast<ExprWhen*>(lfirst(c));
    if (!is_const(w->cond)) {
      foldable = false;
      break;
    }
    const QVVar* v = var_deref(&static_cast<ExprConst*>(w->cond)->value);
    if (var_present(v) && id_of(w->cond) == TYPE_BOOL && *static_cast<const uint8_t*>(var_bytes(v)) == 1)
      return folded_branch(w->result, ct);
  }
  // Reached with foldable still set only when no condition can be TRUE, so the ELSE is the result,
  // or NULL without one.
  if (foldable) return folded_branch(dflt, ct);

  int count = length(whens);
  for (List* k = q ? q->pool : nullptr; k; k = lnext(k)) {
    auto* e = static_cast<Expr*>(lfirst(k));
    if (e->tag != T_ExprCase) continue;
    auto* x = static_cast<ExprCase*>(e);
    if (length(x->whens) != count || !expr_equivalent(x->dflt, dflt)) continue;
    bool same = true;
    for (List *a = x->whens, *b = whens; a && same; a = lnext(a), b = lnext(b)) {
      auto* wa = static_cast<ExprWhen*>(lfirst(a));
      auto* wb = static_cast<ExprWhen*>(lfirst(b));
      same = expr_equivalent(wa->cond, wb->cond) && expr_equivalent(wa->result, wb->result);
    }
    if (same) return x;
  }
  auto* e = new_qnode<ExprCase>(T_ExprCase);
  e->whens = whens;
  e->dflt = dflt;
  e->type = ct;
  e->typmod = -1;
  add_to_pool(q, e);
  return e;
}

Expr* parse_nvl(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_NvlNode);
  auto* raw = reinterpret_cast<NvlNode*>(n);
  Expr* a = parse_expr(q, raw->expr);
  Expr* b = parse_expr(q, raw->if_null);
  bool nvl2 = raw->if_not_null != nullptr;
  // For plain NVL the value returned when the first argument is present is that argument itself,
  // so m serves both forms from here on.
  Expr* m = nvl2 ? parse_expr(q, raw->if_not_null) : a;
  if (!a || !b || !m) qv_raise(ERR_ERROR, err::EXPR_ERR, "NVL");
  if (is_const(a) && id_of(a) != TYPE_NULL) {
    bool has_value = var_present(var_deref(&static_cast<ExprConst*>(a)->value));
    // The result takes the type of the branch that is chosen, not a common type of both.
    const Expr* chosen = has_value ? m : b;
    return compute_const_nvl(a, b, nvl2 ? m : nullptr, chosen->type, chosen->typmod);
  }
  // The choice depends on the parameter's value, so the block carries the same flag that BETWEEN
  // sets.
  if (is_param(a) && q) q->limit_param = 1;
  int32_t typmod = -1;
  TType* t;
  // CHAR on either side wins over the common-type rules, and the other side is cast to it. When
  // both are CHAR the larger modifier is kept: 10 and 20 give 20.
  if (id_of(b) == TYPE_CHAR) {
    t = b->type;
    if (id_of(m) == TYPE_CHAR) typmod = b->typmod > m->typmod ? b->typmod : m->typmod;
    else m = cast_expr(m, SysTypeChar, -1);
  } else if (id_of(m) == TYPE_CHAR) {
    t = m->type;
    b = cast_expr(b, SysTypeChar, -1);
  } else {
    t = get_common_type(type_or_null(b), type_or_null(m));
    if (!t) qv_raise(ERR_ERROR, err::NO_COMMON_TYPE, type_name_of(b), type_name_of(m));
    b = cast_expr(b, t, -1);
    m = cast_expr(m, t, -1);
  }
  // One node type serves both forms: third is null for NVL, and for NVL2 it holds the value used
  // when first is present. NVL2 keeps its tested argument uncast, since only its presence matters.
  Expr* first = nvl2 ? a : m;
  Expr* third = nvl2 ? m : nullptr;
  for (List* k = q ? q->pool : nullptr; k; k = lnext(k)) {
    auto* e = static_cast<Expr*>(lfirst(k));
    if (e->tag != T_ExprNvl) continue;
    auto* x = static_cast<ExprNvl*>(e);
    if (expr_equivalent(x->first, first) && expr_equivalent(x->second, b) && expr_equivalent(x->third, third))
      return x;
  }
  auto* e = new_qnode<ExprNvl>(T_ExprNvl);
  e->first = first;
  e->second = b;
  e->third = third;
  e->type = t;
  e->typmod = typmod;
  add_to_pool(q, e);
  return e;
}

Expr* parse_least(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_LeastNode);
  return parse_least_greatest(q, n, false);
}

Expr* parse_greatest(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_GreatestNode);
  return parse_least_greatest(q, n, true);
}

Expr* compute_const_nvl(Expr* first, Expr* other, Expr* nvl2_middle_or_null, TType* t, int typmod) {
  bool has_value = is_const(first) && var_present(var_deref(&static_cast<ExprConst*>(first)->value));
  // A first argument that is not a constant counts as having no value, so callers must pass a
  // constant.
  Expr* chosen = has_value ? (nvl2_middle_or_null ? nvl2_middle_or_null : first) : other;
  if (chosen == first || is_const(chosen)) return const_of(chosen, t, typmod);
  // A non-constant choice is returned as it is, without regard to t and typmod.
  return chosen;
}

Expr* compute_const_greatest_or_least(List* args, TType* t, int direction) {
  // The arguments must already have been cast to t, because compare reads their raw bytes as that
  // type.
  QV_ASSERT(args && t && t->compare);
  const QVVar* best = nullptr;
  Expr* best_e = nullptr;
  for (List* c = args; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    const QVVar* v = is_const(e) ? var_deref(&static_cast<ExprConst*>(e)->value) : nullptr;
    if (!best_e) {
      best = v;
      best_e = e;
      continue;
    }
    const void* vb = v ? var_bytes(v) : nullptr;
    const void* bb = best ? var_bytes(best) : nullptr;
    // The candidate is compared against the best so far, so a positive order means it is greater.
    // A side without bytes is passed as a null pointer with length 0, which leaves its place in
    // the order to the type's compare.
    int order = t->compare(vb, vb ? static_cast<int>(var_len(v)) : 0, bb, bb ? static_cast<int>(var_len(best)) : 0);
    // The test is strict, so a tie keeps the earlier argument. For LEAST(4, 2, 9), 2 replaces 4
    // and 9 changes nothing, giving 2.
    if ((direction < 0 && order < 0) || (direction > 0 && order > 0)) {
      best = v;
      best_e = e;
    }
  }
  return const_of(best_e, t, -1);
}

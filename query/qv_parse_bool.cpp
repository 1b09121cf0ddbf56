// Connectives, BETWEEN, IN lists and row IN.
#include "query/qv_parse_bool.h"

#include <cstring>
#include <initializer_list>

#include "parser/exp_nodes.h"
#include "query/qv_expr_dup.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "query/qv_pool_index.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "types/conv_table.h"

namespace {

// Turns raw connectives and list predicates into analysed BOOLEAN expressions of one query block.
// Operands go through parse_expr first, are then brought to compatible types, and the result is a
// folded constant or a node that is looked for in the block's pool before a new one is appended.
// Pooled nodes can be reached from several expressions, so a negation finds or builds another node
// and leaves the existing one unchanged. BETWEEN and IN are largely rewritten into comparisons
// joined by AND or OR, which later steps can treat like hand-written ones.
bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
bool is_param(const Expr* e) { return e && e->tag == T_ExprParam; }
int32_t id_of(const Expr* e) { return e && e->type ? e->type->type_id : 0; }
// A parameter not typed yet.
bool untyped_param(const Expr* e) { return is_param(e) && (!e->type || e->type->type_id == TYPE_NULL); }
// A NULL literal, not typed yet.
bool untyped_null(const Expr* e) {
  return is_const(e) && (!e->type || e->type->type_id == TYPE_NULL);
}
TType* type_or_null(const Expr* e) { return e->type ? e->type : SysTypeNull; }
const char* type_name_of(const Expr* e) { return e && e->type ? e->type->name : "NULL"; }

// An expression with no type has id 0 here and is refused like any other non-BOOLEAN one.
void must_bool(const Expr* e) {
  if (id_of(e) != TYPE_BOOL) qv_raise(ERR_ERROR, err::MUST_BOOL);
}

// The truth value of a BOOLEAN constant: 1 TRUE, 0 FALSE, -1 UNKNOWN (a
// NULL BOOLEAN counts as UNKNOWN).
int truth(const Expr* e) {
  // The cast is unchecked, so callers must test is_const first. The stored byte is read as signed:
  // 1 gives TRUE, 0 gives FALSE, and 0xFF reads as -1 and gives UNKNOWN.
  const QVVar* v = var_deref(&static_cast<const ExprConst*>(e)->value);
  if (!var_present(v)) return -1;
  auto b = static_cast<int8_t>(*static_cast<const uint8_t*>(var_bytes(v)));
  return b > 0 ? 1 : b == 0 ? 0 : -1;
}

// Inverse of truth(). UNKNOWN starts as a FALSE constant whose value is then overwritten, so it
// keeps the BOOLEAN type and still passes must_bool.
Expr* make_truth(int t) {
  if (t >= 0) return make_const_bool(t == 1);
  auto* c = static_cast<ExprConst*>(make_const_bool(false));
  var_set_unknown(&c->value);
  return c;
}

void add_to_pool(Query* q, Expr* e) {
  if (q) q->pool = lappend(q->pool, e);
}

// Builds the node without pooling it; callers that want sharing add it themselves. The opname
// points at a string literal, so it must not be written to or freed. For NOT the operand sits in
// right and left stays null.
ExprBool* new_bool(NodeTag tag, Expr* l, Expr* r) {
  auto* b = new_qnode<ExprBool>(tag);
  b->opname = const_cast<char*>(tag == T_ExprAnd ? "AND" : tag == T_ExprOr ? "OR" : "NOT");
  b->left = l;
  b->right = r;
  b->type = SysTypeBool;
  b->typmod = -1;
  return b;
}

// The AND / OR of the pool over the two operands in either order, else a
// new one joining the pool.
Expr* shared_bool(Query* q, NodeTag tag, Expr* l, Expr* r) {
  struct Sought {
    NodeTag tag;
    const Expr* l;
    const Expr* r;
  } sought{tag, l, r};
  // Operands are compared by address, not by structure, so two connectives are shared only when
  // their operands were already shared. Both orders match because AND and OR are symmetric.
  auto match = [](const Expr* k, const void* arg) {
    auto* s = static_cast<const Sought*>(arg);
    if (k->tag != s->tag) return false;
    auto* b = static_cast<const ExprBool*>(k);
    return (b->left == s->l && b->right == s->r) || (b->left == s->r && b->right == s->l);
  };
  if (Expr* found = pool_find(q, pool_bool_key(tag, l, r), match, &sought)) return found;
  ExprBool* b = new_bool(tag, l, r);
  add_to_pool(q, b);
  return b;
}

Expr* shared_not(Query* q, Expr* e) {
  auto match = [](const Expr* k, const void* arg) {
    return k->tag == T_ExprNot && static_cast<const ExprBool*>(k)->right == arg;
  };
  if (Expr* found = pool_find(q, pool_bool_key(T_ExprNot, nullptr, e), match, e)) return found;
  ExprBool* b = new_bool(T_ExprNot, nullptr, e);
  add_to_pool(q, b);
  return b;
}

// Marks the block and all blocks around it, since a plan of an outer block contains that of the
// inner one.
void mark_replan(Query* q) {
  for (; q; q = q->parent) q->limit_param = 1;
}

// An error raised by `f` is dropped with what it recorded; false then.
template <class F>
bool try_quietly(F f) {
  try {
    f();
    return true;
  } catch (const QVEx1&) {
    Thd* thd = curr_thd();
    // The error was also recorded on the thread, so catching the exception is not enough: without
    // this reset the statement would still appear to have failed. Exceptions of other types pass
    // through.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    return false;
  }
}

// Relies on the numeric type ids being contiguous from TINYINT to DOUBLE. align_bound also relies
// on a larger id meaning a wider kind.
bool is_number_id(int32_t id) { return id >= TYPE_TINYINT && id <= TYPE_DOUBLE; }

// The tested value and one bound brought to one type: a constant bound
// takes a column's type when it converts, else the common type. A number of
// a wider kind keeps its own, so that an INTEGER column BETWEEN 2.5 AND 3
// is not read as BETWEEN 2 AND 3.
void align_bound(Query* q, Expr*& x, Expr*& bound) {
  if (x->type == bound->type && x->typmod == bound->typmod) return;
  if (!x->type || !bound->type) qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name_of(x), type_name_of(bound));
  bool wider = is_number_id(id_of(x)) && is_number_id(id_of(bound)) && id_of(bound) > id_of(x);
  // The bound is replaced only once the cast has succeeded. If the cast raises, the bound keeps
  // its own type and the common-type path below gets its turn.
  if (x->tag == T_ExprAttr && is_const(bound) && bound->type != x->type && !wider) {
    Expr* b = bound;
    if (try_quietly([&] { b = cast_expr(q, b, x->type, x->typmod); })) bound = b;
  }
  // For NUMERIC the modifier must agree as well as the type; for other types a differing modifier
  // is tolerated. Both arguments may be replaced, so the caller's x can come back wrapped in a
  // cast.
  if (x->type != bound->type || (id_of(x) == TYPE_NUMERIC && x->typmod != bound->typmod))
    unify_operand_dtype(q, bound, x);
  if (x->type != bound->type) qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name_of(x), type_name_of(bound));
}

// An untyped parameter takes the type of what it is compared with.
void type_param(Expr* p, const Expr* other) {
  // The modifier is left open at -1, so a later value is not bound to the length or precision of
  // the other operand. A parameter that already has a type is left alone.
  if (untyped_param(p) && other && other->type) {
    p->type = other->type;
    p->typmod = -1;
  }
}

}  // namespace

Expr* make_bool_expr(Query* q, bool is_and, Expr* l, Expr* r) {
  if (!l && !r) return nullptr;
  // A missing operand simply drops out: the remaining one becomes the whole result, but it must
  // still be BOOLEAN.
  if (!l || !r) {
    Expr* e = l ? l : r;
    must_bool(e);
    return e;
  }
  must_bool(l);
  must_bool(r);
  if (is_const(l) && is_const(r)) {
    // FALSE decides an AND and TRUE decides an OR even against UNKNOWN. FALSE AND UNKNOWN is 0,
    // TRUE AND UNKNOWN is -1, and TRUE OR UNKNOWN is 1.
    int a = truth(l), b = truth(r);
    if (is_and) return make_truth(a == 0 || b == 0 ? 0 : a == 1 && b == 1 ? 1 : -1);
    return make_truth(a == 1 || b == 1 ? 1 : a == 0 && b == 0 ? 0 : -1);
  }
  if (is_const(l) || is_const(r)) {
    // An UNKNOWN constant matches none of the four cases and falls through to a real node, because
    // the result still depends on x: UNKNOWN AND x is FALSE when x is FALSE, and UNKNOWN
    // otherwise.
    int c = truth(is_const(l) ? l : r);
    Expr* x = is_const(l) ? r : l;
    if (is_and && c == 0) return make_const_bool(false);
    if (is_and && c == 1) return x;
    if (!is_and && c == 1) return make_const_bool(true);
    if (!is_and && c == 0) return x;
  }
  if (l == r) return l;
  return shared_bool(q, is_and ? T_ExprAnd : T_ExprOr, l, r);
}

Expr* parse_bool_expr(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_OpNode);
  auto* o = reinterpret_cast<OpNode*>(n);
  if (o->kind == OP_AND || o->kind == OP_OR) {
    // Both sides are analysed before any folding, so an error in the right operand is raised even
    // when the left one is constant FALSE.
    Expr* l = parse_expr(q, o->lexpr);
    Expr* r = parse_expr(q, o->rexpr);
    return make_bool_expr(q, o->kind == OP_AND, l, r);
  }
  if (o->kind != OP_NOT) return nullptr;
  Expr* e = parse_expr(q, o->rexpr);
  if (!e) return nullptr;
  must_bool(e);
  if (is_const(e)) {
    int t = truth(e);
    // 1 - t swaps TRUE and FALSE; UNKNOWN must be kept apart, as its negation is UNKNOWN again.
    return make_truth(t < 0 ? -1 : 1 - t);
  }
  return push_not(q, e);
}

Expr* push_not(Query* q, Expr* e) {
  // The recursion follows the nesting of AND and OR, which the statement text controls, so the
  // stack is checked at each level.
  check_stack();
  switch (e->tag) {
    case T_ExprAnd:
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      // NOT (a < 5 AND b = 1) becomes a >= 5 OR b <> 1, provided both operators have negators. The
      // connective flips and each operand is negated on its own, which also holds under
      // three-valued logic.
      Expr* l = push_not(q, b->left);
      Expr* r = push_not(q, b->right);
      return shared_bool(q, e->tag == T_ExprAnd ? T_ExprOr : T_ExprAnd, l, r);
    }
    case T_ExprNot: return static_cast<ExprBool*>(e)->right;
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      Operator* neg = o->op ? o->op->negator : nullptr;
      // Without a negator the comparison cannot be turned round and is wrapped in an ExprNot
      // below.
      if (!neg) break;
      // The ESCAPE of LIKE stays with the negated operator.
      if (q)
        if (ExprOp* found = find_parsed_op(q, neg->name, o->left, o->right, o->third)) return found;
      auto* n = new_qnode<ExprOp>(T_ExprOp);
      n->opname = mc_strdup(curr_mem(), neg->name);
      // The operands are reused as they are: they were converted for the original operator, and
      // its negator is applied to the same pair.
      n->left = o->left;
      n->right = o->right;
      n->third = o->third;
      n->op = neg;
      n->type = SysTypeBool;
      n->typmod = -1;
      add_to_pool(q, n);
      return n;
    }
    case T_ExprSubLink: {
      auto* s = static_cast<ExprSubLink*>(e);
      if (s->kind != SUBLK_EXISTS) break;
      // The copy takes the new kind while the original stays EXISTS for whoever else refers to it.
      // The block's sublinks list must swap the two, or it would name a subquery the expression no
      // longer uses.
      auto* copy = static_cast<ExprSubLink*>(dup_expr(curr_mem(), s));
      copy->kind = SUBLK_NOT_EXISTS;
      if (q) {
        q->sublinks = lremove(s, q->sublinks);
        q->sublinks = lappend(q->sublinks, copy);
      }
      return copy;
    }
    default: break;
  }
  return shared_not(q, e);
}

Expr* parse_expr_between(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_BetweenNode);
  auto* b = reinterpret_cast<BetweenNode*>(n);
  Expr* x = parse_expr(q, b->expr);
  Expr* lo = parse_expr(q, b->low);
  Expr* hi = parse_expr(q, b->high);
  if (!x || !lo || !hi) qv_raise(ERR_ERROR, err::EXPR_ERR, "BETWEEN");
  // A NULL literal takes the type of the first typed operand, as it would in
  // the comparison it stands in; three untyped NULLs are unknown.
  if (untyped_null(x) || untyped_null(lo) || untyped_null(hi)) {
    Expr* typed = nullptr;
    for (Expr* e : {x, lo, hi})
      if (!typed && e->type && id_of(e) != TYPE_NULL) typed = e;
    if (!typed) {
      // Folding needs all three to be constants. With a parameter among them the value is not
      // known yet, so analysis goes on.
      if (is_const(x) && is_const(lo) && is_const(hi)) return make_truth(-1);
    } else {
      for (Expr** e : {&x, &lo, &hi})
        if (untyped_null(*e)) *e = cast_expr(q, *e, typed->type, typed->typmod);
    }
  }
  if (untyped_param(x)) {
    TType* c = get_common_type(type_or_null(lo), type_or_null(hi));
    if (!c && lo->type != hi->type) qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name_of(lo), type_name_of(hi));
    if (!c || c->type_id == TYPE_NULL) {
      auto* e = new_qnode<ExprBetween>(T_ExprBetween);
      e->incl = BETWEEN_LOW_INCL | BETWEEN_HIGH_INCL;
      e->low = lo;
      e->arg = x;
      e->high = hi;
      e->type = SysTypeBool;
      e->typmod = -1;
      mark_replan(q);
      return e;
    }
    // The tested parameter has no type to offer, so the bounds are unified with each other first
    // and the parameter then takes their type.
    unify_operand_dtype(q, lo, hi);
    if (lo->type != hi->type) qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name_of(lo), type_name_of(hi));
    x->type = lo->type;
    x->typmod = -1;
  } else {
    type_param(lo, x);
    type_param(hi, x);
  }
  // The order matters. align_bound may replace x, so the first comparison is built from x as
  // aligned with the low bound, before x is aligned again with the high one.
  align_bound(q, x, lo);
  // NOT BETWEEN is built already negated: x NOT BETWEEN 3 AND 7 becomes x < 3 OR x > 7, so x = 3
  // and x = 7 are both rejected.
  Expr* p1 = find_make_expr_op(q, b->is_not ? "<" : ">=", x, lo, nullptr);
  align_bound(q, x, hi);
  Expr* p2 = find_make_expr_op(q, b->is_not ? ">" : "<=", x, hi, nullptr);
  must_bool(p1);
  must_bool(p2);
  Expr* r = shared_bool(q, b->is_not ? T_ExprOr : T_ExprAnd, p1, p2);
  mark_replan(q);
  return r;
}

Expr* parse_expr_in(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_InListNode);
  auto* raw = reinterpret_cast<InListNode*>(n);
  Expr* x = parse_expr(q, raw->expr);
  if (!x) qv_raise(ERR_ERROR, err::EXPR_ERR, "IN");
  List* vals = nullptr;
  // The common type starts from x and is widened value by value. No operand is cast in this loop,
  // because a later value can still change the type.
  DType common{0, type_or_null(x), x->typmod};
  for (List* c = raw->items; c; c = lnext(c)) {
    Expr* v = parse_expr(q, static_cast<Node*>(lfirst(c)));
    if (!v) qv_raise(ERR_ERROR, err::EXPR_ERR, "IN");
    DType next = get_common_dtype(common, DType{0, type_or_null(v), v->typmod});
    if (!next.type) qv_raise(ERR_ERROR, err::NO_CONVERSION, type_name_of(v), type_name_of(x));
    common = next;
    vals = lappend(vals, v);
  }
  if (!common.type->compare) qv_raise(ERR_ERROR, err::IN_NO_CMP);
  auto to_common = [&](Expr* e) {
    // NUMERIC is cast even when the type already matches, since its modifier may differ from the
    // common one.
    if (e->type != common.type || common.type->type_id == TYPE_NUMERIC) return cast_expr(e, common.type, common.len);
    return e;
  };
  x = to_common(x);
  List* consts = nullptr;
  List* cmps = nullptr;
  int others = 0;
  for (List* c = vals; c; c = lnext(c)) {
    Expr* v = to_common(static_cast<Expr*>(lfirst(c)));
    if (is_const(v)) {
      consts = lappend(consts, v);
      continue;
    }
    // Only values that are not constants after the cast count towards the limit; constants go into
    // a single node however many there are.
    if (++others > kMaxInExprs) qv_raise(ERR_ERROR, err::IN_PARAM_EXCEED, kMaxInExprs);
    cmps = lappend(cmps, make_expr_op(raw->is_not ? "<>" : "=", x, v, nullptr));
  }
  Expr* head = nullptr;
  if (consts) {
    int count = length(consts);
    for (List* c = q ? q->pool : nullptr; c && !head; c = lnext(c)) {
      auto* k = static_cast<Expr*>(lfirst(c));
      if (k->tag != T_ExprIn) continue;
      auto* in = static_cast<ExprIn*>(k);
      // Items are compared position by position, so IN (1, 2) and IN (2, 1) are not shared. Equal
      // lengths are required first because the loop below advances both lists while testing only
      // one for its end.
      if (in->is_not != raw->is_not || !expr_equivalent(in->arg, x) || length(in->items) != count) continue;
      bool same = true;
      for (List *a = in->items, *b = consts; a && same; a = lnext(a), b = lnext(b))
        same = expr_equivalent(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(lfirst(b)));
      if (same) head = in;
    }
    if (!head) {
      auto* in = new_qnode<ExprIn>(T_ExprIn);
      in->is_not = raw->is_not;
      in->arg = x;
      in->items = consts;
      in->type = SysTypeBool;
      in->typmod = -1;
      add_to_pool(q, in);
      head = in;
    }
  }
  // x IN (1, 2, c) becomes x IN (1, 2) OR x = c, and the NOT form becomes x NOT IN (1, 2) AND x <>
  // c. With no constants the first comparison starts the chain. These connectives are not pooled.
  for (List* c = cmps; c; c = lnext(c)) {
    auto* cmp = static_cast<Expr*>(lfirst(c));
    head = head ? new_bool(raw->is_not ? T_ExprAnd : T_ExprOr, head, cmp) : cmp;
  }
  return head;
}

Expr* parse_expr_vin(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_RowInNode);
  auto* raw = reinterpret_cast<RowInNode*>(n);
  List* row = nullptr;
  for (List* c = raw->row; c; c = lnext(c)) {
    Expr* e = parse_expr(q, static_cast<Node*>(lfirst(c)));
    if (!e) qv_raise(ERR_ERROR, err::EXPR_ERR, "IN");
    if (!e->type || !e->type->compare) qv_raise(ERR_ERROR, err::IN_NO_CMP);
    row = lappend(row, e);
  }
  int width = length(row);
  List* rows = nullptr;
  for (List* c = raw->rows; c; c = lnext(c)) {
    auto* items = static_cast<List*>(lfirst(c));
    // Equal widths are what allow the later loops to walk a row and the left side in step, and
    // nth(pos) to find a value.
    if (length(items) != width) qv_raise(ERR_ERROR, err::VALUE_COUNT);
    List* vals = nullptr;
    for (List* k = items; k; k = lnext(k)) {
      Expr* v = parse_expr(q, static_cast<Node*>(lfirst(k)));
      // A value that parse_expr returned as null fails both tests and is refused here too.
      if (!is_const(v) && !is_param(v)) qv_raise(ERR_ERROR, err::VIN_NOT_CONST);
      vals = lappend(vals, v);
    }
    rows = lappend(rows, vals);
  }
  // A NULL literal in the left row takes the type of the first typed value
  // at its position.
  int pos = 0;
  for (List* l = row; l; l = lnext(l), ++pos) {
    auto* left = static_cast<Expr*>(lfirst(l));
    if (!untyped_null(left)) continue;
    for (List* c = rows; c; c = lnext(c)) {
      auto* v = static_cast<Expr*>(nth(pos, static_cast<List*>(lfirst(c))));
      if (!v->type || id_of(v) == TYPE_NULL) continue;
      // The list cell itself is overwritten, so the cast loop below sees the new type. The first
      // row with a typed value at this position decides.
      l->datum.ptr = cast_expr(q, left, v->type, v->typmod);
      break;
    }
  }
  for (List* c = rows; c; c = lnext(c)) {
    List* l = row;
    for (List* k = static_cast<List*>(lfirst(c)); k; k = lnext(k), l = lnext(l)) {
      auto* left = static_cast<Expr*>(lfirst(l));
      // The left row dictates the type of each column; unlike IN, no common type is sought.
      k->datum.ptr = cast_expr(q, static_cast<Expr*>(lfirst(k)), left->type, left->typmod);
    }
  }
  int count = length(rows);
  for (List* c = q ? q->pool : nullptr; c; c = lnext(c)) {
    auto* k = static_cast<Expr*>(lfirst(c));
    if (k->tag != T_ExprVIn) continue;
    auto* v = static_cast<ExprVIn*>(k);
    if (v->is_not != raw->is_not || length(v->rows) != count || length(v->row) != width) continue;
    bool same = true;
    // Left expressions must be the same nodes, whereas the constant rows only need to be
    // equivalent, position by position.
    for (List *a = v->row, *b = row; a && same; a = lnext(a), b = lnext(b)) same = lfirst(a) == lfirst(b);
    for (List *a = v->rows, *b = rows; a && same; a = lnext(a), b = lnext(b))
      for (List *x = static_cast<List*>(lfirst(a)), *y = static_cast<List*>(lfirst(b)); x && same;
           x = lnext(x), y = lnext(y))
        same = expr_equivalent(static_cast<Expr*>(lfirst(x)), static_cast<Expr*>(lfirst(y)));
    if (same) return v;
  }
  auto* v = new_qnode<ExprVIn>(T_ExprVIn);
  v->is_not = raw->is_not;
  v->row = row;
  v->rows = rows;
  v->type = SysTypeBool;
  v->typmod = -1;
  add_to_pool(q, v);
  return v;
}

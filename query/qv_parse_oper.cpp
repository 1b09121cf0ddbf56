// Operators: analysis, look-up, folding and sharing.
#include "query/qv_parse_oper.h"
#include "query/qv_pool_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <strings.h>
#include <utility>

#include "catalog/cata_operator.h"
#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_orajoin.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "types/conv_table.h"
#include "types/decimal.h"

namespace {

// A null or untyped expression answers 0 here and "" below, so prefix operators, whose left
// operand is null, reach the type tests and error messages without a check of their own.
int32_t id_of(const Expr* e) { return e && e->type ? e->type->type_id : 0; }
const char* type_name_of(const Expr* e) { return e && e->type ? e->type->name : ""; }

bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
bool is_param(const Expr* e) { return e && e->tag == T_ExprParam; }

bool is_comparison(const char* op) {
  static const char* const cmps[] = {"=", ">", "<", ">=", "<=", "<>"};
  for (const char* c : cmps)
    if (!strcmp(op, c)) return true;
  return false;
}

// Both range tests rely on the order of the type ids, with the integer types first;
// const_takes_column_type compares the same ids with <, so renumbering types changes its choices
// too.
bool is_int_id(int32_t id) { return id >= TYPE_TINYINT && id <= TYPE_BIGINT; }
bool is_number_id(int32_t id) { return id >= TYPE_TINYINT && id <= TYPE_DOUBLE; }

// With g_cata_caps set the letter case of a name is ignored; parameter names are compared by the
// same rule in equivalent().
bool same_op_name(const char* a, const char* b) { return g_cata_caps ? !strcasecmp(a, b) : !strcmp(a, b); }

// The scale an operand brings to a NUMERIC common type: its own, 6 for a
// NUMERIC without a modifier, nothing (-1) for another type.
int numeric_scale(const Expr* e) {
  // The -1 loses to any real scale in the std::max of unify_operand_dtype, so a non-NUMERIC
  // operand does not influence the common scale.
  if (id_of(e) != TYPE_NUMERIC) return -1;
  return e->typmod > 0 ? scale_of(e->typmod) : 6;
}

void numeric_rule(Query* q, Expr*& l, Expr*& r) {
  // Two NUMERIC operands of different modifiers are brought to one scale; constants and parameters
  // keep theirs.
  if (id_of(l) == TYPE_NUMERIC && id_of(r) == TYPE_NUMERIC && l->typmod != r->typmod && !is_const(l) &&
      !is_const(r) && !is_param(l) && !is_param(r))
    unify_operand_dtype(q, l, r);
}

// The constant compared with a column takes the column's type. Between two
// numeric types only a constant of a narrower kind does, so that c > 5.5
// over an INTEGER column is not read as c > 6, nor c < 1000 over a TINYINT
// column refused as out of range.
bool const_takes_column_type(const Expr* col, const Expr* k) {
  if (col->tag != T_ExprAttr || !is_const(k)) return false;
  // Equal ids answer false as well, which leaves the pair to the common-type path. An INTEGER
  // constant against a TINYINT column also goes there, while a TINYINT constant against an INTEGER
  // column is cast.
  if (is_number_id(id_of(col)) && is_number_id(id_of(k))) return id_of(k) < id_of(col);
  return true;
}

// Gives a still untyped parameter the type of the other operand, in the node itself. A parameter
// that already has a type keeps it, and the modifier is reset so that no length or precision is
// carried over.
void type_param(Expr* p, const Expr* other) {
  if (!is_param(p) || !other) return;
  if (id_of(p) == TYPE_NULL) {
    p->type = other->type;
    p->typmod = -1;
  }
}

void align_comparison(Query* q, const char* op, Expr*& l, Expr*& r) {
  // With parameters on both sides the right one is tried first; if the left is untyped too, both
  // stay TYPE_NULL and typed_oper marks the query for that case.
  if (is_param(r)) type_param(r, l);
  else if (is_param(l)) type_param(l, r);
  if (!l || !r) return;
  if (l->type == r->type) {
    numeric_rule(q, l, r);
    return;
  }
  // The constant is cast, not the column, and with modifier -1, so the column's declared length or
  // scale is not applied to the value.
  if (const_takes_column_type(l, r)) r = cast_expr(q, r, l->type, -1);
  else if (const_takes_column_type(r, l)) l = cast_expr(q, l, r->type, -1);
  if (l->type == r->type) numeric_rule(q, l, r);
  else unify_operand_dtype(q, l, r);
  // unify_operand_dtype returns silently when it finds no usable common type, so a remaining
  // mismatch is reported here.
  if (l->type != r->type) qv_raise(ERR_ERROR, err::OP_NO_EXIST, type_name_of(l), op, type_name_of(r));
}

void align_text_and_sum(Query* q, const char* op, Expr*& l, Expr*& r) {
  bool lc = id_of(l) == TYPE_CHAR, rc = id_of(r) == TYPE_CHAR;
  if (!strcmp(op, "||") || !strcmp(op, "LIKE") || !strcmp(op, "ILIKE")) {
    // One CHAR operand is enough to turn both into CHAR. With none, the operands go unchanged to
    // the operator look-up.
    if (lc || rc) {
      l = cast_expr(q, l, SysTypeChar, -1);
      r = cast_expr(q, r, SysTypeChar, -1);
    }
    return;
  }
  // From here on exactly one operand of "+" is text.
  if (strcmp(op, "+") || lc == rc) return;
  // A reference to the caller's pointer, so the cast below replaces the operand itself.
  Expr*& text = lc ? l : r;
  int32_t other = id_of(lc ? r : l);
  // The text takes the type chosen for the other side's family, not that side's exact type: for
  // '12' + a SMALLINT it becomes SysTypeI8, for '1.5' + a FLOAT SysTypeR8. Beside any other type
  // it stays text.
  TType* t = is_int_id(other) ? SysTypeI8
             : (other == TYPE_FLOAT || other == TYPE_DOUBLE) ? SysTypeR8
             : other == TYPE_NUMERIC ? SysTypeNum
                                     : nullptr;
  if (t) text = cast_expr(q, text, t, -1);
}

void mark_replan(Query* q) {
  // The flag goes on each enclosing query as well, up to the outermost; a null q does nothing.
  for (; q; q = q->parent) q->limit_param = 1;
}

// Two nulls are equal, a null and a value are not. Values are compared by bytes, so the DOUBLE
// constants 0.0 and -0.0 stay distinct.
bool same_bytes(const ExprConst* a, const ExprConst* b) {
  const QVVar* x = var_deref(&a->value);
  const QVVar* y = var_deref(&b->value);
  if (var_present(x) != var_present(y)) return false;
  if (!var_present(x)) return true;
  return var_len(x) == var_len(y) && !memcmp(var_bytes(x), var_bytes(y), var_len(x));
}

// Decides whether two operands may share one operator node. Pooled operators are already shared,
// so pointer identity settles them; two null operands match by the same test. An unknown kind
// answers false, which costs a shared node but does not merge different expressions.
bool equivalent(const Expr* a, const Expr* b) {
  if (a == b) return true;
  if (!a || !b || a->tag != b->tag) return false;
  if (a->tag == T_ExprConst)
    return a->type == b->type && same_bytes(static_cast<const ExprConst*>(a), static_cast<const ExprConst*>(b));
  if (a->tag == T_ExprParam) {
    auto* x = static_cast<const ExprParam*>(a);
    auto* y = static_cast<const ExprParam*>(b);
    // Named parameters match by name, unnamed ones by index; a named and an unnamed one do not
    // match.
    if (x->pname && y->pname) return same_op_name(x->pname, y->pname);
    return !x->pname && !y->pname && x->index == y->index;
  }
  // Null tests are not pooled (COALESCE makes one per argument).
  if (a->tag == T_ExprIsNull || a->tag == T_ExprNotNull)
    return equivalent(static_cast<const ExprUnary*>(a)->arg, static_cast<const ExprUnary*>(b)->arg);
  return false;
}

// Steps shared by the two builders: the look-up (with the operands of "+"
// and "*" exchanged when only that order exists) and the operand casts.
Operator* resolve(Query* q, const char* op, Expr*& l, Expr*& r) {
  Operator* o = get_operator(op, l ? l->type : nullptr, r ? r->type : nullptr);
  if (!o && l && r && (!strcmp(op, "+") || !strcmp(op, "*"))) {
    o = get_operator(op, r->type, l->type);
    // l and r are references, so the callers search for and build the node in the exchanged order.
    // The casts must follow the swap, since o->left now describes the former right operand.
    if (o) std::swap(l, r);
  }
  if (!o) qv_raise(ERR_ERROR, err::OP_NO_EXIST, type_name_of(l), op, type_name_of(r));
  if (l) l = cast_expr(q, l, o->left, -1);
  if (r) r = cast_expr(q, r, o->right, -1);
  return o;
}

ExprOp* new_op(const char* op, Operator* o, Expr* l, Expr* r, Expr* e) {
  auto* n = new_qnode<ExprOp>(T_ExprOp);
  // The name is copied into the current context, so the node does not depend on the caller's
  // string.
  n->opname = mc_strdup(curr_mem(), op);
  n->left = l;
  n->right = r;
  n->third = e;
  n->op = o;
  n->type = o->result;
  // A CHAR result gets a length only when both operands have one: lengths 10 and 20 give 30.
  if (o->result && o->result->type_id == TYPE_CHAR && l && r && l->typmod > 0 && r->typmod > 0)
    n->typmod = l->typmod + r->typmod;
  return n;
}

// Prefix minus over a number, in the constant's own type and width; the
// smallest integer of a type has no negation there (73).
bool negate_in_place(ExprConst* c) {
  // Changes the constant's own node. False means the type is not handled here and the caller goes
  // on to the ordinary operator.
  QVVar* v = &c->value;
  if (!var_present(var_deref(v))) return is_number_id(id_of(c));
  auto neg = [&](auto x) {
    using T = decltype(x);
    // For TINYINT this refuses -128, because 128 does not fit in the type.
    if (x == std::numeric_limits<T>::min()) qv_raise(ERR_ERROR, err::DATA_LEN);
    var_set<T>(v, static_cast<T>(-x));
  };
  const void* b = var_bytes(var_deref(v));
  switch (id_of(c)) {
    case TYPE_TINYINT: { int8_t x; memcpy(&x, b, 1); neg(x); return true; }
    case TYPE_SMALLINT: { int16_t x; memcpy(&x, b, 2); neg(x); return true; }
    case TYPE_INTEGER: { int32_t x; memcpy(&x, b, 4); neg(x); return true; }
    case TYPE_BIGINT: { int64_t x; memcpy(&x, b, 8); neg(x); return true; }
    // Subtracting from zero turns 0 into plain 0, where a unary minus would give -0.
    case TYPE_FLOAT: { float x; memcpy(&x, b, 4); var_set<float>(v, 0.0f - x); return true; }
    case TYPE_DOUBLE: { double x; memcpy(&x, b, 8); var_set<double>(v, 0.0 - x); return true; }
    case TYPE_NUMERIC: {
      uint8_t dec[DEC_MAX_LEN] = {};
      uint32_t n = var_len(var_deref(v));
      memcpy(dec, b, n < DEC_MAX_LEN ? n : DEC_MAX_LEN);
      bool zero = true;
      // The first byte holds the sign bit, so the value counts as zero when every byte after it is
      // zero.
      for (uint32_t i = 1; i < n; ++i) zero = zero && !dec[i];
      if (!zero) dec[0] ^= DEC_SIGN;  // zero has no sign
      var_write(v, dec, n);
      return true;
    }
    default: return false;
  }
}

ExprConst* fold_op(const char* op, Expr* l, Expr* r, Expr* escape);

}  // namespace

Expr* parse_oper(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_OpNode);
  auto* o = reinterpret_cast<OpNode*>(n);
  QV_ASSERT(o->kind == OP_OPER && o->opname);
  // Tested before the operands are analysed, because the outer-join form takes the raw node.
  if (o->outer_join) return parse_ora_join(q, n);
  // A minus before a literal is handed over with the literal still raw, before it is analysed as a
  // positive constant.
  if (!o->lexpr && !strcmp(o->opname, "-") && o->rexpr && o->rexpr->tag == T_ConstNode)
    return parse_neg_const(q, o->rexpr);
  Expr* l = parse_expr(q, o->lexpr);
  Expr* r = parse_expr(q, o->rexpr);
  Expr* e = parse_expr(q, o->third);
  return typed_oper(q, o->opname, l, r, e);
}

Expr* typed_oper(Query* q, const char* op, Expr* l, Expr* r, Expr* escape) {
  // Alignment precedes folding, so constants are evaluated in the types chosen for the comparison,
  // and precedes the pool search, which compares the operands.
  if (is_comparison(op)) align_comparison(q, op, l, r);
  if (l && r) align_text_and_sum(q, op, l, r);
  // Folding needs a constant right operand, a constant or absent left one, and an escape that is
  // constant or absent. A null from fold_op falls through to an ordinary operator node.
  if (((!l && is_const(r)) || (is_const(l) && is_const(r))) && (!escape || is_const(escape)))
    if (ExprConst* k = fold_op(op, l, r, escape)) return k;
  // Testing the first character covers "<=", ">=" and "<>" as well as "<" and ">".
  if (op[0] == '<' || op[0] == '>' || (is_param(l) && is_param(r) && id_of(l) == TYPE_NULL && id_of(r) == TYPE_NULL))
    mark_replan(q);
  return find_make_expr_op(q, op, l, r, escape);
}

ExprOp* find_make_expr_op(Query* q, const char* op, Expr* l, Expr* r, Expr* e) {
  if (!q) return make_expr_op(op, l, r, e);
  // Must come before the search: pooled nodes hold operands already cast and perhaps exchanged, so
  // unresolved ones could miss an existing node.
  Operator* o = resolve(q, op, l, r);
  if (ExprOp* found = find_parsed_op(q, op, l, r, e)) return found;
  ExprOp* n = new_op(op, o, l, r, e);
  q->pool = lappend(q->pool, n);
  return n;
}

ExprOp* make_expr_op(const char* op, Expr* l, Expr* r, Expr* e) {
  // Without a query there is no pool, so each call builds a new node.
  Operator* o = resolve(nullptr, op, l, r);
  return new_op(op, o, l, r, e);
}

// Expects operands as resolve left them. The key selects candidates and match confirms them.
// Operand order counts: a + b does not find b + a unless resolve exchanged one of them.
ExprOp* find_parsed_op(Query* q, const char* op, Expr* l, Expr* r, Expr* e) {
  struct Sought {
    const char* op;
    const Expr* l;
    const Expr* r;
    const Expr* e;
  } sought{op, l, r, e};
  auto match = [](const Expr* k, const void* arg) {
    if (k->tag != T_ExprOp) return false;
    auto* s = static_cast<const Sought*>(arg);
    auto* x = static_cast<const ExprOp*>(k);
    return same_op_name(x->opname, s->op) && equivalent(x->left, s->l) && equivalent(x->right, s->r) &&
           equivalent(x->third, s->e);
  };
  return static_cast<ExprOp*>(pool_find(q, pool_op_key(op, l, r, e), match, &sought));
}

// Both operands must be non-null. They are left untouched when there is no common type or one side
// cannot convert to it, so callers that need equal types must check afterwards.
void unify_operand_dtype(Query* q, Expr*& l, Expr*& r) {
  TType* c = get_common_type(l->type, r->type);
  if (!c || !can_convert(l->type, c) || !can_convert(r->type, c)) return;
  if (c->type_id != TYPE_NUMERIC) {
    l = cast_expr(q, l, c, -1);
    r = cast_expr(q, r, c, -1);
    return;
  }
  // The larger scale wins: NUMERIC(10,2) with an INTEGER gives max(2, -1) = 2, so the INTEGER
  // becomes NUMERIC(38,2) and the other side, already of scale 2, needs no cast.
  int s = std::max(numeric_scale(l), numeric_scale(r));
  if (s < 0) s = 6;
  int32_t mod = make_prec_scale(38, s);
  for (Expr** x : {&l, &r})
    if ((*x)->type != c || numeric_scale(*x) != s) *x = cast_expr(q, *x, c, mod);
}

// May return null when evaluation is deferred, and for a prefix minus may return r itself, changed
// in place.
ExprConst* compute_const_op(const char* op, Expr* l, Expr* r) { return fold_op(op, l, r, nullptr); }

bool expr_equivalent(const Expr* a, const Expr* b) { return equivalent(a, b); }

namespace {

// The operator over constants; a constant ESCAPE goes in the third cell,
// which routines that take one read (absent when not given). Null when the
// evaluation fails: the operator then runs, and fails, at run time.
ExprConst* fold_op(const char* op, Expr* l, Expr* r, Expr* escape) {
  QV_ASSERT(r && (!escape || is_const(escape)));
  // Not left to run time: there the negation wraps at the width.
  if (!l && !strcmp(op, "-") && is_const(r) && negate_in_place(static_cast<ExprConst*>(r)))
    return static_cast<ExprConst*>(r);
  Operator* o = get_operator(op, l ? l->type : nullptr, r->type);
  if (!o) qv_raise(ERR_ERROR, err::OP_NO_EXIST, type_name_of(l), op, type_name_of(r));
  QVVar args[3] = {};
  int i = 0;
  for (Expr* x : {l, r}) {
    if (!x) continue;
    // Arguments are packed from cell 0, so a prefix operator's single operand lands in args[0]
    // although its type is o->right.
    TType* want = i == 0 && l ? o->left : o->right;
    if (x->type != want) x = cast_expr(x, want, -1);
    QV_ASSERT(is_const(x));
    args[i++] = static_cast<ExprConst*>(x)->value;
  }
  if (escape) args[2] = static_cast<ExprConst*>(escape)->value;
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = o->result;
  // The routine writes its result straight into the new constant, which is dropped when evaluation
  // is deferred.
  if (!fold_or_defer([&] { o->fn(args, &c->value); })) return nullptr;
  c->typmod = -1;
  return c;
}

}  // namespace

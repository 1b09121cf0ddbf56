// Index keys of the path search: B-tree bounds per key column, bitmap key
// combinations and full-text patterns taken from a relation's filter.
#include "query/qv_ikey.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/geometry.h"
#include "types/ttype.h"

namespace {

// LIKE range buffers: a longer literal prefix gives no bound.

bool op_is(const ExprOp* o, const char* name) { return o->opname && strcmp(o->opname, name) == 0; }

// Both kinds give their value without reading a row, which is what in_keys and pick_idx_filter
// need from an operand.
bool is_const_or_param(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

// Null comes back for a null e, for another kind of expression and for a column of another
// relation, so callers test one pointer for all three.
ExprAttr* as_attr_of(Expr* e, Relation* rel) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto* a = static_cast<ExprAttr*>(e);
  return a->rel == rel ? a : nullptr;
}

// Plain key column of table column col; descending key columns are not
// bounded (their ranges run the other way).
int32_t plain_key_of(Index* x, int32_t col) {
  for (int j = 0; j < x->field_num; j++) {
    const IdxKey& k = x->keys[j];
    if (!k.func_expr && k.field_no == col) return k.desc ? -1 : j;
  }
  return -1;
}

// Compares the stored bytes of what var_deref gives. Two null values match, while a null and an
// empty value do not, although both have length 0 here.
bool same_const(const ExprConst* a, const ExprConst* b) {
  const QVVar* va = var_deref(&a->value);
  const QVVar* vb = var_deref(&b->value);
  uint32_t la = var_present(va) ? var_len(va) : 0, lb = var_present(vb) ? var_len(vb) : 0;
  if (la != lb || var_present(va) != var_present(vb)) return false;
  return la == 0 || memcmp(var_bytes(va), var_bytes(vb), la) == 0;
}

// Argument lists match pairwise up to the end of the shorter one.
bool args_match(List* a, List* b) {
  for (; a && b; a = lnext(a), b = lnext(b)) {
    auto* x = static_cast<Expr*>(lfirst(a));
    auto* y = static_cast<Expr*>(lfirst(b));
    if (!x || !y || x->tag != y->tag) return false;
    if (x->tag == T_ExprAttr) {
      if (static_cast<ExprAttr*>(x)->col != static_cast<ExprAttr*>(y)->col) return false;
    } else if (x->tag == T_ExprConst) {
      if (!same_const(static_cast<ExprConst*>(x), static_cast<ExprConst*>(y))) return false;
    } else {
      return false;
    }
  }
  return true;
}

// If both sides have a routine, the pointers decide. Otherwise the names are compared without
// regard to case, and a missing name means no match.
bool same_routine(const ExprFunc* f, const Expr* key_expr) {
  if (!key_expr || key_expr->tag != T_ExprFunc) return false;
  auto* g = static_cast<const ExprFunc*>(key_expr);
  if (f->routine && g->routine) return f->routine == g->routine;
  return f->fname && g->fname && strcasecmp(f->fname, g->fname) == 0;
}

// With with_args the arguments must match by args_match. Without it a key matches only when the
// call or the key has no arguments, so two calls that both carry arguments are passed over.
int32_t func_key_of(Index* x, ExprFunc* f, bool with_args) {
  for (int j = 0; j < x->field_num; j++) {
    const IdxKey& k = x->keys[j];
    if (!k.func_expr || k.desc || !same_routine(f, k.func_expr)) continue;
    auto* g = static_cast<ExprFunc*>(k.func_expr);
    if (with_args ? args_match(f->args, g->args) : !(f->args && g->args)) return j;
  }
  return -1;
}

// Whether the query's expression q (over rel) computes what the analysed
// key expression k does: the same operators and functions over the same
// columns and constants.
bool same_key_expr(Relation* rel, const Expr* q, const Expr* k, int depth = 0) {
  constexpr int kMaxDepth = 64;
  // The depth cap turns a very deeply nested pair into a mismatch, which costs the use of the key
  // but gives no wrong match.
  if (!q || !k || q->tag != k->tag || depth > kMaxDepth) return false;
  switch (q->tag) {
    case T_ExprAttr: {
      auto* a = static_cast<const ExprAttr*>(q);
      // Only the query's column is tested against rel; for the key expression the column number
      // alone counts.
      return a->rel == rel && a->col == static_cast<const ExprAttr*>(k)->col;
    }
    case T_ExprConst: return same_const(static_cast<const ExprConst*>(q), static_cast<const ExprConst*>(k));
    case T_ExprOp: {
      auto* a = static_cast<const ExprOp*>(q);
      auto* b = static_cast<const ExprOp*>(k);
      // Operands are compared by position, so a + 1 matches a key on a + 1 but not a key on 1 + a.
      if (!a->opname || !b->opname || strcmp(a->opname, b->opname) != 0 || a->op != b->op) return false;
      // A missing left or third operand must be missing on both sides. A missing right operand is
      // not excused: the recursive call returns false for null.
      if (!a->left != !b->left || !a->third != !b->third) return false;
      return (!a->left || same_key_expr(rel, a->left, b->left, depth + 1)) &&
             same_key_expr(rel, a->right, b->right, depth + 1) &&
             (!a->third || same_key_expr(rel, a->third, b->third, depth + 1));
    }
    case T_ExprFunc: {
      auto* f = static_cast<const ExprFunc*>(q);
      if (!same_routine(f, k)) return false;
      List* x = f->args;
      List* y = static_cast<const ExprFunc*>(k)->args;
      for (; x && y; x = lnext(x), y = lnext(y))
        if (!same_key_expr(rel, static_cast<Expr*>(lfirst(x)), static_cast<Expr*>(lfirst(y)), depth + 1)) return false;
      // Both lists must end together: f(a) does not match a key on f(a, b).
      return !x && !y;
    }
    default: return false;
  }
}

// The key computed by an expression (not a single call) that e matches.
int32_t expr_key_of(Relation* rel, Index* x, Expr* e) {
  for (int j = 0; j < x->field_num; j++) {
    const IdxKey& k = x->keys[j];
    // Single calls are left to func_key_of, and descending keys are passed over as in
    // plain_key_of.
    if (!k.func_expr || k.desc || k.func_expr->tag == T_ExprFunc) continue;
    if (same_key_expr(rel, e, k.func_expr)) return j;
  }
  return -1;
}

// Callback for traver_check_expr: 1 stops the search, so a final -1 means that it met neither a
// sublink nor a column of q. Columns of enclosing blocks do not stop it.
int8_t is_qry_expr(Expr* e, void* q, void*) {
  if (e->tag == T_ExprSubLink) return 1;
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->owner == q) return 1;
  return -1;
}

// The looser of the two callbacks: columns of other relations in the same block pass, so a value
// from a joined table can serve as a bound.
int8_t is_rela_expr(Expr* e, void* rel, void*) {
  if (e->tag == T_ExprSubLink) return 1;
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->rel == rel) return 1;
  return -1;
}

// A range test on the ids, so the integer types must stay together between TYPE_TINYINT and
// TYPE_BIGINT.
bool int_type(int32_t t) { return t >= TYPE_TINYINT && t <= TYPE_BIGINT; }

// The type id picks the member of the value to read. A null value or another type gives false and
// leaves *out unset.
bool read_int(const ExprConst* c, int64_t* out) {
  const QVVar* v = var_deref(&c->value);
  if (!var_present(v)) return false;
  switch (c->type->type_id) {
    case TYPE_TINYINT: *out = v->data.i1; return true;
    case TYPE_SMALLINT: *out = v->data.i2; return true;
    case TYPE_INTEGER: *out = v->data.i4; return true;
    case TYPE_BIGINT: *out = v->data.i8; return true;
    default: return false;
  }
}

// An integer constant of another integer type than the key, as a constant of
// the key's type; null when the value does not fit.
Expr* narrow_int(ExprConst* c, int32_t kt) {
  int64_t v;
  // A BIGINT constant 100 for a SMALLINT key is rebuilt as a 16-bit 100. The constant 300 for a
  // TINYINT key fails the range test, since 300 > 127, and gives no bound.
  if (!read_int(c, &v)) return nullptr;
  auto* n = new_qnode<ExprConst>(T_ExprConst);
  n->typmod = -1;
  switch (kt) {
    case TYPE_TINYINT: {
      if (v < INT8_MIN || v > INT8_MAX) return nullptr;
      auto x = static_cast<int8_t>(v);
      var_write(&n->value, &x, sizeof x);
      n->type = SysTypeI1;
      break;
    }
    case TYPE_SMALLINT: {
      if (v < INT16_MIN || v > INT16_MAX) return nullptr;
      auto x = static_cast<int16_t>(v);
      var_write(&n->value, &x, sizeof x);
      n->type = SysTypeI2;
      break;
    }
    case TYPE_INTEGER: {
      if (v < INT32_MIN || v > INT32_MAX) return nullptr;
      auto x = static_cast<int32_t>(v);
      var_write(&n->value, &x, sizeof x);
      n->type = SysTypeI4;
      break;
    }
    // No range test is needed here, because read_int delivers an int64_t and that is what is
    // stored.
    default: {
      var_write(&n->value, &v, sizeof v);
      n->type = SysTypeI8;
      break;
    }
  }
  return n;
}

// The bound as the scan can compare it with the key column's entries: of
// the key's own type (character data in the session's character set being
// the table's), or an integer constant that fits the key's integer type.
// Null when the bound cannot serve; the filter still holds the condition.
Expr* fit_bound(Index* x, int32_t j, Expr* col, Expr* v) { return fit_key_bound(x->keys[j].type_id, col, v); }

bool bound_fits(Index* x, int32_t j, Expr* col, Expr* v) { return fit_bound(x, j, col, v) != nullptr; }

// Null when there is no type or the type has no compare function; raise_low and lower_high then
// cannot merge two bounds.
CmpFn cmp_of(Expr* e) { return e && e->type ? e->type->compare : nullptr; }

// Keeps the tighter of two low bounds: a > 3 AND a > 5 leaves 5. Two constants are settled at
// once, while anything else is joined in a max expression. Without a comparator the first bound
// stays, which may leave the range wider than needed but drops no row.
void raise_low(BKey* k, int32_t j, Expr* v, CmpFn cmp) {
  Expr*& lo = k->lows[j];
  if (!lo) lo = v;
  else if (!cmp) return;
  else if (lo->tag == T_ExprConst && v->tag == T_ExprConst)
    lo = get_max_const(cmp, static_cast<ExprConst*>(lo), static_cast<ExprConst*>(v));
  else
    lo = make_max_expr(cmp, lo, v);
}

// The mirror of raise_low: a < 9 AND a < 7 leaves 7, and without a comparator the first high bound
// stays.
void lower_high(BKey* k, int32_t j, Expr* v, CmpFn cmp) {
  Expr*& hi = k->highs[j];
  if (!hi) hi = v;
  else if (!cmp) return;
  else if (hi->tag == T_ExprConst && v->tag == T_ExprConst)
    hi = get_min_const(cmp, static_cast<ExprConst*>(hi), static_cast<ExprConst*>(v));
  else
    hi = make_min_expr(cmp, hi, v);
}

// The byte length is stored twice, with the value and as the typmod of the character type.
Expr* const_bytes(const char* p, size_t n) {
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = SysTypeChar;
  var_write(&c->value, p, static_cast<uint32_t>(n));
  c->typmod = static_cast<int32_t>(n);
  return c;
}

// Bounds of `col LIKE pattern`: the character set's LIKE range of the
// literal prefix. No bound for a pattern opening with a wildcard, an ESCAPE
// that is not one constant byte, or a prefix beyond the range buffers.
void like_bounds(BKey* k, int32_t j, ExprOp* o) {
  LikeRange r;
  if (!like_range_of(o, &r) || r.prefix >= kLikeRangeLen) return;
  // Both ends are merged with the bounds already present, so a LIKE that is joined by AND to other
  // conditions on the column can narrow the range but not widen it.
  CmpFn cmp = cmp_of(o->left);
  raise_low(k, j, const_bytes(r.low, r.low_len), cmp);
  lower_high(k, j, const_bytes(r.high, r.high_len), cmp);
}

// A shallow copy: the operands stay shared with the filter, so callers may change the copy's own
// fields but not what they point to.
ExprOp* copy_op(ExprOp* o) {
  auto* c = new_qnode<ExprOp>(T_ExprOp);
  *c = *o;
  return c;
}

bool is_arith(Expr* e) {
  return e && e->tag == T_ExprOp && (op_is(static_cast<ExprOp*>(e), "+") || op_is(static_cast<ExprOp*>(e), "-"));
}

// Looks for the key column on the left first, and on the right only when the left matches no key
// or the right cannot serve as its value. A condition that cannot be used leaves key untouched.
void bound_op(Query* q, Relation* rel, Index* x, ExprOp* o, BKey* key, bool outer_only, bool eq_only) {
  if (!o->left || !o->right || !o->opname) return;
  int32_t j = get_index_fno(rel, x, o->left);
  if (j >= 0 && can_be_idx_key(q, rel, o->right, outer_only)) {
    Expr* col = o->left;
    // Column + c > v bounds the column by v - c; a key computed by the
    // expression itself is bounded by v.
    if (is_arith(o->left) && expr_key_of(rel, x, o->left) < 0) {
      // The constant is moved on a copy so that the filter keeps its own operator. For a + 2 > 7
      // the bound on a becomes 5. If the left side comes back unchanged, no constant was moved and
      // v would bound the sum instead of the column, so nothing is set.
      ExprOp* moved = convert_rela_expr(copy_op(o), 1);
      if (moved->left == o->left) return;
      col = moved->left;
      o = moved;
    }
    Expr* v = o->right;
    if (eq_only) {
      // v is reassigned inside the condition, so an equality whose value does not fit leaves both
      // bounds as they were.
      if (op_is(o, "=") && (v = fit_bound(x, j, col, v))) key->lows[j] = key->highs[j] = v;
      return;
    }
    if (strcasecmp(o->opname, "LIKE") == 0) {
      // The left operand is passed as the value on purpose: this tests that its type is the key's
      // and, for a column, that the table and session character sets agree. The pattern itself is
      // judged in like_bounds.
      if (x->keys[j].type_id == TYPE_CHAR && bound_fits(x, j, col, o->left)) like_bounds(key, j, o);
      return;
    }
    if (!(v = fit_bound(x, j, col, v))) return;
    CmpFn cmp = cmp_of(v);
    // An equality replaces the bounds found before it: after a > 1, the condition a = 3 sets both
    // ends to 3. Strict and non-strict comparisons give the same bound, so entries equal to a
    // strict bound stay in the range and are left for the filter to reject.
    if (op_is(o, "=")) key->lows[j] = key->highs[j] = v;
    else if (op_is(o, ">") || op_is(o, ">=")) raise_low(key, j, v, cmp);
    else if (op_is(o, "<") || op_is(o, "<=")) lower_high(key, j, v, cmp);
    return;
  }
  j = get_index_fno(rel, x, o->right);
  if (j < 0 || !can_be_idx_key(q, rel, o->left, outer_only)) return;
  Expr* col = o->right;
  if (is_arith(o->right) && expr_key_of(rel, x, o->right) < 0) {
    // The same move for a column on the right, hence 2 where the left case passes 1.
    ExprOp* moved = convert_rela_expr(copy_op(o), 2);
    if (moved->right == o->right) return;
    col = moved->right;
    o = moved;
  }
  Expr* v = fit_bound(x, j, col, o->left);
  if (!v) return;
  if (op_is(o, "=")) {
    key->lows[j] = key->highs[j] = v;
    return;
  }
  if (eq_only) return;
  CmpFn cmp = cmp_of(v);
  // With the value on the left the comparison points the other way: 5 > a sets the high bound of a
  // to 5, and 5 < a sets the low bound.
  if (op_is(o, ">") || op_is(o, ">=")) lower_high(key, j, v, cmp);
  else if (op_is(o, "<") || op_is(o, "<=")) raise_low(key, j, v, cmp);
}

// The arrays are new but the expressions are shared, so in_keys can set a bound in one copy
// without touching the base or the other copies.
BKey* copy_bkey(const BKey* k) {
  BKey* c = new_bkey(k->index);
  for (int j = 0; j < k->k; j++) {
    c->lows[j] = k->lows[j];
    c->highs[j] = k->highs[j];
  }
  c->n = k->n;
  return c;
}

// One key per value of an IN list over key column 0 (column 1 when `base`
// carries column 0's bounds).
List* in_keys(Index* x, ExprIn* in, Expr* col, const BKey* base) {
  int32_t j = base ? 1 : 0;
  List* out = nullptr;
  for (List* c = in->items; c; c = lnext(c)) {
    auto* v = static_cast<Expr*>(lfirst(c));
    // One value that is neither a constant nor a parameter, or that does not fit the key, gives up
    // the whole list. Leaving just that value out would make a union of keys that misses its rows.
    // An empty list also ends in null.
    if (!is_const_or_param(v) || !(v = fit_bound(x, j, col, v))) return nullptr;
    BKey* k = base ? copy_bkey(base) : new_bkey(x);
    k->lows[j] = k->highs[j] = v;
    // Column j is the last one set, so the count is 1 without a base and 2 with one.
    k->n = j + 1;
    out = lappend(out, k);
  }
  return out;
}

// The key column 0 of an IN list's tested expression: a plain column of
// rel, or a call matching key column 0 (not both with arguments).
bool in_on_first_key(Relation* rel, Index* x, ExprIn* in) {
  // NOT IN names the values to leave out, so they cannot be turned into keys to read.
  if (in->is_not || !in->arg || x->field_num < 1) return false;
  if (ExprAttr* a = as_attr_of(in->arg, rel)) return plain_key_of(x, a->col) == 0;
  if (in->arg->tag == T_ExprFunc) return func_key_of(x, static_cast<ExprFunc*>(in->arg), false) == 0;
  return false;
}

void* bmp_keys(Query* q, Relation* rel, List* idxs, Expr* e);

}  // namespace

// When the types differ, only an integer constant can be saved, because narrow_int has to read the
// value to check its range; a parameter of another integer type is refused. The character set test
// applies when col is a column reference.
Expr* fit_key_bound(int32_t kt, Expr* col, Expr* v) {
  if (!v || !v->type) return nullptr;
  int32_t vt = v->type->type_id;
  if (vt != kt) {
    if (v->tag == T_ExprConst && int_type(kt) && int_type(vt)) return narrow_int(static_cast<ExprConst*>(v), kt);
    return nullptr;
  }
  if (kt == TYPE_CHAR && col && col->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(col);
    if (a->tab_cset != a->sess_cset) return nullptr;
  }
  return v;
}

// True when the bound can be used as it stands. A constant that has to be rebuilt in the key's
// type gives false, because fit_bound then returns another node.
bool key_bound_fits(Index* x, int32_t j, Expr* col, Expr* v) { return fit_bound(x, j, col, v) == v; }

// The slots are zeroed, and a null slot means no bound at that end. n is left for the caller to
// set once the bounds are in. Without an index k is 0, but one slot is still allocated so that the
// size is not zero.
BKey* new_bkey(Index* index) {
  auto* k = reinterpret_cast<BKey*>(newNode(static_cast<int>(sizeof(BKey)), T_BKey));
  k->index = index;
  k->k = index ? index->field_num : 0;
  size_t sz = sizeof(Expr*) * static_cast<size_t>(k->k > 0 ? k->k : 1);
  k->lows = static_cast<Expr**>(mc_alloc0(curr_mem(), sz));
  k->highs = static_cast<Expr**>(mc_alloc0(curr_mem(), sz));
  return k;
}

// A bound at one end is enough for a column to count, and the first column with neither end stops
// the count. Bounds on columns 0 and 2 alone give 1.
int32_t bkey_leading(const BKey* k) {
  int32_t n = 0;
  while (n < k->k && (k->lows[n] || k->highs[n])) n++;
  return n;
}

// Gives the position of the key column that e bears on, or -1. For a + 2 on a plain key the answer
// is the position of a, not of the sum, so bound_op moves the constant to the other side before it
// sets a bound.
int32_t get_index_fno(Relation* rel, Index* x, Expr* e) {
  if (!e || !x) return -1;
  switch (e->tag) {
    case T_ExprAttr: {
      ExprAttr* a = as_attr_of(e, rel);
      return a ? plain_key_of(x, a->col) : -1;
    }
    case T_ExprFunc: return func_key_of(x, static_cast<ExprFunc*>(e), true);
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      // A key on the expression itself is preferred to the column inside it: with the key columns
      // (a, a + 1), the operand a + 1 gives 1, not 0. bound_op repeats this test to learn whether
      // the constant has to move.
      if (int32_t j = expr_key_of(rel, x, e); j >= 0) return j;
      if (op_is(o, "+")) {
        if (ExprAttr* a = as_attr_of(o->left, rel); a && o->right && o->right->tag == T_ExprConst)
          return plain_key_of(x, a->col);
        if (ExprAttr* a = as_attr_of(o->right, rel); a && o->left && o->left->tag == T_ExprConst)
          return plain_key_of(x, a->col);
      } else if (op_is(o, "-")) {
        // A subtraction is accepted with the column on the left only, since 5 - a falls while a
        // rises.
        if (ExprAttr* a = as_attr_of(o->left, rel); a && o->right && o->right->tag == T_ExprConst)
          return plain_key_of(x, a->col);
      }
      return -1;
    }
    case T_ExprBetween: {
      auto* b = static_cast<ExprBetween*>(e);
      if (!b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return -1;
      return get_index_fno(rel, x, b->arg);
    }
    case T_ExprIn: return get_index_fno(rel, x, static_cast<ExprIn*>(e)->arg);
    default: return -1;
  }
}

// Decides whether other can serve as a value for a scan of rel. With outer_only it may hold
// neither a sublink nor a column of q, so columns of enclosing blocks remain usable. Without it,
// columns of other relations in q are allowed too, but not those of rel itself.
bool can_be_idx_key(Query* q, Relation* rel, Expr* other, bool outer_only) {
  if (!other) return false;
  if (other->tag == T_ExprConst || other->tag == T_ExprParam) return true;
  if (outer_only) return traver_check_expr(other, is_qry_expr, q, nullptr) == -1;
  return traver_check_expr(other, is_rela_expr, rel, nullptr) == -1;
}

// Adds bounds to a key that the caller has made, so both sides of an AND work on the same ranges.
// Kinds without a case, such as OR and IN, are passed over and do not narrow anything. key->n is
// not set here; callers count it with bkey_leading afterwards.
void get_btscan_ikey(Query* q, Relation* rel, Index* x, Expr* e, BKey* key, bool outer_only, bool eq_only) {
  if (!e || !key) return;
  switch (e->tag) {
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      get_btscan_ikey(q, rel, x, b->left, key, outer_only, eq_only);
      get_btscan_ikey(q, rel, x, b->right, key, outer_only, eq_only);
      return;
    }
    case T_ExprBetween: {
      if (eq_only) return;
      auto* b = static_cast<ExprBetween*>(e);
      int32_t j = get_index_fno(rel, x, b->arg);
      if (j < 0) return;
      Expr* lo = can_be_idx_key(q, rel, b->low, outer_only) ? fit_bound(x, j, b->arg, b->low) : nullptr;
      Expr* hi = can_be_idx_key(q, rel, b->high, outer_only) ? fit_bound(x, j, b->arg, b->high) : nullptr;
      if (lo) raise_low(key, j, lo, cmp_of(lo));
      if (hi) lower_high(key, j, hi, cmp_of(hi));
      return;
    }
    case T_ExprOp: bound_op(q, rel, x, static_cast<ExprOp*>(e), key, outer_only, eq_only); return;
    default: return;
  }
}

// Returns alternative keys to be read as a union, or null when no leading column is bounded. The
// keys of one list all have the same n, a rule that the OR case relies on and restores.
List* get_btscan_ikeys(Query* q, Relation* rel, Index* x, Expr* e) {
  if (!e || !x) return nullptr;
  switch (e->tag) {
    case T_ExprOp:
    case T_ExprBetween: {
      BKey* k = new_bkey(x);
      get_btscan_ikey(q, rel, x, e, k, true, false);
      // The count is taken from the slots, so it has to follow the call that fills them.
      k->n = bkey_leading(k);
      return k->n >= 1 ? lappend(nullptr, k) : nullptr;
    }
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      BKey* k = new_bkey(x);
      get_btscan_ikey(q, rel, x, e, k, true, false);
      k->n = bkey_leading(k);
      // Two bounded leading columns are taken at once; an IN list for column 1 is looked for only
      // when the count stops at 1.
      if (k->n >= 2) return lappend(nullptr, k);
      if (k->n == 1) {
        // a = 1 AND b IN (2, 3): one key per value of the second column.
        for (int side = 0; side < 2; side++) {
          Expr* in = side == 0 ? b->left : b->right;
          Expr* other = side == 0 ? b->right : b->left;
          if (!in || in->tag != T_ExprIn || (other && other->tag == T_ExprIn)) continue;
          auto* il = static_cast<ExprIn*>(in);
          if (il->is_not || get_index_fno(rel, x, il->arg) != 1) continue;
          return in_keys(x, il, il->arg, k);
        }
        return lappend(nullptr, k);
      }
      // No conjunct bounds the key (no part of an AND bounds more than the
      // whole): the first IN list or OR of keys among the conjuncts, in
      // order, each visited once.
      std::vector<Expr*> todo{b->right, b->left};
      while (!todo.empty()) {
        // The right side is pushed first, so the left conjunct comes off first and the search runs
        // from left to right. Nested ANDs are opened here, because passing them to the recursive
        // call would gather their bounds all over again.
        Expr* c = todo.back();
        todo.pop_back();
        if (c && c->tag == T_ExprAnd) {
          todo.push_back(static_cast<ExprBool*>(c)->right);
          todo.push_back(static_cast<ExprBool*>(c)->left);
          continue;
        }
        if (List* l = get_btscan_ikeys(q, rel, x, c)) return l;
      }
      return nullptr;
    }
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      List* l = get_btscan_ikeys(q, rel, x, b->left);
      // One side without keys makes the whole OR unusable, since reading the ranges of the other
      // side alone would miss rows.
      if (!l) return nullptr;
      List* r = get_btscan_ikeys(q, rel, x, b->right);
      if (!r) return nullptr;
      // The first key speaks for its list, as all keys of a list share one n. For (a = 1 AND b =
      // 2) OR a = 3 the counts are 2 and 1, so the first key is cut back to a = 1. It then covers
      // more rows, and the filter has to drop the extra ones.
      int32_t nl = static_cast<BKey*>(lfirst(l))->n, nr = static_cast<BKey*>(lfirst(r))->n;
      // Alternatives of a union bound the same leading columns.
      List* cut = nl > nr ? l : nr > nl ? r : nullptr;
      int32_t n = nl < nr ? nl : nr;
      for (List* c = cut; c; c = lnext(c)) {
        auto* k = static_cast<BKey*>(lfirst(c));
        for (int j = n; j < k->k; j++) k->lows[j] = k->highs[j] = nullptr;
        k->n = n;
      }
      return lconc(l, r);
    }
    case T_ExprIn: {
      auto* in = static_cast<ExprIn*>(e);
      if (!in_on_first_key(rel, x, in)) return nullptr;
      return in_keys(x, in, in->arg, nullptr);
    }
    default: return nullptr;
  }
}

namespace {

// Whether a bound of the key is exactly an operand of o, an integer
// (no narrowing, no collation: the index finds exactly the rows o holds).
bool exact_bound(const ExprOp* o, const Expr* b) {
  // The operands are compared by pointer, so a constant rebuilt by narrow_int is another node and
  // does not count as exact.
  return b && (b == o->left || b == o->right) && b->type && int_type(b->type->type_id);
}

// Whether the rows of `key` are exactly the rows where e is TRUE, so that
// they may be taken away from another set: an equality or an IN list on
// an integer key column, the key made of its values alone.
bool exact_bmp_key(const Expr* e, const void* key) {
  if (!key) return false;
  if (e->tag == T_ExprOp && *static_cast<const NodeTag*>(key) == T_BKey) {
    auto* o = static_cast<const ExprOp*>(e);
    auto* k = static_cast<const BKey*>(key);
    // The same pointer in both slots shows that one value was set for both ends, and n == 1 that
    // the count stops after column 0.
    return op_is(o, "=") && k->n == 1 && k->lows[0] == k->highs[0] && exact_bound(o, k->lows[0]);
  }
  if (e->tag != T_ExprIn) return false;
  auto* in = static_cast<const ExprIn*>(e);
  if (in->is_not || !in->arg || !in->arg->type || !int_type(in->arg->type->type_id)) return false;
  List* keys = nullptr;
  if (*static_cast<const NodeTag*>(key) == T_BKey) keys = lappend(nullptr, const_cast<void*>(key));
  else if (static_cast<const KeySet*>(key)->op == 0) keys = static_cast<const KeySet*>(key)->list;
  int found = 0;
  for (List* c = keys; c; c = lnext(c)) {
    auto* k = static_cast<const BKey*>(lfirst(c));
    // Each key must stand for one item of the list on column 0 alone; a single key that breaks
    // this makes the whole set inexact.
    if (k->tag != T_BKey || k->n != 1 || k->lows[0] != k->highs[0] || !member(k->lows[0], in->items)) return false;
    found++;
  }
  // The number of keys must equal the number of items, so a set that lacks a value is not exact.
  // An empty set is refused as well.
  return found > 0 && found == length(in->items);
}

void* bmp_keys(Query* q, Relation* rel, List* idxs, Expr* e) {
  check_stack();
  if (!e) return nullptr;
  switch (e->tag) {
    case T_ExprOp:
    case T_ExprBetween:
      // The first index with a bounded leading column is taken, and later ones are not compared
      // with it. Each index needs a new key, because the arrays are sized by its number of
      // columns.
      for (List* c = idxs; c; c = lnext(c)) {
        auto* x = static_cast<Index*>(lfirst(c));
        BKey* k = new_bkey(x);
        get_btscan_ikey(q, rel, x, e, k, true, false);
        k->n = bkey_leading(k);
        if (k->n >= 1) return k;
      }
      return nullptr;
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      bool ln = b->left && b->left->tag == T_ExprNot, rn = b->right && b->right->tag == T_ExprNot;
      // Two negated sides give nothing to start from: a subtraction needs a set of rows to take
      // away from.
      if (ln && rn) return nullptr;
      if (ln || rn) {
        // A NOT keeps its operand in right, whichever side of the AND it stands on.
        Expr* neg = static_cast<ExprBool*>(ln ? b->left : b->right)->right;
        void* xk = bmp_keys(q, rel, idxs, neg);
        void* yk = bmp_keys(q, rel, idxs, ln ? b->right : b->left);
        // Taking away more rows than the negated condition holds would lose
        // rows of the result: only an exact set is subtracted (the filter
        // still judges every row read).
        if (!yk || !xk || !exact_bmp_key(neg, xk)) return yk;
        auto* s = reinterpret_cast<KeySet*>(newNode(static_cast<int>(sizeof(KeySet)), T_KeySet));
        s->op = '-';
        s->left = yk;
        s->right = xk;
        return s;
      }
      void* xk = bmp_keys(q, rel, idxs, b->left);
      void* yk = bmp_keys(q, rel, idxs, b->right);
      // Either side alone still covers the rows of the AND, so a side without a key can be
      // dropped. With keys on both sides the sets are intersected, and they may come from
      // different indexes.
      if (!xk || !yk) return xk ? xk : yk;
      auto* s = reinterpret_cast<KeySet*>(newNode(static_cast<int>(sizeof(KeySet)), T_KeySet));
      s->op = '&';
      s->left = xk;
      s->right = yk;
      return s;
    }
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      void* xk = bmp_keys(q, rel, idxs, b->left);
      // A union with one side absent would miss rows, so both sides are needed, and the right side
      // is not tried when the left has failed.
      if (!xk) return nullptr;
      void* yk = bmp_keys(q, rel, idxs, b->right);
      if (!yk) return nullptr;
      auto* s = reinterpret_cast<KeySet*>(newNode(static_cast<int>(sizeof(KeySet)), T_KeySet));
      s->op = '|';
      s->left = xk;
      s->right = yk;
      return s;
    }
    case T_ExprIn: {
      auto* in = static_cast<ExprIn*>(e);
      for (List* c = idxs; c; c = lnext(c)) {
        auto* x = static_cast<Index*>(lfirst(c));
        if (!in_on_first_key(rel, x, in)) continue;
        List* ks = in_keys(x, in, in->arg, nullptr);
        // The first index whose column 0 matches settles the matter: if one of the values does not
        // fit it, no later index is tried.
        if (!ks) return nullptr;
        // A single value needs no set, so its BKey is returned as it is. Several go into a KeySet
        // through list, without an operator; readers tell this form by op == 0.
        if (!lnext(ks)) return lfirst(ks);
        auto* s = reinterpret_cast<KeySet*>(newNode(static_cast<int>(sizeof(KeySet)), T_KeySet));
        s->list = ks;
        return s;
      }
      return nullptr;
    }
    default: return nullptr;
  }
}

}  // namespace

void* get_bmpscan_ikeys(Query* q, Relation* rel, List* indexes, Expr* filter) {
  return indexes ? bmp_keys(q, rel, indexes, filter) : nullptr;
}

// Searches through ANDs, left side first, and returns the pattern of the first usable CONTAINS. An
// OR is not entered, because a pattern from one branch need not hold for the rows of the other.
Expr* pick_ftscan_patt(Query* q, Relation* rel, Index* x, Expr* e) {
  check_stack();
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(e);
    if (Expr* p = pick_ftscan_patt(q, rel, x, b->left)) return p;
    return pick_ftscan_patt(q, rel, x, b->right);
  }
  if (e->tag != T_ExprOp) return nullptr;
  auto* o = static_cast<ExprOp*>(e);
  if (!o->opname || strcasecmp(o->opname, "CONTAINS") != 0 || !o->left || !o->right) return nullptr;
  if (!o->right->type || o->right->type->type_id != TYPE_CHAR || !o->left->type) return nullptr;
  int32_t lt = o->left->type->type_id;
  if (lt != TYPE_CHAR && lt != TYPE_CLOB) return nullptr;
  // The indexed column must be the left operand, as there is no mirrored form. The pattern may not
  // read columns of q, which the outer_only argument true asks for.
  if (get_index_fno(rel, x, o->left) < 0 || !can_be_idx_key(q, rel, o->right, true)) return nullptr;
  return o->right;
}

FtKey* get_ftscan_ikeys(Query* q, Relation* rel, Index* x, Expr* filter) {
  Expr* p = pick_ftscan_patt(q, rel, x, filter);
  if (!p) return nullptr;
  auto* k = reinterpret_cast<FtKey*>(newNode(static_cast<int>(sizeof(FtKey)), T_FtKey));
  k->index = x;
  k->pattern = p;
  return k;
}

namespace {

// relation holds the search kind of a leaf or, for a key that joins two others, 5 for AND and 6
// for OR, as set in get_rtscan_key.
RKey* new_rkey(int32_t relation) {
  auto* k = reinterpret_cast<RKey*>(newNode(static_cast<int>(sizeof(RKey)), T_RKey));
  k->relation = relation;
  return k;
}

RKey* rt_leaf(Query* q, Relation* rel, Index* x, ExprOp* o) {
  if (!o->op || !o->left || !o->right) return nullptr;
  // Kind 0 means that the operator gives no search key.
  int kind = geom_search_kind(o->op);
  if (kind == 0) return nullptr;
  // Only key column 0 counts. The left operand is tried first, and the right one only if the left
  // does not match.
  bool left_col = get_index_fno(rel, x, o->left) == 0;
  bool right_col = !left_col && get_index_fno(rel, x, o->right) == 0;
  if (!left_col && !right_col) return nullptr;
  Expr* value = left_col ? o->right : o->left;
  if (!can_be_idx_key(q, rel, value, true)) return nullptr;
  // With the column on the right and a commutator at hand, the kind comes from the commutator, so
  // that it reads from the column's side. op stays the operator as written, and col_right records
  // where the column stood.
  RKey* k = new_rkey(right_col && o->op->commutator ? geom_search_kind(o->op->commutator) : kind);
  k->value = value;
  k->op = o->op;
  k->col_right = right_col;
  return k;
}

}  // namespace

RKey* get_rtscan_key(Query* q, Relation* rel, Index* x, Expr* e) {
  check_stack();
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd || e->tag == T_ExprOr) {
    auto* b = static_cast<ExprBool*>(e);
    RKey* l = get_rtscan_key(q, rel, x, b->left);
    RKey* r = get_rtscan_key(q, rel, x, b->right);
    // Either side of an AND narrows the rows; an OR needs both.
    if (e->tag == T_ExprAnd && (!l || !r)) return l ? l : r;
    if (!l || !r) return nullptr;
    RKey* k = new_rkey(e->tag == T_ExprAnd ? 5 : 6);
    k->left = l;
    k->right = r;
    return k;
  }
  if (e->tag != T_ExprOp) return nullptr;
  return rt_leaf(q, rel, x, static_cast<ExprOp*>(e));
}

bool is_valid_iscan_key(const void* key) {
  check_stack();
  if (!key) return false;
  // The key structs start with their NodeTag, so it can be read before the type is known and then
  // picks the cast.
  switch (*static_cast<const NodeTag*>(key)) {
    case T_BKey: return static_cast<const BKey*>(key)->n > 0;
    case T_FtKey: return static_cast<const FtKey*>(key)->pattern != nullptr;
    case T_RKey: return true;
    case T_KeySet: {
      auto* s = static_cast<const KeySet*>(key);
      // A set is valid only if all its parts are: each key of a list, or both operands of an
      // operator, the subtracted one included. A set without operator and without list is not
      // valid.
      if (s->op == 0) {
        if (!s->list) return false;
        for (List* c = s->list; c; c = lnext(c))
          if (!is_valid_iscan_key(lfirst(c))) return false;
        return true;
      }
      return is_valid_iscan_key(s->left) && is_valid_iscan_key(s->right);
    }
    default: return false;
  }
}

namespace {

// Leading key columns that every range of the key bounds: a BKey's count,
// the least over a list of alternatives; 0 for anything else.
int32_t bounded_cols(const void* keys) {
  if (!keys) return 0;
  if (*static_cast<const NodeTag*>(keys) == T_BKey) return static_cast<const BKey*>(keys)->n;
  auto* s = static_cast<const KeySet*>(keys);
  // A set with an operator gives 0, so filter_key_of then leaves the plain key columns open to the
  // index filter.
  if (s->tag != T_KeySet || s->op != 0 || !s->list) return 0;
  int32_t least = INT32_MAX;
  for (List* c = s->list; c; c = lnext(c)) {
    auto* b = static_cast<const BKey*>(lfirst(c));
    if (!b || b->tag != T_BKey) return 0;
    if (b->n < least) least = b->n;
  }
  return least;
}

// The key column position of a column reference usable in an index filter,
// or -1: a column of rel that is a plain key column at or after the
// leading columns the key bounds.
int32_t filter_key_of(Relation* rel, Index* x, const void* keys, Expr* e) {
  ExprAttr* a = as_attr_of(e, rel);
  if (!a) return -1;
  int32_t p = -1;
  // Descending key columns are accepted here, unlike in plain_key_of: a filter looks at the value
  // in an entry, and the direction of the range plays no part.
  for (int j = 0; j < x->field_num && p < 0; j++)
    if (!x->keys[j].func_expr && x->keys[j].field_no == a->col) p = j;
  if (p < 0) return -1;
  // With an index on (a, b) and keys that bound one column, a gives -1 because the range already
  // covers it, and b gives 1.
  return p < bounded_cols(keys) ? -1 : p;
}

// Builds the node that takes a column's place in an index filter: key_col is its position in the
// key and key_num the number of key columns. col must be an ExprAttr, which filter_key_of has made
// sure of before each call.
Expr* idx_col(Relation* rel, Index* x, int32_t p, Expr* col) {
  auto* f = new_qnode<ExprIdxFilter>(T_ExprIdxFilter);
  f->type = col->type;
  f->typmod = col->typmod;
  f->key_num = static_cast<int16_t>(x->field_num);
  f->key_col = static_cast<int16_t>(p);
  auto* a = static_cast<ExprAttr*>(col);
  f->tab_cset = a->tab_cset;
  f->sess_cset = curr_thd()->cset ? static_cast<int32_t>(curr_thd()->cset->registry_id) : 0;
  f->col_name = mc_strdup(curr_mem(), get_detail_expr_name(col));
  (void)rel;
  return f;
}

}  // namespace

// Gives the part of e that can be rebuilt on index columns, or null. Dropping a conjunct leaves a
// weaker test that still lets the right rows through. Dropping one branch of an OR would lose
// rows, so OR falls to the default and gives null.
Expr* pick_idx_filter(Query* q, Relation* rel, Index* x, const void* keys, Expr* e) {
  check_stack();
  if (!e || !x) return nullptr;
  switch (e->tag) {
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      return make_and_expr(pick_idx_filter(q, rel, x, keys, b->left), pick_idx_filter(q, rel, x, keys, b->right));
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      if (!o->left || !o->right) return nullptr;
      // An operand that is not a usable key column gives -1, so each branch below tests just the
      // positions it needs.
      int32_t pl = filter_key_of(rel, x, keys, o->left), pr = filter_key_of(rel, x, keys, o->right);
      ExprOp* c;
      if (o->left->tag == T_ExprAttr && o->right->tag == T_ExprAttr) {
        if (pl < 0 || pr < 0) return nullptr;
        // The original operator stays in the filter and goes on reading the table's columns; only
        // the copy is pointed at the index columns.
        c = copy_op(o);
        c->left = idx_col(rel, x, pl, o->left);
        c->right = idx_col(rel, x, pr, o->right);
      } else if (is_const_or_param(o->right)) {
        if (pl < 0) return nullptr;
        c = copy_op(o);
        c->left = idx_col(rel, x, pl, o->left);
      } else if (is_const_or_param(o->left)) {
        if (pr < 0) return nullptr;
        c = copy_op(o);
        c->right = idx_col(rel, x, pr, o->right);
      } else {
        return nullptr;
      }
      // A copy plans afresh: the original's planned node reads the row.
      c->eval = nullptr;
      return c;
    }
    case T_ExprBetween: {
      auto* b = static_cast<ExprBetween*>(e);
      int32_t p = filter_key_of(rel, x, keys, b->arg);
      // Both ends must be constants: parameters, which the comparisons above accept, are refused
      // here.
      if (p < 0 || !b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return nullptr;
      auto* c = new_qnode<ExprBetween>(T_ExprBetween);
      *c = *b;
      // The struct copy brought eval along, so it has to be cleared here as well.
      c->eval = nullptr;
      c->arg = idx_col(rel, x, p, b->arg);
      return c;
    }
    case T_ExprIn: {
      auto* in = static_cast<ExprIn*>(e);
      int32_t p = filter_key_of(rel, x, keys, in->arg);
      if (p < 0) return nullptr;
      auto* c = new_qnode<ExprIn>(T_ExprIn);
      *c = *in;
      c->eval = nullptr;
      c->arg = idx_col(rel, x, p, in->arg);
      return c;
    }
    default: return nullptr;
  }
}

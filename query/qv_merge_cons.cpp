// Merging of the simple constraints of one column: two bounds become one
// range, a redundant bound disappears, bounds no value meets make the whole
// condition false. Constants are compared with the column type's compare
// function; a constant of another type, or NULL, is never merged.
#include <cstring>

#include "query/qv_nodes.h"
#include "query/qv_parse_oper.h"
#include "query/qv_pretreat_where.h"
#include "server/list.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

// The "false" result of a merge; null is "no merge".
Expr* const kFalse = reinterpret_cast<Expr*>(~uintptr_t{0});

enum Cmp { OP_LT = 0, OP_LE = 1, OP_EQ = 2, OP_GT = 3, OP_GE = 4, OP_OTHER = 5 };

int op_index(const char* name) {
  static const char* const names[] = {"<", "<=", "=", ">", ">="};
  for (int i = 0; i < 5; i++)
    if (!strcmp(name, names[i])) return i;
  return OP_OTHER;
}

bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }

// A present constant of x's type, comparable by that type.
bool usable_const(const Expr* x, const Expr* k) {
  if (!is_const(k) || !x || !x->type || !x->type->compare || k->type != x->type) return false;
  return var_present(var_deref(&static_cast<const ExprConst*>(k)->value));
}

int cmp_const(const Expr* x, const Expr* a, const Expr* b) {
  const QVVar* va = var_deref(&static_cast<const ExprConst*>(a)->value);
  const QVVar* vb = var_deref(&static_cast<const ExprConst*>(b)->value);
  return x->type->compare(var_bytes(va), static_cast<int>(var_len(va)), var_bytes(vb), static_cast<int>(var_len(vb)));
}

// A comparison read as column op constant.
struct Bound {
  Expr* col = nullptr;
  const char* op = nullptr;
  Expr* k = nullptr;
};

bool normalise(ExprOp* o, Bound* b) {
  if (!o->left || !o->right) return false;
  if (is_const(o->right)) {
    *b = {o->left, o->opname, o->right};
  } else if (is_const(o->left)) {
    if (!o->op || !o->op->commutator || !o->op->commutator->name) return false;
    *b = {o->right, o->op->commutator->name, o->left};
  } else {
    return false;
  }
  return b->op != nullptr && usable_const(b->col, b->k);
}

Expr* make_eq(Expr* x, Expr* k) { return make_expr_op("=", x, k, nullptr); }

// Results of two bounds x op1 A, x op2 B, for A < B, A = B, A > B: 'f' the
// first, 's' the second, 'x' false, 'e' x = A, 'r' the range between them.
const char* const kBoundTable[5][5] = {
    {"ffs", "ffs", "xxs", "xxr", "xxr"},
    {"fss", "ffs", "xss", "xxr", "xer"},
    {"fxx", "ffx", "xfx", "xxf", "xff"},
    {"rxx", "rxx", "sxx", "sff", "sff"},
    {"rxx", "rex", "ssx", "ssf", "sff"},
};

// Box a (4 doubles: low x, low y, high x, high y) contains box b.
bool box_contains(const Expr* a, const Expr* b) {
  const QVVar* va = var_deref(&static_cast<const ExprConst*>(a)->value);
  const QVVar* vb = var_deref(&static_cast<const ExprConst*>(b)->value);
  if (var_len(va) < 4 * sizeof(double) || var_len(vb) < 4 * sizeof(double)) return false;
  double p[4], r[4];
  memcpy(p, var_bytes(va), sizeof p);
  memcpy(r, var_bytes(vb), sizeof r);
  return p[0] <= r[0] && p[1] <= r[1] && p[2] >= r[2] && p[3] >= r[3];
}

Expr* merge_constraint1(ExprOp* a, ExprOp* b) {
  Bound p, r;
  if (!normalise(a, &p) || !normalise(b, &r) || p.col != r.col) return nullptr;
  int i = op_index(p.op), j = op_index(r.op);
  if (i == OP_OTHER || j == OP_OTHER) {
    bool box = (!strcmp(p.op, "BINTERSECTS") && !strcmp(r.op, "BINTERSECTS")) ||
               (!strcmp(p.op, "BWITHIN") && !strcmp(r.op, "BWITHIN"));
    if (!box) return nullptr;
    if (box_contains(p.k, r.k)) return b;
    if (box_contains(r.k, p.k)) return a;
    return nullptr;
  }
  int c = cmp_const(p.col, p.k, r.k);
  switch (kBoundTable[i][j][c < 0 ? 0 : c == 0 ? 1 : 2]) {
    case 'f': return a;
    case 's': return b;
    case 'x': return kFalse;
    case 'e': return make_eq(p.col, p.k);
    default: break;
  }
  // One bound from below, one from above.
  const Bound& lo = (i == OP_GT || i == OP_GE) ? p : r;
  const Bound& hi = (i == OP_GT || i == OP_GE) ? r : p;
  int incl = (!strcmp(lo.op, ">=") ? BETWEEN_LOW_INCL : 0) | (!strcmp(hi.op, "<=") ? BETWEEN_HIGH_INCL : 0);
  return make_between(incl, p.col, lo.k, hi.k);
}

bool const_range(const ExprBetween* r) {
  return r->incl >= 0 && r->incl <= 3 && usable_const(r->arg, r->low) && usable_const(r->arg, r->high);
}

Expr* merge_constraint2(ExprBetween* r, ExprOp* b) {
  Bound n;
  if (!const_range(r) || !normalise(b, &n) || n.col != r->arg) return nullptr;
  Expr* x = r->arg;
  bool li = r->incl & BETWEEN_LOW_INCL, hi = r->incl & BETWEEN_HIGH_INCL;
  int cl = cmp_const(x, n.k, r->low), ch = cmp_const(x, n.k, r->high);
  int low_bit = r->incl & BETWEEN_LOW_INCL, high_bit = r->incl & BETWEEN_HIGH_INCL;
  switch (op_index(n.op)) {
    case OP_LT:
      if (cl <= 0) return kFalse;
      if (ch > 0 || (ch == 0 && !hi)) return r;
      return make_between(low_bit, x, r->low, n.k);
    case OP_LE:
      if (cl < 0 || (cl == 0 && !li)) return kFalse;
      if (cl == 0) return make_eq(x, r->low);
      if (ch >= 0) return r;
      return make_between(low_bit | BETWEEN_HIGH_INCL, x, r->low, n.k);
    case OP_EQ:
      if (cl < 0 || ch > 0 || (cl == 0 && !li) || (ch == 0 && !hi)) return kFalse;
      return b;
    case OP_GT:
      if (ch >= 0) return kFalse;
      if (cl < 0 || (cl == 0 && !li)) return r;
      return make_between(high_bit, x, n.k, r->high);
    case OP_GE:
      if (ch > 0 || (ch == 0 && !hi)) return kFalse;
      if (ch == 0) return make_eq(x, n.k);
      if (cl <= 0) return r;
      return make_between(high_bit | BETWEEN_LOW_INCL, x, n.k, r->high);
    default: return nullptr;
  }
}

// Two ranges with equal bounds, by the modes of the earlier (E) and later
// (L) one, per situation: equal lows with L's high lower, both equal, equal
// lows with L's high higher, equal highs with L's low lower, equal highs with
// L's low higher, L's high at E's low, L's low at E's high. 'L' keep the
// later, 'E' keep the earlier, 'B' both, 'F' false.
const char* const kRangeTable[16] = {
    "LLBBLFF", "BBEBLFF", "LBBEBFF", "BEEEBFF", "LLBELFF", "LLBELFF", "LBBEBBF", "LBBEBBF",
    "LLBBLFF", "BBEBLFB", "LLBELFF", "BEBELFB", "LLBBLFF", "LLBBLFB", "LLBELBF", "LLBELBB",
};

Expr* merge_ranges(ExprBetween* e, ExprBetween* l) {
  if (!const_range(e) || !const_range(l) || e->arg != l->arg) return nullptr;
  Expr* x = e->arg;
  // A range of one point or none is left alone.
  if (cmp_const(x, e->low, e->high) >= 0 || cmp_const(x, l->low, l->high) >= 0) return nullptr;
  int ll_el = cmp_const(x, l->low, e->low), lh_eh = cmp_const(x, l->high, e->high);
  int lh_el = cmp_const(x, l->high, e->low), ll_eh = cmp_const(x, l->low, e->high);
  int col = -1;
  if (ll_el == 0) col = lh_eh < 0 ? 0 : lh_eh == 0 ? 1 : 2;
  else if (lh_eh == 0) col = ll_el < 0 ? 3 : 4;
  else if (lh_el == 0) col = 5;
  else if (ll_eh == 0) col = 6;
  if (col < 0) {
    if (lh_el < 0 || ll_eh > 0) return kFalse;
    if (ll_el > 0 && lh_eh < 0) return l;
    if (ll_el < 0 && lh_eh > 0) return e;
    return nullptr;
  }
  switch (kRangeTable[e->incl * 4 + l->incl][col]) {
    case 'L': return l;
    case 'E': return e;
    case 'F': return kFalse;
    default: return nullptr;
  }
}

bool const_bound(Expr* e) {
  if (e->tag != T_ExprOp) return false;
  auto* o = static_cast<ExprOp*>(e);
  return is_const(o->left) || is_const(o->right);
}

bool const_between(Expr* e) {
  if (e->tag != T_ExprBetween) return false;
  auto* b = static_cast<ExprBetween*>(e);
  return is_const(b->low) && is_const(b->high);
}

}  // namespace

ExprBetween* make_between(int32_t incl, Expr* x, Expr* low, Expr* high) {
  auto* b = new_qnode<ExprBetween>(T_ExprBetween);
  b->incl = incl;
  b->low = low;
  b->arg = x;
  b->high = high;
  b->cmp = x->type ? x->type->compare : nullptr;
  b->type = SysTypeBool;
  b->typmod = -1;
  return b;
}

List* merge_constraints(List* cons, bool* contradiction) {
  *contradiction = false;
  if (!cons) return nullptr;
  List* result = nullptr;
  for (List* c = cons; c; c = lnext(c)) {
    auto* k = static_cast<Expr*>(lfirst(c));
    bool taken = false;
    if (k->tag == T_ExprOp || k->tag == T_ExprBetween) {
      for (List* r = result; r && !taken; r = lnext(r)) {
        auto* e = static_cast<Expr*>(lfirst(r));
        Expr* m = nullptr;
        if (const_bound(k) && const_bound(e))
          m = merge_constraint1(static_cast<ExprOp*>(k), static_cast<ExprOp*>(e));
        else if (const_bound(k) && const_between(e))
          m = merge_constraint2(static_cast<ExprBetween*>(e), static_cast<ExprOp*>(k));
        else if (const_between(k) && const_bound(e))
          m = merge_constraint2(static_cast<ExprBetween*>(k), static_cast<ExprOp*>(e));
        else if (const_between(k) && const_between(e))
          m = merge_ranges(static_cast<ExprBetween*>(e), static_cast<ExprBetween*>(k));
        if (m == kFalse) {
          *contradiction = true;
          return nullptr;
        }
        if (m) {
          r->datum.ptr = m;
          taken = true;
        }
      }
    }
    if (!taken && !member(k, result)) result = lappend(result, k);
  }
  return result;
}

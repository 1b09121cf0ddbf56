// Partition restraints from a scan's conditions.
#include "query/qv_parti_restrain.h"

#include <strings.h>

#include <cstring>

#include "catalog/cata_scan_ops.h"
#include "query/qv_expr_traver.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/type_ids.h"

namespace {


// The key a restraint bounds: which relation's columns, in key order.
struct KeyDesc {
  Relation* rel;
  const Table* table;
  // Column numbers that index table->fields, for an index's partition key too.
  const int16_t* cols;
  int n;
};

// Position of e in the key, or -1.
int key_pos(const KeyDesc& k, Expr* e) {
  // Only a bare column reference matches; a key column inside a cast or function call yields no
  // bound.
  if (!e || e->tag != T_ExprAttr) return -1;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->rel != k.rel || a->col < 0) return -1;
  // The cap keeps every returned position inside the kMaxPartiKeys slots of lows and highs.
  for (int i = 0; i < k.n && i < kMaxPartiKeys; i++)
    if (k.cols[i] == a->col) return i;
  return -1;
}

// Traversal callback: 1 stops at a subquery or a column of block q, -1 goes on, so a final -1
// means neither was found.
int8_t reads_block(Expr* e, void* q, void*) {
  if (e->tag == T_ExprSubLink) return 1;
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->owner == q) return 1;
  return -1;
}

// v as a bound of key column i (col its column reference): a constant, a
// parameter or an expression over enclosing blocks only (no subquery),
// fitted to the column's type; null when it cannot bound the column.
Expr* bound_of(const KeyDesc& d, int i, Expr* col, Expr* v) {
  if (!v) return nullptr;
  // A bound must be computable before the scan reads a row: k = outer.x passes when outer is an
  // enclosing block, k = t2.x from the same block does not.
  if (v->tag != T_ExprConst && v->tag != T_ExprParam &&
      traver_check_expr(v, reads_block, static_cast<ExprAttr*>(col)->owner, nullptr) != -1)
    return nullptr;
  int c = d.cols[i];
  if (!d.table || c < 0 || c >= d.table->field_num || !d.table->fields[c].type) return nullptr;
  return fit_key_bound(d.table->fields[c].type->type_id, col, v);
}

CmpFn cmp_of(Expr* col) { return col->type ? col->type->compare : nullptr; }

// Conjuncts intersect, so the larger lower bound stays: k >= 3 AND k > 7 leaves 7. Two constants
// are folded at once; otherwise a maximum expression is built and evaluated later.
void merge_low(BKey* k, int i, Expr* v, Expr* col) {
  Expr*& s = k->lows[i];
  if (!s) {
    s = v;
  } else if (s->tag == T_ExprConst && v->tag == T_ExprConst) {
    s = get_max_const(cmp_of(col), static_cast<ExprConst*>(s), static_cast<ExprConst*>(v));
  } else {
    s = make_max_expr(cmp_of(col), s, v);
  }
}

// The mirror of merge_low: k < 10 AND k <= 4 leaves 4.
void merge_high(BKey* k, int i, Expr* v, Expr* col) {
  Expr*& s = k->highs[i];
  if (!s) {
    s = v;
  } else if (s->tag == T_ExprConst && v->tag == T_ExprConst) {
    s = get_min_const(cmp_of(col), static_cast<ExprConst*>(s), static_cast<ExprConst*>(v));
  } else {
    s = make_min_expr(cmp_of(col), s, v);
  }
}

// A CHAR constant of exactly these bytes.
Expr* str_const(const char* b, size_t n) {
  // The extra zeroed byte terminates the string.
  char* t = static_cast<char*>(mc_alloc0(curr_mem(), n + 1));
  memcpy(t, b, n);
  return make_const_str_expr(t);
}

// `col LIKE pattern`: the smallest and largest strings of the pattern's
// literal prefix, escapes read as the scan reads them (the ESCAPE constant,
// else backslash). A pattern opening with a wildcard bounds nothing.
void like_bounds(BKey* k, int i, ExprOp* o) {
  if (!o->left->type || o->left->type->type_id != TYPE_CHAR) return;
  // The cast holds because the caller has already matched the left side as a key column through
  // key_pos.
  auto* a = static_cast<ExprAttr*>(o->left);
  if (a->tab_cset != a->sess_cset) return;
  LikeRange r;
  if (!like_range_of(o, &r)) return;
  // Bytes after a NUL would be lost in the constant: a cut lower bound is
  // still below every match, a cut upper bound is not.
  const char* z = static_cast<const char*>(memchr(r.low, 0, r.low_len));
  merge_low(k, i, str_const(r.low, z ? static_cast<size_t>(z - r.low) : r.low_len), o->left);
  if (!memchr(r.high, 0, r.high_len)) merge_high(k, i, str_const(r.high, r.high_len), o->left);
}

// Gathers the bounds of all conjuncts into the one key k. Conditions it does not recognise are
// skipped, which can only leave the range wider than necessary, never too narrow.
void restrain_one(const KeyDesc& d, Expr* c, BKey* k) {
  check_stack();
  if (!c) return;
  if (c->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(c);
    restrain_one(d, b->left, k);
    restrain_one(d, b->right, k);
    return;
  }
  if (c->tag == T_ExprBetween) {
    auto* b = static_cast<ExprBetween*>(c);
    int i = key_pos(d, b->arg);
    if (i < 0) return;
    // Only constant ends are used, and each counts separately, so k BETWEEN 5 AND x still gives
    // the lower bound 5.
    Expr* lo = b->low && b->low->tag == T_ExprConst ? bound_of(d, i, b->arg, b->low) : nullptr;
    Expr* hi = b->high && b->high->tag == T_ExprConst ? bound_of(d, i, b->arg, b->high) : nullptr;
    if (lo) merge_low(k, i, lo, b->arg);
    if (hi) merge_high(k, i, hi, b->arg);
    return;
  }
  if (c->tag != T_ExprOp) return;
  auto* o = static_cast<ExprOp*>(c);
  if (!o->opname || !o->left || !o->right) return;
  const char* op = o->opname;
  int i = key_pos(d, o->left);
  if (i >= 0) {
    if (!strcasecmp(op, "LIKE")) {
      like_bounds(k, i, o);
      return;
    }
    Expr* v = bound_of(d, i, o->left, o->right);
    if (!v) return;
    if (!strcmp(op, "=")) {
      // Equality replaces earlier bounds instead of merging: k > 5 AND k = 3 becomes 3 to 3, which
      // still covers every row that could match.
      k->lows[i] = k->highs[i] = v;
    } else if (!strcmp(op, ">") || !strcmp(op, ">=")) {
      merge_low(k, i, v, o->left);
    } else if (!strcmp(op, "<") || !strcmp(op, "<=")) {
      merge_high(k, i, v, o->left);
    }
    return;
  }
  i = key_pos(d, o->right);
  if (i < 0) return;
  Expr* v = bound_of(d, i, o->right, o->left);
  if (!v) return;
  if (!strcmp(op, "=")) {
    k->lows[i] = k->highs[i] = v;
  } else if (!strcmp(op, ">") || !strcmp(op, ">=")) {
    // With the column on the right the comparison reads backwards: 10 > k bounds k from above.
    merge_high(k, i, v, o->right);
  } else if (!strcmp(op, "<") || !strcmp(op, "<=")) {
    merge_low(k, i, v, o->right);
  }
}

// Counts leading columns up to the first one open on both sides: with a and c bounded in key (a,
// b, c) the result is 1.
int bounded(const KeyDesc& d, const BKey* k) {
  int n = 0;
  while (n < d.n && n < kMaxPartiKeys && (k->lows[n] || k->highs[n])) n++;
  return n;
}

// Builds the list of ranges whose union covers c. Null means c does not confine the leading key
// column, so the caller must read all partitions.
List* restrains(const KeyDesc& d, Expr* c) {
  check_stack();
  if (!c || d.n <= 0 || !d.cols) return nullptr;
  switch (c->tag) {
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd: {
      BKey* k = new_parti_restrain();
      restrain_one(d, c, k);
      k->n = bounded(d, k);
      if (k->n > 0) return lappend(nullptr, k);
      // The merged range left the first key column open, but an OR or IN among the conjuncts may
      // still bound it. One side's list is enough, since every row must satisfy both sides.
      if (c->tag != T_ExprAnd) return nullptr;
      auto* b = static_cast<ExprBool*>(c);
      if (List* l = restrains(d, b->left)) return l;
      return restrains(d, b->right);
    }
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(c);
      List* l = restrains(d, b->left);
      // Both branches must be bounded: with key a, a = 1 OR a = 5 gives two ranges, while a = 1 OR
      // b = 2 gives null because b = 2 may hold in any partition.
      if (!l) return nullptr;
      List* r = restrains(d, b->right);
      if (!r) return nullptr;
      return lconc(l, r);
    }
    case T_ExprIn: {
      auto* in = static_cast<ExprIn*>(c);
      // IN is used only on the first key column; each entry becomes a point range of its own, so a
      // IN (1, 5) gives two.
      if (in->is_not || key_pos(d, in->arg) != 0) return nullptr;
      List* out = nullptr;
      for (List* l = in->items; l; l = lnext(l)) {
        // An entry that cannot bound the column leaves its rows anywhere.
        Expr* v = bound_of(d, 0, in->arg, static_cast<Expr*>(lfirst(l)));
        if (!v) return nullptr;
        BKey* k = new_parti_restrain();
        k->n = 1;
        k->lows[0] = k->highs[0] = v;
        out = lappend(out, k);
      }
      return out;
    }
    default:
      return nullptr;
  }
}

}  // namespace

BKey* new_parti_restrain() {
  BKey* k = new_bkey(nullptr);
  k->k = kMaxPartiKeys;
  // Zeroed arrays make every column start open on both sides.
  k->lows = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * kMaxPartiKeys));
  k->highs = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * kMaxPartiKeys));
  return k;
}

List* pick_parti_restrains(Relation* rel, Table* t, Expr* cond) {
  return t ? restrains({rel, t, t->parti_keys, t->parti_key_num}, cond) : nullptr;
}
List* pick_subparti_restrains(Relation* rel, Table* t, Expr* cond) {
  return t ? restrains({rel, t, t->subparti_keys, t->subparti_key_num}, cond) : nullptr;
}
// An index has its own partition key, but the column types still come from its table.
List* pick_parti_restrains(Relation* rel, Index* x, Expr* cond) {
  return x ? restrains({rel, x->table, x->parti_keys, x->parti_key_num}, cond) : nullptr;
}
List* pick_subparti_restrains(Relation* rel, Index* x, Expr* cond) {
  return x ? restrains({rel, x->table, x->subparti_keys, x->subparti_key_num}, cond) : nullptr;
}
// Only the bound arrays change: key->n is not updated, and OR and IN conditions add nothing here.
void pick_parti_restrain(Relation* rel, Table* t, Expr* cond, BKey* key) {
  if (t) restrain_one({rel, t, t->parti_keys, t->parti_key_num}, cond, key);
}

int32_t plan_parti_restrains(MemCtx* ctx, int k, List* list, IKey** lows, IKey** highs) {
  // The list length sizes both arrays, and r below keeps them in list order. An empty list still
  // gets one zeroed element, so the outputs are allocated even when 0 is returned.
  int n = length(list);
  *lows = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(n > 0 ? n : 1)));
  *highs = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(n > 0 ? n : 1)));
  int r = 0;
  for (List* l = list; l; l = lnext(l), r++) {
    auto* key = static_cast<BKey*>(lfirst(l));
    IKey& lo = (*lows)[r];
    IKey& hi = (*highs)[r];
    lo.count = hi.count = k;
    lo.vals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(k > 0 ? k : 1)));
    hi.vals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(k > 0 ? k : 1)));
    // Runs over all k key columns rather than key->n, so each IKey is filled completely; columns
    // past kMaxPartiKeys count as open.
    for (int j = 0; j < k; j++) {
      Expr* a = j < kMaxPartiKeys ? key->lows[j] : nullptr;
      Expr* b = j < kMaxPartiKeys ? key->highs[j] : nullptr;
      // The markers are not real Eval pointers and must be tested for before use. For key (a, b)
      // and a >= 5 the lows are {5, -1} and the highs {1, 1}.
      lo.vals[j] = a ? plan_expr(ctx, a) : reinterpret_cast<Eval*>(intptr_t{-1});
      hi.vals[j] = b ? plan_expr(ctx, b) : reinterpret_cast<Eval*>(intptr_t{1});
    }
  }
  return n;
}

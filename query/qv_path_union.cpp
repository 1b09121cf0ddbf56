// B-tree union paths: a table filter holding an OR read as the union of one
// B-tree index range set per disjunct, each from the index whose keys select
// the fewest rows.
#include <algorithm>

#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "storage/heap_table.h"

namespace {

// Disjuncts a union path takes at most: each is one index look-up plan, and
// distributing ANDs over ORs multiplies them, so a larger count is refused
// before any is built.
constexpr uint64_t kMaxDisjuncts = 64;

// The number of disjuncts of e (1 for no OR), saturating past the maximum.
// A shared node counts each time it is reached, as it is distributed.
uint64_t count_disjuncts(const Expr* e) {
  if (!e || (e->tag != T_ExprOr && e->tag != T_ExprAnd)) return 1;
  auto* b = static_cast<const ExprBool*>(e);
  uint64_t l = count_disjuncts(b->left);
  if (l > kMaxDisjuncts) return l;
  uint64_t r = count_disjuncts(b->right);
  uint64_t n = e->tag == T_ExprOr ? l + r : l * r;
  return n > kMaxDisjuncts ? kMaxDisjuncts + 1 : n;
}

// The disjuncts of e, or null when e holds no OR below its ANDs.
List* disjuncts(Expr* e) {
  check_stack();
  if (!e) return nullptr;
  if (e->tag == T_ExprOr) {
    auto* b = static_cast<ExprBool*>(e);
    List* l = disjuncts(b->left);
    List* r = disjuncts(b->right);
    if (!l) l = lappend(nullptr, b->left);
    if (!r) r = lappend(nullptr, b->right);
    return lconc(l, r);
  }
  if (e->tag != T_ExprAnd) return nullptr;
  auto* b = static_cast<ExprBool*>(e);
  List* l = disjuncts(b->left);
  List* r = disjuncts(b->right);
  if (!l && !r) return nullptr;
  List* out = nullptr;
  if (l && r) {
    for (List* x = l; x; x = lnext(x))
      for (List* y = r; y; y = lnext(y))
        out = lappend(out, make_and_expr(static_cast<Expr*>(lfirst(x)), static_cast<Expr*>(lfirst(y))));
    freeList(l);
    freeList(r);
  } else if (l) {
    for (List* x = l; x; x = lnext(x)) out = lappend(out, make_and_expr(static_cast<Expr*>(lfirst(x)), b->right));
    freeList(l);
  } else {
    for (List* y = r; y; y = lnext(y)) out = lappend(out, make_and_expr(b->left, static_cast<Expr*>(lfirst(y))));
    freeList(r);
  }
  return out;
}

}  // namespace

List* and_to_or(Expr* e) {
  if (count_disjuncts(e) > kMaxDisjuncts) return nullptr;
  return disjuncts(e);
}

ScanPath* make_btree_union_path(Query* q, RTable* rel) {
  check_stack();
  Table* t = rel ? rel->table : nullptr;
  if (!t || t->tab_kind != 0 || !rel->filter) return nullptr;
  List* ds = and_to_or(rel->filter);
  if (!ds) return nullptr;
  List* keys = nullptr;
  double sum = 0;
  for (List* d = ds; d; d = lnext(d)) {
    List* best = nullptr;
    double best_rate = 0;
    for (List* c = t->indexes; c; c = lnext(c)) {
      auto* x = static_cast<Index*>(lfirst(c));
      // An index being built or dropped may miss rows; one whose tablet list
      // is not open cannot be read.
      if (x->index_type != 0 || !x->valid || !x->btlets) continue;
      List* k = get_btscan_ikeys(q, rel, x, static_cast<Expr*>(lfirst(d)));
      if (!k) continue;
      void* cand = lfirst(k);
      KeySet set{};
      if (lnext(k)) {
        set.tag = T_KeySet;
        set.list = k;
        cand = &set;
      }
      if (!is_valid_iscan_key(cand)) {
        freeList(k);
        continue;
      }
      double r = compute_ikey_select_rate(cand);
      if (!best || r < best_rate) {
        freeList(best);
        best = k;
        best_rate = r;
      } else {
        freeList(k);
      }
    }
    if (!best) {
      // A disjunct no B-tree index serves: no union.
      freeList(keys);
      freeList(ds);
      return nullptr;
    }
    keys = lconc(keys, best);
    sum += best_rate;
  }
  freeList(ds);
  auto* p = reinterpret_cast<ScanPath*>(newNode(static_cast<int>(sizeof(ScanPath)), T_ScanPath));
  p->rel = rel;
  p->rels = rel->rel_mask;
  p->filter = rel->filter;
  p->exports = rel->exports;
  p->scan_kind = SK_BTREE_UNION;
  p->keys = keys;
  double rows = static_cast<double>(t->record_num);
  p->startup = IOTSC_INI_COST;
  p->run = IOTSC_ONE_COST * std::max(static_cast<double>(static_cast<int64_t>(rows * sum)), 10.0);
  double rate = t->record_num != 0 ? compute_select_rate(t, rel->filter, &p->used) : 1;
  p->rows = std::max(rows * rate, 1.0);
  return p;
}

// Paths of the pulled-up sublinks: the sublink applied to a path of the
// outer block by a hash table of the subquery's rows.
#include "query/qv_path_sublk.h"

#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"

namespace {

struct Belong {
  Query* q;
  Path* p;
};

int8_t outer_col_outside(Expr* e, void* bv, void*) {
  auto* b = static_cast<Belong*>(bv);
  return expr_belong(e, b->q, b->p) ? -1 : 1;
}

// The sublink's operands and correlation keys come from p, and so do the
// block's columns in its remaining condition.
bool applies(Query* q, Path* p, ExprSubLink* s) {
  for (List* lists[2] = {s->lefts, s->corr_outer}; List* l : lists)
    for (List* c = l; c; c = lnext(c))
      if (!is_path_expr(p, static_cast<Expr*>(lfirst(c)))) return false;
  Belong b{q, p};
  return !s->corr_cond || traver_check_expr(s->corr_cond, outer_col_outside, &b, nullptr) != 1;
}

}  // namespace

bool expr_belong(Expr* e, Query* q, Path* p) {
  if (e->tag != T_ExprAttr || static_cast<ExprAttr*>(e)->owner != q) return true;
  return is_path_expr(p, e);
}

Path* make_hash_sublk(Path* p, ExprSubLink* s) {
  Path* sq = s->sub ? s->sub->path : nullptr;
  double q_total = sq ? path_total(sq) : 0;
  auto* h = reinterpret_cast<HashSublkPath*>(newNode(static_cast<int>(sizeof(HashSublkPath)), T_HashSublkPath));
  h->outer = p;
  h->sublink = s;
  h->rels = bm_union(p->rels, s->rel_mask);
  h->exports = p->exports;
  h->startup = p->startup + p->run + q_total + 100 + HASH_ONE_COST * p->rows;
  h->run = HASH_ONE_COST * p->rows;
  h->rows = p->rows * 0.5;
  return h;
}

Path* path_sublk(MemCtx*, Query* q, Path* p, ExprSubLink* s, List*) {
  if (!p || !applies(q, p, s)) return nullptr;
  // Index probes in either direction come with the index keys of the
  // planner; the hash form serves every sublink kind.
  return make_hash_sublk(p, s);
}

PathPair* path_sublk2(MemCtx*, Query* q, PathPair* a, ExprSubLink* s, List*) {
  if (!a || !a->first || !applies(q, a->first, s)) return nullptr;
  Path* best_first = nullptr;
  Path* best_total = nullptr;
  auto offer = [&](Path* c) {
    bool first = !best_first || c->startup < best_first->startup;
    bool total = !best_total || path_total(c) < path_total(best_total);
    if (first) {
      if (best_first && best_first != best_total) release_path(best_first);
      best_first = c;
    }
    if (total) {
      if (best_total && best_total != best_first) release_path(best_total);
      best_total = c;
    }
    if (!first && !total) release_path(c);
  };
  offer(make_hash_sublk(a->first, s));
  if (a->second && a->second != a->first) offer(make_hash_sublk(a->second, s));
  auto* r = static_cast<PathPair*>(mc_alloc0(curr_mem(), sizeof(PathPair)));
  r->first = best_first;
  r->second = best_total;
  return r;
}

// Join-order search of a query block: relation numbering, the export lists,
// the level-by-level search over relation sets (all rows and first rows),
// the join conditions between two paths, and set-operation paths.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_sublink.h"
#include "query/qv_pretreat_where.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "trans/trans_ctl.h"
#include "types/ttype.h"

bool (*g_count_star_exact)(Table* t) = nullptr;

namespace {

constexpr int kMaxItems = 64;

template <class T>
T* new_path(NodeTag tag) {
  return reinterpret_cast<T*>(newNode(static_cast<int>(sizeof(T)), tag));
}

int32_t optimizer_mode() {
  DBC* d = curr_thd()->dbc;
  return d ? d->opti_mode : g_def_optimize_mode;
}

int32_t table_limit() { return std::min<int32_t>(g_select_table_num, kMaxItems); }

// Join attempts polled for a kill request and the memory bound.
void test_cancel() { plan_poll(); }

// Items up to which the level search looks at every set of relations; its
// work grows as 3^n, so larger blocks are joined greedily.
constexpr int kDpItems = 8;

}  // namespace

// ---- Relation numbers.

void init_join_mask(Relation* rel, int* counter) {
  if (!rel) return;
  bm_clear(rel->rel_mask);
  if (rel->tag == T_RSubJoin) {
    auto* j = static_cast<RSubJoin*>(rel);
    init_join_mask(j->left, counter);
    init_join_mask(j->right, counter);
    BitMask m{};
    if (j->left) m = bm_union(m, j->left->rel_mask);
    if (j->right) m = bm_union(m, j->right->rel_mask);
    rel->rel_mask = m;
    return;
  }
  bm_set(rel->rel_mask, (*counter)++);
}

static int number_relations(Query* q) {
  int counter = 0;
  for (List* c = q->rels; c; c = lnext(c)) init_join_mask(static_cast<Relation*>(lfirst(c)), &counter);
  for (List* c = q->semi_sublinks; c; c = lnext(c)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(c));
    bm_clear(s->rel_mask);
    bm_set(s->rel_mask, counter++);
  }
  return length(q->rels) + length(q->semi_sublinks);
}

// ---- Export expressions.

static void pick_from_subqueries(Relation* r, Query* outer, List** list) {
  check_stack();
  if (!r) return;
  switch (r->tag) {
    case T_RSubQry:
      if (static_cast<RSubQry*>(r)->query) pick_qry_export_expr_list(static_cast<RSubQry*>(r)->query, outer, *list);
      break;
    case T_RSubJoin:
      pick_from_subqueries(static_cast<RSubJoin*>(r)->left, outer, list);
      pick_from_subqueries(static_cast<RSubJoin*>(r)->right, outer, list);
      break;
    case T_RSetOp:
      pick_from_subqueries(static_cast<RSetOp*>(r)->left, outer, list);
      pick_from_subqueries(static_cast<RSetOp*>(r)->right, outer, list);
      break;
    default: break;
  }
}

int8_t pick_export_expr(Expr* e, void* qv, void* listv) {
  if (!e) return 1;
  auto* q = static_cast<Query*>(qv);
  auto** list = static_cast<List**>(listv);
  if (e->tag == T_ExprAttr) {
    if (static_cast<ExprAttr*>(e)->owner == q && !member(e, *list)) *list = lappend(*list, e);
    return 1;
  }
  if (e->tag == T_ExprRowNum) {
    auto* r = static_cast<ExprRowNum*>(e);
    if ((!r->qry || r->qry == q) && !member(e, *list)) *list = lappend(*list, e);
    return 1;
  }
  if (e->tag == T_ExprSubLink) {
    Query* sub = static_cast<ExprSubLink*>(e)->sub;
    if (sub) {
      if (sub->path) traver_expr(sub->path->filter, pick_export_expr, q, list);
      // The walker enters the subquery's WHERE itself.
      if (member(q, sub->outer_refs))
        for (List* c = sub->rels; c; c = lnext(c)) pick_from_subqueries(static_cast<Relation*>(lfirst(c)), q, list);
    }
  }
  return 1;
}

// The parts of q in visiting order, references of `of` gathered.
static List* walk_block(Query* q, Query* of, List* list, bool with_filters) {
  auto walk = [&](Expr* e) { traver_expr(e, pick_export_expr, of, &list); };
  for (List* c = q->targets; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  for (List* c = q->join_pairs; c; c = lnext(c)) walk(static_cast<JoinPair*>(lfirst(c))->cond);
  for (List* c = q->semi_sublinks; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  walk(q->where);
  for (List* c = q->group_exprs; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  for (List* c = q->order; c; c = lnext(c)) walk(static_cast<SortItem*>(lfirst(c))->expr);
  for (List* c = q->aggregates; c; c = lnext(c)) walk(static_cast<AggrItem*>(lfirst(c))->arg);
  for (List* c = q->returning; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  walk(q->connect_by);
  walk(q->start_with);
  walk(q->keep);
  if (with_filters) {
    walk(q->having);
    for (List* c = q->rels; c; c = lnext(c)) walk(static_cast<Relation*>(lfirst(c))->filter);
  }
  return list;
}

List* pick_qry_export_expr_list(Query* q) {
  q->exports = walk_block(q, q, nullptr, false);
  return q->exports;
}

List* pick_qry_export_expr_list(Query* q, Query* outer, List* list) { return walk_block(q, outer, list, false); }

// The same, also through HAVING and the conditions already moved onto the
// subquery's relations.
List* pick_qry_export_expr_list2(Query* q, Query* outer, List* list) { return walk_block(q, outer, list, true); }

Expr* replace_expr(Expr* e, void* a, void* b) { return e == a ? static_cast<Expr*>(b) : e; }

// ---- Join conditions between two paths.

static bool is_eq_op(Expr* e) {
  return e && e->tag == T_ExprOp && static_cast<ExprOp*>(e)->opname &&
         strcmp(static_cast<ExprOp*>(e)->opname, "=") == 0;
}

// A hash, merge or index join path whose join condition holds x = y in either order.
static bool join_implies(Path* p, Expr* x, Expr* y) {
  if (!p || (p->tag != T_HashJoinPath && p->tag != T_IdxJoinPath && p->tag != T_MergeJoinPath)) return false;
  List* conds = expand_and_expr(p->join_cond);
  for (List* c = conds; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!is_eq_op(e)) continue;
    auto* o = static_cast<ExprOp*>(e);
    if ((o->left == x && o->right == y) || (o->left == y && o->right == x)) return true;
  }
  return false;
}

List* pick_join_cond_exprs(List* pairs, Path* a, Path* b) {
  List* conj = nullptr;
  for (List* c = pairs; c; c = lnext(c)) {
    auto* jp = static_cast<JoinPair*>(lfirst(c));
    if (!jp->rel1 || !jp->rel2) continue;
    bool ab = bm_meets(a->rels, jp->rel1->rel_mask) && bm_meets(b->rels, jp->rel2->rel_mask);
    bool ba = bm_meets(a->rels, jp->rel2->rel_mask) && bm_meets(b->rels, jp->rel1->rel_mask);
    if (ab || ba) conj = lconc(conj, expand_and_expr(jp->cond));
  }
  if (!conj) return nullptr;
  List* kept = nullptr;
  List* aside = nullptr;
  List* bside = nullptr;
  for (List* c = conj; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!is_eq_op(e)) {
      kept = lappend(kept, e);
      continue;
    }
    auto* o = static_cast<ExprOp*>(e);
    Expr *x = o->left, *y = o->right, *ea, *eb;
    if (is_path_expr(a, x) && is_path_expr(b, y) && !is_path_expr(a, y) && !is_path_expr(b, x)) {
      ea = x;
      eb = y;
    } else if (is_path_expr(a, y) && is_path_expr(b, x) && !is_path_expr(a, x) && !is_path_expr(b, y)) {
      ea = y;
      eb = x;
    } else {
      kept = lappend(kept, e);
      continue;
    }
    int ia = member_no(ea, aside);
    int ib = member_no(eb, bside);
    bool drop = false;
    if (ia >= 0 && ib >= 0) drop = true;
    else if (ia >= 0) drop = join_implies(b, eb, static_cast<Expr*>(nth(ia, bside)));
    else if (ib >= 0) drop = join_implies(a, ea, static_cast<Expr*>(nth(ib, aside)));
    if (drop) continue;
    kept = lappend(kept, e);
    aside = lappend(aside, ea);
    bside = lappend(bside, eb);
  }
  return kept;
}

// ---- Level lists.

// Puts p into the level: a path of the same relations is kept unless p is
// strictly cheaper; the loser is released.
static List* put_path(List* level, Path* p) {
  for (List* c = level; c; c = lnext(c)) {
    auto* old = static_cast<Path*>(lfirst(c));
    if (!bm_equal(old->rels, p->rels)) continue;
    if (path_total(p) < path_total(old)) {
      c->datum.ptr = p;
      release_path(old);
    } else {
      release_path(p);
    }
    return level;
  }
  return lappend(level, p);
}

List* append_path_pair(List* list, Path* first, Path* second) {
  for (List* c = list; c; c = lnext(c)) {
    auto* pp = static_cast<PathPair*>(lfirst(c));
    if (!bm_equal(pp->first->rels, first->rels)) continue;
    if (first->startup < pp->first->startup) pp->first = first;
    if (path_total(second) < path_total(pp->second)) pp->second = second;
    return list;
  }
  auto* pp = static_cast<PathPair*>(mc_alloc0(curr_mem(), sizeof(PathPair)));
  pp->first = first;
  pp->second = second;
  return lappend(list, pp);
}

// The cheapest path of the list by total cost, the earlier on a tie.
static Path* cheapest(List* level) {
  Path* best = nullptr;
  for (List* c = level; c; c = lnext(c)) {
    auto* p = static_cast<Path*>(lfirst(c));
    if (!best || path_total(p) < path_total(best)) best = p;
  }
  return best;
}

static void release_others(List* level, Path* keep) {
  for (List* c = level; c; c = lnext(c))
    if (lfirst(c) != keep) release_path(static_cast<Path*>(lfirst(c)));
}

// Paths of the pulled-up sublinks' subqueries.
static void path_sublks_qry(MemCtx* ctx, Query* q) {
  for (List* c = q->semi_sublinks; c; c = lnext(c)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(c));
    if (!s->sub) continue;
    s->sub->parallel = q->parallel;
    s->sub->path = s->sub->setop ? path_setop(ctx, static_cast<RSetOp*>(s->sub->setop)) : path_one_qry(ctx, s->sub);
  }
}

// Joins, onto r, every path of the levels from `from` down to 1 whose
// relations r does not meet (Cartesian where no condition joins them), then
// the pulled-up sublinks r does not cover.
static Path* fallback_join(MemCtx* ctx, Query* q, List** levels, int from, Path* r, List* exports,
                           bool second_members) {
  for (int l = from; l >= 1; --l)
    for (List* c = levels[l]; c; c = lnext(c)) {
      Path* x = second_members ? static_cast<PathPair*>(lfirst(c))->second : static_cast<Path*>(lfirst(c));
      if (!r) {
        r = x;
        continue;
      }
      if (bm_meets(r->rels, x->rels)) continue;
      Path* j = path_join(ctx, q, r, x, pick_join_cond_exprs(q->join_pairs, r, x), JOIN_INNER, exports, true);
      if (j) r = j;
    }
  for (List* c = q->semi_sublinks; r && c; c = lnext(c)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(c));
    if (bm_covers(r->rels, s->rel_mask)) continue;
    if (Path* p = path_sublk(ctx, q, r, s, exports)) r = p;
  }
  return r;
}

static List** new_levels() {
  return static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * (kMaxItems + 1)));
}

static int start_search(MemCtx* ctx, Query* q) {
  List* exports = pick_qry_export_expr_list(q);
  path_sublks_qry(ctx, q);
  int n = number_relations(q);
  (void)exports;
  return n;
}

// The greedy join order of a block of more than kDpItems items: starting
// from the single-relation paths, the cheapest join of two parts that some
// condition joins (or of a part with a pulled-up sublink) replaces them, until
// one part is left or none joins; the rest is joined as the level search's
// fallback joins it. Work is cubic in the items instead of exponential.
static Path* greedy_scan(MemCtx* ctx, Query* q, List* exports) {
  std::vector<Path*> parts;
  for (List* c = q->rels; c; c = lnext(c))
    if (Path* p = path_one_rel(ctx, q, static_cast<Relation*>(lfirst(c)), exports)) parts.push_back(p);
  std::vector<ExprSubLink*> sublks;
  for (List* c = q->semi_sublinks; c; c = lnext(c)) sublks.push_back(static_cast<ExprSubLink*>(lfirst(c)));
  for (;;) {
    Path* best = nullptr;
    size_t bi = 0, bj = 0;
    bool with_sublk = false;
    auto offer = [&](Path* p, size_t i, size_t j, bool s) {
      if (!p) return;
      if (best && path_total(p) >= path_total(best)) {
        release_path(p);
        return;
      }
      release_path(best);
      best = p;
      bi = i;
      bj = j;
      with_sublk = s;
    };
    for (size_t i = 0; i < parts.size(); ++i) {
      for (size_t j = i + 1; j < parts.size(); ++j) {
        test_cancel();
        List* conds = pick_join_cond_exprs(q->join_pairs, parts[i], parts[j]);
        if (conds) offer(path_join(ctx, q, parts[i], parts[j], conds, JOIN_INNER, exports, true), i, j, false);
      }
      for (size_t k = 0; k < sublks.size(); ++k) {
        if (!sublks[k] || bm_covers(parts[i]->rels, sublks[k]->rel_mask)) continue;
        test_cancel();
        offer(path_sublk(ctx, q, parts[i], sublks[k], exports), i, k, true);
      }
    }
    if (!best) break;
    parts[bi] = best;
    if (with_sublk) sublks[bj] = nullptr;
    else parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  if (parts.empty()) return nullptr;
  // Parts no condition joins: the cheapest first, the others onto it.
  std::stable_sort(parts.begin(), parts.end(), [](Path* a, Path* b) { return path_total(a) < path_total(b); });
  Path* r = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    test_cancel();
    if (Path* j = path_join(ctx, q, r, parts[i], pick_join_cond_exprs(q->join_pairs, r, parts[i]), JOIN_INNER,
                            exports, true))
      r = j;
  }
  for (ExprSubLink* s : sublks) {
    if (!s || bm_covers(r->rels, s->rel_mask)) continue;
    if (Path* p = path_sublk(ctx, q, r, s, exports)) r = p;
  }
  return r;
}

Path* path_scan(MemCtx* ctx, Query* q) {
  int n = start_search(ctx, q);
  List* exports = q->exports;
  if (n > table_limit()) qv_raise(ERR_ERROR, err::TOO_MANY_JOIN_ITEMS, table_limit());
  if (n > kDpItems) return greedy_scan(ctx, q, exports);
  List** levels = new_levels();
  for (List* c = q->rels; c; c = lnext(c)) {
    Path* p = path_one_rel(ctx, q, static_cast<Relation*>(lfirst(c)), exports);
    if (p) levels[1] = lappend(levels[1], p);
  }
  for (int L = 2; L <= n; ++L) {
    for (int i = (L + 1) / 2; i <= L - 1; ++i) {
      int j = L - i;
      if (!levels[i] || !levels[j]) continue;
      for (List* ca = levels[i]; ca; ca = lnext(ca)) {
        auto* a = static_cast<Path*>(lfirst(ca));
        for (List* cb = i == j ? lnext(ca) : levels[j]; cb; cb = lnext(cb)) {
          auto* b = static_cast<Path*>(lfirst(cb));
          if (bm_meets(a->rels, b->rels)) continue;
          test_cancel();
          List* conds = pick_join_cond_exprs(q->join_pairs, a, b);
          if (!conds) continue;
          Path* p = path_join(ctx, q, a, b, conds, JOIN_INNER, exports, true);
          if (p) levels[L] = put_path(levels[L], p);
        }
        if (j != 1) continue;
        for (List* cs = q->semi_sublinks; cs; cs = lnext(cs)) {
          auto* s = static_cast<ExprSubLink*>(lfirst(cs));
          if (bm_covers(a->rels, s->rel_mask)) continue;
          test_cancel();
          if (Path* p = path_sublk(ctx, q, a, s, exports)) levels[L] = put_path(levels[L], p);
        }
      }
    }
  }
  if (n >= 1 && levels[n]) {
    Path* best = cheapest(levels[n]);
    release_others(levels[n], best);
    return best;
  }
  for (int l = n - 1; l >= 1; --l) {
    if (!levels[l]) continue;
    return fallback_join(ctx, q, levels, l, cheapest(levels[l]), exports, false);
  }
  return nullptr;
}

// The cost of the first f rows of p.
static double first_rows_cost(const Path* p, double f) {
  if (f > p->rows || p->rows <= 0) return p->startup + p->run;
  return p->startup + f / p->rows * p->run;
}

Path* path_scan2(MemCtx* ctx, Query* q) {
  int n = start_search(ctx, q);
  List* exports = q->exports;
  if (n > table_limit()) qv_raise(ERR_ERROR, err::TOO_MANY_JOIN_ITEMS, table_limit());
  // Past the level search's size the first-rows pairs give way to the
  // greedy all-rows order.
  if (n > kDpItems) return greedy_scan(ctx, q, exports);
  List** levels = new_levels();
  for (List* c = q->rels; c; c = lnext(c)) {
    Path* p = path_one_rel(ctx, q, static_cast<Relation*>(lfirst(c)), exports);
    if (p) levels[1] = append_path_pair(levels[1], p, p);
  }
  for (int L = 2; L <= n; ++L) {
    for (int i = (L + 1) / 2; i <= L - 1; ++i) {
      int j = L - i;
      if (!levels[i] || !levels[j]) continue;
      for (List* ca = levels[i]; ca; ca = lnext(ca)) {
        auto* a = static_cast<PathPair*>(lfirst(ca));
        for (List* cb = i == j ? lnext(ca) : levels[j]; cb; cb = lnext(cb)) {
          auto* b = static_cast<PathPair*>(lfirst(cb));
          if (bm_meets(a->first->rels, b->first->rels)) continue;
          test_cancel();
          List* conds = pick_join_cond_exprs(q->join_pairs, a->first, b->first);
          if (!conds) continue;
          if (PathPair* p = path_join2(ctx, q, a, b, conds, JOIN_INNER, exports))
            levels[L] = append_path_pair(levels[L], p->first, p->second);
        }
        if (j != 1) continue;
        for (List* cs = q->semi_sublinks; cs; cs = lnext(cs)) {
          auto* s = static_cast<ExprSubLink*>(lfirst(cs));
          if (bm_covers(a->first->rels, s->rel_mask)) continue;
          test_cancel();
          if (PathPair* p = path_sublk2(ctx, q, a, s, exports))
            levels[L] = append_path_pair(levels[L], p->first, p->second);
        }
      }
    }
  }
  if (n >= 1 && levels[n]) {
    double f = optimizer_mode();
    Path* best = nullptr;
    for (List* c = levels[n]; c; c = lnext(c)) {
      Path* p = static_cast<PathPair*>(lfirst(c))->first;
      if (!best || first_rows_cost(p, f) < first_rows_cost(best, f)) best = p;
    }
    for (List* c = levels[n]; c; c = lnext(c)) {
      auto* pp = static_cast<PathPair*>(lfirst(c));
      if (pp->first != best && pp->first != pp->second) release_path(pp->first);
    }
    return best;
  }
  for (int l = n - 1; l >= 1; --l) {
    if (!levels[l]) continue;
    Path* start = nullptr;
    for (List* c = levels[l]; c; c = lnext(c)) {
      Path* p = static_cast<PathPair*>(lfirst(c))->second;
      if (!start || path_total(p) < path_total(start)) start = p;
    }
    return fallback_join(ctx, q, levels, l, start, exports, true);
  }
  return nullptr;
}

// ---- Block entry.

// COUNT(*) over one table read as the table's maintained row count, when
// that count is exact for the statement.
static bool count_star_shortcut(Query* q) {
  TransCtl* tc = curr_thd()->curr_trans;
  if (!tc || tc->iso_level == 0) return false;
  if (q->where || length(q->aggregates) != 1 || q->group_exprs || q->parent || q->semi_sublinks) return false;
  // The block is answered without operators: nothing may filter, limit or
  // window its one row.
  if (q->having || q->group_clause || q->windows || q->connect_by || q->limit >= 0 || q->offset > 0) return false;
  if (length(q->rels) != 1) return false;
  auto* r = static_cast<Relation*>(lfirst(q->rels));
  if (r->tag != T_RTable || r->filter) return false;
  Table* t = static_cast<RTable*>(r)->table;
  if (!t || (t->tab_kind != 0 && t->tab_kind != 1) || t->is_sys) return false;
  // A label policy filters the rows a session may count.
  if (t->xls_pid != 0) return false;
  auto* ai = static_cast<AggrItem*>(lfirst(q->aggregates));
  if (!ai->star || ai->distinct || !ai->aggr || !ai->aggr->name || strcasecmp(ai->aggr->name, "COUNT") != 0)
    return false;
  if (!g_count_star_exact || !g_count_star_exact(t)) return false;
  auto* cs = new_qnode<ExprCountStar>(T_ExprCountStar);
  cs->type = SysTypeI8;
  cs->typmod = -1;
  cs->db_id = t->db_id;
  cs->table_id = t->obj_id;
  Expr* res = ai->ref;
  if (res && res->name) cs->name = mc_strdup(curr_mem(), res->name);
  for (List* c = q->targets; c; c = lnext(c))
    c->datum.ptr = traver_modify_expr(static_cast<Expr*>(lfirst(c)), replace_expr, res, cs);
  q->aggregates = nullptr;
  q->rels = nullptr;
  return true;
}

// Plans in place the sublinks of q that were not pulled up.
static void path_sublinks_in_place(MemCtx* ctx, Query* q, Path* p) {
  for (List* c = q->sublinks; c; c = lnext(c)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(c));
    if (!s->sub || s->sub->path) continue;
    pretreat_sublink(q, s, p);
    s->sub->path = s->sub->setop ? path_setop(ctx, static_cast<RSetOp*>(s->sub->setop)) : path_one_qry(ctx, s->sub);
  }
}

Path* path_one_qry(MemCtx* ctx, Query* q) {
  if (!q->rels) return nullptr;
  pretreat_where_clause(q);
  Path* p = nullptr;
  if (length(q->rels) >= 2) {
    // A sort, like grouping, reads every row before the first one is
    // returned: the first-rows search would keep an index join for a first
    // row that never comes early, where the join method rule prefers the
    // cheaper total.
    if (optimizer_mode() >= 2 && !q->aggregates && !q->group_exprs && !q->order && q->parallel <= 1)
      p = path_scan2(ctx, q);
    else p = path_scan(ctx, q);
  } else {
    if (count_star_shortcut(q)) return nullptr;
    p = path_scan(ctx, q);
  }
  if (p && q->where && !q->has_rownum) {
    p->filter = make_and_expr(p->filter, q->where);
    q->where = nullptr;
  }
  adjust_path_expr(p);
  path_sublinks_in_place(ctx, q, p);
  return p;
}

// ---- Set operations.

static Path* setop_arm(MemCtx* ctx, Relation* arm) {
  if (!arm) return nullptr;
  if (arm->tag == T_RSetOp) return path_setop(ctx, static_cast<RSetOp*>(arm));
  if (arm->tag != T_RSubQry) return nullptr;
  auto* r = static_cast<RSubQry*>(arm);
  Path* child = r->query ? path_one_qry(ctx, r->query) : nullptr;
  if (r->query) r->query->path = child;
  auto* p = new_path<SubQryPath>(T_SubQryPath);
  p->rel = r;
  p->sub = child;
  if (child) {
    p->startup = child->startup;
    p->run = child->run;
    p->rows = child->rows;
  }
  p->filter = r->filter;
  p->rels = r->rel_mask;
  p->exports = r->exports;
  return p;
}

Path* path_setop(MemCtx* ctx, RSetOp* s) {
  check_stack();
  Path* l = setop_arm(ctx, s->left);
  Path* r = setop_arm(ctx, s->right);
  if (!l || !r) return nullptr;
  auto* p = new_path<SetOpPath>(T_SetOpPath);
  p->setop = s;
  p->left = l;
  p->right = r;
  p->startup = l->startup + l->run + r->startup + r->run + l->rows * (HASH_ONE_COST + 3);
  p->run = 0;
  switch (s->op_kind) {
    case SETOP_UNION: p->rows = s->all ? l->rows + r->rows : (l->rows + r->rows) * 0.7; break;
    case SETOP_EXCEPT: p->rows = l->rows * 0.7; break;
    case SETOP_INTERSECT: p->rows = std::min(l->rows, r->rows) * 0.3; break;
    default: p->rows = l->rows + r->rows; break;
  }
  return p;
}

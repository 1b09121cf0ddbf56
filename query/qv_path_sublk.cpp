// Paths of the pulled-up sublinks: the sublink applied to a path of the
// outer block by a hash table of the subquery's rows, or by index probes of
// one side with the values of the other.
#include "query/qv_path_sublk.h"

#include <algorithm>

#include "query/qv_expr_traver.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "storage/heap_table.h"
#include "trans/table_rows.h"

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

// The table of a plain heap scan path, or null.
Table* heap_of(Path* p) {
  if (!p || p->tag != T_ScanPath) return nullptr;
  auto* s = static_cast<ScanPath*>(p);
  Table* t = s->rel ? s->rel->table : nullptr;
  if (!t || t->tab_kind != 0 || s->tid_keys) return nullptr;
  return t;
}

// The outer expressions the index probes pair: the correlation's, or the
// left operands of an uncorrelated sublink.
List* outer_exprs(ExprSubLink* s) { return s->corr_outer ? s->corr_outer : s->lefts; }

// NOT EXISTS and <> ALL are decided by the hash form only.
bool index_kind(ExprSubLink* s) {
  return s->kind != SUBLK_NOT_EXISTS && !(s->kind == SUBLK_ALL && s->op == ROP_NE);
}

// A key column bound by the other side: a column reference or routine call
// of the probed relation, of the key column's type.
bool key_expr(Expr* e) { return e && (e->tag == T_ExprAttr || e->tag == T_ExprFunc); }

// The probed index's key over the pairs (col_i, val_i): leading bounded
// columns and the entries one probe visits; null when no leading column is
// bounded.
BKey* probe_key(RTable* rel, Table* t, Index* x, List* cols, List* vals, double* m) {
  check_stack();
  BKey* key = new_bkey(x);
  for (List *c = cols, *v = vals; c && v; c = lnext(c), v = lnext(v)) {
    auto* col = static_cast<Expr*>(lfirst(c));
    auto* val = static_cast<Expr*>(lfirst(v));
    if (!key_expr(col)) continue;
    int32_t j = get_index_fno(rel, x, col);
    if (j < 0 || key->lows[j] || !key_bound_fits(x, j, col, val)) continue;
    key->lows[j] = key->highs[j] = val;
  }
  key->n = bkey_leading(key);
  if (key->n == 0) return nullptr;
  double e = 1;
  for (int j = 0; j < key->n; j++) {
    const IdxKey& ik = x->keys[j];
    e *= ik.func_expr ? 0.1 : get_field_select_rate(t, ik.field_no, nullptr);
  }
  *m = std::max(static_cast<double>(t->record_num) * e, 1.0);
  return key;
}

IdxSublkPath* new_idx_sublk(Path* p, ExprSubLink* s, int variant, Index* x, BKey* key) {
  auto* r = reinterpret_cast<IdxSublkPath*>(newNode(static_cast<int>(sizeof(IdxSublkPath)), T_IdxSublkPath));
  r->outer = p;
  r->sublink = s;
  r->variant = variant;
  r->index = x;
  r->key = key;
  r->rels = bm_union(p->rels, s->rel_mask);
  r->exports = p->exports;
  r->rows = p->rows * 0.5;
  return r;
}

// Keeps the strictly cheaper of best and c by total cost.
Path* cheaper(Path* best, Path* c) {
  if (!c) return best;
  if (!best) return c;
  if (path_total(c) < path_total(best)) {
    release_path(best);
    return c;
  }
  release_path(c);
  return best;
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

// Only VALID indexes are probed: an index being built or dropped may miss
// rows.
Path* make_idx_sublk1(Path* p, ExprSubLink* s) {
  Table* t = heap_of(p);
  Query* sub = s->sub;
  // The subquery's rows drive an index scan of p's table: a kind whose
  // decision needs the outer rows that pair with nothing is not served.
  if (!t || !sub || !sub->path || !index_kind(s) || s->kind == SUBLK_ALL || s->kind == SUBLK_UNIQUE)
    return nullptr;
  RTable* rel = static_cast<ScanPath*>(p)->rel;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_type != 0 || !x->valid) continue;
    double m = 1;
    BKey* key = probe_key(rel, t, x, outer_exprs(s), sub->targets, &m);
    if (!key) continue;
    Path* q = sub->path;
    IdxSublkPath* r = new_idx_sublk(p, s, 0, x, key);
    r->startup = q->startup + q->run + p->startup;
    r->run = (ISCAN_ONE_COST * m + ISCAN_INI_COST) * q->rows;
    return r;
  }
  return nullptr;
}

// The subquery must be one table read as it is (DISTINCT aside): the
// operator begins that table's index scan with the outer rows' keys.
Path* make_idx_sublk2(Path* p, ExprSubLink* s) {
  Query* sub = s->sub;
  if (!sub || !index_kind(s) || length(sub->rels) != 1 || sub->aggregates || sub->group_exprs || sub->having ||
      sub->windows || sub->order || sub->connect_by || sub->has_rownum || sub->limit >= 0 || sub->offset > 0 ||
      sub->sublinks || sub->semi_sublinks)
    return nullptr;
  Table* u = heap_of(sub->path);
  if (!u) return nullptr;
  auto* q = static_cast<ScanPath*>(sub->path);
  for (List* c = u->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_type != 0 || !x->valid) continue;
    double m = 1;
    BKey* key = probe_key(q->rel, u, x, sub->targets, outer_exprs(s), &m);
    if (!key) continue;
    IdxSublkPath* r = new_idx_sublk(p, s, 1, x, key);
    r->startup = p->startup + p->run + q->startup;
    r->run = (ISCAN_ONE_COST * m + ISCAN_INI_COST) * p->rows;
    return r;
  }
  return nullptr;
}

Path* path_sublk(MemCtx*, Query* q, Path* p, ExprSubLink* s, List*) {
  if (!p || !applies(q, p, s)) return nullptr;
  Path* best = make_hash_sublk(p, s);
  if (p->tag == T_ScanPath) best = cheaper(best, make_idx_sublk1(p, s));
  if (s->sub && s->sub->path && s->sub->path->tag == T_ScanPath) best = cheaper(best, make_idx_sublk2(p, s));
  return best;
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
  auto offer_if = [&](Path* c) {
    if (c) offer(c);
  };
  Path* f = a->first;
  Path* t = a->second && a->second != a->first ? a->second : nullptr;
  offer(make_hash_sublk(f, s));
  if (t) offer(make_hash_sublk(t, s));
  if (f->tag == T_ScanPath) offer_if(make_idx_sublk1(f, s));
  if (t && t->tag == T_ScanPath) offer_if(make_idx_sublk1(t, s));
  if (s->sub && s->sub->path && s->sub->path->tag == T_ScanPath) {
    offer_if(make_idx_sublk2(f, s));
    if (t) offer_if(make_idx_sublk2(t, s));
  }
  auto* r = static_cast<PathPair*>(mc_alloc0(curr_mem(), sizeof(PathPair)));
  r->first = best_first;
  r->second = best_total;
  return r;
}

bool can_use_idx_path(Query* s, List*, Expr* alt_filter, Path* outer) {
  if (!s || !outer || !s->rels || static_cast<Relation*>(lfirst(s->rels))->tag != T_RTable) return false;
  auto* r = static_cast<RTable*>(lfirst(s->rels));
  if (!r->table) return false;
  if (!r->table->is_sys) table_row_count(r->table, true);
  Expr* own = r->filter;
  // Index probes per outer row, bounded by the correlation.
  r->filter = s->where;
  ScanPath* i = path_idx_scan(s, r);
  if (!i) {
    r->filter = own;
    return false;
  }
  double probes = path_total(i) * outer->rows;
  release_path(i);
  // One scan of the uncorrelated rows into a hash table, probed per outer
  // row. The table's path is chosen as its own search would (index or
  // sequential scan) without the label filter, which would add to the block.
  r->filter = alt_filter;
  Path* j = path_idx_scan(s, r);
  ScanPath* seq = path_seqscan(r);
  if (!j || path_total(seq) <= path_total(j)) {
    release_path(j);
    j = seq;
  } else {
    release_path(seq);
  }
  double hash = outer->rows * HASH_ONE_COST + (path_total(j) + j->rows * (HASH_ONE_COST + g_row_mem_cost));
  release_path(j);
  r->filter = own;
  return probes < hash;
}

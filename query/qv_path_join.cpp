// Join paths of two inputs: nested loop, hash join, merge join and index
// nested-loop join, the cheapest kept; the row estimate uses the equi-join
// keys of the smaller input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/config.h"
#include "server/dbc.h"
#include "parser/node.h"
#include "storage/heap_table.h"

namespace {

// The relations under a path.
void pick_path_relations(Path* p, List** out) {
  if (!p) return;
  switch (p->tag) {
    case T_ScanPath: *out = lappend(*out, static_cast<ScanPath*>(p)->rel); break;
    case T_SubQryPath: *out = lappend(*out, static_cast<SubQryPath*>(p)->rel); break;
    case T_WithScanPath: *out = lappend(*out, static_cast<WithScanPath*>(p)->rel); break;
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath:
    case T_MergeJoinPath:
      pick_path_relations(path_second_input(p), out);
      pick_path_relations(path_first_input(p), out);
      break;
    case T_SubJoinPath: *out = lappend(*out, static_cast<SubJoinPath*>(p)->rel); break;
    case T_HashSublkPath: pick_path_relations(static_cast<HashSublkPath*>(p)->outer, out); break;
    case T_IdxSublkPath: pick_path_relations(static_cast<IdxSublkPath*>(p)->outer, out); break;
    default: break;
  }
}

List* narrow_exports(List* exports, Path* a, Path* b) {
  List* rels = nullptr;
  pick_path_relations(a, &rels);
  pick_path_relations(b, &rels);
  List* out = nullptr;
  for (List* c = exports; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e || e->tag != T_ExprAttr || !member(static_cast<ExprAttr*>(e)->rel, rels) || member(e, out)) continue;
    out = lappend(out, e);
  }
  return out;
}

bool is_eq(Expr* e) {
  return e && e->tag == T_ExprOp && static_cast<ExprOp*>(e)->opname && strcmp(static_cast<ExprOp*>(e)->opname, "=") == 0;
}

// Whether equal values of the two key expressions hash alike, as the hash
// operators need: a type whose equal values may differ in bytes (NUMERIC,
// hashed by value) pairs only with itself; an integer beside a NUMERIC
// stays a join condition only.
bool hash_pair(const Expr* l, const Expr* r) {
  const TType* lv = l->type ? value_keyed_type(l->type->type_id) : nullptr;
  const TType* rv = r->type ? value_keyed_type(r->type->type_id) : nullptr;
  return lv == rv;
}

// Equi-join keys of the conditions: the operand of a's side to ka, of b's
// side to kb.
void get_join_keys(List* conds, Path* a, Path* b, List** ka, List** kb) {
  for (List* c = conds; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!is_eq(e)) continue;
    auto* o = static_cast<ExprOp*>(e);
    if (!o->left || !o->right || !hash_pair(o->left, o->right)) continue;
    if (is_path_expr(a, o->left) && is_path_expr(b, o->right) && !is_path_expr(b, o->left) &&
        !is_path_expr(a, o->right)) {
      *ka = lappend(*ka, o->left);
      *kb = lappend(*kb, o->right);
    } else if (is_path_expr(a, o->right) && is_path_expr(b, o->left) && !is_path_expr(b, o->right) &&
               !is_path_expr(a, o->left)) {
      *ka = lappend(*ka, o->right);
      *kb = lappend(*kb, o->left);
    }
  }
}

// The table column a key expression stands for.
ExprAttr* key_base_attr(Expr* e) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->rel && a->rel->tag == T_RTable) return a;
  return get_under_attr(a->rel, a->col);
}

NestJoinPath* make_nest_join_path(Path* a, Path* b, List* exports, int32_t jtype) {
  Path* o = a;
  Path* n = b;
  if (jtype == JOIN_RIGHT) {
    o = b;
    n = a;
    jtype = JOIN_LEFT;
  }
  auto* p = reinterpret_cast<NestJoinPath*>(newNode(static_cast<int>(sizeof(NestJoinPath)), T_NestJoinPath));
  p->join_type = jtype;
  p->outer = o;
  p->inner = n;
  p->rels = bm_union(a->rels, b->rels);
  p->used = bm_union(a->used, b->used);
  p->exports = exports;
  // An input estimated at no rows costs its run alone per row.
  p->startup = o->startup + n->startup + (o->rows > 0 ? o->run / o->rows : o->run);
  p->run = o->rows * n->rows + o->run;
  return p;
}

// Rows of the join of a and b on the keys of the smaller input.
void estimate_rows(Path* j, Path* a, Path* b, List* ka, List* kb, int32_t jtype) {
  List* keys = a->rows < b->rows ? ka : kb;
  double e = 1;
  for (List* c = keys; c; c = lnext(c)) {
    ExprAttr* col = key_base_attr(static_cast<Expr*>(lfirst(c)));
    if (!col) continue;
    Table* t = static_cast<RTable*>(col->rel)->table;
    if (!t) continue;
    if (col->eq_sel <= 0) col->eq_sel = get_field_select_rate(t, col->col, nullptr);
    uint16_t id = attr_ref_id(col);
    if (id <= 127) {
      if (bm_test(j->used, id)) continue;
      bm_set(j->used, id);
    }
    e *= col->eq_sel;
  }
  j->rows = std::max(a->rows * b->rows * e, 2.0);
  if (jtype == JOIN_LEFT) j->rows = a->rows;
  else if (jtype == JOIN_RIGHT) j->rows = b->rows;
}

Expr* and_all(List* conds) {
  Expr* r = nullptr;
  for (List* c = conds; c; c = lnext(c)) r = make_and_expr(r, static_cast<Expr*>(lfirst(c)));
  return r;
}

double hash_spill_cost(Path* probe, Path* build);

HashJoinPath* make_hash_join_path(Path* a, Path* b, List* ka, List* kb, List* exports, int32_t jtype) {
  auto* p = reinterpret_cast<HashJoinPath*>(newNode(static_cast<int>(sizeof(HashJoinPath)), T_HashJoinPath));
  // The input with fewer rows builds; on equal rows the right one.
  Path* probe = a;
  Path* build = b;
  List* pk = ka;
  List* bk = kb;
  if (b->rows > a->rows) {
    probe = b;
    build = a;
    pk = kb;
    bk = ka;
    if (jtype == JOIN_LEFT) jtype = JOIN_RIGHT;
    else if (jtype == JOIN_RIGHT) jtype = JOIN_LEFT;
  }
  p->join_type = jtype;
  p->probe = probe;
  p->build = build;
  p->probe_keys = pk;
  p->build_keys = bk;
  p->rels = bm_union(a->rels, b->rels);
  p->used = bm_union(a->used, b->used);
  p->exports = exports;
  p->startup = probe->startup + probe->run + build->startup + build->run + build->rows * (HASH_ONE_COST + g_row_mem_cost);
  p->run = probe->rows * HASH_ONE_COST + hash_spill_cost(probe, build);
  return p;
}

// The inner table n read through its cheapest B-tree index whose key the
// outer row's equalities bound; null when no index serves. jtype 0 inner,
// 3 the outer side preserved.
IdxJoinPath* make_idx_join_path(Query* q, ScanPath* n, Path* o, List* conds, List* kn, List* ko, List* exports,
                                int32_t jtype) {
  Table* t = n->rel ? n->rel->table : nullptr;
  if (!t || t->tab_kind != 0 || n->tid_keys) return nullptr;
  IdxJoinPath* best = nullptr;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_type != 0 || !x->valid) continue;
    BKey* key = new_bkey(x);
    for (List* d = conds; d; d = lnext(d))
      get_btscan_ikey(q, n->rel, x, static_cast<Expr*>(lfirst(d)), key, false, true);
    bool joined = false;
    for (int j = 0; j < key->k && !joined; j++) joined = key->lows[j] && key->lows[j] == key->highs[j];
    if (!joined) continue;
    get_btscan_ikey(q, n->rel, x, n->filter, key, true, true);
    key->n = bkey_leading(key);
    if (key->n == 0) continue;
    double e = 1;
    for (int j = 0; j < key->n; j++) {
      const IdxKey& ik = x->keys[j];
      e *= ik.func_expr ? 0.1 : get_field_select_rate(t, ik.field_no, nullptr);
    }
    double m = std::max(static_cast<double>(t->record_num) * e, 1.0);
    auto* p = reinterpret_cast<IdxJoinPath*>(newNode(static_cast<int>(sizeof(IdxJoinPath)), T_IdxJoinPath));
    p->join_type = jtype;
    p->inner = n;
    p->outer = o;
    p->index = x;
    p->key = key;
    p->inner_keys = kn;
    p->outer_keys = ko;
    p->exports = exports;
    p->rels = bm_union(n->rels, o->rels);
    p->used = bm_union(n->used, o->used);
    p->startup = o->startup + o->run;
    p->run = (m * ISCAN_ONE_COST + ISCAN_INI_COST) * o->rows;
    if (!best || path_total(p) < path_total(best)) {
      release_path(best);
      best = p;
    } else {
      release_path(p);
    }
  }
  return best;
}

// ---- Merge join.

// Per row and comparison of a sort (rows * log2 rows comparisons), per row
// passed by the merge, and per row a spilled hash join writes and reads
// again.
constexpr double MSORT_ONE_COST = 0.4;
constexpr double MERGE_ONE_COST = 1;
constexpr double HASH_SPILL_COST = 8;

// Types whose values compare as plain bytes by the type's comparison, the
// same on both sides: numbers, date-times, intervals, GUIDs and characters.
bool mergeable_pair(Expr* x, Expr* y) {
  if (!x || !y || !x->type || !y->type || !x->type->compare) return false;
  int32_t t = x->type->type_id;
  if (t != static_cast<int32_t>(y->type->type_id) || x->type->compare != y->type->compare) return false;
  return (t >= TYPE_TINYINT && t <= TYPE_GUID && t != TYPE_ROWVERSION) || t == TYPE_CHAR;
}

// Whether the path's rows arrive ascending on key e by e's comparison: an
// unpartitioned index-organised table read whole or over one range of its
// row index, whose first key column is e.
bool arrives_sorted(Path* p, Expr* e) {
  if (p->tag != T_ScanPath || !e || e->tag != T_ExprAttr) return false;
  auto* sp = static_cast<ScanPath*>(p);
  Table* t = sp->rel ? sp->rel->table : nullptr;
  if (!t || t->tab_kind != 1 || !t->iot_index || t->PARTI_TYPE != 0 || sp->tid_keys) return false;
  if (sp->keys && (sp->scan_kind != SK_BTREE || sp->index != t->iot_index ||
                   *static_cast<NodeTag*>(sp->keys) != T_BKey))
    return false;
  auto* a = static_cast<ExprAttr*>(e);
  const IdxKey& k = t->iot_index->keys[0];
  return a->rel == sp->rel && !k.func_expr && !k.desc && k.field_no == a->col &&
         k.type_id == static_cast<int32_t>(e->type->type_id) && k.cmp_func == e->type->compare;
}

// A sort holds each row as a hash table does, and compares.
double sort_cost(double rows) {
  return rows * (HASH_ONE_COST + g_row_mem_cost) + (rows > 1 ? rows * std::log2(rows) * MSORT_ONE_COST : 0);
}

// A merge join of a and b on the comparable equalities of ka and kb; null
// when there is none or the join type has no merge form. An input already
// in the order of a key is merged on that key alone without a sort.
MergeJoinPath* make_merge_join_path(Query* q, Path* a, Path* b, List* ka, List* kb, List* exports, int32_t jtype) {
  // Parallel plans and row changes keep their hash joins: the sorts would
  // stand between a changed row and its scan.
  Query* top = q;
  while (top && top->parent) top = top->parent;
  if (!q || q->parallel > 1 || (top && (top->kind == QRY_UPDATE || top->kind == QRY_DELETE))) return nullptr;
  if (jtype == JOIN_RIGHT) {
    std::swap(a, b);
    std::swap(ka, kb);
    jtype = JOIN_LEFT;
  }
  if (jtype != JOIN_INNER && jtype != JOIN_LEFT && jtype != JOIN_FULL) return nullptr;
  List *ok = nullptr, *ik = nullptr;
  Expr *so = nullptr, *si = nullptr;
  bool both = false;
  for (List *x = ka, *y = kb; x && y; x = lnext(x), y = lnext(y)) {
    auto* ex = static_cast<Expr*>(lfirst(x));
    auto* ey = static_cast<Expr*>(lfirst(y));
    if (!mergeable_pair(ex, ey)) continue;
    ok = lappend(ok, ex);
    ik = lappend(ik, ey);
    bool sa = arrives_sorted(a, ex), sb = arrives_sorted(b, ey);
    if ((sa || sb) && !both && (!so || (sa && sb))) {
      so = ex;
      si = ey;
      both = sa && sb;
    }
  }
  if (!ok) return nullptr;
  auto* p = reinterpret_cast<MergeJoinPath*>(newNode(static_cast<int>(sizeof(MergeJoinPath)), T_MergeJoinPath));
  if (so) {
    ok = lappend(nullptr, so);
    ik = lappend(nullptr, si);
  }
  p->join_type = jtype;
  p->outer = a;
  p->inner = b;
  p->outer_keys = ok;
  p->inner_keys = ik;
  p->sort_outer = !(so && arrives_sorted(a, so));
  p->sort_inner = !(si && arrives_sorted(b, si));
  p->rels = bm_union(a->rels, b->rels);
  p->used = bm_union(a->used, b->used);
  p->exports = exports;
  double so_cost = p->sort_outer ? sort_cost(a->rows) : 0;
  double si_cost = p->sort_inner ? sort_cost(b->rows) : 0;
  p->startup = a->startup + b->startup + so_cost + si_cost + (p->sort_outer ? a->run : 0) +
               (p->sort_inner ? b->run : 0);
  p->run = (p->sort_outer ? 0 : a->run) + (p->sort_inner ? 0 : b->run) + (a->rows + b->rows) * MERGE_ONE_COST;
  return p;
}

// The extra cost of a hash join whose stored rows pass max_hash_mem: both
// inputs go to partition files and are read again.
double hash_spill_cost(Path* probe, Path* build) {
  double width = 16.0 * (length(build->exports) + 1);
  double limit = static_cast<double>(g_max_hash_mem) * 1048576.0;
  return build->rows * width > limit ? (probe->rows + build->rows) * HASH_SPILL_COST : 0;
}

// Keeps the cheaper of best and cand by total cost (ties keep best).
Path* keep_cheaper(Path* best, Path* cand) {
  if (!cand) return best;
  if (!best) return cand;
  if (path_total(cand) < path_total(best)) {
    release_path(best);
    return cand;
  }
  release_path(cand);
  return best;
}

bool hash_first(Query* q) {
  DBC* d = curr_thd()->dbc;
  int32_t mode = d ? d->opti_mode : g_def_optimize_mode;
  return mode == 0 || (q && (q->parallel > 1 || q->aggregates || q->group_exprs || q->order));
}

}  // namespace

Path* path_join(MemCtx*, Query* q, Path* a, Path* b, List* conds, int32_t jtype, List* exports,
                bool restrict_exports) {
  if (!a || !b) return nullptr;
  if (restrict_exports) exports = narrow_exports(exports, a, b);
  List *ka = nullptr, *kb = nullptr;
  get_join_keys(conds, a, b, &ka, &kb);
  Path* best;
  if (!ka) {
    best = make_nest_join_path(a, b, exports, jtype);
  } else {
    bool hash = hash_first(q);
    best = hash ? make_hash_join_path(a, b, ka, kb, exports, jtype) : nullptr;
    if ((jtype == JOIN_INNER || jtype == JOIN_RIGHT) && a->tag == T_ScanPath)
      best = keep_cheaper(best, make_idx_join_path(q, static_cast<ScanPath*>(a), b, conds, ka, kb, exports,
                                                   jtype == JOIN_RIGHT ? JOIN_RIGHT : JOIN_INNER));
    if ((jtype == JOIN_INNER || jtype == JOIN_LEFT) && b->tag == T_ScanPath)
      best = keep_cheaper(best, make_idx_join_path(q, static_cast<ScanPath*>(b), a, conds, kb, ka, exports,
                                                   jtype == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER));
    if (!best) best = make_hash_join_path(a, b, ka, kb, exports, jtype);
    if (hash || best->tag == T_HashJoinPath)
      best = keep_cheaper(best, make_merge_join_path(q, a, b, ka, kb, exports, jtype));
  }
  best->join_cond = and_all(conds);
  estimate_rows(best, a, b, ka, kb, jtype);
  return best;
}

PathPair* path_join2(MemCtx*, Query* q, PathPair* a, PathPair* b, List* conds, int32_t jtype, List* exports) {
  if (!a || !b || !a->first || !b->first) return nullptr;
  exports = narrow_exports(exports, a->first, b->first);
  List *ka = nullptr, *kb = nullptr;
  get_join_keys(conds, a->first, b->first, &ka, &kb);
  Path* as[2] = {a->first, a->second && a->second != a->first ? a->second : nullptr};
  Path* bs[2] = {b->first, b->second && b->second != b->first ? b->second : nullptr};
  Path* f = nullptr;
  Path* t = nullptr;
  auto offer = [&](Path* c) {
    if (!c) return;
    bool kf = !f || c->startup < f->startup;
    bool kt = !t || path_total(c) < path_total(t);
    if (!kf && !kt) {
      release_path(c);
      return;
    }
    if (kf) {
      if (f && f != t) release_path(f);
      f = c;
    }
    if (kt) {
      if (t && t != f) release_path(t);
      t = c;
    }
  };
  Path* la = nullptr;
  Path* lb = nullptr;
  for (Path* x : as) {
    if (!x) continue;
    for (Path* y : bs) {
      if (!y) continue;
      la = x;
      lb = y;
      if (ka) {
        offer(make_hash_join_path(x, y, ka, kb, exports, jtype));
        offer(make_merge_join_path(q, x, y, ka, kb, exports, jtype));
        if ((jtype == JOIN_INNER || jtype == JOIN_RIGHT) && x->tag == T_ScanPath)
          offer(make_idx_join_path(q, static_cast<ScanPath*>(x), y, conds, ka, kb, exports,
                                   jtype == JOIN_RIGHT ? JOIN_RIGHT : JOIN_INNER));
        if ((jtype == JOIN_INNER || jtype == JOIN_LEFT) && y->tag == T_ScanPath)
          offer(make_idx_join_path(q, static_cast<ScanPath*>(y), x, conds, kb, ka, exports,
                                   jtype == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER));
      } else if (!f) {
        offer(make_nest_join_path(x, y, exports, jtype));
      }
    }
  }
  if (!f) return nullptr;
  f->join_cond = and_all(conds);
  t->join_cond = f->join_cond;
  estimate_rows(f, la, lb, ka, kb, jtype);
  t->rows = f->rows;
  t->used = f->used;
  auto* pp = static_cast<PathPair*>(mc_alloc0(curr_mem(), sizeof(PathPair)));
  pp->first = f;
  pp->second = t;
  return pp;
}

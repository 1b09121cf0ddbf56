// Operator trees of query blocks: the path's operators, then ROWNUM, the
// grouping, window, DISTINCT and ORDER BY operators stacked above them. Every
// expression an operator delivers is rebound to a column reader of that
// operator, so the operators above read its row.
#include <algorithm>
#include <cmath>

#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/plan_ops.h"
#include "query/qv_expr_traver.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_group.h"
#include "query/qv_plan_target.h"
#include "query/qv_parse_oper.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"

namespace {

// The largest ORDER BY ... LIMIT reach kept in a heap; beyond it every row
// is sorted (and may spill), as the heap holds its rows in memory.
constexpr int64_t kTopNMax = 10000;

TypeID type_id_of(Expr* e) { return static_cast<TypeID>(e->type ? e->type->type_id : 0); }

Eval** new_evals(MemCtx* ctx, int n) {
  return static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
}

Eval** plan_list(MemCtx* ctx, List* exprs, int* n) {
  *n = length(exprs);
  Eval** a = new_evals(ctx, *n);
  int i = 0;
  for (List* l = exprs; l; l = lnext(l)) a[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  return a;
}

void rebind(MemCtx* ctx, List* exprs, Scan* s) {
  int i = 0;
  for (List* l = exprs; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    e->eval = make_scan_data(ctx, s, i, type_id_of(e));
  }
}

// The path's estimates on the operator built from it.
Scan* take_estimates(Scan* s, Path* p) {
  if (!s) return s;
  if (p->startup != 0 || p->run != 0) s->cost = p->startup + p->run;
  if (p->rows != 0) s->result_num = p->rows;
  return s;
}

// An index join: batches of driving (outer) rows, each batch one scan of the
// inner table's index with one search key per row. The search keys are the
// bounds of the join's key on its leading key columns, all equalities; the
// hash keys only group the batch's rows by value, so an equality pair whose
// two sides differ in type (whose bytes may differ for equal values) is left
// to the join condition, which every pair passes again.
Scan* plan_idx_join(MemCtx* ctx, Query* q, IdxJoinPath* p, uint16_t& step, uint8_t position) {
  JType jt = p->join_type == JOIN_INNER ? JT_INNER : JT_RIGHT;
  if (p->filter && jt == JT_INNER) {
    p->join_cond = make_and_expr(p->join_cond, p->filter);
    p->filter = nullptr;
  }
  auto* key = static_cast<BKey*>(p->key);
  if (!key || key->n <= 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Scan* outer = plan_path(ctx, q, p->outer, step, 2);
  if (!outer) return nullptr;
  // The index scan is begun with each batch's keys: its own bounds stay
  // open, which a plain begin reads as no row at all.
  ScanPath* in = p->inner;
  in->scan_kind = SK_BTREE;
  in->index = p->index;
  in->keys = nullptr;
  in->parti_restrains = nullptr;
  in->subparti_restrains = nullptr;
  Scan* inner = take_estimates(plan_table_scan(ctx, q, in, step, 1), in);
  rebind(ctx, in->exports, inner);
  int kn = key->n;
  Eval** kx = new_evals(ctx, kn);
  for (int j = 0; j < kn; j++) {
    QV_ASSERT(key->lows[j] && key->lows[j] == key->highs[j]);
    kx[j] = plan_expr(ctx, key->lows[j]);
  }
  int hn = 0;
  int pairs = std::min(length(p->inner_keys), length(p->outer_keys));
  Eval** ih = new_evals(ctx, pairs);
  Eval** oh = new_evals(ctx, pairs);
  List* a = p->inner_keys;
  List* b = p->outer_keys;
  for (; a && b; a = lnext(a), b = lnext(b)) {
    auto* x = static_cast<Expr*>(lfirst(a));
    auto* y = static_cast<Expr*>(lfirst(b));
    if (type_id_of(x) != type_id_of(y) || x->typmod != y->typmod) continue;
    ih[hn] = plan_expr(ctx, x);
    oh[hn++] = plan_expr(ctx, y);
  }
  int cols;
  Eval** tg = plan_list(ctx, p->exports, &cols);
  Scan* s = g_plan_ops.index_join(ctx, cols, tg, inner, outer, kn, kx, hn, ih, oh, plan_expr(ctx, p->join_cond),
                                  plan_expr(ctx, p->filter), jt, ++step, position);
  rebind(ctx, p->exports, s);
  s->path = p;
  return s;
}

// One input of a merge join and its key expressions over the operator the
// join reads. An input not already in key order goes through a sort of its
// exports and keys, ascending on the keys.
Scan* plan_merge_side(MemCtx* ctx, Query* q, Path* p, List* keys, int nk, bool sort, uint16_t& step,
                      uint8_t position, Eval*** key_evals) {
  Scan* child = plan_path(ctx, q, p, step, sort ? 1 : position);
  if (!child) return nullptr;
  Eval** kx = new_evals(ctx, nk);
  List* k = keys;
  if (!sort) {
    for (int i = 0; i < nk; i++, k = lnext(k)) kx[i] = plan_expr(ctx, static_cast<Expr*>(lfirst(k)));
    *key_evals = kx;
    return child;
  }
  int ne = length(p->exports);
  Eval** ev = new_evals(ctx, ne + nk);
  int n = 0;
  for (List* l = p->exports; l; l = lnext(l)) ev[n++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  auto* items = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(nk > 0 ? nk : 1)));
  for (int i = 0; i < nk; i++, k = lnext(k)) {
    auto* e = static_cast<Expr*>(lfirst(k));
    ev[n] = plan_expr(ctx, e);
    CmpItem& c = items[i];
    c.column = n++;
    c.direction = 1;
    c.type_id = type_id_of(e);
    c.compare = e->type->compare;
    if (i > 0) items[i - 1].next = &c;
  }
  Scan* s = g_plan_ops.order_by(ctx, child, n, ev, items, 0, false, false, false, ++step, position);
  double rows = child->result_num;
  s->result_num = rows;
  s->cost = child->cost + (rows > 1 ? rows * std::log2(rows) : 0);
  rebind(ctx, p->exports, s);
  k = keys;
  for (int i = 0; i < nk; i++, k = lnext(k)) kx[i] = make_scan_data(ctx, s, ne + i, type_id_of(static_cast<Expr*>(lfirst(k))));
  *key_evals = kx;
  return s;
}

Scan* plan_join(MemCtx* ctx, Query* q, Path* p, uint16_t& step, uint8_t position) {
  // Inner joins take the filter into the join condition; an outer join's
  // filter applies to the joined and NULL-extended rows alike, so it stays
  // the operator's filter.
  int32_t jt = p->tag == T_NestJoinPath    ? static_cast<NestJoinPath*>(p)->join_type
               : p->tag == T_MergeJoinPath ? static_cast<MergeJoinPath*>(p)->join_type
                                           : static_cast<HashJoinPath*>(p)->join_type;
  if (p->filter && jt == JOIN_INNER) {
    p->join_cond = make_and_expr(p->join_cond, p->filter);
    p->filter = nullptr;
  }
  Scan* s = nullptr;
  if (p->tag == T_NestJoinPath) {
    auto* n = static_cast<NestJoinPath*>(p);
    Scan* outer = plan_path(ctx, q, n->outer, step, 1);
    if (!outer) return nullptr;
    outer->keep_latch = 0;
    Scan* inner = plan_path(ctx, q, n->inner, step, 2);
    if (!inner) return nullptr;
    rebind(ctx, n->inner->exports, inner);
    int cols;
    Eval** tg = plan_list(ctx, p->exports, &cols);
    s = g_plan_ops.nest_join(ctx, cols, tg, outer, inner, plan_expr(ctx, p->join_cond), plan_expr(ctx, p->filter),
                           static_cast<JType>(jt), true, ++step, position);
  } else if (p->tag == T_MergeJoinPath) {
    auto* m = static_cast<MergeJoinPath*>(p);
    int nk = std::min(length(m->outer_keys), length(m->inner_keys));
    Eval** ok;
    Eval** ik;
    Scan* outer = plan_merge_side(ctx, q, m->outer, m->outer_keys, nk, m->sort_outer, step, 1, &ok);
    if (!outer) return nullptr;
    Scan* inner = plan_merge_side(ctx, q, m->inner, m->inner_keys, nk, m->sort_inner, step, 2, &ik);
    if (!inner) return nullptr;
    auto* cmps = static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<size_t>(nk > 0 ? nk : 1)));
    List* a = m->outer_keys;
    for (int i = 0; i < nk; i++, a = lnext(a)) cmps[i] = static_cast<Expr*>(lfirst(a))->type->compare;
    int cols;
    Eval** tg = plan_list(ctx, p->exports, &cols);
    s = g_plan_ops.merge_join(ctx, cols, tg, outer, inner, nk, ok, ik, cmps, plan_expr(ctx, p->join_cond),
                              plan_expr(ctx, p->filter), static_cast<JType>(jt), ++step, position);
  } else {
    auto* h = static_cast<HashJoinPath*>(p);
    Scan* build = plan_path(ctx, q, h->build, step, 2);
    if (!build) return nullptr;
    Scan* probe = plan_path(ctx, q, h->probe, step, 1);
    if (!probe) return nullptr;
    int nk = std::min(length(h->probe_keys), length(h->build_keys));
    Eval** pk = new_evals(ctx, nk);
    Eval** bk = new_evals(ctx, nk);
    List* a = h->probe_keys;
    List* b = h->build_keys;
    for (int i = 0; i < nk; i++, a = lnext(a), b = lnext(b)) {
      pk[i] = plan_expr(ctx, static_cast<Expr*>(lfirst(a)));
      bk[i] = plan_expr(ctx, static_cast<Expr*>(lfirst(b)));
    }
    int cols;
    Eval** tg = plan_list(ctx, p->exports, &cols);
    s = g_plan_ops.hash_join(ctx, cols, tg, probe, build, nk, pk, bk, plan_expr(ctx, p->join_cond),
                           plan_expr(ctx, p->filter), static_cast<JType>(jt), ++step, position);
  }
  rebind(ctx, p->exports, s);
  s->path = p;
  return s;
}

// The subquery of a pulled-up sublink behind a SubQry whose columns are its
// targets (second input of the sublink join).
Scan* plan_sublk_subqry(MemCtx* ctx, Query* s, uint16_t& step) {
  Scan* plan = path_and_plan(ctx, s, step, 1);
  if (!plan) return nullptr;
  int cols;
  Eval** tg = plan_list(ctx, s->targets, &cols);
  Scan* sq = g_plan_ops.sub_qry(ctx, cols, tg, plan, nullptr, nullptr, ++step, 2);
  sq->result_num = plan->result_num;
  rebind(ctx, s->targets, sq);
  return sq;
}

// The sublink's left operands with their types and comparison functions,
// and the subquery column each is compared with.
struct SublkLefts {
  int n;
  Eval** lefts;
  TypeID* types;
  CmpFn* cmps;
  int32_t* map;
};

SublkLefts plan_sublk_lefts(MemCtx* ctx, ExprSubLink* l, int cols) {
  SublkLefts r{};
  int n = length(l->lefts);
  r.n = n;
  r.lefts = new_evals(ctx, n);
  r.types = static_cast<TypeID*>(mc_alloc0(ctx, sizeof(TypeID) * static_cast<size_t>(n > 0 ? n : 1)));
  r.cmps = static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<size_t>(n > 0 ? n : 1)));
  int i = 0;
  for (List* c = l->lefts; c; c = lnext(c), i++) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e->type || !e->type->compare)
      qv_raise(ERR_ERROR, err::TYPE_NO_CMP_FUNC, e->type && e->type->name ? e->type->name : "");
    r.lefts[i] = plan_expr(ctx, e);
    r.types[i] = type_id_of(e);
    r.cmps[i] = e->type->compare;
  }
  r.map = l->col_map;
  if (!r.map) {
    r.map = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(cols > 0 ? cols : 1)));
    for (int k = 0; k < cols; k++) r.map[k] = k;
  }
  return r;
}

// A pulled-up sublink over a path of the block: the subquery behind a
// SubQry as the second input of a HashLink that keeps the outer rows for
// which the sublink holds.
Scan* plan_hash_sublk(MemCtx* ctx, Query* q, HashSublkPath* p, uint16_t& step, uint8_t position) {
  ExprSubLink* l = p->sublink;
  Scan* sq = plan_sublk_subqry(ctx, l->sub, step);
  if (!sq) return nullptr;
  ++step;
  Scan* outer = plan_path(ctx, q, p->outer, step, 1);
  if (!outer) return nullptr;
  SublkLefts a = plan_sublk_lefts(ctx, l, sq->col_num);
  // Without correlation the keys are the left operands themselves, and an
  // ALL sublink is NOT IN, whose NULL rule the operator is told to keep.
  int nk = a.n;
  Eval** keys = l->corr_outer ? plan_list(ctx, l->corr_outer, &nk) : a.lefts;
  bool not_in = l->kind == SUBLK_ALL && !l->corr_outer;
  Scan* h = g_plan_ops.hash_link(ctx, l->kind, l->op, outer, sq, a.n, a.lefts, a.map, a.types, a.cmps, nk, keys,
                                 plan_expr(ctx, p->filter), plan_expr(ctx, l->corr_cond), l->op_flag, 7, not_in,
                                 ++step, position);
  rebind(ctx, p->outer->exports, h);
  h->path = p;
  return h;
}

// "ROWNUM of s <op> bound": the counter of s read in a scope of its own, so
// that no block of the statement is marked by the comparison.
Eval* counter_test(MemCtx* ctx, Scan* s, const char* op, int64_t bound) {
  auto* scope = new_qnode<Query>(T_Query);
  scope->plan_top = s;
  auto* r = new_qnode<ExprRowNum>(T_ExprRowNum);
  r->name = const_cast<char*>("ROWNUM");
  r->type = SysTypeI4;
  r->typmod = -1;
  r->qry = scope;
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = SysTypeI8;
  c->typmod = -1;
  var_set(&c->value, bound);
  return plan_expr(ctx, typed_oper(scope, op, r, c, nullptr));
}

// LIMIT and OFFSET of a nested block, which the statement's root does not
// see: a SubQry that ends after offset + limit rows and, with an offset, one
// above it that passes only the rows the lower one counted past the offset.
// The block's targets are then read from the top one.
Scan* plan_limit(MemCtx* ctx, Query* q, Scan* top, uint16_t& step, uint8_t position) {
  int64_t limit = q->limit;
  int64_t offset = q->offset > 0 ? q->offset : 0;
  if (limit < 0 && offset == 0) return top;
  int cols;
  Eval** tg = plan_list(ctx, q->targets, &cols);
  Scan* upto = g_plan_ops.sub_qry(ctx, cols, tg, top, nullptr, nullptr, ++step,
                                  static_cast<uint8_t>(offset > 0 ? 1 : position));
  upto->result_num = top->result_num;
  if (limit >= 0) {
    static_cast<SubQry*>(upto)->stop_cond = counter_test(ctx, upto, "<=", offset + limit);
    if (upto->result_num > static_cast<double>(limit)) upto->result_num = static_cast<double>(limit);
  }
  rebind(ctx, q->targets, upto);
  Scan* s = upto;
  if (offset > 0) {
    tg = plan_list(ctx, q->targets, &cols);
    s = g_plan_ops.sub_qry(ctx, cols, tg, upto, counter_test(ctx, upto, ">", offset), nullptr, ++step, position);
    s->result_num = upto->result_num;
    rebind(ctx, q->targets, s);
  }
  // Applied here once: a plan built again over the block sees none.
  q->limit = -1;
  q->offset = 0;
  return s;
}

// A pulled-up sublink decided in batches through a B-tree index: variant 1
// stores the outer rows and begins the index scan of the subquery's table
// with their keys; variant 0 stores the subquery's rows and begins an index
// scan of the outer table with theirs. The path's filter reads the outer row
// only, so it goes onto the outer side, where it also holds for the
// anti-join kinds.
Scan* plan_idx_sublk(MemCtx* ctx, Query* q, IdxSublkPath* p, uint16_t& step, uint8_t position) {
  ExprSubLink* l = p->sublink;
  Query* s = l->sub;
  auto* key = static_cast<BKey*>(p->key);
  if (!key || key->n <= 0 || !s || !s->path || (p->variant == 0 && p->outer->tag != T_ScanPath))
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (p->filter) {
    p->outer->filter = make_and_expr(p->outer->filter, p->filter);
    p->filter = nullptr;
  }
  // The probed side's scan: the index with placeholder bounds, the keys
  // coming from the operator.
  auto probed = [&](ScanPath* sp) {
    sp->scan_kind = SK_BTREE;
    sp->index = p->index;
    sp->keys = nullptr;
  };
  Path* outer_path = p->outer;
  if (p->variant == 1) {
    if (s->path->tag != T_ScanPath) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    probed(static_cast<ScanPath*>(s->path));
  } else {
    auto* o = reinterpret_cast<ScanPath*>(newNode(static_cast<int>(sizeof(ScanPath)), T_ScanPath));
    *o = *static_cast<ScanPath*>(p->outer);
    probed(o);
    outer_path = o;
  }
  Scan* sq = plan_sublk_subqry(ctx, s, step);
  if (!sq) return nullptr;
  Scan* outer = plan_path(ctx, q, outer_path, step, 1);
  if (!outer) return nullptr;
  if (p->variant == 0) outer->keep_latch = 0;
  SublkLefts a = plan_sublk_lefts(ctx, l, sq->col_num);
  int nh;
  Eval** hash = plan_list(ctx, l->corr_outer ? l->corr_outer : l->lefts, &nh);
  // Key column j's bound is computed on a row of the batch side.
  Eval** kx = new_evals(ctx, key->n);
  for (int j = 0; j < key->n; j++) kx[j] = plan_expr(ctx, key->lows[j]);
  Scan* x = g_plan_ops.index_link(ctx, l->kind, l->op, outer, sq, key->n, kx, a.n, a.lefts, a.map, a.types, a.cmps,
                                  nh, hash, plan_expr(ctx, l->corr_cond), l->op_flag, 7,
                                  p->variant == 1 ? IL_OUTER_BATCHED : IL_SUBQUERY_BATCHED, ++step, position);
  rebind(ctx, p->outer->exports, x);
  x->path = p;
  return x;
}

}  // namespace

Query* outermost(Query* q) {
  while (q->parent) q = q->parent;
  return q;
}

Scan* plan_path(MemCtx* ctx, Query* q, Path* p, uint16_t& step, uint8_t position) {
  check_stack();
  if (!p) return nullptr;
  Scan* s;
  switch (p->tag) {
    case T_ScanPath: {
      s = plan_table_scan(ctx, q, static_cast<ScanPath*>(p), step, position);
      int kind = outermost(q)->kind;
      if (s && (kind == QRY_UPDATE || kind == QRY_DELETE)) s->keep_latch = 0;
      break;
    }
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_MergeJoinPath:
      s = plan_join(ctx, q, p, step, position);
      break;
    case T_SubQryPath:
      s = plan_sub_qry(ctx, q, p, step, position);
      break;
    case T_SubJoinPath:
      s = plan_sub_join(ctx, q, p, step, position);
      break;
    case T_SetOpPath:
      s = plan_setop(ctx, q, p, step, position);
      break;
    case T_WithScanPath:
      s = plan_with_scan(ctx, q, p, step, position);
      break;
    case T_IdxJoinPath:
      s = plan_idx_join(ctx, q, static_cast<IdxJoinPath*>(p), step, position);
      break;
    case T_HashSublkPath:
      s = plan_hash_sublk(ctx, q, static_cast<HashSublkPath*>(p), step, position);
      break;
    case T_IdxSublkPath:
      s = plan_idx_sublk(ctx, q, static_cast<IdxSublkPath*>(p), step, position);
      break;
    default:
      return nullptr;
  }
  return take_estimates(s, p);
}

Scan* plan_sub_qry(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t position) {
  auto* p = static_cast<SubQryPath*>(path);
  if (p->rel->scan) return p->rel->scan;
  if (p->rel->tag != T_RSubQry) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* rel = static_cast<RSubQry*>(p->rel);
  Query* sub = rel->query;
  int8_t serial = sub->has_rownum ? 1 : 0;
  for (List* l = sub->sublinks; l && !serial; l = lnext(l))
    if (check_above_depend(static_cast<ExprSubLink*>(lfirst(l))->sub, sub) != 0) serial = 1;
  Scan* child = plan_query(ctx, sub, p->sub, step, 1, true);
  if (!child) return nullptr;
  int cols;
  Eval** tg;
  if (p->exports) {
    if (p->filter) traver_expr(p->filter, pick_expr_fields, q, &p->exports);
    cols = length(p->exports);
    tg = new_evals(ctx, cols);
    int i = 0;
    for (List* l = p->exports; l; l = lnext(l)) {
      auto* a = static_cast<ExprAttr*>(lfirst(l));
      Expr* t = a->tag == T_ExprAttr ? static_cast<Expr*>(nth(a->col, sub->targets)) : nullptr;
      if (!t) qv_raise(ERR_ERROR, err::EXPR);
      tg[i++] = plan_expr(ctx, t);
    }
  } else {
    tg = plan_list(ctx, sub->targets, &cols);
  }
  Eval* where = plan_expr(ctx, sub->where);
  auto* s = static_cast<SubQry*>(g_plan_ops.sub_qry(ctx, cols, tg, child, nullptr, nullptr, ++step, position));
  s->single_instance = static_cast<uint8_t>(serial);
  s->result_num = child->result_num;
  s->path = p;
  rel->scan = s;
  if (p->exports) rebind(ctx, p->exports, s);
  // The block's WHERE reads the child's row; the path's filter, planned once
  // the exports read this operator, reads the targets computed before it.
  Eval* f = plan_expr(ctx, p->filter);
  s->filter = where && f ? make_bool_and(ctx, where, f) : where ? where : f;
  return s;
}

Expr* redir_subjoin_expr(Expr* e, void* join, void*) {
  if (e->tag != T_ExprAttr) return e;
  auto* a = static_cast<ExprAttr*>(e);
  auto* j = static_cast<Relation*>(join);
  if (a->rel != j || a->col < 0 || a->col >= j->ncols || !j->cols[a->col]->src) return e;
  return j->cols[a->col]->src;
}

Scan* plan_sub_join(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t position) {
  auto* p = static_cast<SubJoinPath*>(path);
  auto* scratch = new_qnode<Query>(T_Query);
  scratch->parent = q;
  scratch->owner = q->owner;
  if (p->filter) {
    auto* c = static_cast<ExprConst*>(p->filter);
    if (p->filter->tag == T_ExprConst && var_present(&c->value) && c->value.data.bytes[0] == 0) {
      p->join->filter = p->filter;
    } else {
      Expr* f = traver_modify_expr(p->filter, redir_subjoin_expr, p->rel, q);
      p->join->filter = make_and_expr(p->join->filter, f);
    }
  }
  Scan* s = plan_path(ctx, scratch, p->join, step, position);
  if (!s) return nullptr;
  p->rel->scan = s;
  rebind(ctx, p->exports, s);
  return s;
}

Scan* plan_setop(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t position) {
  auto* p = static_cast<SetOpPath*>(path);
  RSetOp* r = p->setop;
  if (r->scan) return r->scan;
  Scan* left = plan_path(ctx, q, p->left, step, 1);
  if (!left) return nullptr;
  Scan* right = plan_path(ctx, q, p->right, step, 2);
  if (!right) return nullptr;
  // The arms' column counts agree after the analysis; a tree that breaks
  // that would make the operator read past the right row.
  if (left->col_num != right->col_num) qv_raise(ERR_ERROR, err::EXPR);
  auto* types = static_cast<TypeID*>(mc_alloc0(ctx, sizeof(TypeID) * static_cast<size_t>(left->col_num + 1)));
  for (int i = 0; i < left->col_num && i < r->ncols; i++)
    types[i] = r->cols[i]->type ? static_cast<TypeID>(r->cols[i]->type->type_id) : TYPE_NULL;
  Scan* s = g_plan_ops.set_oper(ctx, left, right, r->op_kind, r->all != 0, types, ++step, position);
  r->scan = s;
  return s;
}

Scan* plan_with_scan(MemCtx* ctx, Query*, Path* path, uint16_t& step, uint8_t position) {
  auto* p = static_cast<WithScanPath*>(path);
  RWithRef* rel = p->rel;
  if (rel->scan) return rel->scan;
  // Items are planned by the statement's root planner before its blocks; a
  // statement kind that plans none cannot read one.
  WithQry* with = rel->with_item ? rel->with_item->with_op : nullptr;
  if (!with) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int cols;
  Eval** tg = plan_list(ctx, p->exports, &cols);
  Eval* filter = plan_expr(ctx, p->filter);
  Scan* s = g_plan_ops.with_ref(ctx, cols, tg, with, filter, ++step, position);
  rebind(ctx, p->exports, s);
  rel->scan = s;
  return s;
}

WithQry* plan_with_item(MemCtx* ctx, Query*, RSubQry* item) {
  Query* block = item->query;
  if (!block) qv_raise(ERR_ERROR, err::EXPR);
  uint16_t& step = curr_thd()->plan_steps;
  Scan* plan = path_and_plan(ctx, block, step, 1);
  if (!plan) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int cols;
  Eval** tg = plan_list(ctx, block->targets, &cols);
  WithQry* w = g_plan_ops.with_qry(ctx, cols, tg, plan, ++step);
  item->with_op = w;
  return w;
}

Scan* plan_sort(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t position) {
  int t = length(q->targets);
  int o = length(q->order);
  // Targets, then the ORDER BY expressions not among them.
  Eval** ev = new_evals(ctx, t + o);
  Expr** cols = static_cast<Expr**>(mc_alloc0(ctx, sizeof(Expr*) * static_cast<size_t>(t + o + 1)));
  int n = 0;
  for (List* l = q->targets; l; l = lnext(l)) {
    cols[n] = static_cast<Expr*>(lfirst(l));
    ev[n] = plan_expr(ctx, cols[n]);
    n++;
  }
  int nk_max = o + t;
  auto* keys = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(nk_max > 0 ? nk_max : 1)));
  bool* named = static_cast<bool*>(mc_alloc0(ctx, static_cast<size_t>(t + o + 1)));
  int nk = 0;
  auto add_key = [&](int col, int dir, int8_t nulls_first) {
    Expr* e = cols[col];
    if (!e->type || !e->type->compare)
      qv_raise(ERR_ERROR, err::NO_COMP_FUNC, e->type && e->type->name ? e->type->name : "");
    CmpItem& k = keys[nk];
    k.column = col;
    k.direction = dir;
    k.type_id = type_id_of(e);
    k.compare = e->type->compare;
    k.nulls_first = static_cast<uint8_t>(nulls_first);
    if (nk > 0) keys[nk - 1].next = &k;
    named[col] = true;
    nk++;
  };
  for (List* l = q->order; l; l = lnext(l)) {
    auto* it = static_cast<SortItem*>(lfirst(l));
    int p = 0;
    while (p < t && cols[p] != it->expr) p++;
    if (p == t) {
      p = n;
      cols[n] = it->expr;
      ev[n] = plan_expr(ctx, it->expr);
      n++;
    }
    add_key(p, it->dir, it->nulls_first);
  }
  if (q->distinct)
    for (int p = 0; p < t; p++)
      if (!named[p]) add_key(p, 1, 0);
  int limit = 0;
  if (q->with_ties) {
    limit = q->limit;
    q->limit = -1;
  }
  Scan* s = g_plan_ops.order_by(ctx, child, n, ev, nk ? keys : nullptr, limit, q->distinct != 0, q->siblings != 0,
                                false, ++step, position);
  double rows = child->result_num;
  s->result_num = rows;
  s->cost = child->cost + (rows > 0 ? rows * std::log(rows) : 0);
  // ORDER BY ... LIMIT: the sort keeps only the rows the limit can reach
  // (OFFSET included) in a bounded heap. Not under DISTINCT, whose duplicates
  // are dropped after sorting, WITH TIES, which reads past the limit, nor
  // ORDER SIBLINGS BY; a large limit sorts everything as before.
  int64_t reach = q->limit >= 0 ? q->limit + (q->offset > 0 ? q->offset : 0) : -1;
  if (reach > 0 && reach <= kTopNMax && !q->distinct && !q->with_ties && !q->siblings && nk) {
    static_cast<OrderBy*>(s)->top_n = reach;
    if (s->result_num > static_cast<double>(reach)) s->result_num = static_cast<double>(reach);
    s->cost = child->cost + (rows > 0 ? rows * std::log2(static_cast<double>(reach) + 1) : 0);
  }
  q->order = nullptr;
  int i = 0;
  for (List* l = q->targets; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    e->eval = make_scan_data(ctx, s, i, type_id_of(e));
  }
  return s;
}

Scan* plan_query(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t position, bool caller_wraps) {
  check_stack();
  int mask = (q->has_rownum ? 1 : 0) | (q->connect_by ? 2 : 0) | (q->aggregates ? 4 : 0) | (q->group_exprs ? 8 : 0) |
             (q->windows ? 16 : 0) | (q->order ? 32 : 0) | (q->distinct ? 64 : 0);
  int16_t par = static_cast<int16_t>(q->parallel);
  // The outermost block's LIMIT and OFFSET are the plan root's.
  bool limited = q->parent && (q->limit >= 0 || q->offset > 0);
  const uint8_t outer_pos = position;
  if (limited) position = 1;
  if (!limited && !q->order && !q->distinct && ((caller_wraps && mask <= 1) || mask == 0)) {
    Scan* s = plan_path(ctx, q, path, step, position);
    if (s) s->para_num = par;
    q->plan_top = s;
    return s;
  }
  Scan* top = plan_path(ctx, q, path, step, 1);
  if (!top) return nullptr;
  top->para_num = par;
  q->plan_top = top;
  if (mask & 1) {
    mask &= ~1;
    int cols;
    Eval** tg = plan_list(ctx, q->exports, &cols);
    // Built before its WHERE is planned; the condition reads the block's
    // row counter (plan_top).
    auto* s = static_cast<SubQry*>(
        g_plan_ops.sub_qry(ctx, cols, tg, top, nullptr, nullptr, ++step, static_cast<uint8_t>(mask ? 1 : position)));
    s->single_instance = 1;
    s->filter = plan_expr(ctx, q->where);
    s->result_num = top->result_num;
    s->para_num = par;
    q->where = nullptr;
    rebind(ctx, q->exports, s);
    q->has_rownum = 0;
    top = s;
  }
  if (mask & 2) {
    mask &= ~2;
    top = plan_level_tree(ctx, q, top, step, static_cast<uint8_t>(mask ? 1 : position));
    top->para_num = par;
  }
  if (mask & (4 | 8)) {
    mask &= ~(4 | 8);
    top = plan_grouping(ctx, q, top, path ? path->rows : top->result_num, step,
                        static_cast<uint8_t>(mask & (16 | 32 | 64) ? 1 : position));
  }
  if (mask & 16) {
    top = plan_window(ctx, q, top, step, static_cast<uint8_t>(q->order || q->distinct ? 1 : position));
    top->para_num = par;
  }
  if (q->order) {
    top = plan_sort(ctx, q, top, step, position);
    top->para_num = par;
  } else if (q->distinct) {
    int cols;
    Eval** tg = plan_list(ctx, q->targets, &cols);
    double r = top->result_num;
    uint32_t expect = r < 200 ? 200u : r > 1048576 ? 1048576u : static_cast<uint32_t>(r);
    Scan* d = g_plan_ops.distinct(ctx, top, tg, cols, expect, ++step, position);
    rebind(ctx, q->targets, d);
    d->para_num = par;
    top = d;
  }
  if (limited) {
    top = plan_limit(ctx, q, top, step, outer_pos);
    top->para_num = par;
  }
  return top;
}

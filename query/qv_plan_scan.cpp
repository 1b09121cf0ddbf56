// Table scans of ScanPaths: the operator by table kind and scan kind, and the
// split of the path's filter into the part evaluated where the rows are read
// and the part the scan evaluates on each row it has received.
#include <cstring>

#include "query/eval_node.h"
#include "query/func_table.h"
#include "query/plan_ops.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_parti_restrain.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "storage/heap_table.h"
#include "types/rowid.h"
#include "types/ttype.h"
#include "catalog/cata_remote.h"
#include "catalog/cata_scan_ops.h"

// Turns a ScanPath into an executable Scan. Control enters at plan_table_scan; any_table_scan then
// picks a planner by row positions or by index and key, and otherwise by table kind. Planners that
// split the filter resolve their search keys first, then call split_and_target, create the
// operator through g_plan_ops and tie it to the path. The path's export list is shared throughout:
// entry i becomes output column i, so the list must not change between planning the targets and
// rebinding them. The caller's step counter advances once for the operator and once more when a
// post filter is left.
int8_t expr_can_remote_exec(Expr* e, void* query, void* relation) {
  switch (e->tag) {
    case T_ExprSubLink: {
      auto* s = static_cast<ExprSubLink*>(e);
      // A subquery with left operands, or one for which check_above_depend reports a dependence,
      // keeps its condition with the scan. Other subqueries do not stand in the way of pushing.
      if (s->lefts || check_above_depend(s->sub, static_cast<Query*>(query)) != 0) return 0;
      return -1;
    }
    // Row numbers and hierarchy levels come from the running query, not from the stored row, so
    // they cannot be computed where the row is read.
    case T_ExprRowNum:
    case T_ExprLevelPseudo:
      return 0;
    case T_ExprFunc: {
      auto* f = static_cast<ExprFunc*>(e);
      // Member routines, and stored routines (which may read anything).
      if (f->call_kind != 0) return 0;
      return -1;
    }
    case T_ExprConstructor:
      return static_cast<ExprConstructor*>(e)->routine ? 0 : -1;
    case T_ExprOp:
      // The index's CONTAINS reads the index, whose tablets lie anywhere and
      // which the node of the rows may not have open.
      return contains_ft_index(static_cast<ExprOp*>(e)) ? 0 : -1;
    case T_ExprAttr: {
      auto* a = static_cast<ExprAttr*>(e);
      // A column of another relation is not in the row being read. The relation is compared by
      // pointer, so the caller must pass the same object the attributes refer to.
      if (a->rel != relation) return 0;
      if (a->type && a->type->lob_flag) return 0;
      return -1;
    }
    // Node kinds not listed raise no objection. A new kind that needs the state of the running
    // query must get its own case here, or its conditions will be pushed.
    default:
      return -1;
  }
}

// Returns the conditions that must stay with the scan and leaves the others in *filter; either
// part may be null. For a AND (b AND c) where only b must stay, the inner call leaves c and
// returns b, and the outer one leaves a AND c and returns b.
Expr* split_filter(Query* query, Relation* relation, Expr** filter) {
  check_stack();
  Expr* f = *filter;
  if (!f) return nullptr;
  if (f->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(f);
    Expr* l = b->left;
    Expr* r = b->right;
    Expr* ls = split_filter(query, relation, &l);
    Expr* rs = split_filter(query, relation, &r);
    // With nothing to keep back, *filter still holds the original AND node, so no new nodes are
    // built for a filter that is pushed whole.
    if (!ls && !rs) return nullptr;
    *filter = make_and_expr(l, r);
    return make_and_expr(ls, rs);
  }
  // Anything but an AND is judged as one piece: in x = 1 OR ROWNUM < 5 the ROWNUM keeps the entire
  // OR local, because half of an OR cannot reject a row on its own.
  if (traver_check_expr(f, expr_can_remote_exec, query, relation) == 0) {
    *filter = nullptr;
    return f;
  }
  return nullptr;
}

// Traversal callback that collects the relation's column nodes. The list is passed by the address
// of its head, since the first append to an empty list changes the head.
int8_t pick_fields(Expr* e, void* relation, void* list) {
  auto** l = static_cast<List**>(list);
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->rel == relation) {
    // Duplicates are found by node identity, not by column. Two nodes naming the same column both
    // get an entry, which they need because rebind_exports sets the eval of each listed node
    // separately.
    for (List* c = *l; c; c = lnext(c))
      if (lfirst(c) == e) return 1;
    *l = lappend(*l, e);
  } else if (e->tag == T_ExprSubLink) {
    // A subquery may refer to this relation's columns in its own conditions, so its path filter
    // and its WHERE are searched with the same callback and list.
    Query* sub = static_cast<ExprSubLink*>(e)->sub;
    if (sub) {
      if (sub->path) traver_expr(sub->path->filter, pick_fields, relation, list);
      traver_expr(sub->where, pick_fields, relation, list);
    }
  }
  return 1;
}

namespace {

Eval** plan_exports(MemCtx* ctx, List* exports, int* n) {
  *n = length(exports);
  // At least one slot is allocated, so an empty export list still gives an array while *n is 0.
  auto** tg = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(*n > 0 ? *n : 1)));
  int i = 0;
  for (List* l = exports; l; l = lnext(l)) tg[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  return tg;
}

// Redirects each exported node to the matching output column of the scan, so that operators above
// read the scan's row. It must run after plan_exports, which plans the same nodes as the scan's
// own inputs, and with the list in the same order.
void rebind_exports(MemCtx* ctx, List* exports, Scan* s) {
  int i = 0;
  for (List* l = exports; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    e->eval = make_scan_data(ctx, s, i, static_cast<TypeID>(e->type ? e->type->type_id : 0));
  }
}

// Common steps 1 to 3: the local part split off a copy of the filter, the
// columns it reads added to the exports, and the targets planned.
struct Split {
  // Null when the path has no filter or when all of it stays local.
  Expr* pushed;
  Expr* local;
  Eval* pushed_eval;
  Eval** targets;
  int col_num;
};

Split split_and_target(MemCtx* ctx, Query* q, ScanPath* p) {
  Split s{};
  // The split works on a copy, so the path keeps its own filter until the finished scan puts the
  // recombined copy in its place.
  s.pushed = p->filter ? Copy_Expr(p->filter) : nullptr;
  s.local = split_filter(q, p->rel, &s.pushed);
  s.pushed_eval = plan_expr(ctx, s.pushed);
  // The local part runs on the scan's output row, so its columns must be exported even if nothing
  // above needs them. This has to precede plan_exports, or they would be missing from both the
  // targets and col_num.
  if (s.local) traver_expr(s.local, pick_fields, p->rel, &p->exports);
  s.targets = plan_exports(ctx, p->exports, &s.col_num);
  return s;
}

// Ties a keyed scan (index-organised, B-tree, bitmap, full-text, R-tree,
// row positions) to its path: the exports, the conditions left local as its
// post filter (one more step) and the path's whole filter.
template <class KeyedScan>
Scan* finish_idx_scan(MemCtx* ctx, ScanPath* p, const Split& s, KeyedScan* scan, uint16_t& step) {
  // Rebinding comes before the post filter is planned, because the columns of that filter must be
  // read from the scan's output and not from the stored row.
  rebind_exports(ctx, p->exports, scan);
  p->rel->scan = scan;
  if (s.local) {
    scan->post_filter = plan_expr(ctx, s.local);
    // The post filter counts as a step of its own. If the counter was 4 before the scan, the scan
    // took 5 and the counter ends at 6; without a local part it stays at 5.
    step++;
  }
  // Both parts are joined again so that the path still describes every condition applied, wherever
  // it is evaluated. The pushed conditions now come first, whatever their order was.
  p->filter = make_and_expr(s.pushed, s.local);
  scan->path = p;
  return scan;
}

}  // namespace

namespace {

// An index-organised table: IotScan over key_sets ranges (0: every row).
Scan* plan_iot_scan(MemCtx* ctx, Query* q, ScanPath* p, IKey* lows, IKey* highs, int32_t key_sets, uint16_t& step,
                    uint8_t position) {
  Table* t = p->rel->table;
  Split s = split_and_target(ctx, q, p);
  auto* scan = static_cast<IotScan*>(g_plan_ops.iot_scan(ctx, t, s.targets, s.col_num, lows, highs, key_sets,
                                                         s.pushed_eval, nullptr, p->rel->flag0 != 0, ++step,
                                                         position));
  return finish_idx_scan(ctx, p, s, scan, step);
}

}  // namespace

Scan* plan_seq_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  if (!t) qv_raise(ERR_ERROR, err::TAB_INVALID);
  switch (t->tab_kind) {
    case 0: {
      Split s = split_and_target(ctx, q, p);
      IKey *pl = nullptr, *ph = nullptr, *sl = nullptr, *sh = nullptr;
      int pn = 0, sn = 0;
      // Without restrictions at a partition level, its bounds stay null and its count 0.
      if (p->parti_restrains) pn = plan_parti_restrains(ctx, t->parti_key_num, p->parti_restrains, &pl, &ph);
      if (p->subparti_restrains)
        sn = plan_parti_restrains(ctx, t->subparti_key_num, p->subparti_restrains, &sl, &sh);
      auto* scan = static_cast<SeqScan*>(g_plan_ops.seq_scan(ctx, t, s.targets, s.col_num, pl, ph, pn, sl, sh, sn,
                                                             s.pushed_eval, nullptr, p->rel->flag0 != 0, ++step,
                                                             position));
      rebind_exports(ctx, p->exports, scan);
      p->rel->scan = scan;
      // As in finish_idx_scan, the local part is planned only after the exports are rebound to the
      // scan.
      if (s.local) {
        scan->post_filter = plan_expr(ctx, s.local);
        step++;
      }
      p->filter = make_and_expr(s.pushed, s.local);
      scan->path = p;
      return scan;
    }
    case 2:
    case 3: {
      // File tables read their own file; the cluster-wide form of a log
      // table (SYS_ALL_ERROR_LOG) reads this node's log file, as the other
      // cluster-wide tables give this node's rows until rows stream in from
      // the other nodes.
      bool file = t->tab_kind == 2;
      int n = 0;
      Eval** targets = plan_exports(ctx, p->exports, &n);
      // The filter is handed over whole, with no split: no columns are added to the exports, there
      // is no post filter, and the operator takes a single step. It is planned before the
      // rebinding below, while the exported nodes do not yet point at this scan.
      Scan* scan = (file ? g_plan_ops.file_scan : g_plan_ops.vt_scan)(ctx, t, targets, n, plan_expr(ctx, p->filter),
                                                                      ++step, position);
      rebind_exports(ctx, p->exports, scan);
      p->rel->scan = scan;
      return scan;
    }
    case 1:
      return plan_iot_scan(ctx, q, p, nullptr, nullptr, 0, step, position);
    case TAB_KIND_FUNC: {
      auto* ft = static_cast<FuncTable*>(t);
      int n = 0;
      Eval** targets = plan_exports(ctx, p->exports, &n);
      // The routine call that produces the rows is planned as an expression next to the filter,
      // which again is not split.
      Scan* scan = g_plan_ops.func_t_scan(ctx, t, targets, n, plan_expr(ctx, p->filter), plan_expr(ctx, ft->call),
                                          ft->elem_record != 0, ++step, position);
      rebind_exports(ctx, p->exports, scan);
      p->rel->scan = scan;
      return scan;
    }
    case TAB_KIND_REMOTE: {
      int n = 0;
      Eval** targets = plan_exports(ctx, p->exports, &n);
      Scan* scan = g_plan_ops.remote_scan(ctx, t, targets, n, plan_expr(ctx, p->filter), ++step, position);
      rebind_exports(ctx, p->exports, scan);
      p->rel->scan = scan;
      return scan;
    }
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  return nullptr;
}

// Returns the number of ranges, at least 1, with a low and a high record for each. On a
// three-column index, the key a = 5 AND b >= 7 gives lows 5, 7, no bound and highs 5, no bound, no
// bound. A null key, or one that is neither a BKey nor a KeySet with op 0, gives one range open on
// every column.
int32_t plan_btree_scan_keys(MemCtx* ctx, Index* index, void* keys, IKey** lows, IKey** highs) {
  int32_t k = index ? index->field_num : 0;
  List* alts = nullptr;
  if (keys && *static_cast<NodeTag*>(keys) == T_KeySet && static_cast<KeySet*>(keys)->op == 0)
    alts = static_cast<KeySet*>(keys)->list;
  else if (keys && *static_cast<NodeTag*>(keys) == T_BKey)
    alts = lappend(nullptr, keys);
  int32_t r = alts ? length(alts) : 1;
  auto* lo = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(r)));
  auto* hi = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(r)));
  size_t slots = sizeof(Eval*) * static_cast<size_t>(k > 0 ? k : 1);
  for (int i = 0; i < r; i++) {
    // The records always span all index columns, however few the key bounds; the loop below fills
    // the rest with markers. These are special pointer values, not nodes, so code must compare
    // them before following a slot.
    lo[i].count = hi[i].count = k;
    lo[i].vals = static_cast<Eval**>(mc_alloc0(ctx, slots));
    hi[i].vals = static_cast<Eval**>(mc_alloc0(ctx, slots));
    for (int j = 0; j < k; j++) {
      lo[i].vals[j] = reinterpret_cast<Eval*>(kNoLowBound);
      hi[i].vals[j] = reinterpret_cast<Eval*>(kNoHighBound);
    }
  }
  int i = 0;
  for (List* c = alts; c; c = lnext(c), i++) {
    auto* b = static_cast<BKey*>(lfirst(c));
    // Columns past the end of the key keep their open markers, and key columns past the end of the
    // index are ignored.
    for (int j = 0; j < b->n && j < k; j++) {
      if (b->lows[j]) lo[i].vals[j] = plan_expr(ctx, b->lows[j]);
      // An equality's one expression is one node in both records.
      if (b->highs[j]) hi[i].vals[j] = b->highs[j] == b->lows[j] ? lo[i].vals[j] : plan_expr(ctx, b->highs[j]);
    }
  }
  *lows = lo;
  *highs = hi;
  return r;
}

namespace {

// The ranges of a union path: one key set per member key, each over its own
// index; null when a member carries no B-tree index of the table.
int32_t plan_union_keys(MemCtx* ctx, Table* t, List* keys, IKey** lows, IKey** highs, Index*** indexes) {
  int32_t n = length(keys);
  *lows = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(n > 0 ? n : 1)));
  *highs = static_cast<IKey*>(mc_alloc0(ctx, sizeof(IKey) * static_cast<size_t>(n > 0 ? n : 1)));
  *indexes = static_cast<Index**>(mc_alloc0(ctx, sizeof(Index*) * static_cast<size_t>(n > 0 ? n : 1)));
  int i = 0;
  for (List* c = keys; c; c = lnext(c), i++) {
    auto* b = static_cast<BKey*>(lfirst(c));
    // One unusable member rejects the whole union, since dropping it would lose the rows that only
    // it finds. The caller turns the 0 into an error.
    if (!b || b->tag != T_BKey || !b->index || b->index->index_type != 0 || !member(b->index, t->indexes)) return 0;
    IKey *lo, *hi;
    // A single BKey yields exactly one range, so element 0 is the full result and slot i belongs
    // to member i in all three arrays.
    plan_btree_scan_keys(ctx, b->index, b, &lo, &hi);
    (*lows)[i] = lo[0];
    (*highs)[i] = hi[0];
    (*indexes)[i] = b->index;
  }
  return n;
}

Scan* plan_btidx_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  bool uni = p->scan_kind == SK_BTREE_UNION;
  // An index-organised table searched through its own index takes the ranges straight to IotScan.
  // Any other index access to such a table is refused by the check that follows.
  if (t && t->tab_kind == 1 && p->scan_kind == SK_BTREE && p->index && p->index == t->iot_index) {
    IKey *lows, *highs;
    int32_t sets = plan_btree_scan_keys(ctx, p->index, p->keys, &lows, &highs);
    return plan_iot_scan(ctx, q, p, lows, highs, sets, step, position);
  }
  if (!t || t->tab_kind != 0 || (p->scan_kind != SK_BTREE && !uni) || (!uni && !p->index))
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  IKey *lows, *highs;
  Index** indexes = nullptr;
  int32_t sets = uni ? plan_union_keys(ctx, t, static_cast<List*>(p->keys), &lows, &highs, &indexes)
                     : plan_btree_scan_keys(ctx, p->index, p->keys, &lows, &highs);
  // Only a union can end up here, with an empty or rejected member list; plan_btree_scan_keys
  // returns at least 1.
  if (sets <= 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // A union has no single index, so its first member's stands in as the operator's index, while
  // set_indexes names the right one for each range.
  Index* index = uni ? indexes[0] : p->index;
  Split s = split_and_target(ctx, q, p);
  // Conditions on key columns past the bounded ones are tested on the
  // entries before any row is fetched (not for a union over several indexes).
  Expr* ifilter = uni ? nullptr : pick_idx_filter(q, p->rel, index, p->keys, s.pushed);
  Scan* scan = g_plan_ops.bt_idx_scan(ctx, index, s.targets, s.col_num, lows, highs, sets, plan_expr(ctx, ifilter),
                                      s.pushed_eval, nullptr, p->rel->flag0 != 0, ++step, position);
  static_cast<BtIdxScan*>(scan)->index_filter_expr = ifilter;
  if (uni) static_cast<BtIdxScan*>(scan)->set_indexes = indexes;
  return finish_idx_scan(ctx, p, s, static_cast<BtIdxScan*>(scan), step);
}

// The bitmap set of a key (BKey, or KeySet: a list of alternatives becomes
// a chain of unions), in ctx.
void* plan_bmp_set(MemCtx* ctx, void* key) {
  check_stack();
  if (!key) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (*static_cast<NodeTag*>(key) == T_BKey) {
    auto* b = static_cast<BKey*>(key);
    if (!b->index) qv_raise(ERR_ERROR, err::IDX_INVALID);
    auto* r = static_cast<BmpRange*>(mc_alloc0(ctx, sizeof(BmpRange)));
    r->tag = BMP_RANGE;
    r->index = b->index;
    r->index_id = b->index->index_id;
    // The returned count can be dropped, because a BKey always gives one range.
    plan_btree_scan_keys(ctx, b->index, b, &r->low, &r->high);
    return r;
  }
  if (*static_cast<NodeTag*>(key) != T_KeySet) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* k = static_cast<KeySet*>(key);
  auto join = [&](char op, void* left, void* right) {
    auto* n = static_cast<BmpRangeSet*>(mc_alloc0(ctx, sizeof(BmpRangeSet)));
    n->tag = BMP_RANGE_SET;
    n->op = op;
    n->left = left;
    n->right = right;
    return static_cast<void*>(n);
  };
  // A nonzero op marks an inner node with two operands, while op 0 marks a list of alternatives.
  // The alternatives chain to the left: a, b, c become (a | b) | c, and a single one is returned
  // without a union node.
  if (k->op != 0) return join(k->op, plan_bmp_set(ctx, k->left), plan_bmp_set(ctx, k->right));
  void* set = nullptr;
  for (List* c = k->list; c; c = lnext(c)) {
    void* one = plan_bmp_set(ctx, lfirst(c));
    set = set ? join('|', set, one) : one;
  }
  // An empty list has no range to read and is an error, so each set returned has a range at its
  // leftmost leaf, as first_range_index requires.
  if (!set) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return set;
}

// The tag is read through BmpRange before the node's kind is known, so BmpRange and BmpRangeSet
// must keep it at the same place.
Index* first_range_index(void* set) {
  while (static_cast<BmpRange*>(set)->tag != BMP_RANGE) set = static_cast<BmpRangeSet*>(set)->left;
  return static_cast<BmpRange*>(set)->index;
}

Scan* plan_bmpidx_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  if (!t || t->tab_kind != 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  void* set = plan_bmp_set(ctx, p->keys);
  Split s = split_and_target(ctx, q, p);
  // The operator is given the leftmost range's index, though the set may span several; each range
  // also carries its own.
  auto* scan = static_cast<BmpIdxScan*>(g_plan_ops.bmp_idx_scan(ctx, first_range_index(set), s.targets, s.col_num, set,
                                                                s.pushed_eval, nullptr, p->rel->flag0 != 0, ++step,
                                                                position));
  return finish_idx_scan(ctx, p, s, static_cast<BtIdxScan*>(scan), step);
}

Scan* plan_ftidx_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  if (!t || t->tab_kind != 0 || !p->index || !p->keys) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* key = static_cast<FtKey*>(p->keys);
  Eval* pattern = plan_expr(ctx, key->pattern);
  Split s = split_and_target(ctx, q, p);
  Scan* scan = g_plan_ops.ft_idx_scan(ctx, p->index, s.targets, s.col_num, pattern, s.pushed_eval, nullptr,
                                      p->rel->flag0 != 0, ++step, position);
  return finish_idx_scan(ctx, p, s, static_cast<BtIdxScan*>(scan), step);
}

// The executable form of an R-tree search key, in ctx.
RtSearch* plan_rt_search(MemCtx* ctx, const RKey* k) {
  check_stack();
  auto* s = static_cast<RtSearch*>(mc_alloc0(ctx, sizeof(RtSearch)));
  s->relation = k->relation;
  // A left child marks an inner node, which must then have a right child too, since the recursion
  // reads it unconditionally. Inner nodes leave value, op and col_right zeroed.
  if (k->left) {
    s->left = plan_rt_search(ctx, k->left);
    s->right = plan_rt_search(ctx, k->right);
    return s;
  }
  s->value = plan_expr(ctx, k->value);
  s->op = k->op;
  s->col_right = k->col_right;
  return s;
}

Scan* plan_rtidx_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  if (!t || t->tab_kind != 0 || !p->index || !p->keys) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  RtSearch* key = plan_rt_search(ctx, static_cast<RKey*>(p->keys));
  Split s = split_and_target(ctx, q, p);
  Scan* scan = g_plan_ops.rt_idx_scan(ctx, p->index, s.targets, s.col_num, key, s.pushed_eval, nullptr,
                                      p->rel->flag0 != 0, ++step, position);
  return finish_idx_scan(ctx, p, s, static_cast<BtIdxScan*>(scan), step);
}

// The global row position (the first 8 bytes of the ROWID) a key constant
// names; false for NULL.
bool tid_key_pos(const Expr* e, int64_t* pos) {
  const QVVar* v = var_deref(&static_cast<const ExprConst*>(e)->value);
  if (!var_present(v)) return false;
  QVVar id{};
  // A constant of another type, or without a type, is converted from its text form first. The
  // result lives in id, which is why id is released only after the bytes are copied.
  if (!e->type || e->type->type_id != TYPE_ROWID) {
    str_to_rowid(const_cast<QVVar*>(v), 0, &id);
    v = var_deref(&id);
  }
  bool ok = var_present(v) && var_len(v) >= 8;
  if (ok) memcpy(pos, var_bytes(v), 8);
  var_release(&id);
  return ok;
}

Scan* plan_tid_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  int n = 0;
  // Keys that name no position are skipped and their slot is reused: of three keys with a NULL in
  // the middle, n becomes 2 and the two positions lie side by side.
  auto* pos = static_cast<int64_t*>(mc_alloc(ctx, sizeof(int64_t) * static_cast<size_t>(length(p->tid_keys) + 1)));
  for (List* c = p->tid_keys; c; c = lnext(c))
    if (tid_key_pos(static_cast<Expr*>(lfirst(c)), &pos[n])) n++;
  Split s = split_and_target(ctx, q, p);
  auto* scan = static_cast<TidScan*>(g_plan_ops.tid_scan(ctx, p->rel->table, s.targets, s.col_num, pos, n,
                                                         s.pushed_eval, nullptr, p->rel->flag0 != 0, ++step,
                                                         position));
  // The positions are freed as soon as the operator exists, so tid_scan must not keep a pointer to
  // this array.
  mc_free(pos);
  return finish_idx_scan(ctx, p, s, static_cast<BtIdxScan*>(scan), step);
}

// Hands the clause to the store-level scan that waits for the row locks.
void set_row_lock_wait(Scan* s, int32_t clause) {
  // The clause is stored on the operator itself and, for sequential scans and the BtIdxScan
  // family, also on the store scan inside it. The cast covers classes derived from BtIdxScan, so
  // they need no case of their own.
  s->lock_wait = clause;
  if (s->node_tag == ST_SEQ_SCAN) static_cast<SeqScan*>(s)->store_scan.lock_wait = clause;
  else if (auto* x = dynamic_cast<BtIdxScan*>(s)) x->idx_scan.lock_wait = clause;
}

Scan* any_table_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Table* t = p->rel->table;
  // Row positions take precedence over any index or key on the path, and only a heap table can be
  // read by them.
  if (p->tid_keys) {
    if (!t || t->tab_kind != 0) qv_raise(ERR_ERROR, err::ROWID_SCAN_KIND);
    return plan_tid_scan(ctx, q, p, step, position);
  }
  if (p->index || p->keys) {
    if (p->scan_kind < SK_BTREE || p->scan_kind > SK_BTREE_UNION) qv_raise(ERR_ERROR, err::UNKNOW_INDEX, p->scan_kind);
    // This dispatch is what makes the casts of p->keys valid. The field is untyped: a full-text
    // scan reads it as FtKey, an R-tree scan as RKey, a union as a List, and the B-tree and bitmap
    // planners look at the node tag.
    if (p->scan_kind == SK_BITMAP) return plan_bmpidx_scan(ctx, q, p, step, position);
    if (p->scan_kind == SK_FULLTEXT) return plan_ftidx_scan(ctx, q, p, step, position);
    if (p->scan_kind == SK_RTREE) return plan_rtidx_scan(ctx, q, p, step, position);
    return plan_btidx_scan(ctx, q, p, step, position);
  }
  return plan_seq_scan(ctx, q, p, step, position);
}

}  // namespace

Scan* plan_table_scan(MemCtx* ctx, Query* q, ScanPath* p, uint16_t& step, uint8_t position) {
  Scan* s = any_table_scan(ctx, q, p, step, position);
  // The statement kind is taken from the outermost block, but the wait clause from the block being
  // planned. Scans that lock rows for other kinds of statement keep the lock_wait their operator
  // was created with.
  if (s && s->lock_rows && outermost(q)->kind == QRY_SELECT) set_row_lock_wait(s, q->lock_wait);
  return s;
}

// The planner's entry, the SELECT plan root and the choice of a parallel
// plan. A root planner zeroes the thread's workspace counter, builds, records
// the counter as the plan's workspace size and puts the saved value back,
// also when planning fails.
#include <cstring>

#include "query/eval_node.h"
#include "query/plan_ops.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_path.h"
#include "query/qv_auth.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_insert.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"

PlanOps g_plan_ops;

namespace {

Path* find_path(Query* q) {
  if (!q->path) q->path = q->setop ? path_setop(curr_mem(), static_cast<RSetOp*>(q->setop)) : path_one_qry(curr_mem(), q);
  return q->path;
}

bool parallel_allowed(Query* q) {
  if (q->parallel <= 1 && !g_auto_use_eje) return false;
  if (q->calls_routine || g_auto_eje_cast == -1) return false;
  for (List* l = q->sublinks; l; l = lnext(l)) {
    auto* s = static_cast<ExprSubLink*>(lfirst(l));
    if (member(s, q->semi_sublinks)) continue;  // planned as a join
    if (s->kind != SUBLK_EXPR || check_above_depend(s->sub, q) != 0) return false;
  }
  return true;
}

// Joins deeper than this run serially (the check walks the plan).
constexpr int PARALLEL_JOIN_DEPTH = 32;

// Whether an index scan may run inside an ejector: a heap table's B-tree
// read without row locks.
bool ejector_index_scan(const Scan* s) {
  if (!s || s->node_tag != ST_BTIDX_SCAN || s->lock_rows || s->read_current) return false;
  const Table* t = static_cast<const BtIdxScan*>(s)->table;
  return t && t->tab_kind == 0;
}

// Whether the subquery plan of an outer-batched index sublink may run
// inside each ejector: SubQry (without a row limit) and DISTINCT steps over
// such an index scan.
bool ejector_probed_plan(const Scan* s) {
  for (int depth = 0; s && depth < 8; depth++) {
    switch (s->node_tag) {
      case ST_BTIDX_SCAN: return ejector_index_scan(s);
      case ST_SUB_QRY:
        if (static_cast<const SubQry*>(s)->stop_cond) return false;
        s = static_cast<const SubQry*>(s)->child;
        break;
      case ST_DISTINCT: s = static_cast<const Distinct*>(s)->child; break;
      default: return false;
    }
  }
  return false;
}

bool parallel_source(const Scan* s, int depth);

// Whether a set operation's arm has a parallel form: a parallel source
// alone or under one aggregation, grouping or DISTINCT, or a query block
// (without a row limit) over one of these.
bool parallel_arm(const Scan* s, int depth) {
  if (!s) return false;
  // A query block over such a source (its targets route the rows).
  if (s->node_tag == ST_SUB_QRY && !static_cast<const SubQry*>(s)->stop_cond &&
      !static_cast<const SubQry*>(s)->single_instance) {
    s = static_cast<const SubQry*>(s)->child;
    if (!s || s->node_tag == ST_SUB_QRY) return false;
  }
  const Scan* src = s;
  if (s->node_tag == ST_AGGR) src = static_cast<const Aggr*>(s)->child;
  else if (s->node_tag == ST_DISTINCT) src = static_cast<const Distinct*>(s)->child;
  else if (s->node_tag == ST_SORT_GROUP) src = static_cast<const SortGroup*>(s)->child;
  else if (auto* g = dynamic_cast<const HashGroup*>(s)) src = g->child;
  else if (auto* gs = dynamic_cast<const HashGrouping*>(s)) src = gs->child;
  return parallel_source(src, depth);
}

// The block whose plan is being given its parallel form: its WITH items
// are the ones its collector holds for the run.
thread_local const Query* wrapping = nullptr;

// Whether a WITH reference reads an item that the collector of the block
// being wrapped prepares (another block's item would not be held).
bool held_item(const WithQry* w) {
  if (!wrapping || !w) return false;
  for (List* l = wrapping->withs; l; l = lnext(l))
    if (static_cast<RSubQry*>(lfirst(l))->with_op == w) return true;
  return false;
}

// Whether a row source has a parallel form: a sequential scan of a heap
// table that locks no rows, or a hash join or hash sublink of such sources
// (the sublink's subquery a SubQry without a row limit over one, and not
// the uncorrelated NOT IN, whose NULL rule reads the whole subquery), or
// an index join keeping its driving rows (inner, right) over one, or an
// index sublink: outer-batched over one (the subquery's plan runs in each
// ejector), or subquery-batched over a SubQry over one. Also a scan that
// one ejector reads whole (external file, table function, database link,
// virtual table, index-organised table, index scan), a nested-loop join
// whose inner rows are read once (inner, left, full) and a set operation,
// over such sources.
bool parallel_source(const Scan* s, int depth) {
  if (!s || depth > PARALLEL_JOIN_DEPTH) return false;
  if (s->node_tag != ST_SEQ_SCAN && g_plan_ops.parallel_leaf && g_plan_ops.parallel_leaf(s)) return true;
  switch (s->node_tag) {
    case ST_NEST_JOIN: {
      auto* j = static_cast<const NestJoin*>(s);
      return j->materialised && (j->join_type == JT_INNER || j->join_type == JT_LEFT || j->join_type == JT_FULL) &&
             parallel_source(j->outer, depth + 1) && parallel_source(j->inner, depth + 1);
    }
    case ST_SET_OPER: {
      auto* o = static_cast<const SetOper*>(s);
      return parallel_arm(o->left, depth + 1) && parallel_arm(o->right, depth + 1);
    }
    case ST_IDX_JOIN: {
      auto* j = static_cast<const IndexJoin*>(s);
      return (j->join_type == JT_INNER || j->join_type == JT_RIGHT) && ejector_index_scan(j->index_side) &&
             parallel_source(j->driving, depth + 1);
    }
    case ST_IDX_LINK: {
      auto* l = static_cast<const IndexLink*>(s);
      if (l->batch_side == IL_OUTER_BATCHED)
        return ejector_probed_plan(l->subquery) && parallel_source(l->outer, depth + 1);
      if (!l->subquery || l->subquery->node_tag != ST_SUB_QRY || l->hash_num <= 0) return false;
      auto* sq = static_cast<const SubQry*>(l->subquery);
      return !sq->stop_cond && sq->col_num >= l->hash_num && ejector_index_scan(l->outer) &&
             parallel_source(sq->child, depth + 1);
    }
    case ST_SEQ_SCAN: {
      if (s->lock_rows || s->read_current) return false;
      const Table* t = static_cast<const SeqScan*>(s)->table;
      return t && t->tab_kind == 0;
    }
    case ST_HASH_JOIN: {
      auto* j = static_cast<const HashJoin*>(s);
      return j->join_type >= JT_INNER && j->join_type <= JT_RIGHT && parallel_source(j->outer, depth + 1) &&
             parallel_source(j->inner, depth + 1);
    }
    case ST_WITH_REF: return held_item(static_cast<const WithRef*>(s)->with);
    case ST_HASH_LINK: {
      auto* h = static_cast<const HashLink*>(s);
      if (h->not_in || !h->inner || h->inner->node_tag != ST_SUB_QRY) return false;
      auto* sq = static_cast<const SubQry*>(h->inner);
      return !sq->stop_cond && sq->col_num >= h->key_num && parallel_source(h->outer, depth + 1) &&
             parallel_source(sq->child, depth + 1);
    }
    default: return false;
  }
}

// Whether every operator of the plan has a parallel form: a parallel row
// source alone or under one aggregation, one hash grouping (GROUP BY,
// grouping sets) or one DISTINCT.
// Any other plan runs serially. The block's subqueries evaluated as
// expressions (uncorrelated scalar ones, parallel_allowed) are evaluated in
// each ejector's workspace, as those of the blocks below are.
bool parallel_shape(const Query*, Scan* plan) {
  Scan* scan = plan;
  if (plan->node_tag == ST_AGGR) scan = static_cast<Aggr*>(plan)->child;
  else if (plan->node_tag == ST_DISTINCT) scan = static_cast<Distinct*>(plan)->child;
  else if (plan->node_tag == ST_SORT_GROUP) scan = static_cast<SortGroup*>(plan)->child;
  else if (auto* g = dynamic_cast<HashGroup*>(plan)) scan = g->child;
  else if (auto* gs = dynamic_cast<HashGrouping*>(plan)) scan = gs->child;
  return parallel_source(scan, 0);
}

// Whether the plan below a collector has a parallel form: a parallel
// source; one aggregation, grouping or DISTINCT over a parallel plan; or an
// operator that reads its whole input in one ejector (window functions,
// the hierarchy, a sort, a subquery) over one.
bool parallel_tree(const Scan* s, int depth) {
  if (!s || depth > PARALLEL_JOIN_DEPTH) return false;
  switch (s->node_tag) {
    case ST_WINDOW: return parallel_tree(static_cast<const Window*>(s)->child, depth + 1);
    case ST_LEVEL_TREE: return parallel_tree(static_cast<const LevelTree*>(s)->child, depth + 1);
    case ST_ORDER_BY: {
      auto* o = static_cast<const OrderBy*>(s);
      return !o->marks && parallel_tree(o->child, depth + 1);
    }
    // A block below the root computes its subqueries as expressions in
    // the ejectors that evaluate them, each running the subquery's plan in
    // its own workspace.
    case ST_SUB_QRY: return parallel_tree(static_cast<const SubQry*>(s)->child, depth + 1);
    case ST_AGGR: return parallel_tree(static_cast<const Aggr*>(s)->child, depth + 1);
    case ST_DISTINCT: return parallel_tree(static_cast<const Distinct*>(s)->child, depth + 1);
    default: break;
  }
  if (auto* g = dynamic_cast<const HashGroup*>(s)) return parallel_tree(g->child, depth + 1);
  if (auto* gs = dynamic_cast<const HashGrouping*>(s)) return parallel_tree(gs->child, depth + 1);
  return parallel_source(s, depth);
}

// Whether every WITH item of the statement has a parallel plan: its rows
// are then kept on the elements of the collector's run.
bool parallel_withs(const Query* q) {
  for (List* l = q->withs; l; l = lnext(l)) {
    const WithQry* w = static_cast<RSubQry*>(lfirst(l))->with_op;
    if (!w || !parallel_tree(w->child, 0)) return false;
  }
  return true;
}

// Whether the plan is one aggregation, grouping or DISTINCT over a parallel
// source (the forms parallel_shape accepts with an operator at the root).
bool grouping_root(const Scan* plan) {
  return plan->node_tag == ST_AGGR || plan->node_tag == ST_DISTINCT || plan->node_tag == ST_SORT_GROUP ||
         dynamic_cast<const HashGroup*>(plan) ||
         dynamic_cast<const HashGrouping*>(plan);
}

// A collector under a serial operator: it fills its child's output cells,
// which the operator above reads as before; it has no targets of its own.
Scan* inner_collector(MemCtx* ctx, Scan* plan) { return g_plan_ops.ej_collector(ctx, 0, nullptr, plan); }

// ORDER BY above a parallel plan. Over an aggregation, grouping or DISTINCT
// the sort runs serially above a collector. ORDER BY ... LIMIT over a
// parallel source keeps each unit's first rows by a copy of the bounded
// sort below the collector, and the statement's sort picks the first of
// those. False: the plan stays serial.
bool parallel_under_sort(MemCtx* ctx, const Query* q, OrderBy* ob) {
  if (ob->marks || !parallel_shape(q, ob->child)) return false;
  if (grouping_root(ob->child)) {
    ob->child = inner_collector(ctx, ob->child);
    return true;
  }
  if (ob->top_n <= 0 || ob->distinct || ob->ties_limit || q->withs) return false;
  auto* local = static_cast<OrderBy*>(g_plan_ops.order_by(ctx, ob->child, ob->col_num, ob->columns, ob->keys, 0,
                                                          false, ob->option, false, ob->step, 1));
  local->top_n = ob->top_n;
  local->per_unit = 1;
  local->para_num = ob->para_num;
  local->result_num = ob->result_num;
  local->cost = ob->cost;
  // The statement's sort reads the units' rows column by column.
  auto** cols = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(ob->col_num > 0 ? ob->col_num : 1)));
  for (int i = 0; i < ob->col_num; i++) cols[i] = make_scan_data(ctx, local, i, ob->columns[i]->type);
  ob->columns = cols;
  ob->child = inner_collector(ctx, local);
  return true;
}

// Whether the whole plan, its root included, runs below the collector:
// the forms parallel_tree accepts.
bool parallel_whole(const Query*, Scan* plan) { return parallel_tree(plan, 0); }

// The plan behind a collector whose row the targets then read.
Scan* wrap_parallel(MemCtx* ctx, Query* q, Scan* plan) {
  int n = length(q->targets);
  auto** tg = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
  int i = 0;
  for (List* l = q->targets; l; l = lnext(l)) tg[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  Scan* c = g_plan_ops.ej_collector(ctx, n, tg, plan);
  i = 0;
  for (List* l = q->targets; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    e->eval = make_scan_data(ctx, c, i, static_cast<TypeID>(e->type ? e->type->type_id : 0));
  }
  return c;
}

// The collector of a parallel plan: the root, or under the root's sort.
EjCollector* plan_collector(Scan* top) {
  if (top && top->node_tag == ST_ORDER_BY) top = static_cast<OrderBy*>(top)->child;
  return top && top->node_tag == ST_EJ_COLLECTOR ? static_cast<EjCollector*>(top) : nullptr;
}

SelectNode* new_select_node(MemCtx* ctx) {
  auto* node = static_cast<SelectNode*>(mc_alloc0(ctx, sizeof(SelectNode)));
  node->tag = T_SelectNode;
  node->plan_mem = &create_link_mem(ctx, false)->head;
  node->limit = -1;
  return node;
}

void finish_node(MemCtx* ctx, SelectNode* node, Query* q) {
  node->targets = plan_targets(node->plan_mem, q->targets, &node->target_num);
  node->limit = q->limit;
  node->offset = q->offset;
  (void)ctx;
}

// SELECT ... FOR SNAPSHOT: the changed rows of one heap table after the
// mark, through a SyncScan; the targets read the row the scan publishes.
// A condition, grouping or order would change which change rows a
// subscriber sees, so they are refused.
// The FROM list as written (before views and subqueries are merged): one
// table.
void check_snapshot_source(Query* q) {
  if (length(q->rels) != 1) qv_raise(ERR_ERROR, err::SNAP_ONE_TABLE);
  if (static_cast<Relation*>(lfirst(q->rels))->tag != T_RTable) qv_raise(ERR_ERROR, err::SNAP_NOT_TABLE);
}

SelectNode* plan_snapshot(MemCtx* ctx, Query* q, WsCounterGuard& ws) {
  check_snapshot_source(q);
  auto* rel = static_cast<Relation*>(lfirst(q->rels));
  auto* rt = static_cast<RTable*>(rel);
  if (!rt->table || rt->cursor || rt->table->tab_kind == 2 || rt->table->tab_kind == 3)
    qv_raise(ERR_ERROR, err::SNAP_NOT_TABLE);
  if (rt->table->tab_kind != 0 && rt->table->tab_kind != 1) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (q->where || rel->filter || q->group_exprs || q->group_clause || q->aggregates || q->order || q->distinct ||
      q->having || q->connect_by || q->windows || q->sublinks)
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  SelectNode* node = new_select_node(ctx);
  SyncCtl ctl{static_cast<uint64_t>(q->sync_from), 0, static_cast<uint64_t>(q->sync_to)};
  node->top = g_plan_ops.sync_scan(node->plan_mem, rt->table, ctl);
  finish_node(ctx, node, q);
  node->for_snapshot = true;
  node->snap_arg = q->sync_param;
  node->workspace_size = ws.used();
  return node;
}

}  // namespace

Scan* path_and_plan(MemCtx* ctx, Query* q, uint16_t& step, uint8_t position) {
  Path* p = find_path(q);
  if (!p) return nullptr;
  return plan_query(ctx, q, p, step, position, false);
}

namespace {
// Set while the statement's root block is planned: the blocks planned
// within it (subqueries evaluated as expressions) are never wrapped, since
// only the root's collector is given the statement's workspace size.
thread_local bool planning_root = false;
}  // namespace

Scan* path_and_plan(MemCtx* ctx, Query* q, bool top) {
  Path* p = find_path(q);
  if (!p) return nullptr;
  uint16_t& step = curr_thd()->plan_steps;
  if (!top || planning_root) return plan_query(ctx, q, p, step, 1, false);
  struct Root {
    Root() { planning_root = true; }
    ~Root() { planning_root = false; }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
  } root;
  if (!parallel_allowed(q)) return plan_query(ctx, q, p, step, 1, false);
  bool asked = q->parallel > 1;
  if (!asked) q->parallel = g_auto_eje_parallel;
  Scan* plan = plan_query(ctx, q, p, step, 1, false);
  if (!plan) return nullptr;
  // The whole plan's cost: an aggregation or grouping root carries no cost
  // of its own, its input's path does.
  double total = plan->cost > path_total(p) ? plan->cost : path_total(p);
  if (!asked && total < static_cast<double>(g_auto_eje_cast)) return plan;
  struct Wrapping {
    explicit Wrapping(const Query* q) { wrapping = q; }
    ~Wrapping() { wrapping = nullptr; }
    Wrapping(const Wrapping&) = delete;
    Wrapping& operator=(const Wrapping&) = delete;
  } wrap(q);
  if (!parallel_withs(q)) return plan;
  Scan* wrapped = plan;
  if (plan->node_tag == ST_ORDER_BY && parallel_under_sort(ctx, q, static_cast<OrderBy*>(plan))) wrapped = plan;
  else if (parallel_shape(q, plan) || parallel_whole(q, plan)) wrapped = wrap_parallel(ctx, q, plan);
  else return plan;
  // The collector prepares the block's WITH items for its run.
  if (EjCollector* c = plan_collector(wrapped))
    for (List* l = q->withs; l; l = lnext(l))
      c->with_list = lappend(c->with_list, static_cast<RSubQry*>(lfirst(l))->with_op);
  return wrapped;
}

int8_t check_use_rownum(Query* q) {
  check_stack();
  if (q->has_rownum) return q->has_rownum;
  for (List* l = q->rels; l; l = lnext(l)) {
    auto* r = static_cast<Relation*>(lfirst(l));
    if (r->tag != T_RSubQry || !static_cast<RSubQry*>(r)->query) continue;
    if (int8_t v = check_use_rownum(static_cast<RSubQry*>(r)->query)) return v;
  }
  return 0;
}

namespace {

// The ROWID of each locked base table of a FOR UPDATE block's FROM list, a
// hidden target of the block so that every operator up to the root (a
// sort among them) carries it with its row; the tables go into the node.
// Nothing for a block with aggregates, grouping or DISTINCT, whose rows are
// no table rows.
List* locked_rowids(SelectNode* node, Query* q) {
  if (q->read_only || q->setop || q->aggregates || q->group_exprs || q->group_clause || q->distinct) return nullptr;
  int n = 0;
  for (List* l = q->rels; l; l = lnext(l)) {
    auto* r = static_cast<Relation*>(lfirst(l));
    if (r->tag == T_RTable && r->flag0 && static_cast<RTable*>(r)->table) n++;
  }
  if (n == 0) return nullptr;
  node->upd_tables = static_cast<Table**>(mc_alloc0(node->plan_mem, sizeof(Table*) * static_cast<size_t>(n)));
  node->upd_rowids = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * static_cast<size_t>(n)));
  List* refs = nullptr;
  for (List* l = q->rels; l; l = lnext(l)) {
    auto* r = static_cast<Relation*>(lfirst(l));
    if (r->tag != T_RTable || !r->flag0 || !static_cast<RTable*>(r)->table) continue;
    node->upd_tables[node->upd_num++] = static_cast<RTable*>(r)->table;
    ExprAttr* a = make_expr_attr(nullptr, r, PC_ROWID);
    a->owner = q->owner;
    a->flags |= EXPR_PLANNER_COL;
    q->attrs = lcons(a, q->attrs);
    q->targets = lappend(q->targets, a);
    refs = lappend(refs, a);
  }
  return refs;
}

}  // namespace

SelectNode* plan_select(MemCtx* ctx, Query* q) {
  check_stack();
  for (List* l = q->withs; l; l = lnext(l)) {
    Query* w = static_cast<RSubQry*>(lfirst(l))->query;
    w->parallel = q->parallel;
    pullup_subqry(w, 1);
    pullup_sublinks(w);
    find_path(w);
  }
  if (q->sync_read) check_snapshot_source(q);
  pullup_subqry(q, 1);
  pullup_sublinks(q);
  if (q->sync_read) {
    WsCounterGuard ws;
    return plan_snapshot(ctx, q, ws);
  }
  WsCounterGuard ws;
  SelectNode* node = new_select_node(ctx);
  // The items' operators belong to the plan, like the rest of it; the
  // subqueries inside them are planned as the root's are (never wrapped in
  // a collector of their own, which no workspace size would reach).
  {
    struct Items {
      Items() { planning_root = true; }
      ~Items() { planning_root = false; }
      Items(const Items&) = delete;
      Items& operator=(const Items&) = delete;
    } items;
    for (List* l = q->withs; l; l = lnext(l))
      node->with_list = lappend(node->with_list, plan_with_item(node->plan_mem, q, static_cast<RSubQry*>(lfirst(l))));
  }
  List* rowids = locked_rowids(node, q);
  node->top = path_and_plan(node->plan_mem, q, true);
  int k = 0;
  for (List* l = rowids; l; l = lnext(l)) node->upd_rowids[k++] = plan_expr(node->plan_mem, static_cast<Expr*>(lfirst(l)));
  finish_node(ctx, node, q);
  if (q->result_table) {
    size_t n = strlen(q->result_table) + 1;
    node->into_table = static_cast<char*>(mc_alloc(ctx, n));
    memcpy(node->into_table, q->result_table, n);
    node->into_table_mode = q->result_table_flag;
  }
  node->workspace_size = ws.used();
  if (EjCollector* c = plan_collector(node->top)) c->plan_wksp = node->workspace_size;
  return node;
}

DMLNode* plan(MemCtx* ctx, Query* q) {
  Thd* thd = curr_thd();
  memset(thd->parse_pos, 0, sizeof thd->parse_pos);
  std::vector<AuditUse> uses;
  check_access_auth(q, &uses);
  thd->plan_steps = 0;
  DMLNode* node = nullptr;
  switch (q->kind) {
    case QRY_SELECT: node = plan_select(ctx, q); break;
    case QRY_INSERT: node = plan_insert(ctx, q); break;
    case QRY_UPDATE: node = plan_update(ctx, q); break;
    case QRY_DELETE: node = plan_delete(ctx, q); break;
    default: return nullptr;
  }
  // A kept plan run again is audited as its first run was.
  if (node && node->plan_mem && !uses.empty()) {
    size_t bytes = uses.size() * sizeof(AuditUse);
    node->audit_uses = static_cast<AuditUse*>(mc_alloc(node->plan_mem, bytes));
    memcpy(node->audit_uses, uses.data(), bytes);
    node->audit_num = static_cast<int32_t>(uses.size());
  }
  return node;
}

// EjCollector: the root of a parallel plan. begin asks the child's run to
// create the plan's ejectors on the processing elements, fires them and
// reads the top step's rows from a receiving end registered on this node;
// next unpacks one row into the child's output cells (the child itself is
// never opened here) and computes the collector's targets. A plan stopped
// before its end, or one whose end was marked early, is cancelled so that
// no ejector, task or buffer of the run outlives stop.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/vt_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "text/charset.h"
#include "trans/glock.h"

EjeOps g_eje_ops;

void check_eje_ops() {
  if (!g_eje_ops.valid) qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

namespace {

thread_local int32_t plan_wksp_now = 0;
// The next spare step of the run being made (0: none).
thread_local uint32_t spare_step_now = 0;

}  // namespace

int32_t eje_plan_wksp() { return plan_wksp_now; }

uint16_t eje_spare_step() {
  if (spare_step_now == 0 || spare_step_now > UINT16_MAX) return 0;
  return static_cast<uint16_t>(spare_step_now++);
}

int16_t eje_charset_id() {
  Thd* thd = curr_thd();
  return static_cast<int16_t>(thd && thd->cset ? thd->cset->registry_id : 0);
}

std::vector<std::vector<uint32_t>> deal_scan_stores(const Scan* child, char* ws, int count) {
  std::vector<std::vector<uint32_t>> shares;
  const auto* seq = child && child->node_tag == ST_SEQ_SCAN ? dynamic_cast<const SeqScan*>(child) : nullptr;
  if (!seq || count <= 0) return shares;
  auto* lists = static_cast<XVector<uint32_t>*>(mc_alloc0(curr_mem(), sizeof(XVector<uint32_t>) * count));
  bool dealt = false;
  try {
    dealt = seq->deal_local_stores(ws, count, lists);
  } catch (...) {
    for (int k = 0; k < count; k++) lists[k].clear();
    mc_free(lists);
    throw;
  }
  if (dealt) {
    shares.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; k++)
      for (int i = 0; i < lists[k].count; i++) shares[static_cast<size_t>(k)].push_back(lists[k][i]);
  }
  for (int k = 0; k < count; k++) lists[k].clear();
  mc_free(lists);
  return shares;
}

EjeLocal with_stores(const EjeLocal& l, const std::vector<uint32_t>& stores) {
  EjeLocal x = l;
  x.store_num = static_cast<int32_t>(stores.size());
  x.stores = stores.data();
  return x;
}

EjeArgs eje_run_args(uint64_t tid, uint16_t step, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                     int input_no, int route_num, Eval** routes) {
  EjeArgs a;
  a.tid = tid;
  a.step = step;
  a.aim_step = static_cast<uint16_t>(aim_step);
  a.input_no = static_cast<uint8_t>(input_no);
  a.eje_mode = static_cast<uint8_t>(mode);
  a.charset_id = eje_charset_id();
  a.start = first;
  a.count = count;
  a.pe_node = aim_pe.node;
  a.pe_unit = aim_pe.lpu;
  a.route_num = route_num;
  a.routes = routes;
  return a;
}

namespace {

struct CollWksp : ScanWksp {
  int64_t rows;
  void* result;  // the receiving end; null when none is held
  uint64_t tid;
  XVector<EjeNode>* fired;
  int32_t first;
  int32_t count;
  uint16_t result_step;
  uint8_t ended;
  uint8_t registered;
  uint8_t withs_held;  // the WITH items were prepared for the run
  QVVar* child_cells;  // where the child's parents read its row
};

// The collector's region is 88 bytes, as plans lay it out.
constexpr int COLL_WKSP = 88;
static_assert(sizeof(CollWksp) <= COLL_WKSP);

CollWksp* cw(const Scan* s, char* ws) { return static_cast<CollWksp*>(s->region(ws)); }

// Cancels the run (when asked) and drops the receiving end.
void drop_plan(CollWksp* w, bool cancel) {
  if (!w->result) return;
  if (cancel && w->fired) g_eje_ops.cancel(*w->fired, w->first, w->count, w->tid);
  void* r = w->result;
  w->result = nullptr;
  g_eje_ops.drop_result(r, w->registered != 0);
  w->registered = 0;
}

// Drops the run's WITH items once its ejectors are gone.
void drop_withs(CollWksp* w, const EjCollector* c) {
  if (!w->withs_held) return;
  w->withs_held = 0;
  for (List* l = c->with_list; l; l = lnext(l)) {
    try {
      static_cast<WithQry*>(lfirst(l))->clean(w->tid, w->first, w->count);
    } catch (...) {
    }
  }
}

// Whether every ejector the run of `s` creates has a creation request that
// makes it on another node: the sequential scans (and their post filters),
// aggregates, DISTINCT, hash and sort grouping, grouping sets, hash, index
// and nested-loop joins, links and set operations (a link's or an arm's
// SubQry runs inside its ejectors over its child's rows), ordering,
// hierarchies, window functions, subqueries, WITH references,
// index-organised tables, index scans and cluster-wide virtual tables. Every other
// operator (the sources read whole) makes its ejectors on this node only.
bool runs_on_every_node(const Scan* s) {
  if (!s) return true;
  // By class, not tag: the grouping sets share the hash grouping's tag.
  if (dynamic_cast<const SeqScan*>(s)) return s->node_tag == ST_SEQ_SCAN;
  if (auto* a = dynamic_cast<const Aggr*>(s)) return runs_on_every_node(a->child);
  if (auto* d = dynamic_cast<const Distinct*>(s)) return runs_on_every_node(d->child);
  if (auto* g = dynamic_cast<const HashGroup*>(s)) return runs_on_every_node(g->child);
  if (auto* g = dynamic_cast<const HashGrouping*>(s)) return runs_on_every_node(g->child);
  if (auto* j = dynamic_cast<const HashJoin*>(s)) return runs_on_every_node(j->outer) && runs_on_every_node(j->inner);
  if (auto* x = dynamic_cast<const IndexJoin*>(s)) return runs_on_every_node(x->driving);
  auto sub_child = [](const Scan* q) {
    auto* sq = dynamic_cast<const SubQry*>(q);
    return sq ? sq->child : q;
  };
  if (auto* h = dynamic_cast<const HashLink*>(s))
    return runs_on_every_node(h->outer) && runs_on_every_node(sub_child(h->inner));
  if (auto* l = dynamic_cast<const IndexLink*>(s))
    return runs_on_every_node(l->outer) && runs_on_every_node(sub_child(l->subquery));
  if (auto* g = dynamic_cast<const SortGroup*>(s)) return runs_on_every_node(g->child);
  // A cluster-wide virtual table: each node reads its own rows.
  if (auto* v = dynamic_cast<const VTScan*>(s)) return vt_reads_every_node(v);
  if (auto* n = dynamic_cast<const NestJoin*>(s)) return runs_on_every_node(n->outer) && runs_on_every_node(n->inner);
  if (auto* o = dynamic_cast<const SetOper*>(s))
    return runs_on_every_node(sub_child(o->left)) && runs_on_every_node(sub_child(o->right));
  if (auto* o = dynamic_cast<const OrderBy*>(s)) return runs_on_every_node(o->child);
  if (auto* t = dynamic_cast<const LevelTree*>(s)) return runs_on_every_node(t->child);
  if (auto* w = dynamic_cast<const Window*>(s)) return runs_on_every_node(w->child);
  if (auto* q = dynamic_cast<const SubQry*>(s)) return runs_on_every_node(q->child);
  if (s->node_tag == ST_WITH_REF) return true;
  // An index-organised table: each node reads its own tablets.
  if (auto* i = dynamic_cast<const IotScan*>(s)) return !i->tablet_store;
  // An index scan: the nodes of its tablets send the row positions, or
  // those of its rows read them.
  if (auto* b = dynamic_cast<const BtIdxScan*>(s)) return b->node_tag == ST_BTIDX_SCAN;
  return false;
}

void release_lists(CollWksp* w, const EjCollector* c) {
  free_out_row(w->out_row, c->col_num);
  free_out_row(w->child_cells, c->child->col_num);
  if (w->fired) {
    w->fired->clear();
    mc_free(w->fired);
    w->fired = nullptr;
  }
}

}  // namespace

EjCollector::EjCollector(MemCtx*, int n, Eval** tg, Scan* c)
    : Scan(ST_EJ_COLLECTOR, tg, n, COLL_WKSP), child(c) {
  step = c ? static_cast<uint16_t>(c->step) : 0;
}

void EjCollector::init(char* ws) {
  CollWksp* w = cw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(CollWksp));
  check_eje_ops();
  MemCtx* m = curr_mem();
  w->out_row = alloc_out_row(col_num);
  w->child_cells = alloc_out_row(child->col_num);
  child->region(ws)->out_row = w->child_cells;
  w->fired = new (mc_alloc0(m, sizeof(XVector<EjeNode>))) XVector<EjeNode>();
  w->tid = g_eje_ops.new_tid();
  w->result_step = static_cast<uint16_t>(child->step + 2);
  // Shared for the rest of the transaction: the table of processing
  // elements does not change under a running plan.
  glock(singleton_lock_id(LKS_PE_TABLE, 0), LOCK_S, -1);
  // A plan with an operator whose ejectors cannot be made on another node
  // runs on this node alone (its scans read other nodes' stores from here).
  bool here_only = !runs_on_every_node(child);
  for (List* l = with_list; l && !here_only; l = lnext(l))
    here_only = !runs_on_every_node(static_cast<WithQry*>(lfirst(l))->child);
  g_eje_ops.place(child->para_num > 0 ? child->para_num : 1, w->first, w->count, here_only);
  w->result = g_eje_ops.new_result(w->tid, w->result_step, w->fired, w->first, w->count);
}

bool EjCollector::begin(char* ws) {
  CollWksp* w = cw(this, ws);
  QV_ASSERT(w->result);
  w->rows = 0;
  // Every step of the plan is below the result step, which is above the
  // child's second phase: the steps past it are free for the run.
  struct WkspNow {
    WkspNow(int32_t n, uint16_t result_step) {
      plan_wksp_now = n;
      spare_step_now = static_cast<uint32_t>(result_step) + 1;
    }
    ~WkspNow() {
      plan_wksp_now = 0;
      spare_step_now = 0;
    }
    WkspNow(const WkspNow&) = delete;
    WkspNow& operator=(const WkspNow&) = delete;
  } now(plan_wksp, w->result_step);
  try {
    // The items of this run, on its elements, before the plan reads them.
    if (with_list) w->withs_held = 1;
    for (List* l = with_list; l; l = lnext(l)) static_cast<WithQry*>(lfirst(l))->prepare(ws, w->tid, w->first, w->count);
    int n = child->run(ws, w->tid, w->first, w->count, w->result_step, g_eje_ops.my_pe(), 6, 0, nullptr, *w->fired,
                       nullptr, 1);
    g_eje_ops.start_result(w->result, n);
    w->registered = 1;
    w->ended = 0;
    g_eje_ops.fire(*w->fired, w->tid);
  } catch (...) {
    // What run created before it raised is not in the registry of the
    // receiving end yet; the cancel frees it.
    if (w->fired) g_eje_ops.cancel(*w->fired, w->first, w->count, w->tid);
    void* r = w->result;
    w->result = nullptr;
    if (r) g_eje_ops.drop_result(r, w->registered != 0);
    w->registered = 0;
    w->ended = 1;
    drop_withs(w, this);
    throw;
  }
  return true;
}

bool EjCollector::next(char* ws) {
  CollWksp* w = cw(this, ws);
  if (w->ended || !w->result) return false;
  try {
    SRow* row = g_eje_ops.result_row(w->result);
    if (!row) {
      w->ended = 1;
      return false;
    }
    w->rows++;
    w->row_num++;
    fill_cells_from_srow(w->child_cells, child->col_num, row);
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  } catch (...) {
    drop_plan(w, true);
    drop_withs(w, this);
    w->ended = 1;
    throw;
  }
  return true;
}

void EjCollector::pause(char*) {}

void EjCollector::stop(char* ws) {
  CollWksp* w = cw(this, ws);
  if (w->result) {
    bool cancel = !w->ended || (w->registered && g_eje_ops.result_early_end(w->result));
    try {
      drop_plan(w, cancel);
    } catch (...) {
    }
  }
  drop_withs(w, this);
  w->ended = 1;
  if (w->child_cells) release_cells(w->child_cells, child->col_num);
}

void EjCollector::clean(char* ws) {
  CollWksp* w = cw(this, ws);
  if (w->result) {
    try {
      drop_plan(w, w->registered != 0);
    } catch (...) {
    }
  }
  drop_withs(w, this);
  w->ended = 1;
  if (child->region(ws)->out_row == w->child_cells) child->region(ws)->out_row = nullptr;
  release_lists(w, this);
}

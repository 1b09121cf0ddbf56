// The ejectors of parallel queries on this node (sequential scan, filter,
// aggregation, DISTINCT and the collector's receiving end), their creation
// and the entry points exec calls (g_eje_ops). See clu_eje_kinds.h.
#include "cluster/clu_eje_kinds.h"
#include "cluster/clu_eje_local.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <random>

#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_setup.h"
#include "exec/aggr_slot.h"
#include "exec/eval_value.h"
#include "net/sys_var.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/log.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "trans/lock_mgr.h"
#include "types/ttype.h"

namespace {

// Begins s on a store of the ejector's share. A refusal, and a store of
// this node left behind by a move (the plan's record of it was stale),
// fail the statement with their number: skipped, they would leave the
// answer short.
bool begin_share_store(USeqScan& s, char* ws, uint16_t node, uint32_t store) {
  s.set_target(ws, node, store);
  if (node == my_node_id() && get_copy_store(store).moved) qv_raise(ERR_ERROR, err::STORE_MOVED);
  if (s.begin(ws)) return true;
  if (int e = s.region(ws)->err_no) qv_raise(ERR_ERROR, e);
  return false;
}

// The node's run counter: the low 48 bits of every run id made here.
std::atomic<uint64_t> task_seed{0};

// The thread's current rows point at `row` while it is in scope.
class RowScope {
 public:
  explicit RowScope(SRow* row) : thd_(curr_thd()) {
    cur_ = thd_->cur_srow;
    first_ = thd_->first_row;
    thd_->cur_srow = thd_->first_row = row;
  }
  ~RowScope() {
    thd_->cur_srow = cur_;
    thd_->first_row = first_;
  }
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;

 private:
  Thd* thd_;
  SRow* cur_;
  SRow* first_;
};

// Builds a row of n cells into the ejector's row cell and routes it.
void eject_cells(DataEj* e, char* ws, const QVVar* cells, int n) {
  make_srow(cells, n, e->row_cell);
  auto* row = static_cast<SRow*>(const_cast<void*>(var_bytes(e->row_cell)));
  RowScope rs(row);
  e->eject_srow(ws, row, srow_len(row));
}

// The input of an ejector as the child of an operator it runs: each row of
// input 1 is unpacked where the planned child keeps its output row, so the
// operator's trees read it as they read the child's rows serially.
class EjInputScan : public Scan {
 public:
  // hashed: the producers route by hash (modes 1 to 3), which puts the
  // hash before each row. input: the ejector's input (from 1) it reads.
  // cols: the columns of its rows when they are not the planned child's
  // (the partial rows a merging grouping reads).
  EjInputScan(DataEj* e, const Scan* planned, bool hashed = false, int input = 1, int cols = -1)
      : Scan(planned->node_tag, nullptr, cols >= 0 ? cols : planned->col_num, 0),
        ej_(e),
        hashed_(hashed),
        input_(input) {
    wksp_off = planned->wksp_off;
  }
  // Whether its input has been read to the end.
  bool ended() const { return ended_; }
  void init(char* ws) override {
    ScanWksp* w = region(ws);
    memset(static_cast<void*>(w), 0, sizeof(ScanWksp));
    w->out_row = alloc_out_row(col_num);
  }
  bool begin(char*) override { return true; }
  // A cancellation, a kill or a time-out interrupts the thread (101):
  // read per row, as the serial plan's scans read it, so an operator
  // working through queued input stops at its next row.
  bool next(char* ws) override {
    ScanWksp* w = region(ws);
    if (ended_) return false;
    if (__atomic_load_n(&curr_thd()->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
    uint32_t h = 0;
    SRow* row = hashed_ ? ej_->get_srow(input_, h) : ej_->get_srow(input_);
    if (!row) {
      ended_ = true;
      return false;
    }
    w->row_num++;
    fill_cells_from_srow(w->out_row, col_num, row);
    curr_thd()->cur_srow = curr_thd()->first_row = row;
    return true;
  }
  void clean(char* ws) override { free_out_row(region(ws)->out_row, col_num); }

 private:
  DataEj* ej_;
  bool hashed_;
  int input_;
  bool ended_ = false;
};

// The rows of a share of this node's stores, read by a copy of the planned
// SeqScan's store scan (copied out, no latch kept) and handed out where the
// planned scan keeps its row: an ejector's operator reads them as it reads
// the scan's rows serially, with no task between them.
class StoresScan : public Scan {
 public:
  StoresScan(const SeqScan* seq, const uint32_t* stores, int n, uint16_t node)
      : Scan(seq->node_tag, nullptr, seq->col_num, 0),
        scan_(seq->store_scan),
        stores_(stores),
        n_(n),
        node_(node ? node : my_node_id()) {
    wksp_off = seq->wksp_off;
    scan_.keep_latch = 0;
    scan_.lock_rows = 0;
  }
  void init(char* ws) override {
    scan_.init(ws);
    region(ws)->out_row = scan_.region(ws)->out_row;
  }
  bool begin(char*) override {
    at_ = -1;
    open_ = false;
    return true;
  }
  bool next(char* ws) override {
    for (;;) {
      if (open_ && scan_.next(ws)) {
        region(ws)->row_num++;
        return true;
      }
      if (open_) scan_.stop(ws);
      open_ = false;
      if (++at_ >= n_) return false;
      if (!begin_share_store(scan_, ws, node_, stores_[at_])) continue;
      open_ = true;
    }
  }
  void stop(char* ws) override {
    if (open_) scan_.stop(ws);
    open_ = false;
  }
  void clean(char* ws) override {
    region(ws)->out_row = nullptr;
    scan_.clean(ws);
  }

 private:
  USeqScan scan_;
  const uint32_t* stores_;
  int n_;
  uint16_t node_;
  int at_ = -1;
  bool open_ = false;
};

// The ejector's own copy of the store share of l (in the ejector's memory
// context, current while it is built).
EjeLocal keep_stores(const EjeLocal& l) {
  EjeLocal x = l;
  if (l.store_num < 0) return x;
  auto* s = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(l.store_num + 1)));
  if (l.store_num > 0) memcpy(s, l.stores, sizeof(uint32_t) * static_cast<size_t>(l.store_num));
  x.stores = s;
  return x;
}

// The source an ejector's operator reads rows as they come from: its share
// of the stores when it has one, else input 1.
struct RowSource {
  RowSource(DataEj* e, const EjeLocal& l, const Scan* planned, bool hashed = false, int cols = -1) {
    if (l.store_num >= 0)
      src = &stores.emplace(static_cast<const SeqScan*>(l.input), l.stores, l.store_num, l.store_node);
    else
      src = &in.emplace(e, planned, hashed, 1, cols);
  }
  Scan* src = nullptr;
  std::optional<StoresScan> stores;
  std::optional<EjInputScan> in;
};

// Runs init, fn and clean of an operator over the workspace.
template <class Fn>
void with_op(Scan& op, char* ws, Fn fn) {
  op.init(ws);
  try {
    fn();
  } catch (...) {
    op.stop(ws);
    op.clean(ws);
    throw;
  }
  op.stop(ws);
  op.clean(ws);
}

}  // namespace

// ---- SeqScanEj

SeqScanEj::SeqScanEj(const EjeArgs& a, int n, const uint32_t* list, uint16_t node, const EjeLocal& l,
                     const SeqScan* op)
    : DataEj(a, EJE_TAG_SEQ_SCAN, 0, 0), store_num(n), store_node(node), local_plan(l), seq(op) {
  stores = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n + 1)));
  if (n > 0) memcpy(stores, list, sizeof(uint32_t) * static_cast<size_t>(n));
}

void SeqScanEj::execute(char* ws) {
  QV_ASSERT(seq && ws);
  // The plan's store scan, handing out copied rows: nothing stays latched
  // while a row waits for its consumer's credit.
  USeqScan scan = seq->store_scan;
  scan.keep_latch = 0;
  scan.lock_rows = 0;
  with_op(scan, ws, [&] {
    ScanWksp* own = seq->region(ws);
    own->out_row = scan.region(ws)->out_row;
    for (int i = 0; i < store_num; i++) {
      if (!begin_share_store(scan, ws, store_node, stores[i])) continue;
      while (scan.next(ws)) eject_cells(this, ws, scan.region(ws)->out_row, target_num);
      scan.stop(ws);
    }
    own->out_row = nullptr;
  });
  end_eject();
}

// ---- FilterEj

FilterEj::FilterEj(const EjeArgs& a, int producers, const EjeLocal& l)
    : DataEj(a, EJE_TAG_FILTER, 1, producers), local_plan(l) {}

void FilterEj::execute(char* ws) {
  QV_ASSERT(local_plan.input && ws);
  EjInputScan in(this, local_plan.input);
  with_op(in, ws, [&] {
    while (in.next(ws)) {
      SRow* row = curr_thd()->cur_srow;
      if (!filter || check_filter(filter, ws)) eject_srow(ws, row, srow_len(row));
    }
  });
  end_eject();
}

// ---- AggrEj

AggrEj::AggrEj(const EjeArgs& a, Aggre** ag, const bool* dist, int producers, int ph, const EjeLocal& l,
               const Aggr* o)
    : DataEj(a, EJE_TAG_AGGR, 1, producers), phase(ph), local_plan(keep_stores(l)), op(o) {
  if (ph != AGGR_COMPLETE && ph != AGGR_PARTIAL_ROUTED && dist)
    for (int i = 0; i < a.target_num; i++)
      if (dist[i]) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  MemCtx* m = curr_mem();
  size_t n = static_cast<size_t>(a.target_num > 0 ? a.target_num : 1);
  aggrs = static_cast<Aggre**>(mc_alloc0(m, sizeof(Aggre*) * n));
  distinct = static_cast<bool*>(mc_alloc0(m, n));
  for (int i = 0; i < a.target_num; i++) {
    aggrs[i] = ag[i];
    distinct[i] = dist && dist[i];
    if (ph != AGGR_COMPLETE && !ag[i]->merge) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

void AggrEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  if (phase == AGGR_COMPLETE) {
    // The planned aggregation itself over the input.
    EjInputScan in(this, local_plan.input);
    Aggr run = *op;
    run.child = &in;
    run.distinct = distinct;
    with_op(run, ws, [&] {
      run.begin(ws);
      if (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, target_num);
    });
    end_eject();
    return;
  }
  AggrSlot* slots = new_aggr_slots(target_num, targets, phase == AGGR_PARTIAL_ROUTED ? distinct : nullptr);
  struct Free {
    AggrSlot* s;
    int n;
    ~Free() { free_aggr_slots(s, n); }
  } free_slots{slots, target_num};
  for (int i = 0; i < target_num; i++) reset_aggr_slot(&slots[i], aggrs[i]);
  if (phase == AGGR_PARTIAL || phase == AGGR_PARTIAL_ROUTED) {
    RowSource rs(this, local_plan, local_plan.input, phase == AGGR_PARTIAL_ROUTED);
    Scan& in = *rs.src;
    QVVar v{};
    with_op(in, ws, [&] {
      in.begin(ws);
      try {
        while (in.next(ws))
          for (int i = 0; i < target_num; i++) {
            compute_expr(targets[i], &v, ws);
            feed_aggr_slot(&slots[i], aggrs[i], &v);
          }
      } catch (...) {
        var_release(&v);
        throw;
      }
      var_release(&v);
    });
    // The partial states: packed where the aggregate packs them, else the
    // state's bytes; a DISTINCT aggregate's values accumulated first.
    for (int i = 0; i < target_num; i++) {
      settle_aggr_slot(&slots[i], aggrs[i]);
      partial_aggr_cell(&slots[i], aggrs[i], &target_cells[i]);
    }
  } else {
    while (SRow* row = get_srow(1)) {
      RowScope rs(row);
      for (int i = 0; i < target_num && i < srow_col_num(row); i++) {
        QVVar c{};
        cell_from_srow(&c, row, i);
        merge_aggr_cell(&slots[i], aggrs[i], &c);
      }
    }
    for (int i = 0; i < target_num; i++) {
      aggrs[i]->final(slots[i].state);
      var_release(&target_cells[i]);
      aggrs[i]->result(slots[i].state, &target_cells[i]);
    }
  }
  eject_cells(this, ws, target_cells, target_num);
  for (int i = 0; i < target_num; i++) aggrs[i]->ini(slots[i].state);
  end_eject();
}

// ---- OrderEj

OrderEj::OrderEj(const EjeArgs& a, int producers, const EjeLocal& l, const OrderBy* o)
    : DataEj(a, EJE_TAG_ORDER, 1, producers), local_plan(keep_stores(l)), op(o) {}

void OrderEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  RowSource rs(this, local_plan, op->child);
  OrderBy run = *op;
  run.child = rs.src;
  int64_t before = eje_num;
  with_op(run, ws, [&] {
    if (run.begin(ws))
      while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, run.col_num);
  });
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}

// ---- DistinctEj

DistinctEj::DistinctEj(const EjeArgs& a, int producers, uint32_t slots, const EjeLocal& l, const Distinct* o)
    : DataEj(a, EJE_TAG_DISTINCT, 1, producers), slot_num(slots), local_plan(l), op(o) {}

void DistinctEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  EjInputScan in(this, local_plan.input, true);
  Distinct run = *op;
  run.child = &in;
  run.slot_num = slot_num > 0 ? slot_num : 1;
  with_op(run, ws, [&] {
    if (run.begin(ws))
      while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, target_num);
  });
  end_eject();
}

// ---- HashJoinEj

HashJoinEj::HashJoinEj(const EjeArgs& a, int keys, Eval** okeys, Eval** ikeys, Eval* cond, JType type,
                       int producers2, int producers1, const EjeLocal& l, const HashJoin* o)
    : DataEj(a, EJE_TAG_HASH_JOIN, 2, 0),
      join_type(type),
      key_num(keys),
      outer_keys(okeys),
      inner_keys(ikeys),
      local_plan(l),
      op(o) {
  join_cond = cond;
  inputs[0].producers_left = producers1;
  inputs[1].producers_left = producers2;
}

namespace {

// An input left unread (an inner or right join over an empty build side, a
// join or sublink that never began) ends early: its producers are told to
// stop, and the consumers learn it from the end messages.
void end_early_unless(DataEj* e, bool read1, bool read2) {
  if (read1 && read2) return;
  std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
  e->early_end = 1;
}

}  // namespace

void HashJoinEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  EjInputScan outer_in(this, op->outer, true, 1);
  EjInputScan inner_in(this, op->inner, true, 2);
  // The plan's join over the two inputs. Its rows are the ejector's targets
  // (eject_result), which the join's own region shows to the routes of a
  // consumer that hashes on them.
  HashJoin run = *op;
  run.outer = &outer_in;
  run.inner = &inner_in;
  run.col_num = 0;
  int64_t before = eje_num;
  with_op(run, ws, [&] {
    ScanWksp* own = run.region(ws);
    own->out_row = target_cells;
    try {
      if (run.begin(ws))
        while (run.next(ws)) eject_result(ws);
    } catch (...) {
      own->out_row = nullptr;
      throw;
    }
    own->out_row = nullptr;
  });
  end_early_unless(this, outer_in.ended(), inner_in.ended());
  if (g_debug_print && (join_type == JT_INNER || join_type == JT_LEFT))
    debug_printf(join_type == JT_INNER ? "do_inner_join" : "do_left_join",
                 "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}

// ---- HashLinkEj

HashLinkEj::HashLinkEj(const EjeArgs& a, int producers1, int producers2, int rev, const EjeLocal& l,
                       const HashLink* o)
    : DataEj(a, EJE_TAG_HASH_LINK, 2, 0), reverse(rev), local_plan(l), op(o) {
  QV_ASSERT(o && o->inner->node_tag == ST_SUB_QRY);
  inputs[0].producers_left = producers1;
  inputs[1].producers_left = producers2;
}

void HashLinkEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  const auto* sq = static_cast<const SubQry*>(op->inner);
  EjInputScan outer_in(this, op->outer, true, 1);
  EjInputScan sub_in(this, sq->child, true, 2);
  SubQry sub = *sq;
  sub.child = &sub_in;
  HashLink run = *op;
  run.outer = &outer_in;
  run.inner = &sub;
  run.swapped = reverse;
  with_op(run, ws, [&] {
    if (run.begin(ws))
      while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, run.col_num);
  });
  end_early_unless(this, outer_in.ended(), sub_in.ended());
  end_eject();
}

// ---- HashGrpEj

HashGrpEj::HashGrpEj(const EjeArgs& a, int keys, int aggr_n, Aggre** ag, int producers, uint32_t slots, int ph,
                     const EjeLocal& l, const HashGroup* o)
    : DataEj(a, EJE_TAG_HASH_GRP, 1, producers),
      phase(ph),
      key_num(keys),
      aggr_num(aggr_n),
      aggrs(ag),
      slot_num(slots),
      local_plan(keep_stores(l)),
      op(o) {
  // Partial states merge only where every aggregate can merge.
  if (ph != EJE_GRP_COMPLETE)
    for (int k = 0; k < aggr_n; k++)
      if (!ag[k]->merge) qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

namespace {

// The operator phase of an ejector phase; -1 for none (the empty table).
int grp_op_phase(int phase) {
  switch (phase) {
    case EJE_GRP_COMPLETE: return GRP_COMPLETE;
    case EJE_GRP_PARTIAL:
    case EJE_GRP_PARTIAL3:
    case EJE_GRP_PARTIAL_ROUTED: return GRP_PARTIAL;
    case EJE_GRP_MERGE: return GRP_MERGE;
    default: return -1;
  }
}

// Whether the rows of a phase's input carry their routing hash (routed by
// the keys or by the partial rows' key columns).
bool grp_input_hashed(int phase) {
  return phase == EJE_GRP_COMPLETE || phase == EJE_GRP_MERGE || phase == EJE_GRP_PARTIAL_ROUTED;
}

// Runs a copy of the grouping in operator phase op_phase (none: -1, the
// empty table) over input 1 and ejects its rows.
template <class Grp>
void run_grouping(DataEj* e, char* ws, const Grp* op, int op_phase, bool hashed, uint32_t slots,
                  const EjeLocal& l = EjeLocal{}) {
  int64_t before = e->eje_num;
  if (op_phase >= 0) {
    bool merge = op_phase == GRP_MERGE;
    RowSource rs(e, l, op->child, hashed, merge ? op->key_num + op->aggr_num : -1);
    Grp run = *op;
    run.child = rs.src;
    run.grp_phase = static_cast<int8_t>(op_phase);
    run.slot_num = slots > 0 ? slots : 1;
    with_op(run, ws, [&] {
      if (run.begin(ws))
        while (run.next(ws)) eject_cells(e, ws, run.region(ws)->out_row, run.col_num);
    });
  }
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", e->step, e->lpu, e->aim_step,
                 e->eje_mode, static_cast<int>(e->eje_num - before));
  e->end_eject();
}

}  // namespace

void HashGrpEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  run_grouping(this, ws, op, grp_op_phase(phase), grp_input_hashed(phase), slot_num, local_plan);
}

// ---- GroupingEj

GroupingEj::GroupingEj(const EjeArgs& a, int keys, int aggr_n, Aggre** ag, int producers, int chains_n,
                       GroupingCore* ch, uint32_t slots, int ph, const EjeLocal& l, const HashGrouping* o)
    : DataEj(a, EJE_TAG_HASH_GRP, 1, producers),
      phase(ph),
      key_num(keys),
      aggr_num(aggr_n),
      aggrs(ag),
      chain_num(chains_n),
      chains(ch),
      slot_num(slots),
      local_plan(l),
      op(o) {
  for (int k = 0; k < aggr_n; k++)
    if (!ag[k]->merge) qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

void GroupingEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  // Its input is never routed by hash: the rows as they come, or every
  // partial row to the one instance that computes the sets.
  int p = phase == EJE_GRP_COMPLETE || phase == EJE_GRP_PARTIAL || phase == EJE_GRP_MERGE ? grp_op_phase(phase) : -1;
  run_grouping(this, ws, op, p, false, slot_num);
}

// ---- IdxJoinEj

IdxJoinEj::IdxJoinEj(const EjeArgs& a, int keys, Eval** kx, int hn, Eval** ih, Eval* cond, JType type,
                     int producers, const EjeLocal& l, const IndexJoin* o)
    : DataEj(a, EJE_TAG_IDX_JOIN, 2, 0),
      join_type(type),
      key_num(keys),
      hash_num(hn),
      key_exprs(kx),
      index_hash(ih),
      local_plan(l),
      op(o) {
  // The forms that keep index rows would return an index row once per
  // batch and instance: only inner and right joins run here.
  if (type != JT_INNER && type != JT_RIGHT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  join_cond = cond;
  inputs[1].producers_left = producers;
}

void IdxJoinEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  EjInputScan in(this, op->driving, true, 2);
  // The index scan copies its rows out: no block stays latched while a
  // joined row waits for its consumer's credit.
  BtIdxScan idx = *op->index_side;
  idx.keep_latch = 0;
  IndexJoin run = *op;
  run.driving = &in;
  run.index_side = &idx;
  int64_t before = eje_num;
  with_op(run, ws, [&] {
    if (run.begin(ws))
      while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, run.col_num);
  });
  end_early_unless(this, true, in.ended());
  if (g_debug_print)
    debug_printf(join_type == JT_INNER ? "do_inner_join" : "do_right_join",
                 "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 join_type == JT_INNER ? static_cast<int>(eje_num - before) : 0);
  end_eject();
}

// ---- IdxLinkEj

IdxLinkEj::IdxLinkEj(const EjeArgs& a, int producers, int rev, const EjeLocal& l, const IndexLink* o)
    : DataEj(a, EJE_TAG_IDX_LINK, rev ? 1 : 2, rev ? producers : 0), reverse(rev), local_plan(l), op(o) {
  QV_ASSERT(o);
  if (!rev) {
    QV_ASSERT(o->subquery->node_tag == ST_SUB_QRY && o->outer->node_tag == ST_BTIDX_SCAN);
    inputs[1].producers_left = producers;
  }
}

void IdxLinkEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  int64_t before = eje_num;
  IndexLink run = *op;
  bool read = true;
  if (reverse) {
    // The outer rows gathered; the subquery's plan runs here.
    EjInputScan outer_in(this, op->outer, true, 1);
    run.outer = &outer_in;
    with_op(run, ws, [&] {
      if (run.begin(ws))
        while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, run.col_num);
    });
    read = outer_in.ended();
  } else {
    // The subquery child's rows gathered through the plan's SubQry; the
    // outer index scan runs here, copying its rows out.
    const auto* sq = static_cast<const SubQry*>(op->subquery);
    EjInputScan sub_in(this, sq->child, true, 2);
    SubQry sub = *sq;
    sub.child = &sub_in;
    BtIdxScan idx = *static_cast<const BtIdxScan*>(op->outer);
    idx.keep_latch = 0;
    run.subquery = &sub;
    run.outer = &idx;
    with_op(run, ws, [&] {
      if (run.begin(ws))
        while (run.next(ws)) eject_cells(this, ws, run.region(ws)->out_row, run.col_num);
    });
    read = sub_in.ended();
  }
  end_early_unless(this, true, read);
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}

// ---- Creation on this node

namespace {

// Builds one ejector as a creation request's server does: in a memory
// context of its own, taking over the creating session's thread context,
// registered. Only this node: another node's ejector is built by the server
// of a creation request (eje_create_served).
template <class Make>
DataEj* create_here(uint16_t node, int32_t wksp, Make make) {
  if (node != my_node_id()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  LinkMem* m = create_link_mem(g_mem, false);
  DataEj* e = nullptr;
  try {
    CurrMemScope scope(&m->head);
    e = make();
  } catch (...) {
    m->head.clear(&m->head);
    mc_free(&m->head);
    throw;
  }
  e->mem_ctx = &m->head;
  e->wks_size = static_cast<uint32_t>(wksp > 0 ? wksp : 0);
  e->local = eje_thd_ctx();
  reg_ejector(e);
  return e;
}

}  // namespace

// The request an ejector on another node is created with: the kind's
// fields, the operator it runs and the input and stores of l.
EjeReq eje_req_of(EjeKind kind, const EjeLocal& l, Scan* op) {
  EjeReq q;
  q.kind = kind;
  q.op = op;
  q.input = l.input;
  q.store_num = l.store_num;
  q.stores = const_cast<uint32_t*>(l.stores);
  // Stores dealt here are this node's.
  q.store_node = l.store_num >= 0 ? (l.store_node ? l.store_node : my_node_id()) : 0;
  return q;
}

namespace {

EjeReq req_of(EjeKind kind, const EjeLocal& l, Scan* op) { return eje_req_of(kind, l, op); }

// Aggregate numbers of n aggregates, in v (kept by the caller).
int32_t* aggr_nos(std::vector<int32_t>& v, Aggre** aggrs, int n) {
  v.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = aggrs && aggrs[i] ? aggrs[i]->number : 0;
  return v.data();
}

int cre_seqscan_ej(char* ws, uint16_t node, const EjeArgs& a, const uint32_t* stores, int n, const EjeLocal& l,
                   Scan* op, XVector<EjeNode>& ejes) {
  if (n <= 0) return 0;
  uint16_t here = my_node_id();
  if (node != here && a.start < EJE_HERE_BASE) {
    // The stores' node builds the scan ejectors that read them there.
    int t = rpc_cre_seqscan_ej(ws, node, a, stores, n, static_cast<SeqScan*>(op));
    for (int i = 0; i < t; i++) ejes.add({node, a.step, static_cast<uint8_t>(i)});
    return t;
  }
  // para_eje_seqscan_num ejectors, or as many as the plan has units here
  // when that is more, each over a slice of the stores; their units follow
  // those this step has here already. In a run placed on this node alone
  // they read another node's stores from here, through its unit-scan
  // streams.
  int units = 0, made = 0;
  for (int k = 0; k < a.count && EJE_PE_NUM > 0; k++)
    if (eje_pe(a.start + k).node == here) units++;
  for (int k = 0; k < ejes.count; k++)
    if (ejes[k].node == here && ejes[k].step == a.step) made++;
  int t = std::clamp(std::max(static_cast<int>(g_para_eje_seqscan_num), units), 1, n);
  if (made + t > 255) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int per = n / t;
  for (int i = 0; i < t; i++) {
    int from = i * per;
    int len = i < t - 1 ? per : n - per * (t - 1);
    EjeArgs x = a;
    x.lpu = static_cast<uint8_t>(made + i);
    create_here(here, l.wksp_size,
                [&] { return new SeqScanEj(x, len, stores + from, node, l, static_cast<const SeqScan*>(op)); });
    ejes.add({here, a.step, x.lpu});
  }
  return t;
}

void cre_filt_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l) {
  if (pe.node != my_node_id()) {
    EjeReq q = req_of(EK_FILT, l, nullptr);
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] { return new FilterEj(x, producers, l); });
}

void cre_aggr_ej(char* ws, PE pe, const EjeArgs& a, Aggre** aggrs, const bool* distinct, int producers, int phase,
                 const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = req_of(EK_AGGR, l, op);
    std::vector<int32_t> nos;
    std::vector<uint8_t> dist(static_cast<size_t>(a.target_num > 0 ? a.target_num : 0), 0);
    for (int i = 0; i < a.target_num; i++) dist[static_cast<size_t>(i)] = distinct && distinct[i] ? 1 : 0;
    q.aggr_nos = aggr_nos(nos, aggrs, a.target_num);
    q.distinct = dist.data();
    q.producers = producers;
    q.phase = phase;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size,
              [&] { return new AggrEj(x, aggrs, distinct, producers, phase, l, static_cast<const Aggr*>(op)); });
}

void cre_order_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    const auto* o = static_cast<const OrderBy*>(op);
    EjeReq q = req_of(EK_ORDER, l, op);
    q.sort_keys = o->keys;
    q.distinct_rows = o->distinct ? 1 : 0;
    q.sort_option = o->option ? 1 : 0;
    q.row_limit = o->ties_limit;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] { return new OrderEj(x, producers, l, static_cast<const OrderBy*>(op)); });
}

void cre_distinct_ej(char* ws, PE pe, const EjeArgs& a, int producers, uint32_t slots, const EjeLocal& l,
                     Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = req_of(EK_DISTINCT, l, op);
    q.producers = producers;
    q.buckets = slots;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size,
              [&] { return new DistinctEj(x, producers, slots, l, static_cast<const Distinct*>(op)); });
}

void cre_hash_join_ej(char* ws, PE pe, const EjeArgs& a, int key_num, Eval** okeys, Eval** ikeys, Eval* cond,
                      int join_type, int producers2, int producers1, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = req_of(EK_HASHJOIN, l, op);
    q.cond = cond;
    q.key_num = key_num;
    q.keys2 = ikeys;
    q.keys1 = okeys;
    q.join_type = join_type;
    q.producers2 = producers2;
    q.producers = producers1;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] {
    return new HashJoinEj(x, key_num, okeys, ikeys, cond, static_cast<JType>(join_type), producers2, producers1, l,
                          static_cast<const HashJoin*>(op));
  });
}

void cre_hash_link_ej(char* ws, PE pe, const EjeArgs& a, int producers1, int producers2, int reverse,
                      const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    const auto* h = static_cast<const HashLink*>(op);
    EjeReq q = req_of(EK_HASHLINK, l, op);
    q.cond = h->residual;
    q.link_kind = h->kind;
    q.cmp_op = h->op;
    q.left_num = h->left_num;
    q.left = h->left;
    q.cols = h->col_map;
    q.types = reinterpret_cast<int32_t*>(h->type_ids);
    q.hkey_num = h->key_num;
    q.hkeys = h->key_evals;
    q.res_a = h->attr_low;
    q.res_b = h->mode_byte;
    q.producers = producers1;
    q.producers2 = producers2;
    q.build = reverse;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] {
    return new HashLinkEj(x, producers1, producers2, reverse, l, static_cast<const HashLink*>(op));
  });
}

// The fields a hash grouping's and a grouping-sets request share; the
// aggregates' numbers in nos (kept by the caller).
EjeReq grouping_req(EjeKind kind, const EjeLocal& l, Scan* op, int key_num, int aggr_num, Aggre** aggrs,
                    std::vector<int32_t>& nos, int producers, uint32_t slots, int phase) {
  EjeReq q = req_of(kind, l, op);
  q.key_num = key_num;
  q.aggr_num = aggr_num;
  q.aggr_nos = aggr_nos(nos, aggrs, aggr_num);
  q.producers = producers;
  q.buckets = slots;
  q.phase = phase;
  return q;
}

void cre_hash_grp_ej(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs, int producers,
                     uint32_t slots, int phase, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    std::vector<int32_t> nos;
    EjeReq q = grouping_req(EK_HASHGRP, l, op, key_num, aggr_num, aggrs, nos, producers, slots, phase);
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] {
    return new HashGrpEj(x, key_num, aggr_num, aggrs, producers, slots, phase, l, static_cast<const HashGroup*>(op));
  });
}

void cre_grouping_ej(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs, int producers,
                     int chain_num, GroupingCore* chains, uint32_t slots, int phase, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    std::vector<int32_t> nos;
    EjeReq q = grouping_req(EK_GRPING, l, op, key_num, aggr_num, aggrs, nos, producers, slots, phase);
    static_assert(sizeof(TypeID) == sizeof(int32_t));
    q.key_types = reinterpret_cast<int32_t*>(static_cast<const HashGrouping*>(op)->key_types);
    q.chain_num = chain_num;
    q.chains = chains;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] {
    return new GroupingEj(x, key_num, aggr_num, aggrs, producers, chain_num, chains, slots, phase, l,
                          static_cast<const HashGrouping*>(op));
  });
}

void cre_idx_join_ej(char* ws, PE pe, const EjeArgs& a, int key_num, Eval** key_exprs, int hash_num,
                     Eval** index_hash, Eval* join_cond, int join_type, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = req_of(EK_IDXJOIN, l, op);
    q.idx_key_num = key_num;
    q.idx_keys = key_exprs;
    q.hash_num = hash_num;
    q.outer_hash = static_cast<const IndexJoin*>(op)->driving_hash;
    q.inner_hash = index_hash;
    q.cond = join_cond;
    q.join_type = join_type;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size, [&] {
    return new IdxJoinEj(x, key_num, key_exprs, hash_num, index_hash, join_cond, static_cast<JType>(join_type),
                         producers, l, static_cast<const IndexJoin*>(op));
  });
}

void cre_idx_link_ej(char* ws, PE pe, const EjeArgs& a, int producers, int reverse, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    const auto* k = static_cast<const IndexLink*>(op);
    EjeReq q = req_of(EK_IDXLINK, l, op);
    q.link_kind = k->kind;
    q.cmp_op = k->op;
    q.idx_key_num = k->key_num;
    q.idx_keys = k->key_exprs;
    q.left_num = k->left_num;
    q.left = k->left;
    q.cols = k->col_map;
    q.types = reinterpret_cast<int32_t*>(k->left_types);
    q.hkey_num = k->hash_num;
    q.hkeys = k->outer_hash;
    q.link_option = static_cast<uint8_t>(k->attr_low);
    q.producers = producers;
    q.drive = reverse;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  create_here(pe.node, l.wksp_size,
              [&] { return new IdxLinkEj(x, producers, reverse, l, static_cast<const IndexLink*>(op)); });
}

// ---- The collector's side

void place(int degree, int& first, int& count, bool here_only) {
  if (EJE_PE_NUM <= 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  static thread_local std::minstd_rand rng{std::random_device{}()};
  if (here_only) {
    // This node's elements alone, through the range indices of such runs.
    int n = eje_here_num();
    if (n <= 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    count = std::clamp(degree, 1, n);
    first = EJE_HERE_BASE + (count < n ? static_cast<int>(rng() % static_cast<uint32_t>(n)) : 0);
    return;
  }
  count = std::clamp(degree, 1, static_cast<int>(EJE_PE_NUM));
  first = count < EJE_PE_NUM ? static_cast<int>(rng() % static_cast<uint32_t>(EJE_PE_NUM)) : 0;
}

PE pe_at(int index) {
  QV_ASSERT(EJE_PE_NUM > 0);
  const PeItem& p = eje_pe(index);
  return PE{p.node, static_cast<uint8_t>(p.unit)};
}

PE my_pe() { return PE{my_node_id(), 0}; }

void* new_result(uint64_t tid, uint16_t step, const XVector<EjeNode>* fired, int first, int count) {
  EjeArgs a;
  a.tid = tid;
  a.step = step;
  a.lpu = 0;
  a.eje_mode = 0;
  a.start = first;
  a.count = count;
  auto* e = new DataEj(a, EJE_TAG_RESULT, 1, 0);
  e->plan_nodes = fired;
  e->pe_start = first;
  return e;
}

void start_result(void* r, int producers) {
  auto* e = static_cast<DataEj*>(r);
  e->inputs[0].producers_left = producers;
  // Read by the collector's thread: arriving rows never start a task.
  e->fired = 1;
  reg_ejector(e);
}

// At the end of the rows, a notice the plan's ejectors passed on becomes
// the session's, as the serial plan would have left it.
SRow* result_row(void* r) {
  auto* e = static_cast<DataEj*>(r);
  SRow* row = e->get_srow(1);
  if (row) return row;
  int16_t notice;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    notice = e->notice;
  }
  if (notice != 0) set_error(ERR_NOTICE, notice);
  return nullptr;
}

bool result_early_end(void* r) {
  auto* e = static_cast<DataEj*>(r);
  std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
  return e->early_end != 0;
}

void drop_result(void* r, bool registered) {
  auto* e = static_cast<DataEj*>(r);
  if (registered) unreg_ejector(e);
  // The run's tasks read the statement's plan until they end.
  wait_run_tasks(e->tid);
  try {
    e->clear(nullptr);
  } catch (...) {
  }
  free_ejector(e);
}

uint64_t new_tid() {
  uint64_t n = (task_seed.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFFFFFFFFFull;
  return uint64_t{my_node_id()} << 48 | n;
}

}  // namespace

void register_eje_kinds() {
  g_eje_ops.new_tid = new_tid;
  g_eje_ops.place = place;
  g_eje_ops.pe_at = pe_at;
  g_eje_ops.my_pe = my_pe;
  g_eje_ops.new_result = new_result;
  g_eje_ops.start_result = start_result;
  g_eje_ops.result_row = result_row;
  g_eje_ops.result_early_end = result_early_end;
  g_eje_ops.drop_result = drop_result;
  g_eje_ops.fire = fire_ejectors;
  g_eje_ops.cancel = cancel_ejectors;
  g_eje_ops.cre_seqscan_ej = cre_seqscan_ej;
  g_eje_ops.cre_filt_ej = cre_filt_ej;
  g_eje_ops.cre_aggr_ej = cre_aggr_ej;
  g_eje_ops.cre_order_ej = cre_order_ej;
  g_eje_ops.cre_distinct_ej = cre_distinct_ej;
  g_eje_ops.cre_hash_join_ej = cre_hash_join_ej;
  g_eje_ops.cre_hash_link_ej = cre_hash_link_ej;
  g_eje_ops.cre_hash_grp_ej = cre_hash_grp_ej;
  g_eje_ops.cre_grouping_ej = cre_grouping_ej;
  g_eje_ops.cre_idx_join_ej = cre_idx_join_ej;
  g_eje_ops.cre_idx_link_ej = cre_idx_link_ej;
  register_eje_par_kinds();
  register_eje_query_kinds();
  register_eje_reqs();
  g_eje_ops.valid = true;
}

DataEj* eje_create_served(const std::function<DataEj*()>& read_and_make) {
  LinkMem* m = create_link_mem(g_mem, false);
  DataEj* e = nullptr;
  Thd* thd = curr_thd();
  try {
    CurrMemScope scope(&m->head);
    if (thd) thd->ws_counter = 0;
    e = read_and_make();
  } catch (...) {
    m->head.clear(&m->head);
    mc_free(&m->head);
    throw;
  }
  e->mem_ctx = &m->head;
  e->wks_size = static_cast<uint32_t>(thd && thd->ws_counter > 0 ? thd->ws_counter : 0);
  reg_ejector(e);
  return e;
}

// ---- For the kinds of the other files (cluster/clu_eje_local.h)

bool eje_with_input(DataEj* e, const Scan* planned, const std::function<void(Scan& in)>& fn, bool hashed,
                    int input) {
  EjInputScan in(e, planned, hashed, input);
  fn(in);
  return in.ended();
}

void eje_with_op(Scan& op, char* ws, const std::function<void()>& fn) { with_op(op, ws, fn); }

void eje_run_op(DataEj* e, char* ws, Scan& op) {
  with_op(op, ws, [&] {
    if (op.begin(ws))
      while (op.next(ws)) eject_cells(e, ws, op.region(ws)->out_row, op.col_num);
  });
}

void eje_mark_early_end(DataEj* e) { end_early_unless(e, false, true); }

DataEj* eje_create_here(uint16_t node, int32_t wksp, const std::function<DataEj*()>& make) {
  return create_here(node, wksp, make);
}

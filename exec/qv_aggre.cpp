// Aggr: aggregates over the whole input; one result row per begin.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Computes aggregates over all rows of the child while begin runs, then hands out a single row
// from next. The slots live in the workspace from begin to stop, and the output row from init to
// clean. For a parallel run the work is either done by one ejector or split into partial
// aggregates whose states a last step merges.
struct AggrWksp : ScanWksp {
  AggrSlot* slots;
  int32_t row_state;  // -1 until the row was returned
};
static_assert(sizeof(AggrWksp) <= 40);

AggrWksp* wk(const Aggr* a, char* ws) { return reinterpret_cast<AggrWksp*>(ws + a->wksp_off); }

}  // namespace

// Output column i is aggregate i. The argument arrays are kept by pointer, so they must outlive
// the operator.
Aggr::Aggr(MemCtx*, Scan* c, Eval** a, int n, Aggre** ag, bool* dist, uint16_t st, uint8_t sd)
    : Scan(ST_AGGR, nullptr, n, sizeof(AggrWksp)), child(c), aggr_num(n), args(a), aggrs(ag), distinct(dist) {
  step = st;
  side = sd;
}

void Aggr::init(char* ws) {
  AggrWksp* w = wk(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(AggrWksp));
  child->init(ws);
  w->out_row = alloc_out_row(col_num);
}

// A second begin without a stop discards the old slots and reads the whole input again.
bool Aggr::begin(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_num = 0;
  w->row_state = -1;
  free_aggr_slots(w->slots, aggr_num);
  // Cleared first because new_aggr_slots can raise, and a later stop must not free the old array
  // twice.
  w->slots = nullptr;
  w->slots = new_aggr_slots(aggr_num, args, distinct);
  prepare(ws);
  return true;
}

// When the child's begin gives false, the states stay as reset and next still returns its row. An
// error stops the child and leaves the slots for stop to free.
void Aggr::prepare(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_state = -1;
  for (int i = 0; i < aggr_num; i++) reset_aggr_slot(&w->slots[i], aggrs[i]);
  if (!child->begin(ws)) return;
  QVVar v{};
  Thd* thd = curr_thd();
  try {
    while (child->next(ws)) {
      if (thd->intr_code) store_scan::poll_cancel(this, ws);
      for (int i = 0; i < aggr_num; i++) {
        compute_expr(args[i], &v, ws);
        feed_aggr_slot(&w->slots[i], aggrs[i], &v);
      }
    }
    child->stop(ws);
  } catch (...) {
    var_release(&v);
    child->stop(ws);
    throw;
  }
  var_release(&v);
  // DISTINCT arguments are accumulated only here, after the last input row.
  for (int i = 0; i < aggr_num; i++) finish_aggr_slot(&w->slots[i], aggrs[i]);
}

bool Aggr::next(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_num++;
  // The row goes out once per begin, and none after stop has freed the slots.
  if (w->row_state >= 0 || !w->slots) return false;
  w->row_state = 0;
  for (int i = 0; i < aggr_num; i++) {
    if (w->null_row) var_set_absent(&w->out_row[i]);
    else aggrs[i]->result(w->slots[i].state, &w->out_row[i]);
  }
  return true;
}

void Aggr::stop(char* ws) {
  AggrWksp* w = wk(this, ws);
  if (!w->slots) return;
  for (int i = 0; i < aggr_num; i++) {
    if (w->slots[i].dsort) {
      mc_free(w->slots[i].dsort->keys);
      delete_sort(w->slots[i].dsort);
      // Nulled so that free_aggr_slots below does not delete the sort again.
      w->slots[i].dsort = nullptr;
    }
    aggrs[i]->ini(w->slots[i].state);
  }
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
}

void Aggr::clean(char* ws) {
  AggrWksp* w = wk(this, ws);
  child->clean(ws);
  free_out_row(w->out_row, col_num);
}

// Gives the one DISTINCT aggregate whose argument can route the rows, -1 when there is none, or -2
// when splitting is impossible. Flags {false, true, false} give 1; two DISTINCT aggregates give
// -2, as rows can be routed by one argument only.
int Aggr::routed_distinct() const {
  int by = -1;
  for (int i = 0; i < aggr_num && distinct; i++) {
    if (!distinct[i]) continue;
    if (by >= 0) return -2;
    // Equal values must route alike: a NUMERIC and text hash by value, the
    // other types by bytes, which a float's zeros (0 and -0) do not share.
    TypeID t = static_cast<TypeID>(args[i]->type);
    if (t == TYPE_FLOAT || t == TYPE_DOUBLE || !sys_type_by_id(t) || !sys_type_by_id(t)->compare) return -2;
    by = i;
  }
  return by;
}

// With a count of 4, a split run makes four partial ejectors at step and one merging ejector at
// step + 1 that expects four inputs. Either way one ejector delivers the result, hence the return
// of 1.
int Aggr::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
              Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  bool split = count > 1;
  // Partial states can be combined only if every aggregate has a merge function.
  for (int i = 0; i < aggr_num && split; i++) split = aggrs[i]->merge;
  int by = split ? routed_distinct() : -1;
  if (by == -2) split = false;
  PE head = g_eje_ops.pe_at(first);
  EjeArgs a;
  a.tid = tid;
  a.step = step;
  a.input_no = 1;
  a.charset_id = eje_charset_id();
  a.start = first;
  a.count = count;
  a.target_num = aggr_num;
  a.targets = args;
  EjeLocal l{eje_plan_wksp(), child};
  // Only the ejector that produces the final row gets the caller's target and routes.
  auto last_step = [&](EjeArgs& x) {
    x.aim_step = static_cast<uint16_t>(aim_step);
    x.input_no = static_cast<uint8_t>(input_no);
    x.eje_mode = static_cast<uint8_t>(mode);
    x.pe_node = aim_pe.node;
    x.pe_unit = aim_pe.lpu;
    x.route_num = route_num;
    x.routes = routes;
  };
  if (!split) {
    int n = child->run(ws, tid, first, count, step, head, 6, 0, nullptr, ejes, nullptr, 1);
    last_step(a);
    a.lpu = head.lpu;
    g_eje_ops.cre_aggr_ej(ws, head, a, aggrs, distinct, n, AGGR_COMPLETE, l, this);
    ejes.add({head.node, step, head.lpu});
    return 1;
  }
  // Rows routed by the DISTINCT argument, or as they come; partial
  // aggregates over a table scan read their share of its stores.
  std::vector<std::vector<uint32_t>> shares;
  if (by < 0) shares = deal_scan_stores(child, ws, count);
  // Zero senders when the partial ejectors read the stores themselves; otherwise the child's
  // ejectors feed them.
  int n = by >= 0          ? child->run(ws, tid, first, count, step, head, 1, 1, &args[by], ejes, nullptr, 1)
          : shares.empty() ? child->run(ws, tid, first, count, step, head, 5, 0, nullptr, ejes, nullptr, 1)
                           : 0;
  a.aim_step = static_cast<uint16_t>(step + 1);
  a.eje_mode = 6;
  a.pe_node = head.node;
  a.pe_unit = head.lpu;
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    // Without routing no aggregate is DISTINCT, so null loses nothing.
    g_eje_ops.cre_aggr_ej(ws, pe, a, aggrs, by >= 0 ? distinct : nullptr, n,
                          by >= 0 ? AGGR_PARTIAL_ROUTED : AGGR_PARTIAL,
                          shares.empty() ? l : with_stores(l, shares[static_cast<size_t>(k)]), this);
    ejes.add({pe.node, step, pe.lpu});
  }
  EjeArgs m = a;
  m.step = static_cast<uint16_t>(step + 1);
  m.lpu = head.lpu;
  last_step(m);
  // Needs no DISTINCT flags: routing sent equal values to the same partial ejector, which already
  // dropped the repeats.
  g_eje_ops.cre_aggr_ej(ws, head, m, aggrs, nullptr, count, AGGR_MERGE, EjeLocal{l.wksp_size, nullptr}, this);
  ejes.add({head.node, m.step, head.lpu});
  return 1;
}

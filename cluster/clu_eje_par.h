// What the ejectors that run a copy of a planned operator share: the input
// of an ejector read as the operator's child, the routing of the
// operator's output row, running an operator over the workspace, the early
// end of an input left unread, and the creation on this node.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "cluster/clu_eje.h"
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_req.h"
#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "net/sys_var.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "trans/lock_mgr.h"

namespace eje_par {

// One input of an ejector read as the planned child of the operator it
// runs: each row is unpacked where the planned child keeps its output row.
// Read once: a begin after the end gives nothing more.
class InputScan : public Scan {
 public:
  // hashed: the producers route by hash, which puts it before each row.
  InputScan(DataEj* e, const Scan* planned, bool hashed, int input)
      : Scan(planned->node_tag, nullptr, planned->col_num, 0), ej_(e), hashed_(hashed), input_(input) {
    wksp_off = planned->wksp_off;
  }
  bool ended() const { return ended_; }
  void init(char* ws) override {
    ScanWksp* w = region(ws);
    memset(static_cast<void*>(w), 0, sizeof(ScanWksp));
    w->out_row = alloc_out_row(col_num);
  }
  bool begin(char*) override { return !ended_; }
  // A kill or time-out interrupts the thread: read per row, so that an
  // operator working through queued input stops at its next row.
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
    return true;
  }
  void clean(char* ws) override { free_out_row(region(ws)->out_row, col_num); }

 private:
  DataEj* ej_;
  bool hashed_;
  int input_;
  bool ended_ = false;
};

// An input left unread ends early: its producers are told to stop.
inline void end_early_unless(DataEj* e, bool read1, bool read2) {
  if (!(read1 && read2)) eje_mark_early_end(e);
}

// The trace line of a run that routed `rows` rows.
inline void trace_run(const DataEj* e, int64_t rows) {
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", e->step, e->lpu, e->aim_step,
                 e->eje_mode, static_cast<int>(rows));
}

// The creation request of an ejector of kind k on another node, running a
// copy of op over the input of l.
inline EjeReq req_of(EjeKind k, const EjeLocal& l, Scan* op) {
  EjeReq q;
  q.kind = k;
  q.op = op;
  q.input = l.input;
  return q;
}

// Builds one ejector on this node as the existing kinds are built
// (eje_create_here); another node: 245.
template <class Make>
DataEj* create_here(uint16_t node, int32_t wksp, Make make) {
  return eje_create_here(node, wksp, [&]() -> DataEj* { return make(); });
}

}  // namespace eje_par

// Fills the entries of g_eje_ops for the source scans, nested-loop joins,
// set operations and sort groupings (called by register_eje_kinds).
void register_eje_par_kinds();

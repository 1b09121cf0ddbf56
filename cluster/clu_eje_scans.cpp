// The scan ejectors of sources other than a heap table's stores: a copy of
// the planned scan read from its begin to its end, its rows routed. The
// copy takes no row locks and keeps no block latched between rows, so that
// nothing stays held while a row waits for its consumer's credit.
#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_par_kinds.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_setup.h"
#include "exec/file_scan.h"
#include "exec/func_t_scan.h"
#include "exec/remote_scan.h"
#include "exec/vt_scan.h"
#include "server/qv_assert.h"
#include "storage/remote_call.h"

namespace {

template <class S>
void read_copy(DataEj* e, const Scan* op, char* ws) {
  S run = *static_cast<const S*>(op);
  run.keep_latch = 0;
  run.lock_rows = 0;
  int64_t before = e->eje_num;
  eje_run_op(e, ws, run);
  eje_par::trace_run(e, e->eje_num - before);
}

}  // namespace

SourceScanEj::SourceScanEj(const EjeArgs& a, uint32_t tag_, const EjeLocal& l, const Scan* o)
    : DataEj(a, tag_, 0, 0), local_plan(l), op(o) {}

void SourceScanEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  switch (op->node_tag) {
    case ST_HEAP_SCAN: read_copy<HeapScan>(this, op, ws); break;
    case ST_TEXT_SCAN: read_copy<TextScan>(this, op, ws); break;
    case ST_FUNC_T_SCAN: read_copy<FuncTScan>(this, op, ws); break;
    case ST_REMOTE_SCAN: read_copy<RemoteScan>(this, op, ws); break;
    case ST_VT_SCAN: read_copy<VTScan>(this, op, ws); break;
    case ST_IOT_SEQ_SCAN:
    case ST_IOT_IDX_SCAN: read_copy<IotScan>(this, op, ws); break;
    case ST_BTIDX_SCAN: read_copy<BtIdxScan>(this, op, ws); break;
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  end_eject();
}

DataEj* new_source_ej(const EjeArgs& a, const EjeLocal& l, const Scan* op) {
  switch (op->node_tag) {
    case ST_HEAP_SCAN: return new HeapScanEj(a, l, op);
    case ST_TEXT_SCAN: return new TextScanEj(a, l, op);
    case ST_FUNC_T_SCAN: return new FuncTEj(a, l, op);
    case ST_REMOTE_SCAN: return new RmtScanEj(a, l, op);
    case ST_VT_SCAN: return new VTScanEj(a, l, op);
    case ST_IOT_SEQ_SCAN: return new IotSScanEj(a, l, op);
    case ST_IOT_IDX_SCAN: return new IotIScanEj(a, l, op);
    case ST_BTIDX_SCAN: return new IdxScanEj(a, l, op);
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

void cre_source_ej(char*, PE pe, const EjeArgs& a, const EjeLocal& l, Scan* op) {
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] { return new_source_ej(x, l, op); });
}

// A cluster-wide virtual table in a run placed on every node: each live
// node reads its own rows, this one through a copy of the planned scan
// limited to them, the others through the scan their request builds.
int cre_vtscan_ejs(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) {
  auto* planned = static_cast<VTScan*>(op);
  if (a.start >= EJE_HERE_BASE || !vt_reads_every_node(planned)) return 0;
  uint16_t me = my_node_id();
  int n = 0;
  for (int id = 1; id <= MAX_NODE_ID; id++) {
    auto node = static_cast<uint16_t>(id);
    if (node != me && (clu_nodes[id].node_id == 0 || !node_alive(node))) continue;
    EjeArgs x = a;
    x.lpu = 0;
    if (node == me) {
      eje_par::create_here(me, l.wksp_size, [&] {
        auto* own = new (mc_alloc0(curr_mem(), sizeof(VTScan))) VTScan(*planned);
        own->here_only = 1;
        EjeLocal o = l;
        o.input = own;
        return new VTScanEj(x, o, own);
      });
    } else {
      x.filter = planned->filter;
      rpc_cre_vtscan_ej(ws, node, x, planned->table_id, VTSCAN_VTAB, op);
    }
    ejes.add({node, a.step, 0});
    n++;
  }
  return n;
}

void register_eje_par_kinds() {
  g_eje_ops.cre_source_ej = cre_source_ej;
  g_eje_ops.cre_vtscan_ejs = cre_vtscan_ejs;
  g_eje_ops.cre_nest_join_ej = cre_nest_join_ej;
  g_eje_ops.cre_set_oper_ej = cre_set_oper_ej;
  g_eje_ops.cre_sort_grp_ej = cre_sort_grp_ej;
}

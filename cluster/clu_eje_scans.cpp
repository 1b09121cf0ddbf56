// The scan ejectors of sources other than a heap table's stores: a copy of
// the planned scan read from its begin to its end, its rows routed. The
// copy takes no row locks and keeps no block latched between rows, so that
// nothing stays held while a row waits for its consumer's credit. An index
// scan may instead be split by row positions: BtRowposEj producers over its
// tablets, IdxScanEj fetching the rows of the positions routed to it.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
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

// An index-organised table's scan over the tablets of a share, one copy
// of the planned scan limited to each tablet in turn.
void read_tablets(DataEj* e, const Scan* op, const EjeLocal& l, char* ws) {
  int64_t before = e->eje_num;
  for (int i = 0; i < l.store_num; i++) {
    IotScan run = *static_cast<const IotScan*>(op);
    run.keep_latch = 0;
    run.lock_rows = 0;
    run.tablet_store = l.stores[i];
    eje_run_op(e, ws, run);
    if (__atomic_load_n(&curr_thd()->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
  }
  eje_par::trace_run(e, e->eje_num - before);
}

// The planned index scan over the row positions of the fetching
// ejector's input 1 instead of its bounds.
class RowposFetch : public BtIdxScan {
 public:
  RowposFetch(const BtIdxScan& planned, DataEj* e) : BtIdxScan(planned), ej_(e) {
    keep_latch = 0;
    lock_rows = 0;
  }
  bool begin(char* ws) override {
    XVector1K<long long> gpos;
    long long v;
    while (ej_->get_data(1, v)) gpos.add(v);
    return begin_rowpos(ws, gpos);
  }

 private:
  DataEj* ej_;
};

// The planned index scan over the local positions it was sent.
class LposFetch : public BtIdxScan {
 public:
  LposFetch(const BtIdxScan& planned, XVector1K<LPos>& list) : BtIdxScan(planned), list_(list) {
    keep_latch = 0;
    lock_rows = 0;
  }
  bool begin(char* ws) override { return begin_lpos(ws, list_); }

 private:
  XVector1K<LPos>& list_;
};

}  // namespace

void check_idx_ids(int32_t db_id, int32_t table_id, int32_t index_id) {
  Table* t = open_table(db_id, table_id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_INVALID);
  Index* x = get_index(t, index_id);
  if (!x) qv_raise(ERR_ERROR, err::IDX_INVALID);
}

namespace {

void check_idx_open(const BtIdxScan* s) { check_idx_ids(s->db_id, s->table_id, s->index_id); }

}  // namespace

int rowpos_output(long long pos, int n) {
  QV_ASSERT(n > 0);
  auto u = static_cast<uint64_t>(pos);
  auto high = static_cast<uint32_t>(u >> 32);
  auto low = static_cast<int32_t>(static_cast<uint32_t>(u));
  uint32_t h = (high * 37u) ^ static_cast<uint32_t>(low >> 16);
  return static_cast<int>(h % static_cast<uint32_t>(n));
}

SourceScanEj::SourceScanEj(const EjeArgs& a, uint32_t tag_, const EjeLocal& l, const Scan* o, int in_num,
                           int producers)
    : DataEj(a, tag_, in_num, producers), local_plan(l), op(o) {
  // A tablet share is kept in the ejector's own memory.
  if (l.store_num > 0) {
    QV_ASSERT(o && (o->node_tag == ST_IOT_SEQ_SCAN || o->node_tag == ST_IOT_IDX_SCAN));
    size_t bytes = sizeof(uint32_t) * static_cast<size_t>(l.store_num);
    auto* s = static_cast<uint32_t*>(mc_alloc0(curr_mem(), bytes));
    memcpy(s, l.stores, bytes);
    local_plan.stores = s;
  }
}

IdxScanEj::IdxScanEj(const EjeArgs& a, const EjeLocal& l, const Scan* o, int producers)
    : SourceScanEj(a, EJE_TAG_IDX_SCAN, l, o, producers >= 0 ? 1 : 0, producers >= 0 ? producers : 0),
      by_rowpos(producers >= 0) {
  QV_ASSERT(o && o->node_tag == ST_BTIDX_SCAN);
  if (by_rowpos) check_idx_open(static_cast<const BtIdxScan*>(o));
}

IdxScanEj::IdxScanEj(const EjeArgs& a, const EjeLocal& l, const Scan* o, XVector1K<LPos>& list)
    : SourceScanEj(a, EJE_TAG_IDX_SCAN, l, o), by_rowpos(false), by_lpos(true), positions(list) {
  QV_ASSERT(o && o->node_tag == ST_BTIDX_SCAN);
  list = XVector1K<LPos>{};
  check_idx_open(static_cast<const BtIdxScan*>(o));
}

void IdxScanEj::execute(char* ws) {
  if (!by_rowpos && !by_lpos) return SourceScanEj::execute(ws);
  QV_ASSERT(ws);
  int64_t before = eje_num;
  if (by_lpos) {
    LposFetch run(*static_cast<const BtIdxScan*>(op), positions);
    eje_run_op(this, ws, run);
  } else {
    RowposFetch run(*static_cast<const BtIdxScan*>(op), this);
    eje_run_op(this, ws, run);
  }
  eje_par::trace_run(this, eje_num - before);
  end_eject();
}

BtRowposEj::BtRowposEj(const EjeArgs& a, int n, const uint32_t* s, const EjeLocal& l, const BtIdxScan* o)
    : DataEj(a, EJE_TAG_BT_ROWPOS, 0, 0), store_num(n), stores(nullptr), local_plan(l), op(o) {
  QV_ASSERT(o && n >= 0);
  check_idx_open(o);
  if (n > 0) {
    stores = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n)));
    memcpy(stores, s, sizeof(uint32_t) * static_cast<size_t>(n));
  }
}

void BtRowposEj::execute(char* ws) {
  QV_ASSERT(ws);
  BtIdxScan run = *op;
  run.keep_latch = 0;
  run.lock_rows = 0;
  int64_t sent = 0;
  eje_with_op(run, ws, [&] {
    for (int i = 0; i < store_num; i++) {
      XVector1K<long long> list;
      run.collect_store(ws, stores[i], list);
      for (int k = 0; k < list.count; k++) {
        long long p = list[k];
        eject_data(rowpos_output(p, out_num), &p, static_cast<int>(sizeof p));
      }
      sent += list.count;
      // A cancelled run stops between tablets, as the serial collection does.
      if (__atomic_load_n(&curr_thd()->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
    }
  });
  eje_num += sent;
  end_eject();
  eje_par::trace_run(this, sent);
}

void SourceScanEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  switch (op->node_tag) {
    case ST_HEAP_SCAN: read_copy<HeapScan>(this, op, ws); break;
    case ST_TEXT_SCAN: read_copy<TextScan>(this, op, ws); break;
    case ST_FUNC_T_SCAN: read_copy<FuncTScan>(this, op, ws); break;
    case ST_REMOTE_SCAN: read_copy<RemoteScan>(this, op, ws); break;
    case ST_VT_SCAN: read_copy<VTScan>(this, op, ws); break;
    case ST_IOT_SEQ_SCAN:
    case ST_IOT_IDX_SCAN:
      if (local_plan.store_num > 0) read_tablets(this, op, local_plan, ws);
      else read_copy<IotScan>(this, op, ws);
      break;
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

// A producer of another node is made there, over that node's stores.
void cre_rowpos_ej(char* ws, uint16_t node, uint8_t unit, const EjeArgs& a, const uint32_t* stores, int n,
                   const EjeLocal& l, Scan* op) {
  QV_ASSERT(op && op->node_tag == ST_BTIDX_SCAN);
  EjeArgs x = a;
  x.lpu = unit;
  uint16_t me = my_node_id();
  if (node != me) {
    QV_ASSERT(unit == 0 && n > 0);
    rpc_cre_bt_rpos_ej(ws, node, x, stores, n, static_cast<BtIdxScan*>(op));
    return;
  }
  eje_par::create_here(me, l.wksp_size,
                       [&] { return new BtRowposEj(x, n, stores, l, static_cast<const BtIdxScan*>(op)); });
}

bool spread_run(int first) { return first < EJE_HERE_BASE; }

// An index scan not split by row positions, in a run placed on every node:
// the nodes of its rows read them.
int cre_idx_pos_ejs(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) {
  auto* s = static_cast<BtIdxScan*>(op);
  QV_ASSERT(s && s->node_tag == ST_BTIDX_SCAN);
  uint16_t me = my_node_id();
  EjeArgs x = a;
  x.lpu = 0;
  auto read_here = [&] {
    eje_par::create_here(me, l.wksp_size, [&] { return new_source_ej(x, l, op); });
    ejes.add({me, a.step, 0});
    return 1;
  };
  if (a.start >= EJE_HERE_BASE) return read_here();
  XVector1K<LPos> pos = s->row_positions(ws);
  struct Drop {
    XVector1K<LPos>& v;
    ~Drop() { v.clear(); }
  } drop{pos};
  // The positions sort by node first: one share per node.
  struct Share {
    uint16_t node;
    int from, to;
  };
  std::vector<Share> shares;
  for (int i = 0; i < pos.count; i++) {
    auto node = static_cast<uint16_t>(lpos_node(pos[i]));
    if (shares.empty() || shares.back().node != node) shares.push_back({node, i, i});
    shares.back().to = i + 1;
  }
  bool fits = !shares.empty();
  for (const Share& sh : shares) fits = fits && sh.to - sh.from <= IDX_POS_MAX;
  if (!fits) return read_here();
  for (const Share& sh : shares) {
    if (sh.node == me) {
      eje_par::create_here(me, l.wksp_size, [&] {
        XVector1K<LPos> mine;
        for (int i = sh.from; i < sh.to; i++) mine.add(pos[i]);
        return new IdxScanEj(x, l, op, mine);
      });
    } else {
      rpc_cre_idxscan_ej(ws, sh.node, x, pos, sh.from, sh.to - sh.from, s);
    }
    ejes.add({sh.node, a.step, 0});
  }
  return static_cast<int>(shares.size());
}

void cre_idx_fetch_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) {
  QV_ASSERT(op && op->node_tag == ST_BTIDX_SCAN);
  if (pe.node != my_node_id()) {
    const auto* b = static_cast<const BtIdxScan*>(op);
    EjeReq q = eje_par::req_of(EK_BTSCAN, l, op);
    q.db_id = b->db_id;
    q.table_id = b->table_id;
    q.index_id = b->index_id;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] { return new IdxScanEj(x, l, op, producers); });
}

void cre_source_ej(char*, PE pe, const EjeArgs& a, const EjeLocal& l, Scan* op) {
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] { return new_source_ej(x, l, op); });
}

// The tablets of every partition of an index-organised table, grouped by
// node in order of first appearance.
std::vector<std::pair<uint16_t, std::vector<uint32_t>>> iot_tablets_by_node(const IotScan* s) {
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> by_node;
  for (const Tablet& t : iot_all_tablets(s)) {
    auto at = std::find_if(by_node.begin(), by_node.end(), [&](const auto& e) { return e.first == t.node; });
    if (at == by_node.end()) at = by_node.insert(by_node.end(), {t.node, {}});
    if (std::find(at->second.begin(), at->second.end(), t.store) == at->second.end()) at->second.push_back(t.store);
  }
  return by_node;
}

// An index-organised table in a run placed on every node: one ejector on
// each node holding its tablets reads them there (unit 0); 0 in a run
// placed here, whose one ejector reads the table whole.
int cre_iot_ejs(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) {
  auto* s = static_cast<IotScan*>(op);
  QV_ASSERT(s && (s->node_tag == ST_IOT_SEQ_SCAN || s->node_tag == ST_IOT_IDX_SCAN));
  if (a.start >= EJE_HERE_BASE || s->tablet_store) return 0;
  uint16_t me = my_node_id();
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> by_node;
  if (s->index && s->table) by_node = iot_tablets_by_node(s);
  if (by_node.empty()) {
    // Nothing to share out: one ejector here reads the scan whole (and
    // raises what the serial scan would).
    EjeArgs x = a;
    x.lpu = 0;
    eje_par::create_here(me, l.wksp_size, [&] { return new_source_ej(x, l, op); });
    ejes.add({me, a.step, 0});
    return 1;
  }
  int n = 0;
  for (auto& [node, stores] : by_node) {
    EjeArgs x = a;
    x.lpu = 0;
    if (node == me) {
      EjeLocal y = with_stores(l, stores);
      eje_par::create_here(me, l.wksp_size, [&] { return new_source_ej(x, y, op); });
    } else {
      rpc_cre_iotscan_ej(ws, node, x, stores.data(), static_cast<int>(stores.size()), s);
    }
    ejes.add({node, a.step, 0});
    n++;
  }
  return n;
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
  g_eje_ops.cre_iot_ejs = cre_iot_ejs;
  g_eje_ops.spread = spread_run;
  g_eje_ops.cre_rowpos_ej = cre_rowpos_ej;
  g_eje_ops.cre_idx_pos_ejs = cre_idx_pos_ejs;
  g_eje_ops.cre_idx_fetch_ej = cre_idx_fetch_ej;
  g_eje_ops.cre_nest_join_ej = cre_nest_join_ej;
  g_eje_ops.cre_set_oper_ej = cre_set_oper_ej;
  g_eje_ops.cre_sort_grp_ej = cre_sort_grp_ej;
}

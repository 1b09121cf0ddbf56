// The parallel runs of the sources read whole by one ejector (external
// files, table functions, database links, virtual tables, B-tree index
// scans of other nodes' tablets), of the index-organised tables read by
// the nodes of their tablets, the B-tree index scans split by row
// positions, the nested-loop join, the set operations and the grouping by
// sorting.
#include <algorithm>
#include <vector>

#include "exec/eje_ops.h"
#include "exec/file_scan.h"
#include "exec/func_t_scan.h"
#include "exec/remote_scan.h"
#include "exec/vt_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"

namespace {

// One ejector on the first processing element reads the whole source and
// sends its rows to aim_step as the caller asks.
int run_whole(Scan* s, char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
              int route_num, Eval** routes, XVector<EjeNode>& ejes, int input_no) {
  check_eje_ops();
  if (s->lock_rows || s->read_current) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  EjeArgs a = eje_run_args(tid, s->step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = s->col_num;
  a.targets = s->targets;
  EjeLocal l{eje_plan_wksp(), s};
  PE pe = g_eje_ops.pe_at(first);
  a.lpu = pe.lpu;
  g_eje_ops.cre_source_ej(ws, pe, a, l, s);
  ejes.add({pe.node, s->step, pe.lpu});
  return 1;
}

// The type of column i of a set operation's arm, TYPE_NULL when unknown.
TypeID arm_col_type(const Scan* s, int i) {
  if (s->node_tag == ST_SET_OPER) {
    auto* o = static_cast<const SetOper*>(s);
    return o->col_types ? o->col_types[i] : TYPE_NULL;
  }
  return s->targets && s->targets[i] ? s->targets[i]->type : TYPE_NULL;
}

}  // namespace

bool parallel_leaf_scan(const Scan* s) {
  if (!s || s->lock_rows || s->read_current) return false;
  switch (s->node_tag) {
    case ST_HEAP_SCAN:
    case ST_TEXT_SCAN:
    case ST_FUNC_T_SCAN:
    case ST_REMOTE_SCAN:
    case ST_VT_SCAN:
    case ST_IOT_SEQ_SCAN:
    case ST_IOT_IDX_SCAN:
    case ST_BTIDX_SCAN: return true;
    default: return false;
  }
}

#define QV_WHOLE_RUN(cls)                                                                                         \
  int cls::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,             \
               int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {          \
    if (!parallel_leaf_scan(this)) qv_raise(ERR_ERROR, err::NO_SUPPORT);                                         \
    return run_whole(this, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no);     \
  }
QV_WHOLE_RUN(FileScan)
QV_WHOLE_RUN(FuncTScan)
QV_WHOLE_RUN(RemoteScan)
#undef QV_WHOLE_RUN

// An index-organised table in a run placed on every node: each node holding
// tablets of it reads those; otherwise one ejector reads it whole.
int IotScan::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  if (!parallel_leaf_scan(this)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  check_eje_ops();
  if (g_eje_ops.cre_iot_ejs && !tablet_store) {
    EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
    a.target_num = col_num;
    a.targets = targets;
    EjeLocal l{eje_plan_wksp(), this};
    if (int n = g_eje_ops.cre_iot_ejs(ws, a, l, this, ejes); n > 0) return n;
  }
  return run_whole(this, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no);
}

// A range scan of one index is split by row positions: producers over the
// index tablets, on the tablets' nodes, send the positions of the matching
// entries, those of one block to one fetching ejector, which reads their
// rows. In a run on this node alone, tablets of another node are read
// whole by one ejector here; in a run on every node, a scan not split so
// is read by the nodes of its rows.
int BtIdxScan::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                   int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  if (!parallel_leaf_scan(this)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  check_eje_ops();
  bool spread = g_eje_ops.spread && g_eje_ops.spread(first);
  auto whole = [&] {
    if (spread && g_eje_ops.cre_idx_pos_ejs) {
      EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
      a.target_num = col_num;
      a.targets = targets;
      EjeLocal l{eje_plan_wksp(), this};
      return g_eje_ops.cre_idx_pos_ejs(ws, a, l, this, ejes);
    }
    return run_whole(this, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no);
  };
  if (!splits_by_rowpos() || !g_eje_ops.cre_rowpos_ej || !g_eje_ops.cre_idx_fetch_ej) return whole();
  std::vector<Tablet> tablets = rowpos_tablets(ws);
  uint16_t me = g_eje_ops.my_pe().node;
  if (!spread)
    for (const Tablet& t : tablets)
      if (t.node != me) return whole();
  // The producers' step exists only in the run: the serial plan is as the
  // planner numbered it.
  uint16_t rowpos_step = eje_spare_step();
  if (rowpos_step == 0) return whole();
  int n = count > 0 ? count : 1;
  EjeLocal l{eje_plan_wksp(), this};
  EjeArgs pa = eje_run_args(tid, rowpos_step, first, n, step, PE{}, 4, 1, 0, nullptr);
  // Producers first. This node's tablets (the tablets sort by node) are
  // shared among at most n producers, each over a consecutive share;
  // another node's go to one producer there. One without tablets still
  // ends the consumers' inputs.
  int producers = 0;
  std::vector<uint32_t> stores;
  size_t at = 0;
  do {
    uint16_t node = at < tablets.size() ? tablets[at].node : me;
    size_t end = at;
    while (end < tablets.size() && tablets[end].node == node) end++;
    size_t len = end - at;
    int k = node == me ? std::clamp(static_cast<int>(len), 1, n) : 1;
    size_t per = len / static_cast<size_t>(k);
    for (int i = 0; i < k; i++) {
      size_t from = at + per * static_cast<size_t>(i);
      size_t to = i < k - 1 ? from + per : end;
      stores.clear();
      for (size_t j = from; j < to; j++) stores.push_back(tablets[j].store);
      g_eje_ops.cre_rowpos_ej(ws, node, static_cast<uint8_t>(i), pa, stores.data(), static_cast<int>(stores.size()),
                              l, this);
      ejes.add({node, rowpos_step, static_cast<uint8_t>(i)});
      producers++;
    }
    at = end;
  } while (at < tablets.size());
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = targets;
  for (int k = 0; k < n; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_idx_fetch_ej(ws, pe, a, producers, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return n;
}

// A cluster-wide virtual table in a run placed on every node: each live
// node reads its own rows.
int VTScan::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  if (!parallel_leaf_scan(this)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  check_eje_ops();
  if (g_eje_ops.cre_vtscan_ejs) {
    EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
    a.target_num = col_num;
    a.targets = targets;
    EjeLocal l{eje_plan_wksp(), this};
    if (int n = g_eje_ops.cre_vtscan_ejs(ws, a, l, this, ejes)) return n;
  }
  return run_whole(this, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no);
}

int NestJoin::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                  int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (join_type < JT_INNER || join_type > JT_FULL || join_type == JT_RIGHT || !materialised)
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Every inner row to every instance, the outer rows dealt in turn: each
  // pair is tried once. A full join's unmatched inner rows are those no
  // outer row met anywhere: one instance, fed by the parallel children.
  int n = join_type == JT_FULL || count <= 1 ? 1 : count;
  PE one = g_eje_ops.pe_at(first);
  int inner_n, outer_n;
  if (n == 1) {
    inner_n = inner->run(ws, tid, first, count, step, one, 6, 0, nullptr, ejes, nullptr, 2);
    outer_n = outer->run(ws, tid, first, count, step, one, 6, 0, nullptr, ejes, nullptr, 1);
  } else {
    inner_n = inner->run(ws, tid, first, count, step, PE{}, 4, 0, nullptr, ejes, nullptr, 2);
    outer_n = outer->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1);
  }
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = targets;
  EjeLocal l{eje_plan_wksp(), nullptr};
  for (int k = 0; k < n; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_nest_join_ej(ws, pe, a, join_cond, join_type, inner_n, outer_n, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return n;
}

int SetOper::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                 int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  bool union_all = op == SETOP_UNION && all;
  // Equal rows of both arms must hash alike: each arm's columns of the
  // operator's types, else one instance takes every row.
  bool typed = col_routes != nullptr;
  for (int i = 0; i < col_num && typed; i++)
    typed = arm_col_type(left, i) == col_types[i] && arm_col_type(right, i) == col_types[i];
  int n = union_all || (typed && count > 1) ? count : 1;
  bool hashed = !union_all && n > 1;
  PE one = g_eje_ops.pe_at(first);
  // An arm that is a query block (SubQry) runs in the ejector over its
  // child's rows, which its targets route by value.
  auto run_arm = [&](Scan* arm, int input) {
    Scan* src = arm;
    int rmode = 2;
    Eval** rt = col_routes;
    if (arm->node_tag == ST_SUB_QRY) {
      src = static_cast<SubQry*>(arm)->child;
      rmode = 1;
      rt = arm->targets;
    }
    if (n == 1) return src->run(ws, tid, first, count, step, one, 6, 0, nullptr, ejes, nullptr, input);
    if (union_all) return src->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, input);
    return src->run(ws, tid, first, count, step, PE{}, rmode, col_num, rt, ejes, nullptr, input);
  };
  int left_n = run_arm(left, 1);
  int right_n = run_arm(right, 2);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  EjeLocal l{eje_plan_wksp(), nullptr};
  for (int k = 0; k < n; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_set_oper_ej(ws, pe, a, op, all, left_n, right_n, hashed, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return n;
}

int SortGroup::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                   int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (key_num <= 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Equal keys hash alike, so each group is whole in one instance.
  int n = child->run(ws, tid, first, count, step, PE{}, 1, key_num, columns, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = key_num + aggr_num;
  a.targets = columns;
  EjeLocal l{eje_plan_wksp(), child};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_sort_grp_ej(ws, pe, a, key_num, aggr_num, aggrs, distinct, n, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}

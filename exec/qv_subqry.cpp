// SubQry: a query block's rows seen as one operator (derived tables, views,
// the ROWNUM step, the subquery side of sublink joins). Its region is the
// bare header; its position is its child's. The row counter is the number
// of calls to next since begin, which ROWNUM conditions read.
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"

SubQry::SubQry(MemCtx*, int n, Eval** t, Scan* c, Eval* f, Eval* sc, uint16_t st, uint8_t sd)
    : Scan(ST_SUB_QRY, t, n, sizeof(ScanWksp)), filter(f), child(c), stop_cond(sc) {
  step = st;
  side = sd;
}

void SubQry::init(char* ws) {
  if (child) child->init(ws);
  ScanWksp* w = region(ws);
  if (col_num > 0 && !w->out_row) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
}

bool SubQry::begin(char* ws) {
  ScanWksp* w = region(ws);
  w->row_num = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  return child && child->begin(ws);
}

bool SubQry::next(char* ws) {
  ScanWksp* w = region(ws);
  if (w->end) return false;
  store_scan::poll_cancel(this, ws);
  w->row_num++;
  for (;;) {
    if (!child->next(ws)) return false;
    if (stop_cond && !check_filter(stop_cond, ws)) return false;
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    if (!filter || check_filter(filter, ws)) return true;
  }
}

void SubQry::pause(char* ws) {
  if (child) child->pause(ws);
}
void SubQry::stop(char* ws) {
  if (child) child->stop(ws);
}
void SubQry::clean(char* ws) {
  if (child) child->clean(ws);
}

int SubQry::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  // ROWNUM, a stop condition and a subquery below (whose own instances
  // would each count) need every row in one place.
  if (single_instance || stop_cond || !child || child->node_tag == ST_SUB_QRY)
    return eje_run_single(this, child, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes,
                          input_no, g_eje_ops.cre_subqry_ej);
  if (!g_eje_ops.cre_subqry_ej) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int n = child->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  EjeLocal l{eje_plan_wksp(), child};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_subqry_ej(ws, pe, a, n, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}

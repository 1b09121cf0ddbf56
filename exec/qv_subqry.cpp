// SubQry: a query block's rows seen as one operator (derived tables, views,
// the ROWNUM step, the subquery side of sublink joins). Its region is the
// bare header; its position is its child's. The row counter is the number
// of calls to next since begin, which ROWNUM conditions read.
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

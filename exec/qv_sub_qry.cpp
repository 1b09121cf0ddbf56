// SubQry: a query block's rows seen from above (conditions, ROWNUM, targets)
// and the parallel collector, which stays unbuilt until parallel execution.
#include <cstring>

#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {
// Passes on the child's rows that meet two conditions, numbering them and computing the targets
// into out_row. begin resets the counters and starts the child, and next pulls child rows until
// one passes. Once the child has no more rows, or its begin fails, end keeps next from calling it
// again. The collector refuses both init and begin with an error.
struct SubQryWksp : ScanWksp {};
static_assert(sizeof(SubQryWksp) == 24);

SubQryWksp* sqw(const Scan* s, char* ws) { return static_cast<SubQryWksp*>(s->region(ws)); }
}  // namespace

SubQry::SubQry(MemCtx*, Scan* c, Eval** tg, int n, Eval* f, Eval* w, int8_t ser, uint16_t st, uint8_t sd)
    : Scan(ST_SUB_QRY, tg, n, sizeof(SubQryWksp)), child(c), filter(f), where(w), serial(ser) {
  step = st;
  side = sd;
}

void SubQry::init(char* ws) {
  SubQryWksp* w = sqw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(SubQryWksp));
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
  child->init(ws);
}

bool SubQry::begin(char* ws) {
  SubQryWksp* w = sqw(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->null_row = 0;
  if (!child->begin(ws)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool SubQry::next(char* ws) {
  SubQryWksp* w = sqw(this, ws);
  if (w->end) return false;
  for (;;) {
    // Polled per child row, so a long run of rejected rows can still be cancelled.
    store_scan::poll_cancel(this, ws);
    if (!child->next(ws)) {
      w->end = 1;
      return false;
    }
    // Rows rejected here never get a number, unlike those that reach the WHERE test.
    if (filter && !check_filter(filter, ws)) continue;
    // The candidate row's ROWNUM while the WHERE condition reads it.
    w->row_num++;
    if (where && !check_filter(where, ws)) {
      // The number is given back for the next candidate. With ROWNUM <= 2, the third row is tested
      // as 3 and fails, row_num returns to 2, and the fourth is tested as 3 again.
      w->row_num--;
      continue;
    }
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    return true;
  }
}

void SubQry::pause(char* ws) { child->pause(ws); }
void SubQry::stop(char* ws) { child->stop(ws); }

void SubQry::clean(char* ws) {
  child->clean(ws);
  sqw(this, ws)->out_row = nullptr;
}

EjCollector::EjCollector(MemCtx*, int n, Eval** tg, Scan* c) : Scan(ST_EJ_COLLECTOR, tg, n, 88), child(c) {}

void EjCollector::init(char*) { qv_raise(ERR_ERROR, err::NO_SUPPORT); }
bool EjCollector::begin(char*) {
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return false;
}

// The parallel form of the operators that read their whole input in one
// place (the window functions, the hierarchy, a sort, a subquery counting
// ROWNUM): one ejector on the first processing element of the range, fed by
// every ejector of the child.
#include "exec/eje_ops.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"

int eje_run_single(Scan* op, Scan* child, char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe,
                   int mode, int route_num, Eval** routes, XVector<EjeNode>& ejes, int input_no, EjeCreOne cre) {
  check_eje_ops();
  if (!cre || !child) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  PE pe = g_eje_ops.pe_at(first);
  int n = child->run(ws, tid, first, count, op->step, pe, 6, 0, nullptr, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, op->step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.lpu = pe.lpu;
  cre(ws, pe, a, n, EjeLocal{eje_plan_wksp(), child}, op);
  ejes.add({pe.node, op->step, pe.lpu});
  return 1;
}

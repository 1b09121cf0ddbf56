// The subquery ejector: the plan's SubQry over the rows of input 1. Its
// row counter (ROWNUM) counts the rows it reads, a refused one included;
// when it stops before its input's end (a stop condition, a constant
// filter that is not TRUE) its end of data is marked early, so that the
// collector cancels what still runs.
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_query.h"
#include "net/sys_var.h"
#include "server/log.h"
#include "server/qv_assert.h"

SubQryEj::SubQryEj(const EjeArgs& a, int producers, const EjeLocal& l, const SubQry* o)
    : DataEj(a, EJE_TAG_SUB_QRY, 1, producers), local_plan(l), op(o) {}

void SubQryEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  int64_t before = eje_num;
  bool read = eje_with_input(this, op->child, [&](Scan& in) {
    SubQry run = *op;
    run.child = &in;
    eje_run_op(this, ws, run);
  });
  if (!read) eje_mark_early_end(this);
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}

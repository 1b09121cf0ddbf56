// The window ejector: the plan's Window over every row of its step's input.
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_query.h"
#include "net/sys_var.h"
#include "server/log.h"
#include "server/qv_assert.h"

WindowEj::WindowEj(const EjeArgs& a, int producers, const EjeLocal& l, const Window* o)
    : DataEj(a, EJE_TAG_NONE, 1, producers), local_plan(l), op(o) {}

void WindowEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  int64_t rows = 0;
  eje_with_input(this, op->child, [&](Scan& in) {
    Window run = *op;
    run.child = &in;
    eje_run_op(this, ws, run);
    rows = in.region(ws)->row_num;
  });
  // The trace counts the rows read, also those the filter dropped.
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(rows));
  end_eject();
}

// The hierarchy ejector: the plan's LevelTree (START WITH ... CONNECT BY)
// over every row of its step's input.
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_query.h"
#include "net/sys_var.h"
#include "server/log.h"
#include "server/qv_assert.h"

LevelTreeEj::LevelTreeEj(const EjeArgs& a, int producers, const EjeLocal& l, const LevelTree* o)
    : DataEj(a, EJE_TAG_NONE, 1, producers), local_plan(l), op(o) {}

void LevelTreeEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  int64_t before = eje_num;
  eje_with_input(this, op->child, [&](Scan& in) {
    LevelTree run = *op;
    run.child = &in;
    eje_run_op(this, ws, run);
  });
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}

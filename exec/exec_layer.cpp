// Fills the hooks through which lower folders reach the executor.
#include "exec/exec_layer.h"

#include "exec/eval_value.h"
#include "storage/heap_rebuild.h"

namespace {
void rebuild_eval(Eval* e, QVVar* result) { compute_expr(e, result, nullptr); }
}  // namespace

void register_exec_layer() { g_rebuild_eval = rebuild_eval; }

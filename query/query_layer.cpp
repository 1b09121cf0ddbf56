// Fills the hooks through which the catalog reaches the SQL text printer
// and the view compiler, and the sublink planning of the expression
// planner.
#include "query/query_layer.h"

#include "catalog/cata_view.h"
#include "catalog/sql_text_hooks.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_parse_view.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"

void register_query_layer() {
  g_sql_text_hooks = SqlTextHooks{.chg_ident_name = chg_ident_name, .strof = strof};
  g_view_compiler = compile_view_text;
  g_path_and_plan = static_cast<PathAndPlanFn>(path_and_plan);
}

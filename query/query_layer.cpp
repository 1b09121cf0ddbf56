// Fills the hooks through which the catalog reaches the SQL text printer
// and the view compiler.
#include "query/query_layer.h"

#include "catalog/cata_view.h"
#include "catalog/sql_text_hooks.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_parse_view.h"

void register_query_layer() {
  g_sql_text_hooks = SqlTextHooks{chg_ident_name, strof};
  g_view_compiler = compile_view_text;
}

// Registration of the procedural layer: the hooks the analysis calls for
// procedural names (variables, expressions, dependencies) and the running of
// the anonymous blocks clients send.
#include "pl/pl_layer.h"

#include <cstring>
#include <string>

#include "catalog/cata_sysdb.h"
#include "net/request.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/list.h"
#include "server/thd.h"
#include "pl/builtin/bldin.h"
#include "pl/compile/pl_compiler.h"
#include "pl/debug/pl_listing.h"
#include "pl/debug/pl_trace.h"
#include "pl/pl_packages.h"
#include "pl/pl_udt.h"
#include "pl/pl_routines.h"
#include "pl/pl_stmt.h"
#include "pl/pl_trigger.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "pl/shipped_script.h"
#include "query/qv_pl_hooks.h"
#include "server/err_no.h"
#include "server/error.h"
#include "pl/job/job_handler.h"
#include "server/mem.h"
#include "trans/command.h"
#include "types/qvvar.h"

namespace {

Compiler* unit(void* compiler) { return static_cast<Compiler*>(compiler); }

bool var_dtype(void* compiler, const char* name, TType** type, int32_t* typmod) {
  PlDType d = get_var_dtype(unit(compiler), name);
  if (!d.type) return false;
  *type = d.type;
  *typmod = d.typmod;
  return true;
}

// The type of an identifier the analysis meets in embedded SQL; its tree
// may not outlive the statement, so the answer is not remembered.
bool expr_dtype(void* compiler, Ident* id, TType** type, int32_t* typmod) {
  PlDType d = get_expr_dtype(unit(compiler), reinterpret_cast<Node*>(id), false);
  if (!d.type) return false;
  *type = d.type;
  *typmod = d.typmod;
  return true;
}

void depend_item(void* compiler, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_type, int32_t action) {
  add_depend_item(unit(compiler), schema, owner, obj_id, obj_type, action);
}

void* compiling_package(void* compiler) { return unit(compiler)->package; }
void* compiling_udt(void* compiler) { return unit(compiler)->udt; }

// A client's block is compiled (its errors reach the client with their
// positions) and run; the unit lives in the request's memory.
void run_client_block(ProcDef* block, const char* text) {
  if (!block) {
    // Several statements of one request, one of them procedural: they run
    // as the statements of one block.
    std::string whole = std::string("BEGIN\n") + text;
    while (!whole.empty() && strchr(" \t\r\n/", whole.back())) whole.pop_back();
    if (whole.back() != ';') whole += ';';
    whole += "\nEND;";
    char* wrapped = mc_strdup(curr_mem(), whole.c_str());
    // The secret spans stay those of the request's own text, which the
    // logs mask with them.
    Thd* thd = curr_thd();
    int32_t spans[Thd::MAX_SECRET_SPANS][2];
    int32_t span_count = thd->secret_count;
    memcpy(spans, thd->secret_spans, sizeof spans);
    List* stmts = nullptr;
    try {
      stmts = parse_request(thd->dbc, wrapped);
    } catch (const QVEx&) {
      memcpy(thd->secret_spans, spans, sizeof spans);
      thd->secret_count = span_count;
      throw;
    }
    memcpy(thd->secret_spans, spans, sizeof spans);
    thd->secret_count = span_count;
    auto* n = stmts && !lnext(stmts) ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!n || n->tag != T_ProcDef || reinterpret_cast<ProcDef*>(n)->name) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    block = reinterpret_cast<ProcDef*>(n);
    text = wrapped;
  }
  // The units its code and plans call into are held until it has ended,
  // after its plans.
  struct Links : UnitLinks {
    ~Links() { unlink_all(this); }
  } links;
  Procedure* unit = nullptr;
  {
    LinkSink sink(&links);
    unit = make_procedure(curr_mem(), block, text);
  }
  unit->links = &links;
  // The plans its statements cached die with it.
  struct PlansOf {
    Procedure* p;
    ~PlansOf() { pl_free_proc_plans(p); }
  } plans{unit};
  // The block is one writing command of the session's transaction: its
  // statements' changes commit with it (auto-commit) or are undone with
  // it when it fails, and a ROLLBACK in it undoes them.
  begin_command(false);
  QVVar result{};
  // Second-dialect queries without INTO answer the client as result sets.
  PlRowsScope rows(PL_ROWS_CLIENT);
  // The client's own block (not one run as dynamic SQL of other code).
  PlClientCallScope client(curr_thd()->call_level == 0 || pl_client_call());
  call_user_func(unit, &result, PL_RUN_BY_MODE);
  var_release(&result);
  end_command();
}

}  // namespace

void register_pl_layer() {
  g_shipped_script = kShippedScript;
  g_pl_compile_hooks.get_var_dtype = var_dtype;
  g_pl_compile_hooks.get_expr_dtype = expr_dtype;
  g_pl_compile_hooks.add_depend_item = depend_item;
  g_pl_compile_hooks.compiling_package = compiling_package;
  g_pl_compile_hooks.compiling_udt = compiling_udt;
  g_run_block = run_client_block;
  register_stored_routines();
  register_routine_stmts();
  register_packages();
  register_udts();
  register_triggers_runtime();
  register_dyn_stmts();
  register_listing();
  register_tracer();
  register_job_scheduler();
}

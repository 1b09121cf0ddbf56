/*
 * Sends a planned statement to the executor for its tag and counts, per thread, the plans now
 * running. exec_dml refuses a non-SELECT inside a function before the count rises, then holds a
 * StmtRunScope until the executor returns or raises.
 */
#include "stmt/dml_exec.h"

#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"

namespace {
// A count, not a flag: when a nested scope ends, the outer statement still reads as running.
thread_local int t_stmt_depth = 0;
}

bool stmt_running() { return t_stmt_depth > 0; }
StmtRunScope::StmtRunScope() { ++t_stmt_depth; }
StmtRunScope::~StmtRunScope() { --t_stmt_depth; }

void exec_dml(DMLNode* plan, bool send_rows) {
  // A function (and what it calls) reads only.
  if (plan->tag != T_SelectNode && curr_thd()->in_func) qv_raise(ERR_ERROR, err::DML_IN_FUNC);
  StmtRunScope running;
  switch (plan->tag) {
    case T_SelectNode: do_select(static_cast<SelectNode*>(plan), send_rows); return;
    case T_InsertNode: do_insert_table(static_cast<InsertNode*>(plan)); return;
    case T_UpdateNode: do_update(static_cast<UpdateNode*>(plan)); return;
    case T_DeleteNode: do_delete(static_cast<DeleteNode*>(plan)); return;
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

// Running statements the way the dispatcher does, for tests over a table
// fixture: DML with rollback of a failed statement, and a SELECT read into
// one text per row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/list.h"
#include "stmt/dml_change.h"
#include "stmt/dml_insert.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"

namespace dml_script {

// One INSERT, UPDATE or DELETE in its own command; a raised error rolls the
// command back. Returns the error number, 0 on success.
inline int run(TransCtl* ctl, const char* sql) {
  ctl->cmd_no++;
  begin_command(false);
  int e = cells::raised([&] {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    if (n->tag == T_UpdateStmt) exec_update(n);
    else if (n->tag == T_DeleteStmt) exec_delete(n);
    else exec_insert(n);
    end_command();
  });
  if (e) rollback_cmd(ctl->cmd_no);
  return e;
}

// The rows of a SELECT in its own reading command, each as its targets'
// texts (cell_text(value or nullptr for NULL, the target's type)) joined
// by ",".
inline std::vector<std::string> rows(TransCtl* ctl, const char* sql,
                                     const std::function<std::string(const QVVar*, int32_t type_id)>& cell_text) {
  ctl->cmd_no++;
  begin_command(true);
  auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
  Query* q = parse_select(nullptr, s, QMODE_DIRECT, nullptr);
  auto* node = static_cast<SelectNode*>(plan(curr_mem(), q));
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  std::vector<std::string> out;
  auto row = [&] {
    std::string r;
    for (int i = 0; i < node->target_num; i++) {
      QVVar c{};
      compute_expr(node->targets[i].eval, &c, ws.data());
      const QVVar* v = var_deref(&c);
      r += (i ? "," : "") + cell_text(var_present(v) ? v : nullptr, node->targets[i].type_id);
    }
    out.push_back(r);
  };
  Scan* top = node->top;
  if (!top) {  // no operator (COUNT(*) read as the row count): one row
    row();
    end_command();
    return out;
  }
  top->init(ws.data());
  if (top->begin(ws.data())) {
    while (top->next(ws.data())) row();
  }
  top->stop(ws.data());
  top->clean(ws.data());
  end_command();
  return out;
}

}  // namespace dml_script

// Running a plan of any of the four statement kinds.
#pragma once

struct DMLNode;

// Runs the plan with its executor (SELECT rows go to the client when
// send_rows is set and no INTO binding is installed); 245 for another tag.
void exec_dml(DMLNode* plan, bool send_rows);

// Whether a statement's plan runs on this thread (exec_dml, a cursor's open
// or fetch): code it calls (a function of its expressions, a trigger) runs
// inside that statement, whose client, if any, is busy with its reply.
bool stmt_running();
// Marks a statement's plan running for the scope. Per thread.
class StmtRunScope {
 public:
  StmtRunScope();
  ~StmtRunScope();
  StmtRunScope(const StmtRunScope&) = delete;
  StmtRunScope& operator=(const StmtRunScope&) = delete;
};

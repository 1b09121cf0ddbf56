// The statement dispatcher and the runner of internal SQL texts. run_command
// hands one parsed statement to the executor of its kind through the
// dispatch table, wrapping the rows that ask for it in a command of the
// current transaction; a kind whose executor is not built yet is refused with
// error 245, leaving the session usable. Runs on the thread of the request.
#pragma once

#include <cstdint>

struct Node;

// What SHUTDOWN and SYS_CLUSTERS ask of the cluster (cluster/ fills it):
// the logged-in active sessions of all alive nodes, the stop of every alive
// node (exit status 1 with restart, else 3), and the refresh of the node
// records' load figures from every alive node.
struct ClusterAdmin {
  int32_t (*count_active_sessions)();
  void (*halt_cluster)(bool restart, int flag);
  void (*get_nodes_load)();
};
extern ClusterAdmin g_cluster_admin;

// Raises 245 for a tag outside 400..749, without a row or without an
// executor; 1210 for a guarded row while the node is degraded to read-only;
// the executors' errors pass through.
void run_command(Node* node);
// Runs the first statement of an internal text (UTF-8 or the session's
// character set, `length` bytes) in a memory context of its own, with the
// transaction's auto-commit flag cleared while it runs. False, with the
// error recorded in the thread context and not raised, when parsing or the
// statement failed; true otherwise, also for a text without statements.
bool exec_sql(const char* text, int length);
// exec_sql with the rows of a query going into a table: when the text's
// first statement is a query it runs as INSERT INTO `insert_target` (the
// table's name as SQL text, each part quoted, optionally followed by a
// parenthesised list of quoted column names) of that query; any other
// statement runs as it is.
bool exec_sql(const char* text, int length, const char* insert_target);
// Installs the executor of a statement kind whose layer sits above this one
// (a row of the table left without one). REQUIRES: a tag of the table;
// called by the layers' register functions before sessions start.
void set_stmt_executor(int tag, void (*run)(Node* node));

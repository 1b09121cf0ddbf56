// The body of a client-request task (task type 1): reads the request after
// its "?" (length, text, parameter block), runs its statements in the
// session's transaction and answers, ending every reply with "K". Errors of
// the statements end here and are undone by level; a network error (level 8)
// aborts the transaction and closes the connection without a reply.
#pragma once

#include <cstdint>

struct ProcDef;
struct Session;

// REQUIRES: the connection's conn_state is CONN_BUSY and the calling thread
// is a server thread with its own transaction context. On every path that
// keeps the connection it leaves it CONN_IDLE.
void request_handler(Session* conn);

// Runs an anonymous block of a request (`text`: the request text it was
// parsed from), or, for a null block, the request's several statements as
// one block. Filled by the procedural layer; while unset a block raises
// 245.
extern void (*g_run_block)(ProcDef* block, const char* text);

// The text, as sent, of the request or internal statement the thread runs
// (a routine's DDL stores it); null outside one.
const char* running_stmt_text();
// Makes `text` the running statement text for a scope.
class StmtTextScope {
 public:
  explicit StmtTextScope(const char* text);
  ~StmtTextScope();
  StmtTextScope(const StmtTextScope&) = delete;
  StmtTextScope& operator=(const StmtTextScope&) = delete;

 private:
  const char* saved_;
};

extern uint64_t all_req_num;  // accepted requests; statistics only, not locked

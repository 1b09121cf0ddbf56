// Request handler: the session's transaction bound to the worker for the
// request, the request read and parsed, transaction statements run inline,
// every other statement through the dispatcher, and the undo and reply of a
// failed request by error level.
#include "net/request.h"

#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cstring>

#include "net/cmd_log.h"
#include "server/cmd_text.h"
#include "net/dispatch.h"
#include "net/params.h"
#include "net/session.h"
#include "net/wire_msg.h"
#include "parser/adm_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "query/stmt_param.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/lock_wait.h"
#include "server/log.h"
#include "server/mem_limit.h"
#include "server/store_drops.h"
#include "server/thd.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "stmt/qv_cursor.h"
#include "trans/commit.h"
#include "trans/command.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

uint64_t all_req_num = 0;
void (*g_run_block)(ProcDef* block, const char* text) = nullptr;

namespace {
thread_local const char* t_stmt_text = nullptr;
}  // namespace

const char* running_stmt_text() { return t_stmt_text; }

StmtTextScope::StmtTextScope(const char* text) : saved_(t_stmt_text) { t_stmt_text = text; }
StmtTextScope::~StmtTextScope() { t_stmt_text = saved_; }

namespace {

constexpr int64_t TASK_MEM_TRACE = 134217728;  // 128 MB
// debug_flag bit: requests past TASK_MEM_TRACE also go to the command log.
constexpr int32_t DEBUG_LOG_BIG_TASKS = 2;

bool is_pl_tag(int tag) { return tag >= 617 && tag <= 741 && tag != T_CursorDef; }

void clear_error(Thd* thd) {
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = '\0';
  thd->parse_errors = nullptr;
}

// The request's parameter values become the thread's statement parameters.
void bind_params(Thd* thd, const Session* conn) {
  int64_t total = int64_t{conn->param_num} * conn->param_rows;
  if (!conn->params || total <= 0) {
    thd->params = nullptr;
    thd->param_num = thd->param_rows = 0;
    return;
  }
  // Every record is written whole: no cleared block first.
  auto* p = static_cast<StmtParam*>(mc_alloc(curr_mem(), sizeof(StmtParam) * static_cast<uint64_t>(total)));
  for (int64_t i = 0; i < total; ++i)
    p[i] = StmtParam{conn->params[i].type, conn->params[i].name, conn->params[i].value};
  thd->params = p;
  thd->param_num = conn->param_num;
  thd->param_rows = conn->param_rows;
}

void unbind_params(Thd* thd) {
  thd->params = nullptr;
  thd->param_num = thd->param_rows = 0;
}

// Step 1: per-request fields cleared, the session's values copied in.
void prepare_thd(Thd* thd, Session* conn) {
  thd->dbc = nullptr;
  clear_error(thd);
  memset(thd->parse_pos, 0, sizeof thd->parse_pos);
  thd->plan_root = nullptr;
  thd->call_level = 0;
  thd->in_func = 0;
  thd->value_top = 0;
  thd->intr_code = 0;
  thd->buf_flag = 0;
  thd->buf_num = 0;
  forget_store_drops(thd);
  thd->secret_count = 0;
  unbind_params(thd);
  set_cmd_text(thd, nullptr);
  thd->dbc = conn;
  conn->rows_begun = 0;
  thd->db_id = conn->db_id;
  thd->user_id = conn->curr_user_id;
  thd->schema_id = conn->current_schema_id;
  thd->client_cset = conn->client_cset;
  if (conn->db_cset) thd->cset = conn->db_cset;
  memcpy(thd->time_fmt, conn->time_format, sizeof thd->time_fmt);
  t_session_lock_timeout = conn->lock_timeout;
}

int32_t read_be32(Session* conn) {
  uint8_t b[4];
  conn->read(conn, reinterpret_cast<char*>(b), 4);
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

// Reads length, text and parameter block; returns the text (in the current
// context) and publishes a copy with its secrets masked for other threads.
char* read_request(Thd* thd, Session* conn, int32_t* out_len) {
  int32_t len = read_be32(conn);
  if (len < 0 || len > REQ_MAX_LEN) qv_raise(ERR_ERROR, err::REQ_LENGTH, REQ_MAX_LEN);
  if (len == 0) {
    // An empty request is read whole (its terminating byte and parameter
    // block), so that the next request on the connection starts in step.
    char end;
    conn->read(conn, &end, 1);
    int32_t count = 0, rows = 0;
    net_read_params(conn, &count, &rows);
    qv_raise(ERR_ERROR, err::REQ_LENGTH, REQ_MAX_LEN);
  }
  __atomic_add_fetch(&all_req_num, 1, __ATOMIC_RELAXED);
  auto* text = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(len) + 16));
  conn->read(conn, text, len + 1);
  text[len] = text[len + 1] = '\0';
  publish_masked_text(thd, text, len);
  conn->params = net_read_params(conn, &conn->param_num, &conn->param_rows);
  bind_params(thd, conn);
  *out_len = len;
  return text;
}

void run_trans_stmt(TransactionStmt* st) {
  Thd* thd = curr_thd();
  switch (st->command) {
    case TRANS_BEGIN:
      begin_trans(false, false);
      thd->curr_trans->implicit = 0;
      break;
    case TRANS_COMMIT:
      commit_trans(thd->curr_trans);
      break;
    case TRANS_ROLLBACK:
      if (st->savepoint) rollback_trans_to(st->savepoint);
      else abort_trans(thd->curr_trans);
      break;
    case TRANS_SAVEPOINT:
      create_savepoint(st->savepoint);
      break;
    default:
      break;
  }
}

// Procedural blocks run in the procedural layer; a null node hands it the
// whole request text, whose statements run there as one block.
void run_block(Node* node, const char* text) {
  if (!g_run_block) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  g_run_block(reinterpret_cast<ProcDef*>(node), text);
}

// A TSQL statement that runs as a command of its own: a routine
// definition, a prepared statement's run, a call of a routine by name and
// EXECUTE of a text. Other
// procedural statements (PRINT, DECLARE, INSERT ... EXECUTE, EXECUTE
// SP_EXECUTESQL) need a block.
bool tsql_command(const Node* n) {
  if (n->tag == T_CreProcedureStmt || n->tag == T_ExePrepareStmt) return true;
  if (n->tag == T_SelectStmt) {
    // SELECT @v = x assigns a variable: a block's statement.
    auto* s = reinterpret_cast<const SelectStmt*>(n);
    auto* first = s->target_list ? static_cast<const TargetEl*>(lfirst(s->target_list)) : nullptr;
    return !(first && first->h.tag == T_TargetEl && first->target);
  }
  if (n->tag != T_ExecuteStmt) return !is_pl_tag(n->tag);
  auto* e = reinterpret_cast<const ExecuteStmt*>(n);
  auto* call = reinterpret_cast<const Ident*>(e->call);
  if (call && call->h.tag == T_Ident && call->name && !strcasecmp(call->name, "SP_EXECUTESQL")) return false;
  return !e->result_var && !e->into_relation && (e->row_limit == -1 || e->sql_text);
}

// A TSQL batch with a procedural statement among its statements runs as an
// anonymous TSQL routine whose body is the batch, read as it was sent.
bool run_tsql_batch(Session* conn, List* stmts, const char* text) {
  if (conn->sql_dialect != DIALECT_TSQL) return false;
  bool block = false;
  for (List* c = stmts; c && !block; c = lnext(c)) block = !tsql_command(static_cast<Node*>(lfirst(c)));
  if (!block && lnext(stmts)) {
    for (List* c = stmts; c && !block; c = lnext(c)) block = is_pl_tag(static_cast<Node*>(lfirst(c))->tag);
  }
  if (!block) return false;
  auto* def = make_node<ProcDef>(T_ProcDef);
  def->ext_language = const_cast<char*>("TSQL");
  def->body = stmts;
  run_block(reinterpret_cast<Node*>(def), text);
  return true;
}

void run_statements(Session* conn, List* stmts, const char* text) {
  Thd* thd = curr_thd();
  if (!stmts) return;
  StmtTextScope running(text);
  if (run_tsql_batch(conn, stmts, text)) return;
  if (lnext(stmts)) {
    // With a procedural statement among them, the statements run as one
    // block.
    for (List* c = stmts; c; c = lnext(c))
      if (is_pl_tag(static_cast<Node*>(lfirst(c))->tag)) {
        run_block(nullptr, text);
        return;
      }
    for (List* c = stmts; c; c = lnext(c)) {
      if (c != stmts) ++conn->trans->cmd_no;
      auto* node = static_cast<Node*>(lfirst(c));
      if (node->tag == T_TransactionStmt) {
        run_trans_stmt(reinterpret_cast<TransactionStmt*>(node));
        continue;
      }
      run_command(node);
      if (thd->err_level >= ERR_NOTICE) {
        send_err_info(conn);
        clear_error(thd);
      }
    }
    return;
  }
  auto* node = static_cast<Node*>(lfirst(stmts));
  if (node->tag == T_TransactionStmt) {
    run_trans_stmt(reinterpret_cast<TransactionStmt*>(node));
  } else if (node->tag == T_ProcDef && !reinterpret_cast<ProcDef*>(node)->name) {
    run_block(node, text);
  } else {
    run_command(node);
  }
}

void close_conn(Session* conn) {
  pthread_mutex_lock(&net_mutex);
  conn->close(conn);
  pthread_mutex_unlock(&net_mutex);
}

int state_word(Session* conn) { return 100 * conn->logged_in + 10 * alive_of(conn) + conn_state_of(conn); }

// Ends the reply: "K", flush, and the connection handed on or kept for its
// next request (*again). A failure here closes the connection; returns false
// when it is closed.
bool finish_reply(Session* conn, bool* again) {
  try {
    send_ok(conn);
    conn->flush(conn);
    if (!conn->next_request) {
      conn->set_state(conn, CONN_IDLE);
      return true;
    }
    int next = conn->next_request(conn);
    *again = next > 0;
    return next >= 0;
  } catch (const QVEx&) {
    close_conn(conn);
    return false;
  }
}

// After a kill: the killer aborts the transaction and lets go; one that
// gave up waiting left the abort to this thread. False when other threads
// still held the block past the limit: the session must not run on it, and
// its connection is closed (the release of the block waits for them).
bool take_back_killed(Thd* thd, Session* conn) {
  TransCtl* ctl = conn->trans;
  bind_trans(thd->own_trans);
  if (!bind_trans_alone(ctl)) {
    bind_trans(thd->own_trans);
    reg_sys_trace("DBC", "connection %u closed: its transaction is held by other threads", conn->slot_no);
    close_conn(conn);
    return false;
  }
  if (ctl->kill_left) {
    ctl->kill_left = 0;
    try {
      if (ctl->active) abort_trans(ctl);
    } catch (const QVEx&) {
      bind_trans(thd->own_trans);
      throw;
    }
  }
  bind_trans(thd->own_trans);
  return true;
}

// Undo by level (step 7 of the failure path). Returns false when the
// connection was closed (level 8).
bool undo_by_level(Thd* thd, Session* conn, int level) {
  TransCtl* ctl = conn->trans;
  switch (level) {
    case ERR_NOTICE:
    case ERR_USEREX:
    case ERR_ERROR:
      if (ctl->implicit && conn->auto_commit) abort_trans(ctl);
      else if (ctl->in_cmd && !ctl->cmd_read_only) rollback_cmd(ctl->cmd_no);
      ctl->in_cmd = 0;
      bind_trans(thd->own_trans);
      return true;
    case ERR_ABORT:
      thd->intr_code = 0;
      ctl->killed = 0;
      return take_back_killed(thd, conn);
    case ERR_DLOCK:
    case 6:
      abort_trans(ctl);
      bind_trans(thd->own_trans);
      if (level == 6) usleep(100000);
      return true;
    case ERR_NETER:
      try {
        abort_trans(ctl);
      } catch (const QVEx& e) {
        reg_sys_trace("DBC", "processing net err ocurr error(dbc_no:%d,err_no:%d)", conn->slot_no, e.err_no);
        // A killer still at work: the release of the connection waits for
        // it, bounded, on the listener's rounds.
        if (e.level == ERR_ABORT) ctl->killed = 0;
      }
      bind_trans(thd->own_trans);
      close_conn(conn);
      return false;
    default:
      if (ctl->in_cmd) rollback_cmd(ctl->cmd_no);
      ctl->in_cmd = 0;
      bind_trans(thd->own_trans);
      set_signal_handler();
      return true;
  }
}

// Cursors routines opened into the request's output parameters, when the
// request failed before sending them: closed, not left to the session.
void close_out_cursors(Session* conn) {
  for (int32_t i = 0; conn->params && i < conn->param_num; ++i)
    if (conn->params[i].mode & PARAM_OUT)
      if (Cursor* c = param_cursor(conn->params[i])) close_cursor(conn, c);
  conn->params = nullptr;
  conn->param_num = conn->param_rows = 0;
}

// The cursors procedural code opened during the request end with it (no
// variable outlives the request to reach them, as at the end of a CALL),
// but for the ones its output parameters hand to the client by name for
// FETCH: those stay with the session.
void end_request_cursors(Session* conn) {
  for (int32_t i = 0; conn->params && i < conn->param_num; ++i)
    if (conn->params[i].mode & PARAM_OUT)
      if (Cursor* c = param_cursor(conn->params[i])) conn->proc_cursors = lremove(c, conn->proc_cursors);
  close_proc_cursors(conn);
}

// Returns whether the connection's next request is to be served now.
bool failure_path(Thd* thd, Session* conn, const QVEx& ex) {
  // The clean-up may need memory the failed statement left no room for.
  set_mem_limit(&thd->thd_mem, 0);
  // Drops queued by a statement that did not end are not to be done: its
  // transaction is rolled back below.
  forget_store_drops(thd);
  close_out_cursors(conn);
  close_proc_cursors(conn);
  bool keep = true;
  int level = ex.level;
  // A request the sweep interrupted (time-out, client gone) stopped as a
  // killed one does, but no killer aborts its transaction: it is aborted
  // here, and the answer says the command was cancelled.
  if (take_cancel_why(conn) != CANCEL_NONE && level == ERR_ABORT) {
    thd->intr_code = 0;
    set_error(ERR_ABORT, err::CMD_CANCELLED);
    level = ERR_DLOCK;
  }
  try {
    FreeAllRs(thd);
    run_cleanup_list(thd);
    do_all_on_cmd_err();
    keep = undo_by_level(thd, conn, level);
  } catch (const QVEx&) {
    // The undo itself failed: the transaction is cleaned by force.
    TransCtl* ctl = conn->trans;
    if (ctl) {
      try {
        bind_trans(ctl);
        if (ctl->active) inactive_trans(ctl);
        free_trans_locks(ctl);
        reset_trans_ctl(ctl);
      } catch (const QVEx&) {
      }
    }
    bind_trans(thd->own_trans);
    keep = ex.level != ERR_NETER;
    if (!keep) close_conn(conn);
  }
  if (!keep) return false;
  if (alive_of(conn)) {
    try {
      send_err_info(conn);
    } catch (const QVEx&) {
      close_conn(conn);
      return false;
    }
    bool again = false;
    return finish_reply(conn, &again) && again;
  }
  reg_sys_trace("DBC", "connect state exception 2,state(%d)", state_word(conn));
  return false;
}

}  // namespace

namespace {

// The session's transaction stayed held by other threads (a kill or
// parallel tasks that do not end): the request is refused with error 11
// and the connection closed; its block is released once they let go.
void refuse_held_session(Thd* thd, Session* conn) {
  bind_trans(thd->own_trans);
  reg_sys_trace("DBC", "connection %u closed: its transaction is held by other threads", conn->slot_no);
  set_error(ERR_ERROR, err::CMD_CANCELLED);
  try {
    send_err_info(conn);
    conn->flush(conn);
  } catch (const QVEx&) {
  }
  clear_error(thd);
  close_conn(conn);
  thd->dbc = nullptr;
}

// Client requests are numbered over the whole process, from 1.
std::atomic<uint64_t> request_serials{0};

// One request; returns whether the session's next request is whole in
// memory and to be served on this thread now.
bool serve_request(Thd* thd, Session* conn) {
  prepare_thd(thd, conn);
  conn->params = nullptr;
  conn->param_num = conn->param_rows = 0;
  TransCtl* ctl = conn->trans;
  // Numbered before the thread binds: an interrupt aimed at an earlier
  // request finds another number and passes this one by.
  __atomic_store_n(&ctl->req_no, request_serials.fetch_add(1, std::memory_order_relaxed) + 1, __ATOMIC_RELEASE);
  // After a kill, or parallel tasks of the last request still ending.
  if (!bind_trans_alone(ctl)) {
    refuse_held_session(thd, conn);
    return false;
  }
  // Whatever the request builds in the worker's memory counts against the
  // session's limit; the memory goes back when the request ends.
  MemLimitScope limit(&thd->thd_mem, session_mem_limit());
  ++ctl->cmd_no;
  bool closed = false, again = false;
  char* text = nullptr;
  try {
    int32_t len = 0;
    text = read_request(thd, conn, &len);
    take_cancel_why(conn);
    if (conn->stmt_timeout > 0)
      set_stmt_deadline(conn, sys_time_us.load(std::memory_order_relaxed) + int64_t{conn->stmt_timeout} * 1000);
    if (g_reg_command)
      reg_command(conn, text, len);
    else
      close_command_log_file();
    if (ctl->killed) {
      ctl->killed = 0;
      qv_raise(ERR_ABORT, err::ABORT);
    }
    List* stmts = parse_request(conn, text);
    run_statements(conn, stmts, text);
    send_qry_out_params(conn, conn->params, conn->param_num);
    end_request_cursors(conn);
    conn->params = nullptr;  // its memory goes with the request's
    conn->param_num = conn->param_rows = 0;
    bind_trans(thd->own_trans);
    if (thd->err_level == ERR_NOTICE) send_err_info(conn);
    clear_error(thd);
    closed = !finish_reply(conn, &again);
    if (!closed && !again && conn->close_reason == CLOSE_NET_FAIL) {
      pthread_mutex_lock(&net_mutex);
      if (conn_state_of(conn) == CONN_IDLE) {
        conn->close(conn);
        closed = true;
      } else {
        reg_sys_trace("DBC", "connect state exception 1,state(%d)", state_word(conn));
      }
      pthread_mutex_unlock(&net_mutex);
    }
  } catch (const QVEx& ex) {
    again = failure_path(thd, conn, ex);
  }
  // Common end.
  limit.lift();
  set_stmt_deadline(conn, 0);
  unbind_params(thd);
  clear_error(thd);
  if (thd->thd_mem.drawn > static_cast<uint64_t>(TASK_MEM_TRACE) && thd->cmd_text) {
    reg_sys_trace("MEM", "task mem %dM", static_cast<int>(thd->thd_mem.drawn >> 20));
    if ((g_debug_flag & DEBUG_LOG_BIG_TASKS) && !closed && text) reg_command(conn, text, static_cast<int>(strlen(text)));
  }
  char* shown = thd->cmd_text;
  set_cmd_text(thd, nullptr);
  if (shown) mc_free(shown);
  if (text) mc_free(text);
  run_cleanup_list(thd);
  thd->dbc = nullptr;
  return again;
}

}  // namespace

void request_handler(Session* conn) {
  Thd* thd = curr_thd();
  // Requests a session sends back to back run here one after the other,
  // with the worker's memory turned over between them as between tasks.
  while (serve_request(thd, conn)) task_mem_turn(thd);
}

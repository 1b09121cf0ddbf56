// The job handler, the system jobs and the scheduler's start-up steps.
#include "pl/job/job_handler.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_statis.h"
#include "net/dispatch.h"
#include "net/null_dbc.h"
#include "net/request.h"
#include "net/snapshot_refresh.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/list.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "server/cmd_text.h"
#include "pl/job/job_cata.h"
#include "pl/job/job_param.h"
#include "pl/pl_stmt.h"
#include "pl/job/job_sched.h"
#include "pl/pl_routines.h"
#include "pl/run/pl_sql_run.h"
#include "server/boot.h"
#include "stmt/analyze_daem.h"
#include "stmt/ddl.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem_limit.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace {

void reset_error(Thd* thd) {
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = '\0';
  thd->parse_errors = nullptr;
}

bool type_is(const char* type, const char* want) { return type && strcasecmp(type, want) == 0; }

// Ends the transaction without its work; a failing rollback cleans it.
void end_trans_quietly(TransCtl* ctl) {
  if (!ctl || !ctl->active) return;
  try {
    abort_trans(ctl);
  } catch (const QVEx&) {
    clean_trans(ctl);
  }
}

void run_sql(const char* text) {
  if (!text || !*text) return;
  if (!exec_sql(text, static_cast<int>(strlen(text)))) qv_raise0();
}

// Quotes each dotted part of a routine name, so that the stored name is
// only ever read as a name.
std::string quoted_name(const char* name) {
  std::string out = "\"";
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      out += "\".\"";
    } else {
      if (*p == '"') out += '"';
      out += *p;
    }
  }
  return out + "\"";
}

bool starts_block(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return strncasecmp(text, "BEGIN", 5) == 0 || strncasecmp(text, "DECLARE", 7) == 0;
}

// An anonymous block runs as written; any other text as a block's body
// (the procedural layer wraps it when handed no block).
void run_block_text(const char* text) {
  if (!text || !*text) return;
  if (!g_run_block) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (starts_block(text)) {
    List* stmts = parse_request(curr_thd()->dbc, text);
    if (!stmts) return;
    auto* n = !lnext(stmts) ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (n && n->tag == T_ProcDef && !reinterpret_cast<ProcDef*>(n)->name) {
      g_run_block(reinterpret_cast<ProcDef*>(n), text);
      return;
    }
  }
  g_run_block(nullptr, text);
}

// The procedure called with the job's stored values, handed over as
// argument cells (never as SQL text); the routine converts each to its
// parameter's type. Skipped, traced, when an argument was never set (a run
// in the caller's session raises 1109 instead).
void run_with_params(const JobRow& r, const char* name, bool in_session) {
  std::vector<JobParam> params =
      unpack_job_params(reinterpret_cast<const uint8_t*>(r.params.data()), static_cast<int>(r.params.size()));
  int n = job_params_complete(params, r.param_num);
  if (n < 0) {
    if (in_session) qv_raise(ERR_ERROR, err::JOB_BAD_VALUE);
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)参数缺失", r.job_id);
    return;
  }
  std::vector<QVVar> pairs(2 * static_cast<size_t>(n));
  struct Release {
    std::vector<QVVar>& v;
    QVVar result{};
    ~Release() {
      for (QVVar& c : v) var_release(&c);
      var_release(&result);
    }
  } rel{pairs};
  const CharSet* thd_cset = curr_thd()->cset ? curr_thd()->cset : qv_charset_utf8_general_ci;
  for (int i = 0; i < n; ++i) {
    const JobParam& p = params[static_cast<size_t>(i)];
    QVVar* value = &pairs[2 * static_cast<size_t>(i)];
    if (!job_param_fits(p)) qv_raise(ERR_ERROR, err::JOB_BAD_VALUE);
    if (p.present && p.type == TYPE_CHAR && thd_cset != qv_charset_utf8_general_ci && thd_cset != qv_charset_utf8_bin) {
      // Texts are kept in UTF-8; the routine reads the database's set.
      int n = 0;
      char* text = strconv(curr_mem(), qv_charset_utf8_general_ci, thd_cset, p.bytes.data(),
                           static_cast<int>(p.bytes.size()), &n);
      var_write(value, text, static_cast<uint32_t>(n));
    } else if (p.present) {
      var_write(value, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    } else
      var_set_absent(value);
    // A NULL is handed on as such, whatever type it was stored as.
    var_set<int32_t>(&pairs[2 * static_cast<size_t>(i) + 1], p.present ? p.type : int32_t{TYPE_NULL});
  }
  dyna_exec(name, pairs.data(), n, &rel.result);
}

// A run in the caller's session reports what a queued run traces: the
// caller sees the failure instead of a success.
void run_action(const JobRow& r, bool in_session) {
  if (type_is(r.type, "PLSQL_COMMAND")) {
    run_sql(r.action);
  } else if (type_is(r.type, "PLSQL_BLOCK")) {
    run_block_text(r.action);
  } else if (type_is(r.type, "STORED_PROCEDURE")) {
    const char* name = r.action ? r.action : "";
    if (!*name || !open_procedure(r.db_id, 0, name, LOCK_S)) {
      if (in_session) qv_raise(ERR_ERROR, err::DYNA_PROC_OPEN, name);
      reg_sys_trace("JOB_ERR", "Procedure(%s)打开失败", name);
      return;
    }
    if (r.param_num > 0) {
      run_with_params(r, name, in_session);
      return;
    }
    std::string call = "EXECUTE " + quoted_name(name);
    run_sql(call.c_str());
  }
  // Other types (EXECUTABLE, CHAIN, ...) run nothing.
}

// The thread's identity, put back after the run.
struct ThdState {
  DBC* dbc;
  int32_t db_id, user_id, schema_id;
  CharSet* cset;
  CharSet* client_cset;
};

ThdState save_thd(Thd* thd) {
  return {thd->dbc, thd->db_id, thd->user_id, thd->schema_id, thd->cset, thd->client_cset};
}

void restore_thd(Thd* thd, const ThdState& s) {
  thd->dbc = s.dbc;
  thd->db_id = s.db_id;
  thd->user_id = s.user_id;
  thd->schema_id = s.schema_id;
  thd->cset = s.cset;
  thd->client_cset = s.client_cset;
}

// A killed run (a kill of its session, the server's stop): the killer
// aborts the transaction and lets go; one that gave up, or an interrupt
// without a killer, leaves the abort to this thread. False when other
// threads still hold the transaction past the limit: the session is not
// used again (its release waits for them).
bool take_back_killed(Thd* thd, TransCtl* ctl) {
  __atomic_store_n(&thd->intr_code, 0, __ATOMIC_RELEASE);
  ctl->killed = 0;
  bind_trans(thd->own_trans);
  if (!bind_trans_alone(ctl)) {
    bind_trans(thd->own_trans);
    return false;
  }
  ctl->kill_left = 0;
  end_trans_quietly(ctl);
  bind_trans(thd->own_trans);
  return true;
}

// The owner's identity and nothing more: rights are checked for him, label
// security applies with his label, USER names him.
void take_owner(Session* conn, Thd* thd, const JobRow& r, CharSet* db_cset) {
  conn->db_id = r.db_id;
  conn->login_user_id = conn->curr_user_id = conn->current_schema_id = r.user_id;
  const char* name = get_user_name(r.db_id, r.user_id);
  snprintf(conn->login_name, sizeof conn->login_name, "%s", name ? name : "");
  snprintf(conn->user_name, sizeof conn->user_name, "%s", conn->login_name);
  __atomic_store_n(&conn->label_value, cache_get_usr_policy(r.db_id, r.user_id), __ATOMIC_RELEASE);
  conn->db_cset = db_cset;
  conn->client_cset = qv_charset_utf8_general_ci;
  thd->db_id = r.db_id;
  thd->user_id = thd->schema_id = r.user_id;
  thd->cset = db_cset;
  thd->client_cset = qv_charset_utf8_general_ci;
}

// A run's session is listed with the others (its action as its statement)
// and killed like them from linking to unlinking.
struct ListedRun {
  Session* conn;
  Thd* thd;
  bool linked = false;
  void link(const JobRow& r) {
    link_internal_dbc(conn);
    linked = true;
    const char* text = r.action ? r.action : "";
    publish_masked_text(thd, text, static_cast<int>(strlen(text)));
  }
  void unlink() {
    if (!linked) return;
    set_cmd_text(thd, nullptr);
    unlink_internal_dbc(conn);
    linked = false;
  }
  ~ListedRun() { unlink(); }
};

void run_user_job(QVJob* job, Thd* thd) {
  Session* conn = new_null_dbc();
  TransCtl* ctl = conn->trans;
  conn->auto_commit = 0;
  thd->dbc = conn;
  reset_error(thd);
  bind_trans(ctl);
  bool found = false;
  int64_t start_us = 0;
  JobRow r;
  ListedRun listed{conn, thd};
  try {
    begin_trans(false);
    found = read_job_row(job->db_id, job->job_id, true, &r);
    if (!found) {
      // Dropped or disabled: the entry leaves the queue at its next due time.
      int64_t end = job->end_t.load();
      if (end <= 0 || end > job->next_runtime) job->end_t.store(job->next_runtime - 1);
      commit_trans(ctl);
    } else {
      DBInfo info{};
      if (!get_db_info(r.db_id, info) || !info.charset) {
        job->end_t.store(job->next_runtime);
        qv_raise(ERR_ABORT, err::ABORT);
      }
      take_owner(conn, thd, r, info.charset);
      listed.link(r);
      start_us = sys_time_us.load(std::memory_order_relaxed);
      cata_set_job_state(r.db_id, r.job_id, kStateRunning, start_us);
      commit_trans(ctl);
      // Killed, or the server stopping, before the action began.
      if (session_killed(conn) || g_b_exiting) qv_raise(ERR_ABORT, err::ABORT);
      begin_trans(false);
      {
        // The action is bounded as a session's request is.
        MemLimitScope limit(&thd->thd_mem, session_mem_limit());
        run_action(r, false);
      }
      commit_trans(ctl);
    }
  } catch (const QVEx& e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, e.err_no);
    if (e.level != ERR_ABORT && !session_killed(conn))
      end_trans_quietly(ctl);
    else if (!take_back_killed(thd, ctl))
      found = false;  // no idle mark on a held transaction: the next start makes it
  }
  // Off the lists before the idle mark: a kill waits for the run, not for
  // the mark.
  listed.unlink();
  if (found) {
    try {
      reset_error(thd);
      __atomic_store_n(&thd->intr_code, 0, __ATOMIC_RELEASE);
      bind_trans(ctl);
      begin_trans(false);
      cata_set_job_idle(r.db_id, r.job_id, start_us);
      commit_trans(ctl);
    } catch (const QVEx& e) {
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表中状态失败,errno=%d", job->job_id, e.err_no);
      end_trans_quietly(ctl);
    }
  }
  reset_error(thd);
  bind_trans(thd->own_trans);
  free_null_dbc(conn);
}

// ---- System jobs.

// Connections idle past max_idle_time and logins never finished.
void clear_dead_dbc_job(void*) { clear_dead_dbc(); }

// The row counts and change numbers of every table open on this node,
// refreshed and reported to the statistics registry, whose checks decide
// the analyses.
void recompute_tables_statis_info(void*) { report_statis_tables(sys_time.load(std::memory_order_relaxed)); }

// The automatic statistics checks: tables over their change threshold, and
// the daily analysis once its time has come. Each queues analysis tasks for
// the analysis thread.
void check_statis_immediate(void*) { check_tables_immediate(sys_time.load(std::memory_order_relaxed)); }
void check_statis_timer(void*) { check_tables_timer(sys_time.load(std::memory_order_relaxed)); }

// A rule of every `secs` seconds, in the coarsest unit whose interval the
// rules accept (1 to 999).
std::string every_secs_rule(int64_t secs) {
  if (secs <= 999) return "FREQ=SECONDLY;INTERVAL=" + std::to_string(secs) + ";";
  if (secs <= 999 * 60) return "FREQ=MINUTELY;INTERVAL=" + std::to_string((secs + 59) / 60) + ";";
  return "FREQ=HOURLY;INTERVAL=" + std::to_string((secs + 3599) / 3600) + ";";
}

// Where a system job's period comes from when its rule is not fixed.
enum SysJobPeriod : int8_t { PERIOD_FIXED, PERIOD_STATIS_CHECK, PERIOD_STATIS_REPORT };

struct SysJob {
  void (*callback)(void*);
  const char* rule;  // PERIOD_FIXED only
  SysJobPeriod period;
  bool master_only;
  bool via_task;
};
const SysJob kSysJobs[] = {
    {clear_corpse_trans, "FREQ=SECONDLY;INTERVAL=10;", PERIOD_FIXED, false, false},
    {clear_dead_dbc_job, "FREQ=SECONDLY;INTERVAL=30;", PERIOD_FIXED, false, false},
    {recompute_tables_statis_info, nullptr, PERIOD_STATIS_REPORT, false, false},
    {check_statis_immediate, nullptr, PERIOD_STATIS_CHECK, true, true},
    {check_statis_timer, nullptr, PERIOD_STATIS_CHECK, true, true},
    {refresh_snapshots_job, "FREQ=SECONDLY;INTERVAL=2;", PERIOD_FIXED, true, true},  // snapshots due for a refresh
};

std::string sys_job_rule(const SysJob& j) {
  switch (j.period) {
    case PERIOD_STATIS_CHECK: return every_secs_rule(g_analyze_check_secs > 0 ? g_analyze_check_secs : 60);
    case PERIOD_STATIS_REPORT: return every_secs_rule(g_analyze_report_secs > 0 ? g_analyze_report_secs : 600);
    default: return j.rule;
  }
}

void queue_system_jobs() {
  int64_t now_us = sys_time_us.load(std::memory_order_relaxed);
  for (const SysJob& j : kSysJobs)
    sched_queue_add_job(0, 0, j.callback, nullptr, now_us, -1, sys_job_rule(j).c_str(), j.master_only, j.via_task,
                        false);
}

void load_user_jobs() {
  TransCtl* ctl = curr_thd()->curr_trans;
  begin_trans(true);
  try {
    load_jobs();
    commit_trans(ctl);
  } catch (...) {
    end_trans_quietly(ctl);
    throw;
  }
}

}  // namespace

void run_job_in_session(const JobRow& r) {
  Thd* thd = curr_thd();
  int8_t in_func = thd->in_func;
  // As an autonomous block: its own transaction, data changes allowed even
  // under a function; not the client's own call.
  thd->in_func = 0;
  PlClientCallScope not_client(false);
  begin_autonomous_trans();
  try {
    run_action(r, true);
    pop_autonomous_trans();
  } catch (...) {
    thd->in_func = in_func;
    drop_autonomous_trans();
    throw;
  }
  thd->in_func = in_func;
}

void job_handler(QVJob* job) {
  Thd* thd = curr_thd();
  if (!g_job_sched_hooks.running_state()) {
    if (job->on_demand) delete job;
    else job_run_done(job);
    return;
  }
  job_task_num.fetch_add(1);
  ThdState saved = save_thd(thd);
  try {
    if (job->callback)
      job->callback(job->arg);
    else
      run_user_job(job, thd);
  } catch (const QVEx& e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, e.err_no);
  } catch (...) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, -1);
  }
  if (thd->curr_trans != thd->own_trans) bind_trans(thd->own_trans);
  restore_thd(thd, saved);
  reset_error(thd);
  job_task_num.fetch_sub(1);
  // The scheduler may release the entry once the mark is clear: last touch.
  if (job->on_demand)
    delete job;
  else
    job_run_done(job);
}

void register_job_scheduler() {
  g_drop_owner_jobs = drop_owner_jobs;
  g_job_sched_hooks.stop_runs = stop_internal_dbcs;
  set_task_handler(TASK_JOB, [](void* data) { job_handler(static_cast<QVJob*>(data)); });
  set_boot_step("job scheduler", init_job_scheduler);
  set_boot_step("system jobs", queue_system_jobs);
  set_boot_step("user jobs", load_user_jobs);
  set_boot_step("job scheduler start", start_job_schedule_thread);
  set_exit_step("job scheduler", stop_job_schedule);
}

// Creation of the system database on a fresh data home and its scripts. The
// SYSTEM row, accounts and schemas commit in one transaction; the shipped
// packages (compiled into the server) then run piece by piece, each in an
// autonomous transaction, and a failing piece stops the creation; last the
// site's optional initialisation script beside the program, whose failing
// pieces are rolled back and skipped. A database made by CREATE DATABASE
// gets the shipped packages the same way (run_shipped_script).
#include "catalog/cata_sysdb.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "catalog/cata_db.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sys_views.h"
#include "catalog/cata_systable.h"
#include "catalog/thd_context.h"
#include "server/boot.h"
#include "server/cmd_text.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/db_open.h"
#include "text/charset.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"

ScriptHooks g_script_hooks;
const char* g_shipped_script = nullptr;

namespace {

constexpr int kViewOpenAttempts = 30;
constexpr useconds_t kViewOpenPauseUs = 1000000;

}  // namespace

namespace {

constexpr char kSeparator[] = "\r\n/\r\n";
constexpr int32_t kScriptUser = -1;

void out(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// The thread's last error, saved and put back around a script piece.
struct LastError {
  int32_t level, no, code;
  char text[sizeof(Thd::err_text)];
};

void clear_error(Thd* thd) {
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
}

// An account of database 1 marks a created system database; so does its
// SYSTEM row, written in the same transaction, so that a database whose
// accounts are all gone never gets a second SYSTEM row.
bool system_db_exists() {
  CScanRef users(new_cscan(SYS_DB_ID, sys_tables[kSysUsers], nullptr, nullptr, false));
  if (users->begin()) return true;
  CScanRef row(new_cscan(SYS_DB_ID, sys_tables[kSysDatabases], nullptr, nullptr, false));
  return row->begin();
}

// Runs fn in a transaction of the thread's own, committed at the end and
// rolled back when fn raises.
template <typename Fn>
void in_transaction(Fn fn) {
  begin_trans(false);
  try {
    begin_command(false);
    fn();
    end_command();
    commit_trans(nullptr);
  } catch (...) {
    abort_trans(nullptr);
    throw;
  }
}

}  // namespace

std::vector<std::string> split_init_script(const std::string& text) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + sizeof kSeparator - 1;
  }
  return pieces;
}

bool run_script_sql(const char* text, int length, std::string* failure) {
  Thd* thd = curr_thd();
  begin_autonomous_trans();
  LastError saved{thd->err_level, thd->err_no, thd->err_code, {}};
  memcpy(saved.text, thd->err_text, sizeof saved.text);
  if (thd->err_level > 1) clear_error(thd);
  // Compile errors queued by an earlier piece must not fail this one.
  thd->parse_errors = nullptr;
  char* saved_cmd = thd->cmd_text;
  MemCtx* mem = curr_mem();
  auto* copy = static_cast<char*>(mc_alloc(mem, static_cast<uint64_t>(length) + 2));
  memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = copy[length + 1] = '\0';
  set_cmd_text(thd, copy);
  bool ok = true;
  try {
    if (!g_script_hooks.run_first_stmt) qv_raise(ERR_ERROR, err::PARSE);
    thd->anal_steps = thd->plan_steps = 0;
    g_script_hooks.run_first_stmt(copy, length);
    thd->anal_steps = thd->plan_steps = 0;
  } catch (const QVEx&) {
    ok = false;
    if (failure) *failure = thd->err_text;
    try {
      rollback_trans(nullptr);
    } catch (const QVEx&) {
      set_cmd_text(thd, saved_cmd);
      mc_free(copy);
      pop_autonomous_trans();
      throw;
    }
  }
  set_cmd_text(thd, saved_cmd);
  mc_free(copy);
  pop_autonomous_trans();
  clear_error(thd);
  thd->parse_errors = nullptr;
  return ok;
}

namespace {

// The thread works in database db as the server itself (user -1, schema 1,
// the database's character set) for the scope; its own database, schema,
// user and character set come back at the end.
class ScriptIdentity {
 public:
  explicit ScriptIdentity(int32_t db) : saved_(curr_thd()) {
    Thd* thd = curr_thd();
    if (db != thd->db_id) {
      DBInfo info;
      thd->cset = get_db_info(db, info) ? info.charset : qv_charset_utf8_general_ci;
    }
    thd->db_id = db;
    thd->schema_id = 1;
    thd->user_id = kScriptUser;
  }

 private:
  ThdContextGuard saved_;
};

}  // namespace

void run_shipped_script(int32_t db) {
  // The shipped packages are part of every database: without them (or with
  // one that fails) the database is not created at all.
  if (!g_shipped_script) qv_raise(ERR_ERROR, err::SHIPPED_SCRIPT, 0, "not built into the server");
  ScriptIdentity as_server(db);
  int no = 0;
  for (const std::string& piece : split_init_script(g_shipped_script)) {
    ++no;
    std::string why;
    if (!run_script_sql(piece.data(), static_cast<int>(piece.size()), &why))
      qv_raise(ERR_ERROR, err::SHIPPED_SCRIPT, no, why.c_str());
  }
  clear_error(curr_thd());
}

void run_init_scripts(const char* home) {
  run_shipped_script(SYS_DB_ID);
  ScriptIdentity as_server(SYS_DB_ID);
  std::string path = std::string(home ? home : ".") + "/qova_init.sql";
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream whole;
    whole << in.rdbuf();
    for (const std::string& piece : split_init_script(whole.str()))
      run_script_sql(piece.data(), static_cast<int>(piece.size()));
  }
  clear_error(curr_thd());
}

bool create_system_database(const char* home) {
  bool created = false;
  in_transaction([&] {
    if (system_db_exists()) return;
    out("Create system database...");
    reg_sys_event("SYS_START", "SYSTEM", "", "Create system database...");
    reg_database(SYS_DB_ID, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", DbLimits{});
    init_sys_auths(SYS_DB_ID, kSysDbaName);
    created = true;
  });
  if (created) {
    run_init_scripts(home);
    out("ok.\r\n");
  }
  // The system database's descriptor and accounts are ready before the
  // first login.
  in_transaction([] {
    DBInfo info;
    get_db_info(SYS_DB_ID, info);
  });
  return created;
}

void init_system_database() {
  open_system_tables();
  open_system_views();
  create_system_database(g_boot_home);
  // A new database is complete only with its system database, script
  // included: a start killed before this point makes it again from nothing.
  finish_db_creation();
}

void open_system_tables_once() {
  if (sys_tables[kSysSchemas]) return;
  open_system_tables();
  // The views read the catalog of the acting master: while other nodes
  // start beside this one its locks can be busy for a moment, so a lock
  // time-out is waited out (views opened before stay cached) within a bound.
  for (int attempt = 1;; attempt++) {
    try {
      open_system_views();
      return;
    } catch (const QVEx& e) {
      bool busy = e.err_no == err::RES_LOCK_TIMEOUT || e.err_no == err::LOCK_TIMEOUT;
      if (!busy || attempt >= kViewOpenAttempts || exit_signal) throw;
      reg_sys_trace("SYS_START", "system views busy (error %d), attempt %d", e.err_no, attempt);
      clear_error(curr_thd());
      usleep(kViewOpenPauseUs);
    }
  }
}

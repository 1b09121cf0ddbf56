// The NULL type and the session functions: ids and names of the connection
// and the thread, the session's clock (session_time_us), the last recorded
// error, USERENV and the free space of a file system. Names are copied into the
// result cell, never pointed at in connection or catalog memory.
#include "types/null_type.h"

#include <strings.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>

#include "types/auth_check.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/qvvar.h"

namespace {

constexpr int32_t SYS_DBA_ID = 1;          // the built-in DBA
constexpr int32_t IS_SYS_DBA_ID = 2;        // the one user IS_SYS_DBA reports
constexpr int PRIV_DBA = 8388607;          // the DBA system privilege
constexpr int64_t US_PER_DAY = 86400000000LL;

DBC* conn() {
  Thd* t = curr_thd();
  return t ? t->dbc : nullptr;
}

// UTF-8 text converted to the session's set and copied into the result.
void put_name(QVVar* r, const char* utf8) {
  size_t n = strlen(utf8);
  init_charsets();
  const CharSet* to = charcoll::thd_cset();
  if (n == 0 || to->cset == qv_charset_utf8_general_ci->cset) return var_write(r, utf8, static_cast<uint32_t>(n));
  strconv(qv_charset_utf8_general_ci, to, utf8, static_cast<int>(n), r);
}

// Microseconds since 1970-01-01 in the session's time zone.
int64_t local_now_us() { return session_time_us(); }

void put_decimal(QVVar* r, int32_t v) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%d", v);
  var_write(r, buf, static_cast<uint32_t>(n));
}

}  // namespace

int null_cmp(const void*, int, const void*, int) { return 0; }

TType* make_type_null() { return make_builtin_type(TYPE_NULL, "NULL", 0, null_cmp, nullptr); }

void get_sys_userid(QVVar*, QVVar* r) {
  DBC* c = conn();
  c ? var_set<int32_t>(r, c->login_user_id) : var_set_absent(r);
}
void get_curr_userid(QVVar*, QVVar* r) { var_set<int32_t>(r, curr_thd()->user_id); }
void get_curr_schema_id(QVVar*, QVVar* r) { var_set<int32_t>(r, curr_thd()->schema_id); }
void get_curr_dbid(QVVar*, QVVar* r) { var_set<int32_t>(r, curr_thd()->db_id); }
// Transactions carry no database time stamp yet.
void get_dbts(QVVar*, QVVar* r) { var_set<uint64_t>(r, 0); }
void is_sys_dba(QVVar*, QVVar* r) { var_set_bool(r, curr_thd()->user_id == IS_SYS_DBA_ID); }

void get_curr_datetime(QVVar*, QVVar* r) { var_set<int64_t>(r, local_now_us()); }
void get_curr_date(QVVar*, QVVar* r) {
  int64_t us = local_now_us();
  int64_t day = us / US_PER_DAY - (us % US_PER_DAY < 0 ? 1 : 0);  // days before 1970 round down
  var_set<int32_t>(r, static_cast<int32_t>(day));
}
void get_curr_time(QVVar*, QVVar* r) {
  int64_t ms = local_now_us() / 1000;
  int64_t in_day = ms % 86400000;
  var_set<int32_t>(r, static_cast<int32_t>(in_day < 0 ? in_day + 86400000 : in_day));
}

void get_err_code(QVVar*, QVVar* r) {
  Thd* t = curr_thd();
  var_set<int32_t>(r, t->err_level <= 0 ? 0 : t->err_no);
}
void get_err_str(QVVar*, QVVar* r) {
  Thd* t = curr_thd();
  if (t->err_level <= 0) return var_set_absent(r);
  put_name(r, t->err_text[0] ? t->err_text : "System running normally.");
}

// Probes any path the caller names: only users with the DBA right may.
void get_free_space(QVVar* args, QVVar* r) {
  const QVVar* p = var_deref(&args[0]);
  if (!var_present(p)) return var_set_absent(r);
  Thd* t = curr_thd();
  if (t->user_id != SYS_DBA_ID && !sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, PRIV_DBA))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  uint32_t n = var_len(p);
  char* path = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n) + 1));
  memcpy(path, var_bytes(p), n);
  path[n] = 0;
  struct statfs64 st;
  int64_t free_bytes = statfs64(path, &st) == 0 ? static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_bfree) : 0;
  mc_free(path);
  var_set<int64_t>(r, free_bytes);
}

void get_curr_ip(QVVar*, QVVar* r) {
  DBC* c = conn();
  if (!c) return var_set_absent(r);
  var_write(r, c->ip_text, static_cast<uint32_t>(strnlen(c->ip_text, sizeof c->ip_text)));
}
void get_sys_user(QVVar*, QVVar* r) {
  DBC* c = conn();
  c ? put_name(r, c->login_name) : var_set_absent(r);
}
void get_curr_user(QVVar*, QVVar* r) {
  DBC* c = conn();
  c ? put_name(r, c->user_name) : var_set_absent(r);
}

void get_userenv(QVVar* args, QVVar* r) {
  const QVVar* k = var_deref(&args[0]);
  DBC* c = conn();
  if (!var_present(k) || !c) return var_set_absent(r);
  char key[32];
  uint32_t n = var_len(k);
  if (n >= sizeof key) return var_set_absent(r);
  memcpy(key, var_bytes(k), n);
  key[n] = 0;
  const char* name = nullptr;
  if (strcasecmp(key, "current_user") == 0) name = c->user_name;
  else if (strcasecmp(key, "session_user") == 0) name = c->login_name;
  else if (strcasecmp(key, "current_userid") == 0) return put_decimal(r, c->curr_user_id);
  else if (strcasecmp(key, "sessionid") == 0) return put_decimal(r, c->session_id);
  else if (strcasecmp(key, "session_userid") == 0) return put_decimal(r, c->login_user_id);
  if (!name || !*name) return var_set_absent(r);
  var_write(r, name, static_cast<uint32_t>(strlen(name)));
}

namespace {
thread_local bool thread_label_set = false;
thread_local int64_t thread_label = 0;
}  // namespace

void set_thread_label(bool set, int64_t label) {
  thread_label_set = set;
  thread_label = set ? label : 0;
}

// MY_LABEL(policy): the session's label whatever the policy named (a
// session carries one label); on a thread without a connection the label
// its session lent it, else 0.
void get_my_label(QVVar* args, QVVar* r) {
  if (!var_present(var_deref(&args[0]))) return var_set_absent(r);
  DBC* c = conn();
  if (c) return var_set<int64_t>(r, __atomic_load_n(&c->label_value, __ATOMIC_ACQUIRE));
  var_set<int64_t>(r, thread_label_set ? thread_label : 0);
}

namespace {
const MethodArg chr1{"CHAR", nullptr};
}  // namespace

// CURRENT_SCHEMA and CURRENT_DATABASE join this table with the catalog's
// schema, user and database lookups.
#define M0(name, res, fn, flags) {name, res, 0, nullptr, fn, 0, flags}
Method null_methods[] = {
    M0("SYS_USERID", "INTEGER", get_sys_userid, MCTX_CONN),
    M0("CURRENT_USERID", "INTEGER", get_curr_userid, MCTX_CONN),
    M0("CURRENT_SCHEMAID", "INTEGER", get_curr_schema_id, MCTX_SESSION),
    M0("CURRENT_DB_ID", "INTEGER", get_curr_dbid, MCTX_CONN),
    M0("DBTS", "ROWVERSION", get_dbts, MCTX_SESSION),
    M0("IS_SYS_DBA", "BOOLEAN", is_sys_dba, MCTX_CONN),
    M0("NOW", "DATETIME", get_curr_datetime, MCTX_CLOCK),
    M0("SYSDATETIME", "DATETIME", get_curr_datetime, MCTX_CLOCK),
    M0("CURRENT_DATETIME", "DATETIME", get_curr_datetime, MCTX_CLOCK),
    M0("CURRENT_TIMESTAMP", "DATETIME", get_curr_datetime, MCTX_CLOCK),
    M0("SYSDATE", "DATETIME", get_curr_datetime, MCTX_SYSDATE),
    M0("CURRENT_DATE", "DATE", get_curr_date, MCTX_CLOCK),
    M0("SYSTIME", "TIME", get_curr_time, MCTX_CLOCK),
    M0("CURRENT_TIME", "TIME", get_curr_time, MCTX_CLOCK),
    M0("SQLCODE", "INTEGER", get_err_code, MCTX_SESSION),
    M0("SQLERRM", "CHAR", get_err_str, MCTX_SESSION),
    {"GET_FREE_SPACE", "BIGINT", 1, &chr1, get_free_space, 0, MCTX_PURE},
    M0("CURRENT_IP", "CHAR", get_curr_ip, MCTX_CONN),
    M0("SYSTEM_USER", "CHAR", get_sys_user, MCTX_CONN),
    M0("CURRENT_USER", "CHAR", get_curr_user, MCTX_CONN),
    M0("SESSION_USER", "CHAR", get_curr_user, MCTX_CONN),
    {"USERENV", "CHAR", 1, &chr1, get_userenv, 0, MCTX_SESSION},
    {"MY_LABEL", "BIGINT", 1, &chr1, get_my_label, 0, MCTX_CONN},
};
#undef M0
const int null_method_count = sizeof null_methods / sizeof null_methods[0];

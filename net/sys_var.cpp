// The system-variable table, its lookup, SET and SHOW.
#include "net/sys_var.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "net/info_reports.h"
#include "net/login.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/var_reply.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/lock_wait.h"
#include "server/log.h"
#include "server/setup.h"
#include "server/thd.h"
#include "types/auth_check.h"
#include "stmt/ddl_frame.h"
#include "storage/gstore_master.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

// Carries out SET and SHOW of named settings for one session. Both entry points find the name in a
// sorted table by binary search and switch on the row's token; a name without a row gets token 0
// and is handed to the setup parameters. SET checks rights first, then writes to the session, to
// the calling thread's record, to node globals or to the setup, and some values are held in two of
// these places that have to change together. SHOW reads the same places and sends one named value,
// or hands over to a report function that sends a listing. Failures leave through qv_raise, so the
// checks stand before the assignments they guard.
bool g_sys_maint_mode = false;
bool g_debug_print = false;
int32_t msg_timeout = 0;
int32_t max_send_depth = 0;
char xdbug_cmd[32] = "";
Session* g_dbg_dbc = nullptr;

namespace {

constexpr uint32_t G = VAR_GLOBAL, R = VAR_READ_ONLY;

// The numbers repeat the token column of sys_var_tab, which is written in plain digits, so a
// change has to be made in both places. 0 is reserved for "no row". Tokens 21, 22, 23 and 35 have
// rows but no name here, and so reach the default branch of both switches.
enum Tok : VarToken {
  T_PARAM = 0, T_AUTO_COMMIT = 1, T_SCHEMA = 2, T_STRICTLY_COMMIT = 3, T_CLIENT_ENCODING = 5,
  T_LOCK_TIMEOUT = 6, T_NLS_DATE_FORMAT = 7, T_FILTER_POLICY = 8, T_PROCEDURE_LANGUAGE = 9,
  T_RETURN_ROWID = 10, T_RETURN_REFCUR_ID = 11, T_RETURN_LOB_DESCRI = 12, T_EMPTY_STR_AS_NULL = 13,
  T_ALIGN_TRANID = 14, T_MAINTENANCE_MODE = 15, T_OPTIMIZER_MODE = 16, T_SERVER_INFO = 17,
  T_VERSION = 18, T_DB_INFO = 19, T_SESSION_USER = 30, T_TRANS_READONLY = 31, T_DEBUG_PIPE = 32,
  T_OS_TYPE = 26, T_MACHINE_TYPE = 27, T_DEBUG_PRINT = 38, T_CATA_CAPS = 39, T_XDBUG_CMD = 40,
  T_MAX_SEND_DEPTH = 41, T_EXCLUDE_ERRNO = 42, T_ISO_LEVEL = 43, T_TRACE_PRINT = 45,
  T_ANALYZE_TIME = 46, T_BUILD_TIME = 48, T_MSG_TIMEOUT = 49, T_MSG_TIMEOUT_ALL = 50,
  T_CLUSTER_FAULT_LEVEL = 51, T_DISABLE_BINLOG = 52, T_NO_DISK_SPACE = 53, T_STATEMENT_TIMEOUT = 54,
  T_CHARSETS = 24, T_MEM_STATUS = 25, T_RUN_INFO = 28, T_CTL_VARS = 34, T_CLUSTERS = 36, T_SYS_VARS = 37,
  T_THD_STATUS = 20, T_CURSORS = 33, T_SESSION_CMDSTR = 44,
};

constexpr int BUILTIN_DBA = 1;
// The highest error number the exclusion bitmap is asked to hold: 1279 is bit 7 of byte 159, since
// 1279 / 8 = 159 and 1279 % 8 = 7.
constexpr int EX_ERRNO_MAX = 1279;

// SET of these rows changes the node; they need the administrator right.
bool node_wide(VarToken tok, uint32_t flags) {
  // The three tokens named here have rows without VAR_GLOBAL although their SET writes node
  // globals, so the flag test alone would let any session change them.
  return (flags & VAR_GLOBAL) || tok == T_DEBUG_PIPE || tok == T_CLUSTER_FAULT_LEVEL || tok == T_NO_DISK_SPACE;
}

// Binary search, so the rows of sys_var_tab must stay in the order astricmp gives. The underscore
// counts as greater than the letters there: CLUSTERS stands before CLUSTER_FAULT_LEVEL. A row put
// in the wrong place can make itself or other names unfindable, and those would then be treated as
// setup parameters.
const SysVar* row_of(const char* name) {
  int lo = 0, hi = sys_var_num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = astricmp(sys_var_tab[mid].name, name);
    if (c == 0) return &sys_var_tab[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

void need_admin() {
  if (!session_admin_right()) qv_raise(ERR_ERROR, err::NO_AUTH);
}

// Accepts decimal digits only: a sign, a blank or a unit raises INT_VALUE, while an empty text
// runs no round of the loop and gives 0. The sum is kept in 32 unsigned bits, so a caller for whom
// the sign matters checks the result itself, as STATEMENT_TIMEOUT does.
int32_t int_value(const char* v) {
  uint32_t n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') qv_raise(ERR_ERROR, err::INT_VALUE);
    n = n * 10 + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<int32_t>(n);
}

// Leading blanks, an optional "-", digits up to the first non-digit.
int64_t lead_number(const char* v, bool* any) {
  while (*v == ' ' || *v == '\t') ++v;
  bool neg = *v == '-';
  if (neg) ++v;
  uint64_t n = 0;
  *any = false;
  for (; *v >= '0' && *v <= '9'; ++v) {
    *any = true;
    // Once n has reached 2^60 further digits are read but no longer added. Below that bound n * 10
    // + 9 still fits in 64 bits, so the unsigned sum cannot wrap.
    if (n < (1ULL << 60)) n = n * 10 + static_cast<uint64_t>(*v - '0');
  }
  return neg ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
}

// Called before user, schema or format settings are touched, as a session with db_id 0 has no
// database in which to look them up.
void need_db(const Session* conn) {
  if (conn->db_id == 0) qv_raise(ERR_ERROR, err::NO_DB_BOUND);
}

// SET CURRENT_SCHEMA: DEFAULT is the session user's own schema. A user's
// own schema that was never created is created first, in a transaction of
// its own, the session's open transaction committed before and reopened
// after.
void set_schema(Session* conn, const char* v) {
  need_db(conn);
  int32_t db = conn->db_id;
  // DEFAULT follows curr_user_id, so after SET SESSION_USER it means the schema of the user acted
  // for, not of the login. A schema id is also the id of its owner, which is why the user id can
  // be used directly.
  int32_t id = !astricmp(v, "DEFAULT") ? conn->curr_user_id : get_schema_id(db, v);
  if (id < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, v);
  // The lookup can give the id of a user whose schema does not exist yet. The id is then resolved
  // to the owner's name, and an id without a user is refused rather than created.
  if (!schema_exists(db, id)) {
    const char* owner = get_user_name(db, id);
    if (!owner) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, v);
    run_ddl([&] { create_schema(db, owner, id, true, false, nullptr); });
  }
  // Session and thread each hold the current schema and are set together, after the creation, so a
  // raise from run_ddl leaves both at the former schema.
  conn->current_schema_id = id;
  curr_thd()->schema_id = id;
}

void upper_ascii(char* v) {
  for (; *v; ++v)
    if (*v >= 'a' && *v <= 'z') *v = static_cast<char>(*v - 'a' + 'A');
}

// Whether `user` holds every database-wide right of `rights`.
bool holds_db_rights(int32_t db, int32_t user, uint64_t rights) {
  // check_auth gets a copy because it may change the mask it is pointed to; holds_any_db_right
  // relies on just that.
  uint64_t want = rights;
  return check_auth(db, user, 0, DB_OBJ_TYPE, &want);
}
// Whether it holds any of them.
bool holds_any_db_right(int32_t db, int32_t user, uint64_t rights) {
  uint64_t want = rights;
  check_auth(db, user, 0, DB_OBJ_TYPE, &want);
  // The return value of check_auth is ignored here: a mask that differs from the one passed in
  // shows that at least one of the rights was found.
  return want != rights;
}

// SET SESSION_USER: the session acts as another user of its database. The
// security officer may become only holders of the security administration
// right, the auditor only holders of the audit administration right; anyone
// else needs every DBA right (user 1 has them), and may not become a holder
// of either of those two rights. The built-in officer and auditor are never
// a target.
void set_session_user(Session* conn, char* value) {
  need_db(conn);
  if (strlen(value) > 127) qv_raise(ERR_ERROR, err::NAME_TOO_LONG, 128);
  // With g_cata_caps on, the name is folded in the caller's buffer before the lookup, so error
  // texts raised later show the folded spelling.
  if (g_cata_caps) upper_ascii(value);
  int32_t db = conn->db_id;
  int32_t target = get_user_id(db, value);
  if (target < 1) qv_raise(ERR_ERROR, err::GRANTEE_NO_EXIST, value);
  if (target == SSO_USER_ID || target == AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::NO_AUTH);
  // Rights are judged by the login user, not by the user currently acted for. A DBA session that
  // has become an ordinary user can therefore still switch again, and one switch does not widen
  // what the next may do.
  int32_t login = conn->login_user_id;
  if (login == SSO_USER_ID) {
    if (!holds_db_rights(db, target, SSO_RIGHTS)) qv_raise(ERR_ERROR, err::NO_AUTH);
  } else if (login == AUDITOR_USER_ID) {
    if (!holds_db_rights(db, target, AUDITOR_RIGHTS)) qv_raise(ERR_ERROR, err::NO_AUTH);
  } else {
    if (login != DBA_USER_ID && !holds_db_rights(db, login, DBA_RIGHTS)) qv_raise(ERR_ERROR, err::NO_AUTH);
    // Going back to one's own login user is exempt from the clash test; without this exemption a
    // login holding one of the two administration rights could not return to itself.
    if (target != login && holds_any_db_right(db, target, SSO_RIGHTS | AUDITOR_RIGHTS))
      qv_raise(ERR_ERROR, err::ADMIN_PRIV_CLASH);
  }
  // The name as stored (the statement may spell it in another case).
  char* name = get_user_name(db, target);
  snprintf(conn->user_name, sizeof conn->user_name, "%s", name ? name : value);
  if (name) mc_free(name);
  conn->curr_user_id = target;
  // The schema becomes the target's own id without asking whether that schema exists, unlike in
  // set_schema, so current_schema_id may name a schema not yet created.
  conn->current_schema_id = target;
  // A release store: a thread that reads the label with acquire order and sees this value also
  // sees the user name and ids written above.
  __atomic_store_n(&conn->label_value, cache_get_usr_policy(db, target), __ATOMIC_RELEASE);
  Thd* thd = curr_thd();
  // The thread's copy has to follow the session's, since rights are also checked through it, for
  // instance by the AUDIT switch in set_variable.
  thd->user_id = target;
  thd->schema_id = target;
}

const char* iso_text(int32_t level) {
  static const char* const names[] = {"READ ONLY", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
  // A level outside 0 to 3 gives null instead of reading past the array; the caller tests for it.
  return level >= 0 && level <= 3 ? names[level] : nullptr;
}

}  // namespace

// clang-format off
const SysVar sys_var_tab[] = {
    {"ALIGN_TRANID", 14, G, "align all nodes transaction id and return it"},
    {"ANALYZE_TIME", 46, G, "set auto analyze time"},
    {"AUTO_COMMIT", 1, 0, "automatic commit after command executed?"},
    {"BUILD_TIME", 48, G | R, "build time"},
    {"CATA_CAPS", 39, G | R, ""},
    {"CHARSETS", 24, G | R, "system charactor sets informations"},
    {"CLIENT_ENCODING", 5, 0, "client charactor set name of current session"},
    {"CLUSTERS", 36, R, ""},
    {"CLUSTER_FAULT_LEVEL", 51, 0, "cluster fault level control node service level"},
    {"CTL_VARS", 34, R, ""},
    {"CURRENT_SCHEMA", 2, 0, "current schema name of current session"},
    {"CURSORS", 33, R, ""},
    {"DATA_TYPES", 21, G | R, "system data type informations"},
    {"DB_INFO", 19, G | R, "current database informations"},
    {"DEBUG_PIPE", 32, 0, ""},
    {"DEBUG_PRINT", 38, G, "enable print debug infomation"},
    {"DISABLE_BINLOG", 52, 0, "disable session binlog register"},
    {"EMPTY_STR_AS_NULL", 13, 0, ""},
    {"EXCLUDE_ERRNO", 42, G, "no regged errno"},
    {"FILTER_POLICY", 8, 0, ""},
    {"GSTORES", 35, R, ""},
    {"ISO_LEVEL", 43, 0, "isolation level of current transaction"},
    {"LOCK_TIMEOUT", 6, 0, "lock timeout of current session(unit:ms,if 0 then infinite)"},
    {"MACHINE_TYPE", 27, G | R, "machine type"},
    {"MAINTENANCE_MODE", 15, G, ""},
    {"MAX_SEND_DEPTH", 41, G, "message send queue depth"},
    {"MEM_STATUS", 25, G | R, "system memory status"},
    {"METHODS", 22, G | R, "system buildin functions informations"},
    {"MSG_TIMEOUT", 49, G | R, "message timeout time for maintain"},
    {"MSG_TIMEOUT_ALL", 50, G | R, "message timeout time for maintain"},
    {"NLS_DATE_FORMAT", 7, 0, "time date time format of surrent session"},
    {"NO_DISK_SPACE", 53, 0, ""},
    {"OPERATORS", 23, G | R, "system buildin operators informations"},
    {"OPTIMIZER_MODE", 16, 0, ""},
    {"OS_TYPE", 26, G | R, "OS name"},
    {"PROCEDURE_LANGUAGE", 9, 0, "procedure language(TSQL or PL/SQL)"},
    {"RETURN_LOB_DESCRI", 12, 0, ""},
    {"RETURN_REFCUR_ID", 11, 0, "whether or not return ref cursor as cursor id(if not,system will return ref cursor as result set)"},
    {"RETURN_ROWID", 10, 0, "whether or not return additive rowid when query"},
    {"RUN_INFO", 28, G | R, "running informations"},
    {"SCHEMA", 2, 0, "current schema name of current session"},
    {"SERVER_INFO", 17, G | R, "server name,ip,port..."},
    {"SESSION_CMDSTR", 44, G | R, "sql string is executing on sessions"},
    {"SESSION_ISO_LEVEL", 43, 0, "isolation level of current transaction"},
    {"SESSION_USER", 30, 0, "current schema name of current session"},
    {"STATEMENT_TIMEOUT", 54, 0, "longest run of a request of current session(unit:ms,if 0 then infinite)"},
    {"STRICTLY_COMMIT", 3, 0, "whether or not strictly commit"},
    {"SYS_VARS", 37, G | R, "variable description"},
    {"THD_STATUS", 20, G | R, "service threads current status"},
    {"TRACE_PRINT", 45, G, "enable print trace infomation"},
    {"TRANS_READONLY", 31, 0, "is current transaction readonly?"},
    {"VERSION", 18, G | R, "server version"},
    {"XDBUG_CMD", 40, G | R, "debug command"},
};
// clang-format on
const int sys_var_num = static_cast<int>(sizeof sys_var_tab / sizeof sys_var_tab[0]);
// Adding or removing a row breaks the build until this count is adjusted, a reminder to check the
// sort order and the token as well.
static_assert(sizeof sys_var_tab / sizeof sys_var_tab[0] == 53);

VarToken get_var_token(const char* name) {
  const SysVar* row = row_of(name);
  return row ? row->token : T_PARAM;
}

// Words only: "1", "yes" and an empty text raise, so SET of a boolean variable without a value
// fails instead of choosing a default.
bool safe_atob(const char* v) {
  if (!astricmp(v, "TRUE") || !astricmp(v, "ON")) return true;
  if (!astricmp(v, "FALSE") || !astricmp(v, "OFF")) return false;
  qv_raise(ERR_ERROR, err::BOOL_VALUE);
  return false;
}

// Runs in three steps: the audit switch, which has no row; the rights check; then the switch on
// the token. A null value is read as an empty text through v, while the branches that fold letters
// need the writable value itself.
void set_variable(Session* conn, const char* name, char* value) {
  // SET AUDIT ON / OFF: the database's AUDIT switch, the auditor's.
  if (!astricmp(name, "$ENABLE_AUDIT")) {
    bool on = safe_atob(value ? value : "");
    Thd* thd = curr_thd();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_AUDIT_ADMIN))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    run_ddl([thd, on] {
      // The exclusive lock on the database is taken before the flag is written and inside the same
      // run_ddl frame, so the change does not overlap with holders of a conflicting lock on that
      // database.
      glock(db_lock_id(thd->db_id), LOCK_X, -1);
      set_db_audit(thd->db_id, on);
    });
    return;
  }
  const SysVar* row = row_of(name);
  VarToken tok = row ? row->token : T_PARAM;
  // Names without a row are included because they change the setup. The check precedes the switch,
  // so a refused session has changed nothing.
  if (!row || node_wide(tok, row->flags)) need_admin();
  const char* v = value ? value : "";
  Thd* thd = curr_thd();
  switch (tok) {
    case T_PARAM:
      // On a single node there is no other node to tell.
      if (!modify_setup(name, v)) qv_raise(ERR_ERROR, err::SESSION_VAR, name);
      return;
    case T_AUTO_COMMIT: conn->auto_commit = safe_atob(v); return;
    case T_STRICTLY_COMMIT: conn->strict_commit = safe_atob(v); return;
    case T_RETURN_ROWID: conn->return_rowid = safe_atob(v); return;
    case T_RETURN_REFCUR_ID: conn->return_cursor_id = safe_atob(v); return;
    case T_RETURN_LOB_DESCRI: conn->lob_locator = safe_atob(v); return;
    case T_EMPTY_STR_AS_NULL: conn->empty_str_as_null = safe_atob(v); return;
    case T_DISABLE_BINLOG: conn->no_binlog = safe_atob(v); return;
    case T_CLIENT_ENCODING: {
      // The length test leaves room for the terminator in charset_name; a longer name is refused
      // rather than cut, as SHOW sends this field back.
      if (!value || !check_charset(value) || strlen(value) >= sizeof conn->charset_name)
        qv_raise(ERR_ERROR, err::NO_CHAR_SET, v);
      upper_ascii(value);
      // The set is loaded before either field is assigned, so when loading fails the session keeps
      // its former name and character set as a matching pair.
      CharSet* cs = load_charset(value);
      if (!cs) qv_raise(ERR_ERROR, err::NO_CHAR_SET, v);
      snprintf(conn->charset_name, sizeof conn->charset_name, "%s", value);
      conn->client_cset = cs;
      return;
    }
    case T_LOCK_TIMEOUT:
      conn->lock_timeout = int_value(v);
      // The timeout is kept twice: SHOW reads the session's field, and this second copy has to
      // change with it.
      t_session_lock_timeout = conn->lock_timeout;
      return;
    case T_STATEMENT_TIMEOUT: {
      int32_t ms = int_value(v);
      // The text cannot hold a minus sign, but a large number turns negative in the conversion:
      // 3000000000 becomes -1294967296 and is refused here.
      if (ms < 0) qv_raise(ERR_ERROR, err::INT_VALUE);
      conn->stmt_timeout = ms;
      return;
    }
    case T_FILTER_POLICY: conn->filter_policy = int_value(v); return;
    case T_NLS_DATE_FORMAT:
      need_db(conn);
      // Session and thread each hold the format. A text too long for a buffer is cut to its size,
      // each by its own sizeof.
      snprintf(conn->time_format, sizeof conn->time_format, "%s", v);
      snprintf(thd->time_fmt, sizeof thd->time_fmt, "%s", v);
      return;
    case T_PROCEDURE_LANGUAGE:
      if (!astricmp(v, "TSQL")) conn->sql_dialect = 1;
      else if (!astricmp(v, "PL/SQL")) conn->sql_dialect = 0;
      else qv_raise(ERR_ERROR, err::PROC_LANG, v);
      return;
    case T_MAINTENANCE_MODE:
      // Stricter than the administrator check already passed: the user acted for must be user 1,
      // so a session that has switched to another user is refused even when its login is user 1.
      if (conn->curr_user_id != BUILTIN_DBA) qv_raise(ERR_ERROR, err::NO_AUTH);
      g_sys_maint_mode = safe_atob(v);
      return;
    case T_OPTIMIZER_MODE: conn->opti_mode = parse_opti_mode(v); return;
    case T_TRANS_READONLY: {
      TransCtl* ctl = conn->trans;
      if (!ctl || !ctl->read_only) qv_raise(ERR_ERROR, err::NOT_READ_ONLY);
      ctl->ro_trans = safe_atob(v);
      return;
    }
    case T_DEBUG_PIPE:
      pthread_mutex_lock(&net_mutex);
      // Only ON, in any case, selects this session; every other text, TRUE included, clears the
      // pointer, even when another session had set it.
      g_dbg_dbc = !astricmp(v, "ON") ? conn : nullptr;
      pthread_mutex_unlock(&net_mutex);
      return;
    case T_DEBUG_PRINT:
      if (conn->curr_user_id != BUILTIN_DBA) qv_raise(ERR_ERROR, err::NO_AUTH);
      g_debug_print = safe_atob(v);
      return;
    case T_XDBUG_CMD:
      // Up to 31 characters are stored; a longer command is dropped without an error and the
      // former one stays.
      if (strlen(v) < sizeof xdbug_cmd) snprintf(xdbug_cmd, sizeof xdbug_cmd, "%s", v);
      return;
    case T_MAX_SEND_DEPTH: max_send_depth = int_value(v); return;
    case T_EXCLUDE_ERRNO: {
      bool any;
      int64_t n = lead_number(v, &any);
      // The range check must come before the table is indexed, as n / 8 is used as a byte position
      // directly.
      if (n > EX_ERRNO_MAX || n < -EX_ERRNO_MAX) qv_raise(ERR_ERROR, err::VALUE_RANGE);
      // One bit for each error number: 10 sets bit 2 of byte 1, and -10 clears that same bit. 0,
      // or a text that does not start with a number, empties the whole table.
      if (n > 0) g_ex_errno_tab[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
      else if (n < 0) g_ex_errno_tab[-n / 8] &= static_cast<uint8_t>(~(1u << (-n % 8)));
      else memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
      return;
    }
    case T_ISO_LEVEL: {
      int32_t level = int_value(v);
      if (level > 3) qv_raise(ERR_ERROR, err::ISO_LEVEL_VALUE);
      // An existing transaction context is changed at once, and its ro_trans follows the level
      // both ways: leaving READ ONLY clears it again. The session's own level is written last, so
      // a raise from set_trans_iso_level would leave it unchanged.
      if (conn->trans) {
        set_trans_iso_level(conn->trans, level);
        conn->trans->ro_trans = level == ISO_READ_ONLY;
      }
      conn->iso_level = level;
      return;
    }
    case T_TRACE_PRINT: {
      if (conn->curr_user_id != BUILTIN_DBA) qv_raise(ERR_ERROR, err::NO_AUTH);
      bool any;
      int64_t n = lead_number(v, &any);
      // The lowest bit is forced on, so the stored value is odd and not zero: 0 gives 1, and 4
      // gives 5.
      g_trace_print = static_cast<int32_t>(n | 1);
      return;
    }
    case T_MSG_TIMEOUT:
    case T_MSG_TIMEOUT_ALL: {
      int32_t n = int_value(v);
      // Values up to 10 are ignored without an error: SET to 10 keeps the former timeout, 11 is
      // stored. Both names write the same global.
      if (n > 10) msg_timeout = n;
      return;
    }
    case T_CLUSTER_FAULT_LEVEL: cluster_fault_level = int_value(v); return;
    case T_NO_DISK_SPACE: have_err_no_space = safe_atob(v); return;
    case T_ANALYZE_TIME:
      // Goes through the setup under its fixed upper-case name, while the error carries the name
      // as the statement spelled it. SHOW reads the result from g_analyze_time.
      if (!modify_setup("ANALYZE_TIME", v)) qv_raise(ERR_ERROR, err::SESSION_VAR, name);
      return;
    case T_SCHEMA: set_schema(conn, v); return;
    // The cast is for a null value only. upper_ascii stops at the terminator of the empty literal
    // at once, so the literal is not written to.
    case T_SESSION_USER: set_session_user(conn, value ? value : const_cast<char*>("")); return;
    // Reached by names that have a row but nothing to set, such as VERSION or CURSORS; they get
    // the same error as an unknown parameter.
    default: qv_raise(ERR_ERROR, err::SESSION_VAR, name);
  }
}

// Answers under the name as the caller spelled it, so an alias such as SCHEMA or SESSION_ISO_LEVEL
// comes back as asked. Table variables are shown without a rights check here; only setup
// parameters need the administrator right.
void show_variable(Session* conn, const char* name) {
  const SysVar* row = row_of(name);
  VarToken tok = row ? row->token : T_PARAM;
  switch (tok) {
    case T_PARAM:
      // Stands before the lookup, so a session without the right gets NO_AUTH whether or not the
      // parameter exists.
      need_admin();
      if (!show_setup(conn, name)) qv_raise(ERR_ERROR, err::SESSION_VAR, name);
      return;
    case T_AUTO_COMMIT: return send_bool_var(conn, name, conn->auto_commit);
    case T_STRICTLY_COMMIT: return send_bool_var(conn, name, conn->strict_commit);
    case T_RETURN_ROWID: return send_bool_var(conn, name, conn->return_rowid);
    case T_RETURN_REFCUR_ID: return send_bool_var(conn, name, conn->return_cursor_id);
    case T_RETURN_LOB_DESCRI: return send_bool_var(conn, name, conn->lob_locator);
    case T_EMPTY_STR_AS_NULL: return send_bool_var(conn, name, conn->empty_str_as_null);
    case T_DISABLE_BINLOG: return send_bool_var(conn, name, conn->no_binlog);
    case T_MAINTENANCE_MODE: return send_bool_var(conn, name, g_sys_maint_mode);
    case T_DEBUG_PRINT: return send_bool_var(conn, name, g_debug_print);
    case T_CATA_CAPS: return send_bool_var(conn, name, g_cata_caps);
    case T_NO_DISK_SPACE: return send_bool_var(conn, name, have_err_no_space);
    case T_TRANS_READONLY: return send_bool_var(conn, name, conn->trans && conn->trans->read_only);
    case T_LOCK_TIMEOUT: return send_int_var(conn, name, conn->lock_timeout);
    case T_STATEMENT_TIMEOUT: return send_int_var(conn, name, conn->stmt_timeout);
    case T_FILTER_POLICY: return send_int_var(conn, name, conn->filter_policy);
    case T_MAX_SEND_DEPTH: return send_int_var(conn, name, max_send_depth);
    case T_MSG_TIMEOUT:
    case T_MSG_TIMEOUT_ALL: return send_int_var(conn, name, msg_timeout);
    case T_CLUSTER_FAULT_LEVEL: return send_int_var(conn, name, cluster_fault_level);
    case T_TRACE_PRINT: return send_long_var(conn, name, g_trace_print);
    case T_CLIENT_ENCODING: return send_str_var(conn, name, conn->charset_name);
    case T_NLS_DATE_FORMAT: return send_str_var(conn, name, conn->time_format);
    case T_XDBUG_CMD: return send_str_var(conn, name, xdbug_cmd);
    case T_PROCEDURE_LANGUAGE: return send_str_var(conn, name, conn->sql_dialect == 1 ? "TSQL" : "PL/SQL");
    case T_OPTIMIZER_MODE: {
      char text[32];
      // 0 stands for ALL_ROWS, any other value is the row count: 10 is sent as FIRST_ROWS(10). The
      // longest int makes 23 characters, which fits the 32 bytes.
      if (conn->opti_mode != 0) snprintf(text, sizeof text, "FIRST_ROWS(%d)", conn->opti_mode);
      else snprintf(text, sizeof text, "ALL_ROWS");
      return send_str_var(conn, name, text);
    }
    case T_ISO_LEVEL: {
      const char* text = iso_text(conn->iso_level);
      if (text) send_str_var(conn, name, text);
      return;
    }
    case T_VERSION: return send_str_var(conn, name, "Qova SQL Server 11.0.0");
    case T_BUILD_TIME: return send_str_var(conn, name, "2023-11-02 11:00:00 r11 by Qova");
    case T_OS_TYPE:
    case T_MACHINE_TYPE: return send_str_var(conn, name, "UNKNOW");
    case T_ANALYZE_TIME: return send_str_var(conn, name, g_analyze_time ? g_analyze_time : "");
    case T_ALIGN_TRANID:
    // Both have rows, so they are not mistaken for setup parameters, but there is no value to send
    // and they raise the error of an unknown variable.
    case T_DEBUG_PIPE: qv_raise(ERR_ERROR, err::SESSION_VAR, name); return;
    case T_SCHEMA: {
      need_db(conn);
      // The current schema may no longer resolve to a name; null is then sent as an empty text
      // instead of an error.
      const char* text = schema_or_owner_name(conn->db_id, conn->current_schema_id);
      return send_str_var(conn, name, text ? text : "");
    }
    case T_SESSION_USER: {
      need_db(conn);
      const char* text = get_user_name(conn->db_id, conn->curr_user_id);
      // Unlike the schema, a user without a name is an error, as the session would be acting for a
      // user the catalog cannot name.
      if (!text) qv_raise(ERR_ERROR, err::SESSION_VAR, name);
      return send_str_var(conn, name, text);
    }
    // From here on the branches hand over to report functions that take only the session: they
    // send their own listing and not a single named value.
    case T_DB_INFO: return send_db_info(conn);
    case T_SERVER_INFO: return send_server_info(conn);
    case T_SYS_VARS: return send_variable_info(conn);
    case T_CHARSETS: return send_charsets_info(conn);
    case T_MEM_STATUS: return send_mem_state(conn);
    case T_RUN_INFO: return send_run_info(conn);
    case T_CTL_VARS: return send_ctl_info(conn);
    case T_CLUSTERS: return send_cluster_info(conn);
    case T_EXCLUDE_ERRNO: return send_exclude_errno(conn);
    case T_THD_STATUS: return send_thds_state(conn);
    case T_SESSION_CMDSTR: return send_conn_sql_cmd(conn);
    case T_CURSORS: return send_cursors_info(conn);
    // DATA_TYPES, METHODS, OPERATORS and GSTORES end here: their names are known, so the answer is
    // NO_SUPPORT and not the unknown-variable error.
    default:
      // The reports wait for their owners' listings.
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

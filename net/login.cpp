// Login text parsing and the session set-up of a client connection. The
// login runs on the listener thread with net_mutex held; every way out either
// leaves the session idle after "K" or the connection out of the ring and
// released. The password never leaves the record except to the check hook
// and is wiped when the check is done.
#include "net/login.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_db.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "net/listener.h"
#include "net/session.h"
#include "net/trust.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/setup.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "text/timez.h"
#include "text/str_util.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"

namespace {

constexpr int LOGIN_MIN_TEXT = 16;
constexpr int LOGIN_FIELD_MAX = 127;
constexpr const char* kSystemDb = "SYSTEM";  // a login naming no database

bool is_on(const char* v) { return astricmp(v, "ON") == 0 || astricmp(v, "TRUE") == 0; }
bool is_off(const char* v) { return astricmp(v, "OFF") == 0 || astricmp(v, "FALSE") == 0; }

void to_upper(char* s) {
  for (; *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

// A text of the login in the session's character set as UTF-8, the form the
// catalog keeps names in: the text itself when it is UTF-8 already, else a
// copy in the current context. A converted secret is wiped at its source.
char* login_utf8(const CharSet* from, char* text, bool secret) {
  if (!text || !from || from->cset == qv_charset_utf8_general_ci->cset) return text;
  int n = static_cast<int>(strlen(text));
  if (n == 0) return text;
  char* out = strconv(curr_mem(), from, qv_charset_utf8_general_ci, text, n, nullptr);
  if (secret) explicit_bzero(text, static_cast<size_t>(n));
  return out;
}

// The security catalog's check: the user's id, or 0 for any refusal.
int32_t catalog_check_user(int32_t db_id, const char* user, const char* password, uint64_t ip, int8_t* priority,
                           QuotaCtl* quota) {
  int32_t uid = 0;
  return sys_check_login(db_id, user, password, ip, &uid, priority, quota) ? uid : 0;
}

LoginHooks login_hooks = {find_online_db, catalog_check_user};

// The drop of a failed login: out of the ring, then the full or light
// release.
bool drop_login(TcpDBC* c, bool holds_ring, bool full) {
  if (!holds_ring) pthread_mutex_lock(&net_mutex);
  unlink_dbc(c);
  if (!holds_ring) pthread_mutex_unlock(&net_mutex);
  if (full)
    delete_tcp_dbc(c);
  else
    free_tcp_dbc(c);
  return false;
}

// "F", the length as 4 big-endian bytes, the text, through the connection's
// own send (encrypted on an encrypted connection). Failures are ignored: the
// connection is dropped next anyway.
void refuse_login(TcpDBC* c, const char* text) {
  uint32_t n = static_cast<uint32_t>(strlen(text));
  uint8_t head[5] = {'F', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n)};
  try {
    c->send(c, head, 5);
    c->send(c, text, static_cast<int>(n));
    c->flush(c);
  } catch (const QVEx&) {
  }
}

void copy_text(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from ? from : ""); }

int32_t iso_of(const char* v) {
  if (astricmp(v, "REPEATABLE READ") == 0) return ISO_REPEATABLE_READ;
  if (astricmp(v, "SERIALIZABLE") == 0) return ISO_SERIALIZABLE;
  return ISO_READ_COMMITTED;
}

// Session options from the parsed login (steps after the check).
void set_up_session(TcpDBC* c, const SessionParam& p) {
  c->login_time = sys_time.load(std::memory_order_relaxed);
  const char* cs = p.char_set && load_charset(p.char_set) ? p.char_set : g_def_charset;
  copy_text(c->charset_name, sizeof c->charset_name, cs);
  bool tz_ok = p.time_zone != nullptr;
  copy_text(c->timezone_name, sizeof c->timezone_name, tz_ok ? p.time_zone : g_def_timezone);
  // The zone the client asked for applies to the session's SQL times.
  c->own_timez = tz_ok && g_setup_hooks.timez2sec;
  c->timez_sec = c->own_timez ? g_setup_hooks.timez2sec(p.time_zone) : g_sys_timez;
  copy_text(c->time_format, sizeof c->time_format, p.time_format);
  int32_t iso = p.iso_level ? iso_of(p.iso_level) : g_def_iso_level;
  if (!p.iso_level || *p.iso_level) {
    c->iso_level = iso;
    if (c->trans) c->trans->iso_level = iso;
  }
  c->lock_timeout = p.lock_timeout;
  c->sql_dialect = p.sql_dialect;
  c->client_version = p.version;
  c->opti_mode = p.opti_mode;
  c->opti_level = p.opti_level;
  c->text_flag = static_cast<int8_t>(p.result_as_char);
  c->return_rowid = p.return_rowid;
  c->return_schema = p.return_schema;
  c->return_cursor_id = p.return_cursor_id;
  c->lob_locator = static_cast<int8_t>(p.lob_descriptor);
  c->empty_str_as_null = p.empty_str_as_null;
  c->auto_commit = p.auto_commit;
  c->strict_commit = p.strict_commit;
  c->no_binlog = p.no_binlog;
  c->client_cset = load_charset(c->charset_name);
}

bool login(TcpDBC* c, char* text, int length, bool holds_ring) {
  set_conn_state(c, CONN_LOGGING_IN);
  SessionParam p;
  try {
    split_login(text, length, &p);
  } catch (const QVEx&) {
    return drop_login(c, holds_ring, true);
  }
  const char* db = p.database ? p.database : kSystemDb;
  if (!p.user || !p.password) return drop_login(c, holds_ring, true);
  if (!check_trust(db, p.user, c->client_ip)) {
    char from[16];
    ip_to_str(c->client_ip, from);
    reg_sys_event("LOGIN_ERR", db, p.user, "Trust check failed(%s)", from);
    refuse_login(c, "Address not trusted.");
    return drop_login(c, holds_ring, true);
  }
  // The zone is optional; one given but unreadable or out of range is
  // refused rather than silently replaced by the default.
  if (p.time_zone && !check_session_timez(p.time_zone)) {
    refuse_login(c, "Bad time zone: give GMT+hh:mm or GMT-hh:mm, at most 14:00 from GMT.");
    return drop_login(c, holds_ring, true);
  }
  if (strlen(db) > LOGIN_FIELD_MAX || strlen(p.user) > LOGIN_FIELD_MAX || strlen(p.password) > LOGIN_FIELD_MAX)
    return drop_login(c, holds_ring, true);
  copy_text(c->login_name, sizeof c->login_name, p.user);
  copy_text(c->user_name, sizeof c->user_name, p.user);
  copy_text(c->password, sizeof c->password, p.password);
  explicit_bzero(const_cast<char*>(p.password), strlen(p.password));
  int32_t db_id = 0;
  try {
    db_id = login_hooks.find_db(db);
  } catch (const QVEx&) {
    db_id = 0;
  }
  c->db_id = db_id;
  char ip[16];
  ip_to_str(c->client_ip, ip);
  if (db_id == 0) {
    end_login_check(c);
    reg_sys_event("LOGIN_ERR", db, p.user, "open database failed (%s)", ip);
    char msg[160];
    snprintf(msg, sizeof msg, "Cann't open database:%s", db);
    refuse_login(c, msg);
    return drop_login(c, holds_ring, false);
  }
  int8_t priority = 0;
  QuotaCtl quota{};
  int32_t uid = check_login(db_id, c->login_name, c->password, c->client_ip, &priority, &quota);
  end_login_check(c);
  if (g_enable_audit) audit_login(db_id, uid ? uid : get_user_id(db_id, c->login_name), c->login_name, ip, uid != 0);
  if (uid == 0) {
    c->logged_in = 0;
    // Every refused password is an event (address and user, never the
    // password); the trace keeps its own switch.
    reg_sys_event("LOGIN_ERR", db, c->login_name, "Illegal user (%s)", ip);
    if (g_trace_login) reg_sys_trace("LOGIN", "Illegal login (IP=%s User=%s DB=%s).", ip, c->login_name, db);
    cache_add_forbid(c->client_ip);
    refuse_login(c, "Illegal user.");
    return drop_login(c, holds_ring, false);
  }
  c->logged_in = 1;
  // Text of the session's statements is kept in the database's character
  // set; without it a worker would keep the set of its previous session.
  try {
    DBInfo info;
    if (get_db_info(db_id, info)) c->db_cset = info.charset;
  } catch (const QVEx&) {
    return drop_login(c, holds_ring, false);
  }
  c->priority = priority;
  c->cursor_quota = quota.quota[QUOTA_CURSORS];
  c->login_user_id = c->curr_user_id = c->current_schema_id = uid;
  __atomic_store_n(&c->label_value, cache_get_usr_policy(db_id, uid), __ATOMIC_RELEASE);
  try {
    set_up_session(c, p);
    set_conn_state(c, CONN_IDLE);
    set_active_time(c, sys_time.load(std::memory_order_relaxed));
    c->send(c, "K", 1);
    c->flush(c);
  } catch (const QVEx&) {
    return drop_login(c, holds_ring, false);
  }
  if (!alive_of(c)) return drop_login(c, holds_ring, true);
  return true;
}

}  // namespace

int32_t atoi4(const char* s) {
  while (*s == ' ') ++s;
  bool neg = *s == '-';
  if (neg) ++s;
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + static_cast<uint32_t>(*s - '0');
  return static_cast<int32_t>(neg ? 0u - v : v);
}

char* get_next_word(char** cursor) {
  char* p = *cursor;
  while (*p == ' ' || *p == '=') *p++ = '\0';
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  if (*p == '\'') {
    char* w = p + 1;
    char* q = strchr(w, '\'');
    if (q) {
      *q = '\0';
      *cursor = q + 1;
    } else {
      *cursor = w + strlen(w);
    }
    return w;
  }
  char* w = p;
  while (*p && *p != ' ' && *p != '=') ++p;
  if (*p) *p++ = '\0';
  *cursor = p;
  return w;
}

int32_t parse_opti_mode(const char* v) {
  if (strncasecmp(v, "FIRST_ROWS", 10) == 0) {
    char num[10];
    int n = 0;
    for (const char* p = v + 10; *p && n < 9; ++p)
      if (*p != '(' && *p != ')') num[n++] = *p;
    num[n] = '\0';
    if (n == 0) return 1;
    const char* q = num;
    while (*q == ' ') ++q;
    if (*q == '-' && isdigit(static_cast<unsigned char>(q[1]))) return atoi4(q);
    if (isdigit(static_cast<unsigned char>(*q))) return atoi4(q);
    return 0;
  }
  if (astricmp(v, "ALL_ROWS") == 0) return 0;
  qv_raise(ERR_ERROR, err::OPTI_MODE);
  return 0;
}

void split_login(char* text, int length, SessionParam* p) {
  memset(p, 0, sizeof *p);
  p->version = 100;
  p->auto_commit = g_def_auto_commit ? 1 : 0;
  p->strict_commit = g_strictly_commit ? 1 : 0;
  p->empty_str_as_null = g_empty_str_as_null ? 1 : 0;
  p->opti_mode = g_def_optimize_mode;
  p->opti_level = g_def_optimize_level;
  if (length < LOGIN_MIN_TEXT) return;
  char* cur = text;
  char* first = get_next_word(&cur);
  if (!first || (astricmp(first, "LOGIN") != 0 && astricmp(first, "HELLO") != 0)) return;
  char *database = nullptr, *user = nullptr, *password = nullptr, *encryptor = nullptr;
  for (;;) {
    char* key = get_next_word(&cur);
    if (!key) break;
    char* val = get_next_word(&cur);
    if (!val) break;
    if (astricmp(key, "DATABASE") == 0) {
      database = val;
    } else if (astricmp(key, "USER") == 0) {
      user = val;
    } else if (astricmp(key, "PASSWORD") == 0) {
      password = val;
    } else if (astricmp(key, "ENCRYPTOR") == 0) {
      encryptor = val;
    } else if (astricmp(key, "CHAR_SET") == 0) {
      to_upper(val);
      p->char_set = val;
    } else if (astricmp(key, "TIME_ZONE") == 0) {
      to_upper(val);
      p->time_zone = val;
    } else if (astricmp(key, "TIME_FORMAT") == 0) {
      // The field holds 31 bytes and the end mark: a longer format is cut.
      copy_text(p->time_format, sizeof p->time_format, val);
    } else if (astricmp(key, "ISO_LEVEL") == 0) {
      to_upper(val);
      p->iso_level = val;
    } else if (astricmp(key, "LOCK_TIMEOUT") == 0) {
      p->lock_timeout = atoi4(val);
    } else if (astricmp(key, "AUTO_COMMIT") == 0) {
      p->auto_commit = is_on(val);
    } else if (astricmp(key, "STRICT_COMMIT") == 0) {
      p->strict_commit = is_on(val) ? 1 : is_off(val) ? 0 : (g_strictly_commit ? 1 : 0);
    } else if (astricmp(key, "VERSION") == 0) {
      p->version = atoi4(val);
    } else if (astricmp(key, "RESULT") == 0) {
      p->result_as_char = astricmp(val, "CHAR") == 0;
    } else if (astricmp(key, "LANGUAGE") == 0) {
      p->sql_dialect = astricmp(val, "TSQL") == 0;
    } else if (astricmp(key, "RETURN_ROWID") == 0) {
      p->return_rowid = is_on(val);
    } else if (astricmp(key, "RETURN_SCHEMA") == 0) {
      p->return_schema = is_on(val);
    } else if (astricmp(key, "RETURN_CURSOR_ID") == 0) {
      p->return_cursor_id = is_on(val);
    } else if (astricmp(key, "LOB_RET") == 0) {
      p->lob_descriptor = astricmp(val, "DESCRIPTOR") == 0;
    } else if (astricmp(key, "EMPTY_STR_AS_NULL") == 0) {
      p->empty_str_as_null = is_on(val);
    } else if (astricmp(key, "OPTIMIZER_MODE") == 0) {
      p->opti_mode = parse_opti_mode(val);
    } else if (astricmp(key, "DISABLE_BINLOG") == 0) {
      p->no_binlog = is_on(val);
    }
  }
  const char* cs = p->char_set;
  if (!cs) cs = p->char_set = mc_strdup(curr_mem(), g_def_charset);
  if (!find_charset(cs)) {
    if (password) explicit_bzero(password, strlen(password));
    memset(p, 0, sizeof *p);
    return;
  }
  // Names reach the catalog in UTF-8. The user name is folded after the
  // conversion: folding bytes of a multi-byte text could change its
  // trailing bytes.
  const CharSet* from = load_charset(cs);
  p->database = login_utf8(from, database, false);
  user = login_utf8(from, user, false);
  if (user && g_cata_caps) to_upper(user);
  p->user = user;
  p->password = login_utf8(from, password, true);
  p->encryptor = login_utf8(from, encryptor, false);
  if (!p->time_format[0]) copy_text(p->time_format, sizeof p->time_format, g_def_timefmt);
}

void set_login_hooks(const LoginHooks& hooks) { login_hooks = hooks; }

int32_t login_find_db(const char* name) { return login_hooks.find_db(name); }

int32_t check_login(int32_t db_id, const char* user, const char* password, uint64_t ip, int8_t* priority,
                    QuotaCtl* quota) {
  if (db_id == 0 || !user || !*user || !password || !*password) return 0;
  for (int32_t& q : quota->quota) q = -1;
  try {
    return login_hooks.check_user(db_id, user, password, ip, priority, quota);
  } catch (const QVEx&) {
    reg_sys_trace("LOGIN", "login check exception");
    return 0;
  }
}

bool build_tcp_dbc(TcpDBC* c, char* text, int length, bool holds_ring) {
  TransCtl* ctl = c->trans;
  bool ok = login(c, text, length, holds_ring);
  // The login's own lock requests are released on every way out; a dropped
  // connection released its context already.
  if (ok && ctl) free_trans_locks(ctl);
  return ok;
}

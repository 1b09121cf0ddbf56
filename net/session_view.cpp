// SYS_SESSIONS rows: the session ring read under net_mutex, one record of
// cells per session turned into the one SRow layout every reader knows.
// Fields a busy session's worker may change are read once each; the row is
// a snapshot, not a consistent picture of a running request.
#include "net/session_view.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "net/listener.h"
#include "net/session_reg.h"
#include "net/session.h"
#include "server/config.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "stmt/prep_stmt.h"
#include "storage/row_image.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int64_t US_PER_S = 1000000;

enum SessCol {
  COL_NODEID, COL_SESSION_ID, COL_USER_ID, COL_IP, COL_USER_NAME, COL_DB_ID, COL_DB_NAME, COL_START_T,
  COL_VISIT_T, COL_STATUS, COL_CURR_TID, COL_CURR_CID, COL_AUTO_COMMIT, COL_ISO_LEVEL, COL_TRANS_START_T,
  COL_CMD_START_T, COL_CURSOR_NUM, COL_MEM_SIZE, COL_SQL,
};
static_assert(COL_SQL + 1 == SYS_SESSIONS_COLS);

// A present cell over a text that lives until the row is built.
QVVar text_cell(const char* s) {
  QVVar c{};
  var_set_view(&c, s, static_cast<uint32_t>(strnlen(s, 128)));
  return c;
}

// The SQL column: "name:text\n" per prepared statement, each text cut at
// SQL_STMT_CUT bytes (on a character boundary) plus "...", the walk ended
// with "......" once the whole passes SQL_TEXT_CUT bytes.
constexpr size_t SQL_STMT_CUT = 4096;
constexpr size_t SQL_TEXT_CUT = 16384;
constexpr size_t SQL_NAME_CUT = 256;
constexpr size_t SQL_BUF_SIZE = SQL_TEXT_CUT + SQL_NAME_CUT + 1 + SQL_STMT_CUT + 3 + 1 + 6;

struct SqlText {
  char* buf;  // SQL_BUF_SIZE bytes
  size_t len;
  bool full;
  void add(const char* s, size_t n) {
    memcpy(buf + len, s, n);
    len += n;
  }
};

// Bytes of s[0, n) that end on a UTF-8 character boundary.
size_t utf8_cut(const char* s, size_t n) {
  size_t k = n;
  while (k > 0 && k + 3 >= n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
  return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 ? n : k;
}

void add_prepared(const char* name, const char* text, void* arg) {
  auto* t = static_cast<SqlText*>(arg);
  if (t->full) return;
  t->add(name, strnlen(name, SQL_NAME_CUT));
  t->add(":", 1);
  size_t n = strlen(text);
  if (n > SQL_STMT_CUT) {
    t->add(text, utf8_cut(text, SQL_STMT_CUT));
    t->add("...", 3);
  } else {
    t->add(text, n);
  }
  t->add("\n", 1);
  if (t->len > SQL_TEXT_CUT) {
    t->add("......", 6);
    t->full = true;
  }
}

template <class T>
T load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

}  // namespace

void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  // Other sessions' statements are shown to administrators only; asked
  // before net_mutex is taken, the check reading the security caches.
  bool admin = session_admin_right();
  const DBC* self = curr_thd() ? curr_thd()->dbc : nullptr;
  SqlText sql{static_cast<char*>(mc_alloc(ctx, SQL_BUF_SIZE)), 0, false};
  alignas(Record) unsigned char raw[sizeof(Record) + SYS_SESSIONS_COLS * sizeof(QVVar)];
  auto* rec = reinterpret_cast<Record*>(raw);
  rec->kind = TYPE_RECORD;
  rec->count = SYS_SESSIONS_COLS;
  QVVar* v = rec->cells;
  // An internal session (a job's run) has no address and no prepared
  // statements.
  auto add = [&](const Session* c) {
    const TcpDBC* tcp = c->kind == DBC_SOCKET ? static_cast<const TcpDBC*>(c) : nullptr;
    memset(v, 0, SYS_SESSIONS_COLS * sizeof(QVVar));
    char ip[16] = "";
    if (tcp) ip_to_str(tcp->client_ip, ip);
    DBInfo db{};
    if (c->db_id == 0 || !cache_get_dbinfo(c->db_id, db)) db.name[0] = '\0';
    var_set<int32_t>(&v[COL_NODEID], g_my_node_id);
    var_set<int32_t>(&v[COL_SESSION_ID], c->session_id);
    var_set<int32_t>(&v[COL_USER_ID], c->login_user_id);
    v[COL_IP] = text_cell(ip);
    v[COL_USER_NAME] = text_cell(c->login_name);
    var_set<int32_t>(&v[COL_DB_ID], c->db_id);
    v[COL_DB_NAME] = text_cell(db.name);
    var_set<int64_t>(&v[COL_START_T], load(c->login_time) * US_PER_S);
    var_set<int64_t>(&v[COL_VISIT_T], active_time_of(c) * US_PER_S);
    var_set<int32_t>(&v[COL_STATUS], conn_state_of(c) + 10 * (alive_of(c) != 0) + 100 * (load(c->logged_in) != 0));
    const TransCtl* t = c->trans;
    bool active = t && load(t->active);
    if (active) var_set<int64_t>(&v[COL_CURR_TID], static_cast<int64_t>(load(t->id)));
    var_set<int32_t>(&v[COL_CURR_CID], t ? static_cast<int32_t>(load(t->cmd_no)) : 0);
    var_set_bool(&v[COL_AUTO_COMMIT], c->auto_commit != 0);
    var_set<int32_t>(&v[COL_ISO_LEVEL], t ? load(t->iso_level) : c->iso_level);
    if (active) var_set<int64_t>(&v[COL_TRANS_START_T], load(t->begin_time) * US_PER_S);
    if (t && load(t->in_cmd)) var_set<int64_t>(&v[COL_CMD_START_T], load(t->cmd_time) * US_PER_S);
    var_set<int32_t>(&v[COL_CURSOR_NUM], load(c->cursor_num));
    var_set<int64_t>(&v[COL_MEM_SIZE], c->mem ? static_cast<int64_t>(bin_mem_drawn(c->mem)) : 0);
    sql.len = 0;
    sql.full = false;
    if (tcp && (admin || static_cast<const DBC*>(c) == self)) {
      for_each_prepare(const_cast<TcpDBC*>(tcp), c->session_id, add_prepared, &sql);
      mask_secrets(sql.buf, sql.len);
    }
    if (sql.len > 0) var_set_view(&v[COL_SQL], sql.buf, static_cast<uint32_t>(sql.len));
    rows.add(make_srow(ctx, rec));
  };
  MutexGuard ring(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) add(tcp_of_link(l));
  for (const Session* c : internal_dbcs_locked()) add(c);
  mc_free(sql.buf);
}

// SYS_SESSIONS rows: the session ring read under net_mutex, one record of
// cells per session turned into the one SRow layout every reader knows.
// Fields a busy session's worker may change are read once each; the row is
// a snapshot, not a consistent picture of a running request.
#include "net/session_view.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "net/listener.h"
#include "net/session.h"
#include "server/config.h"
#include "server/mutex_guard.h"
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

template <class T>
T load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

}  // namespace

void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  alignas(Record) unsigned char raw[sizeof(Record) + SYS_SESSIONS_COLS * sizeof(QVVar)];
  auto* rec = reinterpret_cast<Record*>(raw);
  rec->kind = TYPE_RECORD;
  rec->count = SYS_SESSIONS_COLS;
  QVVar* v = rec->cells;
  MutexGuard ring(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    const TcpDBC* c = tcp_of_link(l);
    memset(v, 0, SYS_SESSIONS_COLS * sizeof(QVVar));
    char ip[16];
    ip_to_str(c->client_ip, ip);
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
    var_set<int64_t>(&v[COL_VISIT_T], load(c->active_time) * US_PER_S);
    var_set<int32_t>(&v[COL_STATUS], load(c->conn_state) + 10 * (load(c->alive) != 0) + 100 * (load(c->logged_in) != 0));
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
    // SQL stays NULL until sessions keep prepared statements.
    rows.add(make_srow(ctx, rec));
  }
}

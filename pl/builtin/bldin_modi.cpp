// Modify sources, subscribers and stream positions: the routines that
// register a database, schema or table for change capture (its REG_MODIFY
// flag, announced to every node's cache) and keep SYS_SUBSCRIBERS and
// SYS_STREAMS, and the catalog reads and own-transaction writes of stream
// positions and partition-log file numbers that polling and the log writers
// use. Routine rows change in the caller's transaction; the three writers
// commit on their own (the DDL frame).
#include <cstdint>
#include <cstring>

#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "pl/builtin/modi_catalog.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "trans/glock.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

using namespace bldin;

int32_t (*g_modi_server_count)() = nullptr;

namespace {

constexpr uint64_t kModiSourceLock = 0x1200000000000000ULL;
constexpr size_t kMaxSubsName = 127;

// What a modify-source scope names: the row to flag and the notice of it.
struct SourceRow {
  int32_t schema_id = 0;  // found for schema and table scope
  int32_t table_id = 0;   // found for table scope
};

bool means_all(const char* s) { return !s || s[0] == '*'; }

int32_t cur_db() { return curr_thd()->db_id; }

// The replication right of the session's user (a definer routine's owner
// does not count).
bool has_replication_right() {
  return sys_check_auth(cur_db(), session_user(), 0, 0, 0, OBJ_REPLICATION, AUTH_CREATE);
}

void check_replication_right() {
  if (!has_replication_right()) qv_raise(ERR_ERROR, err::NO_AUTH);
}

int32_t modi_server_count() { return g_modi_server_count ? g_modi_server_count() : 0; }

// The scope's catalog row positioned for its rewrite, the ids noted; 280
// and 191 when the scope names nothing. The database scope may find no row.
CScan* find_source(const char* schema, const char* table, SourceRow* out) {
  int32_t db = cur_db();
  if (means_all(schema)) return new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, true);
  if (means_all(table)) {
    KeyCell name(schema);
    CScan* s = new_cscan(db, sys_tables[kSysSchemas], "SCHEMA_NAME", &name.v, true);
    CScanRef ref(s);
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema);
    out->schema_id = get_field_i4(s, "SCHEMA_ID");
    ref.forget();
    return s;
  }
  int32_t sid = get_schema_id(db, schema);
  if (sid == 0) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema);
  KeyCell sc(sid);
  KeyCell name(table);
  CScan* s = new_cscan(db, sys_tables[kSysTables], "SCHEMA_ID", &sc.v, true);
  CScanRef ref(s);
  s->add_key("TABLE_NAME", &name.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table);
  out->schema_id = sid;
  out->table_id = get_field_i4(s, "TABLE_ID");
  ref.forget();
  return s;
}

// Whether the scope's row is current: schema and table rows were found by
// find_source, the database's is read here.
bool on_row(const SourceRow& r, CScan* s) { return r.schema_id || (s->begin() && s->next()); }

Table* source_table(const SourceRow& r) {
  return sys_tables[r.table_id ? kSysTables : r.schema_id ? kSysSchemas : kSysDatabases];
}

// The notice of a registration change: here first, then on the other nodes.
void announce(const SourceRow& r, bool on) {
  int32_t action = r.table_id ? (on ? DDL_REG_TAB_MODIFY : DDL_UNREG_TAB_MODIFY)
                   : r.schema_id ? (on ? DDL_REG_SCHEMA_MODIFY : DDL_UNREG_SCHEMA_MODIFY)
                                 : (on ? DDL_REG_DB_MODIFY : DDL_UNREG_DB_MODIFY);
  int32_t obj = r.table_id ? r.table_id : r.schema_id;
  on_ddl_notify(cur_db(), obj, action, 0, nullptr);
  ddl_notify(action, cur_db(), obj, 0);
}

void set_flag(CScan* s, Table* t, bool on) {
  Record* rec = new_cata_record(t);
  set_field_bool(rec, t, "REG_MODIFY", on);
  s->update(rec);
}

// One "load meta" item per table in scope, so that subscribers know the
// columns of the rows that follow.
void send_load_meta(const SourceRow& r) {
  if (!g_modi_send_ddl) return;
  int32_t db = cur_db();
  KeyCell sc(r.schema_id);
  KeyCell tab(r.table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysTables], r.schema_id ? "SCHEMA_ID" : nullptr, r.schema_id ? &sc.v : nullptr,
                       false));
  if (r.table_id) s->add_key("TABLE_ID", &tab.v);
  if (!s->begin()) return;
  while (s->next()) {
    int32_t schema = get_field_i4(s.get(), "SCHEMA_ID");
    int32_t id = get_field_i4(s.get(), "TABLE_ID");
    Table* t = open_table(db, id, LOCK_IS);
    if (!t) continue;
    g_modi_send_ddl(MODI_DDL_CREATE, db, schema, OBJ_TABLE, id, "load meta", t, true);
  }
}

// Subscriber and user names, each cut to 127 bytes (never inside a
// character); 753 when either is NULL.
struct SubsNames {
  char* subs;
  char* user;
  int32_t user_id;
};

void cut_name(char* s) {
  size_t n = strlen(s);
  if (n <= kMaxSubsName) return;
  n = kMaxSubsName;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  s[n] = '\0';
}

SubsNames subs_names(QVVar* args) {
  SubsNames n{text_arg(args, 0, true), text_arg(args, 1, true), 0};
  if (!n.subs || !n.user) qv_raise(ERR_ERROR, err::PARAM_UNDEFINED, "subs//user");
  cut_name(n.subs);
  cut_name(n.user);
  n.user_id = get_user_id(cur_db(), n.user);
  if (n.user_id == 0) qv_raise(ERR_ERROR, err::USER_NO_EXIST, n.user);
  // Another user's subscriber reads that user's captured changes: the
  // session's user decides, not a definer routine's owner.
  if (!user_owner_or_admin(session_user(), n.user_id) && !has_replication_right())
    qv_raise(ERR_ERROR, err::NO_AUTH);
  return n;
}

CScan* subs_scan(int32_t user_id, const char* name, bool for_update) {
  KeyCell u(user_id);
  KeyCell n(name);
  CScan* s = new_cscan(cur_db(), sys_tables[kSysSubscribers], "USER_ID", &u.v, for_update);
  s->add_key("SUBS_NAME", &n.v);
  return s;
}

CScan* stream_scan(int32_t subs_id, int32_t parti, bool for_update) {
  KeyCell sid(subs_id);
  KeyCell p(parti);
  CScan* s = new_cscan(cur_db(), sys_tables[kSysStreams], "SUBS_ID", &sid.v, for_update);
  if (parti >= 0) s->add_key("PARTI_NO", &p.v);
  return s;
}

CScan* modify_log_scan(int32_t db, int32_t parti, bool for_update) {
  KeyCell p(parti);
  return new_cscan(db, sys_tables[kSysModifyLogs], "PARTI_NO", &p.v, for_update);
}

int32_t modify_log_field(int32_t db, int32_t parti, const char* field) {
  CScanRef s(modify_log_scan(db, parti, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), field);
}

}  // namespace

void bldin_create_modify_source(QVVar* args, QVVar*) {
  check_replication_right();
  if (modi_server_count() == 0) qv_raise(ERR_ERROR, err::NO_GATHER_NODE);
  char* schema = text_arg(args, 0, true);
  char* table = text_arg(args, 1, true);
  uint64_t lock = kModiSourceLock | static_cast<uint32_t>(cur_db());
  glock(lock, LOCK_X, -1);
  SourceRow r;
  {
    CScanRef s(find_source(schema, table, &r));
    if (on_row(r, s.get())) {
      // Registered already: nothing more, and the lock ends with the
      // transaction.
      if (get_field_bool(s.get(), "REG_MODIFY") == 1) return;
      set_flag(s.get(), source_table(r), true);
    }
  }
  announce(r, true);
  send_load_meta(r);
  gunlock(lock, LOCK_X);
}

void bldin_drop_modify_source(QVVar* args, QVVar*) {
  check_replication_right();
  char* schema = text_arg(args, 0, true);
  char* table = text_arg(args, 1, true);
  SourceRow r;
  {
    CScanRef s(find_source(schema, table, &r));
    if (on_row(r, s.get())) set_flag(s.get(), source_table(r), false);
  }
  announce(r, false);
}

void bldin_create_subscriber(QVVar* args, QVVar*) {
  SubsNames n = subs_names(args);
  {
    CScanRef s(subs_scan(n.user_id, n.subs, false));
    if (s->begin()) qv_raise(ERR_ERROR, err::SUBS_EXIST, n.subs);
  }
  Table* t = sys_tables[kSysSubscribers];
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", cur_db());
  set_field_i4(rec, t, "USER_ID", n.user_id);
  set_field_str(rec, t, "SUBS_NAME", n.subs);
  set_field_i4(rec, t, "SUBS_ID", alloc_oid(cur_db()));
  g_row_layer.insert_table_row(t, rec, 0);
}

void bldin_drop_subscriber(QVVar* args, QVVar*) {
  SubsNames n = subs_names(args);
  int32_t subs_id = 0;
  {
    CScanRef s(subs_scan(n.user_id, n.subs, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::SUBS_NO_EXIST, n.subs);
    subs_id = get_field_i4(s.get(), "SUBS_ID");
    s->remove();
  }
  CScanRef st(stream_scan(subs_id, -1, true));
  if (st->begin())
    while (st->next()) st->remove();
}

void bldin_switch_file(QVVar*, QVVar*) {
  Thd* thd = curr_thd();
  if (g_modi_send_ddl)
    g_modi_send_ddl(MODI_FILE_SWITCH, thd->db_id, 0, 0, 0, thd->cmd_text ? thd->cmd_text : "", nullptr, false);
}

int32_t get_subscriber_id(const char* name) {
  CScanRef s(subs_scan(session_user(), name, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), "SUBS_ID");
}

int32_t get_stream_pos(int32_t subs_id, int32_t parti, int64_t* offset) {
  *offset = 0;
  CScanRef s(stream_scan(subs_id, parti, false));
  if (!s->begin() || !s->next()) return -1;
  *offset = get_field_i8(s.get(), "FILE_OFF");
  return get_field_i4(s.get(), "FILE_NO");
}

void set_stream_pos(int32_t subs_id, int32_t parti, int32_t file_no, int64_t offset) {
  run_ddl([&] {
    Table* t = sys_tables[kSysStreams];
    CScanRef s(stream_scan(subs_id, parti, true));
    Record* rec = new_cata_record(t);
    set_field_i4(rec, t, "FILE_NO", file_no);
    set_field_i4(rec, t, "PARTI_NO", parti);
    set_field_i8(rec, t, "FILE_OFF", offset);
    if (s->begin() && s->next()) {
      s->update(rec);
      return;
    }
    set_field_i4(rec, t, "DB_ID", cur_db());
    set_field_i4(rec, t, "SUBS_ID", subs_id);
    g_row_layer.insert_table_row(t, rec, 0);
  });
}

int32_t get_modify_log_min_fn(int32_t db, int32_t parti) { return modify_log_field(db, parti, "MIN_FILE_NO"); }
int32_t get_modify_log_max_fn(int32_t db, int32_t parti) { return modify_log_field(db, parti, "MAX_FILE_NO"); }

void set_modify_log_max_fn(int32_t db, int32_t parti, int32_t file_no) {
  run_ddl([&] {
    CScanRef s(modify_log_scan(db, parti, true));
    Table* t = sys_tables[kSysModifyLogs];
    Record* rec = new_cata_record(t);
    if (s->begin() && s->next()) {
      set_field_i4(rec, t, "MAX_FILE_NO", file_no);
      s->update(rec);
      return;
    }
    // A new log starts at file 0; its callers open it with 0 first.
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "PARTI_NO", parti);
    set_field_i4(rec, t, "MIN_FILE_NO", 0);
    set_field_i4(rec, t, "MAX_FILE_NO", 0);
    g_row_layer.insert_table_row(t, rec, 0);
  });
}

void set_modify_log_min_fn(int32_t db, int32_t parti, int32_t file_no) {
  run_ddl([&] {
    CScanRef s(modify_log_scan(db, parti, true));
    if (!s->begin() || !s->next()) return;
    Table* t = sys_tables[kSysModifyLogs];
    Record* rec = new_cata_record(t);
    set_field_i4(rec, t, "MIN_FILE_NO", file_no);
    s->update(rec);
  });
}

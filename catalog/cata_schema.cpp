// Schemas over SYS_SCHEMAS and the catalog cache: creation (with a rollback
// record that takes the new cache entry out again), loading, the accessors of
// name resolution, the bulk drops and owner changes of a user's or a
// schema's objects, and DROP SCHEMA.
#include "catalog/cata_schema.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/trans_hooks.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"

namespace {

constexpr int32_t kDropRight = 32;

Table* schemas_table() { return sys_tables[kSysSchemas]; }

// What a rolled-back CREATE SCHEMA takes out of the cache; in the
// transaction's memory context.
struct SchemaUndo {
  int32_t db_id;
  int32_t schema_id;
  char name[kSchemaNameMax + 1];
};

// Runs when the transaction aborts and removes the entry by database and name. The record is not
// freed here, since it belongs to the transaction's memory.
void undo_cache_add_sche(void* data, bool) {
  auto* u = static_cast<SchemaUndo*>(data);
  cache_del_schema(u->db_id, u->name);
}

// Builds a zeroed record in the catalog's memory. The name is copied and cut to kSchemaNameMax
// bytes, so the caller may free its own string afterwards. The record then goes to offer, which
// settles who owns it.
Schema* new_schema_rec(int32_t db, int32_t owner, int32_t id, const char* name, bool reg_modify) {
  auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
  s->db_id = db;
  s->owner_id = owner;
  s->schema_id = id;
  snprintf(s->name, sizeof s->name, "%s", name);
  s->reg_modify = reg_modify;
  return s;
}

// An accepted record belongs to the cache. A refused one is freed here, so a caller must not touch
// s after this call and has to ask the cache again.
void offer(int32_t db, Schema* s) {
  if (!cache_add_schema(db, s->name, s)) mc_free(s);
}

// The SYS_OBJECTS rows of a user's or a schema's objects (in name order:
// the scan runs over the index on DB_ID and OBJ_NAME).
CScan* objects_of(int32_t db, const char* column, KeyCell& key) {
  // The key cell stays the caller's. Callers declare it before the scan so that it is destroyed
  // after it.
  CScan* s = new_cscan(db, sys_tables[kSysObjects], nullptr, nullptr, false);
  s->add_key(column, &key.v);
  return s;
}

void drop_objs(int32_t db, const char* column, int32_t id) {
  KeyCell key(id);
  CScanRef s(objects_of(db, column, key));
  if (!s->begin()) return;
  // Every row is buffered by begin: the first pass refuses before anything
  // is dropped, the second drops while walking the same buffer.
  while (s->next())
    if (using_table(db, get_field_i4(s.get(), "OBJ_ID"))) {
      char* name = get_field_str(s.get(), "OBJ_NAME");
      qv_raise(ERR_ERROR, err::TABLE_IN_USE, name ? name : "");
    }
  // Puts the scan back before its first buffered row, so the next call to next() starts the second
  // pass at row 0.
  s->cursor = -1;
  while (s->next()) drop_obj(db, get_field_i4(s.get(), "OBJ_ID"));
}

void chg_objs_owner(int32_t db, const char* column, int32_t id, int32_t new_owner) {
  KeyCell key(id);
  CScanRef s(objects_of(db, column, key));
  if (!s->begin()) return;
  while (s->next()) chg_obj_owner(db, get_field_i4(s.get(), "OBJ_ID"), new_owner);
}

}  // namespace

// The tag sits in the top byte and the database id in the low 32 bits: database 5 gives
// 0x1200000000000005. The cast to unsigned keeps a negative id from spreading its sign bits over
// the tag.
uint64_t namespace_lock_id(int32_t db) { return (0x12ull << 56) | static_cast<uint32_t>(db); }

int create_schema(int db, const char* name, int owner, bool owner_id_is_schema_id, bool is_sys,
                  const char* comments) {
  if (!name) qv_raise(ERR_ERROR, err::BAD_SCHEMA);
  if (strlen(name) > static_cast<size_t>(kSchemaNameMax)) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, kSchemaNameMax);
  // Taken after the argument checks but before the id is drawn and the row written, so creations
  // in one database follow one another.
  glock(namespace_lock_id(db), LOCK_X, -1);
  int32_t id = owner_id_is_schema_id ? owner : new_user_id(db);
  Table* t = schemas_table();
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "SCHEMA_ID", id);
  set_field_str(rec, t, "SCHEMA_NAME", name);
  set_field_i4(rec, t, "USER_ID", owner);
  // A null or empty comment leaves the column unset.
  if (comments && *comments) set_field_dbstr(rec, t, "COMMENTS", comments);
  set_field_bool(rec, t, "IS_SYS", is_sys);
  g_row_layer.insert_table_row(t, rec, 0);

  TransCtl* ctl = curr_thd()->curr_trans;
  {
    // The undo record is built and registered under the transaction's operation mutex, which is
    // released before the cache is touched.
    MutexGuard g(trans_op_mutex(ctl));
    auto* u = static_cast<SchemaUndo*>(mc_alloc0(trans_mem(ctl), sizeof(SchemaUndo)));
    u->db_id = db;
    u->schema_id = id;
    snprintf(u->name, sizeof u->name, "%s", name);
    on_trans_abort(undo_cache_add_sche, u);
  }
  // Comes after the abort hook is registered, so the cache never holds the new entry without a
  // hook to remove it.
  offer(db, new_schema_rec(db, owner, id, name, false));
  return id;
}

// Both key cells are built, but only one is used: a name that is not null wins and the id is then
// ignored. The stored name and id are what goes into the cache, not the arguments.
bool load_schema(int32_t db, const char* name, int32_t id) {
  KeyCell key_name(name ? name : ""), key_id(id);
  CScanRef s(name ? new_cscan(db, schemas_table(), "SCHEMA_NAME", &key_name.v, false)
                  : new_cscan(db, schemas_table(), "SCHEMA_ID", &key_id.v, false));
  if (!s->begin() || !s->next()) return false;
  char* stored = get_field_str(s.get(), "SCHEMA_NAME");
  Schema* rec = new_schema_rec(db, get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "SCHEMA_ID"),
                               stored ? stored : "", get_field_bool(s.get(), "REG_MODIFY") == 1);
  if (stored) mc_free(stored);
  offer(db, rec);
  return true;
}

// An owner of 0 means "not cached". After a load the cache is asked again, because a loaded row
// alone does not prove that the cache took the record.
bool schema_exists(int32_t db, int32_t id) {
  if (cache_get_schema_owner(db, id) != 0) return true;
  return load_schema(db, nullptr, id) && cache_get_schema_owner(db, id) != 0;
}

char* get_schema_name(int32_t db, int32_t id) {
  if (char* n = cache_get_schema_name(db, id)) return n;
  return load_schema(db, nullptr, id) ? cache_get_schema_name(db, id) : nullptr;
}

char* schema_or_owner_name(int32_t db, int32_t id) {
  if (char* n = get_schema_name(db, id)) return n;
  return id > 0 ? get_user_name(db, id) : nullptr;
}

// The user fallback comes last, so a real schema of that name wins over a user of the same name.
int32_t get_schema_id(int32_t db, const char* name) {
  if (!name) return 0;
  if (int32_t id = cache_get_schema_id(db, name)) return id;
  if (load_schema(db, name, 0))
    if (int32_t id = cache_get_schema_id(db, name)) return id;
  return get_user_id(db, name);
}

namespace {

// Reading rows needs a thread, an active transaction and an open SYS_SCHEMAS table; if one is
// absent, the find_ functions below answer from the cache alone.
bool can_read_rows() {
  Thd* thd = curr_thd();
  return thd && thd->curr_trans && thd->curr_trans->active && schemas_table();
}

}  // namespace

int32_t find_schema_id(int32_t db, const char* name) {
  return can_read_rows() ? get_schema_id(db, name) : cache_get_schema_id(db, name);
}

char* find_schema_name(int32_t db, int32_t id) {
  return can_read_rows() ? get_schema_name(db, id) : cache_get_schema_name(db, id);
}

int32_t get_schema_owner(int32_t db, int32_t id) {
  if (int32_t o = cache_get_schema_owner(db, id)) return o;
  return load_schema(db, nullptr, id) ? cache_get_schema_owner(db, id) : 0;
}

void drop_user_objs(int32_t db, int32_t user) { drop_objs(db, "USER_ID", user); }
void drop_schema_objs(int32_t db, int32_t schema) { drop_objs(db, "SCHEMA_ID", schema); }
void chg_user_objs_owner(int32_t db, int32_t user, int32_t new_owner) {
  chg_objs_owner(db, "USER_ID", user, new_owner);
}
void chg_schema_objs_owner(int32_t db, int32_t schema, int32_t new_owner) {
  chg_objs_owner(db, "SCHEMA_ID", schema, new_owner);
}

void on_chg_schema_objs_owner(int32_t db, int32_t schema, int32_t new_owner) {
  KeyCell key(schema);
  CScanRef s(objects_of(db, "SCHEMA_ID", key));
  if (!s->begin()) return;
  // Objects the cache does not hold are skipped; no row is written here.
  while (s->next())
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, get_field_i4(s.get(), "OBJ_ID")))) o->owner_id = new_owner;
}

void drop_schema(int32_t db, const char* name, int mode) {
  // A user without a schema row still yields an id here through the fallback to user names. The
  // existence check below then refuses it, as no row backs that id.
  int32_t id = get_schema_id(db, name);
  int32_t owner = get_schema_owner(db, id);
  if (!schema_exists(db, id)) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, name ? name : "");
  // Equal ids mark a default schema, because create_schema gives it the user's own id. Mode 2 lets
  // it through.
  if (mode != 2 && id == owner) qv_raise(ERR_ERROR, err::DROP_DEF_SCHEMA, name);
  Thd* thd = curr_thd();
  if (mode <= 1 && !sys_check_auth(db, thd->user_id, id, 0, owner, OBJ_SCHEMA, kDropRight))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // Goes first because it can still raise for an object in use, and at that point the cache entry
  // and the row are untouched.
  drop_schema_objs(db, id);
  cache_del_schema(db, name);
  {
    // The schema's own row goes after its objects, through a scan opened for changes.
    KeyCell key(name);
    CScanRef s(new_cscan(db, schemas_table(), "SCHEMA_NAME", &key.v, true));
    if (s->begin() && s->next()) s->remove();
  }
  ddl_notify(DDL_DROP_SCHEMA, db, id, 0);
  // The session's own default schema replaces a dropped current one.
  if (thd->schema_id == id) thd->schema_id = thd->user_id;
}

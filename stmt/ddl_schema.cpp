// CREATE SCHEMA and ALTER SCHEMA. Users and schemas share one name space in
// a database, and a user's default schema has the user's id. ALTER SCHEMA
// changes the shared cache before its transaction commits; the abort
// callback takes the schema out again (the next look-up reads the committed
// row) and gives the schema's cached objects back their old owners.
#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "parser/adm_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/tx.h"
#include "types/auth_check.h"

namespace {

void cre_schema(const CreateSchemaStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_SCHEMA, 0, 0, st->schema, OBJ_SCHEMA, AUTH_CREATE);
  int32_t db = thd->db_id;
  int32_t owner = thd->user_id;
  if (st->owner) {
    owner = get_user_id(db, st->owner);
    if (owner < 1) qv_raise(ERR_ERROR, err::USER_NO_EXIST, st->owner);
  }
  if (!sys_check_auth(db, thd->user_id, 0, 0, 0, OBJ_SCHEMA, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  glock(namespace_lock_id(db), LOCK_X, -1);
  if (get_schema_id(db, st->schema) > 0) qv_raise(ERR_ERROR, err::USER_SCHEMA_EXIST, st->schema);
  int32_t id = create_schema(db, st->schema, owner, false, false, nullptr);
  ddl_capture(MODI_DDL_CREATE, 0, OBJ_SCHEMA, id);
}

// What a rolled-back ALTER SCHEMA puts back in the cache; in the
// transaction's memory.
struct AltSchemaUndo {
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_num;
  int32_t* obj_ids;     // the schema's objects before an owner change
  int32_t* obj_owners;  // and their owners then
};

void undo_alt_cache_sche_name(void* data, bool) {
  auto* u = static_cast<AltSchemaUndo*>(data);
  cache_del_schema(u->db_id, u->schema_id);
  for (int i = 0; i < u->obj_num; ++i)
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(u->db_id, u->obj_ids[i]))) o->owner_id = u->obj_owners[i];
}

// The undo record, with the owners of the schema's objects when they are
// about to change.
AltSchemaUndo* new_undo(int32_t db, int32_t schema, bool with_owners) {
  TransCtl* ctl = curr_thd()->curr_trans;
  auto* u = static_cast<AltSchemaUndo*>(mc_alloc0(trans_mem(ctl), sizeof(AltSchemaUndo)));
  u->db_id = db;
  u->schema_id = schema;
  if (!with_owners) return u;
  KeyCell key(schema);
  CScanRef s(new_cscan(db, sys_tables[kSysObjects], "SCHEMA_ID", &key.v, false));
  if (!s->begin()) return u;
  int n = s->row_num;
  u->obj_ids = static_cast<int32_t*>(mc_alloc0(trans_mem(ctl), sizeof(int32_t) * static_cast<size_t>(n)));
  u->obj_owners = static_cast<int32_t*>(mc_alloc0(trans_mem(ctl), sizeof(int32_t) * static_cast<size_t>(n)));
  while (s->next() && u->obj_num < n) {
    u->obj_ids[u->obj_num] = get_field_i4(s.get(), "OBJ_ID");
    u->obj_owners[u->obj_num] = get_field_i4(s.get(), "USER_ID");
    u->obj_num++;
  }
  return u;
}

// Rewrites the schema's row: a new name when name is not null, a new owner
// when owner is above 0.
void rewrite_schema_row(int32_t db, int32_t id, const char* name, int32_t owner) {
  Table* t = sys_tables[kSysSchemas];
  KeyCell key(id);
  CScanRef s(new_cscan(db, t, "SCHEMA_ID", &key.v, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, name ? name : "");
  Record* rec = new_cata_record(t);
  if (name) set_field_str(rec, t, "SCHEMA_NAME", name);
  if (owner > 0) set_field_i4(rec, t, "USER_ID", owner);
  s->update(rec);
}

int32_t alt_schema(const AlterSchemaStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  audit_step(AUDIT_SCHEMA, 0, 0, st->schema, OBJ_SCHEMA, AUTH_ALTER);
  int32_t id = get_schema_id(db, st->schema);
  if (id < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, st->schema);
  glock(obj_lock_id(db, id), LOCK_X, -1);
  // A user's default schema gets its row on first use.
  if (!schema_exists(db, id)) create_schema(db, st->schema, id, true, false, nullptr);
  int32_t owner = get_schema_owner(db, id);
  int32_t new_owner = 0;
  if (st->new_name) {
    if (get_schema_id(db, st->new_name) > 0) qv_raise(ERR_ERROR, err::USER_SCHEMA_EXIST, st->new_name);
    if (!sys_check_auth(db, thd->user_id, 0, id, owner, OBJ_SCHEMA, AUTH_ALTER)) qv_raise(ERR_ERROR, err::NO_AUTH);
    if (id == owner) qv_raise(ERR_ERROR, err::RENAME_DEF_SCHEMA);
  } else {
    // Giving the schema and all its objects away is the owner's or an
    // administrator's decision, not one the ALTER right allows.
    if (!owner_or_admin(owner)) qv_raise(ERR_ERROR, err::NO_AUTH);
    new_owner = get_user_id(db, st->new_owner);
    if (new_owner < 1) qv_raise(ERR_ERROR, err::USER_NO_EXIST, st->new_owner ? st->new_owner : "");
  }
  AltSchemaUndo* undo = new_undo(db, id, new_owner > 0);
  {
    TransCtl* ctl = thd->curr_trans;
    MutexGuard g(trans_op_mutex(ctl));
    on_trans_abort(undo_alt_cache_sche_name, undo);
  }
  rewrite_schema_row(db, id, st->new_name, new_owner);
  if (new_owner > 0) chg_schema_objs_owner(db, id, new_owner);
  cache_del_schema(db, st->schema);
  cache_del_schema(db, id);
  load_schema(db, nullptr, id);
  ddl_notify(DDL_ALTER_SCHEMA, db, id, new_owner);
  return id;
}

}  // namespace

void ddl_cre_schema(Node* node) {
  run_ddl([&] { cre_schema(reinterpret_cast<CreateSchemaStmt*>(node)); });
}

void ddl_alter_schema(Node* node) {
  int32_t id = 0;
  // Captured in the statement's transaction: its commit or rollback decides
  // whether subscribers see it.
  run_ddl([&] {
    id = alt_schema(reinterpret_cast<AlterSchemaStmt*>(node));
    ddl_capture(MODI_DDL_ALTER, id, OBJ_SCHEMA, id);
  });
}

/*
 * Keeps the synonym rows and their cached records in step. A look-up tries the cache, then the
 * row, and caches what it read. Creation only inserts a row, so the first look-up fills the cache,
 * while drops and retargeting discard the cached record as they change the row. Rows are found by
 * name and schema, or by target name and target schema when the target object itself goes or is
 * renamed. Nothing here begins or commits a transaction.
 */
#include "catalog/cata_synonym.h"

#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

constexpr int32_t kPublic = 0;

// With current schema 7, both 0 and -1 give 7. Public rows therefore can't be reached through this
// function; callers pass kPublic directly.
int32_t schema_or_current(int32_t schema) { return schema < 1 ? curr_thd()->schema_id : schema; }

// The synonym rows of that name in the schema (0: public).
CScan* rows_named(int32_t db, int32_t schema, const char* name, KeyCell& n, KeyCell& s, bool for_update) {
  // The cells are passed by address, so callers declare them before the CScanRef, which is then
  // destroyed first.
  CScan* scan = new_cscan(db, sys_tables[kSysSynonyms], "SYNO_NAME", &n.v, for_update);
  scan->add_key("SCHEMA_ID", &s.v);
  (void)schema, (void)name;
  return scan;
}

// The cache gives up the record and it is freed here, names before the struct that holds them. An
// id that isn't cached is no error.
void uncache(int32_t db, int32_t id) {
  if (void* r = cache_remove_synonym(db, id)) {
    auto* rec = static_cast<SynonymRec*>(r);
    mc_free(rec->head.name);
    mc_free(rec->target_name);
    mc_free(rec);
  }
}

// Reads one schema's synonym of that name and caches it; null when none.
char* load_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  KeyCell n(name), s(schema);
  CScanRef scan(rows_named(db, schema, name, n, s, false));
  if (!scan->begin() || !scan->next()) return nullptr;
  auto* rec = static_cast<SynonymRec*>(mc_alloc0(cata_mem, sizeof(SynonymRec)));
  rec->head.obj_id = get_field_i4(scan.get(), "SYNO_ID");
  rec->head.db_id = db;
  rec->head.schema_id = schema;
  rec->head.owner_id = get_field_i4(scan.get(), "USER_ID");
  rec->head.obj_type = OBJ_SYNONYM;
  rec->head.name = mc_strdup(cata_mem, name);
  rec->target_schema = get_field_i4(scan.get(), "TARG_SCHE_ID");
  char* target = get_field_str(scan.get(), "TARG_NAME");
  // A null target becomes an empty text, so a row that was found never returns null, which callers
  // read as "no synonym".
  rec->target_name = mc_strdup(cata_mem, target ? target : "");
  target_schema = rec->target_schema;
  // The caller gets its own copy, made before the record is handed to the cache, where a later
  // uncache may free it.
  char* out = mc_strdup(curr_mem(), rec->target_name);
  uncache(db, rec->head.obj_id);
  cache_add_synonym(db, schema, name, rec);
  return out;
}

// target_schema is written only on a hit, so a failed private look-up leaves the caller's value
// alone before the public one is tried.
char* find_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  int32_t ts = 0;
  char* t = cache_get_synonym(db, schema, name, ts);
  if (!t && sys_tables[kSysSynonyms]) t = load_synonym(db, schema, name, ts);
  if (t) target_schema = ts;
  return t;
}

}  // namespace

void create_synonym(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t target_schema,
                    const char* target_name, bool is_public) {
  if (!name || !*name || !target_name) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name ? name : "");
  int32_t in = is_public ? kPublic : schema_or_current(schema);
  {
    KeyCell n(name), s(in);
    CScanRef scan(rows_named(db, in, name, n, s, false));
    if (scan->begin() && scan->next()) qv_raise(ERR_ERROR, err::SYNO_EXIST, name);
  }
  // The object found may belong to another schema, and only one in the synonym's own schema is a
  // clash: for a synonym in schema 7, a match in schema 1 passes.
  if (!is_public) {
    ObjInfo o = get_obj_info(db, in, name);
    if (o.obj_type != 0 && o.schema_id == in) qv_raise(ERR_ERROR, err::OBJ_EXIST, name);
  }
  Table* t = sys_tables[kSysSynonyms];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", in);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_i4(r, t, "SYNO_ID", id);
  set_field_str(r, t, "SYNO_NAME", name);
  set_field_i4(r, t, "TARG_SCHE_ID", target_schema);
  set_field_str(r, t, "TARG_NAME", target_name);
  set_field_bool(r, t, "IS_PUBLIC", is_public);
  set_field_bool(r, t, "VALID", true);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  g_row_layer.insert_table_row(t, r, 0);
}

// The schema is used as given, so 0 means the public synonym here, not the current schema.
bool remove_synonym(int32_t db, int32_t schema, const char* name) {
  if (!name || !sys_tables[kSysSynonyms]) return false;
  KeyCell n(name), s(schema);
  CScanRef scan(rows_named(db, schema, name, n, s, true));
  if (!scan->begin() || !scan->next()) return false;
  int32_t id = get_field_i4(scan.get(), "SYNO_ID");
  uncache(db, id);
  scan->remove();
  ddl_notify(DDL_DROP_OBJ, db, id, 0);
  return true;
}

char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  if (!name) return nullptr;
  if (char* t = find_synonym(db, schema_or_current(schema), name, target_schema)) return t;
  return find_synonym(db, kPublic, name, target_schema);
}

void drop_synonym(int32_t db, int32_t schema, const char* name, bool is_public) {
  int32_t in = is_public ? kPublic : schema_or_current(schema);
  KeyCell n(name), s(in);
  CScanRef scan(rows_named(db, in, name, n, s, true));
  if (!scan->begin() || !scan->next())
    qv_raise(ERR_ERROR, is_public ? err::PUB_SYNO_NO_EXIST : err::SYNO_NO_EXIST, name ? name : "");
  int32_t id = get_field_i4(scan.get(), "SYNO_ID");
  // The schema's owner, or a holder of the DROP right on synonyms.
  int32_t owner = is_public ? 0 : get_schema_owner(db, in);
  // The right is checked after the row is found, because the check needs the synonym's id; a
  // missing synonym is thus reported even to a user without the right.
  if (!sys_check_auth(db, curr_thd()->user_id, id, in, owner, OBJ_SYNONYM, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  uncache(db, id);
  scan->remove();
  ddl_notify(DDL_DROP_OBJ, db, id, 0);
}

// "S.N" drops N in schema S, "A.B.C" is refused, and a plain "N" passes schema 0 on, which becomes
// the current schema unless the drop is public.
void drop_synonym(int32_t db, const char* name, bool is_public) {
  const char* dot = name ? strchr(name, '.') : nullptr;
  if (!name || (dot && strchr(dot + 1, '.'))) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name ? name : "");
  int32_t schema = 0;
  if (dot) {
    std::string schema_name(name, static_cast<size_t>(dot - name));
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
    name = dot + 1;
  }
  drop_synonym(db, schema, name, is_public);
}

void drop_synonym_of(int32_t db, int32_t schema, const char* name) {
  if (!name || !sys_tables[kSysSynonyms]) return;
  KeyCell n(name), s(schema);
  CScanRef scan(new_cscan(db, sys_tables[kSysSynonyms], "TARG_NAME", &n.v, true));
  scan->add_key("TARG_SCHE_ID", &s.v);
  if (!scan->begin()) return;
  while (scan->next()) {
    uncache(db, get_field_i4(scan.get(), "SYNO_ID"));
    scan->remove();
  }
}

void retarget_synonyms(int32_t db, int32_t schema, const char* old_name, const char* new_name) {
  if (!old_name || !new_name || !sys_tables[kSysSynonyms]) return;
  KeyCell n(old_name), s(schema);
  CScanRef scan(new_cscan(db, sys_tables[kSysSynonyms], "TARG_NAME", &n.v, true));
  scan->add_key("TARG_SCHE_ID", &s.v);
  if (!scan->begin()) return;
  while (scan->next()) {
    int32_t id = get_field_i4(scan.get(), "SYNO_ID");
    Record* r = new_cata_record(scan->table);
    set_field_str(r, scan->table, "TARG_NAME", new_name);
    scan->update(r);
    // The synonym keeps its id, but its cached record still names the old target. Once that is
    // gone, the next look-up reads new_name from the row.
    uncache(db, id);
    ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
  }
}

void register_synonyms() { g_obj_name_lookups.synonym = get_synonym; }

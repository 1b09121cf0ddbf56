// The object registry: the SYS_OBJECTS row of every schema object of the
// registered kinds (tables, views, routines, sequences, triggers, packages,
// object types, domains), name and id resolution to an ObjInfo (cache first,
// then the rows, then synonyms), printable qualified names, and the dispatch
// by object type code to the close and drop routines of each kind. Rows are
// read and written through the catalog scan and the row layer in the
// caller's transaction. The module keeps no state of its own beyond the
// routines each kind installs at registration; finding nothing is a result
// (obj_type 0, null), and only the errors of the scan, the row layer and the
// kinds' routines are raised.
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"
#include "parser/obj_kinds.h"
#include "storage/trans_hooks.h"

// Undo item 113: an object a transaction opened into the catalog cache; its
// rollback closes the object again.
#pragma pack(push, 1)
struct UndoOpenObj {
  UndoItem h;
  uint32_t db_id;
  uint32_t obj_id;
};
#pragma pack(pop)
static_assert(sizeof(UndoOpenObj) == UNDO_OPEN_OBJ_SIZE);

// Display name of a type code: "Table", "Shcema", ...; "Unknow" outside 1-29.
const char* obj_type_name(int32_t code);

// The routines of one kind, installed by the kind's own module when the
// catalog registers. close removes a cached object (keep: the table close's
// keep flag); drop removes the object an ObjInfo describes. A null routine
// does nothing, as for the kinds that have none.
struct ObjKindOps {
  void (*close)(QVDBObj* obj, int keep);
  void (*drop)(int32_t db, const ObjInfo& info);
};
// REQUIRES: code 1..29; at registration, before other threads run.
void set_obj_kind_ops(int32_t code, const ObjKindOps& ops);

// Schema and synonym look-ups the registry resolves names with. Until the
// schema and synonym modules install theirs, only the catalog cache answers.
struct ObjNameLookups {
  int32_t (*schema_id)(int32_t db, const char* name);  // 0 when unknown
  char* (*schema_name)(int32_t db, int32_t id);         // copy in curr_mem(), null when unknown
  // Target name of a synonym in curr_mem() and its schema in target_schema
  // (a schema below 1: the current one); null when the name is no synonym.
  char* (*synonym)(int32_t db, int32_t schema, const char* name, int32_t& target_schema);
};
extern ObjNameLookups g_obj_name_lookups;

// ---- Rows of SYS_OBJECTS (REQUIRES: a current transaction for the writers).
void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type, bool is_sys);
// The first row of the id: deleted / DROPED set to flag. Nothing without one.
void delete_obj_info(int32_t db, int32_t id);
void set_obj_droped(int32_t db, int32_t id, bool flag);

// By name: "schema.name" (the rest after the first full stop may hold more)
// or a plain name in schema (below 1: the session's current schema), then
// synonyms, at most eleven. name of the result: the looked-up text (a copy
// in curr_mem() when the rows answered). A qualifier that names no schema,
// or is 128 bytes or longer, finds nothing. Rows marked DROPED are not found.
ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name);
// By id: the cache, else the first row of the id whatever DROPED says.
ObjInfo get_obj_info(int32_t db, int32_t id);
// "schema.name" in curr_mem(); null when the id has no row.
char* get_obj_name(int32_t db, int32_t id);

// VALID of the object's row in its kind's table (table, routine, sequence,
// view, trigger, package, object type); nothing for other kinds or no row.
void set_obj_valid(int32_t db, int32_t type, int32_t id, bool valid);
// ALL_OK of the package's row; nothing when there is none.
void set_pack_all_ok(int32_t db, int32_t pack, bool all_ok);
// The validity-change task (type 13): in a transaction of the worker's own,
// an index's VALID goes off (set_index_valid), a package's ALL_OK takes the
// record's value (ok set), any other kind's VALID goes off. An error rolls
// the change back and is traced ("VALIDITY"), not raised.
struct ValidityRec;
void run_validity_change(const ValidityRec& rec);
// USER_ID of the SYS_OBJECTS row, of the kind's own row when the registry
// row was found, and owner_id of the cached object.
void chg_obj_owner(int32_t db, int32_t id, int32_t owner);
// SCHEMA_ID of the SYS_OBJECTS row and of the cached object.
void set_obj_schema(int32_t db, int32_t id, int32_t schema);

// Per-kind dispatch: close a cached object by its obj_type; drop the object
// of an id (nothing when the id has no row).
void close_obj(QVDBObj* obj, int keep);
// Moves each time a table, view or sequence descriptor is freed: a plan kept
// past its statement that was made under an older value may point at one.
uint64_t descriptor_epoch();
void note_descriptor_freed();
void drop_obj(int32_t db, int32_t id);
// Every registered object of the database: close the cached ones / drop.
void close_all_objs(int32_t db);
void drop_all_objs(int32_t db);
// Undo of item 113: closes the object when it is cached. Returns 1.
int undo_open_obj(UndoItem* item);

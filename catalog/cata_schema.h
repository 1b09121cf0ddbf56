// Schemas: the rows of SYS_SCHEMAS, the cached Schema records (owned by the
// catalog cache), the id, name, owner and existence questions of name
// resolution, and the bulk operations on the objects of a user or a schema.
// Rows are read and written through the catalog scan and the row layer in
// the caller's transaction (REQUIRES: one is current). The accessors look in
// the cache first; a missing schema is a result (0, null, false), never an
// error.
#pragma once

#include <cstdint>

// The longest schema name a Schema record holds; longer ones are refused
// (586) before anything is written.
constexpr int kSchemaNameMax = 127;

// Creates schema `name` of user `owner` in database `db` and returns its id;
// with `owner_id_is_schema_id` the schema is the user's default one and takes
// the user's id, else a new id as an account's (new_user_id). Takes the
// database's namespace lock (global, X) until the transaction ends, inserts
// the row and caches the schema; a rollback of the transaction removes the
// cache entry again. Raises 103 for a null name, 586 for a name over
// kSchemaNameMax bytes.
int create_schema(int db, const char* name, int owner, bool owner_id_is_schema_id, bool is_sys,
                  const char* comments);
// Reads the schema's row (by name when name is not null, else by id) and
// offers it to the cache. False when there is no row.
bool load_schema(int32_t db, const char* name, int32_t id);
bool schema_exists(int32_t db, int32_t id);
// A copy in curr_mem(), or null.
char* get_schema_name(int32_t db, int32_t id);
// The schema's name in curr_mem(); a user's own schema, which may have no
// row, goes by the user's name. Null when neither exists.
char* schema_or_owner_name(int32_t db, int32_t id);
// The schema's id; else the id of the user of that name (a user's default
// schema, even before its row exists); else 0.
int32_t get_schema_id(int32_t db, const char* name);
int32_t get_schema_owner(int32_t db, int32_t id);
// Name resolution's look-ups: get_schema_id / get_schema_name when the
// thread has an active transaction to read the rows in, else the cache only.
int32_t find_schema_id(int32_t db, const char* name);
char* find_schema_name(int32_t db, int32_t id);

// Drop every object of a user / of a schema, in name order. Raises 1114 with
// the object's name, before dropping anything, when the transaction (or one
// enclosing it) uses one of them.
void drop_user_objs(int32_t db, int32_t user);
void drop_schema_objs(int32_t db, int32_t schema);
// Gives every object of a user / of a schema to new_owner (rows and cache).
void chg_user_objs_owner(int32_t db, int32_t user, int32_t new_owner);
void chg_schema_objs_owner(int32_t db, int32_t schema, int32_t new_owner);
// The receiving side of an owner change: this node's cached objects only.
void on_chg_schema_objs_owner(int32_t db, int32_t schema, int32_t new_owner);

// DROP SCHEMA (modes 0 and 1 alike; 2 skips the default-schema and right
// checks). REQUIRES: the caller holds the namespace lock of db. Raises 280
// for an unknown schema, 315 for a user's default schema, 168 without the
// right, 1114 as drop_schema_objs; all before anything changes.
void drop_schema(int32_t db, const char* name, int mode);

// The namespace lock of a database: (0x12 << 56) | db.
uint64_t namespace_lock_id(int32_t db);

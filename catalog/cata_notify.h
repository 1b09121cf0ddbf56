// Catalog change notices: the node that changes a catalog object announces
// the change (g_ddl_notify, installed by the cluster layer) to the other
// nodes caching it, and each of them applies it with on_ddl_notify, on a task
// worker thread, concurrently with statements and other notices. The
// receiver takes no lock of its own: the cache takes its stripes, the
// change-capture switches hold tables_lock only while they walk the opened
// tables, and keeping statements off the object is left to the locks of the
// changing statement. A notice about something this node does not cache is
// no error. Errors of the routines a notice runs leave on_ddl_notify.
#pragma once

#include <cstdint>

struct Index;
struct QVDBObj;
struct QVVar;
struct Table;

// Action codes of a notice (object id; argument; value).
enum DdlAction : int32_t {
  DDL_DROP_DB = 7,            // 0
  DDL_ALTER_SCHEMA = 8,       // schema; the new owner or 0
  DDL_DROP_SCHEMA = 9,        // schema
  DDL_CREATE_INDEX = 11,      // table; index; the constraint name or none
  DDL_REOPEN_INDEX = 12,      // table; index or 0 for all; Boolean invalidate
  DDL_DROP_INDEX = 13,        // table; index
  DDL_REG_DB_MODIFY = 14,     // 0
  DDL_UNREG_DB_MODIFY = 15,   // 0
  DDL_REG_SCHEMA_MODIFY = 16,   // schema
  DDL_UNREG_SCHEMA_MODIFY = 17, // schema
  DDL_REG_TAB_MODIFY = 18,    // table
  DDL_UNREG_TAB_MODIFY = 19,  // table
  DDL_CREATE_TRIGGER = 23,    // table or view; trigger
  DDL_REOPEN_TRIGGER = 24,    // table or view; trigger
  DDL_DROP_TRIGGER = 25,      // table or view; trigger
  DDL_CLOSE_OBJ = 26,         // object; 1 when columns were modified
  DDL_DROP_FKEY = 27,         // referenced table; referencing table
  DDL_RENAME_OBJ = 28,        // object; 0; the new name
  DDL_RENAME_COL = 29,        // table; column number; the new name
  DDL_DROP_OBJ = 32,          // object
  DDL_TRUNCATE = 35,          // table
  DDL_TABLE_STATS = 36,       // table
  DDL_ANA_CFG = 37,           // table; 0 table settings, 1 column settings
  DDL_SET_USER_POLICY = 47,   // user; policy argument; 64-bit value
  DDL_DROP_USER_POLICY = 48,
  DDL_AUTH = 49,              // 0; 0; the change record
  DDL_CREATE_AUDIT = 50,      // object or 0; user or other argument; 64-bit value
  DDL_DROP_AUDIT = 51,
  DDL_DELETE_AUDITS = 52,
};

// The sender of notices to the other nodes (action, db, object, argument,
// the value's bytes and length: null and 0 without a value), which the
// cluster layer installs; while null nothing is sent, and a single node
// sends nothing. ddl_notify sends through it.
extern void (*g_ddl_notify)(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value,
                            uint32_t value_len);
void ddl_notify(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value = nullptr,
                uint32_t value_len = 0);

// Services of other modules and layers that notices run. Each is null until
// its owner registers it, and a null service is skipped.
struct DdlNoticeHooks {
  void (*open_trigger)(QVDBObj* on, int32_t trig_id);   // loads, compiles, attaches
  void (*close_trigger)(QVDBObj* on, int32_t trig_id);  // detaches and frees
  void (*remove_fkey_cons)(Table* parent, int32_t child_id);
  void (*remove_db_audits)(int32_t db);
  void (*auth_notify)(const void* rec, uint32_t len);  // the value's bytes
  void (*policy_notify)(int32_t action, int32_t db, int32_t user, int32_t arg, int64_t value);
  void (*audit_notify)(int32_t action, int32_t db, int32_t arg, int32_t obj, int64_t value);
};
extern DdlNoticeHooks g_ddl_notice_hooks;

// Applies one notice. value: the notice's value, an empty cell or null when
// there is none. The running thread's database, character set, schema,
// user and unlocked-open mark are what they were when it returns or raises.
void on_ddl_notify(int32_t db, int32_t obj, int32_t action, int32_t arg, const QVVar* value);
// An automatic partition extension of table (db, table) made on node
// origin: the cached descriptor is closed, so that its next opening reads
// the partitions from the catalog; nothing when it is not cached here or is
// a system table.
void on_extend_parti(uint16_t origin, int32_t db, int32_t table);

// Change registration of a database (action 14 on, else off) and of a
// schema (16 on, else off): the cached flag, then the bit 4 (database) or 2
// (schema) of modi_flags of every opened table in it.
void set_database_modify_trace(int32_t db, int32_t action);
void set_schema_modify_trace(int32_t db, int32_t schema, int32_t action);

// Moves a cached object's name key to name and gives it a copy of name (in
// its own context for tables and views, else cata_mem); the id key and the
// listener registration stay.
void change_obj_name(QVDBObj* obj, const char* name);

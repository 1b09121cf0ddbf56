// Catalog changes of indexes: the key elements of a new index from CREATE
// INDEX (kind, columns, function keys), the start of its build, its
// SYS_INDEXES row and later flag and key-text updates, and index drops (by
// descriptor, by key text, by the name DROP INDEX gives). Rows are written
// through the catalog scan and the row layer in the caller's transaction;
// dropped stores go to the delayed-drop list.
//
// CREATE INDEX calls, in order: allocate the descriptor (field_num keys)
// from the table's mem and set field_num, index_name, is_primary,
// is_unique, temp_type and the ids; form_index; key_types from the keys;
// stores and partition rows; reg_index_info; build_flag 0 and build_index;
// when the build fails, set_index_valid(false) before passing the error on.
#pragma once

#include <cstdint>
#include <string>

struct Index;
struct IndexStmt;
struct List;
struct TType;
struct Table;

// Index kinds (Index::index_type).
enum IndexKind : int32_t { IDX_BTREE = 0, IDX_RTREE = 1, IDX_FULLTEXT = 2, IDX_BITMAP = 3 };

// Sets index_type, the keys and table from the statement's kind text and
// elements; for RTREE and FULLTEXT also field_num (1) and the full-text
// fields. Kind texts (case ignored): BTREE, RTREE, FULL_TEXT, FULLTEXT,
// BITMAP, DEFAULT (RTREE for a geometric first key, else BTREE). Raises 235
// (unknown kind), 220, 237, 238, 288, 289, 290, 443, 917, 90, 1052-1057.
// REQUIRES: idx allocated for the statement's element count.
void form_index(Table* t, Index* idx, const IndexStmt* stmt);

// Result type of a function key over the table's columns; 1052 when the
// call is not a function expression.
const TType* get_func_idx_type(Table* t, const char* func_name, List* args);

// Starts the build of the index data by kind (bitmap only over a heap
// table); the flag and integers go to the builder unchanged.
void build_index(Index* idx, Table* t, bool flag, int arg1, int arg2);

// What the SYS_INDEXES row of a new index holds. Null texts stay absent.
struct IndexReg {
  int32_t db = 0;
  int32_t table_id = 0;
  int32_t index_id = 0;
  const char* name = nullptr;
  int32_t index_type = IDX_BTREE;
  uint32_t gsto_no = 0;  // the single slot's head store; 0 when partitioned or temporary
  int32_t field_num = 0;
  const char* keys = nullptr;
  int32_t copy_num = 1;
  const char* filter = nullptr;
  const char* vocable = nullptr;
  const char* lexer = nullptr;
  int32_t word_len = 0;
  bool enable_trans = false;
  bool is_primary = false;
  bool is_unique = false;
  bool nologging = false;
  bool is_local = false;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  const char* parti_key = nullptr;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;
  const char* subparti_key = nullptr;
};
// Inserts the row (VALID true, CREATE_TIME now, IS_SYS for internal work).
void reg_index_info(const IndexReg& r);

// Updates of the index's first SYS_INDEXES row; no row changes nothing and
// cached descriptors are left alone.
void set_index_valid(int32_t db, int32_t index_id, bool valid);
void cata_set_index_type(int32_t db, int32_t index_id, bool primary, bool unique);
// Clears IS_PRIMARY and IS_UNIQUE of the table's index whose KEYS is keys.
void set_index_not_uk(Table* t, const char* keys);
// KEYS from the descriptor's keys.
void rebuild_index_keys(Index* idx);

// Removes the index from its table (with its key constraint for a primary
// or unique index), deletes its rows and frees the descriptor. Nothing
// without a table.
void drop_index(Index* idx);
// Drops the table's index whose KEYS is keys; nothing when none.
void drop_uk_index(Table* t, const char* keys);
// DROP INDEX "table.index" (the table part may be schema-qualified): 239
// without a table part, 191, 1115 (table in use), 168, 240, 993 (index-
// organised table), 415 (primary or unique index). An index of the
// session's local temporary table of that name is dropped in memory.
void drop_index(int32_t db, const char* name);
// Deletes the index's rows of SYS_INDEXES, SYS_IDX_PARTIS and
// SYS_IDX_SUBPARTIS and puts its stores on the delayed-drop list.
void disk_drop_index(int32_t db, int32_t index_id);

// "DROP INDEX "schema"."table"."index";" with embedded quotes doubled: the
// text the modification log carries for subscribers.
std::string drop_index_text(const char* schema, const char* table, const char* index);

// Change-capture action codes of DDL items.
enum ModiAction : int32_t {
  MODI_INSERT = 1, MODI_UPDATE = 2, MODI_DELETE = 3,
  MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9, MODI_DDL_DROP = 10, MODI_DDL_CREATE_INDEX = 11,
  MODI_DDL_DROP_INDEX = 12, MODI_DDL_TRUNCATE = 13, MODI_DDL_AS_USER = 14, MODI_FILE_SWITCH = 15,
};

// Sends a DDL item (or a file switch) of the modification log to every log
// server: action, database, schema, object kind (not carried), object id,
// statement text, the table it is about or null, and force (send even when
// the object is not registered for capture). Installed with change capture,
// null until then (nothing is sent).
extern void (*g_modi_send_ddl)(int32_t action, int32_t db, int32_t schema, int32_t obj_kind, int32_t obj_id,
                               const char* text, const Table* table, bool force);

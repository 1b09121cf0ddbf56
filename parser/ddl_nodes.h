// Raw nodes of table, index and other schema-object definitions, as the
// grammars build them. Every field not set by a production is zero or null
// ("spare" fields are set by no production; later stages may fill them);
// strings and lists live in the statement's memory context.
#pragma once

#include "parser/node.h"

struct Typenam;

struct CreateTabStmt {
  RawNode h;  // T_CreateTabStmt; parallel 1 in the default dialect
  int32_t temp_kind;  // 0 permanent, 1 local temporary, 2 global temporary
  char* name;
  List* elements;     // ColumnDef, ConstraintDef and FkConstraint nodes
  List* constraints;  // spare: the DDL executor gathers constraints here
  List* constraint_props;  // ConstraintProp nodes
  Node* partitioning;      // PartiProp
  Node* subpartitioning;   // PartiProp
  Node* store_props;       // StoreProps
  Node* physical_props;    // PhysicalProps; null only for a table variable
  int8_t on_commit_delete;
  int8_t table_variable;
  char* comment;
};

struct IdentitySpec {
  RawNode h;  // T_IdentitySpec
  Node* start;      // Integer or Numeric Value
  Node* increment;  // Integer or Numeric Value
};

struct ColumnDef {
  RawNode h;  // T_ColumnDef
  char* name;
  Typenam* type_name;
  int8_t spare_flag;
  int8_t is_identity;
  Node* identity;  // IdentitySpec
  Node* spare_node;
  char* spare_text1;
  List* constraints;  // ConstraintDef and FkConstraint nodes
  char* spare_text2;
  char* comment;
};

enum : int32_t {
  CONSTR_NULL = 1, CONSTR_NOTNULL = 2, CONSTR_DEFAULT = 3, CONSTR_CHECK = 4, CONSTR_PRIMARY = 5,
  CONSTR_UNIQUE = 6, CONSTR_DEFERRABLE = 7, CONSTR_NOT_DEFERRABLE = 8, CONSTR_INIT_DEFERRED = 9,
  CONSTR_INIT_IMMEDIATE = 10,
};

struct ConstraintDef {
  RawNode h;  // T_ConstraintDef
  int32_t kind;  // CONSTR_*
  char* name;
  char* column;      // spare: the owning column or domain
  char* exceptions;  // spare
  Node* raw_expr;    // CHECK condition or DEFAULT expression
  char* cooked_text; // spare
  List* keys;        // UNIQUE / PRIMARY KEY table constraint columns
  Node* extra;       // spare
  int8_t enabled;
  int8_t validate;   // spare
  int8_t flag3;      // spare
  int8_t cascade;    // spare
};

// Referential action codes; the ON UPDATE action is shifted left by 4.
enum : int32_t { FK_NO_ACTION = 0, FK_RESTRICT = 1, FK_CASCADE = 2, FK_SET_NULL = 4, FK_SET_DEFAULT = 8 };

struct FkConstraint {
  RawNode h;  // T_FkConstraint
  int32_t kind;  // spare
  char* name;
  char* ref_table;
  char* match;  // "FULL", "PARTIAL" or "UNSPECIFIED"
  char* extra_text;  // spare
  List* fk_columns;
  List* ref_columns;
  int32_t actions;
  int8_t deferrable;
  int8_t initially_deferred;
  Node* extra;  // spare
  int8_t enabled;
  int8_t spare_flag1;
  int8_t spare_flag2;
};

struct ConstraintProp {
  RawNode h;  // T_ConstraintProp
  int32_t target_kind;  // 6 UNIQUE, 5 PRIMARY KEY, 0 CONSTRAINT name
  char* target_name;
  List* target_columns;
  char* exceptions;
  int8_t enabled;
  int8_t validate;
  int8_t cascade;
  int8_t spare_flag;
};

enum : int32_t {
  STORE_CACHE = 2, STORE_NOCACHE = 4, STORE_CACHE_READS = 8, STORE_LOGGING = 16, STORE_NOLOGGING = 32,
};

struct StoreProps {
  RawNode h;  // T_StoreProps
  int32_t hotspot;
  int32_t copy_num;
  int32_t pctfree;
  int32_t flags;  // STORE_* bits
};

enum : int32_t { PARTI_RANGE = 1, PARTI_LIST = 2, PARTI_HASH = 3 };

struct PartiProp {
  RawNode h;  // T_PartiProp
  int32_t kind;  // PARTI_*
  int32_t count;
  List* keys;
  List* hash_names;
  List* items;  // PartiItem nodes
  int32_t interval;  // unit (1 year .. 4 hour) << 24 | step
};

struct PartiItem {
  RawNode h;  // T_PartiItem
  char* name;
  List* values;  // null for MAXVALUES and OTHERVALUES
};

struct PhysicalProps {
  RawNode h;  // T_PhysicalProps
  int8_t index_organized;
  int8_t external;
  List* iot_keys;
  char* file_type;
  char* default_dir;
  char* record_delimiter;
  char* field_terminator;
  char* bad_file;
  char* discard_file;
  char* location;
  char* log_file;
  char* extra_text;  // spare
  Node* missing_value;
};

enum : int32_t {
  ALTER_COLUMNS = 0, ALTER_MODIFY_CONSTRAINT = 2, ALTER_DROP_CONSTRAINT = 3, ALTER_ENABLE_CONSTRAINT = 4,
  ALTER_DISABLE_CONSTRAINT = 5, ALTER_OWNER = 6, ALTER_ADD_PARTITION = 7, ALTER_DROP_PARTITION = 8,
  ALTER_TRUNCATE_PARTITION = 9, ALTER_ENABLE_OPS = 10, ALTER_DISABLE_OPS = 11, ALTER_SET_ONLINE = 12,
  ALTER_SET_OFFLINE = 13, ALTER_PARTITION_ONLINE = 14, ALTER_PARTITION_OFFLINE = 15, ALTER_REBUILD_HEAP = 16,
  ALTER_SLOW_MODIFY_ON = 17, ALTER_SLOW_MODIFY_OFF = 18,
};

struct AlterTableStmt {
  RawNode h;  // T_AlterTableStmt
  int32_t command;  // ALTER_*
  char* table;
  char* owner;
  char* partition;
  int32_t operations;
  int32_t parti_kind;  // 1 VALUES LESS THAN, 2 VALUES
  List* add_columns;
  List* alter_columns;  // AlterColumnDef and ColumnDef nodes
  List* drop_columns;
  List* constraint_names;
  List* parti_values;
  int32_t cascade;
  int8_t keep_index;
  int8_t rebuild_global_index;
  int8_t force;
  int8_t spare_flag;
  int32_t wait;  // -2 no clause, 0 NOWAIT, -1 WAIT, n WAIT n
};

enum : int32_t { ALTCOL_SET_DEFAULT = 0, ALTCOL_DROP_DEFAULT = 1, ALTCOL_SET_NOTNULL = 2, ALTCOL_DROP_NOTNULL = 3 };

struct AlterColumnDef {
  RawNode h;  // T_AlterColumnDef
  int32_t action;  // ALTCOL_*
  Node* spare;
  char* column;
  Node* default_expr;
};

// Object kinds of DropStmt.
enum : int32_t {
  DROP_DATABASE = 1, DROP_TABLESPACE = 2, DROP_SCHEMA = 3, DROP_TABLE = 4, DROP_SEQUENCE = 5, DROP_VIEW = 6,
  DROP_PROCEDURE = 7, DROP_INDEX = 8, DROP_TRIGGER = 10, DROP_TYPE = 11, DROP_USER = 12, DROP_ROLE = 13,
  DROP_LINK = 14, DROP_SYNONYM = 15, DROP_PUBLIC_SYNONYM = 16, DROP_MVIEW = 17, DROP_POLICY = 20,
  DROP_PACKAGE = 22,
};

struct DropStmt {
  RawNode h;  // T_DropStmt
  int32_t kind;  // DROP_*
  char* name;
  int8_t keep;
  int32_t cascade;
};

struct TruncateStmt {
  RawNode h;  // T_TruncateStmt
  char* table;
  int32_t wait;
};

struct RenameStmt {
  RawNode h;  // T_RenameStmt
  char* table;
  char* old_name;  // the column; null renames the table
  char* new_name;
  int32_t cascade;
};

struct OpenCursorStmt {
  RawNode h;  // T_OpenCursorStmt
  char* cursor;
  char* package;  // OPEN package.cursor
  Node* query_text;  // OPEN c FOR expression
  Node* query;       // OPEN c FOR query
  List* args;
};

struct CloseCursorStmt {
  RawNode h;  // T_CloseCursorStmt
  char* cursor;  // null: CLOSE without a name
  char* package;  // CLOSE package.cursor
};

struct ConstraintsSetStmt {
  RawNode h;  // T_ConstraintsSetStmt
  List* names;  // null for ALL
  int8_t deferred;
};

struct RecompileStmt {
  RawNode h;  // T_RecompileStmt
  int32_t object_kind;  // 5 table, 7 procedure, 9 view, 11 trigger, 18 package, 19 type
  char* name;
};

struct EnableStmt {
  RawNode h;  // T_EnableStmt
  int32_t object_kind;  // 11 trigger
  char* name;
  int8_t enabled;
};

struct ClusterStmt {
  RawNode h;  // T_ClusterStmt
  char* table;
  List* columns;
  char* spare;
};

struct CheckTabStmt {
  RawNode h;  // T_CheckTabStmt
  List* tables;
};

struct IndexStmt {
  RawNode h;  // T_IndexStmt; parallel: low 16 bits of PARALLEL n, m
  int32_t spare1;
  char* index;
  char* table;
  char* index_type;  // INDEXTYPE IS name, or "DEFAULT"
  char* vocable_table;
  char* filter;
  char* lexer;
  List* params;  // IndexElem nodes
  int32_t word_every;
  int32_t parti_kind;  // -1 none, 0 LOCAL, 1 GLOBAL
  int32_t parallel2;
  int32_t spare2;
  Node* partitioning;
  Node* subpartitioning;
  int8_t unique;
  int8_t spare3;
  int8_t online;
  int8_t spare4;
  int32_t wait;
};

struct IndexElem {
  RawNode h;  // T_IndexElem
  char* name;  // column, or the function of a function-based key; null for an expression key
  List* args;  // the call's arguments; an expression key's one expression
  int32_t descending;
};

// Partition clause of CREATE INDEX on its way into IndexStmt; not a node.
struct IndexPartiSpec {
  int32_t kind;  // -1 none, 0 LOCAL, 1 GLOBAL
  Node* partitioning;
  Node* subpartitioning;
};

// Full-text options of CREATE INDEX on their way into IndexStmt; not a node.
struct FtIdxOptions {
  char* vocable_table;
  char* filter;
  char* lexer;
  int32_t word_every;
};

struct AlterIndexStmt {
  RawNode h;  // T_AlterIndexStmt
  int32_t command;  // 7 add partition
  char* index;
  char* partition;
  int32_t parti_kind;  // 1 VALUES LESS THAN, 2 VALUES
  List* parti_values;
};

struct ReindexStmt {
  RawNode h;  // T_ReindexStmt; parallel: low 16 bits of PARALLEL n, m
  int32_t scope;  // 1 one index, 2 every index of a table
  int32_t parallel2;
  char* name;
  char* partition;
  int8_t force;
  int8_t fast;
  int8_t online;
  int32_t wait;
};

struct ExtendStmt {
  RawNode h;  // T_ExtendStmt
  char* index;
  Node* where;
  List* spare;
};

struct LoadVocableStmt {
  RawNode h;  // T_LoadVocableStmt
  char* file;
};

struct CompileVocableStmt {
  RawNode h;  // T_CompileVocableStmt
  char* file;
  int8_t auto_load;
};

struct GetLobStmt {
  RawNode h;  // T_GetLobStmt
  char* locator;
  int32_t offset;
  int32_t limit;
};

// One node of a full-text search pattern. For '&', '|' and '^' `left` and
// `right` are TextPattern nodes; for '[' and 't' `left` is the item's text.
struct TextPattern {
  RawNode h;  // T_TextPattern
  int8_t op;  // '&', '|', '^', '[' or 't'
  void* left;
  Node* right;
};

// Raw nodes of the remaining schema objects: views and materialized views,
// sequences, synonyms, database links, triggers, domains, comments,
// directories, tablespaces and databases. Fields no production sets are zero
// or null; strings and lists live in the statement's memory context.
#pragma once

#include <cstdint>

#include "parser/node.h"

struct ViewStmt {
  RawNode h;  // T_ViewStmt
  int32_t create_mode;
  char* name;
  List* columns;  // names; null when absent
  Node* query;    // SelectStmt
  int32_t check_option;  // 0 none, 1 WITH READ ONLY, 2 WITH CHECK OPTION
  char* comment;
};

// Refresh bits of a materialized view; FORCE, ON DEMAND and WITH PRIMARY KEY add none.
enum : int32_t { REFRESH_ON_COMMIT = 1, REFRESH_FAST = 16, REFRESH_COMPLETE = 32, REFRESH_ROWID = 256 };

struct CreateMViewStmt {
  RawNode h;  // T_CreateMViewStmt
  char* name;
  List* columns;
  int32_t prebuilt;  // 0 none, 1 ON PREBUILT TABLE, 2 ... WITH REDUCED PRECISION
  Node* physical_props;
  int32_t build_immediate;
  int32_t refresh;  // REFRESH_* bits
  int32_t rewrite;  // 0 none or disabled, 1 ENABLE, 2 ENABLE GLOBAL
  int32_t spare;
  char* start_time;  // "NOW" when absent
  int32_t period;    // seconds
  Node* query;
  char* comment;
};

struct CreateSeqStmt {
  RawNode h;  // T_CreateSeqStmt
  char* name;
  List* options;  // SeqOption nodes
  char* comment;
};

struct AlterSeqStmt {
  RawNode h;  // T_AlterSeqStmt
  char* name;
  List* options;
};

struct SeqOption {
  RawNode h;  // T_SeqOption
  char* option;  // fixed text: "cache", "nocache", "noorder", "order", "NOCYCLE", "CYCLE", "INCREMENT", ...
  Node* value;   // Integer or Numeric value; null for the word-only options
};

struct CreateSynonymStmt {
  RawNode h;  // T_CreateSynonymStmt
  int32_t create_mode;
  char* name;
  char* target;
  int8_t is_public;
};

struct CreateLinkStmt {
  RawNode h;  // T_CreateLinkStmt
  int8_t is_public;
  char* link_kind;  // FOR literal; null when absent
  char* name;
  char* spare1;
  char* connect_string;
  char* user;
  char* password;
  char* spare2;
};

// Trigger timing and event bits.
enum : int32_t { TRIG_BEFORE = 1, TRIG_INSTEAD = 2, TRIG_AFTER = 4 };
enum : int32_t { TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4 };
enum : int32_t { TRIG_FOR_ROW = 1, TRIG_FOR_STATEMENT = 2 };

struct CreateTrigStmt {
  RawNode h;  // T_CreateTrigStmt
  int32_t create_mode;
  char* language;  // "PLSQL" or "TSQL"
  char* name;
  char* table;
  char* object_kind;  // "TABLE_OR_VIEW" or "TABLE"
  char* new_alias;
  char* old_alias;
  List* update_columns;
  int32_t for_each;  // TRIG_FOR_*
  int32_t timing;    // TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER
  int32_t events;    // TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE
  Node* when;
  List* decls;
  List* stmts;
  List* handlers;
  int8_t spare_flags[3];
  int8_t for_replication;
  char* spare;
  char* comment;
};

// Transient carriers whose fields are copied into CreateTrigStmt.
struct TriggerEvent {
  RawNode h;  // T_TriggerEvent
  int32_t events;
  List* columns;
};

struct TriggerAlias {
  RawNode h;  // T_TriggerAlias
  char* new_alias;
  char* old_alias;
};

struct CreateDomainStmt {
  RawNode h;  // T_CreateDomainStmt
  char* name;
  char* comment;
  Node* type_name;
  List* constraints;  // ConstraintDef nodes
  int8_t global;
};

enum : int32_t {
  DOMAIN_SET_DEFAULT = 1, DOMAIN_DROP_DEFAULT = 2, DOMAIN_SET_NOT_NULL = 3, DOMAIN_DROP_NOT_NULL = 4,
  DOMAIN_ADD_CHECK = 5, DOMAIN_DROP_CONSTRAINT = 6, DOMAIN_OWNER = 7,
};

struct AlterDomainStmt {
  RawNode h;  // T_AlterDomainStmt
  char* name;
  int32_t action;  // DOMAIN_*
  char* constraint_name;
  char* owner;
  Node* default_expr;
  Node* check;       // ConstraintDef of kind CHECK
  int32_t behavior;  // token code of CASCADE or RESTRICT
};

struct DropDomainStmt {
  RawNode h;  // T_DropDomainStmt
  char* name;
  int32_t behavior;
};

constexpr int32_t COMMENT_ON_COLUMN = 6;

struct CommentStmt {
  RawNode h;  // T_CommentStmt
  int32_t object_kind;  // OBJ_* or COMMENT_ON_COLUMN
  char* name;
  char* spare_str;
  List* spare_list;
  char* text;
};

// CREATE DIR and SHOW DIR (tags T_CreateDirStmt and T_ShowDirStmt).
struct CreateDirStmt {
  RawNode h;
  int32_t node;  // 0 this node, -1 all nodes, n node n
  char* path;
};

enum : int32_t { SPACE_ORDINARY = 2, SPACE_UNDO = 3, SPACE_TEMPORARY = 4 };

// A data file of a tablespace: sizes in bytes, -1 unlimited or not given.
// A record, not a node.
struct DataFileSpec {
  char* path;
  int64_t max_size;
  int64_t size;
  int64_t next_size;
};

struct CreatespacStmt {
  RawNode h;  // T_CreatespacStmt
  int32_t space_kind;  // SPACE_*
  int32_t node;
  char* name;
  List* files;  // DataFileSpec records
};

struct AlterspacStmt {
  RawNode h;  // T_AlterspacStmt
  int32_t node;
  int8_t action;  // '+' ADD DATAFILE, 'a' ALTER DATAFILE
  char* name;
  DataFileSpec* file;
};

struct CreatedbStmt {
  RawNode h;  // T_CreatedbStmt
  char* name;
  char* charset;
  char* time_zone;
  char* spare;
  int32_t max_size;  // bytes
  int32_t max_users;
  int32_t max_connects;
  int32_t max_tables;
  int32_t max_triggers;
  int32_t max_views;
  int32_t max_sequences;
  int32_t max_procedures;
  int32_t max_packages;
  int32_t max_types;
  int32_t max_jobs;
  int8_t encrypt;
  int8_t policy;
  int8_t audit;
};

// Label-security policies. CREATE POLICY name [member, ...] and ALTER POLICY
// name member, ...: members are PolicyMemberDef in written order.
struct CreatePolicyStmt {
  RawNode h;      // T_CreatePolicyStmt
  char* policy;
  List* members;  // null when none
};
struct AlterPolicyStmt {
  RawNode h;      // T_AlterPolicyStmt
  char* policy;
  List* members;
};
// One member of CREATE / ALTER POLICY. action: 1 rename the policy, 2 add a
// level, 3 rename a level, 4 add a category, 5 rename a category, 6 drop a
// category, 7 drop a level.
struct PolicyMemberDef {
  RawNode h;  // T_PolicyMemberDef
  int32_t action;
  char* spare;
  char* new_name;
  char* level;
  char* new_level;
  int32_t level_value;  // the number after AS
  char* category;
  char* new_category;
};
// ALTER USER POLICY. action: 1 add the user with a level and categories, 2
// change the level, 3 change the categories, 4 drop the user's label.
struct AlterUserPolicyStmt {
  RawNode h;  // T_AlterUserPolicyStmt
  int32_t action;
  char* policy;
  char* user;
  char* level;
  List* categories;  // names
};
// ALTER TABLE POLICY. action: 1 add (target: the policy, column: the label
// column), 2 alter (target: the label column), 3 drop (target: the policy).
struct AlterTabPolicyStmt {
  RawNode h;  // T_AlterTabPolicyStmt
  int32_t action;
  char* table;
  char* target;
  char* column;
  int8_t hide;
  char* label;  // add: the default label's text
};

// AUDIT / NOAUDIT. items: bit k set for audit kind k (-1: ALL ON object).
struct AuditStmt {
  RawNode h;          // T_AuditStmt
  int32_t scope;      // 1 statement classes, 2 one object
  int32_t action;     // 1 AUDIT, 2 NOAUDIT
  int32_t items;
  List* users;        // names of BY ...; null: every user
  char* object;       // scope 2: name or schema.name
  int16_t condition;  // 1 WHENEVER SUCCESSFUL, 2 WHENEVER NOT SUCCESSFUL, 3 both
};

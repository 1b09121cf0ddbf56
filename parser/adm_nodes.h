// Raw nodes of the administration statements (users, roles, schemas and
// privileges), as the grammars build them. Every field not set by a
// production is zero or null; strings and lists live in the statement's
// memory context.
#pragma once

#include "parser/node.h"

// Operation bits of object and column privileges; ALL is -1.
enum : int32_t {
  PRIV_SELECT = 1, PRIV_UPDATE = 2, PRIV_INSERT = 4, PRIV_DELETE = 8, PRIV_REFERENCES = 16, PRIV_EXECUTE = 32,
  PRIV_INDEX = 64, PRIV_ALTER = 128, PRIV_DROP = 256, PRIV_TRIGGER = 512, PRIV_VACUUM = 1024,
};

// System privileges without an object kind, and the codes after ANY.
enum : int32_t {
  SYS_CREATE = 128, SYS_CREATE_ANY = 256, SYS_ALTER_ANY = 512, SYS_DROP_ANY = 1024, SYS_VACUUM_ANY = 8192,
  SYS_ENCRYPT_ANY = 0x20000, SYS_BACKUP = 2048, SYS_RESTORE = 4096, SYS_TRACE = 0x80000, SYS_DBA = 0x7FFFFF,
  SYS_AUDITOR = 0x10000000, SYS_SSO = 0x40000000,
};

// Object kinds (obj_type).
enum : int32_t {
  OBJ_DATABASE = 1, OBJ_TABLESPACE = 2, OBJ_UNDO_SEGMENT = 3, OBJ_SCHEMA = 4, OBJ_TABLE = 5, OBJ_PROCEDURE = 7,
  OBJ_SEQUENCE = 8, OBJ_VIEW = 9, OBJ_INDEX = 10, OBJ_TRIGGER = 11, OBJ_LINK = 12, OBJ_REPLICATION = 13,
  OBJ_SNAPSHOT = 14, OBJ_SYNONYM = 15, OBJ_USER = 16, OBJ_ROLE = 17, OBJ_PACKAGE = 18, OBJ_OBJECT = 19,
  OBJ_DIR = 20, OBJ_CLUSTER = 21, OBJ_JOB = 22,
};

struct ChangeACLStmt {
  RawNode h;  // T_ChangeACLStmt
  char* schema;
  char* object;
  int8_t is_grant;
  int8_t grant_option;
  int32_t object_kind;  // OBJ_*, 0 when no kind word is written
  List* sys_privs;      // SysPrivDef nodes; null for object privileges
  List* grantees;       // GranteeDef nodes
  int32_t privileges;   // PRIV_* bits, -1 for ALL
  int8_t cascade;
};

struct ChangeAttrACLStmt {
  RawNode h;  // T_ChangeAttrACLStmt
  char* object;
  int8_t is_grant;
  int8_t grant_option;
  List* columns;
  List* grantees;
  int32_t privileges;
  int8_t cascade;
};

struct GranteeDef {
  RawNode h;  // T_GranteeDef
  int8_t kind;  // 'R' role, 'U' user
  char* name;
};

struct SysPrivDef {
  RawNode h;  // T_SysPrivDef
  int32_t privilege;
  int32_t object_kind;
};

struct UserQuotaDef {
  RawNode h;  // T_UserQuotaDef
  char* resource;  // "MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "SESSION", "IO", "PROC", "SPACE"
  char* tablespace;
  int32_t amount;  // -1 unlimited; kilobytes for the sized resources
};

struct CreateUserStmt {
  RawNode h;  // T_CreateUserStmt
  char* name;
  char* alias;
  char* password;
  char* valid_until;
  char* trusted_ip;
  int8_t password_expire;
  int32_t priority;
  int32_t account_lock;  // 1 LOCK, -1 UNLOCK, 0 absent
  List* default_roles;
  List* quotas;  // UserQuotaDef nodes
};

struct AlterUserStmt {
  RawNode h;  // T_AlterUserStmt
  char* name;
  char* new_name;
  char* alias;
  char* password;
  int8_t password_expire;
  int32_t priority;
  int32_t account_lock;
  char* valid_until;
  char* trusted_ip;
  List* quotas;
};

struct CreateRoleStmt {
  RawNode h;  // T_CreateRoleStmt
  char* role;
  List* initial_users;
};

struct AlterRoleStmt {
  RawNode h;  // T_AlterRoleStmt
  char* role;
  int32_t direction;  // 1 grant, -1 revoke
  List* users;
};

struct CreateSchemaStmt {
  RawNode h;  // T_CreateSchemaStmt
  char* schema;
  char* owner;
  char* spare;
};

struct AlterSchemaStmt {
  RawNode h;  // T_AlterSchemaStmt
  char* schema;
  char* new_name;
  char* new_owner;
  char* spare;
};

// Raw nodes of the administration statements (users, roles, schemas and
// privileges), as the grammars build them. Every field not set by a
// production is zero or null; strings and lists live in the statement's
// memory context.
#pragma once

#include "parser/node.h"
#include "parser/obj_kinds.h"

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

// ---- Session, transaction and system statements ----

struct AlterCluStmt {
  RawNode h;  // T_AlterCluStmt
  int32_t node_id;
  int32_t action;  // 1 add, 2 set offline, 3 drop
  char* description;
};

struct ShutdownStmt {
  RawNode h;  // T_ShutdownStmt
  int8_t restart;
  int8_t immediate;
};

struct AnalyzeStmt {
  RawNode h;  // T_AnalyzeStmt
  char* table;
  int32_t column_mode;  // 1 with a FOR ... COLUMNS clause
  List* columns;
};

struct FetchStmt {
  RawNode h;  // T_FetchStmt
  int32_t spare1;
  int32_t spare2;
  int32_t count;  // FETCH n FROM; may be negative
  char* cursor;
  int8_t bulk;
  int32_t spare3;
  int32_t limit;
  List* into;
  Node* limit_expr;  // LIMIT given by a variable (limit is -2 then)
  char* package;  // FETCH package.cursor
};

struct NotifyStmt {
  RawNode h;  // T_NotifyStmt
  char* channel;
  char* message;
};

struct ListenStmt {
  RawNode h;  // T_ListenStmt or T_UnlistenStmt ("*": every channel)
  char* channel;
};

enum : int32_t { TRANS_BEGIN = 6, TRANS_COMMIT = 7, TRANS_ROLLBACK = 8, TRANS_SAVEPOINT = 9 };

struct TransactionStmt {
  RawNode h;  // T_TransactionStmt
  int32_t command;  // TRANS_*
  char* savepoint;
};

struct LoginStmt {
  RawNode h;  // T_LoginStmt
  char* database;
  char* user;
  char* password;
};

struct LogoutStmt {
  RawNode h;  // T_LogoutStmt
};

struct VacuumStmt {
  RawNode h;  // T_VacuumStmt
  int8_t verbose;
  int8_t analyze;
  char* table;
  List* columns;
  int8_t spare;
};

struct ExplainStmt {
  RawNode h;  // T_ExplainStmt
  Node* statement;
  int8_t verbose;
};

struct VariableSetStmt {
  RawNode h;  // T_VariableSetStmt
  char* name;
  char* value;  // null for the DEFAULT forms of time zone and encoding
};

struct VariableShowStmt {
  RawNode h;  // T_VariableShowStmt
  char* name;
};

struct CheckPointStmt {
  RawNode h;  // T_CheckPointStmt
  int16_t node;  // spare
  int8_t flag;   // spare
};

struct DropSessionStmt {
  RawNode h;  // T_DropSessionStmt or T_AbortSessionStmt
  int32_t session_id;
  int8_t immediate;
};

// ConnectPolicyStmt::action and ::kind.
enum : int32_t { CONN_POLICY_ADD = 1, CONN_POLICY_DROP = 2 };
enum : int32_t { CONN_POLICY_ENABLE = 1, CONN_POLICY_DISABLE = 2, CONN_POLICY_BOTH = 3 };

// ALTER CONNECT POLICY: a change of the trusted (ENABLE) or untrusted
// (DISABLE) address rules. Texts are converted to UTF-8.
struct ConnectPolicyStmt {
  RawNode h;       // T_ConnectPolicyStmt
  int32_t action;  // CONN_POLICY_ADD or CONN_POLICY_DROP
  int32_t kind;    // CONN_POLICY_ENABLE, _DISABLE or _BOTH
  char* user;
  char* database;  // the name after LOGIN
  char* from_ip;
  char* to_ip;     // null for a single address
  int8_t drop_all;
  int32_t node;    // 0 this node, -1 every node, n node n
};

// ---- Procedure debugger, data movement and encryption ----

// TraceStmt::command.
enum : int32_t {
  TRACE_SESSION = 1, TRACE_STEP = 2, TRACE_NEXT = 3, TRACE_OUT = 4, TRACE_OUT_BREAK = 5, TRACE_RUN = 6,
  TRACE_RUN_BREAK = 7, TRACE_RUN_TO = 8, TRACE_BREAK = 9, TRACE_CONTINUE = 10, TRACE_STOP = 11,
  TRACE_ADD_BREAK = 12, TRACE_DROP_BREAK = 13, TRACE_SET = 15, TRACE_GET = 16,
};

struct TraceStmt {
  RawNode h;  // T_TraceStmt
  int32_t command;  // TRACE_*
  int32_t session_id;
  char* object;      // the procedure of a break position
  int32_t position;  // line << 16 | column
  char* variable;
  Node* value;
  List* watches;  // expression nodes
};

// BackupStmt::kind.
enum : int32_t { BACKUP_SYSTEM = 0, BACKUP_DATABASE = 1, BACKUP_TABLE = 2, EXPORT_DATABASE = 3, EXPORT_TABLE = 4 };

struct BackupStmt {
  RawNode h;  // T_BackupStmt; h.parallel holds the degree
  int32_t kind;  // BACKUP_*, EXPORT_*
  char* table;
  char* path;
  int64_t from_trans;
  int64_t to_trans;  // -1: no upper bound
  int8_t incremental;
  int8_t append;
  int8_t online;
};

// ImportStmt::kind.
enum : int32_t { RESTORE_SYSTEM = 0, RESTORE_DATABASE = 1, RESTORE_TABLE = 2, IMPORT_TABLE = 3, LOAD_TABLE = 4 };

struct ImportStmt {
  RawNode h;  // T_ImportStmt; h.parallel holds the degree
  int32_t kind;  // RESTORE_*, IMPORT_TABLE, LOAD_TABLE
  char* name;
  char* new_name;
  char* source;
  char* encryptor;
  char* until_time;  // "NOW" for UNTIL CURRENT TIME
  int64_t until_trans;
  char* field_terminator;
  char* record_delimiter;
  List* columns;
  Node* query;
  int32_t append_mode;  // 1 append, 2 replace
  int32_t import_mode;
  int8_t reindex;
};

struct LoadStmt {
  RawNode h;  // T_LoadStmt
  char* file;
};

struct CreateEncryptStmt {
  RawNode h;  // T_CreateEncryptStmt
  int32_t spare;
  char* password;
};

struct DropEncryptStmt {
  RawNode h;  // T_DropEncryptStmt
};

// ENCRYPT and DECRYPT (T_EncryptStmt, T_DecryptStmt).
struct EncryptStmt {
  RawNode h;
  List* tables;  // names; ALL is one cell holding null
  int8_t spare;
};

struct StartEncryptStmt {
  RawNode h;  // T_StartEncryptStmt
  char* password;
  int8_t spare;
};

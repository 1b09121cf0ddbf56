// DDL statement handlers the dispatcher calls by parse-node tag. Each runs
// inside the DDL frame (stmt/ddl_frame.h), returns nothing and raises the
// statement's numbered error on failure, leaving nothing of the statement.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/cata_type.h"
#include "types/ttype.h"

struct Node;
struct Index;
struct Typenam;
struct Table;
struct View;

// CREATE TABLE (CreateTabStmt).
void ddl_create_table(Node* node);
// The same inside the caller's DDL frame and transaction: its rollback
// takes the table; the caller closes the cached descriptor then.
void create_table_in_frame(Node* node);

// The type a column definition names: a stored object or VARRAY type
// (copied into the current context; 168 without the execute right on it),
// else as parse_typenam resolves it (null type when nothing). 245 for a
// type no column can hold: nested tables and the types of procedural code.
DType column_def_type(int32_t db, Typenam* tn, Domain& dom);
// The name SYS_COLUMNS keeps for a column of type t: schema.name for a
// stored type.
const char* column_type_name(TType* t);
// Records that the table depends on the stored types of `types` and on the
// stored types their attributes and elements use.
void reg_udt_depends(int32_t db, int32_t owner, int32_t table, const std::vector<TType*>& types);
// A column of a table made from values (SELECT into a new table).
struct NewColumn {
  const char* name;
  int32_t type_id;  // a type of the system type table
  int32_t typmod;   // length or precision-scale word, -1 none
  bool varying;
};
// A CreateTabStmt for table name of temporary kind temp_kind with the n
// columns, built in curr_mem(). Raises 70 for a type id without a type.
Node* make_create_table_stmt(const char* name, int32_t temp_kind, const NewColumn* cols, int n);
// Creates table name with the n columns in schema as a system table (the
// system flag set, the schema's owner owning it) inside the caller's DDL
// frame and transaction; the session's ids stay as they were.
void create_system_table(int32_t schema, const char* name, const NewColumn* cols, int n);
// TRUNCATE TABLE (TruncateStmt).
void ddl_truncate_table(Node* node);
// ANALYZE TABLE name COMPUTE STATISTICS [FOR ALL COLUMNS | FOR COLUMNS
// (list)]: the distinct values of each chosen column (all comparable
// columns by default) counted over every row and stored as its repeat rate
// (rows per value) and dispersion (values); the table's statistics are
// reloaded. 191 for an unknown table, 220 for an unknown column, 168
// without the ALTER right.
void ddl_analyze_table(Node* node);
// The analysis of those n columns (indexes into t->fields) in the caller's
// transaction, then the statistics event and the table's statistics
// reloaded (also for n = 0).

void analyze_columns(Table* t, const int* cols, int n);
// DROP of every object kind (DropStmt); the kinds whose catalog operation is
// not kept yet are refused with 245.
void ddl_drop_obj(Node* node);
// The jobs of a dropped owner, in the dropping transaction: (db, user) those
// of the user (keep: handed to the database's DBO, disabled), (db, 0) every
// job of the database. Installed by the job catalog; null until then.
extern void (*g_drop_owner_jobs)(int32_t db, int32_t user, bool keep);

// Empties every store of the table and of its indexes in place and reopens
// them on the same stores; registers nothing in the running transaction.
// The data and LOB stores go first, so that a failure half-way never leaves
// a row without its index entries.
void truncate_table(Table* t, bool at_trans_end);
// Gives the table new stores in the running transaction: one per partition
// slot for its rows, one per slot for each index it keeps (not those of
// dropped_indexes), one per partition for each LOB column of lob_cols (new
// SYS_LOBS rows; the old rows go). A rollback drops the new stores; the old
// ones are queued for the drop at the commit. The cached descriptor still
// names the old stores: the caller closes it and opens the table again.
void recreate_table_stores(Table* t, const std::vector<int32_t>& dropped_indexes, const std::vector<int>& lob_cols);
// Empties the connection's temporary tables marked ON COMMIT DELETE ROWS,
// without the pause; installed as the transaction end's hook.
struct DBC;
void truncate_trans_temp_tables(DBC* conn);
// Pause before each index is emptied (3 s; usleep by default, tests replace it).
extern void (*ddl_index_sleep_ms)(int ms);

// CREATE INDEX (IndexStmt); a forced checkpoint follows a success.
void ddl_cre_index(Node* node);
// The same inside the caller's DDL frame and transaction, no checkpoint.
void create_index_in_frame(Node* node);
// The checkpoint after a created index (sys_checkpoint; tests replace it).
extern void (*ddl_index_checkpoint)();

// AUDIT and NOAUDIT (AuditStmt): statement classes or one object, for
// every user or the users named; 168 without the audit right, 158, 280,
// 438 and 861 for unknown users, schemas, objects and kinds the object
// does not have. The first AUDIT of a database creates its audit trail.
void ddl_audit(Node* node);
// CREATE POLICY, ALTER POLICY, and the policy drop of DROP POLICY.
void ddl_cre_policy(Node* node);
void ddl_alt_policy(Node* node);
// ALTER USER ... POLICY and ALTER TABLE ... POLICY.
void ddl_set_user_policy(Node* node);
void ddl_set_tab_policy(Node* node);
void drop_policy_stmt(const char* name);

// Users, roles and privileges (ddl_security.cpp).
void ddl_cre_user(Node* node);   // CreateUserStmt
void ddl_alt_user(Node* node);   // AlterUserStmt
void ddl_cre_role(Node* node);   // CreateRoleStmt
void ddl_alt_role(Node* node);   // AlterRoleStmt: GRANT / REVOKE ROLE
void ddl_grant(Node* node);      // ChangeACLStmt: object and system privileges
void ddl_field_grant(Node* node);  // ChangeAttrACLStmt: column privileges
// True for a valid trusted-address list: "ANY", or comma-separated dotted
// addresses and ranges "a-b" with a <= b; a last item shorter than three
// characters is not checked.
bool check_ipstr_format(const char* text);

// ALTER TABLE (AlterTableStmt). REBUILD HEAP, MODIFY CONSTRAINT and the
// partition online state are refused with 245.
void ddl_alter_table(Node* node);
// REINDEX (ReindexStmt): every index of a table, one, or one partition of a
// local B-tree index (245 for other kinds, 1142 for an unknown partition);
// a checkpoint follows a success.
void ddl_reindex(Node* node);
// One index of t (its lock held in X) rebuilt as REINDEX does: marked
// invalid and committed, emptied and built in a new transaction that takes
// the table's lock again (wait ms at most), valid once complete.
void ddl_rebuild_index(Table* t, Index* x, int wait);
// ALTER INDEX table.index ADD PARTITION (AlterIndexStmt) of an index
// partitioned on its own: 516 without a table part, 401 for a local index,
// 394 for an unpartitioned or HASH index or the other kind, 395, 393, 462.
void ddl_alter_index(Node* node);
// ALTER TABLE ... RENAME [COLUMN] ... TO (RenameStmt): 191 no table, 402 a
// system table, 168 without ALTER, 195 dependants without CASCADE, 307 the
// new name taken in the schema, 221 / 654 for a column; a session temporary
// table is renamed in memory (403 for its columns, 1114 while in use).
void ddl_rename(Node* node);
// COMMENT ON kind name IS 'text' (CommentStmt): 279 bad name, 245 a kind
// without comments, 188 DATABASE outside the system database, 438 no such
// object, 191 / 220 for a column, 168 without ALTER.
void ddl_comment(Node* node);
// CREATE, ALTER and DROP DOMAIN (CreateDomainStmt, AlterDomainStmt,
// DropDomainStmt). A change closes the cached tables that use the domain.
void ddl_create_domain(Node* node);
void ddl_alter_domain(Node* node);
void ddl_drop_domain(Node* node);
// CREATE SEQUENCE (CreateSeqStmt) and ALTER SEQUENCE (AlterSeqStmt): 210
// for a name starting with "$", 862 / 958 for bounds or a start that do not
// fit, 380 for a step of 0 or a value beyond 64 bits; ALTER changes only
// the options written (199 for no such sequence).
void ddl_cre_sequence(Node* node);
void ddl_alt_sequence(Node* node);
// CREATE [OR REPLACE] [PUBLIC] SYNONYM (CreateSynonymStmt): 505 for a name
// of three parts, 280 for an unknown schema, 168 without the right.
void ddl_cre_synonym(Node* node);
// CREATE [PUBLIC] DATABASE LINK: the administrator's right (168); the
// connect text 'host[:port][/database]' (245 otherwise); 307 for a name in
// use. The password is stored sealed.
void ddl_cre_dblink(Node* node);
// CREATE SNAPSHOT name ON PREBUILT TABLE [REFRESH FAST|COMPLETE] [START WITH
// 'time'] [PERIOD n unit] AS SELECT ... FROM t@link: the snapshot's rows over
// the existing table name. 245 without PREBUILT or for a query not of one
// linked table, 331 for an undefined link, 191 for a missing table.
void ddl_cre_snapshot(Node* node);
// CREATE [OR REPLACE] [FORCE] VIEW (ViewStmt): 279, 280 for the name, 364
// for a name taken, 307 for a temporary table of the session, 168 without
// the right, 955 without FROM, 1043 for too many column names, 493 for a
// repeated one, 989 for an object of another database. FORCE makes an
// invalid view without columns when the query does not analyse.
void ddl_cre_view(Node* node);
// Registers that the view depends on every table and view its query reads
// (SYS_DEPENDS), as CREATE VIEW does; for a view compiled again.
void reg_view_depends(int32_t db, View* v);
// ALTER kind name RECOMPILE (RecompileStmt): nothing for a table, the
// stored text compiled again for a view; 245 for routines, packages, types
// and triggers until the procedural compiler is built.
void ddl_recompile(Node* node);
// Empties every store of the index in place and reopens it, invalid.
void truncate_index(Index* x);
// Only the emptying (TRUNCATE reopens the whole table afterwards).
void truncate_index_stores(Index* x);

// CREATE DATABASE (CreatedbStmt): 188 outside the system database (before
// the right is checked), 168, 860 for an unknown character set, 182 for a
// name taken. The new database gets its built-in accounts and roles.
void ddl_cre_db(Node* node);
// CREATE SCHEMA (CreateSchemaStmt): 158 for an unknown AUTHORIZATION user,
// 168, 461 for a name a user or schema has.
void ddl_cre_schema(Node* node);
// ALTER SCHEMA (AlterSchemaStmt) RENAME TO (461, 168 without ALTER, 930 for
// a user's default schema) or OWNER TO (168 unless the owner or an
// administrator, 158): the owner change gives every object of the schema to
// the new owner. 280 for an unknown schema.
void ddl_alter_schema(Node* node);
// CREATE [TEMP] TABLESPACE (CreatespacStmt) and ALTER TABLESPACE ... ADD /
// ALTER DATAFILE (AlterspacStmt), on this node: 168 without the system
// database's right, 881 for a datafile not named *.DBF, 1215 / 1216 for
// sizes that contradict (ALTER), 1125 for a node that is not alive, the
// storage errors (336 for a path outside the mount folders); 59 / 391 /
// 392 when storage fails without saying why.
void ddl_cre_space(Node* node);
void ddl_alt_space(Node* node);
// DROP TABLESPACE name: the errors of drop_tablespace (storage/space_mgr.h).
void ddl_drop_space(const char* name);
// CREATE DIRECTORY (CreateDirStmt): 168, 494 for a path not starting with
// "/" or without its parent folder, 495 directly under the root, 496 for a
// folder that exists, 336 outside the mount folders, 43 when it cannot be made.
void ddl_cre_dir(Node* node);

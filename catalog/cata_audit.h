// Audit definitions and the audit trail. A definition is one SYS_AUDIT_DEFS
// row per (database, user or 0 for every user, object or 0 for statement
// classes) whose AUDIT_MASK holds a 2-bit mode per audit kind k at bits 2k
// and 2k+1 (bit 0: audit successes, bit 1: audit failures). Rows are
// written in the caller's transaction and mirrored at once in a cache per
// database; a rollback reloads the database's definitions from the rows and
// the other nodes reload theirs when the transaction commits.
//
// Audited statements register events (audit_reg); the command end writes
// each event the mode asks for as one row of the database's trail table
// SYS_AUDIT_RESULTS in a transaction of its own, so a rolled-back statement
// still leaves its failure recorded.
#pragma once

#include <cstdint>

// Audit kinds: the statement kind under which definitions are kept.
enum AuditKind : int32_t {
  AUDIT_LOGIN = 1,
  AUDIT_DATABASE = 2,
  AUDIT_USER = 3,
  AUDIT_ROLE = 4,
  AUDIT_SCHEMA = 5,
  AUDIT_TABLE = 6,
  AUDIT_VIEW = 7,
  AUDIT_INDEX = 8,
  AUDIT_PROCEDURE = 9,
  AUDIT_TRIGGER = 10,
  AUDIT_SEQUENCE = 11,
  AUDIT_GRANT = 12,
  AUDIT_REVOKE = 13,
  AUDIT_AUDIT = 14,
  AUDIT_NOAUDIT = 15,
  AUDIT_INSERT = 16,
  AUDIT_UPDATE = 17,
  AUDIT_DELETE = 18,
  AUDIT_SELECT = 19,
  AUDIT_LOCK = 20,
  AUDIT_EXECUTE = 21,
  AUDIT_POLICY = 22,
  AUDIT_USER_POLICY = 23,
  AUDIT_TABLE_POLICY = 24,
  AUDIT_TABLESPACE = 25,
  AUDIT_PACKAGE = 26,
  AUDIT_TYPE = 27,
  AUDIT_DBLINK = 28,
  AUDIT_SYNONYM = 29,
  AUDIT_DOMAIN = 30,
};
constexpr int AUDIT_KIND_MAX = 30;

// Conditions of a definition and modes of a kind.
enum AuditCond : int32_t { AUDIT_ON_SUCCESS = 1, AUDIT_ON_FAILURE = 2, AUDIT_ALWAYS = 3 };

// The name of the trail table (in the auditor's schema of each database).
constexpr const char* kAuditTrailName = "SYS_AUDIT_RESULTS";
constexpr int kAuditSqlMax = 4000;  // bytes of statement text a trail row keeps

// ---- The mask: pure functions. `kinds` has bit k set for audit kind k
// (kinds 1..AUDIT_KIND_MAX; other bits are ignored); cond is 1, 2 or 3.
// The mask with cond added to / taken from the mode of every kind.
uint64_t audit_mask_add(uint64_t mask, uint32_t kinds, int cond);
uint64_t audit_mask_remove(uint64_t mask, uint32_t kinds, int cond);
// The 2-bit mode of kind k (0 for a kind out of range).
int audit_mode(uint64_t mask, int kind);
// The audit kinds valid on one object of that type code, which ALL stands
// for: table and view 0xF0000, sequence 0xA0000, procedure, package and
// object type 0x200000, 0 for every other kind.
uint32_t obj_audit_kinds(int32_t obj_type);

// ---- Definitions (REQUIRES: a current transaction for the writers).
// Adds cond to the modes of kinds for (user, obj) of database db; obj_type
// is the object's type code (0 for statement classes).
void create_audit(int db, int user, int obj, int obj_type, uint32_t kinds, int cond);
// Takes cond from those modes; a row whose mask becomes 0 is deleted.
void drop_audit(int db, int user, int obj, uint32_t kinds, int cond);
// The 2-bit setting of audit kind for the user on the object (0: none):
// the database-wide one (user 0, object 0), else the user's, else the
// object's (for that user, else for every user). 0 while the database's
// AUDIT switch is off.
int find_audit_def(int db, int user, int obj, int kind);
// Deletes every definition of the object / held for the user (a dropped
// object, user or role).
void del_obj_audits(int32_t db, int32_t obj_id);
void del_user_audits(int32_t db, int32_t user_id);
// Sets the database's AUDIT switch (ENABLE_AUDIT of its SYS_DATABASES row)
// in the caller's transaction; the cache follows at once.
void set_db_audit(int32_t db, bool on);
// Forgets the cached definitions of a dropped database.
void remove_db_audits(int32_t db);
// The definitions of the database again from its rows (a notice from
// another node, a rollback).
void reload_db_audits(int32_t db);

// ---- The trail.
// The trail table's id in db, 0 when it does not exist.
int32_t audit_trail_id(int32_t db);
// Whether obj is the trail table of db: only holders of the audit right
// read or change it.
bool is_audit_trail(int32_t db, int32_t obj);
// Forgets the cached trail id (the table was created).
void forget_audit_trail(int32_t db);

// Registers an event of the running command with the setting find_audit_def
// gave; written by audit_command_end.
void audit_reg(int kind, int db, int schema, int obj, const char* name, int obj_type, int action, int setting);
// The frame's audit step: when enable_audit is on, the thread's compile
// mode is 0 and the session is not internal, registers the event when the
// user's setting for kind on obj is not 0.
void audit_step(int kind, int schema, int obj, const char* name, int obj_type, int action);
// One audited use of a table, view or sequence by a plan (kind 16-19), kept
// with the plan so that every run of a kept plan is audited as its first.
struct AuditUse {
  int32_t kind;
  int32_t schema_id;
  int32_t obj_id;
  int32_t obj_type;
};
// Registers, as audit_step does, the event of each use the thread's user
// is audited for.
void audit_uses(const AuditUse* uses, int32_t n);
// Drops the events registered since `from` unwritten (a statement analysed
// now but run later).
void audit_discard(int from);
// Writes the events registered since `from` that the success or failure
// asks for (err_code: the statement's error number, 0 on success) and
// drops them from the list. A failed write is recorded in the event log and
// goes no further, so that the statement keeps its own result.
void audit_command_end(int from, bool success, int err_no);
// Events registered so far on this thread (a command's start mark).
int audit_pending();

// A login to db as user (0: no such user) from ip, written at once when
// the setting of audit kind LOGIN asks for it; nothing without a
// transaction on the thread.
void audit_login(int32_t db, int32_t user, const char* user_name, const char* ip, bool success);

// Fills g_ddl_notice_hooks.audit_notify and remove_db_audits.
void register_audit_hooks();

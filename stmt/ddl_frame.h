// The frame every DDL statement runs in: the session's open transaction is
// committed first, the statement runs in a read-write transaction of its
// own, commits, drops the stores it queued for dropping, and the session's
// transaction is begun again when one was open. On any error the queued drops
// are forgotten, the statement's transaction is rolled back and the error is
// raised again unchanged. Also the codes, lock ids and waits the handlers
// share.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/error.h"

struct Table;

// Global lock ids of DDL (taken in X).
uint64_t ddl_db_lock_id(int32_t db);        // creation, replacement and drops of the database's objects
uint64_t db_lock_id(int32_t db);            // the database itself
uint64_t security_lock_id(int32_t db);      // users and roles
uint64_t obj_lock_id(int32_t db, int32_t obj);

// The wait of a statement on an existing object: its WAIT value when above
// 0, at most 300000 ms; otherwise the ddl_timeout setting.
int ddl_wait_ms(int32_t wait);

// A new global store for table `table_id`'s data (kind 0 rows, 2 LOBs) in
// the table's group, dropped again when the transaction rolls back.
uint32_t new_table_store(int32_t db, int32_t table_id, int copies, int kind);

// What the frame saved of the session's transaction before committing it.
struct DdlTrans {
  bool was_active = false;
  bool read_only = false;
};
// Drops table id's cached descriptor here and, by notice, on the other
// nodes: the next open reads the catalog as it then stands.
void close_cached_table(int32_t db, int32_t id);
// DDL statements this node committed since it started: something compiled
// before one of them (a routine that did not compile) may compile now.
extern std::atomic<uint64_t> g_ddl_commits;

// Steps before the statement's work: clears the recorded error, commits the
// session's transaction (its errors reach the caller unframed) and begins a
// read-write one, which no command inside the statement commits.
DdlTrans ddl_begin();
// Commits, drops the queued stores and begins the session's transaction again.
// An error of the commit goes through ddl_fail.
void ddl_end(const DdlTrans& saved);
// The failure path: forgets the queued drops, rolls back and closes the
// statement's transaction, begins the session's again and raises the caught
// error again (same level and number).
[[noreturn]] void ddl_fail(const DdlTrans& saved, const QVEx& ex);
// ddl_fail without the raise, for a failure that is not a numbered error
// (a library exception), which the caller throws on.
void ddl_abort(const DdlTrans& saved);

// Whether a statement with node clause `node` (0 this node, -1 every live
// node, n node n) runs here alone. Raises 1125 for a node that is not alive
// and 245 while other live nodes would have to run it (for statements that
// are not carried to other nodes).
bool node_clause_here(int32_t node);

// Where a statement that other nodes can run goes: NODE_HERE for this node
// alone (no clause, this node named, or every node with no other alive),
// NODE_EVERY for every live node, else the live node named. Raises 1125
// before anything is done for a named node that is not alive.
constexpr int32_t NODE_HERE = -1, NODE_EVERY = 0;
int32_t node_clause_target(int32_t node);

// The calls that carry a statement to other nodes (filled by the cluster
// layer; null without one). `node` is NODE_EVERY or a node id; each raises
// the error of a node that failed after every node answered.
struct TFile;
struct NodeDdlHooks {
  void (*cre_dir)(uint16_t node, const char* path);
  void (*cre_space)(uint16_t node, const char* name, const TFile* files, int n, int kind);
  void (*add_space_file)(uint16_t node, const char* name, const TFile& file);
  void (*chg_space_file)(uint16_t node, const char* name, const TFile& file);
  void (*conn_policy)(uint32_t first, uint32_t last, const char* user, const char* database, int32_t action,
                      int32_t list, bool every, uint16_t node);
  // An automatic extension of table (db, table) made here, count partitions
  // from position on: the other nodes caching the table read its partitions
  // again. Errors of those nodes are dropped.
  void (*extend_parti)(int32_t db, int32_t table, int32_t position, int32_t count);
};
extern NodeDdlHooks g_node_ddl;

// Whether the session's user owns the object (owner) or is an
// administrator: giving an object away needs that, not the ALTER right.
bool owner_or_admin(int32_t owner);
// The same for a given user of the current database.
bool user_owner_or_admin(int32_t user, int32_t owner);

// Writes the running statement's text to the command log when reg_ddl is
// on and the thread serves a connection.
void ddl_log_command();

// Captures the running statement for the modification log (action of
// ModiAction, catalog/cata_index_ddl.h): its schema, object kind and id, the
// table whose columns it defines or null, and force (sent even when nothing
// is registered: column and partition changes of a table). Nothing without
// a sender or a statement text. ddl_capture_masked sends the text with its
// password literals masked (user and link statements).
void ddl_capture(int32_t action, int32_t schema, int32_t obj_kind, int32_t obj_id, const Table* t = nullptr,
                 bool force = false);
void ddl_capture_masked(int32_t action, int32_t schema, int32_t obj_kind, int32_t obj_id);
// ddl_capture of the object that name ("schema.name" or in the current
// schema) finds now, with its schema, kind and id; nothing when none.
void ddl_capture_named(int32_t action, const char* name);

// Runs body inside the frame.
template <class Body>
void run_ddl(Body&& body) {
  DdlTrans saved = ddl_begin();
  try {
    body();
  } catch (const QVEx& ex) {
    ddl_fail(saved, ex);
  } catch (...) {
    ddl_abort(saved);
    throw;
  }
  ddl_end(saved);
}

// Stored procedures and functions: their SYS_PROCEDURES rows, and the
// compiled routine each node keeps in the catalog cache. A routine is
// compiled on its first open from the DEFINE text of its row, under the
// routine's catalog-object lock (S to run, X to replace); one that does not
// compile opens invalid. Invalidating it (a dependency changed) or
// replacing it removes the cached record from the cache; a session that
// still runs the old one keeps it until it releases it, so a record is
// never changed in place once others may run it. References: the cache's,
// each running activation's and each unit whose code or plans call into it
// (UnitLinks, pl/procedure.h); the last release frees it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pl/procedure.h"
#include "query/qv_parse_func.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"

struct List;

struct StoredProc : QVDBObj {
  Procedure* proc;             // null when invalid
  RoutineDesc desc;            // what the analysis reads
  uint8_t valid;
  std::atomic<int32_t> users;  // the cache's reference and each acquire
  uint64_t ddl_gen;            // g_ddl_commits when it was compiled
  int64_t retired_at;          // out of the cache for a new compile (us)
  UnitLinks links;             // the units its code and plans call into
  std::atomic<uint8_t> left_cache{0};  // replaced or dropped: no longer the routine's record
};

// The row of a routine to register or replace.
struct ProcReg {
  int32_t db = 0;
  int32_t schema = 0;
  int32_t owner = 0;
  int32_t id = 0;
  const char* name = nullptr;
  const char* language = "PLSQL";
  const char* ret_type = nullptr;  // type name text, null for a procedure
  const char* define = nullptr;    // the CREATE text
  bool is_sys = false;
};

// Writes the SYS_OBJECTS and SYS_PROCEDURES rows (REQUIRES: a current
// transaction); 277 when the name is taken.
void register_proc(const ProcReg& r);
// Rewrites the routine's row with the new text, marks it valid, removes the
// cached record and invalidates the routine's dependants, under the X lock.
void replace_proc(const ProcReg& r);

// The routine by name ("schema.name" or plain, schema below 1 the current
// one) after taking its catalog-object lock in `mode`; null when there is
// none. Raises 900 when the lock is not granted in time.
StoredProc* open_procedure(int32_t db, int32_t schema, const char* name, LockT mode);
// The cached routine of the id, else loaded, compiled and cached; null
// when the id has no routine row.
StoredProc* open_procedure(int32_t db, int32_t id);
// Takes the cached routine of the id (if any) out of the cache for good:
// the next open compiles it again, while the old record stays for whoever
// was compiled against it, runs it or planned a client's statement with it
// under its S lock (which does not keep this out).
void shelve_procedure(int32_t db, int32_t id);
// A reference that keeps the record alive past a replacement.
StoredProc* acquire_procedure(StoredProc* p);
void release_procedure(StoredProc* p);
// Counts the cached unit records made and freed (live_unit_records).
void count_unit_record(int delta);

// A unit an earlier change invalidated (its row's VALID false) compiled
// again: what it depends on now (the access list of its compile) is
// recorded and its row marked valid, in a transaction of its own, so that
// the opener's transaction (perhaps a read) writes nothing. When that fails
// the row stays invalid and the next load tries again. A unit whose X lock
// the current transaction holds (the running DDL statement invalidated it)
// is recorded in that transaction instead.
void revalidate_unit(int32_t db, int32_t type, int32_t owner, int32_t id, List* access);
// Installs the routine kind's close and the analysis' open_procedure hook.
void register_stored_routines();

// The table manager: opening tables by name or id under their catalog-object
// lock (global, kind 2, held by the transaction until it ends), the cached
// descriptors, loading a descriptor from SYS_TABLES and SYS_COLUMNS on a
// miss (serialised per database on this node by the namespace lock, with a
// second cache look-up under it, so a table is loaded once), closing and
// freeing descriptors, and the list of opened tables.
//
// Temporary tables live in the session's list (DBC::temp_tables): its local
// temporary tables, which have no catalog rows, and its private instances
// of global temporary tables, whose definition is in the catalog. Their
// rows, index entries and large objects are in temporary stores, dropped
// when the instance closes; nothing of them is logged or survives a restart.
#pragma once

#include <cstdint>

#include "storage/lock_mode.h"

struct DBC;
struct List;
struct MemCtx;
struct Sequence;
struct Table;
struct TType;

// Services of the layers above that a loaded descriptor uses; each null
// until its owner registers it, and a null service is skipped (no default
// value, serial sequence, trigger; the stored row count kept). Checks are
// compiled by the row layer (catalog/row_layer_hooks.h).
struct TableLoadHooks {
  void* (*parse_default_val)(MemCtx* mem, const char* text, const TType* type, int32_t scale);
  Sequence* (*open_sequence)(int32_t db, int32_t seq_id);
  void (*close_sequence)(Sequence* seq);
  List* (*load_triggers)(Table* t);
  void (*close_triggers)(Table* t);
  int64_t (*row_num)(Table* t, bool iot);
};
extern TableLoadHooks g_table_load_hooks;

// Once at start-up (boot step "table manager"): the empty opened list.
void init_table_mgr();

// By name: "name" or "schema.name". The session's local temporary table of
// that name comes first; a global temporary table gives the session's
// instance (made on first use). Null for a name that is neither a table
// nor a system table ("SYS_..." and "DUAL" in either case go to the system
// tables). Raises 279 for a second "." or an over-long name, 280 for an
// unknown schema, 900 when the lock is not granted within timeout_ms, 191
// when the catalog row carries another id, 220 for a partition key naming
// no column, and what the loaders raise.
Table* open_table(int32_t db, const char* name, LockT mode, int timeout_ms);
// By id (a temporary instance of the session without lock); null (lock
// released) when the id is no table.
Table* open_table(int32_t db, int32_t id, LockT mode);
// Only a cached table, under the lock; null (lock released) otherwise.
Table* open_cached_table(int32_t db, int32_t id, LockT mode);

// The session's temporary instance of that name ("name" or "schema.name",
// the thread's schema for a plain name), or null. Raises 279 and 280 as
// open_table does.
Table* get_temp_table(const char* name);
// A local temporary table under construction: a temporary id, the ids and
// name given, field_num zeroed columns for the caller to fill. Not yet on
// the session's list. Raises 245 outside a session.
Table* new_local_temp_table(int32_t db, int32_t schema, int32_t owner, const char* name, bool on_commit_del,
                            int field_num);
// Gives the filled table its stores and puts it on the session's list; on
// failure it is discarded and the error passed on.
void publish_local_temp_table(Table* t);
// Frees a local temporary table that is not on the session's list, with
// its stores and its id.
void discard_local_temp_table(Table* t);
// Closes every temporary instance of the connection (session end, USE).
void close_temp_tables(DBC* conn);

// Releases what the descriptor holds (keep non-zero: the memory and the
// cached store records stay for the caller); unlinks and uncaches it. A
// temporary instance is always freed, its stores dropped and it leaves the
// session's list. Null is ignored.
void close_table(Table* t, int keep);
// Frees a half-built descriptor.
void free_table(Table* t);
// Links the table at the front of the opened list.
void add_opened_table(Table* t);
// Whether the table is on the opened list.
bool is_opened_table(const Table* t);
// Sets (on) or clears the modi_flags bit of every opened table of database
// db and, when schema is not 0, of that schema, under tables_lock.
void set_opened_modi_bit(int32_t db, int32_t schema, uint8_t bit, bool on);

// Loads the descriptor from the catalog (exposed for the change notices
// that reload a table): null for a missing or offline row, an unsupported
// kind, or damaged columns.
Table* disk_open_table(int32_t db, int32_t schema, int32_t id, const char* name);

// Table partitions and statistics.
// Reads SYS_PARTIS / SYS_SUBPARTIS into names, bounds, online bits and slot
// stores (t->mem) and loads the stores. False for damaged rows (a number
// outside the table, a missing partition, too few store numbers, a bound
// that does not fit the key).
bool load_table_partis(Table* t);
// Columns that form a single-column primary or unique key: repeat rate 1.
void compute_field_repeat(Table* t);
// Re-read from the catalog: ANA_FLAG of the columns; ANA_POLICY, ANA_PERIOD,
// ANA_THRESHOLD, ANA_LEVEL; the column statistics.
void reget_table_col_cfg(Table* t);
void reget_table_stat_cfg(Table* t);
void reget_table_stats(Table* t);
// A HISTOGRAM text "n[v1,v2,...]" into mem: int32 count then n doubles (the
// count holds the values read, at most n); null without "[" or a count.
void* parse_histogram(MemCtx* mem, const char* text);

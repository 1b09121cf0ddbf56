// The table manager: opening tables by name or id under their catalog-object
// lock (global, kind 2, held by the transaction until it ends), the cached
// descriptors, loading a descriptor from SYS_TABLES and SYS_COLUMNS on a
// miss (serialised per database on this node by the namespace lock, with a
// second cache look-up under it, so a table is loaded once), closing and
// freeing descriptors, and the list of opened tables.
//
// Temporary tables live in the sessions' lists, which come with the client
// sessions; until then no temporary table is found or loaded.
#pragma once

#include <cstdint>

#include "storage/lock_mode.h"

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

// By name: "name" or "schema.name". Null for a name that is neither a table
// nor a system table ("SYS_..." and "DUAL" in either case go to the system
// tables). Raises 279 for a second "." or an over-long name, 280 for an
// unknown schema, 900 when the lock is not granted within timeout_ms, 191
// when the catalog row carries another id, 220 for a partition key naming
// no column, and what the loaders raise.
Table* open_table(int32_t db, const char* name, LockT mode, int timeout_ms);
// By id; null (lock released) when the id is no table.
Table* open_table(int32_t db, int32_t id, LockT mode);
// Only a cached table, under the lock; null (lock released) otherwise.
Table* open_cached_table(int32_t db, int32_t id, LockT mode);

// Releases what the descriptor holds (keep non-zero: the memory and the
// cached store records stay for the caller); unlinks and uncaches it. Null
// is ignored.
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

// Loading the index descriptors of a table from SYS_INDEXES,
// SYS_IDX_PARTIS and SYS_IDX_SUBPARTIS: key elements from the stored key
// list, the partitioning (shared with the table for a local index, else
// from the index's own key texts and bounds) and the storage of every
// (sub)partition slot, each opened under its global locks
// (cata_idx_reopen.h). A slot that does not open, or a damaged row, leaves
// the index attached but invalid. Runs in the thread that opens the table
// (open_table_indexes) or on a published table (open_table_index); the
// caller has a current transaction.
#pragma once

#include <cstdint>

struct Index;
struct Table;

// Loads every SYS_INDEXES row of the table id in the table's database and
// attaches a descriptor for each; the number attached valid in the low 16
// bits, the number attached invalid shifted left by 16. A non-temporary
// index whose storage failed is reported through g_report_index_invalid.
// Raises 220 for a key naming no column.
int open_table_indexes(Table* t, int32_t table_id);
// Loads the row of that index and attaches it; nothing when the row is
// missing, and a row whose VALID is false only writes the trace
// "OpenIdxErr" "open_table_index(<table>,<index>)".
void open_table_index(Table* t, int32_t index_id);

// Temporary global stores (rows, index entries, large objects) are of this
// kind: never logged, mirrored or kept across a restart.
constexpr int kTempStoreKind = 1;
constexpr int kTempLobStoreKind = 3;
// A new temporary store for an index of temporary table t.
uint32_t new_temp_index_store(const Table* t);
// Attaches to temporary table t an unpartitioned index on a new temporary
// store: keys is the stored key text (parse_index_keys), field_num its
// element count. Raises 220 for a key naming no column, 22 when the keys or
// the store cannot be opened.
struct Index* add_temp_index(Table* t, int32_t index_id, const char* name, int32_t index_type, const char* keys,
                             int32_t field_num, bool unique, bool primary);

// Takes the index off temporary table t, closes it and drops its store (a
// local temporary table's index also gives its temporary id back).
void drop_temp_index(Table* t, Index* x);

// Fills names, bounds and stores of a partitioned index and opens every
// slot; false when a slot failed, a partition row was damaged (its number
// outside the index, too few store numbers) or a slot had no row.
bool load_index_partis(Index* x);
// Column numbers of a stored partition key text into parti_keys /
// subparti_keys (x->mem); a null or empty text leaves the key empty. Raises
// 220 with a name that is not a column.
void parse_parti_keys(Index* x, const char* text);
void parse_subparti_keys(Index* x, const char* text);

// The column numbers of a stored key text of table t (names as
// next_token reads them) in mem; count in n. Raises 220.
int16_t* parse_key_columns(Table* t, struct MemCtx* mem, const char* text, int32_t& n);

// The validity-change task that marks an index invalid in the catalog
// (database id, index id). Set by the module that owns the task; while
// null nothing is queued.
extern void (*g_report_index_invalid)(int32_t db, int32_t index_id);

// INDEX_ID of the first SYS_INDEXES row of the table whose INDEX_NAME
// matches under the catalog case rule; 0 when none (a null name matches
// nothing).
int32_t get_index_id(int32_t db, int32_t table_id, const char* name);
// TABLE_ID of the SYS_INDEXES row of that index id; 0 when none.
int32_t get_index_table_oid(int32_t db, int32_t index_id);

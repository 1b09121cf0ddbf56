// Index storage while a table stays open: opening one (sub)partition slot
// under its global locks, reopening the slots of one or all indexes after
// other nodes changed them, closing an index dropped elsewhere, and the
// tablet splits announced while the table is being opened.
//
// Locks: a slot opens under the global lock of its head store (S) and then
// the table data's (IX), both without a time limit, released in the other
// order; the caller has a current transaction. A table's split_cache and
// split_num are read and written only under its stripe of __op_mutex2
// (table id & 127), the stripe that also orders the table's registration as
// being opened (cache key T0C) against split notices.
#pragma once

#include <cstdint>

#include "storage/gstore.h"

struct Index;
struct Table;

// A tablet split announced while its table was being opened, queued on the
// table's split_cache; record and copies in the table's mem.
struct CachedIdxlet {
  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  int32_t parti_no;   // the index's storage slot
  uint32_t gsto_no;   // the tablet that split
  GStore gstore1;     // the first resulting store; link_no names its chain's head
  GStore gstore2;     // the second resulting store
  void* let;          // copy of the new tablet's descriptor
};

// Number of storage slots: parti_num * subparti_num, 1 without partitions.
int idx_slot_count(const Index* x);

// The head stores of partition row parti_no (PARTI_NO) from its GSTO_NOS
// value: one integer without subpartitions, else subparti_num 4-byte
// numbers in native byte order (subpartition j at bytes 4j..4j+3); entry j
// of heads is slot parti_no * subparti_num + j. False for a damaged row: a
// partition number outside 0..parti_num-1, or a value holding fewer numbers
// than there are subpartitions; heads is not written then.
struct QVVar;
bool idx_parti_heads(const Index* x, int parti_no, const QVVar* gsto_nos, uint32_t* heads);

// Opens the slot's tablet list from head under the slot's global locks, then
// drops the split notices queued for that chain. False when the open failed
// or raised (the error is not passed on); the locks are released either way.
bool open_idx_parti(Index* x, int slot, uint32_t head);

// Reopens every slot of the index with its known head store; a failed slot
// leaves the index invalid and the others are still reopened. The table's
// index-organised index is not reopened.
void reopen_table_indexes(Table* t);
// The same for the index with that id (nothing when there is none); with
// invalidate the index ends invalid whatever the outcome.
void reopen_table_index(Table* t, int32_t index_id, bool invalidate);
// Reloads the table's own store lists and insert controls, reopens its
// indexes and forgets its row count (a truncated table).
void reopen_table_stores(Table* t);

// Detaches the index with that id from the table and frees it with its
// tablet lists and memory context (nothing when there is none). The catalog
// rows are not touched.
void close_table_index(Table* t, int32_t index_id);
// Frees a descriptor no list holds any more: its cached store records,
// tablet lists, context and the descriptor itself.
void free_index_desc(Table* t, Index* x);

// The receiving side of a split notice: when the table is registered as
// being opened, queues a copy of the notice (let: the new tablet's
// descriptor of let_len bytes) and answers true; false when the table is not
// being opened, the split then to be applied to the open index directly.
// Takes the table's stripe. Raises 64 (level 9) when memory runs out.
bool queue_idxlet_split(int32_t db, int32_t table, int32_t index, int32_t slot, uint32_t gsto_no, const void* let,
                        int let_len, const GStore& first, const GStore& second);

// Applies the queued splits to the table's indexes (a notice for an index
// the table does not have is skipped) and empties the queue.
// REQUIRES: the table's stripe of __op_mutex2 held.
void merge_cached_idxlets(Table* t);
// Drops the queued splits of the chain headed by head. Takes the stripe.
void remove_cached_idxlets(Table* t, uint32_t head);

// Checks a B-tree index across its tablets and prints on standard output,
// per slot, "Idx(<index>) parti_no:<slot> part_irow_num=<rows>", then
// "Idx(<table>.<index>) total_irow_num=<rows>"; "BtIdx belet area
// cross:<i>" when tablet i's smallest key lies below the largest key of
// tablet i - 1. A table with automatic partitions holds its access lock (S)
// meanwhile. Raises what the tablet reads raise; 245 for a tablet whose
// major copy is on another node (no remote checks on a single node).
void check_index(Index* x);

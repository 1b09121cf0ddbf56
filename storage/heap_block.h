// Heap rows in the blocks of a local store that is the major copy of a
// global store: choosing the insert block (only the store's last block takes
// inserts), cutting long rows into pieces in the following blocks, replacing,
// updating in place and delete-marking rows, and sequence caches kept in a
// row. Every change writes its undo item and redo record and is mirrored to
// the copies under the store's operation mutex, in store-LSN order.
//
// Lock order: store structure lock (kind 6, IX, to transaction end) → store
// rows lock (kind 7, X; insert and overflowing replace only, never taken
// while a block latch is held) → block latch X → store operation mutex →
// transaction operation mutex (undo only) → redo registration.
//
// Expected outcomes are answered, not raised: 0 done, 47 the store is full,
// 802 the row is already deleted, 1132 not the major copy, 1204 a sequence is
// exhausted. A block that cannot be read raises 329 at level 7.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"

struct Store;
struct Buffer;
struct Row;
struct Record;

// The address of a table row: global store << 32 | block << 16 | slot, and a
// second word that inserts set to 0.
struct ROWID {
  int64_t pos;
  int64_t aux;
};


constexpr int HEAP_BLK_KIND = 1;
constexpr int MAX_ROW_BYTES = 65536;

// Flags of insert, update and delete.
constexpr int HEAP_INPLACE = 1;  // update: the in-place form is allowed
constexpr int HEAP_NO_UNDO = 2;  // no undo item; travels with the mirrored change
// insert: the caller keeps the store's rows users count (note_rows_users) for
// the insert, or no insert chooses among the table's stores by it
constexpr int HEAP_USERS_COUNTED = 8;

// Columns of a SYS_SEQUENCES row read by alloc_seq_cache.
extern int IS_CYCLE_FNO, CACHE_VAL_FNO, CURR_VAL_FNO, MAX_VAL_FNO, MIN_VAL_FNO, STEP_VAL_FNO;

// Bytes a row image of len bytes with nb null-bitmap bytes takes in a slot.
int heap_stored_len(const Row* row);

// The last block when it has room for min(need, block size / 4) bytes under
// the free percentage, else a new last block (redo record 19, control record
// saved). Returns it latched X with its room and index, or null when the
// store has no block left.
Buffer* get_insert_buff(Store* s, int need, int pct, int& room, BlkNo& blk);

// Inserts a row built by make_heap_row; sets its writer and row lock id and
// cuts it into pieces when it is longer than the room left. The row buffer is
// changed only for the duration of the call. REQUIRES: a current read-write
// transaction. Returns 0, 1132 or 47 (rid.pos -1). Raises 230 for a row above
// 65,536 bytes.
int insert_heap_row(Store* s, Row* row, int pct, ROWID& rid, int flags);

// Replaces the row at slot with a new image (prefix already set). In place
// when it fits the slot and the block; otherwise the slot keeps its first
// part and the rest goes to an overflow chain, for which the latch is
// released and taken again (buf is updated). REQUIRES: buf latched X by the
// caller. Returns 0.
int replace_heap_row(Store* s, BlkNo blk, Buffer*& buf, SlotNo slot, Row* row, int flags, bool mirror);

// Applies the record's changed columns (cells with CAP_MODIFIED) to the row.
// The in-place form runs when flags has HEAP_INPLACE, the column counts agree,
// the row is not continued and every new value has exactly its column's stored
// extent; otherwise the row is rebuilt and replaced. The record's cells are
// not changed. Returns 0 or 1132.
int update_heap_row(Store* s, BlkNo blk, SlotNo slot, const Record* rec, int flags);

// Delete-marks the row. Returns 0, 1132, or 802 (traced "DelErr", nothing
// changed) for a row already marked.
int delete_heap_row(Store* s, BlkNo blk, SlotNo slot, int flags);

// Reserves the next cache of the sequence whose SYS_SEQUENCES row is at slot:
// value gets the current value and the row the value after the cache.
// Returns 0, 1132, or 1204 (nothing changed) for an exhausted sequence
// without cycle. Raises 847 at level 7 for a missing store.
int alloc_seq_cache(Store* s, BlkNo blk, SlotNo slot, int64_t& value);

// Redo records 22, 24 and 25, and undo items 105 and 106. Each returns the
// position registered. xlog_reg_part_update logs the cells with the changed
// mark: NULL as length -1, else the value's bytes.
uint64_t xlog_reg_insert(uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len);
uint64_t xlog_reg_replace_tup(uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len);
uint64_t xlog_reg_part_update(uint64_t lsn, uint64_t trans_id, uint32_t cmd_no, uint32_t store, BlkNo blk,
                              SlotNo slot, int64_t undo_pos, const Record* rec);
// REQUIRES: the current transaction's operation mutex is not held.
uint64_t undo_reg_heap_replace(int64_t local_pos, const Row* image, int len, uint32_t cmd_no);
uint64_t undo_reg_part_update(int64_t local_pos, const Row* stored, const Record* rec, uint32_t cmd_no);

// A private copy of rec, in curr_mem(), completed from the row image img: a
// cell neither present nor changed takes the old value (NULL keeping the
// image's width, up to 8 bytes inline, longer ones pointing into img); a
// changed NULL takes the old value's length. The copy borrows from img and
// owns nothing: free it with mc_free while img is still alive.
Record* complete_from_image(const Record* rec, Row* img);

// ---- Single changes of a latched block, shared by the major copy's
// operations (mirror true: the change is also sent to the copies) and the
// copy's mirror appliers (storage/heap_sync.h, mirror false). Each runs its
// store-LSN step, undo item and redo record as the operations above do, under
// the current transaction.
// Opens block index blk of the store as a new heap block (record 19 unless
// temporary) and makes it the store's last block; returned latched X.
Buffer* new_heap_blk_at(Store* s, BlkNo blk);
// A new slot of b holding len bytes; undo 104, record 22, the row counted.
int heap_insert_slot(Store* s, Buffer* b, BlkNo blk, const uint8_t* bytes, int len, int flags, bool mirror);
// The record's changed columns written over their extents of row (the
// in-place form of update_heap_row); undo 106, record 25.
int heap_update_in_place(Store* s, BlkNo blk, Buffer* b, SlotNo slot, Row* row, const Record* rec, int flags,
                         bool mirror);
// The delete mark on row; undo 107, record 26. The caller counts the row.
void heap_mark_deleted(Store* s, BlkNo blk, Buffer* b, SlotNo slot, Row* row, int flags, bool mirror);
// The sequence row's current value; record 29.
void heap_set_seq_val(Store* s, BlkNo blk, Buffer* b, SlotNo slot, int64_t value, bool mirror);

// ---- Import (table importers).
constexpr int HEAP_LOCAL_ONLY = 4;  // import: no major-copy check, no mirroring

// Inserts a row image as insert_heap_row places it, for the table importers:
// the row keeps the prefix the caller built (rid.aux untouched), no row lock
// ids are written, no rows lock, undo, transaction row count or record 22/23
// (new blocks still log record 19). Holds the store structure lock (kind 6)
// in X for the call only. Then the store is dirty and its row count and LSN
// are each one higher; block LSNs stay. A block left behind (full, a piece,
// the head of a cut row) is written through before the next block opens.
// Returns 0, 1132 (unless HEAP_LOCAL_ONLY) or 47 (rid.pos -1). Raises 230.
// REQUIRES: a current transaction (for the store lock).
int import_heap_row(Store* s, Row* row, int pct, ROWID& rid, int flags);
// Takes back a row import_heap_row stored at rid (its index refused it):
// the row is marked deleted as the rollback of an insert marks it (record
// 26), so that no reader ever sees it, and the store's row count is one
// lower again.
void unimport_heap_row(Store* s, ROWID rid);

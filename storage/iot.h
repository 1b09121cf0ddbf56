// Index-organised tablets: one local store holding one key range of an
// index-organised table as a tree of slotted pages whose leaves hold the
// whole rows (BRow) in primary-key order; the key columns are the row's
// first k. The tree is the B-tree tablet's (storage/btree_internal.h) over
// the index-organised shape: the root starts as a leaf at block 0, which
// stays the leftmost leaf; a root split puts a new root on a new block.
//
// Locks: store lock (kind 6) IX for every change, kept by the transaction;
// rows lock (kind 7) IX for an insert, delete or update, X for a split or
// the first row of a tablet. A change's store LSN, mirror call and redo
// record are one step under the store's operation mutex; undo items are
// written with the page latched, before that mutex. Readers take page
// latches only, one at a time.
//
// Answers, not raises: 47 tablet full (insert) or no room for a longer image
// (update), 802 no such row, 1132 not the major copy. 268 a row over 1024
// bytes, 15 a key over 1024 bytes, 847 a missing store, 329 a page that
// cannot be read, a runaway descent or a corrupt slot.
#pragma once

#include <cstdint>
#include <functional>

#include "server/lock_wait.h"
#include "storage/heap_block.h"  // ROWID
#include "storage/iot_page.h"

struct Store;
struct Buffer;
struct BRow;
struct QVVar;
struct Key;
struct Record;
struct BtNLRow;  // separator bytes
struct Btlet;    // descriptor bytes
struct GStore;

inline const uint8_t* brow_bytes(const BRow* r) { return reinterpret_cast<const uint8_t*>(r); }
inline uint8_t* brow_bytes(BRow* r) { return reinterpret_cast<uint8_t*>(r); }

// ---- Formats.
// Descriptor of the tablet whose first row is `row` (8 bytes for the
// low-boundary row), in the current memory context.
Btlet* make_iotlet(const BRow* row, uint32_t gsto_no, int key_count);
// Separator of the row with child `child` (the 6-byte minus-infinity entry
// for the low-boundary row), in the current memory context; raises 15 above
// 1024 bytes. make_prow1: a copy of a separator with another child.
BtNLRow* make_prow(const BRow* row, int16_t child, int key_count);
BtNLRow* make_prow1(const BtNLRow* entry, int16_t child);
// The key against a stored row (bound marks end the comparison).
int key_cmp_brow(const Key* key, const BRow* row);
// Every slot of every leaf (low-boundary and delete-marked rows too).
int iotlet_get_irow_num(Store* s);
// The first row's descriptor of the tablet (its root made when it has none).
Btlet* get_iotlet_info(uint16_t node, uint32_t store_no, int key_count);
// The root leaf of an empty tablet. REQUIRES: the rows lock X.
void iotlet_init_root_page(Store* s);

// ---- Insert and import. The row is built by make_iot_row (undo position
// -1); insert fills its row id, writer and lock id, import its row id.
int insert_iot_row(Store* s, BRow* row, const uint8_t* key_types, uint8_t key_count, ROWID& out, int flags);
int import_iot_row(Store* s, BRow* row, const uint8_t* key_types, uint8_t key_count, ROWID& out);
// The leaf for the row latched X; the path ends with (leaf, last slot not
// above the row).
Buffer* find_insert_page(Store* s, const BRow* row, const uint8_t* key_types, uint8_t key_count, VStack* path);
// Inserts into the full leaf by splitting up the path; releases every latch.
// REQUIRES: the rows lock X.
void iot_split_insert(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, BRow* row,
                      uint8_t key_count, ROWID& out, int flags);
void iot_split_import(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, BRow* row,
                      uint8_t key_count, ROWID& out);
// The rows of the old local store (its rows lock X held by the caller)
// copied into the major copies of a and b, cut at a leaf boundary near the
// middle; b's descriptor (current memory context).
Btlet* split_iotlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types);
// Builds the non-leaf levels over the leaf chain from block 0.
void iotlet_rebuild_nlblks(Store* s, const uint8_t* key_types, uint8_t key_count);
// A tablet loaded from its rows in key order (a split's half): the store
// is emptied, block 0 starts with the low-boundary row, a leaf is closed
// once less than a close_div-th of it is free (each finished leaf a block
// image in the redo log unless the store is temporary, and sent to the
// store's copies when mirror), then the non-leaf levels are built. A row
// that does not fit a fresh leaf, or a chunk with no block left, raises 329.
struct IotLoad {
  Store* s = nullptr;
  Buffer* cur = nullptr;
  int16_t blk = -1;
  int n = 0;
  int close_div = 5;
  bool mirror = false;
};
void iotlet_load_begin(IotLoad& L, Store* s, int n, int close_div, bool mirror);
void iotlet_load_row(IotLoad& L, const uint8_t* r, int len);
void iotlet_load_end(IotLoad& L);
// Releases the leaf in work; the store stays as it is (a later load empties it).
void iotlet_load_abort(IotLoad& L);
// Each row of leaf blk but the low-boundary row, in slot order, handed to
// fn(row, its stored length) under the leaf's shared latch; 329 for a
// leaf that cannot be read.
void iotlet_leaf_rows(Store* s, int16_t blk, const std::function<void(const uint8_t*, int)>& fn);
// The row with row_id from (blk, slot) of the latched page rightwards; the
// buffer holding it (latched X, blk and slot updated), or null with every
// latch released.
Buffer* iot_repos(Store* s, Buffer* latched, int16_t& blk, int16_t& slot, uint64_t row_id);

// ---- Delete, update, images, key checks, row locks.
// With the key types (types, n), the undo items carry the row's key, by
// which a rollback finds the row after a tablet split copied it elsewhere.
int delete_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, int flags, const uint8_t* types = nullptr,
                   uint8_t n = 0);
int update_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, Record* changes, int flags,
                   const uint8_t* types = nullptr, uint8_t n = 0);
// Replaces the row at the slot (stored on at least 42 bytes); releases the
// buffer, latching the block itself (after the redo barrier) when none is
// given.
int replace_iot_row(Store* s, int16_t blk, Buffer* latched, int16_t slot, const BRow* row);
// Item 111 for the change of `before` into `after`; sets after's undo position.
void undo_reg_iot_update(Store* s, int16_t blk, int16_t slot, const BRow* before, BRow* after,
                         const uint8_t* types = nullptr, uint8_t n = 0);
// Current image by row id (NULL when gone), or at a slot of a latched page
// (raises 20 for a slot without a row, releasing the buffer).
void copy_ai_brow(Store* s, int16_t blk, int16_t slot, uint64_t row_id, QVVar* out);
void copy_ai_brow(Buffer* latched, int16_t slot, QVVar* out);
// The undo reader's image for the current reader, or for the id window
// [low, high): its answer (1 an image, 0 none, -1 a broken chain).
int copy_bi_brow(Buffer* latched, int16_t slot, QVVar* out);
int copy_bi_brow(Buffer* latched, int16_t slot, QVVar* out, uint64_t low, uint64_t high);
// The image visible to the current transaction, or NULL; 565 when the
// chain to it was overwritten.
void copy_vi_brow(Store* s, int16_t blk, int16_t slot, uint64_t row_id, QVVar* out);
// Visible rows whose first key fields equal the key, counted up to 2.
int iot_check_ukey(Store* s, const Key* key, int key_count);
int iot_check_fkey(Store* s, const Key* key, int key_count);
// The leaf block where a range read from the key starts (-1 for a tablet
// without a root), slot set to the last entry below the key there.
int16_t iot_seek(Store* s, const Key* key, int key_count, int16_t& slot);
// Row locks: lock_iot_row waits for another transaction's lock under the
// statement's wait clause (server/lock_wait.h), then takes the row's.
void lock_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, int32_t wait_clause = LOCK_WAIT_NO_CLAUSE);
void unlock_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id);

// ---- Replay (1 applied, already applied or not for this copy; 0 no store,
// no chunk, or a slot without a row for 51 and 53).
int redo_iot_init(XItem* item);
int redo_iot_root(XItem* item);
int redo_iot_insert(XItem* item);
int redo_iot_split1(XItem* item);
int redo_iot_split2(XItem* item);
int redo_iot_mark_del(XItem* item);
int redo_iot_del(XItem* item);
int redo_iot_undel(XItem* item);
int redo_iot_update(XItem* item);
// Undo appliers of items 110-112 (registered by init_iot_undo at start-up).
int undo_iot_insert(UndoItem* item);
int undo_iot_update(UndoItem* item);
int undo_iot_mkdel(UndoItem* item);
void init_iot_undo();

// ---- Replicas: the appliers of the major copy's mirror calls.
void on_sync_iot_init(uint32_t store_no, uint64_t seq, int16_t blk);
void on_sync_iot_import(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len);
void on_sync_iot_insert(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len, int flags);
void on_sync_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len, int flags);
void on_sync_iot_delete(uint32_t store_no, int16_t blk, int16_t slot, int flags);
void on_sync_iot_split_insert(uint32_t store_no, const VStack& path, int16_t blk, int16_t slot, const BRow* row,
                              int len, int key_count, int flags);
void on_sync_iot_split_import(uint32_t store_no, const VStack& path, int16_t blk, int16_t slot, const BRow* row,
                              int len, int key_count);

// ---- Mirror calls to the copies (storage/dsync.cpp): init and imports are
// plain changes, the row changes ask for an answer inside the transaction.
void sync_iot_init(Store* s, int16_t blk);
void sync_iot_import(Store* s, int16_t blk, int16_t slot, const BRow* row, int len);
void sync_iot_insert(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags);
void sync_iot_update(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags);
void sync_iot_delete(Store* s, int16_t blk, int16_t slot, int flags);
void sync_iot_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count, int flags);
void sync_iot_split_import(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count);

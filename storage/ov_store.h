// Row overflow stores: one per data tablespace (local stores 3 to 34), each
// the head of a segment of chunk stores whose blocks are handed to any store
// whose rows outgrow their slots. Owns the overflow position and piece
// format, the free list of overflow blocks, writing, replacing, deleting and
// reading piece chains, and the replay of records 23, 27 and 30-33.
//
// Position (u64): chunk store << 32 (0: the owner's own blocks) | block << 16
// | slot. A piece is an overflow slot holding the next stretch of data and an
// 8-byte little-endian next position (0 on the last piece).
//
// Locks: the overflow mutex of an overflow store (number mod 32) guards its
// free list, its segment growth and its control record; it is taken before
// any block latch inside append_ov and free_ov_blks. The owner's store
// operation mutex orders its change counter and its piece records. Callers
// serialise the writers of one owner's chains (rows lock, kind 7, X).
#pragma once

#include <cstdint>

#include "server/xvector.h"
#include "storage/row_pos.h"

struct Buffer;
struct MemCtx;
struct SRow;
struct Store;
struct Tablespace;
struct XItem;

constexpr int OV_STORE_NUM = 32;
constexpr uint32_t OV_FIRST_STORE = 3;
constexpr int OV_BLK_KIND = 1;
constexpr int OV_MIN_FREE = 80;  // a block with less room takes no new piece
constexpr uint16_t OV_NO_SPACE = 0xFFFF;

// Start-up, after the stores are loaded or initialised: takes stores 3-34 as
// the overflow stores of an existing database, or creates them (logged) for
// a new one, the i-th serving the i-th data tablespace. Idempotent.
void init_ov_mgr();
// A new data tablespace takes the first overflow store without a space (its
// record saved). Other kinds, or none left, change nothing.
void init_ov_mgr4new_space(Tablespace* t);
// The overflow store serving a tablespace, or null.
Store* ov_store_of_space(int space_id);
// Forgets the table (tests and shutdown); the store records stay.
void clear_ov_mgr();

// An empty block, latched X, made the head of the owner's overflow chain; a
// chunk is appended to the overflow segment when its free list is empty.
// Null when no chunk can be had. Raises 329 (level 7) for a free block that
// cannot be read.
Buffer* append_ov(Store* owner);
// A block of the owner's chain with at least 80 free bytes, latched X (the
// caller's `current` when it is that block), and the position a new piece
// there takes. Raises 47 (level 3) when no block can be had, 245 for a
// temporary owner (no temporary overflow stores on this node).
Buffer* alloc_ov(Store* owner, Buffer* current, int64_t& pos);
// Writes len (> 0) bytes as a new chain; returns the first piece's position.
int64_t insert_ov(Store* owner, const void* data, int len);
// Overwrites the chain at pos with data, piece by piece at the old lengths,
// extending it with new pieces when it is too short; a shorter value ends at
// the piece where it runs out (the rest stays unreferenced). With append,
// pos is a fresh position from alloc_ov. `first` is the block of pos, latched
// X by the caller and released here unless it is row_buf, which stays.
void replace_ov(Store* owner, Buffer* row_buf, Buffer* first, int64_t pos, const void* data, int len,
                bool append);
// Deletes every piece of the chain at pos (0: nothing).
void delete_ov(Store* owner, int64_t pos);
// Returns the chain of overflow blocks starting at (store, blk) to the free
// lists of their tablespaces' overflow stores; nothing unless ov_reuse is on.
void free_ov_blks(uint32_t store, BlkNo blk);
// Copies up to length bytes of the chain at pos into out and returns the
// count; a broken chain is traced ("OV Error") and yields fewer. Raises 847
// (level 7) for a chunk store that is not here, 329 for an unreadable block.
int copy_ov_data(Store* owner, long long pos, char* out, int length);

// SYS_OV_STORES: per overflow store in order, a row for it (TAIL_NO its last
// store) and one for each following store of its segment (HEAD_NO the head),
// copied under its overflow mutex. Raises 64 when memory runs out.
void sys_ov_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// Records 23 and 27 for one piece; return the redo position.
uint64_t xlog_reg_insert_ov(uint64_t lsn, uint32_t owner, uint32_t piece_store, BlkNo blk, SlotNo slot,
                            const void* bytes, int len);
uint64_t xlog_reg_replace_ov(uint64_t lsn, uint32_t owner, uint32_t piece_store, BlkNo blk, SlotNo slot,
                             const void* bytes, int len);

// Replay routines: 1 done or not needed, 0 when a store named is absent.
int redo_insert_ov(XItem* rec);      // 23
int redo_replace_ov(XItem* rec);     // 27
int redo_init_ov_store(XItem* rec);  // 30
int redo_append_ov(XItem* rec);      // 31
int redo_del_ov(XItem* rec);         // 32
int redo_free_ov_blk(XItem* rec);    // 33

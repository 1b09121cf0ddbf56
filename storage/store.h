// Local stores: one chunk of a data space with an 80-byte control record.
// Records live in memory in batches of 65536 (cata_mem, never freed while
// the server runs) and persistently in the local system space, P = (block
// size - 12) / 80 per block at 12 + (n mod P) * 80. Records 0, 1 and 2 head
// the delayed-drop, dropped and free lists, all chained through next_no.
//
// Locks: the system space's mutex serialises creation and every change of the
// three lists and their counters; store_tab_spin guards batch growth; a
// record is otherwise changed in place under its users' own locks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "storage/lock_mode.h"
#include "storage/row_pos.h"
#include "storage/wal.h"

struct Buffer;
struct XItem;

struct Store {
  uint32_t store_no;
  uint32_t head_no;     // head: last store of the segment; other: the head; list heads: last of list
  uint32_t prev_no;
  uint32_t next_no;
  uint32_t gsto_no;
  int32_t chunk_no;
  uint16_t reserved1;
  uint16_t space_id;    // 0: record not in use
  BlkNo hot_blk_no;
  BlkNo root_blk_no;
  uint32_t ov_sto_no;
  BlkNo ov_blk_no;
  uint16_t reserved2;
  uint8_t flags;        // bits 0-2 type, 4 dirty, 5-6 copy state, 7 delayed drop
  uint8_t flags2;       // bits 0-3 mirror states, 4 head, 5 media error, 6 tablet full, 7 check mark
  uint16_t marks;       // bit 0: a B-tree tablet whose entries may be marked gone
  uint16_t mirror_nid[2];
  uint32_t mirror_sto[2];
  uint32_t row_num;     // dropped store: checkpoint number of the drop
  uint32_t del_num;
  uint64_t dup_mask;    // memory only
  uint64_t lsn;
};
static_assert(sizeof(Store) == 80);

enum StoreState : int { STO_FREE = 0, STO_MAJOR = 1, STO_REPLICA = 2, STO_DROPPED = 3 };
// Store type of large-object tablets (its block 0 is formatted at creation).
constexpr int STO_TYPE_LOB = 2;
constexpr int STO_TYPE_TMP_LOB = 3;  // temporary large-object tablet
constexpr uint8_t STO_DIRTY = 0x10, STO_DELAY_DROP = 0x80;
constexpr uint8_t STO_HEAD = 0x10, STO_MEDIA_ERROR = 0x20, STO_CHECK = 0x80;
constexpr uint16_t STO_GONE_ENTRIES = 1;  // marks
constexpr uint32_t STO_BATCH = 65536;
constexpr uint32_t TMP_STORE_BASE = 0xC0000000u;

// The flags byte is read by inserters without the store's mutex while the
// dirty mark is set and cleared beside them: every access is atomic.
inline uint8_t store_flags(const Store* s) { return __atomic_load_n(&s->flags, __ATOMIC_RELAXED); }
inline int store_type(const Store* s) { return store_flags(s) & 7; }
inline int store_state(const Store* s) { return (store_flags(s) >> 5) & 3; }
inline void set_store_state_bits(Store* s, int st) {
  uint8_t was = store_flags(s);
  while (!__atomic_compare_exchange_n(&s->flags, &was, static_cast<uint8_t>((was & ~0x60) | ((st & 3) << 5)), true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}

// Field access for the row layers. The record is shared and changed in place
// under its users' locks; the LSN only under the store's operation mutex.
inline uint32_t store_number(const Store* s) { return s->store_no; }
inline uint32_t store_gsto_no(const Store* s) { return s->gsto_no; }
inline int store_space(const Store* s) { return s->space_id; }
inline int32_t store_chunk(const Store* s) { return s->chunk_no; }
// The last block (-1 when empty). A heap store's is set, under the store's
// operation mutex, only after the record that formats the block is
// registered; record saves read it beside inserters.
inline BlkNo store_hot_blk(const Store* s) { return __atomic_load_n(&s->hot_blk_no, __ATOMIC_ACQUIRE); }
inline void store_set_hot_blk(Store* s, BlkNo blk) { __atomic_store_n(&s->hot_blk_no, blk, __ATOMIC_RELEASE); }
inline bool store_is_temp(const Store* s) { return store_flags(s) & 1; }  // no redo at all
inline bool store_is_major(const Store* s) { return store_state(s) == STO_MAJOR; }
// A copy left behind by a move, readable until its delayed drop: it takes
// none of the rows written since.
inline bool store_delay_dropped(const Store* s) { return store_flags(s) & STO_DELAY_DROP; }
// Atomic: the mark is set under the store's operation mutex and cleared by
// record saves that do not hold it.
inline void store_set_dirty(Store* s) { __atomic_fetch_or(&s->flags, STO_DIRTY, __ATOMIC_SEQ_CST); }
inline uint64_t store_lsn(const Store* s) { return s->lsn; }
// REQUIRES: the store's operation mutex held.
inline uint64_t store_next_lsn(Store* s) { return ++s->lsn; }

// The space block number of block blk of the store's chunk.
SpaceBlkNo store_space_blk(const Store* s, BlkNo blk);
// The one way to latch a block of a store's chunk: mode LOCK_S or LOCK_X,
// flags as lock_space_buff. A block that cannot be latched is reported
// against the store and raises 329 (level 7). May wait.
Buffer* latch_store_blk(Store* s, BlkNo blk, LockT mode, int flags = 0);
// prefetch_space_buff for a block of the store.
void prefetch_store_blk(const Store* s, BlkNo blk, SlotNo slot, bool row);

extern std::atomic<int64_t> major_num, store_num;
// Under the system space's mutex (at start-up without it).
extern int32_t free_store_num, droped_store_num, delay_drop_num;
extern uint32_t store_batch_num;

// Records per system-space block.
int stores_per_blk();

// New database: batch 0, the three list heads and a free list 3..65535.
void init_stores();
// Start-up: every record of the system space into memory.
void load_stores();
// Frees every batch (under store_tab_spin) and forgets the counters.
void clear_stores();
void statistics_store_num();

// In-memory record or null (absent batch, space_id 0); temporary numbers
// (above 0xBFFFFFFF) are looked up in tmp_store.h.
Store* get_store(uint32_t no);
// Copy of the record, zeros when absent.
void get_store(uint32_t no, Store& out);
// A local store as a reader's copy: store null when this node does not
// hold it; moved when it is held but left behind by a move (its delayed
// drop pending): it lacks the rows written since, and no reader may take
// it for the copy it asked for.
struct CopyLookup {
  Store* store;
  bool moved;
};
CopyLookup get_copy_store(uint32_t no);
// Any record of a present batch, list heads included; null when absent.
Store* store_rec(uint32_t no);
uint64_t get_store_lsn(uint32_t no);
Store* seek_store(Store* s, int n);
// Numbers of the major copies whose record carries STO_GONE_ENTRIES.
std::vector<uint32_t> stores_with_gone_entries();
// (store, global store) of every store in use as a copy of a global store
// that start-up marked for the check whether its global store still lists
// it; stores waiting for their delayed drop are left out.
std::vector<std::pair<uint32_t, uint32_t>> stores_to_check();

// Threads waiting for or holding the rows lock of a global store, counted by
// the heap row paths: a hint for choosing among insertion stores, never a
// lock. Stores whose numbers agree in the low 10 bits share a count.
void note_rows_users(uint32_t gsto, int delta);
bool rows_in_use(uint32_t gsto);
// Counts the caller as a user of an idle store (true), or does nothing
// (false): two callers never both claim one store.
bool claim_rows_users(uint32_t gsto);

// Creates a store: space > 0 a chunk of that space, -1 any data space, 0 no
// chunk. Raises 1144 (system space cannot grow), 47 (no chunk), 329 (first
// block unreadable, after reporting the store error); the system space's
// mutex is released first. Temporary types (bit 0) make a temporary store
// (tmp_store.h); append_store follows the segment's kind.
Store* create_store(uint32_t gsto_no, int type, int state, uint32_t head, uint32_t prev, int space);
Store* append_store(Store* s, int space);
void set_store_state(uint32_t no, int state);
// Free records keep the chunk of their last life for the next store: those
// holding a chunk of `space` give it back (logged). DROP TABLESPACE calls it
// once the space hands out no chunk. Returns how many did.
int release_free_chunks(int space);
// The copy list of a global store: states holds a 2-bit state per copy
// (copy j in bits 2j, 2j+1). Copies elsewhere fill the mirror slots (a major
// recorded as 2); the copy on this node gives the store's new state (0 when
// none is here). Logged and written through. An absent store: nothing.
void set_store_mirror(uint32_t no, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t dup_mask);
// Empties a copy (TRUNCATE): overflow fields cleared, LSN raised and logged,
// the chunk's first block zeroed with the LSN in bytes 0-7, the segment
// forgotten. Raises 329 when the first block cannot be read.
void zero_store(uint32_t no);
// One of the 128 store operation mutexes, by the store number's low 7 bits:
// it makes a change's store LSN, block LSN and redo record one step.
pthread_mutex_t* store_op_mutex(uint32_t store_no);

// Writes one record to its system-space block (raises 328 when the block
// cannot be read). save_store_ctl logs an image when asked; save_store_ctl1
// stamps the block with the given redo position (the block is not written
// before the log reaches it) and writes through unless told not to.
void save_store_ctl(Store* s, bool log, bool write_through);
void save_store_ctl1(Store* s, uint64_t redo_pos, bool write_through = true);
// Writes every record marked dirty (an LSN counter raised by row changes, a
// new last block) to its block, each under its store's operation mutex
// (taken before the system block's latch, as a commit's save does). A checkpoint calls it after taking its redo position and before
// flushing: a block flushed with an LSN its store's saved counter is below
// would make later changes stamp lower LSNs that a restart skips.
void save_dirty_stores();
// Record 18: a whole block image of a store (pages copied or built whole).
#pragma pack(push, 1)
struct XBlkCopy {
  XItem head;
  uint32_t store_no;
  BlkNo blk;
  uint8_t image[];  // g_blk_size bytes, then 6 reserved
};
#pragma pack(pop)
static_assert(sizeof(XBlkCopy) == 22);
// Registers record 18 for block blk of the store; returns its position.
uint64_t xlog_reg_copy_blk(uint32_t store_no, BlkNo blk, const void* image);
// Replay of record 18: the image is written whatever the block held (the
// records of later changes follow it in the log). 0 for a missing store.
int redo_copy_blk(XItem* rec);
constexpr uint32_t XBLK_COPY_TRAILER = 6;
// Logs a record of n images (type 13, 14 or 15 for 1, 2, 3) and returns its position.
uint64_t log_store_images(Store* const* images, int n);
// Replay of store records: 11 (free-list head and created store), 13, 14, 15
// (one, two, three images). Each image replaces the in-memory record and is
// written to its system-space block. Returns 0 for a store number outside
// the batches; raises 328 when the block cannot be read.
int redo_cre_store(XItem* rec);
int redo_store_info1(XItem* rec);
int redo_store_info2(XItem* rec);
int redo_store_info3(XItem* rec);
// Replay of 12 (store emptied: counters cleared, chunk's first block zeroed;
// raises 329 when it cannot be read) and 16 (LSN and counters). Both return
// 0 for a store outside the batches and never lower the LSN counter.
int redo_zero_store(XItem* rec);
int redo_store_lsn(XItem* rec);

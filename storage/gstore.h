// Global store records: the 72-byte GStore record, numbering over master
// groups, the per-group cache of records, their control slots in the group's
// system space (space id g), the free list of numbers, the redo records 6, 7,
// 8 and 10 and the undo item 103 that keep them recoverable.
//
// Locks: each group's cache has a writer-preferring read-write lock; the
// free list and page count of a group change only on a node that serves the
// group, under the group's system-space mutex (all_spaces[g]->mutex).
#pragma once

#include <pthread.h>

#include <cstdint>

#pragma pack(push, 1)
struct GStore {
  uint32_t gsto_no;    // 0: empty slot in messages
  uint32_t link_no;    // head: the tail; other members: the head
  uint32_t next_no;    // next of the list, 0 at its end; free record: next free number
  // A head marked for a truncation (drop_mark bit 1): the head whose bit 2
  // says that truncation began. Zero otherwise and in older records.
  uint32_t trunc_anchor;
  uint64_t obj_key;    // database id << 32 | object id
  // bit 0: dropped by a transaction; the drop is finished at start-up when
  // that transaction committed (its rollback clears the bit).
  // bit 1: a head to empty with the other lists of one truncation; the
  // emptying clears it. bit 2: the truncation anchored here began: start-up
  // empties every list still marked for it (and forgets the marks of one
  // that never began), so that a crash leaves all its lists emptied or none.
  // Zero in older records, so their meaning does not change.
  uint8_t drop_mark;
  uint8_t reserved2[3];
  uint8_t gsto_bits;   // bit 0 head, bits 1-3 kind, bits 4-7 split count
  uint8_t store_sta;   // bits 0-5 three 2-bit copy states, bits 6-7 copy count
  uint16_t node_id[3];
  uint32_t store_no[3];
  uint64_t dup_mask;   // bit k: node k + 1 keeps a duplicate
  uint32_t dup_sto_no; // this node's duplicate store; cache only
  uint32_t reserved3;
  uint64_t lsn;        // raised by one at every change
};
#pragma pack(pop)
static_assert(sizeof(GStore) == 72);

enum GCopyState : int { GCPY_NONE = 0, GCPY_MAJOR = 1, GCPY_REPLICA = 2, GCPY_INVALID = 3 };
constexpr uint32_t TMP_GSTORE_BASE = 0xC0000000u;  // numbers above 0xBFFFFFFF
constexpr uint32_t GSTO_PAGE = 65536;
constexpr uint32_t GSTO_FIXED_END = 200;  // indexes 1..199 fixed, free list from 200

inline bool gsto_in_use(const GStore& r) { return (r.store_sta >> 6) != 0; }
inline int gsto_copy_num(const GStore& r) { return r.store_sta >> 6; }
inline void set_gsto_copy_num(GStore& r, int n) {
  r.store_sta = static_cast<uint8_t>((r.store_sta & 0x3F) | ((n & 3) << 6));
}
inline int gsto_copy_state(const GStore& r, int i) { return (r.store_sta >> (2 * i)) & 3; }
inline void set_gsto_copy_state(GStore& r, int i, int st) {
  r.store_sta = static_cast<uint8_t>((r.store_sta & ~(3 << (2 * i))) | ((st & 3) << (2 * i)));
}
inline bool gsto_is_head(const GStore& r) { return r.gsto_bits & 1; }
inline int gsto_kind(const GStore& r) { return (r.gsto_bits >> 1) & 7; }
inline int gsto_split(const GStore& r) { return r.gsto_bits >> 4; }
inline bool is_tmp_gstore(uint32_t n) { return n >= TMP_GSTORE_BASE; }
inline bool gsto_drop_marked(const GStore& r) { return r.drop_mark & 1; }
inline bool gsto_trunc_marked(const GStore& r) { return r.drop_mark & 2; }
inline bool gsto_trunc_begun(const GStore& r) { return r.drop_mark & 4; }

// Number of master groups G (the cluster's master_grp_num, at least 1).
int gsto_grp_num();
// Group and index of number n: g = (n - 1) mod G + 1, i = (n - 1) div G.
inline int gsto_group(uint32_t n, int G) { return static_cast<int>((n - 1) % static_cast<uint32_t>(G)) + 1; }
inline uint32_t gsto_index(uint32_t n, int G) { return (n - 1) / static_cast<uint32_t>(G); }
inline uint32_t gsto_number(int g, uint32_t i, int G) { return static_cast<uint32_t>(g) + static_cast<uint32_t>(G) * i; }
// Group of an object: (key - 1) mod G + 1 on the 64-bit key.
inline int gsto_obj_group(uint64_t key, int G) { return static_cast<int>((key - 1) % static_cast<uint64_t>(G)) + 1; }
// Control records per system-space block: (block size - 12) / 72.
int gstos_per_blk();

// One group's cache: pages of 65536 records (cata_mem, zeroed, never freed
// while the server runs) behind a page table allocated in full.
struct GStoreTab {
  pthread_rwlock_t lock;  // guards the slots' contents and page creation
  uint32_t page_num;      // one past the highest page created
  GStore** pages;         // GSTO_PAGE pointers
};
// Entry g (1..G) of the groups' caches; null before init_gstore_mgr.
GStoreTab* gstore_tab(int g);

// Start-up: the groups' empty caches, the node-choice mutexes and the
// random seed. Raises the memory error when the page tables cannot be had.
void init_gstore_mgr();
// Frees every page and table (tests and restart within one process).
void clear_gstore_mgr();

// ---- Cache. Slots are addressed by arithmetic only.
// Copy without the lock: false (out untouched) when the page is missing,
// otherwise whether the copied record is in use.
bool cache_get_gstore(uint32_t n, GStore& out);
// The cached slot, or null when its page does not exist.
GStore* cache_get_gstore(uint32_t n);
GStore* cache_get_gstore(int g, uint32_t i);
// Copy under the read lock; false (trace "GSTO_ERR") when absent or not in use.
bool lock_cache_get_gstore(uint32_t n, GStore& out);
// Under the write lock: creates the page if missing and overwrites the slot,
// keeping its dup_sto_no.
void cache_set_gstore(const GStore& r);
// As cache_set_gstore, only when r.lsn is not lower than the cached one.
bool cache_renew_gstore(const GStore& r);
// Overwrites an existing in-use slot whose lsn is not higher than r's.
void cache_update_gstore(const GStore& r);
void cache_clear_gstore(uint32_t n);
// A number raised by every change of a cached record and by the cache's
// clearing: a look-up remembered with an equal number still holds.
uint64_t gstore_cache_epoch();
// On a node that is neither master of the head's group: clears the list's
// cached records from the head until the first one not cached.
void cache_clear_gstores(uint32_t head);
uint32_t get_cache_store_no(uint32_t n);
// Copy count, states, nodes, stores and split count under the read lock;
// outputs untouched when the page is missing.
void cache_pick_copy_info(uint32_t n, int& count, int& states, uint16_t nodes[3], uint32_t stores[3], int& split);

// ---- Control records (on a node that serves the group). Each raises 328
// (level 7) when the control block cannot be latched.
// Writes the record (dup fields as 0); redo_pos != 0 stamps the buffer.
void save_gstore_ctl(const GStore* r, uint64_t redo_pos);
// With log, registers an XSaveGStore first and stamps the buffer with it.
void save_gstore_ctl1(const GStore& r, bool log, bool write_through);
// Writes all 72 bytes (dup fields included) stamped with redo_pos.
void put_gstore_ctl_all(const GStore& r, uint64_t redo_pos, bool write_through);
// Registers the redo record of 1 (type 8) or of the free head and a released
// record (type 10), of the free head and a new record (type 6), of four
// records (type 7); returns its position.
uint64_t log_gstore_images(int type, const GStore* const* recs, int n);

// Under the group's system-space mutex: the next free number of group g,
// taken off the free list, its record filled in rec (lsn raised); the free
// head after the change in head. Grows the group when the list is empty;
// raises 1144 (level 3) when it cannot grow.
uint32_t take_free_gstore(int g, GStore& head, GStore& rec);
// Under the group's system-space mutex: every record of a list back to the
// free list, last released first handed out again.
void release_gstore_ctls(uint32_t head);

// ---- Redo appliers of types 6, 7, 8, 10: each record of the body into the
// cache and its control slot; each returns 1.
struct XItem;
int redo_cre_gstore(XItem* rec);
int redo_append_gstore(XItem* rec);
int redo_save_gstore(XItem* rec);
int redo_save_gstore2(XItem* rec);

// ---- Undo item 103: rollback of the creation of a list drops it (drop) or
// truncates it to its head. REQUIRES: the current transaction.
void undo_reg_new_gstos(uint32_t head, bool drop);
// Undo item 103 with action 2: rollback clears the drop mark of the list.
// Returns false (nothing registered) without an active transaction.
bool undo_reg_drop_mark(uint32_t head);
// Undo item 103 with action 3: rollback cuts the list back to end at its
// member `after`, dropping the stores appended after it (the stores an
// import filled without row undo). REQUIRES: the current transaction, and
// no other writer appending to the list until it ends.
void undo_reg_cut_gstores(uint32_t head, uint32_t after);
// Applies an item 103 while the server runs (sys_state 1). During crash
// recovery (sys_state 5) a drop or unmark is queued for
// drop_recovered_gstores with its mark set or cleared at once, and a cut
// detaches the appended stores at once, marked for the start-up's drop
// (sys_detach_gstores); otherwise nothing. Registered as the undo applier
// of type 103 by init_gstore_mgr.
void undo_new_gstos(const void* item);
// Start-up, once the global stores are mounted, on the node serving their
// groups: clears the drop marks that recovery's rollbacks queued, drops the
// lists those rollbacks created that are still heads of global stores, then
// drops every list still marked (dropped by a committed transaction whose
// delayed drop never ran, or detached by recovery from a list an import
// appended to), then finishes or forgets the truncations a crash
// cut short (sys_finish_gstore_truncs).
void drop_recovered_gstores();

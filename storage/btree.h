// B-tree tablets: one local store holding one key range of an index
// partition as a tree of slotted pages. Block 0 is the root (never a leaf),
// block 1 the leftmost leaf; pages of a level are chained left to right.
// Entries (BtLRow, BtNLRow) and the descriptor (Btlet) are byte layouts
// described in storage/btree_page.h; the pointer types here are opaque.
//
// Locks: inserts and deletes hold the store lock (kind 6) IX, a split X;
// the store LSN, mirror call and redo registration of one change run under
// the store's operation mutex. Descents hold one page latch at a time;
// readers latch shared and take no store lock. A split latches the leaf,
// block 0 and then upward; it releases all after registering its redo group.
//
// Answers, not raises: 47 tablet full, 802 no such entry, 1132 not the major
// copy. A page that cannot be read, a runaway descent or a corrupt slot
// raises 329 at level 7 after report_store_error; a missing store 847.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "server/err_no.h"
#include "server/xvector.h"
#include "storage/btree_page.h"

struct Store;
struct Buffer;
struct BtLRow;   // leaf entry bytes
struct BtNLRow;  // non-leaf entry bytes
struct Btlet;    // descriptor bytes
struct QVVar;
struct Key;
struct KeyEx;
struct Eval;

constexpr uint8_t STO_TABLET_FULL = 0x40;  // Store::flags2
constexpr int BT_FULL_MARGIN = 10;         // blocks kept back for splits

inline const uint8_t* row_bytes(const BtLRow* r) { return reinterpret_cast<const uint8_t*>(r); }
inline const uint8_t* row_bytes(const Btlet* r) { return reinterpret_cast<const uint8_t*>(r); }

// Inserts the entry (n key columns, types the key type bytes). Returns 0, 47
// or 1132. An entry whose key lies within the entries of the leaf the
// thread's last insert into the tablet went to goes there without a
// descent. alone (when given): set when the entry went in with no entry of
// its key in the tablet, judged under its leaf's latch (false decides
// nothing). by_pos: the entry goes among the entries of its key by row
// position (the gone mark left out) where they keep that order, which makes
// finding it again logarithmic; else after them, in arrival order, which
// the unique checks rely on. REQUIRES: a current transaction (store lock).
int btlet_insert(Store* s, const BtLRow* entry, const uint8_t* types, uint8_t n, bool* alone = nullptr,
                 bool by_pos = false);
// Removes the entry with the key and row position; slot 0 of a leaf is only
// marked dead (position all ones). Returns 0, 802 or 1132.
int btlet_delete(Store* s, const BtLRow* entry, const uint8_t* types, uint8_t n);
// Gives the entry with the key and row position the position pos (record
// 81): BT_GONE set marks it gone, which first notes STO_GONE_ENTRIES in the
// store's record (saved and logged). The copies get the leaf's image and
// the store's control fields. Returns 0, 802 or 1132.
int btlet_set_pos(Store* s, const BtLRow* entry, uint64_t pos, const uint8_t* types, uint8_t n);
// Marks count entries of one tablet gone as btlet_set_pos does, each with
// its own record 81, under one store lock: each entry is looked for first
// in the leaf of the one before it, so entries in key order take one latch
// per leaf. before(ctx, i) runs with entry i's leaf latched, before the
// entry changes (its undo item); rc[i] gets 0 or 802. The copies get each
// changed leaf's image once, when the run leaves it. Returns 0, or 1132
// with nothing changed.
int btlet_mark_gone_run(Store* s, const BtLRow* const* entries, int count, const uint8_t* types, uint8_t n,
                        void (*before)(void* ctx, int i), void* ctx, int* rc);
// Removes every entry marked gone and clears STO_GONE_ENTRIES: at start-up,
// when no snapshot can need them; the copies get the changed leaves' images
// and then the store's control fields. Returns the count removed.
int btlet_sweep_gone(Store* s);
// Clears the gone-entries mark of a store that is no copy any more.
void btlet_forget_gone(Store* s);
// Writes the empty tree first when the tablet has none; returns a new
// descriptor in the current memory context (caller frees). Raises 847, 329.
Btlet* get_btlet_info(uint16_t node, uint32_t store_no, int n);
// Descriptor whose low key is the entry's key (current memory context).
Btlet* make_btlet(const BtLRow* entry, uint32_t gsto_no, int n);
// Root {1, 6, 0} of type 4 over leaf 1 holding the minus-infinity entry.
void btlet_init_root_page(Store* s, bool log, bool mirror);
// Descends to the leaf where the entry belongs; returns it latched X with
// the path on the stack (REQUIRES: the stack zeroed).
Buffer* find_insert_page(Store* s, const BtLRow* entry, const uint8_t* types, uint8_t n, VStack* stack);
// Inserts into a full leaf by splitting up the path; releases every buffer,
// the leaf included. REQUIRES: the store lock X.
void btlet_split_insert(Store* s, VStack& stack, int16_t blk, int16_t slot, Buffer* leaf, const BtLRow* entry, int n);
// Appliers of the mirrored changes on a replica (any other copy role:
// nothing done), each writing the copy's own records: 847 for a missing
// store, 329 for a page that cannot be latched or does not take the change,
// 17 for a delete of a slot without an entry.
void on_sync_btlet_init(uint32_t store_no);
void on_sync_btlet_insert(uint32_t store_no, int16_t blk, int16_t slot, const BtLRow* entry, int len);
void on_sync_btlet_split_insert(uint32_t store_no, VStack& path, int16_t blk, int16_t slot, const BtLRow* entry,
                                int n);
void on_sync_btlet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t kept);
void on_sync_btlet_split2(uint32_t store_no, int16_t blk, const uint8_t* head, int n1, const uint8_t* slots, int n2);
void on_sync_btlet_delete(uint32_t store_no, int16_t blk, int16_t slot);
// Record 42 alone; returns its redo position.
uint64_t xlog_reg_btlet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry, int len);

// ---- Checks, boundary keys, rebuild.
int btlet_get_irow_num(Store* s);  // every leaf entry, dead and minus infinity too
int btlet_check_irows(Store* s);   // live entries
// Live entries, printing order and length faults on standard output.
int btlet_check_irows(Store* s, const uint8_t* types, uint8_t n);
// The index rows of a tablet of any family, by the kind of its first leaf:
// a bitmap or full-text tablet counts its leaf entries (the empty first one
// too), a B-tree one its live entries as btlet_check_irows.
int tablet_check_irows(Store* s, const uint8_t* types, uint8_t n);
int check_irow_exist(Store* s, const BtLRow* entry, const uint8_t* types, uint8_t n);
// Samples the key values of local B-tree tablet `store_no` (key_columns
// key columns) from its index pages: for each of the n requested columns k,
// the value of key column key_positions[k] (type id types[k]; a CHAR value
// without its trailing blanks and zero bytes; NULL and empty values left
// out). page_mode 1 takes the root page's entries, 2 those of the level
// above the leaves, 3 every leaf entry; any other prints "optimize mode
// error!!!" and takes nothing. With all, add(k, bytes, len) gets every
// value; otherwise the store's smallest and then its largest value per
// column that saw one. A store this node does not hold gives nothing.
// Each page is read under a shared latch let go before the next; a level
// is followed along its next-page numbers at most a chunk's blocks long.
// Raises 329 for a page that cannot be read.
// REQUIRES: 0 <= key_positions[k] < key_columns.
void analyze_idx_store(uint32_t store_no, int key_columns, int n, const int* key_positions, const int32_t* types,
                       int page_mode, bool all, const std::function<void(int k, const uint8_t* bytes, int len)>& add);
// Fill cells[0..n) with the key of the last (first) entry; cleared cells
// for a missing store or a minus-infinity entry.
void btlet_get_max_val(uint32_t store_no, QVVar* cells, int n);
void btlet_get_min_val(uint32_t store_no, QVVar* cells, int n);
// The row positions of the live entries of the first (high: last) leaf, in
// key order; none for a missing store.
void btlet_end_positions(uint32_t store_no, bool high, std::vector<uint64_t>& out);
// Builds the non-leaf levels over the leaf chain from block 1 (sum: the
// separators' size, entry length + 4 each); sets root_blk_no 0.
void btlet_rebuild_nlblks(Store* s, int n, int sum, bool log);
// Bulk load of an emptied tablet store (a split's halves): entries in key
// order go to a leaf chain from block 1, a leaf closed once less than a
// fifth of it is free and logged as a block image; the end builds the
// non-leaf levels. Abort releases the open leaf after an error. The bitmap
// tablet loads through the same calls (bmplet_load_begin).
namespace bt {
struct TreeShape;
}
struct BtLoad {
  const bt::TreeShape* shape;
  Store* s;
  int n;
  bool log;
  Buffer* cur;  // the open leaf, latched X
  int16_t blk;
  int sum;      // the separators' size for the rebuild
};
void btlet_load_begin(BtLoad& L, Store* s, int n, bool log);
void btlet_load_row(BtLoad& L, const uint8_t* e, int len);
void btlet_load_end(BtLoad& L);
void btlet_load_abort(BtLoad& L);
// Rewrites an older tablet (a leaf chain from block 0, no non-leaf pages).
void convert_btlet_format(Store* s, int n, bool mirror);

// ---- Look-ups (every page latched shared, positions appended in index order).
// Equality: 1 when an entry of position stop was met; the positions are
// then those before its last entry (stop itself never appended).
// While one lives on the thread, its tablet inserts come in key order: a
// remembered leaf that does not take the next entry is not passed over for
// the inserts after it.
class BtletSortedInserts {
 public:
  BtletSortedInserts();
  ~BtletSortedInserts();
  BtletSortedInserts(const BtletSortedInserts&) = delete;
  BtletSortedInserts& operator=(const BtletSortedInserts&) = delete;

 private:
  bool was_;
};

int btlet_get_rowposs(Store* s, Key* key, int columns, long long stop, XVector1K<long long>& out);
// One IN-list key, reusing the latched path in cache[6].
void btlet_get_rowposs(Store* s, Key* key, int columns, Buffer** cache, XVector1K<long long>& out);
// IN list keys[first .. first+count), under the store lock IS.
struct KeyEx {
  Key* key;
};
void btlet_get_rowposs(Store* s, XVector<KeyEx*>& keys, int columns, int first, int count,
                       XVector1K<long long>& out);
// Condition tested on a leaf entry before its row position is collected:
// the evaluator above storage reads the key columns of `entry` (the leaf
// entry bytes) and computes `cond` against workspace `ws`; true keeps it.
struct EntryFilter {
  Eval* cond;
  char* ws;
};
extern bool (*g_entry_filter_eval)(const EntryFilter& f, const uint8_t* entry);
// Range low..high (both inclusive, per column), each entry tested against
// filter (null: none) under its leaf's shared latch.
void btlet_get_rowposs(Store* s, Key* low, Key* high, int columns, const EntryFilter* filter,
                       XVector1K<long long>& out);

// ---- Mirroring to the copies (storage/dsync.cpp): the change as the copy
// repeats it, posted to the usable copies (nothing when there is none) and
// the duplicates; never awaited here, the transaction drains the copies'
// nodes before its statement or commit ends. Called under the store's
// operation mutex (a split insert: under the store lock X), before the
// change is counted. split1/split2 and the format conversion have no
// caller; their copies apply them when they come.
void sync_btlet_init(Store* s);
void sync_btlet_convert_format(Store* s, int n);
void sync_btlet_insert(Store* s, int16_t blk, int16_t slot, const BtLRow* entry, int len);
void sync_btlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BtLRow* entry, int len,
                             int n);
void sync_btlet_split1(Store* s, int16_t blk, int16_t next, int16_t kept);
void sync_btlet_split2(Store* s, int16_t blk, const Block* b);
void sync_btlet_delete(Store* s, int16_t blk, int16_t slot);
void sync_block_data(Store* s, int16_t blk, const Block* image, bool log);
void sync_store_ctl(Store* s);

// R-tree tablets: one local store holding a tree of fixed-entry pages.
// Leaves (kind 14) hold (rectangle, row position) entries, inner pages
// (kind 16) (rectangle covering everything below, child block) entries,
// packed from byte 24 in insertion order. The root starts as a leaf on the
// store's first block and moves (Store::root_blk_no, -1 while empty).
//
// Changes run on the major copy under the store-structure lock (kind 6) in
// mode X; searches take it in S, so they never meet a change half done. A
// page split is logged as one redo group; every other change as one record
// (55-61). Every walk is bounded by the chunk's block count and the height
// limit, every page is checked before use: a damaged page raises 329.
// Results: 0 done, 47 the tablet has no room for a split, 802 nothing to
// delete, 1132 not the major copy.
#pragma once

#include <cstdint>
#include <vector>

#include "server/xvector.h"
#include "storage/btree_page.h"
#include "storage/rtree.h"
#include "storage/wal.h"

struct Buffer;
struct Store;

constexpr int RT_LEAF = 14, RT_INNER = 16;
constexpr int RT_LEAF_LEN = 40, RT_INNER_LEN = 34;
// A page with fewer free bytes than this is full.
constexpr int RT_FULL_BELOW = 40;
// Levels a descent may pass (the path's capacity).
constexpr int RT_MAX_HEIGHT = 39;
// Blocks a split needs left in the chunk.
constexpr int RT_SPLIT_MARGIN = 10;

#pragma pack(push, 1)
struct RtLRow {
  Rect r;
  uint64_t pos;
};
struct RtNLRow {
  Rect r;
  int16_t child;
};
// The tablet's descriptor: its global store and the rectangle covering its
// entries (x1 > x2 when it has none); full is 0 (kept for the layout).
struct Rtlet {
  uint32_t gsto_no;
  uint32_t full;
  Rect cover;
};

// ---- Redo records 55-61 (head: XItem, whose lsn is the store's change
// sequence of the change).
struct XRtInit {  // 55: the first entry makes the root leaf
  XItem head;
  uint32_t store_no;
  int16_t blk;
  Rect r;
  uint64_t pos;
  uint16_t unused;
};
struct XRtRoot {  // 56: a new inner root of two entries
  XItem head;
  uint32_t store_no;
  int16_t blk;
  Rect r1;
  int16_t child1;
  Rect r2;
  int16_t child2;
};
struct XRtBound {  // 57: an inner entry's new rectangle
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  Rect r;
};
struct XRtNLInsert {  // 58: an inner entry written at the slot
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  Rect r;
  int16_t child;
};
struct XRtInsert {  // 59: a leaf entry written at the slot
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  Rect r;
  uint64_t pos;
};
struct XRtSplit {  // 60: the first n bytes of a page after a split
  XItem head;
  uint32_t store_no;
  int16_t blk;
  uint16_t n;
  uint8_t image[];
};
struct XRtDel {  // 61: the leaf entry at the slot removed
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
};
#pragma pack(pop)
static_assert(sizeof(RtLRow) == RT_LEAF_LEN);
static_assert(sizeof(RtNLRow) == RT_INNER_LEN);
static_assert(sizeof(Rtlet) == 40);
static_assert(sizeof(XRtInit) == 64);
static_assert(sizeof(XRtRoot) == 90);
static_assert(sizeof(XRtBound) == 56);
static_assert(sizeof(XRtNLInsert) == 58);
static_assert(sizeof(XRtInsert) == 64);
static_assert(sizeof(XRtSplit) == 24);
static_assert(sizeof(XRtDel) == 24);

// Area as the heuristics use it: 0 for an empty or flat rectangle, the
// largest double for an infinite one.
double rect_area(const Rect& r);
Rect rect_cover(const Rect& a, const Rect& b);
// Whether o holds i whole.
bool rect_holds(const Rect& o, const Rect& i);
// The rectangle of no entry (x1 > x2).
Rect rect_none();

// Adds the entry. 47 when a full leaf meets a chunk with fewer than 10
// blocks left (nothing is changed then), 1132 on a copy that is not major.
int rtlet_insert(Store* s, const RtLRow* e);
// Removes the leaf entry with e's rectangle and position (802: none).
int rtlet_delete(Store* s, const RtLRow* e);
// Whether the tablet holds the entry.
bool rtlet_has(Store* s, const RtLRow* e);
// Appends the position of every leaf entry meeting one of the n rectangles
// (edges touching count), once per entry, in page order. 847 without a store.
void rtlet_get_rowposs(Store* s, int n, const Rect* rects, XVector1K<long long>& out);
// The descriptor (current memory context): the rectangle of the root's
// entries. 847 for an unknown store.
Rtlet* get_rtlet_info(uint16_t node, uint32_t store_no);
// Every inner rectangle holds its child's entries (a leaf may be empty)
// and every leaf lies at the same depth; entries gets the number of leaf
// entries. False otherwise.
bool rtlet_check(Store* s, int64_t* entries);

// ---- Division of a full tablet and the build pipe.
//
// The tablet's leaf blocks in two sets (each array has room for a chunk's
// blocks; the counts start at 0): the top entries (the root's when it has
// more than 3, else those of the root's children) are divided from the two
// that waste most together, each other joining the set it grows least
// within a quota of 60 %, and each set lists the leaves below its entries
// in entry order. REQUIRES: no change runs on the tablet (a division holds
// its store-structure lock X).
void rtlet_split_blks(Store* s, int16_t* set1, int& n1, int16_t* set2, int& n2);
// Appends the leaf blocks below blk (blk itself when depth is 0).
void collect_blknos(Store* s, int16_t blk, int16_t* set, int& n, int depth);
// Builds the inner levels over leaf blocks 0..n-1 from block n on and sets
// the root (-1 for n = 0, block 0 for n = 1); every page goes to the copies
// and, when log is set, to the redo log as a block image. Saves the store
// record.
void rtlet_rebuild_nlblks(Store* s, int n, bool log);

// Writes leaf entries into an empty store as leaf blocks 0, 1, ... (each
// page logged as a block image unless the store is temporary), then the
// inner levels over them. A leaf takes at most `fill` entries (0: as many
// as fit).
struct RtLoad {
  Store* s = nullptr;
  Buffer* cur = nullptr;
  int16_t blk = -1;
  int fill = 0;
  int leaves = 0;
};
void rtlet_load_begin(RtLoad& L, Store* s, int fill);
// Adds an entry; false (nothing added) when the chunk has no block left.
bool rtlet_load_row(RtLoad& L, const RtLRow& e);
// Ends the current leaf (the next entry starts a new one).
void rtlet_load_break(RtLoad& L);
void rtlet_load_end(RtLoad& L);
void rtlet_load_abort(RtLoad& L);
// Streams the entries of the given leaf blocks of `from` into the empty
// store `to`, one leaf for each, and builds the levels above them.
void rtlet_copy_leaves(Store* from, const int16_t* set, int n, Store* to);
// The entries of leaf block blk of `from` (40 bytes each, in slot order)
// into img; a block outside the store or of another kind is a store error.
void rtlet_leaf_entries(Store* from, int16_t blk, std::vector<uint8_t>& img);
// One leaf of the empty store being loaded from the entries in img (a
// multiple of 40 bytes); 47 when the chunk has no block left.
void rtlet_load_leaf(RtLoad& L, const uint8_t* img, size_t len);
// Leaf entries per page.
int rtlet_leaf_capacity();
int rtlet_inner_capacity();

// Replay of records 55-61: 0 when no store has the record's number, else 1.
// 55, 56 and 60 rewrite their page; the others apply only to a page older
// than the record, which then takes its LSN.
int redo_rtree_init(XItem* item);
int redo_rtree_root(XItem* item);
int redo_rtree_set_bound(XItem* item);
int redo_rtree_prow_insert(XItem* item);
int redo_rtree_insert(XItem* item);
int redo_rtree_split(XItem* item);
int redo_rtree_del(XItem* item);
// Length of a record 60 (redo type table).
inline uint32_t xrt_split_len(const XItem* r) { return sizeof(XRtSplit) + reinterpret_cast<const XRtSplit*>(r)->n; }

// Mirror senders (storage/dsync.cpp): every message of one insert carries
// the LSN the insert counted first (lsn). A removal goes to the copies as
// the changed block's image and the store's control fields.
void sync_rt_init(Store* s, int16_t blk, const RtLRow* e, uint64_t lsn);
void sync_rt_set_bound(Store* s, int16_t blk, int16_t slot, const Rect* r, uint64_t lsn);
void sync_rt_insert(Store* s, int16_t blk, int16_t slot, const RtLRow* e, uint64_t lsn);
void sync_rt_split(Store* s, const VStack* path, int16_t blk, const RtLRow* e, uint64_t lsn);
// The copy side: each repeats the major copy's change on a replica under
// the store-structure lock X (847 for an unknown store, no effect on a
// store that is not a replica, 329 for a page that does not fit the
// change), stamps the page with lsn and logs it; the store's LSN is raised
// to lsn, not counted (a split counts its pages as the major's did).
void on_sync_rt_init(uint32_t store_no, int16_t blk, const RtLRow* e, uint64_t lsn);
void on_sync_rt_set_bound(uint32_t store_no, int16_t blk, int16_t slot, const Rect* r, uint64_t lsn);
void on_sync_rt_split(uint32_t store_no, VStack* path, int16_t blk, const RtLRow* e, uint64_t lsn);
void on_sync_rt_insert(uint32_t store_no, int16_t blk, int16_t slot, const RtLRow* e, uint64_t lsn);

// Lists of row positions (one position and its packing: row_pos.h). A
// global position (GPos) is a signed 64-bit global store << 32 | block << 16
// | slot, ordered as a signed integer (temporary stores, numbers above
// 0xBFFFFFFF, sort first). A local position (LPos) names a row in one copy:
// read as a little-endian u64 the local store is bits 0-31, the node 32-43,
// the block 44-53 and the row 54-63; ordered by node, store, block, row.
// Lists live in the current memory context and are private to their thread.
// Every operation but the sorts expects sorted input.
#pragma once

#include <cstdint>

#include "server/xvector.h"

using GPos = long long;

struct LPos {
  uint32_t store;
  uint32_t word;  // node bits 0-11, block 12-21, row 22-31
};
static_assert(sizeof(LPos) == 8);

inline LPos make_lpos(uint32_t store, uint32_t node, uint32_t blk, uint32_t row) {
  return LPos{store, (node & 0xFFF) | (blk & 0x3FF) << 12 | (row & 0x3FF) << 22};
}
inline uint32_t lpos_node(LPos p) { return p.word & 0xFFF; }
inline uint32_t lpos_blk(LPos p) { return (p.word >> 12) & 0x3FF; }
inline uint32_t lpos_row(LPos p) { return p.word >> 22; }
inline bool operator==(LPos a, LPos b) { return a.store == b.store && a.word == b.word; }
// Node, store, block and row in one word, in the order positions sort by.
inline uint64_t lpos_key(LPos p) {
  return uint64_t{lpos_node(p)} << 52 | uint64_t{p.store} << 20 | uint64_t{lpos_blk(p)} << 10 | lpos_row(p);
}
inline bool operator<(LPos a, LPos b) { return lpos_key(a) < lpos_key(b); }

// The copy chosen to read one tablet or global store.
struct Tablet {
  uint16_t node;
  uint32_t store;
};
inline bool operator<(const Tablet& a, const Tablet& b) {
  return a.node != b.node ? a.node < b.node : a.store < b.store;
}
inline bool operator==(const Tablet& a, const Tablet& b) { return a.node == b.node && a.store == b.store; }

void sort_rowpos_tab(XVector1K<long long>& list);
void distinct_rowpos_tab(XVector1K<long long>& list);
// The set operations take both inputs over (their pages are released) and
// return a new list. Union: an element of both occurs once; duplicates within
// one list survive. Difference drops every copy of an element found in b.
XVector1K<long long> merge_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b);
XVector1K<long long> intersect_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b);
XVector1K<long long> minus_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b);
void sort_lpos_tab(XVector1K<LPos>& list);
void distinct_lpos_tab(XVector1K<LPos>& list);
// Union without any duplicate; both inputs released and reset to empty.
XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b);
void sort_tablet_tab(XVector<Tablet>& list);
// Local positions of the copies to read, one copy choice per run of one
// global store (mode 3, or odd modes with enable_read_copy2 on, may read a
// copy; others the major copy). in_place: the result takes over the input's
// storage. Sorted; distinct when asked. Raises 847 as get_major_info does.
XVector1K<LPos> GPos2LPos(XVector1K<long long>& list, int mode, bool in_place, bool distinct);

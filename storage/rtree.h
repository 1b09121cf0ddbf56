// R-tree of rectangles with row positions: every leaf entry holds the
// rectangle of one value and the row's global position, every inner entry
// the rectangle covering its subtree. Inserts descend to the child whose
// rectangle grows least and split a full node by the quadratic method; a
// removal tightens the rectangles on its path and drops emptied nodes.
//
// Searches take rectangles read as conditions on an entry (lo, hi): it is
// found when lo.x <= r.x2, hi.x >= r.x1, lo.y <= r.y2 and hi.y >= r.y1 for
// one of them, which for an ordinary rectangle is "meets it, edges
// included". An inner rectangle is the low corner's minimum and the high
// corner's maximum of its children, so a subtree none of whose entries can
// pass is skipped.
//
// Not synchronised: the owner guards a tree (storage/rt_index.h).
#pragma once

#include <cstdint>
#include <vector>

struct Rect {
  double x1, y1, x2, y2;  // low x, low y, high x, high y
};

// The entry rectangle of a stored MBR (xmin, ymin, xmax, ymax as stored):
// corners ordered per axis; an axis without a number (both NaN) spans
// everything, so that no search condition drops it before the predicate.
Rect rect_of_mbr(const double mbr[4]);
// Whether entry rectangle e passes the search rectangle s (see above).
inline bool rect_passes(const Rect& e, const Rect& s) {
  return e.x1 <= s.x2 && e.x2 >= s.x1 && e.y1 <= s.y2 && e.y2 >= s.y1;
}
// Every pair of a and b combined (both conditions at once); an empty list
// when either is empty.
std::vector<Rect> rects_inter(const std::vector<Rect>& a, const std::vector<Rect>& b);
// a then b.
std::vector<Rect> rects_union(const std::vector<Rect>& a, const std::vector<Rect>& b);

constexpr int RT_MAX_ENTRIES = 16, RT_MIN_ENTRIES = 6;

struct RtNode {
  bool leaf = true;
  int count = 0;
  Rect rects[RT_MAX_ENTRIES];
  RtNode* kids[RT_MAX_ENTRIES];  // inner nodes
  int64_t poss[RT_MAX_ENTRIES];  // leaves
};

struct RTree {
  RTree();
  ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;
  RtNode* root;  // a leaf when the tree has one level
  int height = 1;
  int64_t entries = 0;
};

void rtree_insert(RTree* t, const Rect& r, int64_t pos);
// Removes one entry (r, pos); false when there is none.
bool rtree_remove(RTree* t, const Rect& r, int64_t pos);
bool rtree_has(const RTree* t, const Rect& r, int64_t pos);
// Appends the position of every entry passing one of the n rectangles
// (once per entry, in tree order).
void rtree_search(const RTree* t, const Rect* rects, int n, std::vector<int64_t>& out);
// Every inner rectangle covers its subtree exactly and every leaf is at the
// same depth; false otherwise.
bool rtree_check(const RTree* t);
void rtree_clear(RTree* t);

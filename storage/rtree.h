// Rectangles of R-tree entries and searches (storage/rtlet.h holds the
// tree): the entry rectangle of a stored MBR, the search test and the
// rectangle lists of a scan's conditions.
//
// Searches take rectangles read as conditions on an entry (lo, hi): it is
// found when lo.x <= r.x2, hi.x >= r.x1, lo.y <= r.y2 and hi.y >= r.y1 for
// one of them, which for an ordinary rectangle is "meets it, edges
// included". An inner rectangle covers its subtree's entries, so a subtree
// none of whose entries can pass is skipped.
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

// Rectangles of R-tree entries and searches.
#include "storage/rtree.h"

#include <cmath>
#include <limits>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

}  // namespace

Rect rect_of_mbr(const double m[4]) {
  Rect r{std::fmin(m[0], m[2]), std::fmin(m[1], m[3]), std::fmax(m[0], m[2]), std::fmax(m[1], m[3])};
  // fmin yields NaN only if both corners are NaN; a lone NaN takes the other corner's value.
  if (std::isnan(r.x1)) r.x1 = -INF, r.x2 = INF;
  if (std::isnan(r.y1)) r.y1 = -INF, r.y2 = INF;
  return r;
}

std::vector<Rect> rects_inter(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  std::vector<Rect> out;
  // Disjoint pairs stay, inverted: x ranges 0..3 and 5..9 give x1 = 5, x2 = 3, which an entry
  // spanning 2..6 still passes because it meets both.
  for (const Rect& p : a)
    for (const Rect& q : b)
      out.push_back(Rect{std::fmax(p.x1, q.x1), std::fmax(p.y1, q.y1), std::fmin(p.x2, q.x2), std::fmin(p.y2, q.y2)});
  return out;
}

std::vector<Rect> rects_union(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  std::vector<Rect> out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

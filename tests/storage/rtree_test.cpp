// The R-tree: searches against a brute-force reference over random inserts
// and removals (negative coordinates, points, duplicates), the tree's
// invariant after every batch, root splits, and the rectangle lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "storage/rtree.h"

namespace {

struct Entry {
  Rect r;
  int64_t pos;
};

std::vector<int64_t> brute(const std::vector<Entry>& all, const std::vector<Rect>& s) {
  std::vector<int64_t> out;
  for (const Entry& e : all)
    for (const Rect& q : s)
      if (rect_passes(e.r, q)) {
        out.push_back(e.pos);
        break;
      }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int64_t> found(const RTree& t, const std::vector<Rect>& s) {
  std::vector<int64_t> out;
  rtree_search(&t, s.data(), static_cast<int>(s.size()), out);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RTree, SearchAgreesWithBruteForce) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(122);
  std::uniform_real_distribution<double> c(-1000, 1000);
  std::uniform_int_distribution<int> grid(-20, 20);
  RTree t;
  std::vector<Entry> all;
  int64_t next = 1;
  auto random_rect = [&]() {
    switch (rng() % 4) {
      case 0: {  // a point on a coarse grid: ties on edges
        double x = grid(rng) * 50.0, y = grid(rng) * 50.0;
        double m[4] = {x, y, x, y};
        return rect_of_mbr(m);
      }
      case 1: {  // a box given with reversed corners
        double m[4] = {c(rng), c(rng), c(rng), c(rng)};
        return rect_of_mbr(m);
      }
      default: {
        double x = c(rng), y = c(rng);
        double m[4] = {x, y, x + std::fabs(c(rng)) / 10, y + std::fabs(c(rng)) / 10};
        return rect_of_mbr(m);
      }
    }
  };
  auto random_search = [&]() {
    std::vector<Rect> s;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; i++) {
      double x = c(rng), y = c(rng), w = std::fabs(c(rng)) / 4, h = std::fabs(c(rng)) / 4;
      switch (rng() % 4) {
        case 0: s.push_back(Rect{-kInf, -kInf, x, kInf}); break;  // left of x
        case 1: s.push_back(Rect{-kInf, y, kInf, kInf}); break;   // above y
        default: s.push_back(Rect{x, y, x + w, y + h}); break;
      }
    }
    return s;
  };
  for (int batch = 0; batch < 15; batch++) {
    for (int i = 0; i < 200; i++) {
      Rect r = random_rect();
      // Now and then the same rectangle again, under another position.
      if (!all.empty() && rng() % 10 == 0) r = all[rng() % all.size()].r;
      rtree_insert(&t, r, next);
      all.push_back({r, next++});
    }
    for (int i = 0; i < 100 && !all.empty(); i++) {
      size_t k = rng() % all.size();
      ASSERT_TRUE(rtree_remove(&t, all[k].r, all[k].pos));
      all[k] = all.back();
      all.pop_back();
    }
    Rect absent{1, 2, 3, 4};
    EXPECT_FALSE(rtree_remove(&t, absent, 0));
    ASSERT_TRUE(rtree_check(&t)) << "batch " << batch;
    ASSERT_EQ(t.entries, static_cast<int64_t>(all.size()));
    for (int q = 0; q < 30; q++) {
      std::vector<Rect> s = random_search();
      ASSERT_EQ(found(t, s), brute(all, s)) << "batch " << batch << " query " << q;
    }
  }
  // Everything out again: an empty leaf root.
  for (const Entry& e : all) ASSERT_TRUE(rtree_remove(&t, e.r, e.pos));
  EXPECT_TRUE(rtree_check(&t));
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.entries, 0);
}

TEST(RTree, RootSplitsIntoTwoAndIdenticalPointsSplit) {
  RTree t;
  Rect p{5, 5, 5, 5};
  for (int i = 0; i < RT_MAX_ENTRIES; i++) rtree_insert(&t, p, i);
  EXPECT_EQ(t.height, 1);
  rtree_insert(&t, p, RT_MAX_ENTRIES);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.root->count, 2);
  EXPECT_TRUE(rtree_check(&t));
  for (int i = RT_MAX_ENTRIES + 1; i < 2000; i++) rtree_insert(&t, p, i);
  EXPECT_TRUE(rtree_check(&t));
  std::vector<Rect> s{{5, 5, 5, 5}};
  EXPECT_EQ(found(t, s).size(), 2000u);
  EXPECT_TRUE(rtree_has(&t, p, 1999));
  EXPECT_FALSE(rtree_has(&t, p, 2000));
  // A point meets every rectangle whose edges it touches.
  std::vector<Rect> edges{{0, 0, 5, 5}, {5, 0, 9, 5}, {5, 5, 9, 9}, {0, 5, 5, 9}};
  for (const Rect& e : edges) EXPECT_EQ(found(t, {e}).size(), 2000u);
  EXPECT_TRUE(found(t, {Rect{5.5, 0, 9, 9}}).empty());
}

TEST(RTree, RectangleLists) {
  std::vector<Rect> a{{0, 0, 10, 10}}, b{{5, 5, 20, 20}, {30, 30, 40, 40}};
  std::vector<Rect> in = rects_inter(a, b);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].x1, 5);
  EXPECT_EQ(in[0].y2, 10);
  // Rectangles that do not meet still combine: a large entry can pass both.
  EXPECT_TRUE(rect_passes(Rect{-1, -1, 50, 50}, in[1]));
  EXPECT_FALSE(rect_passes(Rect{0, 0, 1, 1}, in[1]));
  EXPECT_TRUE(rects_inter(a, {}).empty());
  std::vector<Rect> c{{1, 1, 2, 2}, {3, 3, 4, 4}, {5, 5, 6, 6}};
  std::vector<Rect> u = rects_union(std::vector<Rect>{a[0], b[0]}, c);
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0].x2, 10);
  // A value without numbers on an axis passes every search on that axis.
  double nan_y[4] = {1, NAN, 2, NAN};
  Rect e = rect_of_mbr(nan_y);
  EXPECT_TRUE(rect_passes(e, Rect{0, 100, 5, 200}));
  double reversed[4] = {4, 3, 2, 1};
  Rect r = rect_of_mbr(reversed);
  EXPECT_EQ(r.x1, 2);
  EXPECT_EQ(r.y2, 3);
}

}  // namespace

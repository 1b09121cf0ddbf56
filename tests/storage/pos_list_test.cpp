// Row-position lists: the sort, de-duplication and the set operations over
// tables of cases, the local-position order and the conversion's one copy
// choice per run of one global store.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "storage/pos_list.h"
#include "tests/support/test_thd.h"

namespace {

// Turns case tables written as plain vectors into paged lists, runs the list functions on them and
// compares the outcome with a hand-written answer or with what the standard library makes of the
// same values. Reading a result back through the helper also empties it. The sorts work on a list
// in place, while the set operations return a new list and leave their inputs empty. A thread
// scope is opened first in each test, before the lists are made.
XVector1K<long long> list_of(const std::vector<long long>& v) {
  XVector1K<long long> out;
  for (long long x : v) out.add(x);
  return out;
}
std::vector<long long> vec(XVector1K<long long>& l) {
  std::vector<long long> out;
  for (int i = 0; i < l.count; i++) out.push_back(l[i]);
  l.clear();
  return out;
}

TEST(RowPosTest, SetOperationsFollowTheirCountingRules) {
  qvtest::ThdScope thd;
  using V = std::vector<long long>;
  // Union keeps duplicates held by one side, so {5,5} with {5} gives two fives, not three.
  // Difference does not count copies: a single 5 in b removes both from a.
  struct Case {
    char op;
    V a, b, want;
  } cases[] = {
      {'u', {5, 5}, {5}, {5, 5}}, {'u', {1, 3}, {2, 3}, {1, 2, 3}}, {'u', {}, {4, 7}, {4, 7}},
      {'i', {5, 5}, {5}, {5}},    {'i', {1, 2}, {}, {}},            {'m', {5, 5}, {5}, {}},
      {'m', {1, 2, 9}, {}, {1, 2, 9}}, {'m', {1, 2, 9}, {2}, {1, 9}},
  };
  for (const Case& c : cases) {
    auto a = list_of(c.a), b = list_of(c.b);
    XVector1K<long long> r = c.op == 'u' ? merge_rowpos_tab(a, b)
                             : c.op == 'i' ? intersect_rowpos_tab(a, b)
                                           : minus_rowpos_tab(a, b);
    EXPECT_EQ(vec(r), c.want) << c.op;
    // Both inputs must have given up their pages, even an empty one, so a and b need no clear
    // here.
    EXPECT_EQ(a.pages, nullptr);
    EXPECT_EQ(b.pages, nullptr);
  }
}

TEST(RowPosTest, SortsAndDistinctsLikeTheStandardLibrary) {
  qvtest::ThdScope thd;
  long long tmp = static_cast<long long>(0xC0000001ull << 32);  // temporary store: negative
  std::vector<std::vector<long long>> cases = {
      {}, {3}, {2, 1}, {7, 7, 7, 7}, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {1LL << 32, tmp, 3, tmp, 1LL << 32}};
  std::vector<long long> big;
  // The 5000 values hit each remainder of 1301 three or four times, so 1301 must remain.
  for (int i = 0; i < 5000; i++) big.push_back((i * 7919LL) % 1301);
  cases.push_back(big);
  for (auto c : cases) {
    auto l = list_of(c);
    sort_rowpos_tab(l);
    distinct_rowpos_tab(l);
    // The order is signed: the case with tmp must come out as tmp, 3, 1 << 32.
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    EXPECT_EQ(vec(l), c);
  }
  // Local positions sort by node first, within one page and across pages.
  for (int n : {3, 5000}) {
    XVector1K<LPos> l;
    std::vector<LPos> want;
    for (int i = 0; i < n; i++) {
      // No position repeats: store, node and block coincide again only after 7 * 5 * 1024 = 35,840
      // steps, so the distinct step must keep all n.
      LPos p = make_lpos(static_cast<uint32_t>((i * 31) % 7), static_cast<uint32_t>((i * 7919) % 5),
                         static_cast<uint32_t>(i % 1024), static_cast<uint32_t>((i / 3) % 1024));
      l.add(p);
      want.push_back(p);
    }
    sort_lpos_tab(l);
    distinct_lpos_tab(l);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    ASSERT_EQ(l.count, static_cast<int>(want.size())) << n;
    for (int i = 0; i < l.count; i++) EXPECT_TRUE(l[i] == want[static_cast<size_t>(i)]) << n << " at " << i;
    l.clear();
  }
}

TEST(RowPosTest, LocalPositionsOrderByNodeStoreBlockRow) {
  qvtest::ThdScope thd;
  LPos x = make_lpos(9, 2, 5, 7);
  uint64_t img;
  memcpy(&img, &x, 8);
  // Row sits in the highest bits and store in the lowest, so comparing this image as one integer
  // would not give the node-first order.
  EXPECT_EQ(img, 9ull | 2ull << 32 | 5ull << 44 | 7ull << 54);
  // Field by field against the same order spelled out, at the fields' edges.
  struct P {
    uint32_t store, node, blk, row;
  };
  const P edges[] = {{0, 0, 0, 0},          {1, 0, 0, 0},          {0, 1, 0, 0},     {0, 0, 1, 0},
                     {0, 0, 0, 1},          {0xFFFFFFFF, 0, 0, 0}, {0, 0xFFF, 0, 0}, {0, 0, 1023, 0},
                     {0, 0, 0, 1023},       {100, 2, 0, 0},        {1, 3, 0, 0},     {1, 2, 9, 9},
                     {2, 2, 0, 0},          {0xFFFFFFFF, 0xFFF, 1023, 1023}};
  auto tuple_of = [](const P& p) { return std::tuple(p.node, p.store, p.blk, p.row); };
  for (const P& a : edges)
    for (const P& b : edges)
      EXPECT_EQ(make_lpos(a.store, a.node, a.blk, a.row) < make_lpos(b.store, b.node, b.blk, b.row),
                tuple_of(a) < tuple_of(b))
          << a.store << "/" << a.node << "/" << a.blk << "/" << a.row << " against " << b.store << "/" << b.node
          << "/" << b.blk << "/" << b.row;
  XVector1K<LPos> a, b;
  a.add(x);
  a.add(x);
  // Unlike the union of global positions, which keeps {5,5}, this one reduces x, x to a single x.
  XVector1K<LPos> u = merge_lpos_tab(a, b);
  EXPECT_EQ(u.count, 1) << "duplicates inside one input go too";
  EXPECT_EQ(a.count, 0);
  u.clear();
  XVector<Tablet> t;
  for (Tablet e : {Tablet{3, 1}, Tablet{2, 9}, Tablet{2, 4}}) t.add(e);
  sort_tablet_tab(t);
  EXPECT_TRUE((t[0] == Tablet{2, 4}) && (t[1] == Tablet{2, 9}) && (t[2] == Tablet{3, 1}));
  t.clear();
}

}  // namespace

// The list operations: link invariants at the edges, search and removal.
#include <gtest/gtest.h>

#include <vector>

#include "server/list.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/support/test_thd.h"

namespace {

std::vector<int> ints(List* l) {
  std::vector<int> v;
  for (; l; l = lnext(l)) v.push_back(lfirsti(l));
  return v;
}

// Each append returns the head to go on with, and a null list is the empty one, so no values give
// null.
List* make(std::initializer_list<int> vals) {
  List* l = nullptr;
  for (int v : vals) l = lappendi(l, v);
  return l;
}

// Follows the next links and so finds the end without trusting the head's last, which is what the
// tests compare with it. The list must not be null.
List* real_last(List* l) {
  while (l->next) l = l->next;
  return l;
}

class ListTest : public ::testing::Test {
 protected:
  qvtest::ThdScope scope;
};

TEST_F(ListTest, AppendKeepsHeadLastAndOrder) {
  List* l = lappendi(nullptr, 1);
  EXPECT_EQ(l->last, l) << "a one-cell list names itself";
  l = lappendi(l, 2);
  // The value needs more than 32 bits, so nthl below would show a cell that stored it as an int.
  l = lappendl(l, 1LL << 40);
  EXPECT_EQ(l->last, real_last(l));
  EXPECT_EQ(length(l), 3);
  EXPECT_EQ(nthl(2, l), 1LL << 40);
  // A negative index is taken as the first cell.
  EXPECT_EQ(nthi(-3, l), 1);
  freeList(l);
}

TEST_F(ListTest, ConsFormsAndTheOldHeadsLast) {
  List* l = make({2, 3});
  List* old_head = l;
  // The new head takes over last from the old one. Only the head's last is kept up to date, so
  // callers must go on with the returned pointer.
  l = lcons(&l, l);
  EXPECT_EQ(old_head->last, nullptr) << "lcons clears the old head's last";
  EXPECT_EQ(l->last, real_last(l));
  List* m = make({5});
  List* m_head = m;
  m = mc_lcons(g_mem, nullptr, m);
  EXPECT_EQ(m_head->last, m_head) << "mc_lcons leaves it";
  m = lconsi(7, m);
  EXPECT_EQ(lfirsti(m), 7);
  // The cell holding 5 is still the end after two cells were put in front, so the new head names
  // it and not itself.
  EXPECT_EQ(m->last, m_head);
  freeList(l);
  freeList(m);
}

TEST_F(ListTest, McLappendWalksWhenLastIsMissing) {
  List* l = make({1, 2});
  l = lcons(nullptr, l);  // new head names the end; clear it to force the walk
  l->last = nullptr;
  int x;
  // With last missing, the append has to follow next to the end, or it would lose the cells
  // already there. It also sets last again, which is checked below.
  l = mc_lappend(g_mem, l, &x);
  EXPECT_EQ(length(l), 4);
  EXPECT_EQ(nth(3, l), &x);
  EXPECT_EQ(l->last, real_last(l));
  freeList(l);
}

TEST_F(ListTest, NthAndMembership) {
  int a, b, c;
  // The same pointer is stored twice, so member_no must report the first place, 0.
  List* l = lappend(lappend(lappend(nullptr, &a), &b), &a);
  EXPECT_EQ(nth(0, l), &a);
  // An index equal to the length is past the end and gives null, as does any index into a null
  // list.
  EXPECT_EQ(nth(3, l), nullptr);
  EXPECT_EQ(nth(1, nullptr), nullptr);
  EXPECT_EQ(member_no(&a, l), 0);
  EXPECT_EQ(member_no(&b, l), 1);
  EXPECT_EQ(member_no(&c, l), -1);
  EXPECT_EQ(member_no(&c, nullptr), -1);
  EXPECT_TRUE(member(&b, l));
  EXPECT_FALSE(member(&c, l));
  List* n = make({4, -1});
  EXPECT_EQ(int_member_no(-1, n), 1);
  EXPECT_TRUE(int_member(4, n));
  EXPECT_FALSE(int_member(5, n));
  // The low 32 bits of this value are 4, so a comparison cut to an int would wrongly find 4 in the
  // list.
  List* w = lappendl(nullptr, (1LL << 33) + 4);
  EXPECT_TRUE(long_member((1LL << 33) + 4, w));
  EXPECT_FALSE(long_member(4, w));
  freeList(l);
  freeList(n);
  freeList(w);
}

TEST_F(ListTest, IsSubset) {
  // Repeats do not count: {1, 1, 2} is a subset of {2, 1} although it is longer. The empty list is
  // a subset of everything, itself included.
  struct Case { std::vector<int> sub, set; int want; };
  for (const Case& c : std::vector<Case>{
           {{}, {}, 1}, {{}, {1}, 1}, {{1}, {}, 0}, {{1, 1, 2}, {2, 1}, 1}, {{1, 3}, {1, 2}, 0}}) {
    List *sub = nullptr, *set = nullptr;
    for (int v : c.sub) sub = lappendi(sub, v);
    for (int v : c.set) set = lappendi(set, v);
    EXPECT_EQ(is_subseti(sub, set), c.want) << "sub " << testing::PrintToString(c.sub)
                                            << " set " << testing::PrintToString(c.set);
    freeList(sub);
    freeList(set);
  }
}

TEST_F(ListTest, LinsertiKeepsAscendingOrderEqualsInFront) {
  List* l = nullptr;
  for (int v : {5, 1, 9, 3}) l = linserti(l, v);
  // The list is 1, 3, 5, 9 here, so the third cell is the first 5. After another 5 and a 0 go in,
  // it must be the fifth cell.
  List* old_five = l->next->next;
  l = linserti(l, 5);
  l = linserti(l, 0);
  EXPECT_EQ(ints(l), (std::vector<int>{0, 1, 3, 5, 5, 9}));
  EXPECT_EQ(l->next->next->next->next, old_five) << "a new equal value goes before the old one";
  freeList(l);
}

TEST_F(ListTest, LconcJoinsAndRefusesSelf) {
  List* a = make({1, 2});
  List* b = make({3});
  EXPECT_EQ(lconc(nullptr, b), b);
  EXPECT_EQ(lconc(a, nullptr), a);
  // The cells of b are linked in, not copied: the joined list ends in b itself. From here b
  // belongs to a, and freeing a frees both.
  a = lconc(a, b);
  EXPECT_EQ(ints(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a->last, b);
  // Joining a list to itself would close it into a ring without an end, so lconc raises error 21
  // and leaves the list as it was.
  EXPECT_THROW(lconc(a, a), QVEx1);
  EXPECT_EQ(curr_thd()->err_no, 21);
  freeList(a);
}

TEST_F(ListTest, RemoveFirstMatchKeepsLast) {
  struct Case { std::vector<int> in; int v; std::vector<int> want; };
  for (const Case& c : std::vector<Case>{{{}, 1, {}},
                                         {{1}, 1, {}},
                                         {{1, 2, 1}, 1, {2, 1}},
                                         {{1, 2, 3}, 3, {1, 2}},
                                         {{1, 2, 3}, 2, {1, 3}},
                                         {{1, 2}, 7, {1, 2}}}) {
    List* l = nullptr;
    for (int v : c.in) l = lappendi(l, v);
    // Removing the first cell changes the head, so the result has to be taken, and the new head
    // must then carry last.
    l = lremovei(c.v, l);
    EXPECT_EQ(ints(l), c.want) << "remove " << c.v << " from " << testing::PrintToString(c.in);
    if (l) {
      EXPECT_EQ(l->last, real_last(l)) << "remove " << c.v << " from " << testing::PrintToString(c.in);
      // Appending goes through last. If that still named the removed cell, 99 would hang on a cell
      // outside the list.
      l = lappendi(l, 99);
      EXPECT_EQ(lfirsti(real_last(l)), 99);
    }
    freeList(l);
  }
  int a, b;
  List* p = lappend(lappend(nullptr, &a), &b);
  p = lremove(&a, p);
  EXPECT_EQ(nth(0, p), &b);
  EXPECT_EQ(p->last, p);
  freeList(p);
}

TEST_F(ListTest, Truncate) {
  struct Case { std::vector<int> in; int n; std::vector<int> want; };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3}, 0, {}}, {{1, 2, 3}, -1, {}}, {{}, 2, {}}, {{1, 2, 3}, 2, {1, 2}}, {{1, 2}, 5, {1, 2}}}) {
    List* l = nullptr;
    // ltruncate does not free what it cuts off, so every cell is remembered while the list is
    // built and freed one by one; freeing the result would miss the cut ones.
    std::vector<List*> cells;
    for (int v : c.in) {
      l = lappendi(l, v);
      // Right after an append, the head's last is the new cell.
      cells.push_back(l->last);
    }
    List* t = ltruncate(c.n, l);
    EXPECT_EQ(ints(t), c.want) << "truncate " << testing::PrintToString(c.in) << " to " << c.n;
    if (t) {
      EXPECT_EQ(t->last, real_last(t));
    }
    for (List* cell : cells) mc_free(cell);  // cut cells are left to their context
  }
}

TEST_F(ListTest, FreeListDFreesData) {
  BinMem data;
  // The data gets a memory context of its own, so its use count covers the data alone and not the
  // list cells.
  init_bin_mem(&data, 64 * 1024, false, nullptr);
  List* l = nullptr;
  l = lappend(l, mc_alloc(&data.head, 16));
  // A cell without data must be passed over and must not stop the cells behind it from being
  // freed.
  l = lappend(l, nullptr);
  l = lappend(l, mc_alloc(&data.head, 300));
  // Without this check the final count of 0 would also hold if the allocations had not been
  // counted at all.
  ASSERT_GT(bin_mem_in_use(&data), 0u);
  freeListD(l);  // double frees show under the sanitizer
  EXPECT_EQ(bin_mem_in_use(&data), 0u) << "a cell's data was not freed";
  data.head.clear(&data.head);
}

}  // namespace

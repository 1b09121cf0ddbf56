// Growth points of the paged vectors and the pieced text, and the list move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/xvector.h"
#include "tests/support/test_thd.h"

namespace {

// Growth is checked through the containers' visible counters (capacity, page table, piece count),
// and the list move through the order of its links. The container tests run under a ThdScope that
// lives as long as the fixture, while the list test is a plain TEST over links on its own stack.
// Contents are compared as well as counts, so a lost or reordered element fails even when the
// sizes agree.
class XContainerTest : public ::testing::Test {
 protected:
  qvtest::ThdScope scope;
};

TEST_F(XContainerTest, VectorGrowsByPagesAndTableSteps) {
  XVector<int> v;
  v.clear();  // never grew: nothing to release
  EXPECT_EQ(v.pages, nullptr);
  struct Point { int adds; int capacity; };
  int done = 0;
  int* first = nullptr;
  // The adds continue from one point to the next, with done as the running total. Capacity rises
  // by 256: add 257 needs a second page (512), and add 65537 needs page 257 (257 * 256 = 65792).
  for (Point p : {Point{1, 256}, Point{256, 256}, Point{257, 512}, Point{65536, 65536}, Point{65537, 65792}}) {
    for (; done < p.adds; done++) v.add(done);
    if (!first) first = &v[0];
    EXPECT_EQ(v.capacity, p.capacity) << "after " << p.adds << " adds";
  }
  EXPECT_EQ(&v[0], first) << "elements never move";
  EXPECT_EQ(v[65536], 65536);
  EXPECT_EQ(v[300], 300);
  v.clear();
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.capacity, 0);
}

TEST_F(XContainerTest, LargePageVariant) {
  XVector2<int16_t> v;
  v.add(7);
  EXPECT_EQ(v.capacity, 8192);
  EXPECT_EQ(v[0], 7);
  v.clear();
}

TEST_F(XContainerTest, StringGrowsInPieces) {
  struct Case { std::vector<size_t> appends; int pieces; };
  // A piece holds 1024 characters: 1000 + 2100 = 3100 is more than three pieces (3072), so four
  // are needed. An empty append still makes the first piece, but a second one adds none.
  for (Case c : {Case{{0}, 1}, Case{{0, 0}, 1}, Case{{1024}, 1}, Case{{1024, 1}, 2}, Case{{1023, 1}, 1},
                 Case{{1000, 2100}, 4}}) {
    XString s;
    std::string want;
    for (size_t n : c.appends) {
      std::string part;
      // The letter follows from the position in the whole text, so a part stored at a wrong offset
      // shows up in the comparison.
      for (size_t i = 0; i < n; i++) part += char('a' + (want.size() + i) % 26);
      s += part.c_str();
      want += part;
    }
    EXPECT_EQ(s.pieces.count, c.pieces) << testing::PrintToString(c.appends);
    EXPECT_EQ(s.length, static_cast<int>(want.size()));
    std::string got;
    for (int k = 0; k < s.length; k++) got += s.at(k);
    EXPECT_EQ(got, want) << testing::PrintToString(c.appends);
  }
}

struct Item {
  XList link;  // first member: the item is found from its link
  int value;
};

std::vector<int> values(XList* head) {
  std::vector<int> out;
  for (XList* l = head->next; l != head; l = l->next) out.push_back(reinterpret_cast<Item*>(l)->value);
  return out;
}

void push_back(XList* head, Item* item) {
  item->link.prev = head->prev;
  item->link.next = head;
  head->prev->next = &item->link;
  head->prev = &item->link;
}

TEST(XListTest, MoveToFront) {
  Item items[5] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}, {{}, 5}};
  XList dst, src;
  xlist_init(&dst);
  xlist_init(&src);
  ListMov2List(&dst, &src);
  EXPECT_TRUE(xlist_empty(&dst));
  push_back(&src, &items[0]);
  push_back(&src, &items[1]);
  ListMov2List(&dst, &src);
  EXPECT_EQ(values(&dst), (std::vector<int>{1, 2}));
  EXPECT_TRUE(xlist_empty(&src));
  // push_back goes through head->prev, so src must be a usable ring again after the move, not just
  // look empty.
  push_back(&src, &items[2]);
  push_back(&src, &items[3]);
  ListMov2List(&dst, &src);
  EXPECT_EQ(values(&dst), (std::vector<int>{3, 4, 1, 2}));
  EXPECT_EQ(dst.prev, &items[1].link);
  XList null_head{nullptr, nullptr};
  EXPECT_TRUE(xlist_empty(&null_head));
  push_back(&src, &items[4]);
  ListMov2List(&null_head, &src);
  EXPECT_EQ(values(&null_head), (std::vector<int>{5}));
}

}  // namespace

// The external sort, OrderBy, SortGroup and Aggr over a small in-memory
// child operator, in memory and spilling to temporary files under a work
// memory of one block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exec/aggr_slot.h"
#include "exec/sort.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/tmp_store.h"
#include "storage/vfile.h"
#include "tests/exec/op_rows.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/runtime.h"
#include "types/integer.h"
#include "types/real_aggr.h"
#include "types/ttype.h"

namespace {

// ASCII case-insensitive order on bytes.
int nocase_cmp(const void* a, int alen, const void* b, int blen) {
  // When either side is NULL cmp_nulls has already set the order, so the loop below meets only
  // real values.
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  for (int i = 0; i < std::min(alen, blen); i++) {
    // The bytes are read as unsigned because tolower is undefined for negative arguments other
    // than EOF, which a plain char above 127 could give.
    int x = tolower(static_cast<const unsigned char*>(a)[i]), y = tolower(static_cast<const unsigned char*>(b)[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common prefix the shorter value comes first, so "ab" sorts before "ABC", while "ab" and
  // "AB" tie.
  return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

// One sort key of a test case. direction is 1 or -1; nulls_first is absolute and is not turned
// round by a descending direction.
struct KeySpec {
  int column;
  int direction;
  bool nulls_first;
};

class SortTest : public OpTest {
 protected:
  // Builds the key list as one array whose items are linked through next, first key first, the
  // last one ending in null. The order of specs is the order of importance.
  CmpItem* keys(const std::vector<KeySpec>& specs, const std::vector<TypeID>& types) {
    auto* k = static_cast<CmpItem*>(mc_alloc0(ctx_, sizeof(CmpItem) * specs.size()));
    for (size_t i = 0; i < specs.size(); i++) {
      k[i].column = specs[i].column;
      k[i].direction = specs[i].direction;
      // The type is looked up by the key's column, not by its place in the list: a first key on
      // column 1 gets types[1].
      k[i].type_id = types[specs[i].column];
      k[i].compare = sys_dtypes[k[i].type_id]->compare;
      k[i].nulls_first = specs[i].nulls_first;
      k[i].next = i + 1 < specs.size() ? &k[i + 1] : nullptr;
    }
    return k;
  }
};

// Random INTEGER rows, about one value in six NULL, few distinct values so
// that keys tie.
Rows random_rows(int n, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  Rows rows;
  for (int i = 0; i < n; i++) {
    std::vector<Val> r;
    // The cast comes before the subtraction: rng() is unsigned, and 0 - 3 would wrap round instead
    // of giving -3. Seven values from -3 to 3 make ties frequent.
    for (int c = 0; c < cols; c++) r.push_back(rng() % 6 == 0 ? N : I(static_cast<int32_t>(rng() % 7) - 3));
    rows.push_back(r);
  }
  return rows;
}

// The reference order of two rows on the keys.
bool before(const std::vector<Val>& a, const std::vector<Val>& b, const std::vector<KeySpec>& ks) {
  for (const auto& k : ks) {
    const Val& x = a[k.column];
    const Val& y = b[k.column];
    // Two NULLs tie on this key and leave the decision to the next one.
    if (!x && !y) continue;
    // With one NULL the direction plays no part. If x has the value, a comes first just when NULLs
    // go last; if x is the NULL, just when they go first.
    if (!x || !y) return x ? !k.nulls_first : k.nulls_first;
    int32_t p = as_int(x), q = as_int(y);
    if (p != q) return k.direction > 0 ? p < q : p > q;
  }
  // Rows equal on every key are not before each other, as std::stable_sort requires of its
  // comparison.
  return false;
}

TEST_F(SortTest, OrderByMatchesReferenceInMemoryAndOverRuns) {
  struct Case {
    const char* name;
    std::vector<KeySpec> keys;
    int rows;
    bool spill;
  };
  const Case cases[] = {
      {"asc nulls last", {{0, 1, false}}, 500, false},
      {"desc nulls still last", {{0, -1, false}}, 500, false},
      {"desc nulls first, then asc", {{0, -1, true}, {1, 1, false}}, 500, false},
      {"three keys", {{2, 1, true}, {0, -1, false}, {1, 1, false}}, 500, false},
      {"about three runs", {{0, 1, false}, {1, -1, true}}, 800, true},
      {"many runs", {{1, -1, false}, {2, 1, false}, {0, 1, true}}, 6000, true},
  };
  std::vector<TypeID> types = {TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the operator runs, so that its sort meets the limit while it takes rows in; the
    // end of the loop lifts it for the next case.
    if (c.spill) tiny_memory();
    Rows in = random_rows(c.rows, 3, static_cast<unsigned>(c.rows));
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 3);
    auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 3, columns(child, types), keys(c.keys, types), 0,
                                 false, false, false, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    ob->init(ws);
    Rows out = drain(ob, ws);
    ob->stop(ws);
    ob->clean(ws);
    ASSERT_EQ(out.size(), in.size());
    // Only a row that should precede its predecessor is wrong. Ties may come in any order, which
    // is why the result is not compared with one sorted list.
    for (size_t i = 1; i < out.size(); i++) ASSERT_FALSE(before(out[i], out[i - 1], c.keys)) << "row " << i;
    // Sorted on all columns, both sides are equal only if the operator lost, repeated and changed
    // no row, which the order check above cannot tell.
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, in);
    max_sga_once = saved_once_;
  }
}

// ORDER BY ... LIMIT n (OrderBy::top_n): the first n rows of a stable sort
// (equal keys in arrival order), whatever n against the row count, also
// under a work memory that would make the full sort spill, and again after
// stop and begin.
TEST_F(SortTest, TopNIsTheHeadOfAStableSort) {
  struct Case {
    const char* name;
    std::vector<KeySpec> keys;
    int rows;
    int64_t top;
    bool tiny;
  };
  const Case cases[] = {
      {"one of many", {{0, 1, false}}, 500, 1, false},
      {"ten, ties cut", {{0, -1, true}}, 500, 10, false},
      {"two keys", {{1, 1, true}, {0, -1, false}}, 700, 37, true},
      {"all rows", {{2, 1, false}}, 50, 50, false},
      {"more than the rows", {{0, 1, true}}, 30, 100, false},
      {"empty input", {{0, 1, false}}, 0, 5, false},
  };
  std::vector<TypeID> types = {TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tiny) tiny_memory();
    Rows in = random_rows(c.rows, 3, static_cast<unsigned>(c.rows + 7));
    Rows want = in;
    std::stable_sort(want.begin(), want.end(),
                     [&](const std::vector<Val>& a, const std::vector<Val>& b) { return before(a, b, c.keys); });
    // When n exceeds the row count the reference stays whole: 30 rows with a top of 100 give all
    // 30.
    if (static_cast<int64_t>(want.size()) > c.top) want.resize(static_cast<size_t>(c.top));
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 3);
    auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 3, columns(child, types), keys(c.keys, types), 0,
                                 false, false, false, uint16_t{0}, uint8_t{0});
    ob->top_n = c.top;
    char* ws = workspace();
    ob->init(ws);
    // An exact comparison, ties included: where the limit cuts through equal keys, the rows that
    // arrived first have to be the ones kept.
    EXPECT_EQ(drain(ob, ws), want);
    ob->stop(ws);
    EXPECT_EQ(drain(ob, ws), want) << "after stop";
    ob->stop(ws);
    ob->clean(ws);
    max_sga_once = saved_once_;
  }
}

// BIGINT first keys at the ends of the range, NULLs and ties on the first
// key, in both directions and both NULL positions: the in-memory sort's
// 64-bit key images must keep the full comparison's order.
TEST_F(SortTest, BigintExtremesNullsAndTiesKeepTheirOrder) {
  auto L = [](int64_t v) -> Val { return std::string(reinterpret_cast<const char*>(&v), 8); };
  auto as_long = [](const Val& v) {
    int64_t x;
    memcpy(&x, v->data(), 8);
    return x;
  };
  // Neighbours at both ends of the range show whether an image keeps the lowest bit as well as the
  // sign. INT64_MIN also has no positive counterpart, so a descending order made by plain negation
  // would overflow on it.
  const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
  std::mt19937 rng(11);
  Rows in;
  // Three hundred rows over seven values and NULL, with five second keys, put many rows on the
  // same first key, so the second key has to decide often.
  for (int i = 0; i < 300; i++) {
    Val k = rng() % 8 == 0 ? N : L(values[rng() % 7]);
    in.push_back({k, I(static_cast<int32_t>(rng() % 5))});
  }
  std::vector<TypeID> types = {TYPE_BIGINT, TYPE_INTEGER};
  for (int dir : {1, -1}) {
    for (bool nulls_first : {false, true}) {
      SCOPED_TRACE(std::to_string(dir) + (nulls_first ? " nulls first" : " nulls last"));
      std::vector<KeySpec> ks = {{0, dir, nulls_first}, {1, 1, false}};
      curr_thd()->ws_counter = 0;
      auto* child = new_scan<RowsScan>(ctx_, &in, 2);
      auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 2, columns(child, types), keys(ks, types), 0,
                                   false, false, false, uint16_t{0}, uint8_t{0});
      char* ws = workspace();
      ob->init(ws);
      Rows out = drain(ob, ws);
      ob->stop(ws);
      ob->clean(ws);
      ASSERT_EQ(out.size(), in.size());
      for (size_t i = 1; i < out.size(); i++) {
        const Val &a = out[i - 1][0], &b = out[i][0];
        if (!a || !b) {
          if (a || b) {
            // Here one of the two neighbours is NULL. If it is the earlier one, NULLs came first,
            // which must be what was asked. Between two NULLs nothing is compared.
            EXPECT_EQ(!a, nulls_first) << "row " << i;
          }
          continue;
        }
        int64_t x = as_long(a), y = as_long(b);
        EXPECT_TRUE(dir > 0 ? x <= y : x >= y) << "row " << i;
        if (x == y) {
          // The second key is ascending in all four combinations, so equal first keys need second
          // keys that do not fall.
          EXPECT_LE(as_int(out[i - 1][1]), as_int(out[i][1])) << "row " << i;
        }
      }
    }
  }
}

TEST_F(SortTest, SortKeepsNothingOnDiskWhenItFits) {
  Sort* s = create_sort(ctx_, SORT_DATA, false);
  // Column -1 makes the whole item the key, where rows name a column. The sort keeps only a
  // pointer to k, so k has to live until delete_sort.
  CmpItem k{nullptr, -1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  s->keys = &k;
  for (int32_t v : {5, -1, 3}) sort_add_data(s, 4, reinterpret_cast<const char*>(&v));
  do_sort(s);
  // Three integers fit in work memory, so not even an empty run file may have been made.
  EXPECT_EQ(s->file_a, nullptr);
  sort_begin(s);
  std::vector<int32_t> got;
  int len;
  while (char* p = sort_next_data(s, &len)) got.push_back(int_at(p));
  EXPECT_EQ(got, (std::vector<int32_t>{-1, 3, 5}));
  delete_sort(s);
}

TEST_F(SortTest, SpilledSortRereadsAndRepositions) {
  tiny_memory();
  Sort* s = create_sort(ctx_, SORT_DATA, false);
  CmpItem k{nullptr, -1, -1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};  // kind 1: always ascending
  s->keys = &k;
  const int n = 5000;
  for (int i = 0; i < n; i++) {
    // 7919 and 5000 share no factor, so v takes each value from 0 to 4999 once. The sorted item at
    // place i is then i itself, which is all the reading loop has to check.
    int32_t v = (i * 7919) % n;
    sort_add_data(s, 4, reinterpret_cast<const char*>(&v));
  }
  EXPECT_TRUE(s->flags & SORT_SPILLED);
  // More than two runs, so that do_sort has a real merge to do. Afterwards the second file is
  // expected to be gone.
  EXPECT_GT(s->runs.count, 2);
  do_sort(s);
  EXPECT_EQ(s->file_b, nullptr);
  for (int pass = 0; pass < 2; pass++) {
    sort_begin(s);
    // A position taken before any item is read stands in front of the first one, and is used below
    // to go back to the start.
    SortPos before_first = sort_get_scan_pos(s);
    int len, i = 0;
    SortPos at100{};
    while (char* p = sort_next_data(s, &len)) {
      ASSERT_EQ(int_at(p), i);
      // Taken after item 100 was read, so it stands on that item: going back to it returns the
      // item, and the next read gives 101.
      if (i == 100) at100 = sort_get_scan_pos(s);
      i++;
    }
    ASSERT_EQ(i, n);
    ASSERT_NE(sort_set_scan_pos(s, at100), nullptr);
    EXPECT_EQ(int_at(sort_next_data(s, &len)), 101);
    // There is no item at the position before the first, hence the null. The read that follows
    // gives 0, so the null here does not mean a failure.
    EXPECT_EQ(sort_set_scan_pos(s, before_first), nullptr);
    EXPECT_EQ(int_at(sort_next_data(s, &len)), 0);
  }
  delete_sort(s);
}

TEST_F(SortTest, LimitsEmptyTheHandle) {
  CmpItem k{nullptr, -1, 1, TYPE_CHAR, sys_dtypes[TYPE_CHAR]->compare, 0};
  // One byte more than the largest item allowed. The case with 65530 uses the same buffer and must
  // succeed.
  std::string big(65531, 'x');
  struct Case {
    const char* name;
    int once;
    int len;
    int err;
  };
  const Case cases[] = {
      {"largest item", -1, 65530, 0},
      {"item too large", -1, 65531, err::SORT_OBJ_OVERSIZE},
      {"no work memory for the first item", 0, 4, err::SGA_MEM_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sort* s = create_sort(ctx_, SORT_DATA, false);
    s->keys = &k;
    sort_add_data(s, 3, "abc");
    if (c.once >= 0) {
      // Only for the case with a limit: the "abc" added before is dropped first, so that the next
      // item has to ask for the very first block under a limit of 0.
      cleanup_sort(s);
      max_sga_once = c.once;
    }
    EXPECT_EQ(raised([&] { sort_add_data(s, static_cast<uint16_t>(c.len), big.data()); }), c.err);
    // On success "abc" and the large item are both held. On an error the count is 0, so the item
    // that had been accepted earlier is gone as well.
    EXPECT_EQ(s->total, c.err ? 0 : 2);
    // An error empties the handle but leaves its key list, so new items can be added without
    // setting the keys again.
    EXPECT_EQ(s->keys, &k);
    if (c.err) {
      EXPECT_EQ(s->work.blk_num, 0);
      EXPECT_EQ(s->work.large_bytes, 0u);
      EXPECT_EQ(s->file_a, nullptr);
    }
    max_sga_once = saved_once_;
    delete_sort(s);
  }
}

TEST_F(SortTest, KillDuringMergeStopsAndDropsFiles) {
  tiny_memory();
  Sort* s = create_sort(ctx_, SORT_DATA, false);
  CmpItem k{nullptr, -1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  s->keys = &k;
  for (int32_t i = 0; i < 3000; i++) sort_add_data(s, 4, reinterpret_cast<const char*>(&i));
  ASSERT_NE(s->file_a, nullptr);
  curr_thd()->intr_code = 7;  // not a kill: ignored
  do_sort(s);
  EXPECT_EQ(s->total, 3000);
  // Empties the handle but keeps it and its keys, so the second batch goes through the same sort.
  cleanup_sort(s);
  for (int32_t i = 0; i < 3000; i++) sort_add_data(s, 4, reinterpret_cast<const char*>(&i));
  // Set once all items have been added, so it is do_sort and not the adding that has to notice it
  // and drop the run file.
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { do_sort(s); }), err::ABORT);
  EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
  EXPECT_EQ(s->file_a, nullptr);
  EXPECT_EQ(s->total, 0);
  delete_sort(s);
}

TEST_F(SortTest, OrderByFailsCleanlyAndGoesOn) {
  Rows in = random_rows(50, 1, 1);
  std::vector<TypeID> types = {TYPE_INTEGER};
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 1);
  auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 1, columns(child, types),
                               keys({{0, 1, false}}, types), 0, false, false, false, uint16_t{0}, uint8_t{0});
  char* ws = workspace();
  ob->init(ws);
  // Forbids any work memory, so begin fails on the first row it has to store.
  max_sga_once = 0;
  EXPECT_EQ(raised([&] { ob->begin(ws); }), err::SGA_MEM_FULL);
  max_sga_once = saved_once_;
  ob->stop(ws);
  // After stop the same operator gives all rows, so the failed begin left no half-built state
  // behind.
  EXPECT_EQ(drain(ob, ws).size(), in.size());
  // This time begin succeeds and the kill comes between begin and next, so the sorted rows are
  // already there when it strikes.
  ASSERT_TRUE(ob->begin(ws));
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { ob->next(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);  // its owner clears it
  curr_thd()->intr_code = 0;
  // The code is cleared before this call, so the false comes from the abort having stopped the
  // operator and not from a second kill.
  EXPECT_FALSE(ob->next(ws));  // stopped
  ob->clean(ws);
}

TEST_F(SortTest, KeyListsTravelAs48ByteItems) {
  std::vector<TypeID> types = {TYPE_INTEGER, TYPE_DOUBLE};
  // The two keys differ in column, direction, type and NULL position, so that a field swapped or
  // dropped on the way shows in the comparison.
  CmpItem* k = keys({{1, -1, true}, {0, 1, false}}, types);
  uint8_t wire[2 * CMP_ITEM_WIRE_LEN];
  pack_cmp_items(k, 2, wire);
  CmpItem* back = unpack_cmp_items(ctx_, wire, 2);
  // The links are made anew on unpacking: next must point into the new array, not at the items
  // that were packed.
  ASSERT_EQ(back[0].next, &back[1]);
  EXPECT_EQ(back[1].next, nullptr);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(back[i].column, k[i].column);
    EXPECT_EQ(back[i].direction, k[i].direction);
    EXPECT_EQ(back[i].type_id, k[i].type_id);
    EXPECT_EQ(back[i].compare, k[i].compare);
    EXPECT_EQ(back[i].nulls_first, k[i].nulls_first);
  }
  // The NULL position sits at offset 44 of its item. The first key has NULLs first and shows 1;
  // the second shows 0 in its own item, one item length further on.
  EXPECT_EQ(wire[CMP_ITEM_WIRE_LEN + 44], 0);
  EXPECT_EQ(wire[44], 1);
}

TEST_F(SortTest, OrderByDistinctTiesAndPositions) {
  std::vector<TypeID> types = {TYPE_INTEGER, TYPE_INTEGER};
  struct Case {
    const char* name;
    Rows in;
    std::vector<KeySpec> keys;
    // How many leading rows are wanted, with rows equal to the last of them on all keys added; 0
    // sets no limit. For keys 1, 2, 2, 2, 3 and a limit of 2, the second row is a 2, so all three
    // 2s come and the result has four rows.
    int ties;
    bool distinct;
    Rows want;
  };
  const Case cases[] = {
      {"distinct keeps rows differing in an unselected key",
       {{I(1), I(5)}, {I(1), I(6)}, {I(1), I(5)}, {I(2), I(5)}},
       {{0, 1, false}, {1, 1, false}}, 0, true,
       {{I(1), I(5)}, {I(1), I(6)}, {I(2), I(5)}}},
      {"top 2 with ties", {{I(3), N}, {I(2), N}, {I(1), N}, {I(2), N}, {I(2), N}}, {{0, 1, false}}, 2, false,
       {{I(1), N}, {I(2), N}, {I(2), N}, {I(2), N}}},
      {"top 1 with ties ends at a NULL second key", {{I(1), N}, {I(1), I(4)}}, {{0, 1, false}, {1, 1, false}}, 1,
       false, {{I(1), I(4)}}},
      {"top 1 with ties keeps two NULL keys", {{N, I(1)}, {N, I(2)}, {I(1), I(3)}}, {{0, 1, true}}, 1, false,
       {{N, I(1)}, {N, I(2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &c.in, 2);
    auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 2, columns(child, types), keys(c.keys, types),
                                 c.ties, c.distinct, false, false, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    ob->init(ws);
    Rows out = drain(ob, ws);
    // std::sort puts a NULL before any value, so the wanted rows of these cases are written in
    // that order. Cases with two keys are compared as they come.
    if (c.keys.size() == 1) {  // ties: the order within a key is free
      std::sort(out.begin(), out.end());
    }
    EXPECT_EQ(out, c.want);
    ob->stop(ws);
    ob->clean(ws);
  }
}

TEST_F(SortTest, OrderByRescanLabelRewindAndMarks) {
  Rows in;
  // Six down to one and another 3: sorted, the plain run reads 1, 2, 3, 3, 4, 5, 6 and the
  // distinct one drops the second 3.
  for (int i = 6; i >= 1; i--) in.push_back({I(i)});
  in.push_back({I(3)});
  std::vector<TypeID> types = {TYPE_INTEGER};
  for (bool distinct : {false, true}) {
    SCOPED_TRACE(distinct ? "distinct" : "plain");
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 1);
    auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 1, columns(child, types),
                                 keys({{0, 1, false}}, types), 0, distinct, false, true, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    ob->init(ws);
    ASSERT_TRUE(ob->begin(ws));
    ob->label(ws);  // before the first row
    std::vector<int> seen;
    for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(ob->next(ws));
      seen.push_back(as_int(current(ob, ws)[0]));
    }
    ob->mark(ws);
    // Replaces the label set before the first row. It now stands on the third row, so after rewind
    // the next row is the fourth again.
    ob->label(ws);
    ASSERT_TRUE(ob->next(ws));
    int fourth = as_int(current(ob, ws)[0]);
    // In the plain run the fourth row holds a 3 just like the marked third one, so marked has to
    // go by the place in the order and not by equal values.
    EXPECT_FALSE(ob->marked(ws));
    ASSERT_TRUE(ob->next(ws));
    ob->rewind(ws);
    EXPECT_TRUE(ob->marked(ws));
    ASSERT_TRUE(ob->next(ws));
    EXPECT_EQ(as_int(current(ob, ws)[0]), fourth);
    EXPECT_EQ(fourth, distinct ? 4 : 3);
    // A second begin rereads the sorted rows without the child.
    Rows again = drain(ob, ws);
    EXPECT_EQ(child->begins, 1);
    EXPECT_EQ(again.size(), distinct ? 6u : 7u);
    // stop gives up the sorted rows. The drain after it has to read the child again, which raises
    // begins to 2.
    ob->stop(ws);
    EXPECT_EQ(drain(ob, ws).size(), again.size());
    EXPECT_EQ(child->begins, 2);
    ob->stop(ws);
    ob->clean(ws);
  }
}

// Reference grouping: per key (k columns) COUNT(col k), SUM(col k+1),
// MIN(col k), MAX(col k), COUNT(DISTINCT col k).
struct Group {
  // The optional members stay unset until a non-NULL value arrives, so a group with only NULLs
  // expects NULL results beside a count of 0.
  int64_t count = 0;
  std::optional<double> sum;
  std::optional<int32_t> mn, mx;
  std::vector<int32_t> distinct;
};

class GroupTest : public SortTest {
 protected:
  // Parallel to distinct_ and to cols[1] onwards in grouping(): COUNT of x, SUM of y, MIN of x,
  // MAX of x, and COUNT of x once more, which the last flag makes DISTINCT.
  Aggre* aggrs_[5] = {&agg_int_count, &double_aggrs[0], &int_aggrs[1], &int_aggrs[0], &agg_int_count};
  bool distinct_[5] = {false, false, false, false, true};

  // Rows (key INTEGER, x INTEGER, y DOUBLE) grouped on the key.
  SortGroup* grouping(Scan* child, Eval* having = nullptr) {
    std::vector<TypeID> types = {TYPE_INTEGER, TYPE_INTEGER, TYPE_DOUBLE};
    Eval** in = columns(child, types);
    // One key and five arguments. The same node serves several places because four of the
    // aggregates read x.
    auto** cols = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 6));
    cols[0] = in[0];
    cols[1] = in[1];
    cols[2] = in[2];
    cols[3] = in[1];
    cols[4] = in[1];
    cols[5] = in[1];
    auto* g = new_scan<SortGroup>(ctx_, child, 1, 5, cols, keys({{0, 1, false}}, types), aggrs_, distinct_, 10.0,
                                  uint16_t{0}, uint8_t{0});
    // May be null. A condition on a result column needs a node that refers to the group operator
    // itself, so a test can also set it after this returns.
    g->having = having;
    return g;
  }
};

std::map<std::optional<int32_t>, Group> reference_groups(const Rows& in) {
  std::map<std::optional<int32_t>, Group> m;
  for (const auto& r : in) {
    // NULL keys share the group under nullopt, as GROUP BY puts all NULLs into one group.
    Group& g = m[r[0] ? std::optional<int32_t>(as_int(r[0])) : std::nullopt];
    if (r[1]) {
      int32_t x = as_int(r[1]);
      g.count++;
      g.mn = g.mn ? std::min(*g.mn, x) : x;
      g.mx = g.mx ? std::max(*g.mx, x) : x;
      // A linear search is enough, since the input built below has at most ten distinct values of
      // x.
      if (std::find(g.distinct.begin(), g.distinct.end(), x) == g.distinct.end()) g.distinct.push_back(x);
    }
    if (r[2]) g.sum = g.sum.value_or(0) + as_double(r[2]);
  }
  return m;
}

TEST_F(GroupTest, GroupsMatchReferenceInMemoryAndSpilled) {
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    if (spill) tiny_memory();
    std::mt19937 rng(7);
    Rows in;
    // Forty keys and NULL, with 8000 rows for the run that has to spill. The y values are whole
    // numbers, so a sum comes out the same in whatever order the sort delivers the rows.
    for (int i = 0; i < (spill ? 8000 : 400); i++) {
      in.push_back({rng() % 9 == 0 ? N : I(static_cast<int32_t>(rng() % 40)),
                    rng() % 5 == 0 ? N : I(static_cast<int32_t>(rng() % 10)),
                    rng() % 7 == 0 ? N : D(static_cast<double>(rng() % 100))});
    }
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 3);
    SortGroup* g = grouping(child);
    char* ws = workspace();
    g->init(ws);
    Rows out = drain(g, ws);
    auto ref = reference_groups(in);
    ASSERT_EQ(out.size(), ref.size());
    // Groups come in key order, the NULL key last.
    EXPECT_FALSE(out.back()[0].has_value());
    for (const auto& row : out) {
      // at throws on a key the reference does not have. Together with the equal sizes checked
      // above, this catches a made-up group.
      const Group& want = ref.at(row[0] ? std::optional<int32_t>(as_int(row[0])) : std::nullopt);
      int64_t count;
      // COUNT comes back as eight raw bytes; memcpy takes them out without asking for alignment.
      memcpy(&count, row[1]->data(), 8);
      EXPECT_EQ(count, want.count);
      EXPECT_EQ(row[2].has_value(), want.sum.has_value());
      if (want.sum) {
        EXPECT_EQ(as_double(row[2]), *want.sum);
      }
      EXPECT_EQ(row[3].has_value(), want.mn.has_value());
      // MAX needs no check of its own for NULL in the reference, because mn and mx are set by the
      // same values.
      if (want.mn) {
        EXPECT_EQ(as_int(row[3]), *want.mn);
        EXPECT_EQ(as_int(row[4]), *want.mx);
      }
      int64_t nd;
      memcpy(&nd, row[5]->data(), 8);
      EXPECT_EQ(nd, static_cast<int64_t>(want.distinct.size()));
    }
    g->stop(ws);
    g->clean(ws);
    max_sga_once = saved_once_;
  }
}

TEST_F(GroupTest, EmptyInputHavingAndRebegin) {
  Rows empty;
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &empty, 3);
  SortGroup* g = grouping(child);
  char* ws = workspace();
  g->init(ws);
  // With a key there are no groups in empty input, so begin itself reports that there is no row.
  // An aggregate without keys gives one row instead, as AggrGivesOneRow checks.
  EXPECT_FALSE(g->begin(ws));
  EXPECT_FALSE(g->next(ws));
  g->stop(ws);
  g->clean(ws);

  // HAVING MAX(x) > 1: FALSE for key 1, NULL for key 2 (all x NULL), TRUE for 3.
  Rows in = {{I(1), I(1), N}, {I(2), N, N}, {I(3), I(2), N}, {I(3), N, N}};
  curr_thd()->ws_counter = 0;
  auto* child2 = new_scan<RowsScan>(ctx_, &in, 3);
  QVVar one{};
  var_set<int32_t>(&one, 1);
  SortGroup* g2 = grouping(child2);
  // Result column 4 is MAX(x): the key is column 0 and the five aggregates follow as 1 to 5.
  Eval* max_x = make_scan_data(ctx_, g2, 4, TYPE_INTEGER);
  Operator* gt = nullptr;
  for (int i = 0; i < int_op_count; i++)
    if (!strcmp(int_ops[i].name, ">")) gt = &int_ops[i];
  ASSERT_NE(gt, nullptr);
  g2->having = make_oper_node(ctx_, gt, max_x, make_const_node(ctx_, &one, TYPE_INTEGER), nullptr);
  ws = workspace();
  g2->init(ws);
  Rows out = drain(g2, ws);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(as_int(out[0][0]), 3);
  // Once the groups have been read to the end, another begin without stop finds none; after stop
  // the same begin sorts and groups again.
  EXPECT_FALSE(g2->begin(ws));  // again without stop
  g2->stop(ws);
  EXPECT_EQ(drain(g2, ws).size(), 1u);
  g2->stop(ws);
  g2->clean(ws);
}

// The sort's key ties 'a' and 'A'; grouping and DISTINCT then put together
// what the thread's collation finds equal: byte-identical keys under the
// binary one, 'a' and 'A' under a folding one (either may stay).
TEST_F(SortTest, GroupingAndDistinctPutEqualKeysTogether) {
  // Three a and two A in turn. The sort treats them as ties and may leave them interleaved, so
  // comparing a row only with the one before it would not be enough under the binary collation.
  Rows in = {{S("a")}, {S("A")}, {S("a")}, {S("A")}, {S("a")}};
  auto* k = static_cast<CmpItem*>(mc_alloc0(ctx_, sizeof(CmpItem)));
  *k = CmpItem{nullptr, 0, 1, TYPE_CHAR, nocase_cmp, 0};
  std::vector<TypeID> types = {TYPE_CHAR};
  struct Case { const char* coll; std::vector<int64_t> counts; } cases[] = {
      {"binary", {2, 3}},
      {"utf8_general_ci", {5}},
  };
  for (const Case& c : cases) {
    // Holds the collation for this round only; both plans below, DISTINCT and grouping, run under
    // it.
    CollScope coll(c.coll);
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 1);
    auto* ob = new_scan<OrderBy>(ctx_, static_cast<Scan*>(child), 1, columns(child, types), k, 0, true, false, false,
                                 uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    ob->init(ws);
    Rows out = drain(ob, ws);
    EXPECT_EQ(out.size(), c.counts.size()) << c.coll;
    ob->stop(ws);
    ob->clean(ws);

    curr_thd()->ws_counter = 0;
    auto* child2 = new_scan<RowsScan>(ctx_, &in, 1);
    Aggre* count[1] = {&agg_int_count};
    Eval** cols = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 2));
    cols[0] = make_scan_data(ctx_, child2, 0, TYPE_CHAR);
    // The same node is the key and the argument, so each count is the size of its group.
    cols[1] = cols[0];
    auto* g = new_scan<SortGroup>(ctx_, static_cast<Scan*>(child2), 1, 1, cols, k, count, nullptr, 2.0, uint16_t{0},
                                  uint8_t{0});
    ws = workspace();
    g->init(ws);
    Rows groups = drain(g, ws);
    // Puts A before a by byte value, which fixes the order of the expected counts: two for A, then
    // three for a.
    std::sort(groups.begin(), groups.end());
    ASSERT_EQ(groups.size(), c.counts.size()) << c.coll;
    for (size_t i = 0; i < groups.size(); i++) {
      int64_t n;
      memcpy(&n, groups[i][1]->data(), 8);
      EXPECT_EQ(n, c.counts[i]) << c.coll << " group " << i;
    }
    g->stop(ws);
    g->clean(ws);
  }
}

TEST_F(SortTest, AggrGivesOneRow) {
  struct Case {
    const char* name;
    Rows in;
    int64_t count, count_distinct;
    std::optional<double> sum, avg;
  };
  // Empty input still gives a row, with counts of 0 and a NULL sum. In the other case the NULLs
  // are skipped: x is 3, 3, 4, so the counts are 3 and 2, and y adds up to 9 over three values, an
  // average of 3.
  const Case cases[] = {
      {"empty input", {}, 0, 0, std::nullopt, std::nullopt},
      {"distinct with NULLs", {{I(3), D(1)}, {N, N}, {I(3), D(2)}, {I(4), D(6)}}, 3, 2, 9.0, 3.0},
  };
  Aggre* ag[4] = {&agg_int_count, &agg_int_count, &double_aggrs[0], &double_aggrs[1]};
  bool dist[4] = {false, true, false, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &c.in, 2);
    Eval** in = columns(child, {TYPE_INTEGER, TYPE_DOUBLE});
    Eval** args = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 4));
    args[0] = args[1] = in[0];
    args[2] = args[3] = in[1];
    auto* a = new_scan<Aggr>(ctx_, static_cast<Scan*>(child), args, 4, ag, dist, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    a->init(ws);
    for (int pass = 0; pass < 2; pass++) {
      // Cleared in each pass, so the check at the end of the pass sees what this pass left and not
      // the one before.
      curr_thd()->err_no = 0;
      Rows out = drain(a, ws);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_FALSE(a->next(ws));
      int64_t n;
      memcpy(&n, out[0][0]->data(), 8);
      EXPECT_EQ(n, c.count);
      memcpy(&n, out[0][1]->data(), 8);
      EXPECT_EQ(n, c.count_distinct);
      EXPECT_EQ(out[0][2].has_value(), c.sum.has_value());
      if (c.sum) {
        EXPECT_EQ(as_double(out[0][2]), *c.sum);
      }
      if (c.avg) {
        EXPECT_EQ(as_double(out[0][3]), *c.avg);
      }
      // Skipping a NULL is reported as a warning number, without stopping the aggregate. The case
      // with rows contains NULLs, so it must show it in both passes.
      EXPECT_EQ(curr_thd()->err_no, c.in.empty() ? 0 : err::NULL_IGNORED);
      a->stop(ws);
    }
    a->clean(ws);
  }
}

// A DISTINCT aggregate keeps each value once whatever repeats it meets:
// in memory its sort holds each value once (repeats stop at the filter),
// spilled the runs hold what the filter let through since the last run and
// the walk drops the rest. Values equal by the key's compare but not by
// the hash (ASCII case here) pass the filter and meet in the walk.
TEST_F(SortTest, DistinctValuesAreCountedOnceInMemoryAndSpilled) {
  {
    AggrSlot slot{};
    slot.dsort = create_sort(ctx_, SORT_DATA, false);
    CmpItem k{nullptr, -1, 1, TYPE_CHAR, nocase_cmp, 0};
    slot.dsort->keys = &k;
    reset_aggr_slot(&slot, &agg_int_count);
    QVVar v{};
    // Four different texts, b, B, c and C, so the filter lets four through and stops the three
    // repeats. The walk then compares without case and counts two.
    for (const char* w : {"b", "B", "c", "b", "C", "B", "c"}) {
      var_set_view(&v, w, 1);
      feed_aggr_slot(&slot, &agg_int_count, &v);
    }
    EXPECT_EQ(slot.dsort->total, 4);
    finish_aggr_slot(&slot, &agg_int_count);
    QVVar out{};
    agg_int_count.result(slot.state, &out);
    int64_t n = 0;
    memcpy(&n, var_bytes(&out), 8);
    EXPECT_EQ(n, 2);
    var_release(&out);
    delete_sort(slot.dsort);
  }
  // 7919 shares no factor with 30,000, so each value turns up 6 or 7 times, 30,000 rows apart.
  // That distance is 3 modulo 11, so at most one of its rows is among the every eleventh made
  // NULL, and all 30,000 values remain. The largest product, about 1.58 billion, fits an int.
  constexpr int kValues = 30000, kRows = 200000;
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    if (spill) tiny_memory();
    AggrSlot slot{};
    slot.dsort = create_sort(ctx_, SORT_DATA, false);
    CmpItem k{nullptr, -1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
    slot.dsort->keys = &k;
    reset_aggr_slot(&slot, &agg_int_count);
    QVVar v{};
    for (int i = 0; i < kRows; i++) {
      if (i % 11 == 0) {
        var_set_absent(&v);
      } else {
        // Shifted down by half the range, so the values run from -15000 to 14999 and negative
        // numbers are counted too.
        var_set<int32_t>(&v, static_cast<int32_t>((i * 7919) % kValues) - kValues / 2);
      }
      feed_aggr_slot(&slot, &agg_int_count, &v);
    }
    if (spill) {
      // The number of items held is not checked here, since a value may be in several runs; the
      // final count must still be 30,000.
      EXPECT_TRUE(slot.dsort->flags & SORT_SPILLED);
    } else {
      EXPECT_EQ(slot.dsort->total, kValues);
    }
    finish_aggr_slot(&slot, &agg_int_count);
    QVVar out{};
    agg_int_count.result(slot.state, &out);
    int64_t n = 0;
    memcpy(&n, var_bytes(&out), 8);
    EXPECT_EQ(n, kValues);
    var_release(&out);
    delete_sort(slot.dsort);
    curr_thd()->err_no = 0;
  }
}

// The sort being watched: once every item is in runs (none held) it is
// merging, and the kill_at-th comparison of its merge asks the thread to
// stop, after the check made before the merge began.
Sort* watched_sort = nullptr;
// kill_at counts from 1. watched_cmps has to be set back before each use, or a count that has
// already passed kill_at would never equal it.
int watched_cmps = 0, kill_at = 0;
int cmp_killing_in_merge(const void* a, int alen, const void* b, int blen) {
  Sort* s = watched_sort;
  // The counter stands behind the other conditions, so comparisons made while items are still held
  // do not count. The equality makes the kill come once.
  if (s && s->held == 0 && (s->flags & SORT_SPILLED) && ++watched_cmps == kill_at) curr_thd()->intr_code = 101;
  return sys_dtypes[TYPE_INTEGER]->compare(a, alen, b, blen);
}

// Any comparison while a sort is watched: the kill_at-th asks the thread to
// stop.
int cmp_killing(const void* a, int alen, const void* b, int blen) {
  // With no sort watched nothing is counted, so the comparisons made while items are being added
  // do not bring the kill forward.
  if (watched_sort && ++watched_cmps == kill_at) curr_thd()->intr_code = 101;
  return sys_dtypes[TYPE_INTEGER]->compare(a, alen, b, blen);
}

// A DISTINCT aggregate whose kill_at-th value asks the thread to stop.
int accumulated = 0;
Aggre killing_count{"KCOUNT", "INT", "BIGINT",
                    [](void*) {},
                    [](void*, QVVar*) {
                      if (++accumulated == kill_at) curr_thd()->intr_code = 101;
                    },
                    [](void*) {},
                    nullptr, nullptr, nullptr, 8, 0};

// do_sort of s with a kill at the at-th comparison of the watched sort: it
// stops there with 1 at level 4, the handle emptied and the code left for
// its owner. s goes.
void expect_sort_stopped(Sort* s, int at) {
  // Watching starts here, after the items were added, and the counter starts at 0, so at counts
  // the comparisons of do_sort alone. watched_cmps keeps its value on return, for callers that
  // check how far the sort went.
  watched_sort = s;
  watched_cmps = 0;
  kill_at = at;
  EXPECT_EQ(raised([&] { do_sort(s); }), err::ABORT);
  EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  EXPECT_EQ(s->file_a, nullptr);
  EXPECT_EQ(s->total, 0);
  // Taken back before delete_sort, so that the compare routines are not left with a pointer to a
  // freed handle.
  watched_sort = nullptr;
  curr_thd()->intr_code = 0;
  delete_sort(s);
}

// A kill that arrives in the middle of one long pass over the items (the
// in-memory sort, the last merge of a spilled sort, the walk of an
// aggregate's DISTINCT values) stops it there: the handle is emptied, 1
// raised at level 4 and the code left for its owner. Rows sort in memory on
// abbreviated keys, here all equal, so that every comparison reaches the
// key's own routine.
TEST_F(SortTest, AKillInTheMiddleOfALongPassStopsIt) {
  constexpr int32_t kItems = 3000;
  // Runs on every way out, a failing ASSERT included. Without it a later test could find a pending
  // kill or a pointer to a sort of this one.
  struct Restore {
    ~Restore() {
      watched_sort = nullptr;
      curr_thd()->intr_code = 0;
    }
  } restore;
  CmpItem second{nullptr, 1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  struct InMemory {
    const char* name;
    int kind;
    CmpItem keys;
  } in_memory[] = {
      // Text keys are not abbreviated (the values compare as integers).
      {"in-memory quicksort of data items", SORT_DATA, {nullptr, -1, 1, TYPE_CHAR, cmp_killing, 0}},
      {"in-memory sort of rows on abbreviated keys", SORT_SROW, {&second, 0, 1, TYPE_INTEGER, cmp_killing, 0}},
  };
  for (InMemory& c : in_memory) {
    SCOPED_TRACE(c.name);
    Sort* s = create_sort(ctx_, c.kind, false);
    s->keys = &c.keys;
    for (int32_t i = kItems; i > 0; i--) {
      if (c.kind == SORT_DATA) {
        sort_add_data(s, 4, reinterpret_cast<const char*>(&i));
      } else {
        QVVar row[2] = {};
        // The first key is 7 in every row, so the abbreviated keys settle nothing; only the second
        // column differs.
        var_set<int32_t>(&row[0], 7);
        var_set<int32_t>(&row[1], i);
        sort_add_srow(s, row, 2);
      }
    }
    ASSERT_FALSE(s->flags & SORT_SPILLED);
    expect_sort_stopped(s, 50);
    // The kill is set at comparison 50, but the thread's code is read only now and then. The bound
    // allows for that delay and still fails if the sort ran through all 3000 items.
    EXPECT_LT(watched_cmps, 2 * SORT_POLL_ITEMS);
  }
  tiny_memory();
  {
    SCOPED_TRACE("merge");
    Sort* s = create_sort(ctx_, SORT_DATA, false);
    CmpItem k{nullptr, -1, 1, TYPE_INTEGER, cmp_killing_in_merge, 0};
    s->keys = &k;
    for (int32_t i = kItems; i > 0; i--) sort_add_data(s, 4, reinterpret_cast<const char*>(&i));
    // One merge group: no check between groups can see the kill.
    ASSERT_LE(s->runs.count + (s->held ? 1 : 0), 16);
    ASSERT_GE(s->runs.count, 2);
    expect_sort_stopped(s, 50);
  }
  {
    SCOPED_TRACE("distinct values");
    AggrSlot slot{};
    slot.dsort = create_sort(ctx_, SORT_DATA, false);
    CmpItem k{nullptr, -1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
    slot.dsort->keys = &k;
    QVVar v{};
    for (int32_t i = 0; i < kItems; i++) {
      var_set<int32_t>(&v, i);
      feed_aggr_slot(&slot, &killing_count, &v);
    }
    // Feeding a DISTINCT aggregate only puts values into its sort; the aggregate itself is called
    // during the walk in finish_aggr_slot. Counting from 0 here puts the kill at the tenth of 3000
    // values.
    accumulated = 0;
    kill_at = 10;
    EXPECT_EQ(raised([&] { finish_aggr_slot(&slot, &killing_count); }), err::ABORT);
    EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
    EXPECT_LT(accumulated, kItems);
    EXPECT_EQ(slot.dsort->total, 0);
    curr_thd()->intr_code = 0;
    delete_sort(slot.dsort);
  }
}

}  // namespace

namespace {

// The (text, sequence) rows of a serialised-row sort on text then sequence,
// as the sort hands them back.
std::vector<std::pair<std::optional<std::string>, int32_t>> sorted_texts(
    MemCtx* ctx, const std::vector<std::optional<std::string>>& texts, int direction, bool images) {
  // The sequence number is the second key and differs in every row, so no two rows tie and two
  // sorts of the same texts can be compared place by place. It is ascending whatever the direction
  // of the text.
  CmpItem second{nullptr, 1, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  CmpItem first{&second, 0, direction, TYPE_CHAR, sys_dtypes[TYPE_CHAR]->compare, 0};
  Sort* s = create_sort(ctx, SORT_SROW, false);
  s->keys = &first;
  // Set before the first row is added, so it holds for all rows of the sort.
  if (images) s->flags |= SORT_TEXT_IMAGES;
  for (size_t i = 0; i < texts.size(); i++) {
    QVVar row[2] = {};
    // A missing text leaves the zeroed variable as it is, which the sort takes as NULL and
    // srow_is_null reports below; an empty text is set with length 0 and stays apart from it.
    if (texts[i]) var_set_view(&row[0], texts[i]->data(), static_cast<uint32_t>(texts[i]->size()));
    var_set<int32_t>(&row[1], static_cast<int32_t>(i));
    sort_add_srow(s, row, 2);
  }
  do_sort(s);
  sort_begin(s);
  std::vector<std::pair<std::optional<std::string>, int32_t>> out;
  while (SRow* r = sort_next_row(s)) {
    std::optional<std::string> t;
    int len = 0;
    if (!srow_is_null(r, 0)) {
      const uint8_t* p = srow_col(r, 0, len);
      // Copied out at once, because r is replaced in the next round and the handle is deleted
      // before the result is returned.
      t = std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    }
    int32_t seq;
    memcpy(&seq, srow_col(r, 1, len), 4);
    out.emplace_back(t, seq);
  }
  delete_sort(s);
  return out;
}

}  // namespace

// Text sort images change no order: texts that share their first 8 or 16
// bytes, differ in case only (equal in the default collation), end in
// spaces or zero bytes, are empty or NULL sort as without images,
// ascending and descending (which takes none); so do they beside a text
// outside printable ASCII (the sort then compares in full).
TEST_F(SortTest, TextImagesKeepTheCollationsOrder) {
  // The zero byte needs the constructor with a length, since one taking only the pointer would
  // stop at it and give a second "abc".
  std::vector<std::optional<std::string>> texts = {
      "abcdefgh1", "abcdefgh0", "ABCDEFGH0", "abcdefghijklmnop2", "abcdefghijklmnop1", "abc", "abc ", "ABC",
      std::string("abc\0", 4), "", std::nullopt, "zz", "y00000001", "y00000010", "y0000001",
      "et", "~", " ", std::nullopt, "abcdefgh", "b"};
  std::mt19937 rng(7);
  for (int i = 0; i < 400; i++) {
    std::string t = "k";
    // Up to 19 letters out of a, b, c and their capitals after a common k: long shared prefixes
    // and texts that differ only in case are frequent.
    for (int j = rng() % 20; j > 0; j--) t += static_cast<char>(rng() % 3 == 0 ? 'A' + rng() % 3 : 'a' + rng() % 3);
    texts.push_back(t);
  }
  // A copy, so that the first two cases keep to ASCII and only the third has the extra text.
  std::vector<std::optional<std::string>> with_other = texts;
  with_other.push_back("\xc3\xa9t\xc3\xa9");
  struct Case {
    const char* name;
    const std::vector<std::optional<std::string>>* texts;
    int direction;
  } cases[] = {{"ascending", &texts, 1}, {"descending", &texts, -1}, {"beside a text outside ASCII", &with_other, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sort without images is the reference; the two calls differ in nothing but the flag.
    auto plain = sorted_texts(ctx_, *c.texts, c.direction, false);
    auto imaged = sorted_texts(ctx_, *c.texts, c.direction, true);
    ASSERT_EQ(imaged.size(), c.texts->size());
    for (size_t i = 0; i < plain.size(); i++)
      EXPECT_EQ(imaged[i].second, plain[i].second)
          << "place " << i << ": " << imaged[i].first.value_or("NULL") << " for " << plain[i].first.value_or("NULL");
  }
}

// HashGroup and Distinct over the in-memory child operator, in memory and
// under a work memory of one block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/thd.h"
#include "tests/exec/op_rows.h"
#include "tests/support/cells.h"
#include "types/decimal.h"
#include "types/integer.h"
#include "types/real_aggr.h"
#include "types/ttype.h"

namespace {

// Reference per key of (key INTEGER, x INTEGER, y DOUBLE): COUNT(x), SUM(y),
// MIN(x), MAX(x), AVG(y).
struct Ref {
  int64_t count = 0;
  // Counts the rows with a y, so it divides SUM(y) to give AVG(y). It can differ from count, which
  // follows x: a row (1, NULL, 5.0) raises ny but not count.
  int64_t ny = 0;
  // Stays empty until a y is seen, so a group whose y are all NULL expects NULL for SUM and AVG,
  // not 0.
  std::optional<double> sum;
  std::optional<int32_t> mn, mx;
};

// nullopt is itself a map key, so all rows with a NULL key fall into one group. Looking a key up
// creates its group even when x and y are both NULL, so such a group is still expected, with count
// 0 and no sum, minimum or maximum.
std::map<std::optional<int32_t>, Ref> reference(const Rows& in) {
  std::map<std::optional<int32_t>, Ref> m;
  for (const auto& r : in) {
    Ref& g = m[r[0] ? std::optional<int32_t>(as_int(r[0])) : std::nullopt];
    if (r[1]) {
      int32_t x = as_int(r[1]);
      g.count++;
      g.mn = g.mn ? std::min(*g.mn, x) : x;
      g.mx = g.mx ? std::max(*g.mx, x) : x;
    }
    if (r[2]) {
      g.sum = g.sum.value_or(0) + as_double(r[2]);
      g.ny++;
    }
  }
  return m;
}

// The seed fixes the sequence, so a failure repeats. About one key in nine, one x in five and one
// y in seven is NULL; x runs from -500 to 499. y is a whole number from 0 to 99, which keeps sums
// exact in a double whatever order the rows are added in.
Rows random_input(int n, int keys, unsigned seed) {
  std::mt19937 rng(seed);
  Rows in;
  for (int i = 0; i < n; i++) {
    in.push_back({rng() % 9 == 0 ? N : I(static_cast<int32_t>(rng() % keys)),
                  rng() % 5 == 0 ? N : I(static_cast<int32_t>(rng() % 1000) - 500),
                  rng() % 7 == 0 ? N : D(static_cast<double>(rng() % 100))});
  }
  return in;
}

class HashGrpTest : public OpTest {
 protected:
  // Both settings are globals that outlive the test, so they go back even when an assertion ended
  // the test body early.
  void TearDown() override {
    g_empty_str_as_null = false;
    g_max_hash_size = saved_hash_size_;
    OpTest::TearDown();
  }

  // Read when the fixture is constructed, before a test body can lower the setting.
  int32_t saved_hash_size_ = g_max_hash_size;

  // The order fixes the output columns after the key: COUNT, SUM, MIN, MAX, AVG. It must match the
  // argument list in grouping() and the column numbers in check().
  Aggre* aggrs_[5] = {&agg_int_count, &double_aggrs[0], &int_aggrs[1], &int_aggrs[0], &double_aggrs[1]};

  // GROUP BY the first column with the five aggregates above.
  HashGroup* grouping(Scan* child, double estimate = 10.0) {
    Eval** in = columns(child, {TYPE_INTEGER, TYPE_INTEGER, TYPE_DOUBLE});
    auto** ex = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 6));
    // Entry 0 is the group key; entries 1 to 5 are the arguments of aggrs_ in turn: x, y, x, x, y.
    // They are copied into memory from ctx_ because this local array ends with the call.
    Eval* order[6] = {in[0], in[1], in[2], in[1], in[1], in[2]};
    std::copy(order, order + 6, ex);
    return new_scan<HashGroup>(ctx_, child, 1, 5, ex, key_types(TYPE_INTEGER), key_cmps(TYPE_INTEGER), estimate,
                               aggrs_, uint16_t{0}, uint8_t{0});
  }
  // One element is enough because the groupings in these tests have a single key column;
  // key_cmps() follows the same rule.
  TypeID* key_types(TypeID t) {
    auto* k = static_cast<TypeID*>(mc_alloc0(ctx_, sizeof(TypeID)));
    *k = t;
    return k;
  }
  CmpFn* key_cmps(TypeID t) {
    auto* c = static_cast<CmpFn*>(mc_alloc0(ctx_, sizeof(CmpFn)));
    *c = sys_dtypes[t]->compare;
    return c;
  }

  // Compares without regard to output order. Equal sizes, no key twice and a lookup that throws
  // for an unknown key together prove that the output holds exactly the reference groups.
  static void check(const Rows& out, const Rows& in) {
    auto ref = reference(in);
    ASSERT_EQ(out.size(), ref.size());
    std::set<std::optional<int32_t>> seen;
    for (const auto& row : out) {
      std::optional<int32_t> key = row[0] ? std::optional<int32_t>(as_int(row[0])) : std::nullopt;
      ASSERT_TRUE(seen.insert(key).second) << "key twice";
      const Ref& want = ref.at(key);
      int64_t count;
      // The COUNT cell is eight raw bytes in a string; copying them out avoids assuming that they
      // are aligned for an int64_t.
      memcpy(&count, row[1]->data(), 8);
      EXPECT_EQ(count, want.count);
      EXPECT_EQ(row[2].has_value(), want.sum.has_value());
      EXPECT_EQ(row[3].has_value(), want.mn.has_value());
      EXPECT_EQ(row[5].has_value(), want.sum.has_value());
      if (want.sum) {
        // SUM is compared exactly since the inputs are small whole numbers. AVG comes from a
        // division, so it gets the few units of rounding that EXPECT_DOUBLE_EQ allows.
        EXPECT_EQ(as_double(row[2]), *want.sum);
        EXPECT_DOUBLE_EQ(as_double(row[5]), *want.sum / static_cast<double>(want.ny));
      }
      if (want.mn) {
        EXPECT_EQ(as_int(row[3]), *want.mn);
        EXPECT_EQ(as_int(row[4]), *want.mx);
      }
    }
  }
};

TEST_F(HashGrpTest, GroupsMatchTheReference) {
  struct Case {
    const char* name;
    int rows, keys;
    double estimate;
  };
  // The second case plans with an estimate of 0, which gives 100 slots, and then meets up to 3000
  // keys plus NULL, so chains and slot growth are exercised as well.
  const Case cases[] = {
      {"few groups, NULL key among them", 3000, 40, 10.0},
      {"more groups than slots", 6000, 3000, 0.0},
      {"single row", 1, 5, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rows in = random_input(c.rows, c.keys, static_cast<unsigned>(c.rows));
    // The counter restarts for each plan, and workspace() is called once the plan is complete,
    // when the operators' needs are known.
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 3);
    HashGroup* g = grouping(child, c.estimate);
    char* ws = workspace();
    g->init(ws);
    Rows out = drain(g, ws);
    check(out, in);
    // Again without stop: the same groups in the same order, the child untouched.
    EXPECT_EQ(drain(g, ws), out);
    EXPECT_EQ(child->begins, 1);
    // After stop the groups are gone, so the next drain has to read the child again; the second
    // begin of the child shows it.
    g->stop(ws);
    EXPECT_EQ(drain(g, ws).size(), out.size());
    EXPECT_EQ(child->begins, 2);
    g->stop(ws);
    g->clean(ws);
  }
}

TEST_F(HashGrpTest, EmptyInputAndSlotCounts) {
  Rows empty;
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &empty, 3);
  HashGroup* g = grouping(child);
  char* ws = workspace();
  g->init(ws);
  // A grouping with a key over no rows begins successfully and then yields no row. Distinct
  // differs here: its begin returns false on an empty input.
  EXPECT_TRUE(g->begin(ws));
  EXPECT_FALSE(g->next(ws));
  g->stop(ws);
  g->clean(ws);

  struct Case {
    double estimate;
    uint32_t slots;
  };
  // Estimates of zero or below fall back to 100 slots, and large ones stop at 300000. 1e30 does
  // not fit a uint32_t, so the limit has to be applied before the conversion. These groupings are
  // built but not run.
  for (const Case& c : {Case{0, 100}, Case{-5, 100}, Case{5000, 5000}, Case{1e7, 300000}, Case{1e30, 300000}})
    EXPECT_EQ(grouping(child, c.estimate)->slot_num, c.slots) << c.estimate;
}

// An estimate far below the groups (a GROUP BY of an expression) does not
// leave thousands of groups per chain: the table doubles its slots while the
// groups pass two per slot, up to max_hash_size. Grown, it hands out the
// groups as a table made with that many slots does (slot by slot, each chain
// newest first).
TEST_F(HashGrpTest, SlotsGrowWithTheGroups) {
  // 60,000 rows of 20,000 keys, each key three times, every ninth row's key
  // NULL (never all three of one key): 20,001 groups.
  Rows in;
  std::mt19937 rng(11);
  // 7919 shares no factor with 20000, so each run of 20000 rows visits every key once, and key i
  // returns at i + 20000 and i + 40000. Since 20000 % 9 is 2, the three row numbers differ modulo
  // 9 and at most one of them is turned into NULL. The largest product, about 475 million, fits an
  // int.
  for (int i = 0; i < 60000; i++)
    in.push_back({i % 9 == 0 ? N : I((i * 7919) % 20000), rng() % 5 == 0 ? N : I(static_cast<int32_t>(rng() % 1000)),
                  rng() % 7 == 0 ? N : D(static_cast<double>(rng() % 100))});
  ASSERT_EQ(reference(in).size(), 20001u);
  struct Case {
    const char* name;
    double estimate;
    int32_t max_hash_size;  // 0: the default
    uint32_t slots;         // after grouping
  };
  // With 20,001 groups, 6400 slots carry only 12,800 at two per slot, so the table goes on to
  // 12,800. From 5000, 10,000 slots carry exactly 20,000, and the one group more forces 20,000.
  // Under the cap of 1000 the steps are 100, 200, 400, 800; 1600 would pass it.
  const Case cases[] = {
      {"an estimate of one: 100 slots doubled seven times", 1.0, 0, 12800},
      {"from the estimate's 5000 slots", 5000.0, 0, 20000},
      {"an estimate that fits: no growth", 20000.0, 0, 20000},
      {"capped by max_hash_size", 1.0, 1000, 800},
  };
  // One grouping of `in` (planned under the default max_hash_size, run under
  // hash_size): its rows and slots.
  auto run = [&](double estimate, int32_t hash_size) {
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 3);
    HashGroup* g = grouping(child, estimate);
    char* ws = workspace();
    g->init(ws);
    // Planning and init make no table; it appears when the grouping begins.
    EXPECT_EQ(g->table_slots(ws), 0u);
    if (hash_size) g_max_hash_size = hash_size;
    Rows out = drain(g, ws);
    // Restored before the second drain, which hands out the groups already built and so does not
    // depend on the cap.
    g_max_hash_size = saved_hash_size_;
    uint32_t slots = g->table_slots(ws);
    // Again without stop: the same table, the same order.
    EXPECT_TRUE(drain(g, ws) == out);
    g->stop(ws);
    EXPECT_EQ(g->table_slots(ws), 0u);
    g->clean(ws);
    return std::make_pair(out, slots);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An estimate equal to the final slot count gives a table that has no need, or under the cap
    // no room, to grow. The assertion on its slots makes sure of that before its order serves as
    // the yardstick for the grown table.
    auto [fixed, fixed_slots] = run(c.slots, c.max_hash_size);
    ASSERT_EQ(fixed_slots, c.slots);
    auto [grown, slots] = run(c.estimate, c.max_hash_size);
    check(grown, in);
    EXPECT_EQ(slots, c.slots);
    // Compared inside EXPECT_TRUE so that a failure does not print 20,001 rows twice.
    EXPECT_TRUE(grown == fixed) << "the grown table's order differs from a table of " << c.slots << " slots";
  }
}

TEST_F(HashGrpTest, NullAndEmptyKeys) {
  // CHAR keys: '' and NULL join under empty_str_as_null and read NULL.
  Rows in = {{S("a"), D(1)}, {N, D(2)}, {S(""), D(4)}, {N, D(8)}, {S("a"), D(16)}, {S(""), N}};
  struct Case {
    bool empty_as_null;
    std::map<std::optional<std::string>, double> sums;
  };
  // 'a' sums 1 + 16 = 17 and NULL 2 + 8 = 10. The empty text has 4 and a NULL, which SUM skips, so
  // 4; joined with NULL it makes 10 + 4 = 14.
  const Case cases[] = {
      {false, {{"a", 17}, {std::nullopt, 10}, {"", 4}}},
      {true, {{"a", 17}, {std::nullopt, 14}}},
  };
  Aggre* sum[1] = {&double_aggrs[0]};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty_as_null);
    g_empty_str_as_null = c.empty_as_null;
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 2);
    Eval** ex = columns(child, {TYPE_CHAR, TYPE_DOUBLE});
    auto* g = new_scan<HashGroup>(ctx_, static_cast<Scan*>(child), 1, 1, ex, key_types(TYPE_CHAR),
                                  key_cmps(TYPE_CHAR), 3.0, sum, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    g->init(ws);
    std::map<std::optional<std::string>, double> got;
    for (const auto& row : drain(g, ws)) got[row[0]] = as_double(row[1]);
    EXPECT_EQ(got, c.sums);
    g->stop(ws);
    g->clean(ws);
  }
}

TEST_F(HashGrpTest, FullWorkAreaFailsAndReleases) {
  // Keys drawn from 2^30 values are nearly all different, so almost every row needs a group of its
  // own and memory use grows with the input.
  Rows in = random_input(20000, 1 << 30, 3);
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 3);
  HashGroup* g = grouping(child, 20000);
  char* ws = workspace();
  g->init(ws);
  tiny_memory();
  EXPECT_EQ(raised([&] { g->begin(ws); }), err::SGA_MEM_FULL);
  // Stop has to cope with a begin that failed halfway. The same operator and workspace then group
  // the whole input once the limit is back, which shows that nothing of the failed attempt
  // remains.
  g->stop(ws);
  max_sga_once = saved_once_;
  check(drain(g, ws), in);
  g->stop(ws);
  g->clean(ws);
}

TEST_F(HashGrpTest, HavingAndRecordLimit) {
  // HAVING MAX(x): TRUE for key 1, FALSE (0) for key 2, NULL for key 3.
  Rows in = {{S("1"), I(1)}, {S("2"), I(0)}, {S("3"), N}, {S(std::string(32800, 'k').c_str()), I(1)}};
  Aggre* mx[1] = {&int_aggrs[0]};
  for (bool oversized : {false, true}) {
    SCOPED_TRACE(oversized);
    // The last row, with its 32,800-byte key, is left out unless the case is about the record
    // limit.
    Rows rows(in.begin(), in.end() - (oversized ? 0 : 1));
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &rows, 2);
    auto* g = new_scan<HashGroup>(ctx_, static_cast<Scan*>(child), 1, 1, columns(child, {TYPE_CHAR, TYPE_INTEGER}),
                                  key_types(TYPE_CHAR), key_cmps(TYPE_CHAR), 3.0, mx, uint16_t{0}, uint8_t{0});
    // The condition reads column 1 of the grouping's own output, MAX(x), so it can be built only
    // after g exists. As an integer it holds when it is present and not 0.
    g->having = make_scan_data(ctx_, g, 1, TYPE_INTEGER);
    char* ws = workspace();
    g->init(ws);
    if (oversized) {
      EXPECT_EQ(raised([&] { g->begin(ws); }), err::REC_LEN);
    } else {
      EXPECT_EQ(drain(g, ws), (Rows{{S("1"), I(1)}}));
    }
    g->stop(ws);
    g->clean(ws);
  }
}

TEST_F(HashGrpTest, KillWhileGroupingStops) {
  Rows in = random_input(100, 10, 4);
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 3);
  HashGroup* g = grouping(child);
  char* ws = workspace();
  g->init(ws);
  // The interrupt is already pending when begin starts, so the grouping loop must notice it within
  // these 100 rows.
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { g->begin(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  curr_thd()->intr_code = 0;
  // Begins again on the same workspace with no stop after the abort, so an aborted begin must not
  // leave half-built groups that would be taken for a finished result.
  EXPECT_EQ(drain(g, ws).size(), reference(in).size());
  g->stop(ws);
  g->clean(ws);
}

// ---- Distinct.

class DistinctTest : public OpTest {
 protected:
  // saved_mem_ is 0 unless set_work_mem() ran. When it did, the pool is set up again under the
  // restored size before the base class takes over.
  void TearDown() override {
    if (saved_mem_) {
      g_max_hash_mem = saved_mem_;
      init_sga_mgr(64);
    }
    OpTest::TearDown();
  }
  // Work memory of mb megabytes.
  void set_work_mem(int mb) {
    // Saved on the first call only; a second call would otherwise record a test value as the
    // original.
    if (!saved_mem_) saved_mem_ = g_max_hash_mem;
    g_max_hash_mem = mb;
    init_sga_mgr(64);
  }
  int32_t saved_mem_ = 0;

  Distinct* distinct(RowsScan* child, int cols, uint32_t slots = 200) {
    std::vector<TypeID> types(static_cast<size_t>(cols), TYPE_INTEGER);
    return new_scan<Distinct>(ctx_, static_cast<Scan*>(child), columns(child, types), cols, slots, uint16_t{0},
                              uint8_t{0});
  }
};

TEST_F(DistinctTest, KeepsOneOfEachRow) {
  struct Case {
    const char* name;
    int rows, domain;
    int work_mb;  // 0: the default, -1: one block
    bool spills;
  };
  // With six values and NULL in each column the first case has at most 49 different rows among
  // 3000. The last draws from 4001 by 4001 pairs, so most of its 100,000 rows are different and
  // outgrow one megabyte.
  const Case cases[] = {
      {"in memory, NULLs and duplicates", 3000, 6, 0, false},
      {"at most 2000 rows never spill", 2000, 1 << 30, -1, false},
      {"over partitions", 100000, 4000, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<unsigned>(c.rows));
    Rows in;
    for (int i = 0; i < c.rows; i++)
      in.push_back({rng() % 5 == 0 ? N : I(static_cast<int32_t>(rng() % c.domain)),
                    rng() % 4 == 0 ? N : I(static_cast<int32_t>(rng() % c.domain))});
    // Two NULLs compare equal in the set, the same rule by which Distinct treats them as
    // duplicates.
    std::set<std::vector<Val>> want(in.begin(), in.end());
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 2);
    Distinct* d = distinct(child, 2);
    char* ws = workspace();
    d->init(ws);
    // Memory is limited after init and before begin, so the limit falls on the reading of the
    // input.
    if (c.work_mb < 0) tiny_memory();
    if (c.work_mb > 0) set_work_mem(c.work_mb);
    Rows out;
    ASSERT_EQ(raised([&] { out = drain(d, ws); }), 0);
    EXPECT_EQ(d->parti_mode(ws), c.spills);
    // The count catches a row returned twice, which the comparison of sets below would hide.
    EXPECT_EQ(out.size(), want.size());
    EXPECT_EQ(std::set<std::vector<Val>>(out.begin(), out.end()), want);
    // A later begin without stop starts again from the first row.
    EXPECT_EQ(drain(d, ws), out);
    // The second pass came from the stored rows, not from the child.
    EXPECT_EQ(child->begins, 1);
    d->stop(ws);
    d->clean(ws);
    // The limit set by tiny_memory() would otherwise carry over into the next case.
    max_sga_once = saved_once_;
  }
}

TEST_F(DistinctTest, EmptyInputAndTextEqualityByCollation) {
  Rows empty;
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &empty, 1);
  Distinct* d = distinct(child, 1);
  char* ws = workspace();
  d->init(ws);
  EXPECT_FALSE(d->begin(ws));
  EXPECT_FALSE(d->next(ws));
  d->stop(ws);
  d->clean(ws);

  // Text is equal as the thread's collation compares it: under the binary
  // one by its bytes, under a folding one 'a ' and 'A' are 'a' (the first
  // seen stays). NULL and the empty text stay apart under both.
  Rows in = {{S("a")}, {S("a ")}, {S("a")}, {S("")}, {N}, {S("")}, {N}, {S("A")}};
  // The expected rows are in sorted order: NULL before any text, then by bytes, so 'A' comes
  // before 'a' and 'a' before 'a '.
  struct Case { const char* coll; Rows want; } cases[] = {
      {"binary", {{N}, {S("")}, {S("A")}, {S("a")}, {S("a ")}}},
      {"utf8_general_ci", {{N}, {S("")}, {S("a")}}},
  };
  for (const Case& c : cases) {
    CollScope coll(c.coll);
    curr_thd()->ws_counter = 0;
    auto* child2 = new_scan<RowsScan>(ctx_, &in, 1);
    auto* d2 = new_scan<Distinct>(ctx_, static_cast<Scan*>(child2), columns(child2, {TYPE_CHAR}), 1, 200u,
                                  uint16_t{0}, uint8_t{0});
    ws = workspace();
    d2->init(ws);
    Rows out = drain(d2, ws);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, c.want) << c.coll;
    d2->stop(ws);
    d2->clean(ws);
  }
}

// Loading a partition back reads the interrupt on the way: the kill stops
// the begin that loads it, not a later row.
TEST_F(DistinctTest, AKillWhileAPartitionLoadsStopsTheLoad) {
  std::mt19937 rng(7);
  Rows in;
  for (int i = 0; i < 100000; i++)
    in.push_back({I(static_cast<int32_t>(rng() % 4000)), I(static_cast<int32_t>(rng() % 4000))});
  curr_thd()->ws_counter = 0;
  // The test body sets no interrupt itself. The child raises it at the end of its rows, so reading
  // the input is finished by then and the abort has to come from the work that follows.
  auto* child = new_scan<KillAtEndScan>(ctx_, &in, 2);
  Distinct* d = distinct(child, 2);
  char* ws = workspace();
  d->init(ws);
  set_work_mem(1);  // the input spills (KeepsOneOfEachRow, "over partitions")
  EXPECT_EQ(raised([&] { d->begin(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);  // its owner clears it
  curr_thd()->intr_code = 0;
  d->stop(ws);
  d->clean(ws);
}

// NUMERIC values of mixed scales (3.1, 3.10, 3.100) are one value: kept once
// in memory and after spilling to partitions; the other column by bytes.
TEST_F(DistinctTest, NumericRowsEqualByValue) {
  // num(31, 2) builds "3.100": the same value as num(31, 0) with other bytes. The cell keeps only
  // the length that numeric_trim_len() reports, not the whole buffer.
  auto num = [](int tenths, int zeros) {
    std::string t = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + std::string(zeros, '0');
    uint8_t b[DEC_MAX_LEN] = {};
    EXPECT_EQ(str2numeric(t.data(), static_cast<int>(t.size()), b, -1), 0);
    return Val(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(numeric_trim_len(b))));
  };
  auto tenths_of = [](const Val& v) {
    char buf[80];
    numeric2str(reinterpret_cast<const uint8_t*>(v->data()), static_cast<int>(v->size()), buf);
    // Rounding absorbs the binary error of a value such as 3.1 times 10, so every scale of 3.1
    // gives 31.
    return static_cast<int>(std::lround(std::strtod(buf, nullptr) * 10));
  };
  struct Case {
    const char* name;
    int rows, domain, work_mb;
    // In memory there are at most 40 values times NULL, 0 and 1, or 120 rows, so most of the 3000
    // are duplicates, often in another scale.
    bool spills;
  } cases[] = {{"in memory", 3000, 40, 0, false}, {"over partitions", 100000, 40000, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<unsigned>(c.rows));
    Rows in;
    std::set<std::pair<int, std::optional<int>>> want;
    for (int i = 0; i < c.rows; i++) {
      int v = static_cast<int>(rng() % c.domain);
      std::optional<int> k;
      if (rng() % 3) k = static_cast<int>(rng() % 2);
      in.push_back({num(v, static_cast<int>(rng() % 3)), k ? I(*k) : N});
      want.insert({v, k});
    }
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 2);
    auto* d = new_scan<Distinct>(ctx_, static_cast<Scan*>(child), columns(child, {TYPE_NUMERIC, TYPE_INTEGER}), 2,
                                 200u, uint16_t{0}, uint8_t{0});
    char* ws = workspace();
    d->init(ws);
    if (c.work_mb > 0) set_work_mem(c.work_mb);
    Rows out;
    ASSERT_EQ(raised([&] { out = drain(d, ws); }), 0);
    EXPECT_EQ(d->parti_mode(ws), c.spills);
    std::set<std::pair<int, std::optional<int>>> got;
    for (const auto& row : out)
      got.insert({tenths_of(row[0]), row[1] ? std::optional<int>(as_int(row[1])) : std::nullopt});
    // got folds 3.1 and 3.10 into one entry, so only the row count reveals that both were kept.
    EXPECT_EQ(out.size(), want.size());
    EXPECT_EQ(got, want);
    d->stop(ws);
    d->clean(ws);
  }
}

}  // namespace

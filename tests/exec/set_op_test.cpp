// Grouping sets, set operations and WITH items over the in-memory child
// operator, against naive models, in memory and spilling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/thd.h"
#include "tests/exec/op_rows.h"
#include "tests/support/cells.h"
#include "tests/support/watchdog.h"
#include "types/integer.h"
#include "types/real_aggr.h"
#include "types/ttype.h"

namespace {

// Packs v as its eight raw bytes, the form in which a COUNT comes back from an operator, so that
// expected rows can be compared with drained ones byte for byte.
Val L(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

using RowSet = std::multiset<std::vector<Val>>;

// Fixture for the operators that hash in work memory. It lets a test change the work memory and
// the partition count, both process globals, and puts them back afterwards, so that no later test
// runs with a changed setting.
class WorkMemTest : public OpTest {
 protected:
  // Paired partitions write 32 spill files side by side: a larger pool.
  void SetUp() override {
    OpTest::SetUp();
    // The base SetUp has to come first and the pool it works with has to be closed before another
    // is opened in its place.
    exit_lbuff_mgr();
    init_lbuff_mgr(16);
  }
  void TearDown() override {
    g_hash_parti_num = saved_parts_;
    // saved_mem_ is nonzero only when set_work_mem ran. The area is then set up again as well,
    // because a changed g_max_hash_mem is followed by init_sga_mgr in set_work_mem too.
    if (saved_mem_) {
      g_max_hash_mem = saved_mem_;
      init_sga_mgr(64);
    }
    OpTest::TearDown();
  }
  void set_work_mem(int mb) {
    // Only the first call saves the setting. The multiset test calls this once for each of six
    // operations; a second save would store the 1 set by the first call and lose the original.
    if (!saved_mem_) saved_mem_ = g_max_hash_mem;
    g_max_hash_mem = mb;
    init_sga_mgr(64);
  }
  int32_t saved_mem_ = 0;
  int32_t saved_parts_ = g_hash_parti_num;
};

// ---- Grouping sets.

class GroupingTest : public WorkMemTest {
 protected:
  // In the order of the argument columns: COUNT takes column 2 and SUM column 3. It is a member
  // because the operator is handed a pointer to the array and uses it for as long as it runs.
  Aggre* aggrs_[2] = {&agg_int_count, &double_aggrs[0]};

  // Keys a INTEGER and b CHAR; COUNT(x INTEGER), SUM(y DOUBLE).
  HashGrouping* grouping(Scan* child, std::vector<GroupingCore> chains, double estimate = 50.0) {
    // Two key columns come first, then the two aggregate arguments, which is what the two 2s in
    // the constructor call count. The types and compare routines in kt and kc are parallel to the
    // keys.
    Eval** in = columns(child, {TYPE_INTEGER, TYPE_CHAR, TYPE_INTEGER, TYPE_DOUBLE});
    auto* kt = static_cast<TypeID*>(mc_alloc0(ctx_, sizeof(TypeID) * 2));
    kt[0] = TYPE_INTEGER;
    kt[1] = TYPE_CHAR;
    auto* kc = static_cast<CmpFn*>(mc_alloc0(ctx_, sizeof(CmpFn) * 2));
    kc[0] = sys_dtypes[TYPE_INTEGER]->compare;
    kc[1] = sys_dtypes[TYPE_CHAR]->compare;
    auto* ch = static_cast<GroupingCore*>(mc_alloc0(ctx_, sizeof(GroupingCore) * chains.size()));
    // The chains go into memory of ctx_ because the vector parameter ends with this call while the
    // operator goes on reading them.
    std::copy(chains.begin(), chains.end(), ch);
    return new_scan<HashGrouping>(ctx_, child, 2, 2, in, kt, kc, estimate, aggrs_, static_cast<int>(chains.size()), ch,
                                  uint16_t{0}, uint8_t{0});
  }
  // Lists the grouping columns in order and, in prefix, how many leading ones each set keeps. With
  // keys {0, 1} and prefixes {2, 1, 0} the sets are {a, b}, {a} and {}. The extra element in both
  // allocations keeps the size above zero for an empty list; the returned counts leave it out.
  GroupingCore chain(std::vector<int32_t> keys, std::vector<int32_t> prefix) {
    auto* k = static_cast<int32_t*>(mc_alloc0(ctx_, sizeof(int32_t) * (keys.size() + 1)));
    auto* p = static_cast<int32_t*>(mc_alloc0(ctx_, sizeof(int32_t) * (prefix.size() + 1)));
    std::copy(keys.begin(), keys.end(), k);
    std::copy(prefix.begin(), prefix.end(), p);
    return {static_cast<int32_t>(keys.size()), static_cast<int32_t>(prefix.size()), k, p};
  }
  // CUBE(a, b): {a, b}, {a}, {} in one chain, {b} in another.
  std::vector<GroupingCore> cube() { return {chain({0, 1}, {2, 1, 0}), chain({1}, {1})}; }

  // The rows of GROUP BY over each set (a mask over a, b), unioned.
  static RowSet reference(const Rows& in, const std::vector<int>& masks) {
    // In a mask, 1 stands for a and 2 for b, so {3, 1, 0, 2} asks for {a, b}, {a}, {} and {b}.
    // Each mask is grouped by itself and adds its rows to the one multiset, where equal rows of
    // two sets both stay.
    RowSet out;
    for (int m : masks) {
      struct Agg {
        int64_t count = 0;
        std::optional<double> sum;
      };
      // A column outside the set is NULL in the key, just like a real NULL in the data. The two
      // cannot mix here because the map is new for each mask; in the result only the bits tell
      // them apart.
      std::map<std::pair<Val, Val>, Agg> groups;
      for (const auto& r : in) {
        Agg& g = groups[{(m & 1) ? r[0] : N, (m & 2) ? r[1] : N}];
        if (r[2]) g.count++;
        // The sum stays unset until the first non-NULL y, so a group whose y are all NULL gives
        // NULL and not 0, while its COUNT is 0.
        if (r[3]) g.sum = g.sum.value_or(0) + as_double(r[3]);
      }
      // A left-out column sets its bit, a the 2 and b the 1: mask 3 gives 0, mask 1 gives 1, mask
      // 2 gives 2 and mask 0 gives 3.
      int32_t bits = ((m & 1) ? 0 : 2) | ((m & 2) ? 0 : 1);
      for (const auto& [k, g] : groups)
        out.insert({k.first, k.second, L(g.count), g.sum ? D(*g.sum) : N, I(bits)});
    }
    return out;
  }
};

// Rows from a fixed seed, with few distinct keys so that groups repeat: a is 0 to 5 or NULL, b one
// of four texts or NULL. The y values are whole numbers below 50, so their sums are exact in a
// double whatever the order of adding, and the tests can compare them for equality.
Rows grouping_input(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* bs[] = {"p", "q", "rr", ""};
  Rows in;
  for (int i = 0; i < n; i++) {
    // Drawn before the row because two uses need the same number: 4 means NULL and 3 picks the
    // empty string, so that NULL and '' both turn up as keys.
    int b = static_cast<int>(rng() % 5);
    in.push_back({rng() % 7 == 0 ? N : I(static_cast<int32_t>(rng() % 6)), b == 4 ? N : S(bs[b]),
                  rng() % 4 == 0 ? N : I(1), rng() % 5 == 0 ? N : D(static_cast<double>(rng() % 50))});
  }
  return in;
}

// Compares whole vectors, so the order counts: a subtotal comes right after the last of its finer
// rows, and the grand total ends the output.
TEST_F(GroupingTest, RollupOrderAndBits) {
  Rows in = {{I(1), S("1"), I(1), D(1)}, {I(1), S("2"), I(1), D(2)}, {I(2), S("1"), I(1), D(4)}};
  // Each plan in these tests starts from a zero counter and calls workspace() only after its last
  // operator has been built.
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 4);
  HashGrouping* g = grouping(child, {chain({0, 1}, {2, 1, 0})});
  char* ws = workspace();
  g->init(ws);
  // For a = 1 the fine rows have sums 1 and 2, so the subtotal has COUNT 2, SUM 3 and bits 1,
  // since only b is rolled up. The last row adds all three: COUNT 3, SUM 7, bits 3.
  Rows want = {{I(1), S("1"), L(1), D(1), I(0)}, {I(1), S("2"), L(1), D(2), I(0)}, {I(1), N, L(2), D(3), I(1)},
               {I(2), S("1"), L(1), D(4), I(0)}, {I(2), N, L(1), D(4), I(1)},    {N, N, L(3), D(7), I(3)}};
  EXPECT_EQ(drain(g, ws), want);
  // A begin after the end starts again from the first row.
  EXPECT_EQ(drain(g, ws), want);
  // Both drains were served by one reading of the child: the second begin went back over the
  // groups already built.
  EXPECT_EQ(child->begins, 1);
  g->stop(ws);
  g->clean(ws);
}

TEST_F(GroupingTest, CubeMatchesTheUnionOfGroupBys) {
  struct Case {
    const char* name;
    int rows;
    bool empty_as_null;
  };
  const Case cases[] = {{"NULL and '' keys apart", 2000, false},
                        {"'' groups as NULL", 2000, true},
                        {"empty input: the grand total alone", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A process global that is reset after the loop. The checks in the loop are EXPECTs, so a
    // mismatch still reaches that reset; an ASSERT would return with the setting left on.
    g_empty_str_as_null = c.empty_as_null;
    Rows in = grouping_input(c.rows, 7);
    // The operator reads the rows as they are, '' included; only the model's copy has '' turned
    // into NULL, which merges the two groups the operator is expected to merge.
    Rows model = in;
    if (c.empty_as_null)
      for (auto& r : model)
        if (r[1] && r[1]->empty()) r[1] = N;
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 4);
    HashGrouping* g = grouping(child, cube());
    char* ws = workspace();
    g->init(ws);
    Rows out = drain(g, ws);
    // Without rows only the empty set has a row: COUNT 0, SUM NULL, both bits.
    const RowSet total{{N, N, L(0), N, I(3)}};
    // The model makes a group only when it meets a row, so for empty input it would give nothing
    // even for the empty set; total takes its place there. Comparing multisets leaves the order
    // between the two chains free.
    EXPECT_EQ(RowSet(out.begin(), out.end()), c.rows ? reference(model, {3, 1, 0, 2}) : total);
    g->stop(ws);
    g->clean(ws);
  }
  g_empty_str_as_null = false;
}

TEST_F(GroupingTest, HavingAppliesToEverySet) {
  // HAVING GROUPING_ID(a, b) > 0 read as a filter: every set but {a, b},
  // the grand total included.
  Rows in = grouping_input(500, 3);
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 4);
  HashGrouping* g = grouping(child, cube());
  // Output column 4 follows two keys and two aggregates and holds the grouping bits. They are 0
  // for {a, b} alone, so the column itself, read as a condition, drops just those rows.
  g->having = make_scan_data(ctx_, g, 4, TYPE_INTEGER);
  char* ws = workspace();
  g->init(ws);
  Rows out = drain(g, ws);
  EXPECT_EQ(RowSet(out.begin(), out.end()), reference(in, {1, 0, 2}));
  g->stop(ws);
  g->clean(ws);
}

// One operator goes through two failed begins and then a full run on the same workspace, which
// shows that stop leaves it fit to begin again after an error as well as after a kill.
TEST_F(GroupingTest, WorkAreaLimitAndKill) {
  Rows in;
  // Every row has its own a, which makes 20,000 fine groups, more than the tiny work area set
  // below can hold.
  for (int i = 0; i < 20000; i++) in.push_back({I(i), S("k"), I(1), D(1)});
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 4);
  HashGrouping* g = grouping(child, cube());
  char* ws = workspace();
  g->init(ws);
  // Counted after init, so the comparison after stop covers just what the failed begin took.
  int blocks = free_blocks();
  tiny_memory();
  EXPECT_EQ(raised([&] { g->begin(ws); }), err::SGA_MEM_FULL);
  g->stop(ws);
  EXPECT_EQ(free_blocks(), blocks);
  max_sga_once = saved_once_;
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { g->begin(ws); }), err::ABORT);
  // The operator raises the abort but leaves the code in place. The test has to clear it before
  // the next drain, which would otherwise be stopped too.
  EXPECT_EQ(curr_thd()->intr_code, 101);
  curr_thd()->intr_code = 0;
  g->stop(ws);
  Rows out = drain(g, ws);
  EXPECT_EQ(RowSet(out.begin(), out.end()), reference(in, {3, 1, 0, 2}));
  g->stop(ws);
  g->clean(ws);
}

// The fine groups' table grows from the estimate's slots as HashGroup's
// does: 40,000 fine groups estimated at one fill 25,600 slots (100 doubled
// eight times), and every set's rows come out right.
TEST_F(GroupingTest, FineGroupSlotsGrowWithTheGroups) {
  Rows in;
  for (int i = 0; i < 80000; i++) {
    // 7919 shares no factor with 40000, so any 40,000 rows in a row meet every f once, in
    // scattered order, and the 80,000 rows give each fine group two. The largest product, about
    // 634 million, fits an int.
    int f = (i * 7919) % 40000;
    // Half of f is a and its parity picks b: 20,000 values of a with two of b each make 40,000
    // distinct pairs.
    in.push_back({I(f / 2), S(f % 2 ? "p" : "q"), I(1), D(static_cast<double>(i % 10))});
  }
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 4);
  HashGrouping* g = grouping(child, cube(), 1.0);
  char* ws = workspace();
  g->init(ws);
  EXPECT_EQ(g->slot_num, 100u);
  Rows out = drain(g, ws);
  EXPECT_EQ(g->table_slots(ws), 25600u);
  EXPECT_TRUE(RowSet(out.begin(), out.end()) == reference(in, {3, 1, 0, 2}));
  // One term for each set: {a, b}, {a}, the grand total and {b}.
  EXPECT_EQ(out.size(), 40000u + 20000u + 1u + 2u);
  g->stop(ws);
  EXPECT_EQ(g->table_slots(ws), 0u);
  g->clean(ws);
}

// ---- Set operations.

class SetOperTest : public WorkMemTest {
 protected:
  SetOper* set_oper(Scan* l, Scan* r, SetOpT op, bool all) {
    return new_scan<SetOper>(ctx_, l, r, op, all, nullptr, uint16_t{0}, uint8_t{0});
  }
  // What each operation should give, by its definition. The forms without ALL work on sets, where
  // two NULL values compare equal, so rows that agree in their NULLs count as duplicates.
  static RowSet model(const Rows& l, const Rows& r, SetOpT op, bool all) {
    std::set<std::vector<Val>> ls(l.begin(), l.end()), rs(r.begin(), r.end());
    RowSet out;
    if (op == SETOP_UNION && all) {
      out.insert(l.begin(), l.end());
      out.insert(r.begin(), r.end());
      return out;
    }
    if (op == SETOP_UNION) {
      ls.insert(rs.begin(), rs.end());
      return RowSet(ls.begin(), ls.end());
    }
    if (all) {
      // INTERSECT ALL: min(m, n) copies of a row the left gives m times and
      // the right n times; EXCEPT ALL: m - n.
      std::map<std::vector<Val>, int> m, n;
      for (const auto& row : l) m[row]++;
      for (const auto& row : r) n[row]++;
      for (const auto& [row, k] : m) {
        // n[row] is 0 for a row the right side lacks, so EXCEPT ALL then keeps all k copies. For 3
        // copies on the left and 1 on the right, INTERSECT ALL gives 1 and EXCEPT ALL 2; for 1 and
        // 3 they give 1 and 0.
        int times = op == SETOP_INTERSECT ? std::min(k, n[row]) : std::max(k - n[row], 0);
        for (int i = 0; i < times; i++) out.insert(row);
      }
      return out;
    }
    // count on a set is 0 or 1, so one test serves both operations: INTERSECT wants the row found
    // on the right, EXCEPT wants it missing.
    for (const auto& row : ls)
      if (rs.count(row) == (op == SETOP_INTERSECT ? 1u : 0u)) out.insert(row);
    return out;
  }
};

// The domain sets how often rows repeat: 12 gives many duplicates, 1 << 30 hardly any beyond rows
// with NULLs. The generator is passed by reference, so a second call goes on in the sequence and
// gives other rows.
Rows pair_rows(int n, int domain, std::mt19937& rng) {
  Rows rows;
  for (int i = 0; i < n; i++)
    rows.push_back({rng() % 6 == 0 ? N : I(static_cast<int32_t>(rng() % domain)),
                    rng() % 5 == 0 ? N : I(static_cast<int32_t>(rng() % domain))});
  return rows;
}

TEST_F(SetOperTest, MatchesTheMultisetModel) {
  struct Case {
    const char* name;
    int left, right, domain;
    int work_mb;  // 0: the default, -1: one block
    bool spills;
  };
  const Case cases[] = {
      {"in memory", 800, 600, 12, 0, false},
      {"2000 stored rows never spill", 1000, 1000, 1 << 30, -1, false},
      {"over partitions", 50000, 20000, 30000, 1, true},
      {"empty left", 0, 300, 10, 0, false},
      {"empty right", 300, 0, 10, 0, false},
  };
  const std::pair<SetOpT, bool> ops[] = {{SETOP_UNION, true},      {SETOP_UNION, false}, {SETOP_INTERSECT, false},
                                         {SETOP_INTERSECT, true}, {SETOP_EXCEPT, false}, {SETOP_EXCEPT, true}};
  for (const auto& c : cases) {
    // Seeded by the case's sizes outside the loop over operations, so all six run over the same
    // two inputs.
    std::mt19937 rng(static_cast<unsigned>(c.left + c.right));
    Rows l = pair_rows(c.left, c.domain, rng), r = pair_rows(c.right, c.domain, rng);
    for (auto [op, all] : ops) {
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op) + (all ? " ALL" : ""));
      curr_thd()->ws_counter = 0;
      auto* ls = new_scan<RowsScan>(ctx_, &l, 2);
      auto* rs = new_scan<RowsScan>(ctx_, &r, 2);
      SetOper* s = set_oper(ls, rs, op, all);
      char* ws = workspace();
      s->init(ws);
      if (c.work_mb < 0) tiny_memory();
      if (c.work_mb > 0) set_work_mem(c.work_mb);
      // Taken before the run; after stop the count must be the same, so nothing the operator
      // registered for cleanup may stay behind.
      int entries = cleanup_entries();
      Rows out;
      ASSERT_EQ(raised([&] { out = drain(s, ws); }), 0);
      RowSet want = model(l, r, op, all);
      EXPECT_EQ(RowSet(out.begin(), out.end()), want);
      if (op == SETOP_UNION && all) {
        Rows both = l;
        both.insert(both.end(), r.begin(), r.end());
        // UNION ALL is the one operation checked in order: the left rows as they came, then the
        // right ones, duplicates included.
        EXPECT_EQ(out, both);
        // A begin in the middle of the left rows starts over.
        drain(s, ws, 3);
        EXPECT_EQ(drain(s, ws), both);
      } else {
        EXPECT_EQ(s->parti_mode(ws), c.spills && !(op != SETOP_UNION && c.left == 0));
        // begin reads the children again and builds the same rows.
        Rows again = drain(s, ws);
        EXPECT_EQ(RowSet(again.begin(), again.end()), want);
      }
      s->stop(ws);
      EXPECT_EQ(cleanup_entries(), entries);
      s->clean(ws);
      // Undoes tiny_memory for the next operation; g_max_hash_mem is put back in TearDown instead.
      max_sga_once = saved_once_;
    }
  }
}

TEST_F(SetOperTest, PartitionTooBigFailsAndReleases) {
  set_work_mem(1);
  // With a single partition all rows land in the same one, so spilling cannot make the part to be
  // loaded any smaller, and 60,000 mostly distinct rows do not fit in the work memory.
  g_hash_parti_num = 1;
  std::mt19937 rng(5);
  Rows l = pair_rows(60000, 1 << 30, rng), r = pair_rows(100, 1 << 30, rng);
  for (SetOpT op : {SETOP_UNION, SETOP_EXCEPT}) {
    SCOPED_TRACE(op);
    curr_thd()->ws_counter = 0;
    auto* ls = new_scan<RowsScan>(ctx_, &l, 2);
    auto* rs = new_scan<RowsScan>(ctx_, &r, 2);
    SetOper* s = set_oper(ls, rs, op, false);
    char* ws = workspace();
    s->init(ws);
    int blocks = free_blocks();
    int entries = cleanup_entries();
    EXPECT_EQ(raised([&] { s->begin(ws); }), err::MEM_ALLOC);
    // The failed begin is followed by stop, and only after it are blocks and cleanup entries
    // compared with the counts from before begin.
    s->stop(ws);
    EXPECT_EQ(free_blocks(), blocks);
    EXPECT_EQ(cleanup_entries(), entries);
    s->clean(ws);
  }
}

// More spill files than the spill pool has blocks, with no maintenance
// thread to write any back: the wait for a block ends with 64, the files
// and their blocks go back, and a set operation within the pool runs next.
TEST_F(SetOperTest, SpillBeyondThePoolFailsWith64AndReleases) {
  qvtest::Watchdog dog("a spill beyond the pool");
  set_work_mem(1);
  std::mt19937 rng(11);
  Rows l = pair_rows(60000, 1 << 30, rng), r = pair_rows(3000, 1 << 30, rng);
  int total = get_lbuff_info().total;
  // The failing case goes first, so that the second one shows the same pool working again after
  // the failure. An err of 0 means that nothing is raised.
  struct Case {
    int partitions, err;
  } cases[] = {{64, err::MEM_ALLOC}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partitions);
    g_hash_parti_num = c.partitions;
    curr_thd()->ws_counter = 0;
    auto* ls = new_scan<RowsScan>(ctx_, &l, 2);
    auto* rs = new_scan<RowsScan>(ctx_, &r, 2);
    SetOper* s = set_oper(ls, rs, SETOP_INTERSECT, false);
    char* ws = workspace();
    s->init(ws);
    int entries = cleanup_entries();
    EXPECT_EQ(raised([&] { drain(s, ws); }), c.err);
    s->stop(ws);
    EXPECT_EQ(cleanup_entries(), entries);
    s->clean(ws);
    LbuffInfo i = get_lbuff_info();
    EXPECT_EQ(i.free, total) << "every spill block went back";
    EXPECT_EQ(i.hashed, 0);
  }
}

TEST_F(SetOperTest, KillWhileReading) {
  std::mt19937 rng(8);
  Rows l = pair_rows(100, 10, rng), r = pair_rows(100, 10, rng);
  curr_thd()->ws_counter = 0;
  auto* ls = new_scan<RowsScan>(ctx_, &l, 2);
  auto* rs = new_scan<RowsScan>(ctx_, &r, 2);
  SetOper* s = set_oper(ls, rs, SETOP_INTERSECT, false);
  char* ws = workspace();
  s->init(ws);
  // Set before begin, so the code is already there while the children are read.
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { s->begin(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  curr_thd()->intr_code = 0;
  s->stop(ws);
  Rows out = drain(s, ws);
  EXPECT_EQ(RowSet(out.begin(), out.end()), model(l, r, SETOP_INTERSECT, false));
  s->stop(ws);
  s->clean(ws);
}

// Reading a partition back reads the interrupt on the way, its build rows
// (UNION) and its probe rows (INTERSECT: partitions of fewer build rows than
// the read's poll interval, many probe rows): the kill that comes at the end
// of the right input stops the begin that loads the first partition.
TEST_F(SetOperTest, AKillWhileAPartitionLoadsStopsTheLoad) {
  struct Case {
    const char* name;
    SetOpT op;
    int left, right, partitions;
  } cases[] = {
      {"build rows", SETOP_UNION, 12000, 100, 4},
      {"probe rows", SETOP_INTERSECT, 12000, 40000, 16},
  };
  // Rows wide enough that the left ones overflow the work area.
  auto wide_rows = [](int n, int first) {
    Rows rows;
    for (int i = 0; i < n; i++) rows.push_back({I(first + i), S(std::string(200, 'w').c_str())});
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve thousand texts of 200 bytes are 2.4 MB against a work memory of 1 MB. The right keys
    // start at half the left count, 6000, so the two sides overlap without being equal.
    Rows l = wide_rows(c.left, 0), r = wide_rows(c.right, c.left / 2);
    set_work_mem(1);
    // On average 4 partitions hold 3000 of the left rows each, and 16 hold 750 left and 2500 right
    // rows each, which makes the build side long in one case and the probe side in the other.
    g_hash_parti_num = c.partitions;
    curr_thd()->ws_counter = 0;
    auto* ls = new_scan<RowsScan>(ctx_, &l, 2);
    auto* rs = new_scan<KillAtEndScan>(ctx_, &r, 2);
    SetOper* s = set_oper(ls, rs, c.op, false);
    char* ws = workspace();
    s->init(ws);
    int entries = cleanup_entries();
    EXPECT_EQ(raised([&] { s->begin(ws); }), err::ABORT);
    EXPECT_EQ(curr_thd()->err_level, ERR_ABORT);
    EXPECT_EQ(curr_thd()->intr_code, 101);
    curr_thd()->intr_code = 0;
    s->stop(ws);
    EXPECT_EQ(cleanup_entries(), entries);
    s->clean(ws);
  }
}

// ---- WITH items.

class WithTest : public OpTest {
 protected:
  // Columns of the current row image (what a WITH reference's nodes read).
  Eval* field(int column, TypeID type) {
    auto* f = static_cast<FieldVal*>(mc_alloc0(ctx_, sizeof(FieldVal)));
    f->tag = EV_FIELD;
    f->type = type;
    f->column = column;
    return f;
  }
  // Gives each reference its own column nodes over the shared q. A null filter passes all rows;
  // otherwise only rows for which it is true come out.
  WithRef* ref(WithQry* q, Eval* filter) {
    auto** t = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 2));
    t[0] = field(0, TYPE_INTEGER);
    t[1] = field(1, TYPE_CHAR);
    return new_scan<WithRef>(ctx_, 2, t, q, filter, uint16_t{0}, uint8_t{0});
  }
};

TEST_F(WithTest, ReferencesShareOneMaterialisation) {
  struct Case {
    const char* name;
    int rows;
    bool tiny;
  };
  const Case cases[] = {{"in memory", 300, false}, {"through the spill file", 6000, true}, {"empty", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rows in;
    // The first column runs 0, 1, NULL and again, so a third of the rows pass the filter below.
    // The second starts with the row number, which makes each row unique: i = 4 gives 1 and a text
    // beginning with 4.
    for (int i = 0; i < c.rows; i++)
      in.push_back({i % 3 == 2 ? N : I(i % 3), S((std::to_string(i) + std::string(60, 'w') + "x").c_str())});
    curr_thd()->ws_counter = 0;
    auto* child = new_scan<RowsScan>(ctx_, &in, 2);
    // Both references use this one object, so neither of them cleans it; the test does, after it
    // has cleaned both.
    auto* q = new (mc_alloc0(ctx_, sizeof(WithQry))) WithQry(ctx_, 2, columns(child, {TYPE_INTEGER, TYPE_CHAR}),
                                                             child, uint16_t{0});
    WithRef* all = ref(q, nullptr);
    WithRef* some = ref(q, field(0, TYPE_INTEGER));  // TRUE for 1; 0 and NULL skipped
    char* ws = workspace();
    int entries = cleanup_entries();
    // The limit has to be in place before init, because the rows are stored there and not in
    // begin: spilled() is already asked for before the first begin.
    if (c.tiny) tiny_memory();
    all->init(ws);
    some->init(ws);
    EXPECT_EQ(q->spilled(ws), c.tiny);
    Rows filtered;
    for (const auto& r : in)
      if (r[0] && as_int(r[0]) == 1) filtered.push_back(r);
    EXPECT_EQ(all->begin(ws), c.rows > 0);
    for (int pass = 0; pass < 2; pass++) {
      EXPECT_EQ(drain(all, ws), in);
      EXPECT_EQ(drain(some, ws), filtered);
    }
    // Two references read twice each, and still the child was opened once.
    EXPECT_EQ(child->begins, 1);
    all->stop(ws);
    some->stop(ws);
    all->clean(ws);
    some->clean(ws);
    q->clean(ws);
    EXPECT_EQ(cleanup_entries(), entries);
    max_sga_once = saved_once_;
  }
}

TEST_F(WithTest, KillWhileFillingReleasesTheRows) {
  Rows in;
  for (int i = 0; i < 3000; i++) in.push_back({I(i), S((std::string(80, 'k') + "x").c_str())});
  curr_thd()->ws_counter = 0;
  auto* child = new_scan<RowsScan>(ctx_, &in, 2);
  auto* q = new (mc_alloc0(ctx_, sizeof(WithQry))) WithQry(ctx_, 2, columns(child, {TYPE_INTEGER, TYPE_CHAR}),
                                                           child, uint16_t{0});
  WithRef* r = ref(q, nullptr);
  char* ws = workspace();
  int entries = cleanup_entries();
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { r->init(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  // The stopped init keeps none of the rows it had read. The same workspace then takes a second
  // init, this time under the small limit, and must deliver all rows, not a remainder.
  EXPECT_EQ(q->row_count(ws), 0);
  curr_thd()->intr_code = 0;
  tiny_memory();
  r->init(ws);
  EXPECT_TRUE(q->spilled(ws));
  EXPECT_EQ(drain(r, ws), in);
  r->clean(ws);
  q->clean(ws);
  EXPECT_EQ(cleanup_entries(), entries);
}

}  // namespace

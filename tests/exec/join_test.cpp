// Hash, merge and nested-loop joins over small in-memory inputs, checked
// against a reference join: every join type, NULL and duplicate keys,
// two-column keys of mixed types, empty sides, a filter after matching,
// spilling to partitions (or a merge group to its file) under a small work
// area, correlated inner sides, limits and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/log.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/tmp_store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "types/ttype.h"

namespace {

using cells::raised;

// One input row: a BIGINT key (absent: NULL), a CHAR key ("" : NULL), a
// BIGINT payload and a CHAR pad.
struct In {
  int64_t k1;
  std::string k2;
  int64_t p;
  std::string pad;
};
constexpr int64_t NUL = INT64_MIN;

// An input operator over fixed rows. With `shift`, computed at each begin,
// every k1 is increased by the value (an inner side that reads the outer row).
// `kill_at` sets the thread's cancel code when that row is handed out.
class RowsScan : public Scan {
 public:
  struct Wk : ScanWksp {
    int64_t pos;
    int64_t add;
    int32_t begins;
    uint8_t open;
  };
  explicit RowsScan(std::vector<In> r, Eval* sh = nullptr) : Scan(999, nullptr, 4, sizeof(Wk)), rows(std::move(r)), shift(sh) {}
  Wk* wk(char* ws) const { return static_cast<Wk*>(region(ws)); }
  void init(char* ws) override {
    memset(static_cast<void*>(wk(ws)), 0, sizeof(Wk));
    wk(ws)->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * 4));
  }
  bool begin(char* ws) override {
    Wk* w = wk(ws);
    w->pos = 0;
    w->open = 1;
    w->begins++;
    w->add = 0;
    if (shift) {
      QVVar v{};
      compute_expr(shift, &v, ws);
      if (var_present(&v)) w->add = cells::get<int64_t>(v);
    }
    return true;
  }
  bool next(char* ws) override {
    Wk* w = wk(ws);
    EXPECT_TRUE(w->open) << "next on a stopped input";
    if (w->pos >= static_cast<int64_t>(rows.size())) return false;
    if (w->pos == kill_at) curr_thd()->intr_code = 101;
    const In& r = rows[w->pos++];
    QVVar* c = w->out_row;
    if (r.k1 == NUL) {
      c[0] = QVVar{};
    } else {
      var_set<int64_t>(&c[0], r.k1 + w->add);
    }
    c[1] = r.k2.empty() ? QVVar{} : cells::bytes_cell(r.k2);
    var_set<int64_t>(&c[2], r.p);
    c[3] = cells::bytes_cell(r.pad);
    return true;
  }
  void stop(char* ws) override { wk(ws)->open = 0; }
  void clean(char* ws) override {
    if (wk(ws)->out_row) mc_free(wk(ws)->out_row);
    wk(ws)->out_row = nullptr;
  }

  std::vector<In> rows;
  Eval* shift;
  int64_t kill_at = -1;
};

// Expected rows as text: "k1|k2|p" of the outer side then of the inner side,
// "-" for NULL columns.
using Rows = std::vector<std::string>;

std::string side_text(const In* r) {
  if (!r) return "-|-|-";
  return (r->k1 == NUL ? std::string("-") : std::to_string(r->k1)) + "|" + (r->k2.empty() ? "-" : r->k2) + "|" +
         std::to_string(r->p);
}

// The filter of the filtered cases: outer p <> 3 and inner p <> 5, each
// passing when its side is NULL.
bool filter_ok(const In* o, const In* i) { return (!o || o->p != 3) && (!i || i->p != 5); }

bool keys_match(const In& o, const In& i, int keys) {
  if (o.k1 == NUL || i.k1 == NUL || o.k1 != i.k1) return false;
  return keys < 2 || (!o.k2.empty() && !i.k2.empty() && o.k2 == i.k2);
}

// The join as defined: a matched pair counts as matched whatever the filter
// (for inner joins the planner folds the filter into the join condition).
Rows reference(const std::vector<In>& outer, const std::vector<In>& inner, JType t, int keys, bool filtered) {
  Rows out;
  std::vector<char> inner_matched(inner.size());
  std::multimap<int64_t, size_t> by_key;
  for (size_t k = 0; k < inner.size(); k++) by_key.emplace(inner[k].k1, k);
  for (const In& o : outer) {
    bool matched = false;
    auto [lo, hi] = by_key.equal_range(o.k1);
    for (auto it = lo; it != hi; ++it) {
      const In& i = inner[it->second];
      if (!keys_match(o, i, keys)) continue;
      matched = true;
      inner_matched[it->second] = 1;
      if (!filtered || filter_ok(&o, &i)) out.push_back(side_text(&o) + "|" + side_text(&i));
    }
    if (!matched && (t == JT_LEFT || t == JT_FULL) && (!filtered || filter_ok(&o, nullptr)))
      out.push_back(side_text(&o) + "|" + side_text(nullptr));
  }
  if (t == JT_RIGHT || t == JT_FULL)
    for (size_t k = 0; k < inner.size(); k++)
      if (!inner_matched[k] && (!filtered || filter_ok(nullptr, &inner[k])))
        out.push_back(side_text(nullptr) + "|" + side_text(&inner[k]));
  std::sort(out.begin(), out.end());
  return out;
}

// MERGE merges on every key; MERGE_ONE on the first key alone, leaving the
// second to the join condition.
enum class Op { HASH, NEST_CACHED, NEST_RESTART, MERGE, MERGE_ONE };

bool is_merge(Op op) { return op == Op::MERGE || op == Op::MERGE_ONE; }

// The rows in the order a merge join reads them: ascending on the first
// `keys` keys by the types' comparisons, NULLs last.
std::vector<In> key_order(std::vector<In> rows, int keys) {
  CmpFn cmp_char = sys_dtypes[TYPE_CHAR]->compare;
  std::stable_sort(rows.begin(), rows.end(), [&](const In& a, const In& b) {
    if (a.k1 != b.k1) return a.k1 == NUL ? false : b.k1 == NUL ? true : a.k1 < b.k1;
    if (keys < 2 || a.k2 == b.k2) return false;
    if (a.k2.empty() || b.k2.empty()) return b.k2.empty();
    return cmp_char(a.k2.data(), static_cast<int>(a.k2.size()), b.k2.data(), static_cast<int>(b.k2.size())) < 0;
  });
  return rows;
}

class JoinTest : public DbTest {
 protected:
  void SetUp() override {
    qvtest::init_scan_env();
    DbTest::SetUp();
    qvtest::start_lock_runtime();
    init_err_mgr();
    g_max_temp_space_size = -1;
    ASSERT_NE(make_space("TEMP", TEMP_SPACE, 64), nullptr);
    init_lbuff_mgr(16);
    init_tmp_store_mgr();
    saved_mem_ = g_max_hash_mem;
    saved_parts_ = g_hash_parti_num;
    set_work_mem(32);
  }
  void TearDown() override {
    // The pool was sized from the test's limit: size it again for the next.
    set_work_mem(saved_mem_);
    g_hash_parti_num = saved_parts_;
    reset_tmp_store_mgr();
    exit_lbuff_mgr();
    DbTest::TearDown();
  }
  // The work area limit in MB (the pool is sized from it once).
  void set_work_mem(int mb) {
    g_max_hash_mem = mb;
    init_sga_mgr(64);
  }
  static int free_blocks() {
    int32_t cur, free_num, peak, size;
    get_sga_mem_info(&cur, &free_num, &peak, &size);
    return free_num;
  }
  static int cleanup_entries() {
    int n = 0;
    CleanupEntry* head = &curr_thd()->cleanup_list;
    for (CleanupEntry* e = head->next; e && e != head; e = e->next) n++;
    return n;
  }

  Eval* col(Scan* s, int c) {
    return make_scan_data(curr_mem(), s, c, c == 0 || c == 2 ? TYPE_BIGINT : TYPE_CHAR);
  }
  Eval* oper(const char* sym, Eval* a, Eval* b, TypeID t) {
    return make_oper_node(curr_mem(), get_operator(sym, sys_dtypes[t], sys_dtypes[t]), a, b, nullptr);
  }
  Eval* big(int64_t v) {
    QVVar c = cells::of<int64_t>(v);
    return make_const_node(curr_mem(), &c, TYPE_BIGINT);
  }
  Eval* side_ok(Scan* s, int64_t bad) {
    return make_bool_or(curr_mem(), make_isnul(curr_mem(), col(s, 2)), oper("<>", col(s, 2), big(bad), TYPE_BIGINT));
  }

  // Builds the join of `outer` and `inner` on `keys` key columns (the
  // planner's form: key equalities in the join condition, the filter folded
  // into it for inner joins), runs it to the end and returns its rows.
  struct Plan {
    std::unique_ptr<RowsScan> outer, inner;
    Scan* join = nullptr;
  };
  Plan plan(Op op, const std::vector<In>& o, const std::vector<In>& i, JType t, int keys, bool filtered,
            Eval* const_filter = nullptr) {
    Plan p;
    curr_thd()->ws_counter = 0;
    int order = op == Op::MERGE ? keys : 1;
    p.outer = std::make_unique<RowsScan>(is_merge(op) ? key_order(o, order) : o);
    p.inner = std::make_unique<RowsScan>(is_merge(op) ? key_order(i, order) : i);
    // The nested loop's right join exchanges its inputs itself: both joins
    // receive the preserved side of a right join second.
    Scan* os = p.outer.get();
    Scan* is = p.inner.get();
    Eval* cond = oper("=", col(os, 0), col(is, 0), TYPE_BIGINT);
    if (keys > 1) cond = make_bool_and(curr_mem(), cond, oper("=", col(os, 1), col(is, 1), TYPE_CHAR));
    Eval* filter = const_filter;
    if (filtered) filter = make_bool_and(curr_mem(), side_ok(os, 3), side_ok(is, 5));
    if (t == JT_INNER && filter && !const_filter) {
      cond = make_bool_and(curr_mem(), cond, filter);
      filter = nullptr;
    }
    auto** targets = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 6));
    for (int c = 0; c < 3; c++) {
      targets[c] = col(os, c);
      targets[3 + c] = col(is, c);
    }
    if (is_merge(op)) {
      int mk = op == Op::MERGE ? keys : 1;
      auto** ok = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 2));
      auto** ik = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 2));
      auto* cmps = static_cast<CmpFn*>(mc_alloc(curr_mem(), sizeof(CmpFn) * 2));
      for (int k = 0; k < mk; k++) {
        ok[k] = col(os, k);
        ik[k] = col(is, k);
        cmps[k] = sys_dtypes[k == 0 ? TYPE_BIGINT : TYPE_CHAR]->compare;
      }
      p.join = new_scan<MergeJoin>(curr_mem(), 6, targets, os, is, mk, ok, ik, cmps, cond, filter, t, uint16_t{0},
                                   uint8_t{0});
    } else if (op == Op::HASH) {
      auto** ok = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 2));
      auto** ik = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 2));
      for (int k = 0; k < keys; k++) {
        ok[k] = col(os, k);
        ik[k] = col(is, k);
      }
      p.join = new_scan<HashJoin>(curr_mem(), 6, targets, os, is, keys, ok, ik, cond, filter, t, uint16_t{0},
                                  uint8_t{0});
    } else {
      bool cached = op == Op::NEST_CACHED;
      p.join = new_scan<NestJoin>(curr_mem(), 6, targets, os, is, cond, filter, t, cached, uint16_t{0}, uint8_t{0});
    }
    return p;
  }
  char* workspace() {
    ws_.assign(static_cast<size_t>(curr_thd()->ws_counter) + 64, 0);
    return ws_.data();
  }
  static std::string cell_text(const QVVar& c) {
    if (!var_present(&c)) return "-";
    if (var_len(&c) == 8) return std::to_string(cells::get<int64_t>(c));
    return cells::str(c);
  }
  // Drives the plan: init, begin, next until false, stop, clean.
  Rows drive(Plan& p, char* ws) {
    Rows out;
    Scan* j = p.join;
    if (j->begin(ws)) {
      while (j->next(ws)) {
        QVVar* c = j->region(ws)->out_row;
        std::string s;
        for (int k = 0; k < 6; k++) s += (k ? "|" : "") + cell_text(c[k]);
        out.push_back(s);
      }
    }
    j->stop(ws);
    std::sort(out.begin(), out.end());
    return out;
  }
  Rows run(Op op, const std::vector<In>& o, const std::vector<In>& i, JType t, int keys, bool filtered,
           Eval* const_filter = nullptr) {
    Plan p = plan(op, o, i, t, keys, filtered, const_filter);
    char* ws = workspace();
    p.join->init(ws);
    Rows r = drive(p, ws);
    p.join->clean(ws);
    return r;
  }

  std::vector<char> ws_;
  int saved_mem_ = 0;
  int saved_parts_ = 0;
};

// Random rows: keys from a small domain with NULLs and duplicates, the
// second key text of two widths.
std::vector<In> random_rows(std::mt19937& g, int n, int domain, int pad = 0) {
  std::vector<In> rows;
  for (int r = 0; r < n; r++) {
    In in;
    in.k1 = g() % 8 == 0 ? NUL : static_cast<int64_t>(g() % domain);
    int k2 = static_cast<int>(g() % 4);
    in.k2 = k2 == 0 ? "" : k2 == 1 ? "x" : k2 == 2 ? "yy" : "a-long-text-value";
    in.p = static_cast<int64_t>(g() % 8);
    in.pad = std::string(pad, static_cast<char>('a' + r % 26));
    rows.push_back(in);
  }
  return rows;
}

const JType kTypes[] = {JT_INNER, JT_LEFT, JT_FULL, JT_RIGHT};
const char* type_name(JType t) { return t == JT_INNER ? "inner" : t == JT_LEFT ? "left" : t == JT_FULL ? "full" : "right"; }
const char* op_name(Op op) {
  return op == Op::HASH ? "hash" : op == Op::NEST_CACHED ? "nest cached" : op == Op::NEST_RESTART ? "nest restart"
         : op == Op::MERGE ? "merge" : "merge on one key";
}

// The merge join has no right form (the planner exchanges its inputs): it
// returns no rows for that type.
Rows expected(Op op, const std::vector<In>& o, const std::vector<In>& i, JType t, int keys, bool filtered) {
  if (is_merge(op) && t == JT_RIGHT) return {};
  return reference(o, i, t, keys, filtered);
}

TEST_F(JoinTest, EveryJoinTypeMatchesTheReference) {
  std::mt19937 g(7);
  std::vector<In> small_o = random_rows(g, 60, 12), small_i = random_rows(g, 40, 12);
  struct Case {
    const char* name;
    std::vector<In> outer, inner;
  } cases[] = {
      {"random", small_o, small_i},
      {"empty outer", {}, small_i},
      {"empty inner", small_o, {}},
      {"both empty", {}, {}},
      // The outer row of p 3 has one match only, which the filter rejects.
      {"only match filtered", {{1, "x", 3, ""}, {2, "x", 0, ""}}, {{1, "x", 0, ""}, {2, "x", 5, ""}, {9, "x", 1, ""}}},
      {"all keys NULL", {{NUL, "", 0, ""}, {NUL, "x", 1, ""}}, {{NUL, "", 0, ""}, {NUL, "x", 1, ""}}},
  };
  for (const Case& c : cases)
    for (Op op : {Op::HASH, Op::NEST_CACHED, Op::NEST_RESTART, Op::MERGE, Op::MERGE_ONE})
      for (JType t : kTypes)
        for (int keys : {1, 2})
          for (bool filtered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + op_name(op) + ", " + type_name(t) + ", keys " +
                         std::to_string(keys) + (filtered ? ", filtered" : ""));
            EXPECT_EQ(run(op, c.outer, c.inner, t, keys, filtered), expected(op, c.outer, c.inner, t, keys, filtered));
          }
}

TEST_F(JoinTest, ConstantFalseConditionsReadNoInput) {
  std::vector<In> rows = {{1, "x", 0, ""}, {2, "x", 0, ""}};
  QVVar f{};
  var_set_bool(&f, false);
  QVVar n{};
  struct Case {
    const char* name;
    QVVar* value;
  } cases[] = {{"false", &f}, {"NULL", &n}};
  for (const Case& c : cases)
    for (Op op : {Op::HASH, Op::NEST_CACHED, Op::MERGE})
      for (JType t : kTypes) {
        SCOPED_TRACE(std::string(c.name) + ", " + op_name(op) + ", " + type_name(t));
        Plan p = plan(op, rows, rows, t, 1, false, make_const_node(curr_mem(), c.value, TYPE_BOOL));
        char* ws = workspace();
        p.join->init(ws);
        EXPECT_TRUE(drive(p, ws).empty());
        EXPECT_EQ(p.outer->wk(ws)->begins + p.inner->wk(ws)->begins, 0);
        p.join->clean(ws);
      }
}

TEST_F(JoinTest, HashJoinWithEmptyBuildSideOfInnerJoinSkipsTheProbeSide) {
  for (JType t : {JT_INNER, JT_RIGHT}) {
    Plan p = plan(Op::HASH, {{1, "x", 0, ""}}, {}, t, 1, false);
    char* ws = workspace();
    p.join->init(ws);
    EXPECT_TRUE(drive(p, ws).empty());
    EXPECT_EQ(p.outer->wk(ws)->begins, 0) << type_name(t);
    p.join->clean(ws);
  }
}

// A nested loop caches 1000 inner rows in memory and spills the rest; every
// outer row sees all of them, including the last one read back from the file.
TEST_F(JoinTest, NestedLoopCacheOverflowsIntoItsSpillFile) {
  for (int n : {1000, 1001, 2500}) {
    std::vector<In> inner;
    for (int k = 0; k < n; k++) inner.push_back({k % 3, "x", k, "pad-pad-pad"});
    std::vector<In> outer = {{0, "x", 0, ""}, {2, "x", 1, ""}, {7, "x", 2, ""}};
    for (JType t : {JT_INNER, JT_LEFT, JT_FULL}) {
      SCOPED_TRACE(std::to_string(n) + " inner rows, " + type_name(t));
      EXPECT_EQ(run(Op::NEST_CACHED, outer, inner, t, 1, true), reference(outer, inner, t, 1, true));
    }
  }
}

// A restarted inner side is stopped before each begin and sees each outer
// row's value: here its keys are shifted by the outer row's payload, and it
// is itself a hash join, whose table must be built again per outer row.
TEST_F(JoinTest, RestartedInnerSideSeesEachOuterRow) {
  curr_thd()->ws_counter = 0;
  auto outer = std::make_unique<RowsScan>(std::vector<In>{{0, "x", 0, ""}, {0, "x", 10, ""}, {0, "x", 20, ""}});
  Eval* shift = col(outer.get(), 2);
  std::vector<In> base = {{1, "x", 1, ""}, {2, "x", 2, ""}};
  auto build = std::make_unique<RowsScan>(base, shift);
  auto probe = std::make_unique<RowsScan>(std::vector<In>{{1, "x", 0, ""}, {12, "x", 0, ""}, {21, "x", 0, ""}, {22, "x", 0, ""}});
  auto** hk_o = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*)));
  auto** hk_i = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*)));
  hk_o[0] = col(probe.get(), 0);
  hk_i[0] = col(build.get(), 0);
  auto** ht = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*)));
  ht[0] = col(probe.get(), 0);
  Scan* hj = new_scan<HashJoin>(curr_mem(), 1, ht, probe.get(), build.get(), 1, hk_o, hk_i,
                                oper("=", col(probe.get(), 0), col(build.get(), 0), TYPE_BIGINT), nullptr, JT_INNER,
                                uint16_t{0}, uint8_t{0});
  auto** nt = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * 2));
  nt[0] = col(outer.get(), 2);
  nt[1] = make_scan_data(curr_mem(), hj, 0, TYPE_BIGINT);
  Scan* nj = new_scan<NestJoin>(curr_mem(), 2, nt, outer.get(), hj, nullptr, nullptr, JT_INNER, false, uint16_t{0},
                                uint8_t{0});
  char* ws = workspace();
  nj->init(ws);
  Rows got;
  ASSERT_TRUE(nj->begin(ws));
  while (nj->next(ws)) {
    QVVar* c = nj->region(ws)->out_row;
    got.push_back(cell_text(c[0]) + ":" + cell_text(c[1]));
  }
  nj->stop(ws);
  nj->clean(ws);
  EXPECT_EQ(got, (Rows{"0:1", "10:12", "20:21", "20:22"}));
  EXPECT_EQ(probe->wk(ws)->open, 0);
}

// Under a 1 MB work area the build side goes to partitions: the result equals
// the reference for every join type and partition count, a skewed key
// included, and stop leaves no block or spill file behind.
TEST_F(JoinTest, HashJoinSpillsToPartitions) {
  set_work_mem(1);
  std::mt19937 g(11);
  std::vector<In> inner = random_rows(g, 9000, 4000, 200);
  for (int k = 0; k < 1500; k++) inner.push_back({77, "x", k % 8, std::string(200, 's')});
  std::vector<In> outer = random_rows(g, 6000, 4000);
  for (int k = 0; k < 3; k++) outer.push_back({77, "x", k, ""});
  int blocks = free_blocks();
  int entries = cleanup_entries();
  for (int parts : {16, 8})
    for (JType t : kTypes)
      for (bool filtered : {false, true}) {
        SCOPED_TRACE(std::to_string(parts) + " partitions, " + type_name(t) + (filtered ? ", filtered" : ""));
        g_hash_parti_num = parts;
        Plan p = plan(Op::HASH, outer, inner, t, 2, filtered);
        char* ws = workspace();
        p.join->init(ws);
        ASSERT_TRUE(p.join->begin(ws));
        EXPECT_TRUE(static_cast<HashJoin*>(p.join)->parti_mode(ws));
        EXPECT_EQ(drive(p, ws), reference(outer, inner, t, 2, filtered));
        p.join->clean(ws);
        EXPECT_EQ(free_blocks(), blocks);
        EXPECT_EQ(cleanup_entries(), entries);
      }
}

// Many random inputs with duplicate and NULL keys on both sides: the merge
// join gives the hash join's rows for every join type and key count.
TEST_F(JoinTest, MergeJoinAgreesWithHashJoinOnRandomInputs) {
  std::mt19937 g(2026);
  for (int round = 0; round < 40; round++) {
    int domain = 1 + static_cast<int>(g() % 30);
    std::vector<In> o = random_rows(g, static_cast<int>(g() % 120), domain);
    std::vector<In> i = random_rows(g, static_cast<int>(g() % 120), domain);
    for (JType t : {JT_INNER, JT_LEFT, JT_FULL})
      for (int keys : {1, 2})
        for (bool filtered : {false, true}) {
          SCOPED_TRACE("round " + std::to_string(round) + ", " + type_name(t) + ", keys " + std::to_string(keys) +
                       (filtered ? ", filtered" : ""));
          Rows hash = run(Op::HASH, o, i, t, keys, filtered);
          EXPECT_EQ(run(Op::MERGE, o, i, t, keys, filtered), hash);
          EXPECT_EQ(run(Op::MERGE_ONE, o, i, t, keys, filtered), hash);
        }
  }
}

// A group of equal keys larger than the work area goes to a spill file and
// is replayed from it for each outer row of the key; rescans and stop leave
// no file behind.
TEST_F(JoinTest, MergeGroupOverflowsIntoItsSpillFile) {
  set_work_mem(1);
  std::vector<In> inner;
  for (int k = 0; k < 1500; k++) inner.push_back({77, "x", k % 8, std::string(1000, 's')});
  inner.push_back({78, "x", 1, ""});
  inner.push_back({NUL, "x", 1, ""});
  std::vector<In> outer = {{76, "x", 0, ""}, {77, "x", 1, ""}, {77, "x", 3, ""}, {77, "x", 5, ""}, {NUL, "x", 2, ""}};
  int entries = cleanup_entries();
  for (JType t : {JT_INNER, JT_LEFT, JT_FULL})
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(type_name(t)) + (filtered ? ", filtered" : ""));
      EXPECT_EQ(run(Op::MERGE, outer, inner, t, 1, filtered), reference(outer, inner, t, 1, filtered));
      EXPECT_EQ(cleanup_entries(), entries);
    }
}

// Begun again, the merge join gives the same rows.
TEST_F(JoinTest, MergeJoinBegunAgainRepeatsItsRows) {
  std::mt19937 g(17);
  std::vector<In> o = random_rows(g, 50, 10), i = random_rows(g, 50, 10);
  Plan p = plan(Op::MERGE, o, i, JT_FULL, 1, false);
  char* ws = workspace();
  p.join->init(ws);
  Rows first = drive(p, ws);
  EXPECT_EQ(first, reference(o, i, JT_FULL, 1, false));
  EXPECT_EQ(drive(p, ws), first);
  p.join->clean(ws);
}

TEST_F(JoinTest, HashJoinOfAtMost2000RowsNeverSpills) {
  set_work_mem(1);
  std::mt19937 g(5);
  std::vector<In> inner = random_rows(g, 2000, 500, 1000);
  std::vector<In> outer = random_rows(g, 300, 500);
  Plan p = plan(Op::HASH, outer, inner, JT_FULL, 1, false);
  char* ws = workspace();
  p.join->init(ws);
  ASSERT_TRUE(p.join->begin(ws));
  EXPECT_FALSE(static_cast<HashJoin*>(p.join)->parti_mode(ws));
  EXPECT_EQ(drive(p, ws), reference(outer, inner, JT_FULL, 1, false));
  p.join->clean(ws);
}

// One partition that cannot hold the build side fails with 64; the join's
// blocks and files are gone after stop and the next join runs.
TEST_F(JoinTest, PartitionTooBigForTheWorkAreaFails) {
  set_work_mem(1);
  g_hash_parti_num = 1;
  std::mt19937 g(3);
  std::vector<In> inner = random_rows(g, 9000, 4000, 200);
  std::vector<In> outer = random_rows(g, 100, 4000);
  int blocks = free_blocks();
  int entries = cleanup_entries();
  Plan p = plan(Op::HASH, outer, inner, JT_INNER, 1, false);
  char* ws = workspace();
  p.join->init(ws);
  EXPECT_EQ(raised([&] { p.join->begin(ws); }), err::MEM_ALLOC);
  p.join->stop(ws);
  p.join->clean(ws);
  EXPECT_EQ(free_blocks(), blocks);
  EXPECT_EQ(cleanup_entries(), entries);
  g_hash_parti_num = 16;
  EXPECT_EQ(run(Op::HASH, outer, inner, JT_INNER, 1, false), reference(outer, inner, JT_INNER, 1, false));
}

// A kill stops the join with error 1 during the build, while the probe side
// is spilled, and inside a loop that rejects every pair; the code stays set.
TEST_F(JoinTest, CancelStopsTheJoin) {
  std::mt19937 g(9);
  struct Case {
    const char* name;
    Op op;
    int work_mb;
    bool kill_inner;
  } cases[] = {
      {"hash build", Op::HASH, 32, true},
      {"hash probe spill", Op::HASH, 1, false},
      {"nested loop rejecting every pair", Op::NEST_RESTART, 32, true},
      {"merge passing inner rows", Op::MERGE, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_work_mem(c.work_mb);
    std::vector<In> inner = random_rows(g, 9000, 4000, 200);
    std::vector<In> outer = random_rows(g, 3000, 4000);
    // No key matches in the nested loop: every pair is rejected.
    if (c.op != Op::HASH)
      for (In& r : outer) r.k1 = 100000;
    Plan p = plan(c.op, outer, inner, JT_INNER, 1, false);
    (c.kill_inner ? p.inner : p.outer)->kill_at = 2500;
    char* ws = workspace();
    p.join->init(ws);
    int e = raised([&] {
      if (p.join->begin(ws))
        while (p.join->next(ws)) {
        }
    });
    EXPECT_EQ(e, err::ABORT);
    EXPECT_EQ(curr_thd()->intr_code, 101);
    EXPECT_EQ(p.outer->wk(ws)->open + p.inner->wk(ws)->open, 0);
    curr_thd()->intr_code = 0;
    p.join->stop(ws);
    p.join->clean(ws);
  }
}

// A probe row's walk over its chain reads the interrupt on the way: the kill
// that comes with the probe row stops a walk over thousands of equal keys
// the condition rejects before it reaches the one pair it accepts (in the
// middle, whichever way the chain runs).
TEST_F(JoinTest, AKillStopsALongWalkOverEqualKeys) {
  std::vector<In> inner(5001, In{7, "", 5, ""});
  inner[2500].p = 0;
  Plan p = plan(Op::HASH, {{7, "", 0, ""}}, inner, JT_INNER, 1, true);
  p.outer->kill_at = 0;
  char* ws = workspace();
  p.join->init(ws);
  ASSERT_TRUE(p.join->begin(ws));
  EXPECT_EQ(raised([&] { p.join->next(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  EXPECT_EQ(p.outer->wk(ws)->open + p.inner->wk(ws)->open, 0);
  curr_thd()->intr_code = 0;
  p.join->stop(ws);
  p.join->clean(ws);
}

TEST_F(JoinTest, JoinTypeOutsideTheEnumReturnsNothing) {
  for (Op op : {Op::HASH, Op::NEST_CACHED, Op::MERGE})
    EXPECT_TRUE(run(op, {{1, "x", 0, ""}}, {{1, "x", 0, ""}}, static_cast<JType>(7), 1, false).empty()) << op_name(op);
}

TEST(HashTableRules, SlotCounts) {
  struct Case {
    uint32_t rows;
    uint32_t slots;
  } built[] = {{0, 10}, {9999, 10009}, {10000, 5010}, {8000000, 3000000}},
    reloaded[] = {{0, 10}, {19, 10}, {20, 10}, {22, 11}, {1001, 500}};
  for (const Case& c : built) EXPECT_EQ(slots_for_rows(c.rows), c.slots) << c.rows;
  for (const Case& c : reloaded) EXPECT_EQ(slots_for_parti(c.rows), c.slots) << c.rows;
}

// NULL keys add nothing: all-NULL keys hash to 0 and (x, NULL) hashes as
// (NULL, x); only the join condition tells such rows apart.
TEST(HashTableRules, NullKeysAddNothing) {
  QVVar x = cells::of<int64_t>(42), n{};
  QVVar xn[] = {x, n}, nx[] = {n, x}, nn[] = {n, n};
  EXPECT_EQ(cells_hash(nn, 2), 0u);
  EXPECT_EQ(cells_hash(xn, 2), cells_hash(nx, 2));
  EXPECT_EQ(cells_hash(xn, 2), cells_hash(&x, 1));
}

}  // namespace

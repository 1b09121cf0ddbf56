// Partition restraints: the key ranges that a scan's conditions imply over
// a table's partition key, from single conditions, ANDs, ORs and IN lists,
// and on the sequential-scan path of a partitioned table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_tab_open.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_ikey.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_parti_restrain.h"
#include "query/qv_path.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "text/charset.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"

namespace {

class PartiRestrainTest : public tabrows::TableRowsTest {
 protected:
  PartiRestrainTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    saved_vals_ = g_parti_vals_hook;
    g_parti_vals_hook = tabrows::int_bounds;
    // PT: RANGE on P; PQ: RANGE on (P, Q); both with a text column S.
    partitioned(6301, "PT", "P", {"10", "MAXVALUES"});
    partitioned(6302, "PQ", "P,Q", {"10,10", "MAXVALUES,MAXVALUES"});
    for (int32_t id : {6301, 6302}) ASSERT_EQ(cells::raised([&] { open_table(1, id, LOCK_IS); }), 0) << id;
  }

  void TearDown() override {
    g_parti_vals_hook = saved_vals_;
    TableRowsTest::TearDown();
  }
  PartiValsFn saved_vals_ = nullptr;

  void partitioned(int32_t id, const char* name, const char* key, std::vector<const char*> vals) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.record_num = 100;
    d.cols = {{"P"}, {"Q"}, {"R"}, {"S", "CHAR", 10, true}};
    d.parti_type = 1;
    d.parti_num = static_cast<int32_t>(vals.size());
    d.parti_key = key;
    write_table(d);
    for (size_t i = 0; i < vals.size(); i++) {
      std::string pn = "P" + std::to_string(i);
      write_table_parti(d, static_cast<int32_t>(i), pn.c_str(), vals[i], {new_store(1, id)});
    }
  }

  // A statement with markers is analysed as prepared: no values bound.
  static Query* analyse(const char* sql) {
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
    return parse_select(nullptr, s, strchr(sql, '?') ? QMODE_PREPARED : QMODE_DIRECT, nullptr);
  }

  static std::string text(Expr* e) {
    if (e && e->tag == T_ExprParam) return "?";
    return e ? strof(reinterpret_cast<Node*>(e)) : "-";
  }

  // Each restraint as [low..high] per bounded column, ';' between columns.
  static std::string show(List* restraints) {
    if (!restraints) return "none";
    std::string r;
    for (List* l = restraints; l; l = lnext(l)) {
      auto* k = static_cast<BKey*>(lfirst(l));
      r += "[";
      for (int j = 0; j < k->n; j++) r += (j ? ";" : "") + text(k->lows[j]) + ".." + text(k->highs[j]);
      r += "]";
    }
    return r;
  }

  static Relation* rel(Query* q, int i) { return static_cast<Relation*>(nth(i, q->rels)); }
  static Table* table_of(Relation* r) { return static_cast<RTable*>(r)->table; }
};

TEST_F(PartiRestrainTest, RestraintsOfConditions) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT r FROM pt WHERE p = 5", "[5..5]"},
      {"SELECT r FROM pt WHERE p > 5 AND p <= 9", "[5..9]"},
      {"SELECT r FROM pt WHERE 5 < p", "[5..-]"},
      {"SELECT r FROM pt WHERE 9 >= p", "[-..9]"},
      {"SELECT r FROM pt WHERE p > 5 AND p > 7", "[7..-]"},
      {"SELECT r FROM pt WHERE p BETWEEN 2 AND 4", "[2..4]"},
      {"SELECT r FROM pt WHERE p IN (1, 2, 3)", "[1..1][2..2][3..3]"},
      {"SELECT r FROM pt WHERE p NOT IN (1, 2)", "none"},
      {"SELECT r FROM pt WHERE p = 1 OR p = 7", "[1..1][7..7]"},
      {"SELECT r FROM pt WHERE p = 1 OR q = 2", "none"},
      {"SELECT r FROM pt WHERE q = 2", "none"},
      // An AND that bounds no key column as a whole takes its IN list's.
      {"SELECT r FROM pt WHERE p IN (1, 2) AND r = 0", "[1..1][2..2]"},
      {"SELECT r FROM pt WHERE p <> 3", "none"},
      // Two key columns: a bounded prefix from the first.
      {"SELECT r FROM pq WHERE p = 1 AND q > 4", "[1..1;4..-]"},
      {"SELECT r FROM pq WHERE q = 3", "none"},
      {"SELECT r FROM pq WHERE p = 1 AND r = 3", "[1..1]"},
      // Values of run time: parameters and enclosing blocks' columns bound,
      // the scanned block's own columns and subqueries do not.
      {"SELECT r FROM pt WHERE p = ?", "[?..?]"},
      {"SELECT r FROM pt WHERE p >= ? AND p < 9", "[?..9]"},
      {"SELECT r FROM pt WHERE p = q", "none"},
      {"SELECT r FROM pt WHERE p = (SELECT 1 FROM dual)", "none"},
      // A bound of another type than the key column's cannot serve.
      {"SELECT r FROM pt WHERE p = 2.5", "none"},
      {"SELECT r FROM pt WHERE p IN (1, 2.5)", "none"},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    EXPECT_EQ(show(pick_parti_restrains(rel(q, 0), table_of(rel(q, 0)), q->where)), c.want) << c.sql;
  }
}

TEST_F(PartiRestrainTest, LikeBoundsByPrefix) {
  struct Case {
    const char* sql;
    bool bounded;
  };
  const Case cases[] = {
      {"SELECT r FROM pt WHERE s LIKE 'ab%'", true},
      {"SELECT r FROM pt WHERE s LIKE '%ab'", false},
      {"SELECT r FROM pt WHERE s LIKE '_b'", false},
  };
  Thd* thd = curr_thd();
  CharSet* saved = thd->cset;
  thd->cset = charset_by_id(45);
  ASSERT_NE(thd->cset, nullptr);
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    // S is no key column of PT: a key over it alone.
    Table* t = table_of(rel(q, 0));
    const int16_t* keys = t->parti_keys;
    int n = t->parti_key_num;
    static const int16_t s_key[] = {3};
    t->parti_keys = s_key;
    t->parti_key_num = 1;
    List* r = pick_parti_restrains(rel(q, 0), t, q->where);
    t->parti_keys = keys;
    t->parti_key_num = n;
    ASSERT_EQ(r != nullptr, c.bounded) << c.sql;
    if (!r) continue;
    auto* k = static_cast<BKey*>(lfirst(r));
    std::string lo = text(k->lows[0]), hi = text(k->highs[0]);
    // Every string with the prefix lies between the bounds.
    EXPECT_LE(lo, std::string("'ab'")) << c.sql;
    EXPECT_EQ(hi.compare(0, 3, "'ab"), 0) << hi;
    EXPECT_GT(hi, std::string("'abzzz'")) << c.sql;
  }
  thd->cset = saved;
}

TEST_F(PartiRestrainTest, OnlyTheScannedRelationsColumnsCount) {
  // A self-join: the other side's key column bounds nothing here.
  Query* q = analyse("SELECT a.r FROM pt a, pt b WHERE b.p = 1 OR a.p = 3");
  Expr* where = q->where;
  EXPECT_EQ(show(pick_parti_restrains(rel(q, 1), table_of(rel(q, 1)), where)), "none");
  EXPECT_EQ(show(pick_parti_restrains(rel(q, 0), table_of(rel(q, 0)), where)), "none");
  Query* q2 = analyse("SELECT a.r FROM pt a, pt b WHERE a.p = 1 OR a.p = 3");
  EXPECT_EQ(show(pick_parti_restrains(rel(q2, 1), table_of(rel(q2, 1)), q2->where)), "none");
  EXPECT_EQ(show(pick_parti_restrains(rel(q2, 0), table_of(rel(q2, 0)), q2->where)), "[1..1][3..3]");
}

TEST_F(PartiRestrainTest, SequentialScanPathCarriesRestraints) {
  Query* q = analyse("SELECT r FROM pt WHERE p = 5 AND r > 0");
  Path* p = path_one_qry(curr_mem(), q);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->tag, T_ScanPath);
  EXPECT_EQ(show(static_cast<ScanPath*>(p)->parti_restrains), "[5..5]");
  EXPECT_EQ(static_cast<ScanPath*>(p)->subparti_restrains, nullptr);
}

TEST_F(PartiRestrainTest, PlannedBoundListsMarkOpenColumns) {
  // Per restraint one low and one high list over every key column; columns
  // without a bound carry the open markers.
  Query* q = analyse("SELECT r FROM pq WHERE p IN (1, 2) OR p > 7");
  List* r = pick_parti_restrains(rel(q, 0), table_of(rel(q, 0)), q->where);
  ASSERT_EQ(show(r), "[1..1][2..2][7..-]");
  IKey* lows = nullptr;
  IKey* highs = nullptr;
  ASSERT_EQ(plan_parti_restrains(curr_mem(), 2, r, &lows, &highs), 3);
  auto open = [](Eval* e, intptr_t mark) { return reinterpret_cast<intptr_t>(e) == mark; };
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lows[i].count, 2);
    EXPECT_EQ(highs[i].count, 2);
    EXPECT_FALSE(open(lows[i].vals[0], -1)) << i;
    EXPECT_EQ(open(highs[i].vals[0], 1), i == 2) << i;
    EXPECT_TRUE(open(lows[i].vals[1], -1)) << i;
    EXPECT_TRUE(open(highs[i].vals[1], 1)) << i;
  }
}

}  // namespace

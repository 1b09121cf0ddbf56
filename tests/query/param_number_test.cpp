// Numbering of "?" markers before a prepared statement is analysed: written
// order across clauses, named and numbered markers left alone, and the
// values the analysis then binds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "query/qv_pretreat_param.h"
#include "query/stmt_param.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/qtree_dump.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"

namespace {

// The fixture writes the catalog row of a small table T, so that statements naming t, a, b and c
// can be analysed as well as parsed and printed.
class ParamNumberTest : public tabrows::TableRowsTest {
 protected:
  ParamNumberTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure is tested
    // here before a table is written on top of a half-prepared catalog.
    if (HasFatalFailure()) return;
    tabrows::TableRow d;
    d.id = 6401;
    d.name = "T";
    d.cols = {{"A"}, {"B"}, {"C", "CHAR", 10, true}};
    write_table(d);
  }
  void TearDown() override {
    // The parameter array belongs to a vector local to a test body, which is gone when this runs.
    // The session's pointer and counts are cleared before the base class tears down, so that
    // nothing there can follow a dangling pointer.
    Thd* thd = curr_thd();
    thd->params = nullptr;
    thd->param_num = thd->param_rows = 0;
    TableRowsTest::TearDown();
  }

  // The statement with its markers numbered, printed, and the next number.
  static std::string numbered(const char* sql, Node** out = nullptr) {
    // Just the first statement of the parsed list is used. The counter starts at 1 and goes in by
    // reference, so it ends one past the last number given: three markers leave 4. The tree is
    // numbered in place, which is why the same n can be printed and handed out.
    Node* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    int32_t next = 1;
    pretreat_qry_params(n, next);
    if (out) *out = n;
    return std::string(strof(n)) + " #" + std::to_string(next);
  }
};

TEST_F(ParamNumberTest, MarkersNumberedInWrittenOrder) {
  struct Case {
    const char* sql;
    const char* has;  // a piece of the printed statement
    int next;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE a = ? AND b BETWEEN ? AND ?", "(\"A\") = (:1)", 4},
      {"SELECT a FROM t WHERE a = ? AND b BETWEEN ? AND ?", "BETWEEN :2 AND :3", 4},
      // Clause order: targets, FROM, WHERE, GROUP BY, HAVING, ORDER BY, LIMIT.
      {"SELECT ? FROM t WHERE a = ? GROUP BY a HAVING COUNT(*) > ? ORDER BY ?", ":4", 5},
      {"SELECT CASE WHEN a = ? THEN ? ELSE ? END FROM t", "WHEN (\"A\") = (:1) THEN :2 ELSE :3", 4},
      {"SELECT a FROM t WHERE (a, b) IN ((?, ?), (?, ?))", ":4", 5},
      {"SELECT a FROM t WHERE a IN (?, ?) AND b IN (SELECT b FROM t WHERE a = ?)", ":3", 4},
      // NVL2 keeps its arguments in other slots; numbers follow the text.
      {"SELECT NVL2(?, ?, ?) FROM t", "NVL2(:1,:2,:3)", 4},
      {"SELECT a FROM t WHERE c LIKE ? ESCAPE '!' AND b = ?", "(\"B\") = (:2)", 3},
      // Named and numbered markers stay; only "?" counts.
      {"SELECT :x, :7, ? FROM t", ":\"X\"", 2},
      {"INSERT INTO t VALUES (?, ?, ?)", ":3", 4},
      {"UPDATE t SET a = ?, b = ? WHERE c = ?", "(\"C\") = (:3)", 4},
      {"DELETE FROM t WHERE a = ? OR b = ?", "(\"B\") = (:2)", 3},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = numbered(c.sql);
    } catch (const QVEx& e) {
      ADD_FAILURE() << c.sql << " E" << e.err_no << " " << curr_thd()->err_text;
      continue;
    }
    EXPECT_NE(got.find(c.has), std::string::npos) << c.sql << " -> " << got;
    // The counter is read after the last '#', so a '#' within the printed statement would not be
    // taken for it.
    EXPECT_EQ(got.substr(got.rfind('#') + 1), std::to_string(c.next)) << c.sql;
    // A question mark left in the print would be a marker that the walk did not reach.
    EXPECT_EQ(got.find('?'), std::string::npos) << got;
  }
}

TEST_F(ParamNumberTest, LimitAndOffsetAsWritten) {
  std::string a = numbered("SELECT a FROM t LIMIT ? OFFSET ?");
  std::string b = numbered("SELECT a FROM t LIMIT ?, ?");
  // LIMIT n OFFSET m numbers the limit first; LIMIT m, n the offset first.
  Node* n = nullptr;
  // The printed text does not tell which slot holds which number, so the statement is parsed and
  // numbered again to look at its tree. The strings a and b serve as failure messages.
  numbered("SELECT a FROM t LIMIT ? OFFSET ?", &n);
  auto* s = reinterpret_cast<SelectStmt*>(n);
  EXPECT_EQ(reinterpret_cast<Ident*>(s->limit_count)->param_no, 1) << a;
  EXPECT_EQ(reinterpret_cast<Ident*>(s->limit_offset)->param_no, 2) << a;
  numbered("SELECT a FROM t LIMIT ?, ?", &n);
  s = reinterpret_cast<SelectStmt*>(n);
  EXPECT_EQ(reinterpret_cast<Ident*>(s->limit_offset)->param_no, 1) << b;
  EXPECT_EQ(reinterpret_cast<Ident*>(s->limit_count)->param_no, 2) << b;
}

TEST_F(ParamNumberTest, PreparedStatementBindsValuesByNumber) {
  std::vector<StmtParam> values = {{TYPE_INTEGER, nullptr, cells::int_cell(1)},
                                   {TYPE_INTEGER, nullptr, cells::int_cell(2)},
                                   {TYPE_INTEGER, nullptr, cells::int_cell(3)}};
  Thd* thd = curr_thd();
  // The session gets a bare pointer into the vector, so values must stay alive and must not grow
  // while the statements below are analysed.
  thd->params = values.data();
  thd->param_num = 3;
  thd->param_rows = 1;
  struct Case {
    const char* sql;
    // Indexes count from 0 while markers count from 1, so the marker numbered 1 is expected to
    // read index 0.
    std::vector<int> indexes;  // of the markers, in written order
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE a = ? AND b BETWEEN ? AND ?", {0, 1, 2}},
      {"SELECT a FROM t WHERE c LIKE ? ESCAPE '!' AND b = ?", {0, 1}},
      {"SELECT ? FROM t ORDER BY ?", {0, 1}},
  };
  for (const Case& c : cases) {
    Node* n = nullptr;
    numbered(c.sql, &n);
    Query* q = nullptr;
    try {
      // The statement comes from numbered, so its markers carry their numbers before the analysis
      // sees them. Three values are bound for all cases, although two of the statements use two.
      q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(n), QMODE_PREPARED, nullptr);
    } catch (const QVEx& e) {
      ADD_FAILURE() << c.sql << " E" << e.err_no << " " << curr_thd()->err_text;
      continue;
    }
    ASSERT_NE(q, nullptr) << c.sql;
    std::vector<int> got;
    // The order of the list is compared as well as its contents, so analysing the clauses in
    // another order would show up here.
    for (List* l = q->param_exprs; l; l = lnext(l)) got.push_back(static_cast<ExprParam*>(lfirst(l))->index);
    EXPECT_EQ(got, c.indexes) << c.sql;
    EXPECT_EQ(q->param_count, static_cast<int>(c.indexes.size())) << c.sql;
  }
}

}  // namespace

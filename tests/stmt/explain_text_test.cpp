// EXPLAIN texts built from planned statements over catalog tables: the
// verbose sections of subqueries met in filters, numbered in printing order,
// and the WITH layout. Estimated figures are replaced by "#" before the
// comparison; the rest is compared byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <vector>
#include <string>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "parser/adm_nodes.h"
#include "parser/parse.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/scan.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/dml_explain.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"
#include "types/conv_table.h"

namespace {

constexpr int32_t kT = 6301, kU = 6302;

std::string flat(const XString& x) {
  std::string s;
  for (int i = 0; i < x.length; ++i) s += x.at(i);
  static const std::regex figures("cost=[0-9]+,result_num=[0-9]+");
  return std::regex_replace(s, figures, "cost=#,result_num=#");
}

class ExplainTextTest : public tabrows::TableRowsTest {
 protected:
  ExplainTextTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}});
    table(kU, "U", {{"A"}, {"C"}});
    run_as_internal_user();
    begin_command(false);
    // Subqueries in expressions are planned through the operator-tree
    // builder's door, which the server installs with its planner.
    saved_door_ = g_path_and_plan;
    g_path_and_plan = [](MemCtx* ctx, Query* q, bool) { return path_and_plan(ctx, q, false); };
  }
  void TearDown() override {
    g_path_and_plan = saved_door_;
    TableRowsTest::TearDown();
  }
  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.record_num = 10;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }
  // The EXPLAIN text of sql ("EXPLAIN [VERBOSE] ..."), or "error N".
  static std::string explain(const char* sql) {
    try {
      XString text;
      explain_text(static_cast<ExplainStmt*>(lfirst(parse_fragment(sql, 0))), text);
      return flat(text);
    } catch (const QVEx& e) {
      return "error " + std::to_string(e.err_no);
    }
  }

  PathAndPlanFn saved_door_ = nullptr;
};

// An operator printing a fixed text, with up to two children.
class FakeOp : public Scan {
 public:
  explicit FakeOp(const char* text, Scan* first = nullptr, Scan* second = nullptr)
      : Scan(ST_SEQ_SCAN, nullptr, 0, 0), text_(text), first_(first), second_(second) {}
  int plan_line(XString& out, const PlanNames&, Scan* kids[2]) const override {
    out += text_;
    int n = 0;
    if (first_) kids[n++] = first_;
    if (second_) kids[n++] = second_;
    return n;
  }

 private:
  const char* text_;
  Scan* first_;
  Scan* second_;
};

std::string plain(DMLNode* node, const char* const* names = nullptr, bool verbose = false) {
  XString text;
  dml_explain_text(node, names, verbose, text);
  return flat(text);
}

TEST_F(ExplainTextTest, SubqueriesOfFiltersGetSectionsInPrintingOrder) {
  EXPECT_EQ(explain("EXPLAIN VERBOSE SELECT * FROM T WHERE B > (SELECT MAX(C) FROM U) OR A < (SELECT MIN(A) FROM U "
                    "WHERE C > 1)"),
            "1   SeqScan[(27 1) cost=#,result_num=#](table=T)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   scan_filter: ((T.B)>((SublkExpr_0)))OR((T.A)<((SublkExpr_1)))\r\n\r\n"
            "SublkExpr_0:\r\n"
            "1   Aggr[(12 1) cost=#,result_num=#]\r\n"
            "2     SeqScan[(11 1) cost=#,result_num=#](table=U)"
            "\r\n-----------------------Tips--------------------------\r\n\r\n"
            "SublkExpr_1:\r\n"
            "1   Aggr[(25 1) cost=#,result_num=#]\r\n"
            "2     SeqScan[(24 1) cost=#,result_num=#](table=U)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "2   scan_filter: (U.C)>(1)\r\n\r\n");
  // A join's lines are numbered in printing order in verbose form, its
  // condition is a join filter of the join's line.
  EXPECT_EQ(explain("EXPLAIN VERBOSE SELECT * FROM T, U WHERE T.A = U.A AND U.C = 2"),
            "1   HashJoin[(3 1) cost=#,result_num=#]\r\n"
            "2     SeqScan[(2 1) cost=#,result_num=#](table=T)\r\n"
            "3     SeqScan[(1 2) cost=#,result_num=#](table=U)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   join_filter: (T.A)=(U.A)\r\n"
            "3   scan_filter: (U.C)=(2)\r\n\r\n");
}

TEST_F(ExplainTextTest, WithItemsComeBeforeTheMainQuery) {
  FakeOp a("A"), b("B"), top("TOP", &a, &b);
  WithQry w1(curr_mem(), 0, nullptr, &a, 1), w2(curr_mem(), 0, nullptr, &b, 2);
  SelectNode node{};
  node.tag = T_SelectNode;
  node.top = &top;
  node.with_list = lappend(lappend(nullptr, &w1), &w2);
  const char* names[] = {"W1", ""};
  EXPECT_EQ(plain(&node, names),
            "With Query(W1)\r\n1   A\r\nWith Query()\r\n1   B\r\nMain Query\r\n"
            "1   TOP\r\n2     A\r\n2     B");
  // Another statement kind prints its tree only; no root, no text.
  node.tag = T_UpdateNode;
  EXPECT_EQ(plain(&node, names), "1   TOP\r\n2     A\r\n2     B");
  node.top = nullptr;
  EXPECT_EQ(plain(&node, names), "");
}

TEST_F(ExplainTextTest, DeepTreesStopIndentingAtLevel200) {
  std::vector<std::unique_ptr<FakeOp>> ops;
  ops.push_back(std::make_unique<FakeOp>("L"));
  for (int i = 0; i < 204; ++i) ops.push_back(std::make_unique<FakeOp>("L", ops.back().get()));
  SelectNode node{};
  node.tag = T_SelectNode;
  node.top = ops.back().get();
  std::string t = plain(&node);
  // Lines of levels 200 to 205 all carry 200 and its 402-byte field.
  std::string deep = "\r\n200" + std::string(399, ' ') + "L";
  size_t at = t.find(deep);
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.compare(at, deep.size(), deep), 0) << i;
    at += deep.size();
  }
  EXPECT_EQ(at, t.size());
  // In verbose form the line numbers keep counting past 200.
  std::string v = plain(&node, nullptr, true);
  EXPECT_NE(v.find("\r\n205" + std::string(399, ' ') + "L\r\n---"), std::string::npos);
}

}  // namespace

// EXPLAIN and EXPLAIN VERBOSE over the wire: the plan comes back as the one
// text value "plan_path" with one line per operator, children indented by
// level, and in verbose form the filters under "Tips" with one section per
// subquery. Estimated costs and rows depend on the planner's figures and are
// compared as placeholders; everything else is compared byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "Explain_Pw7";

// The text of a "plan_path" reply with its figures replaced by "#"; the
// reply's tags when it is not one named text value.
std::string plan_text(const std::vector<WireMsg>& m) {
  if (m.size() != 3 || m[0].tag != 'A' || m[1].tag != 'R' || m[2].tag != 'K' || m[1].values.size() != 1 ||
      m[0].items.size() != 1 || m[0].items[0].text != "plan_path")
    return "reply " + qvtest::tags(m);
  // An empty text goes out as an absent value.
  std::string v = m[1].values[0] ? *m[1].values[0] : "";
  static const std::regex figures("cost=[0-9]+,result_num=[0-9]+");
  return std::regex_replace(v, figures, "cost=#,result_num=#");
}

class ExplainTest : public qvtest::WireServerTest {
 protected:
  ExplainTest() : WireServerTest(kPassword) {}

  void prepare_tables(WireClient& c) {
    for (const char* sql : {"CREATE TABLE EX1(A INTEGER, B INTEGER)", "CREATE TABLE EX2(A INTEGER, C INTEGER)",
                            "INSERT INTO EX1 VALUES(1, 10)", "INSERT INTO EX1 VALUES(2, 20)",
                            "INSERT INTO EX2 VALUES(1, 5)"}) {
      ASSERT_EQ(error_text(run(c, sql)), "") << sql;
    }
  }
};

TEST_F(ExplainTest, PlainTextShowsOneLinePerOperator) {
  WireClient c(port);
  login(c);
  prepare_tables(c);
  struct Case {
    const char* sql;
    const char* text;
  } cases[] = {
      {"EXPLAIN SELECT * FROM EX1", "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT * FROM EX1, EX2 WHERE EX1.A = EX2.A",
       "1   HashJoin[(3 1) cost=#,result_num=#]\r\n"
       "2     SeqScan[(2 1) cost=#,result_num=#](table=EX1)\r\n"
       "2     SeqScan[(1 2) cost=#,result_num=#](table=EX2)"},
      {"EXPLAIN SELECT * FROM EX1 WHERE A IN (SELECT A FROM EX2)",
       "1   HashLink[(5 1) cost=#,result_num=#,dir=0]\r\n"
       "2     SeqScan[(4 1) cost=#,result_num=#](table=EX1)\r\n"
       "2     SubQuery[(2 2) cost=#,result_num=#]\r\n"
       "3       SeqScan[(1 1) cost=#,result_num=#](table=EX2)"},
      {"EXPLAIN DELETE FROM EX1 WHERE A = 1", "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN UPDATE EX1 SET B = 0", "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN INSERT INTO EX2 VALUES(3, 3)", ""},
      {"EXPLAIN INSERT INTO EX2 SELECT * FROM EX1", "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT 1", "1   VTScan"},
      {"EXPLAIN SELECT A, COUNT(*) FROM EX1 GROUP BY A ORDER BY A",
       "1   Sort[(4 1) cost=#,result_num=#]\r\n"
       "2     HashGroup[(2 1) cost=#,result_num=#]\r\n"
       "3       SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      // ORDER BY ... LIMIT keeps the rows the limit reaches (OFFSET too);
      // DISTINCT sorts everything.
      {"EXPLAIN SELECT B FROM EX1 ORDER BY B LIMIT 2",
       "1   Sort[(2 1) cost=#,result_num=#](top=2)\r\n"
       "2     SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT B FROM EX1 ORDER BY B DESC LIMIT 2 OFFSET 3",
       "1   Sort[(2 1) cost=#,result_num=#](top=5)\r\n"
       "2     SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT DISTINCT B FROM EX1 ORDER BY B LIMIT 2",
       "1   Sort[(2 1) cost=#,result_num=#]\r\n"
       "2     SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT DISTINCT B FROM EX1",
       "1   Distinct[(2 1) cost=#,result_num=#]\r\n"
       "2     SeqScan[(1 1) cost=#,result_num=#](table=EX1)"},
      {"EXPLAIN SELECT COUNT(*) FROM EX1 LEFT JOIN EX2 ON EX1.A = EX2.A",
       "1   Aggr[(4 1) cost=#,result_num=#]\r\n"
       "2     HashJoin Left Outer[(3 1) cost=#,result_num=#]\r\n"
       "3       SeqScan[(2 1) cost=#,result_num=#](table=EX1)\r\n"
       "3       SeqScan[(1 2) cost=#,result_num=#](table=EX2)"},
  };
  for (const Case& k : cases) EXPECT_EQ(plan_text(run(c, k.sql)), k.text) << k.sql;
  // Nothing ran: the rows are as they were.
  EXPECT_EQ(qvtest::tags(run(c, "SELECT * FROM EX1 WHERE B = 0")), "AK");
  EXPECT_EQ(qvtest::tags(run(c, "SELECT * FROM EX2")), "ARK");
  // A statement that fails its analysis fails the same under EXPLAIN, and
  // the session goes on.
  EXPECT_NE(error_text(run(c, "EXPLAIN SELECT * FROM NO_SUCH_TABLE")), "");
  EXPECT_EQ(plan_text(run(c, "EXPLAIN SELECT 1")), "1   VTScan");
}

// A key range is estimated between the key index's smallest and largest
// keys: a narrow one reads the index, a wide one the table.
TEST_F(ExplainTest, KeyRangeWidthChoosesTheScan) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(error_text(run(c, "CREATE TABLE EXK(ID INTEGER PRIMARY KEY, V INTEGER)")), "");
  std::string rows = "INSERT INTO EXK VALUES (1, 1)";
  for (int i = 2; i <= 2000; i++) rows += ",(" + std::to_string(i) + ",1)";
  ASSERT_EQ(error_text(run(c, rows.c_str())), "");
  struct Case {
    const char* sql;
    bool index;
  } cases[] = {
      {"EXPLAIN DELETE FROM EXK WHERE ID >= 1000 AND ID < 1040", true},
      {"EXPLAIN UPDATE EXK SET V = 2 WHERE ID BETWEEN 10 AND 20", true},
      {"EXPLAIN SELECT V FROM EXK WHERE ID > 1990", true},
      {"EXPLAIN DELETE FROM EXK WHERE ID >= 200", false},
      {"EXPLAIN DELETE FROM EXK WHERE ID >= 1000 AND ID < 1900", false},
  };
  for (const Case& k : cases) {
    std::string text = plan_text(run(c, k.sql));
    EXPECT_EQ(text.rfind(k.index ? "1   BtIdxScan[" : "1   SeqScan[", 0), 0u) << k.sql << "\n" << text;
    EXPECT_NE(text.find("(table=EXK)"), std::string::npos) << k.sql << "\n" << text;
  }
}

// Two index-organised tables joined on their first key columns arrive in
// key order and are merged without a sort, every join type alike (a right
// join merges with its inputs exchanged).
TEST_F(ExplainTest, KeyOrderedInputsAreMerged) {
  WireClient c(port);
  login(c);
  for (const char* sql : {"CREATE TABLE EXM1(K INTEGER, ID INTEGER, PRIMARY KEY (K, ID)) ORGANIZATION INDEX",
                          "CREATE TABLE EXM2(K INTEGER PRIMARY KEY, V INTEGER) ORGANIZATION INDEX",
                          "INSERT INTO EXM1 VALUES (1, 1), (1, 2), (2, 1)", "INSERT INTO EXM2 VALUES (1, 10), (3, 30)"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  for (const char* join : {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"}) {
    std::string sql = std::string("EXPLAIN SELECT * FROM EXM1 A ") + join + " EXM2 B ON A.K = B.K";
    std::string text = plan_text(run(c, sql.c_str()));
    EXPECT_EQ(text.rfind("1   MergeJoin[(3 1) cost=#,result_num=#]\r\n", 0), 0u) << sql << "\n" << text;
    EXPECT_EQ(text.find("Sort"), std::string::npos) << sql << "\n" << text;
  }
}

// Conditions over bitmap-indexed columns read the bitmap indexes; a
// condition that also needs an unindexed column through OR reads the table.
TEST_F(ExplainTest, BitmapIndexesAnswerTheirConditions) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(error_text(run(c, "CREATE TABLE EXB(ID INTEGER, X INTEGER, Y INTEGER, Z INTEGER)")), "");
  std::string rows = "INSERT INTO EXB VALUES (1, 1, 1, 1)";
  for (int i = 2; i <= 2000; i++)
    rows += ",(" + std::to_string(i) + "," + std::to_string(i % 10) + "," + std::to_string(i % 7) + ",1)";
  ASSERT_EQ(error_text(run(c, rows.c_str())), "");
  ASSERT_EQ(error_text(run(c, "CREATE INDEX EXB_X ON EXB(X) INDEXTYPE IS BITMAP")), "");
  ASSERT_EQ(error_text(run(c, "CREATE INDEX EXB_Y ON EXB(Y) INDEXTYPE IS BITMAP")), "");
  struct Case {
    const char* sql;
    bool bitmap;
  } cases[] = {
      {"EXPLAIN SELECT * FROM EXB WHERE X = 1 AND Y = 2", true},
      {"EXPLAIN SELECT COUNT(*) FROM EXB WHERE X = 1 OR Y = 2", true},
      {"EXPLAIN SELECT ID FROM EXB WHERE X IN (1, 2, 3)", true},
      {"EXPLAIN SELECT ID FROM EXB WHERE X = 1 AND Z = 3", true},
      {"EXPLAIN DELETE FROM EXB WHERE Y > 5", true},
      {"EXPLAIN SELECT * FROM EXB WHERE X = 1 OR Z = 3", false},
      {"EXPLAIN SELECT * FROM EXB WHERE Z = 3", false},
  };
  for (const Case& k : cases) {
    std::string text = plan_text(run(c, k.sql));
    std::string want = k.bitmap ? "BitmapScan[(1 1) cost=#,result_num=#](table=EXB)" : "SeqScan[";
    EXPECT_NE(text.find(want), std::string::npos) << k.sql << "\n" << text;
  }
  // After the index is dropped the plan reads the table.
  ASSERT_EQ(error_text(run(c, "DROP INDEX EXB.EXB_X")), "");
  ASSERT_EQ(error_text(run(c, "DROP INDEX EXB.EXB_Y")), "");
  EXPECT_NE(plan_text(run(c, "EXPLAIN SELECT * FROM EXB WHERE X = 1 AND Y = 2")).find("SeqScan["), std::string::npos);
}

TEST_F(ExplainTest, VerboseTextListsFiltersAndSubqueries) {
  WireClient c(port);
  login(c);
  prepare_tables(c);
  struct Case {
    const char* sql;
    const char* text;
  } cases[] = {
      {"EXPLAIN VERBOSE SELECT * FROM EX1",
       "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"
       "\r\n-----------------------Tips--------------------------\r\n\r\n"},
      {"EXPLAIN VERBOSE SELECT * FROM EX1 WHERE B > 15",
       "1   SeqScan[(1 1) cost=#,result_num=#](table=EX1)"
       "\r\n-----------------------Tips--------------------------\r\n"
       "1   scan_filter: (EX1.B)>(15)\r\n\r\n"},
      {"EXPLAIN VERBOSE SELECT * FROM EX1 WHERE EXISTS (SELECT * FROM EX2 WHERE EX2.A = EX1.A AND C > 1)",
       "1   HashLink[(5 1) cost=#,result_num=#,dir=0]\r\n"
       "2     SeqScan[(4 1) cost=#,result_num=#](table=EX1)\r\n"
       "3     SubQuery[(2 2) cost=#,result_num=#]\r\n"
       "4       SeqScan[(1 1) cost=#,result_num=#](table=EX2)"
       "\r\n-----------------------Tips--------------------------\r\n"
       "4   scan_filter: (EX2.C)>(1)\r\n\r\n"},
      // A plain subquery member is scanned as its table with its WHERE; one
      // with a computed column on the NULL-supplying side stays a subquery.
      {"EXPLAIN VERBOSE SELECT COUNT(*) FROM EX1 LEFT JOIN (SELECT A, C FROM EX2 WHERE C > 1) S ON EX1.A = S.A",
       "1   Aggr[(4 1) cost=#,result_num=#]\r\n"
       "2     HashJoin Left Outer[(3 1) cost=#,result_num=#]\r\n"
       "3       SeqScan[(2 1) cost=#,result_num=#](table=EX1)\r\n"
       "4       SeqScan[(1 2) cost=#,result_num=#](table=EX2)"
       "\r\n-----------------------Tips--------------------------\r\n"
       "2   join_filter: (EX1.A)=(EX2.A)\r\n"
       "4   scan_filter: (EX2.C)>(1)\r\n\r\n"},
      {"EXPLAIN VERBOSE SELECT COUNT(*) FROM EX1 LEFT JOIN (SELECT A, NVL(C, 0) AS C FROM EX2) S ON EX1.A = S.A",
       "1   Aggr[(5 1) cost=#,result_num=#]\r\n"
       "2     HashJoin Left Outer[(4 1) cost=#,result_num=#]\r\n"
       "3       SeqScan[(3 1) cost=#,result_num=#](table=EX1)\r\n"
       "4       SubQuery[(2 2) cost=#,result_num=#]\r\n"
       "5         SeqScan[(1 1) cost=#,result_num=#](table=EX2)"
       "\r\n-----------------------Tips--------------------------\r\n"
       "2   join_filter: (EX1.A)=(A)\r\n\r\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(plan_text(run(c, k.sql)), k.text) << k.sql;

  // A B-tree scan lists what it tests on the index entries: the conditions
  // on key columns that the key's bounds leave over.
  ASSERT_EQ(error_text(run(c, "CREATE TABLE EXI(A INTEGER, B INTEGER, C INTEGER)")), "");
  std::string rows = "INSERT INTO EXI VALUES (0, 0, 0)";
  for (int i = 1; i < 2000; i++)
    rows += ",(" + std::to_string(i / 20) + "," + std::to_string(i % 20) + "," + std::to_string(i % 7) + ")";
  ASSERT_EQ(error_text(run(c, rows.c_str())), "");
  ASSERT_EQ(error_text(run(c, "CREATE INDEX EXI_ABC ON EXI(A, B, C)")), "");
  EXPECT_EQ(plan_text(run(c, "EXPLAIN VERBOSE SELECT B FROM EXI WHERE A = 5 AND C = 3")),
            "1   BtIdxScan[(1 1) cost=#,result_num=#](table=EXI)(index=EXI_ABC)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   scan_filter: ((EXI.A)=(5) ) AND ((EXI.C)=(3))\r\n"
            "1   index_filter: (EXI.C)=(3)\r\n\r\n");
}

}  // namespace

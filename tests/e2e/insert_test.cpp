// INSERT over the wire against the real server: the replies of VALUES and
// INSERT ... SELECT, the rows read back (NULLs, empty strings, defaults),
// and refusals that leave the table and the session as they were.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "InsPw_53";

// The rows of a reply, each value as text ("NULL" for none); VARCHAR
// results come back as their bytes, the empty string as one zero byte.
std::vector<std::string> rows_of(const std::vector<WireMsg>& m) {
  std::vector<std::string> out;
  for (const WireMsg& x : m) {
    if (x.tag != 'R') continue;
    std::string r;
    for (const std::optional<std::string>& v : x.values) {
      if (!r.empty()) r += "|";
      r += !v ? "NULL" : *v == std::string(1, '\0') ? "''" : "'" + *v + "'";
    }
    out.push_back(r);
  }
  return out;
}

class InsertWireTest : public qvtest::WireServerTest {
 protected:
  InsertWireTest() : WireServerTest(kPassword) {}
};

TEST_F(InsertWireTest, ValuesAnswerOneAddressPerRowAndReadBack) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT, s VARCHAR(10))")), "K");
  std::vector<WireMsg> m = run(c, "INSERT INTO t VALUES (1, 'x'), (2, NULL), (3, '')");
  ASSERT_EQ(tags(m), "IIIK");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m[static_cast<size_t>(i)].text.size(), 24u);  // Base64 of 16 bytes
    EXPECT_EQ(m[static_cast<size_t>(i)].text.back(), '=');
  }
  EXPECT_NE(m[0].text, m[1].text);
  EXPECT_EQ(rows_of(run(c, "SELECT s FROM t ORDER BY a")), (std::vector<std::string>{"'x'", "NULL", "''"}));
  EXPECT_EQ(tags(run(c, "SELECT a FROM t WHERE s IS NULL")), "ARK");
}

TEST_F(InsertWireTest, InsertSelectCopiesOnlyTheRowsPresentBefore) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT, s VARCHAR(10))")), "K");
  ASSERT_EQ(tags(run(c, "INSERT INTO t VALUES (1, 'x'), (2, '')")), "IIK");
  std::vector<WireMsg> m = run(c, "INSERT INTO t SELECT * FROM t");
  ASSERT_EQ(tags(m), "UK");
  EXPECT_EQ(m[0].ints, std::vector<int32_t>{2});
  EXPECT_EQ(rows_of(run(c, "SELECT s FROM t ORDER BY s")).size(), 4u);
  // NULL stays NULL and the empty string keeps length 0 through the copy.
  ASSERT_EQ(tags(run(c, "CREATE TABLE t2 (a INT, b VARCHAR(10), e VARCHAR(10))")), "K");
  ASSERT_EQ(tags(run(c, "INSERT INTO t2 SELECT a, NULL, s FROM t WHERE a = 2")), "UK");
  EXPECT_EQ(rows_of(run(c, "SELECT b, e FROM t2")), (std::vector<std::string>{"NULL|''", "NULL|''"}));
}

TEST_F(InsertWireTest, OmittedColumnsTakeTheirDefaults) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE d (a INT, b VARCHAR(10) DEFAULT 'dflt', c VARCHAR(5))")), "K");
  ASSERT_EQ(tags(run(c, "INSERT INTO d (a) VALUES (1)")), "IK");
  ASSERT_EQ(tags(run(c, "INSERT INTO d (a, b) VALUES (2, NULL)")), "IK");
  EXPECT_EQ(rows_of(run(c, "SELECT b, c FROM d ORDER BY a")), (std::vector<std::string>{"'dflt'|NULL", "NULL|NULL"}));
}

TEST_F(InsertWireTest, RefusedRowsLeaveTheTableAsItWas) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE r (a INT NOT NULL, n NUMERIC(3, 1), k INT PRIMARY KEY)")), "K");
  ASSERT_EQ(tags(run(c, "INSERT INTO r VALUES (1, 1.5, 1)")), "IK");
  // The external code, and the column the message names where it names one
  // (texts come in the session character set).
  struct Case {
    const char* sql;
    const char* fragment;
  } cases[] = {
      {"INSERT INTO r VALUES (NULL, 1, 2)", "[E16005]"},                           // NOT NULL
      {"INSERT INTO r (n, k) VALUES (1, 3)", "[E16005]"},                          // NOT NULL, omitted
      {"INSERT INTO r VALUES (1, 1234.5, 4)", "(col_no:1,col_name:N)"},            // NUMERIC out of range
      {"INSERT INTO r VALUES (1, 2)", "[E16002]"},                                 // value count
      {"INSERT INTO r (a, zz) VALUES (1, 2)", "[E16007]"},                         // unknown column
      {"INSERT INTO r VALUES ('abc', 1, 5)", "(col_no:0,col_name:A)"},         // value error
      {"INSERT INTO r VALUES (7, 1, 6), (8, 1, 1)", "[E13001]"},                   // duplicate key, 2nd row
  };
  for (const Case& k : cases) {
    std::vector<WireMsg> m = run(c, k.sql);
    ASSERT_FALSE(m.empty()) << k.sql;
    bool failed = false;
    for (const WireMsg& x : m)
      if (x.tag == 'E') {
        failed = true;
        EXPECT_NE(x.text.find(k.fragment), std::string::npos) << k.sql << ": " << x.text;
      }
    EXPECT_TRUE(failed) << k.sql << ": " << tags(m);
  }
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM r")).size(), 1u);
  EXPECT_EQ(tags(run(c, "INSERT INTO r VALUES (9, NULL, 9)")), "IK");
}

}  // namespace

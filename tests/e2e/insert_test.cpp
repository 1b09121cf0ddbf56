// INSERT over the wire against the real server: the replies of VALUES and
// INSERT ... SELECT, the rows read back (NULLs, empty strings, defaults),
// and refusals that leave the table and the session as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_client.h"
#include "tests/support/wire_server.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;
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

// A parameter block of INTEGER pairs, row 0 inline and the others in one
// chunk; a negative first value binds NULL.
std::string int_rows(const std::vector<std::pair<int32_t, int32_t>>& rows) {
  // A fixed-length value is NULL at length 0.
  auto value = [](int32_t v) { return v < 0 ? be32(0) : be32(4) + be32(static_cast<uint32_t>(v)); };
  auto be16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  // No name, input mode, the type, then the value.
  auto head = [&](int32_t v) { return be16(0) + be16(1) + be16(TYPE_INTEGER) + value(v); };
  std::string out = be32(static_cast<uint32_t>(rows.size()) << 16 | 2) + head(rows[0].first) + head(rows[0].second);
  std::string items;
  for (size_t i = 1; i < rows.size(); i++) items += value(rows[i].first) + value(rows[i].second);
  if (rows.size() > 1) out += be32(static_cast<uint32_t>(items.size())) + items;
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

// Past the work-memory bound (max_hash_mem, 1 MB here) INSERT ... SELECT
// collects its source rows in a spill file; they come back whole, NULL kept
// NULL and the empty string at length 0.
TEST_F(InsertWireTest, InsertSelectSpillsPastTheWorkMemoryBound) {
  stop();
  std::ofstream(dir / "SETUP/qova.ini", std::ios::app) << "max_hash_mem = 1;\n";
  start();
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT, s VARCHAR(100))")), "K");
  const std::string wide(60, 'w');
  ASSERT_EQ(tags(run(c, "INSERT INTO t VALUES (1, '" + wide + "'), (2, NULL), (3, ''), (4, 'y')")), "IIIIK");
  // The last copy collects 8,192 rows of about 200 bytes each.
  for (int n = 4; n < 16384; n *= 2) {
    std::vector<WireMsg> m = run(c, "INSERT INTO t SELECT a + " + std::to_string(n) + ", s FROM t");
    ASSERT_EQ(tags(m), "UK");
    EXPECT_EQ(m[0].ints, std::vector<int32_t>{n});
  }
  // Row a holds what row (a - 1) % 4 + 1 held.
  EXPECT_EQ(rows_of(run(c, "SELECT DISTINCT a FROM t")).size(), 16384u);
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM t WHERE s IS NULL AND MOD(a, 4) = 2")).size(), 4096u);
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM t WHERE s = '" + wide + "' AND MOD(a, 4) = 1")).size(), 4096u);
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM t WHERE s = 'y' AND MOD(a, 4) = 0")).size(), 4096u);
  EXPECT_EQ(rows_of(run(c, "SELECT s FROM t WHERE a = 16383")), std::vector<std::string>{"''"});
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

TEST_F(InsertWireTest, ArrayInsertRunsOncePerParameterRow) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE b (a INT NOT NULL, v INT)")), "K");
  c.put(qvtest::request("INSERT INTO b VALUES (?, ?)", int_rows({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}})));
  std::vector<WireMsg> m = qvtest::read_reply(c);
  ASSERT_EQ(tags(m), "UK");
  EXPECT_EQ(m[0].ints, std::vector<int32_t>{5});
  EXPECT_EQ(rows_of(run(c, "SELECT a + v FROM b ORDER BY a")).size(), 5u);
  // The third row fails: the rows done before it are answered, then the
  // error; the statement leaves nothing behind.
  c.put(qvtest::request("INSERT INTO b VALUES (?, ?)", int_rows({{6, 60}, {7, 70}, {-1, 80}, {9, 90}, {10, 100}})));
  m = qvtest::read_reply(c);
  ASSERT_EQ(m.size(), 3u) << tags(m);
  EXPECT_EQ(m[0].tag, 'U');
  EXPECT_EQ(m[0].ints, std::vector<int32_t>{2});
  EXPECT_EQ(m[1].tag, 'E');
  EXPECT_NE(m[1].text.find("[E16005]"), std::string::npos) << m[1].text;
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM b")).size(), 5u);
  // RETURNING and several VALUES rows do not run per parameter row.
  for (const char* sql : {"INSERT INTO b VALUES (?, ?) RETURNING a", "INSERT INTO b VALUES (?, ?), (11, 110)"}) {
    c.put(qvtest::request(sql, int_rows({{12, 1}, {13, 1}})));
    m = qvtest::read_reply(c);
    ASSERT_EQ(m.size(), 2u) << sql << ": " << tags(m);
    EXPECT_EQ(m[0].tag, 'E') << sql;
  }
  EXPECT_EQ(rows_of(run(c, "SELECT a FROM b")).size(), 5u);
}

}  // namespace

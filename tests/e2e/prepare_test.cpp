// Prepared statements and named cursors over the wire: the "A" and "$"
// replies of PREPARE, EXECUTE with the request's parameter values, the
// errors of names and limits, a cursor's life from DECLARE to CLOSE, and a
// cursor that outlives the prepared statement it was declared over.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;
using qvtest::error_text;
using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "PrepPw_57";

std::string be16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
// One unnamed INTEGER input parameter.
std::string int_param(int32_t v) { return be16(0) + be16(1) + be16(TYPE_INTEGER) + be32(4) + be32(static_cast<uint32_t>(v)); }

class PrepareWireTest : public qvtest::WireServerTest {
 protected:
  PrepareWireTest() : WireServerTest(kPassword) {}

  // A request with INTEGER parameter values.
  static std::vector<WireMsg> run_with(const WireClient& c, const std::string& sql, const std::vector<int32_t>& v) {
    std::string block = be32(static_cast<uint32_t>(v.size()));
    for (int32_t x : v) block += int_param(x);
    c.put(qvtest::request(sql, block));
    return qvtest::read_reply(c);
  }
  // The first column of each row, as text.
  static std::vector<std::string> column(const std::vector<WireMsg>& m) {
    std::vector<std::string> out;
    for (const WireMsg& x : m)
      if (x.tag == 'R') out.push_back(x.values.at(0).value_or("NULL"));
    return out;
  }
  void table_of_five(const WireClient& c) {
    ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT, v VARCHAR(10))")), "K");
    for (int i = 1; i <= 5; i++)
      ASSERT_EQ(tags(run(c, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')")), "IK");
  }
  // The external code of the reply's error in the form the message shows.
  static void expect_error(const std::vector<WireMsg>& m, const char* code, const std::string& what) {
    std::string e = error_text(m);
    EXPECT_NE(e.find(code), std::string::npos) << what << ": " << tags(m);
  }
};

std::string text_of(int32_t v) {
  char b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i) & 0xFF);
  return std::string(b, 4);
}

TEST_F(PrepareWireTest, PrepareDescribesColumnsAndParameters) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  std::vector<WireMsg> m = run(c, "PREPARE p AS SELECT a, v FROM t WHERE a = ?");
  ASSERT_EQ(tags(m), "A$K");
  EXPECT_EQ(m[0].items.size(), 2u);
  ASSERT_EQ(m[1].items.size(), 1u);
  EXPECT_EQ(m[1].items[0].text, "");
  EXPECT_EQ(m[1].items[0].ints[0], 0);  // the first marker
  EXPECT_EQ(m[1].items[0].ints[1], TYPE_INTEGER);
  // A marker the analysis leaves untyped: no columns, type 1.
  m = run(c, "PREPARE q AS SELECT ? FROM t");
  ASSERT_EQ(tags(m), "A$K");
  EXPECT_EQ(m[0].items.size(), 0u);
  ASSERT_EQ(m[1].items.size(), 1u);
  EXPECT_EQ(m[1].items[0].ints[1], TYPE_NULL);
  // No markers, no "$"; an INSERT sends no "A".
  EXPECT_EQ(tags(run(c, "PREPARE r AS SELECT a FROM t")), "AK");
  EXPECT_EQ(tags(run(c, "PREPARE i AS INSERT INTO t VALUES (?, ?)")), "$K");
}

TEST_F(PrepareWireTest, ExecuteRunsWithFreshValuesEveryTime) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  ASSERT_EQ(tags(run(c, "PREPARE p AS SELECT a FROM t WHERE a >= ? ORDER BY a")), "A$K");
  ASSERT_EQ(tags(run(c, "PREPARE ins AS INSERT INTO t VALUES (?, 'new')")), "$K");
  for (int round = 0; round < 2; round++) {
    std::vector<WireMsg> m = run_with(c, "? p", {4});
    ASSERT_EQ(tags(m), "ARRK") << round;
    EXPECT_EQ(column(m), (std::vector<std::string>{text_of(4), text_of(5)})) << round;
  }
  ASSERT_EQ(tags(run_with(c, "? ins", {9})), "IK");
  EXPECT_EQ(column(run_with(c, "? p", {9})), (std::vector<std::string>{text_of(9)}));
  // Arguments written in the call stand for the values.
  EXPECT_EQ(column(run(c, "? p(5)")).size(), 2u);
}

TEST_F(PrepareWireTest, NamesAndLimitsAreChecked) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  ASSERT_EQ(tags(run(c, "PREPARE p AS SELECT a FROM t")), "AK");
  struct Case {
    const char* sql;
    const char* code;
  } cases[] = {
      {"PREPARE P AS SELECT v FROM t", "[E19104]"},  // 544: taken in another case
      {"? nosuch", "[E19106]"},                      // 547
      {"DEALLOCATE nosuch", "[E19105]"},             // 546
  };
  for (const Case& k : cases) expect_error(run(c, k.sql), k.code, k.sql);
  EXPECT_EQ(tags(run(c, "DEALLOCATE p")), "K");
  expect_error(run(c, "? p"), "[E19106]", "after DEALLOCATE");
  // 100 per session: the 101st fails with the count, one DEALLOCATE makes room.
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(tags(run(c, "PREPARE s" + std::to_string(i) + " AS DELETE FROM t WHERE a = 0")), "K") << i;
  std::vector<WireMsg> m = run(c, "PREPARE s100 AS DELETE FROM t WHERE a = 0");
  expect_error(m, "[E19218]", "101st");
  EXPECT_NE(error_text(m).find("100"), std::string::npos) << error_text(m);
  EXPECT_EQ(tags(run(c, "DEALLOCATE s7")), "K");
  EXPECT_EQ(tags(run(c, "PREPARE s100 AS DELETE FROM t WHERE a = 0")), "K");
  // Another session has a list of its own.
  WireClient other(port);
  login(other);
  EXPECT_EQ(tags(run(other, "PREPARE s1 AS DELETE FROM t WHERE a = 0")), "K");
}

TEST_F(PrepareWireTest, WithoutReuseEachExecutePlansAnew) {
  stop();
  {
    std::ofstream ini(dir / "SETUP/qova.ini", std::ios::app);
    ini << "prepare_reuse = 0;\n";
  }
  start();
  WireClient c(port);
  login(c);
  table_of_five(c);
  // No plan is kept, so a SELECT is described without columns.
  std::vector<WireMsg> m = run(c, "PREPARE p AS SELECT a FROM t WHERE a > ? ORDER BY a");
  ASSERT_EQ(tags(m), "A$K");
  EXPECT_EQ(m[0].items.size(), 0u);
  EXPECT_EQ(column(run_with(c, "? p", {3})), (std::vector<std::string>{text_of(4), text_of(5)}));
  // A column added in between is seen: the text is planned again.
  ASSERT_EQ(tags(run(c, "PREPARE s AS SELECT * FROM t WHERE a = 1")), "AK");
  m = run(c, "? s");
  ASSERT_EQ(tags(m), "ARK");
  EXPECT_EQ(m[0].items.size(), 2u);
  ASSERT_EQ(tags(run(c, "DEALLOCATE s")), "K");
}

TEST_F(PrepareWireTest, CursorLifeFromDeclareToClose) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  ASSERT_EQ(tags(run(c, "DECLARE cur CURSOR FOR SELECT a FROM t ORDER BY a")), "AK");
  struct Case {
    const char* sql;
    const char* want;  // tags, or an error code
  } cases[] = {
      {"DECLARE CUR CURSOR FOR SELECT v FROM t", "[E19066]"},  // 209
      {"FETCH 1 FROM cur", "[E19102]"},                        // 542: not open
      {"FETCH 1 FROM nosuch", "[E19065]"},                     // 208
      {"OPEN nosuch", "[E19099]"},                             // 536
      {"OPEN cur", "K"},
      {"OPEN cur", "K"},  // open already: nothing changes
      {"FETCH 2 FROM cur", "ARRK"},
      {"FETCH -1 FROM cur", "AK"},
      {"FETCH 0 FROM cur", "ARRRK"},
      {"FETCH 5 FROM cur", "AK"},
      {"CLOSE nosuch", "K"},
      {"CLOSE cur", "K"},
      {"FETCH 1 FROM cur", "[E19065]"},
  };
  for (const Case& k : cases) {
    std::vector<WireMsg> m = run(c, k.sql);
    if (k.want[0] == '[') expect_error(m, k.want, k.sql);
    else EXPECT_EQ(tags(m), k.want) << k.sql;
  }
  // A name is free again after CLOSE.
  EXPECT_EQ(tags(run(c, "DECLARE cur CURSOR FOR SELECT a FROM t WHERE a = 2")), "AK");
}

TEST_F(PrepareWireTest, CursorArgumentsMustMatchItsParameters) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  ASSERT_EQ(tags(run(c, "DECLARE k(x INTEGER) CURSOR FOR SELECT a FROM t WHERE a > x ORDER BY a")), "AK");
  expect_error(run(c, "OPEN k(1, 2)"), "[E10023]", "two arguments");  // 537
  ASSERT_EQ(tags(run(c, "OPEN k(3)")), "K");
  EXPECT_EQ(column(run(c, "FETCH 0 FROM k")), (std::vector<std::string>{text_of(4), text_of(5)}));
}

TEST_F(PrepareWireTest, CursorOverAPreparedStatement) {
  WireClient c(port);
  login(c);
  table_of_five(c);
  ASSERT_EQ(tags(run(c, "PREPARE ins AS INSERT INTO t VALUES (?, 'x')")), "$K");
  expect_error(run(c, "DECLARE d CURSOR FOR ins"), "[E19096]", "over an INSERT");  // 523
  expect_error(run(c, "DECLARE d CURSOR FOR nosuch"), "[E19096]", "over nothing");
  ASSERT_EQ(tags(run(c, "PREPARE sel AS SELECT a FROM t WHERE a <= ? ORDER BY a")), "A$K");
  ASSERT_EQ(tags(run_with(c, "DECLARE d CURSOR FOR sel", {3})), "AK");
  ASSERT_EQ(tags(run(c, "OPEN d")), "K");
  ASSERT_EQ(tags(run(c, "FETCH 1 FROM d")), "ARK");
  // The statement goes; the cursor keeps its plan until CLOSE.
  ASSERT_EQ(tags(run(c, "DEALLOCATE sel")), "K");
  EXPECT_EQ(column(run(c, "FETCH 0 FROM d")), (std::vector<std::string>{text_of(2), text_of(3)}));
  EXPECT_EQ(tags(run(c, "CLOSE d")), "K");
  expect_error(run(c, "? sel"), "[E19106]", "deallocated");
}

}  // namespace

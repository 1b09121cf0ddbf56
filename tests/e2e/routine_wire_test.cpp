// Stored routines over the wire: a function's value comes back as "O", an
// OUT argument bound to a request parameter as "P" with the formal's type,
// and neither for a procedure, a NULL result or an OUT bound to a literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;
using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "RoutinePw_31";

std::string be16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

class RoutineWireTest : public qvtest::WireServerTest {
 protected:
  RoutineWireTest() : WireServerTest(kPassword) {}
  // A request with one unnamed INTEGER parameter marked for output.
  static std::vector<WireMsg> run_out(const WireClient& c, const std::string& sql) {
    std::string block = be32(1) + be16(0) + be16(2) + be16(TYPE_INTEGER) + be32(4) + be32(0);
    c.put(qvtest::request(sql, block));
    return qvtest::read_reply(c);
  }
};

TEST_F(RoutineWireTest, FunctionValueAndOutParameterBytes) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE PROCEDURE p(a IN INT, b OUT INT) AS BEGIN b := a + 1; END;")), "K");
  ASSERT_EQ(tags(run(c, "CREATE FUNCTION f(x INT) RETURN INT AS BEGIN RETURN x * 2; END;")), "K");
  ASSERT_EQ(tags(run(c, "CREATE FUNCTION n(x INT) RETURN INT AS BEGIN RETURN NULL; END;")), "K");

  // The OUT formal bound to marker 0: position 0, INTEGER, 00 00 00 07.
  std::vector<WireMsg> m = run_out(c, "EXECUTE p(6, ?)");
  ASSERT_EQ(tags(m), "PK");
  ASSERT_EQ(m[0].ints.size(), 2u);
  EXPECT_EQ(m[0].ints[0], 0);
  EXPECT_EQ(m[0].ints[1], TYPE_INTEGER);
  ASSERT_TRUE(m[0].values.at(0).has_value());
  EXPECT_EQ(*m[0].values[0], std::string("\0\0\0\x07", 4));

  // A procedure sends no "O"; an OUT bound to a literal is not sent back.
  EXPECT_EQ(tags(run(c, "EXECUTE p(6, 0)")), "K");
  // A function: "O" with its type id and value; none when it is NULL.
  m = run(c, "EXECUTE f(21)");
  ASSERT_EQ(tags(m), "OK");
  EXPECT_EQ(m[0].ints.at(0), TYPE_INTEGER);
  ASSERT_TRUE(m[0].values.at(0).has_value());
  EXPECT_EQ(*m[0].values[0], std::string("\0\0\0\x2a", 4));
  EXPECT_EQ(tags(run(c, "EXECUTE n(1)")), "K");
}

}  // namespace

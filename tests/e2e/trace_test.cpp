// The procedure debugger and the instruction listing over the wire: one
// session traced, another attached to it; every read gives up after the
// client's time-out, so no wait of the test is unbounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "TracePw_77";

int64_t be_int(const std::optional<std::string>& v) {
  if (!v) return -1;
  int64_t n = 0;
  for (unsigned char ch : *v) n = n << 8 | ch;
  if (v->size() == 4) n = static_cast<int32_t>(n);
  return n;
}

// The error's code as "[E<n>]" (the text is in the session's character
// set), with the ASCII parts of its arguments after it when asked for.
std::string code(const std::vector<WireMsg>& m) {
  std::string t = error_text(m);
  return t.substr(0, t.find(']') + 1);
}
bool mentions(const std::vector<WireMsg>& m, const std::string& part) {
  return error_text(m).find(part) != std::string::npos;
}

std::string id_of(const std::vector<WireMsg>& m) {
  return m.size() > 1 && !m[1].values.empty() ? std::to_string(be_int(m[1].values[0])) : "";
}

class TraceTest : public qvtest::WireServerTest {
 protected:
  TraceTest() : WireServerTest(kPassword) {}
  // The reply of a stop as "L1:C1-L2:C2 sS" (OBJTYPE and OBJID checked
  // apart); the tags when it is no stop row.
  static std::string stop(const std::vector<WireMsg>& m, int64_t* obj_id = nullptr) {
    if (tags(m) != "ARK" || m[1].values.size() != 7) return tags(m);
    const auto& v = m[1].values;
    if (obj_id) *obj_id = be_int(v[1]);
    return std::to_string(be_int(v[2])) + ":" + std::to_string(be_int(v[3])) + "-" + std::to_string(be_int(v[4])) +
           ":" + std::to_string(be_int(v[5])) + " s" + std::to_string(be_int(v[6]));
  }
};

TEST_F(TraceTest, BreakpointsStepsAndValues) {
  WireClient a(port);
  login(a);
  ASSERT_EQ(tags(run(a, "CREATE PROCEDURE inner_p(x IN OUT INT) AS\nBEGIN\n  x := x + 1;\n  x := x * 2;\nEND;")), "K");
  ASSERT_EQ(tags(run(a, "CREATE PROCEDURE outer_p AS\n  v INT := 1;\nBEGIN\n  v := v + 1;\n  inner_p(v);\n"
                        "  inner_p(v);\n  v := v + 3;\nEND;")),
            "K");
  auto m = run(a, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
  ASSERT_EQ(tags(m), "ARK");
  const std::string a_id = id_of(m);

  WireClient b(port);
  login(b);
  m = run(b, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
  ASSERT_EQ(tags(m), "ARK");
  const std::string b_id = id_of(m);
  ASSERT_NE(a_id, b_id);

  EXPECT_EQ(code(run(b, "TRACE STEP")), "[E10028]");
  m = run(b, "TRACE SESSION " + b_id);
  EXPECT_EQ(code(m), "[E1016]");
  EXPECT_TRUE(mentions(m, "[ID=" + b_id + "]"));
  m = run(b, "TRACE SESSION 987654");
  EXPECT_EQ(code(m), "[E1015]");
  EXPECT_TRUE(mentions(m, "[ID=987654]"));
  ASSERT_EQ(tags(run(b, "TRACE SESSION " + a_id)), "K");
  // A third session may not take a traced one over.
  {
    WireClient c(port);
    login(c);
    m = run(c, "TRACE SESSION " + a_id);
    EXPECT_EQ(code(m), "[E1017]");
    EXPECT_TRUE(mentions(m, "[ID=" + a_id + "]"));
  }

  int64_t obj = 0;
  EXPECT_EQ(stop(run(b, "TRACE ADD BREAK 4:3 OF outer_p"), &obj), "4:3-4:14 s0");
  EXPECT_GT(obj, 0);
  EXPECT_EQ(code(run(b, "TRACE ADD BREAK 99 OF outer_p")), "[E19107]");
  EXPECT_EQ(tags(run(b, "TRACE DROP BREAK 7:3 OF outer_p")), "K");
  EXPECT_EQ(code(run(b, "TRACE GET 1")), "[E10028]");  // not stopped yet

  a.put(qvtest::request("EXECUTE outer_p"));
  EXPECT_EQ(stop(run(b, "TRACE CONTINUE")), "4:3-4:14 s2");
  // BREAK while held answers with the same stop at once.
  EXPECT_EQ(stop(run(b, "TRACE BREAK")), "4:3-4:14 s2");
  EXPECT_EQ(stop(run(b, "TRACE NEXT")), "5:3-5:14 s0");
  EXPECT_EQ(stop(run(b, "TRACE NEXT")), "6:3-6:14 s0");  // over the call
  EXPECT_EQ(stop(run(b, "TRACE STEP")), "3:3-3:14 s1");  // into it

  m = run(b, "TRACE GET 1+1, no_such_name");
  ASSERT_EQ(tags(m), "ARRK");
  ASSERT_EQ(m[1].values.size(), 2u);
  EXPECT_EQ(m[1].values[0].value_or("?"), "BIGINT");
  EXPECT_EQ(m[1].values[1].value_or("?"), "2");
  EXPECT_EQ(m[2].values[0].value_or(""), "");
  EXPECT_EQ(m[2].values[1].value_or(""), "");

  EXPECT_EQ(stop(run(b, "TRACE OUT")), "7:3-7:14 s4");
  EXPECT_EQ(tags(run(b, "TRACE RUN")), "K");
  EXPECT_EQ(tags(qvtest::read_reply(a)), "K");
  EXPECT_EQ(code(run(b, "TRACE GET 1")), "[E10028]");

  // Breakpoints are capped at 200.
  for (int i = 1; i < 200; ++i) ASSERT_EQ(tags(run(b, "TRACE ADD BREAK 5:3 OF outer_p")), "ARK") << i;
  m = run(b, "TRACE ADD BREAK 5:3 OF outer_p");
  EXPECT_EQ(code(m), "[E19109]");
  EXPECT_TRUE(mentions(m, "200"));
  EXPECT_EQ(tags(run(b, "TRACE STOP")), "K");
  EXPECT_EQ(code(run(b, "TRACE NEXT")), "[E10028]");
  // Released: the routine runs untraced.
  EXPECT_EQ(tags(run(a, "EXECUTE outer_p")), "K");
}

TEST_F(TraceTest, TracedSessionEndingEndsTheWait) {
  WireClient b(port);
  login(b);
  std::string a_id;
  {
    WireClient a(port);
    login(a);
    auto m = run(a, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
    ASSERT_EQ(tags(m), "ARK");
    a_id = id_of(m);
    ASSERT_EQ(tags(run(b, "TRACE SESSION " + a_id)), "K");
    b.put(qvtest::request("TRACE BREAK"));
    usleep(100000);
  }  // a's connection closes while b waits
  auto m = qvtest::read_reply(b);
  EXPECT_EQ(stop(m), "0:0-0:0 s0");
  ASSERT_EQ(tags(m), "ARK");
  for (const auto& v : m[1].values) EXPECT_EQ(be_int(v), 0);
  EXPECT_EQ(code(run(b, "TRACE STEP")), "[E10028]");
  // A new attach after the end works.
  WireClient c(port);
  login(c);
  m = run(c, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
  ASSERT_EQ(tags(m), "ARK");
  EXPECT_EQ(tags(run(b, "TRACE SESSION " + id_of(m))), "K");
}

TEST_F(TraceTest, DisassembleListsRoutinesAndPackages) {
  WireClient a(port);
  login(a);
  ASSERT_EQ(tags(run(a, "CREATE PROCEDURE lp(a INT) AS\n  x INT;\nBEGIN\n  IF a > 1 THEN x := 1; ELSE x := 2; END IF;\nEND;")),
            "K");
  auto m = run(a, "DISASSEMBLE lp");
  ASSERT_EQ(tags(m), "ARK");
  ASSERT_EQ(m[0].items.size(), 1u);
  EXPECT_EQ(m[0].items[0].text, "DISASSEMBLE");
  const std::string text = m[1].values.at(0).value_or("");
  EXPECT_EQ(text.rfind("\r\nProcedure LP \r\nVarriables:\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Codes:\r\n"), std::string::npos);

  // A call of an SQL function shows the function's name.
  ASSERT_EQ(tags(run(a, "CREATE PROCEDURE lu(s VARCHAR(10)) AS\n  t VARCHAR(20);\nBEGIN\n"
                        "  t := UPPER(s);\n  t := LOWER(t);\nEND;")),
            "K");
  m = run(a, "DISASSEMBLE lu");
  ASSERT_EQ(tags(m), "ARK");
  const std::string calls = m[1].values.at(0).value_or("");
  EXPECT_NE(calls.find("\tSYS_CALL UPPER PN(1) "), std::string::npos) << calls;
  EXPECT_NE(calls.find("\tSYS_CALL LOWER PN(1) "), std::string::npos) << calls;

  // A package: each member under its own header, in member order.
  ASSERT_EQ(tags(run(a, "CREATE PACKAGE pk AS\n  PROCEDURE a1;\n  FUNCTION f1(x INT) RETURN INT;\nEND;")), "K");
  ASSERT_EQ(tags(run(a, "CREATE PACKAGE BODY pk AS\n  n INT := 5;\n  PROCEDURE a1 AS BEGIN n := n + 1; END;\n"
                        "  FUNCTION f1(x INT) RETURN INT AS BEGIN RETURN x + n; END;\nEND;")),
            "K");
  m = run(a, "DISASSEMBLE pk");
  ASSERT_EQ(tags(m), "ARK");
  const std::string pack = m[1].values.at(0).value_or("");
  size_t a1 = pack.find("\r\nProcedure A1 \r\n"), f1 = pack.find("\r\nProcedure F1 \r\n");
  EXPECT_EQ(a1, 0u) << pack;
  EXPECT_NE(f1, std::string::npos);
  EXPECT_EQ(pack.find("Procedure", f1 + 3), std::string::npos) << pack;  // no initialisation unit

  ASSERT_EQ(tags(run(a, "CREATE TABLE lt (a INT)")), "K");
  // A trigger, under its own name.
  ASSERT_EQ(tags(run(a, "CREATE TRIGGER ltrg BEFORE INSERT ON lt FOR EACH ROW BEGIN :NEW.a := :NEW.a + 1; END;")), "K");
  m = run(a, "DISASSEMBLE ltrg");
  ASSERT_EQ(tags(m), "ARK");
  EXPECT_EQ(m[1].values.at(0).value_or("").rfind("\r\nProcedure LTRG \r\n", 0), 0u);
  m = run(a, "DISASSEMBLE lt");
  EXPECT_EQ(code(m), "[E10012]");
  EXPECT_TRUE(mentions(m, "LT"));
  EXPECT_EQ(code(run(a, "DISASSEMBLE no_such")), "[E10012]");
}

// A debugger that attaches while the session already runs a long loop stops
// it inside the loop, and RUN TO reaches a statement of a type's method.
TEST_F(TraceTest, AttachToARunningLoopAndRunToAMethod) {
  WireClient a(port);
  login(a);
  ASSERT_EQ(tags(run(a, "CREATE TYPE tpt AS OBJECT (x INT, MEMBER FUNCTION twice RETURN INT)")), "K");
  ASSERT_EQ(tags(run(a, "CREATE TYPE BODY tpt AS\n  MEMBER FUNCTION twice RETURN INT AS\n  BEGIN\n"
                        "    RETURN x * 2;\n  END;\nEND;")),
            "K");
  ASSERT_EQ(tags(run(a, "CREATE PROCEDURE spin_p AS\n  p tpt := tpt(3);\n  n INT := 0;\n  m INT;\nBEGIN\n"
                        "  WHILE n < 900000 LOOP\n    n := n + 1;\n    m := p.twice();\n  END LOOP;\nEND;")),
            "K");
  auto m = run(a, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
  ASSERT_EQ(tags(m), "ARK");
  const std::string a_id = id_of(m);
  WireClient b(port);
  login(b);
  // Long enough that an optimised server is still in the loop when the
  // debugger comes; after it detaches the loop runs to its end.
  a.put(qvtest::request("EXECUTE spin_p"));
  usleep(20000);
  ASSERT_EQ(tags(run(b, "TRACE SESSION " + a_id)), "K");
  // Held at once, in the loop (its condition included) or in the method it
  // calls.
  const std::string first = stop(run(b, "TRACE BREAK"));
  EXPECT_TRUE(first.rfind("6:", 0) == 0 || first.rfind("7:", 0) == 0 || first.rfind("8:", 0) == 0 ||
              first.rfind("4:", 0) == 0)
      << first;
  EXPECT_EQ(code(run(b, "TRACE RUN TO 9 OF tpt")), "[E19107]");  // past the body
  int64_t type_id = 0;
  const std::string at = stop(run(b, "TRACE RUN TO 4:5 OF tpt"), &type_id);
  EXPECT_EQ(at.rfind("4:5-4:", 0), 0u) << at;
  EXPECT_EQ(at.substr(at.size() - 3), " s3") << at;
  EXPECT_GT(type_id, 0);
  m = run(b, "TRACE GET 1");
  EXPECT_EQ(tags(m), "ARK");
  EXPECT_EQ(tags(run(b, "TRACE STOP")), "K");
  const std::string done = tags(qvtest::read_reply(a));
  EXPECT_EQ(done.back(), 'K') << done;
}

}  // namespace

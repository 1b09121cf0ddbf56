// Joins whose member is a subquery over one table, over the wire: the rows
// of inner, left, right and full joins on small random tables with NULLs
// equal a naive evaluation, whether the planner replaces the member by its
// table (plain columns, a WHERE) or keeps it (a computed column on a
// NULL-supplying side).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;
using Val = std::optional<int>;

constexpr const char* kPassword = "JoinMem_46";

struct Row {
  Val a, b;
};

std::string sql_of(Val v) { return v ? std::to_string(*v) : "NULL"; }
std::string text_of(Val v) { return v ? std::to_string(*v) : "NULL"; }

class JoinMemberTest : public qvtest::WireServerTest {
 protected:
  JoinMemberTest() : WireServerTest(kPassword) {}

};

// The subquery member (SELECT a, <col> FROM s WHERE b IS NULL OR b <> 1)
// joined on a:
// `computed` selects NVL(b, 0) instead of b.
std::vector<std::string> naive(const std::vector<Row>& r, const std::vector<Row>& s, int kind, bool computed) {
  std::vector<Row> m;
  for (const Row& x : s)
    if (!x.b || *x.b != 1) m.push_back({x.a, computed ? Val(x.b ? *x.b : 0) : x.b});
  std::vector<std::string> out;
  auto emit = [&](const Row* x, const Row* y) {
    out.push_back(text_of(x ? x->a : Val()) + "|" + text_of(x ? x->b : Val()) + "|" + text_of(y ? y->b : Val()));
  };
  std::vector<bool> m_used(m.size(), false);
  for (const Row& x : r) {
    bool hit = false;
    for (size_t i = 0; i < m.size(); i++)
      if (x.a && m[i].a && *x.a == *m[i].a) {
        emit(&x, &m[i]);
        hit = m_used[i] = true;
      }
    if (!hit && (kind == 1 || kind == 2)) emit(&x, nullptr);
  }
  if (kind == 3 || kind == 2)
    for (size_t i = 0; i < m.size(); i++)
      if (!m_used[i]) emit(nullptr, &m[i]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(JoinMemberTest, RowsMatchANaiveEvaluation) {
  WireClient c(port);
  login(c);
  std::mt19937 rnd(46);
  auto val = [&]() -> Val { return rnd() % 5 == 0 ? Val() : Val(static_cast<int>(rnd() % 5)); };
  const char* kinds[] = {"JOIN", "LEFT JOIN", "FULL JOIN", "RIGHT JOIN"};
  for (const char* sql : {"CREATE TABLE JR(A INT, B INT)", "CREATE TABLE JS(A INT, B INT)"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  for (int round = 0; round < 4; round++) {
    std::vector<Row> r(6 + rnd() % 6), s(6 + rnd() % 6);
    for (Row& x : r) x = {val(), val()};
    for (Row& x : s) x = {val(), val()};
    for (const char* sql : {"DELETE FROM JR", "DELETE FROM JS"}) ASSERT_EQ(error_text(run(c, sql)), "") << sql;
    for (const Row& x : r)
      ASSERT_EQ(error_text(run(c, ("INSERT INTO JR VALUES(" + sql_of(x.a) + ", " + sql_of(x.b) + ")").c_str())), "");
    for (const Row& x : s)
      ASSERT_EQ(error_text(run(c, ("INSERT INTO JS VALUES(" + sql_of(x.a) + ", " + sql_of(x.b) + ")").c_str())), "");
    for (int kind = 0; kind < 4; kind++) {
      for (bool computed : {false, true}) {
        std::string sql = std::string("SELECT JR.A, JR.B, M.Y FROM JR ") + kinds[kind] + " (SELECT A AS X, " +
                          (computed ? "NVL(B, 0)" : "B") + " AS Y FROM JS WHERE B IS NULL OR B <> 1) M ON JR.A = M.X";
        EXPECT_EQ(sorted_int_rows(c, sql), naive(r, s, kind, computed)) << sql << " (round " << round << ")";
      }
    }
  }
}

}  // namespace

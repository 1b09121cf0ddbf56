// Randomised cross-check of joins and subqueries against PostgreSQL 15:
// chains of three and four tables under inner, left, right and full joins
// with compound ON conditions, correlated scalar subqueries in the select
// list and the WHERE, IN and NOT IN with NULLs on either side, EXISTS and
// NOT EXISTS, ANY and ALL, derived tables (grouped or filtered) joined to
// tables, and subqueries under aggregates and in HAVING. Small tables full
// of NULLs and repeated values; the first half of the run has no index on
// the join columns, the second half has them, so both the plain and the
// index-driven plans are checked. Rows must agree as multisets.
//
// Only SQL on which the two agree by definition is generated: integers
// without division, aggregates both print alike (COUNT, MIN, MAX, SUM of
// integers), scalar subqueries that give at most one row.
//
// QV_XCHECK_QUERIES sets the number of statements (default 150), and
// QV_XCHECK_SEED the seed (default: from the clock, printed).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/e2e/sql_server.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "tests/xcheck/pg_peer.h"
#include "text/charset.h"
#include "tools/client.h"

namespace {

const char* const kTables[] = {"j1", "j2", "j3", "j4"};
const char* const kAliases[] = {"w", "x", "y", "z"};
const char* const kCmp[] = {"=", "<>", "<", "<=", ">", ">="};

class JoinGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  // Rows of one table: ids 1..n, a, b and c from 0..4, each NULL now and
  // then; sometimes empty.
  std::string rows_of(const std::string& table) {
    int n = chance(8) ? 0 : 1 + pick(chance(30) ? 30 : 10);
    std::string sql;
    if (n == 0) return sql;
    sql = "INSERT INTO " + table + " VALUES ";
    for (int k = 1; k <= n; ++k)
      sql += (k > 1 ? ", (" : "(") + std::to_string(k) + ", " + val() + ", " + val() + ", " + val() + ")";
    return sql + ";\n";
  }

  std::string query() {
    sub_ = 0;
    switch (pick(8)) {
      case 0:
      case 1: return chain();
      case 2: return select_subqueries();
      case 3: return where_subqueries();
      case 4: return derived();
      case 5: return aggregates();
      case 6: return anti_join();
      default: return in_lists();
    }
  }

 private:
  std::string val() { return chance(20) ? "NULL" : std::to_string(pick(5)); }
  std::string num() { return std::to_string(pick(5)); }
  std::string table() { return kTables[pick(4)]; }
  std::string col(const std::string& a) {
    static const char* const cols[] = {"a", "b", "c", "id"};
    return a + "." + cols[pick(chance(85) ? 3 : 4)];
  }
  std::string fresh() { return "q" + std::to_string(++sub_); }

  // A condition tying alias r to one of the aliases in `left`: equalities
  // mostly, with a second conjunct or an OR now and then; for a full join
  // only an equality, the only kind PostgreSQL takes there.
  std::string on(const std::vector<std::string>& left, const std::string& r, bool full = false) {
    std::string l = left[static_cast<size_t>(pick(static_cast<int>(left.size())))];
    std::string eq = col(l) + " = " + col(r);
    if (full) return chance(70) ? eq : col(l) + " + 1 = " + col(r);
    switch (pick(7)) {
      case 0: return eq + " AND " + col(r) + " " + kCmp[pick(6)] + " " + num();
      case 1: return "(" + eq + " OR " + col(l) + " = " + col(r) + ")";
      case 2: return eq + " AND " + col(l) + " <> " + col(r);
      case 3: return col(l) + " + 1 = " + col(r);
      case 4: return eq + " AND " + col(r) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 5: return col(l) + " " + kCmp[2 + pick(4)] + " " + col(r) + " AND " + col(l) + " = " + num();
      default: return eq;
    }
  }

  std::string simple_pred(const std::vector<std::string>& scope) {
    std::string a = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    switch (pick(4)) {
      case 0: return col(a) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 1: return col(a) + " IN (" + num() + ", " + (chance(30) ? "NULL" : num()) + ")";
      default: return col(a) + " " + kCmp[pick(6)] + " " + num();
    }
  }

  // Three or four tables joined in a chain; the ids and one column of each.
  std::string chain() {
    static const char* const joins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
    int n = 3 + pick(2);
    std::vector<std::string> scope{kAliases[0]};
    std::string from = table() + " " + kAliases[0];
    std::string select = "SELECT w.id, w.a";
    for (int k = 1; k < n; ++k) {
      std::string alias = kAliases[k];
      int jk = pick(chance(40) ? 4 : 2);
      from += std::string(joins[jk]) + table() + " " + alias + " ON " + on(scope, alias, jk == 3);
      scope.push_back(alias);
      select += ", " + alias + ".id, " + alias + ".b";
    }
    std::string sql = select + " FROM " + from;
    if (chance(40)) sql += " WHERE " + simple_pred(scope) + (chance(40) ? " OR " + simple_pred(scope) : "");
    return sql;
  }

  // A correlated scalar subquery over one table: an aggregate, or a column
  // keyed by the unique id.
  std::string scalar(const std::vector<std::string>& scope) {
    std::string q = fresh(), t = table();
    std::string outer = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    switch (pick(4)) {
      case 0: return "(SELECT COUNT(*) FROM " + t + " " + q + " WHERE " + col(q) + " = " + col(outer) + ")";
      case 1:
        return "(SELECT MAX(" + col(q) + ") FROM " + t + " " + q + " WHERE " + col(q) + " " + kCmp[pick(6)] + " " +
               col(outer) + ")";
      case 2:
        return "(SELECT SUM(" + col(q) + ") FROM " + t + " " + q + " WHERE " + col(q) + " = " + col(outer) + " AND " +
               col(q) + " IS NOT NULL)";
      default: return "(SELECT " + col(q) + " FROM " + t + " " + q + " WHERE " + q + ".id = " + col(outer) + ")";
    }
  }

  // A FROM of one or two tables and its aliases.
  std::string from_one_or_two(std::vector<std::string>* scope) {
    if (chance(50)) {
      *scope = {"x"};
      return table() + " x";
    }
    *scope = {"x", "y"};
    return table() + " x" + (chance(50) ? " LEFT JOIN " : " JOIN ") + table() + " y ON " + on({"x"}, "y");
  }

  std::string select_subqueries() {
    std::vector<std::string> scope;
    std::string from = from_one_or_two(&scope);
    std::string sql = "SELECT x.id, " + scalar(scope) + ", " + scalar(scope);
    if (scope.size() > 1) sql += ", y.id";
    sql += " FROM " + from;
    if (chance(40)) sql += " WHERE " + simple_pred(scope);
    return sql;
  }

  // A predicate over a subquery, correlated with the outer aliases.
  std::string sub_pred(const std::vector<std::string>& scope) {
    std::string q = fresh(), t = table();
    std::string outer = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    std::string corr = chance(60) ? " WHERE " + col(q) + " " + kCmp[pick(6)] + " " + col(outer) : "";
    switch (pick(6)) {
      case 0:
        return std::string(chance(40) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + t + " " + q + corr +
               (corr.empty() ? " WHERE " : " AND ") + col(q) + " = " + col(scope.back()) + ")";
      case 1:
        return col(outer) + (chance(50) ? " IN " : " NOT IN ") + "(SELECT " + col(q) + " FROM " + t + " " + q + corr +
               ")";
      case 2:
        return col(outer) + " " + kCmp[pick(6)] + (chance(50) ? " ANY " : " ALL ") + "(SELECT " + col(q) + " FROM " +
               t + " " + q + corr + ")";
      case 3: return col(outer) + " " + kCmp[pick(6)] + " " + scalar(scope);
      case 4: return scalar(scope) + " = 0";
      default:
        return "(" + col(outer) + ", " + col(outer) + ")" + (chance(50) ? " IN " : " NOT IN ") + "(SELECT " + col(q) +
               ", " + col(q) + " FROM " + t + " " + q + corr + ")";
    }
  }

  std::string where_subqueries() {
    std::vector<std::string> scope;
    std::string from = from_one_or_two(&scope);
    std::string where = sub_pred(scope);
    if (chance(50)) where = "(" + where + (chance(50) ? " AND " : " OR ") + sub_pred(scope) + ")";
    if (chance(30)) where = "NOT " + where;
    return "SELECT x.id, x.a" + std::string(scope.size() > 1 ? ", y.id" : "") + " FROM " + from + " WHERE " + where;
  }

  // Derived tables: grouped or filtered, joined to a table and each other.
  std::string derived() {
    std::string g = "(SELECT " + std::string("d0.a, COUNT(*) AS n, MAX(d0.b) AS m, SUM(d0.c) AS s FROM ") + table() +
                    " d0" + (chance(50) ? " WHERE d0.b <> " + num() : "") + " GROUP BY d0.a)";
    std::string f = "(SELECT d1.id, d1.b, d1.c FROM " + table() + " d1 WHERE " + simple_pred({"d1"}) + ")";
    static const char* const joins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
    std::string sql = "SELECT x.id, g.a, g.n, g.m, g.s, f.id FROM " + table() + " x" + joins[pick(4)] + g +
                      " g ON g.a = x.a" + joins[pick(4)] + f + " f ON f.b = " + (chance(50) ? "x.b" : "g.m");
    if (chance(30)) sql += " WHERE g.n > 1 OR f.c IS NULL";
    return sql;
  }

  // Subqueries under aggregates and in HAVING.
  std::string aggregates() {
    std::vector<std::string> scope{"x"};
    std::string q = fresh();
    std::string in = "CASE WHEN x.b IN (SELECT " + col(q) + " FROM " + table() + " " + q + ") THEN 1 ELSE 0 END";
    std::string sql = "SELECT x.a, COUNT(*), SUM(" + scalar(scope) + "), MAX(" + in + "), MIN(" + scalar(scope) +
                      ") FROM " + table() + " x";
    if (chance(40)) sql += " WHERE " + sub_pred(scope);
    sql += " GROUP BY x.a";
    if (chance(40)) {
      std::string h = fresh();
      sql += " HAVING COUNT(*) " + std::string(kCmp[pick(6)]) + " (SELECT COUNT(*) FROM " + table() + " " + h +
             " WHERE " + h + ".a = x.a)";
    }
    return sql;
  }

  // Rows of x without a partner in y, by an outer join and by NOT EXISTS.
  std::string anti_join() {
    std::string tx = table(), ty = table();
    if (chance(50))
      return "SELECT x.id, x.a FROM " + tx + " x LEFT JOIN " + ty + " y ON " + on({"x"}, "y") + " WHERE y.id IS NULL";
    return "SELECT x.id, x.a FROM " + tx + " x WHERE NOT EXISTS (SELECT 1 FROM " + ty + " y WHERE " + on({"x"}, "y") +
           ")";
  }

  // IN and NOT IN with NULL on the left, in the list or in the subquery.
  std::string in_lists() {
    std::string left = chance(30) ? "NULL" : chance(50) ? "x.a" : "x.a + y.b";
    std::string q = fresh();
    std::string right = chance(50) ? "(" + num() + ", NULL, " + num() + ")"
                                   : "(SELECT " + col(q) + " FROM " + table() + " " + q + " WHERE " + col(q) +
                                         " IS NULL OR " + col(q) + " = y.c)";
    std::string not_in = chance(50) ? " NOT IN " : " IN ";
    if (left == "NULL") left = "CAST(NULL AS INTEGER)";
    return "SELECT x.id, y.id FROM " + table() + " x JOIN " + table() + " y ON " + on({"x"}, "y") + " WHERE " + left +
           not_in + right;
  }

  int sub_ = 0;
};

using JoinXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(JoinXcheck, JoinsAndSubqueriesAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size(150);
  JoinGen gen(size.seed);
  for (const char* t : kTables) both(std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, a INT, b INT, c INT)");

  xcheck::Tally tally;
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    if (q == size.count / 2) {
      // The second half runs with indexes on the join columns.
      both("CREATE INDEX j1_a ON j1 (a)");
      both("CREATE INDEX j2_ab ON j2 (a, b)");
      both("CREATE INDEX j3_b ON j3 (b)");
      both("CREATE INDEX j3_c ON j3 (c)");
      both("CREATE INDEX j4_ca ON j4 (c, a)");
    }
    if (q % 50 == 0) refill(kTables, [&](const std::string& t) { return gen.rows_of(t); });
    tally.compare(pgc, qv, gen.query(), false, size.verbose);
  }
  tally.finish(size);
#endif
}

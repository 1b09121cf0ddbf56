// Randomised cross-check of WHERE clauses against PostgreSQL 15: small
// tables full of NULLs, generated predicates (comparisons, AND, OR and NOT,
// IN lists and row IN lists holding NULL, BETWEEN, IS NULL, LIKE, EXISTS,
// IN, ANY and ALL subqueries and scalar subqueries, correlated or not,
// over tables named outright or through aliases) in single-table queries and
// inner, left and comma joins. Each statement runs on the server and on a
// private PostgreSQL cluster and the rows must agree as multisets.
//
// Only SQL on which the two agree by definition is generated: integers
// without division, single lower-case letters, aggregates whose type both
// print alike (MIN, MAX, COUNT), scalar subqueries that give at most one
// row (keyed by the unique id), no empty strings.
//
// QV_XCHECK_QUERIES sets the number of statements (default 600), and
// QV_XCHECK_SEED the seed (default: from the clock, printed). Without
// PostgreSQL (not installed, or it does not start) the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

using xcheck::Rows;
using xcheck::show;

// One FROM item in scope: its name in SQL (alias or table name), its table,
// and whether it is alone in the innermost block, where an unqualified
// column name means it.
struct Item {
  std::string name;
  std::string table;
  bool alone = false;
};

const char* const kTables[] = {"t1", "t2", "t3"};
const char* const kIntCols[] = {"a", "b", "id"};
const char* const kCmpOps[] = {"=", "<>", "<", "<=", ">", ">="};

class Gen : public xcheck::Draw {
 public:
  using Draw::Draw;

  // The rows of one table: unique ids 1..n, a and b from 0..4 or NULL, s
  // one of a, b, c or NULL.
  std::string rows_of(const std::string& table) {
    int n = chance(10) ? 0 : 1 + pick(chance(20) ? 24 : 8);
    std::string sql;
    for (int i = 1; i <= n; ++i) {
      sql += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + small_or_null() + ", " +
             small_or_null() + ", " + letter_or_null() + ");\n";
    }
    return sql;
  }

  // One SELECT statement.
  std::string query() {
    counter_ = 0;
    switch (pick(8)) {
      case 6: {
        // Scalar subqueries in the select list, correlated or not.
        std::string t = kTables[pick(3)];
        std::vector<Item> scope{{t, t, true}};
        static const char* const aggs[] = {"COUNT(*)", "MAX(", "MIN(", "COUNT("};
        std::string values;
        for (int i = 0; i < 2; ++i) {
          int k = pick(4);
          values += ", " + sub_query(scope, 2, [&](const std::string& a) {
            return k == 0 ? std::string(aggs[0]) : std::string(aggs[k]) + column_of(a) + ")";
          }, true);
        }
        return "SELECT " + t + ".id" + values + " FROM " + t + " WHERE " + pred(scope, 2, true);
      }
      case 7: {
        // Groups of the rows a WHERE keeps.
        std::string t = kTables[pick(3)];
        std::vector<Item> scope{{"g", t, true}};
        return "SELECT g.a, COUNT(*), MAX(g.b) FROM " + t + " g WHERE " + pred(scope, 3, true) + " GROUP BY g.a";
      }
      case 0: {
        // A table named outright, so that its subqueries can name it too.
        std::vector<Item> scope{{"t1", "t1", true}};
        return "SELECT t1.id, t1.a, t1.b FROM t1 WHERE " + pred(scope, 3, true);
      }
      case 1: {
        std::string t = kTables[pick(3)];
        // An output name that is also a column name: the column is meant.
        std::vector<Item> scope{{"x", t, true}};
        return "SELECT x.id, x.b AS a, x.s FROM " + t + " x WHERE " + pred(scope, 3, true);
      }
      case 2:
      case 3:
      case 4: {
        std::string l = kTables[pick(3)], r = kTables[pick(3)];
        std::vector<Item> scope{{"x", l}, {"y", r}};
        std::string on = pred(scope, 2, false);
        std::string where = pred(scope, 2, true);
        static const char* const joins[] = {" JOIN ", " LEFT JOIN "};
        int k = pick(3);
        if (k == 2) return "SELECT x.id, y.id FROM " + l + " x, " + r + " y WHERE " + on + " AND " + where;
        return "SELECT x.id, y.id, y.a FROM " + l + " x" + joins[k] + r + " y ON " + on + " WHERE " + where;
      }
      default: {
        // A FROM subquery under the WHERE.
        std::string t = kTables[pick(3)];
        std::vector<Item> inner{{"z", t, true}};
        std::vector<Item> scope{{"d", "t1", true}};
        return "SELECT d.id, d.a FROM (SELECT z.id, z.a, z.b, z.s FROM " + t + " z WHERE " + pred(inner, 1, false) +
               ") d WHERE " + pred(scope, 2, true);
      }
    }
  }

 private:
  std::string small() { return std::to_string(pick(5)); }
  std::string small_or_null() { return chance(25) ? "NULL" : small(); }
  std::string letter() { return std::string("'") + "abc"[pick(3)] + "'"; }
  std::string letter_or_null() { return chance(25) ? "NULL" : letter(); }

  std::string col(const std::vector<Item>& scope, const char* name) {
    if (scope.back().alone && chance(15)) return name;
    return scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))].name + "." + name;
  }
  std::string int_col(const std::vector<Item>& scope) { return col(scope, kIntCols[pick(chance(80) ? 2 : 3)]); }

  // An integer operand: a column, a literal or a column plus a literal.
  std::string operand(const std::vector<Item>& scope) {
    int k = pick(10);
    if (k < 6) return int_col(scope);
    if (k < 8) return chance(10) ? "-1" : small();
    return int_col(scope) + (chance(50) ? " + " : " - ") + small();
  }

  // An IN-list value: mostly literals, some NULLs and columns.
  std::string list_value(const std::vector<Item>& scope) {
    int k = pick(10);
    if (k < 6) return small();
    if (k < 8) return chance(50) ? "NULL" : "CAST(NULL AS INTEGER)";
    return int_col(scope);
  }

  std::string fresh() { return "s" + std::to_string(++counter_); }

  // A subquery over one table under a fresh alias, its select list made by
  // `select` from the alias, its WHERE generated over the outer scope and
  // the alias, so that it may be correlated.
  std::string sub_query(const std::vector<Item>& scope, int depth,
                        const std::function<std::string(const std::string&)>& select, bool parens) {
    std::string sql = sub_from(scope, depth, select);
    return parens ? "(" + sql + ")" : sql;
  }
  std::string sub_from(const std::vector<Item>& scope, int depth,
                       const std::function<std::string(const std::string&)>& select) {
    Item item{fresh(), kTables[pick(3)], true};
    // Now and then the table under its own name, which then hides an outer
    // item of that name.
    bool bare = chance(25);
    std::vector<Item> inner;
    for (const Item& i : scope)
      if (!bare || i.name != item.table) inner.push_back(i);
    if (bare) item.name = item.table;
    inner.push_back(item);
    std::string sql = "SELECT " + select(item.name) + " FROM " + item.table + (bare ? "" : " " + item.name);
    if (chance(85)) sql += " WHERE " + pred(inner, depth, depth > 0);
    return sql;
  }
  std::string column_of(const std::string& alias) { return alias + "." + kIntCols[pick(chance(85) ? 2 : 3)]; }

  std::string subquery_pred(const std::vector<Item>& scope, int depth) {
    auto column = [&](const std::string& alias) { return column_of(alias); };
    switch (pick(6)) {
      case 0:
      case 1: {
        std::string body = sub_from(scope, depth, [](const std::string&) { return std::string("1"); });
        return std::string(chance(30) ? "NOT " : "") + "EXISTS (" + body + ")";
      }
      case 2: {
        if (chance(25)) {
          // A row against a subquery's rows.
          std::string left = "(" + operand(scope) + ", " + operand(scope) + ")";
          auto pair = [&](const std::string& a) { return column_of(a) + ", " + column_of(a); };
          return left + (chance(40) ? " NOT IN (" : " IN (") + sub_from(scope, depth, pair) + ")";
        }
        std::string left = operand(scope);
        auto distinct = [&](const std::string& a) { return (chance(20) ? "DISTINCT " : "") + column_of(a); };
        return left + (chance(40) ? " NOT IN (" : " IN (") + sub_from(scope, depth, distinct) + ")";
      }
      case 3: {
        static const char* const aggs[] = {"MAX", "MIN", "COUNT"};
        std::string agg = aggs[pick(3)];
        std::string left = operand(scope);
        std::string body = sub_from(scope, depth, [&](const std::string& a) { return agg + "(" + column_of(a) + ")"; });
        return left + " " + kCmpOps[pick(6)] + " (" + body + ")";
      }
      case 4: {
        std::string left = operand(scope);
        return left + " " + kCmpOps[pick(6)] + (chance(50) ? " ANY (" : " ALL (") + sub_from(scope, depth, column) +
               ")";
      }
      default: {
        // A scalar subquery keyed by the unique id: at most one row.
        Item item{fresh(), kTables[pick(3)]};
        // Inside it a bare name would mean its own table.
        std::vector<Item> outer = scope;
        outer.back().alone = false;
        std::string key = chance(30) ? small() : operand(outer);
        std::string value = item.name + "." + (chance(50) ? "a" : "b");
        std::string sub = "(SELECT " + value + " FROM " + item.table + " " + item.name + " WHERE " + item.name +
                          ".id = " + key + ")";
        return chance(50) ? operand(scope) + " " + kCmpOps[pick(6)] + " " + sub
                          : sub + " " + kCmpOps[pick(6)] + " " + operand(scope);
      }
    }
  }

  std::string leaf(const std::vector<Item>& scope, int depth, bool subqueries) {
    int k = pick(subqueries && depth > 0 ? 13 : 11);
    switch (k) {
      case 0:
      case 1:
      case 2: return operand(scope) + " " + kCmpOps[pick(6)] + " " + operand(scope);
      case 3: return col(scope, "s") + " " + kCmpOps[pick(6)] + " " + letter();
      case 4: {
        std::string sql = operand(scope) + (chance(40) ? " NOT IN (" : " IN (");
        int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) sql += (i ? ", " : "") + list_value(scope);
        return sql + ")";
      }
      case 5: {
        std::string sql = col(scope, "s") + (chance(40) ? " NOT IN (" : " IN (");
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) sql += std::string(i ? ", " : "") + (chance(20) ? "NULL" : letter());
        return sql + ")";
      }
      case 6: {
        auto bound = [&] { return chance(15) ? std::string("NULL") : operand(scope); };
        std::string lo = bound(), hi = bound();
        return operand(scope) + (chance(35) ? " NOT BETWEEN " : " BETWEEN ") + lo + " AND " + hi;
      }
      case 7: return int_col(scope) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 8: return col(scope, "s") + (chance(50) ? " LIKE 'a%'" : " NOT LIKE '_'");
      case 9: {
        // A row against rows of constants, some holding NULL.
        std::string first = chance(10) ? "NULL" : int_col(scope);
        std::string sql = "(" + first + ", " + int_col(scope) + ")" + (chance(40) ? " NOT IN (" : " IN (");
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i)
          sql += std::string(i ? ", " : "") + "(" + (chance(20) ? "NULL" : small()) + ", " +
                 (chance(20) ? "NULL" : small()) + ")";
        return sql + ")";
      }
      case 10: {
        // The NULL literal where the issue of typing it arises.
        static const char* const forms[] = {"NULL IN (1, NULL)", "NULL NOT IN (1, 2)", "NULL BETWEEN NULL AND 3",
                                            "1 IN (2, NULL)"};
        std::string f = forms[pick(4)];
        return chance(50) ? f : "NOT (" + f + ") OR " + operand(scope) + " = " + small();
      }
      default: return subquery_pred(scope, depth - 1);
    }
  }

  std::string pred(const std::vector<Item>& scope, int depth, bool subqueries) {
    if (depth <= 0 || chance(35)) return leaf(scope, depth, subqueries);
    switch (pick(5)) {
      case 0:
      case 1: return "(" + pred(scope, depth - 1, subqueries) + " AND " + pred(scope, depth - 1, subqueries) + ")";
      case 2:
      case 3: return "(" + pred(scope, depth - 1, subqueries) + " OR " + pred(scope, depth - 1, subqueries) + ")";
      default: return "NOT (" + pred(scope, depth - 1, subqueries) + ")";
    }
  }

  int counter_ = 0;
};

using WhereXcheck = xcheck::PeerTest;

#ifdef QV_XCHECK_PG

using xcheck::pg_rows;

#endif

}  // namespace

TEST_F(WhereXcheck, AnswersAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size();
  Gen gen(size.seed);
  for (const char* t : kTables) both(std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, a INT, b INT, s VARCHAR(4))");
  both("CREATE INDEX t2_a ON t2 (a)");
  both("CREATE INDEX t3_ab ON t3 (a, b)");

  xcheck::Tally tally;
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    // New data every so often, the same on both sides.
    if (q % 40 == 0) refill(kTables, [&](const std::string& t) { return gen.rows_of(t); });
    tally.compare(pgc, qv, gen.query(), false, size.verbose);
  }
  tally.finish(size);
#endif
}

// Bitmap indexes against PostgreSQL: a table of low-cardinality columns a
// and b (bitmap indexes here, B-tree indexes there: PostgreSQL combines
// them in its bitmap heap scan) and c (no index), changed by random
// inserts, key updates (also back and forth within one transaction),
// deletes and rolled-back transactions; then equalities, IN lists, ranges
// and their AND, OR and NOT combinations must give the same rows and
// counts on both, and most of them must plan a BitmapScan here.
TEST_F(WhereXcheck, BitmapIndexAnswersAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size();
  const int queries = size.count;
  const uint32_t seed = size.seed;
  std::mt19937 rnd(seed);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  auto val = [&](int n) { return pick(12) == 0 ? std::string("NULL") : std::to_string(pick(n)); };

  both("CREATE TABLE bx (id INT PRIMARY KEY, a INT, b INT, c INT)");
  // 1500 rows: enough that the planner prefers the bitmap indexes.
  int next_id = 1;
  for (int chunk = 0; chunk < 15; chunk++) {
    std::string sql = "INSERT INTO bx VALUES ";
    for (int i = 0; i < 100; i++, next_id++)
      sql += (i ? ", (" : "(") + std::to_string(next_id) + ", " + val(10) + ", " + val(4) + ", " + val(3) + ")";
    both(sql);
  }
  ASSERT_TRUE(qvclient::run(qv, "CREATE INDEX bx_a ON bx (a) INDEXTYPE IS BITMAP").ok);
  ASSERT_TRUE(qvclient::run(qv, "CREATE INDEX bx_b ON bx (b) INDEXTYPE IS BITMAP").ok);
  std::string err;
  ASSERT_TRUE(pg_rows(pgc, "CREATE INDEX bx_a ON bx (a)", nullptr, &err)) << err;
  ASSERT_TRUE(pg_rows(pgc, "CREATE INDEX bx_b ON bx (b)", nullptr, &err)) << err;
  ASSERT_TRUE(pg_rows(pgc, "ANALYZE bx", nullptr, &err)) << err;

  // One transaction of random changes on both, committed or rolled back.
  auto changes = [&]() {
    bool commit = pick(3) != 0;
    ASSERT_TRUE(pg_rows(pgc, "BEGIN", nullptr, &err)) << err;
    std::vector<std::string> stmts;
    for (int i = 0; i < 12; i++) {
      int id = 1 + pick(next_id - 1);
      switch (pick(5)) {
        case 0:
          stmts.push_back("INSERT INTO bx VALUES (" + std::to_string(next_id++) + ", " + val(10) + ", " + val(4) +
                          ", " + val(3) + ")");
          break;
        case 1:
          stmts.push_back("DELETE FROM bx WHERE id = " + std::to_string(id));
          break;
        case 2: {
          // There and back: the key the row leaves comes back.
          std::string there = std::to_string(pick(10));
          stmts.push_back("UPDATE bx SET a = " + there + " WHERE id = " + std::to_string(id));
          stmts.push_back("UPDATE bx SET a = b + 5 WHERE id = " + std::to_string(id));
          break;
        }
        default:
          stmts.push_back("UPDATE bx SET a = " + val(10) + ", b = " + val(4) + " WHERE MOD(id, 97) = " +
                          std::to_string(pick(97)));
      }
    }
    // Qova opens a transaction with auto commit off.
    qvclient::run(qv, "SET AUTO_COMMIT TO OFF");
    for (const std::string& st : stmts) {
      ASSERT_TRUE(pg_rows(pgc, st, nullptr, &err)) << st << ": " << err;
      qvclient::Outcome o = qvclient::run(qv, st);
      ASSERT_TRUE(o.ok) << st << ": " << o.error;
    }
    const char* end = commit ? "COMMIT" : "ROLLBACK";
    ASSERT_TRUE(pg_rows(pgc, end, nullptr, &err)) << err;
    ASSERT_TRUE(qvclient::run(qv, end).ok);
    ASSERT_TRUE(qvclient::run(qv, "SET AUTO_COMMIT TO ON").ok);
  };

  std::function<std::string(int)> cond = [&](int depth) -> std::string {
    int k = depth > 0 ? pick(9) : pick(5);
    switch (k) {
      case 0: return "a = " + std::to_string(pick(11));
      case 1: return "b = " + std::to_string(pick(5));
      case 2: {
        std::string l = "a IN (" + std::to_string(pick(10));
        for (int n = pick(3); n >= 0; n--) l += ", " + std::to_string(pick(11));
        return l + ")";
      }
      case 3: {
        static const char* const ops[] = {"<", "<=", ">", ">=", "<>"};
        return std::string(pick(2) ? "a " : "b ") + ops[pick(5)] + " " + std::to_string(pick(10));
      }
      case 4: return pick(2) ? "c = " + std::to_string(pick(3)) : "a BETWEEN " + std::to_string(pick(5)) + " AND " + std::to_string(3 + pick(6));
      case 5:
      case 6: return "(" + cond(depth - 1) + " AND " + cond(depth - 1) + ")";
      case 7: return "(" + cond(depth - 1) + " OR " + cond(depth - 1) + ")";
      default: return "NOT (" + cond(depth - 1) + ")";
    }
  };

  int mismatches = 0, bitmap_plans = 0, compared = 0;
  std::string report;
  for (int q = 0; q < queries && mismatches < 20; ++q) {
    if (q % 50 == 0) {
      changes();
      if (::testing::Test::HasFatalFailure()) break;
    }
    std::string where = cond(3);
    std::string sql = pick(3) == 0 ? "SELECT COUNT(*) FROM bx WHERE " + where : "SELECT id, a, b FROM bx WHERE " + where;
    Rows want;
    if (!pg_rows(pgc, sql, &want, &err)) {
      ADD_FAILURE() << "PostgreSQL refused " << sql << ": " << err;
      break;
    }
    qvclient::Outcome o = qvclient::run(qv, sql);
    ++compared;
    qvclient::Outcome plan = qvclient::run(qv, "EXPLAIN " + sql);
    if (plan.ok && !plan.rows.empty() && !plan.rows[0].empty() && plan.rows[0][0].find("BitmapScan[") != std::string::npos)
      ++bitmap_plans;
    std::sort(want.begin(), want.end());
    Rows got = o.rows;
    std::sort(got.begin(), got.end());
    if (o.ok && got == want) continue;
    ++mismatches;
    report += "\n" + sql + ";\n";
    report += o.ok ? "rows\n" + show(got) : "error " + o.error + "\n";
    report += "PostgreSQL:\n" + show(want);
  }
  std::cout << "[ xcheck  ] " << compared << " compared, " << bitmap_plans << " through BitmapScan\n";
  EXPECT_EQ(mismatches, 0) << "seed " << seed << "; the statements whose answers differ:" << report;
  EXPECT_GE(bitmap_plans * 3, compared) << "too few statements planned a bitmap scan";
#endif
}

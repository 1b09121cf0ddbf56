// Randomised cross-check of query shapes against PostgreSQL 15: grouping
// with HAVING, whole-table aggregates, DISTINCT, ROLLUP, CUBE and grouping
// sets, ORDER BY with LIMIT and OFFSET (compared in order), set operations
// with and without ALL, window functions over partitions, peers and row
// frames, and outer joins under GROUP BY. Tables of a few to a few hundred
// rows full of NULLs and repeated values, so that groups, ties and
// duplicates are common. Each statement runs on the server and on a private
// PostgreSQL cluster; rows must agree as multisets, or as sequences where
// the ORDER BY decides every position.
//
// Only SQL on which the two agree by definition is generated: integers
// without division, single letters, no AVG (the two print it apart), orders
// completed by the unique id. Set operations and DISTINCT also run over
// numbers of mixed scales (a * 1.0 beside b * 1.00 and integers), equal by
// value; the kept representative of equal values is either's, so those
// answers are read through a cast to one scale and compared by value.
//
// QV_XCHECK_QUERIES sets the number of statements (default 600), and
// QV_XCHECK_SEED the seed (default: from the clock, printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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


const char* const kTables[] = {"t1", "t2"};

struct Query {
  std::string sql;
  bool ordered = false;   // rows compared in order
  bool by_value = false;  // numbers compared by value (the server prints no trailing zeros)
};

class ShapeGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  // Rows of one table: ids 1..n, a from 0..4, b from 0..9, s a letter; each
  // NULL now and then. Sometimes empty, sometimes a few hundred rows.
  std::string rows_of(const std::string& table) {
    int n = chance(8) ? 0 : chance(40) ? 1 + pick(10) : 50 + pick(250);
    std::string sql;
    for (int i = 1; i <= n; i += 50) {
      sql += "INSERT INTO " + table + " VALUES ";
      for (int k = i; k < i + 50 && k <= n; k++)
        sql += (k > i ? ", (" : "(") + std::to_string(k) + ", " + num_or_null(5) + ", " + num_or_null(10) + ", " +
               letter_or_null() + ")";
      sql += ";\n";
    }
    return sql;
  }

  Query query() {
    std::string t = kTables[pick(2)];
    switch (pick(9)) {
      case 0: return {grouped(t)};
      case 1: return {whole(t)};
      case 2: {
        std::string sql = distinct(t);
        return {sql, false, sql.find("NUMERIC") != std::string::npos};
      }
      case 3: return top_n(t);
      case 4: {
        std::string sql = set_op();
        return {sql, false, sql.find("NUMERIC") != std::string::npos};
      }
      case 5:
      case 6: return {windows(t)};
      case 7: return {join_group()};
      default: return {grouping_sets(t)};
    }
  }

 private:
  std::string num(int n) { return std::to_string(pick(n)); }
  std::string num_or_null(int n) { return chance(20) ? "NULL" : num(n); }
  std::string letter() { return std::string("'") + "abc"[pick(3)] + "'"; }
  std::string letter_or_null() { return chance(20) ? "NULL" : letter(); }
  std::string int_col(const std::string& x) { return x + "." + (chance(50) ? "a" : chance(70) ? "b" : "id"); }

  std::string leaf(const std::string& x) {
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (pick(7)) {
      case 0:
      case 1: return int_col(x) + " " + ops[pick(6)] + " " + num(6);
      case 2: return int_col(x) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3: return x + ".s " + (chance(70) ? "= " : "<> ") + letter();
      case 4: return int_col(x) + " IN (" + num(5) + ", " + num(5) + (chance(30) ? ", NULL)" : ")");
      case 5: return int_col(x) + " BETWEEN " + num(3) + " AND " + std::to_string(2 + pick(6));
      default: return x + ".a + " + x + ".b > " + num(8);
    }
  }
  std::string pred(const std::string& x, int depth) {
    if (depth <= 0 || chance(40)) return leaf(x);
    switch (pick(3)) {
      case 0: return "(" + pred(x, depth - 1) + " AND " + pred(x, depth - 1) + ")";
      case 1: return "(" + pred(x, depth - 1) + " OR " + pred(x, depth - 1) + ")";
      default: return "NOT (" + pred(x, depth - 1) + ")";
    }
  }
  std::string where(const std::string& x) { return chance(70) ? " WHERE " + pred(x, 2) : ""; }

  // Aggregates over alias x, one to four of them.
  std::string aggs(const std::string& x) {
    const std::string all[] = {"COUNT(*)",
                               "COUNT(" + x + ".b)",
                               "SUM(" + x + ".b)",
                               "MIN(" + x + ".s)",
                               "MAX(" + x + ".a + " + x + ".b)",
                               "COUNT(DISTINCT " + x + ".b)",
                               "SUM(DISTINCT " + x + ".a)",
                               "MIN(" + x + ".id)",
                               "MAX(" + x + ".s)",
                               "SUM(CASE WHEN " + x + ".b > 4 THEN 1 ELSE 0 END)"};
    std::string out;
    for (int n = 1 + pick(4); n > 0; n--) out += (out.empty() ? "" : ", ") + all[pick(10)];
    return out;
  }

  std::string group_key(const std::string& x) {
    switch (pick(5)) {
      case 0: return x + ".a";
      case 1: return x + ".s";
      case 2: return x + ".a + " + x + ".b";
      case 3: return "COALESCE(" + x + ".b, -1)";
      default: return "CASE WHEN " + x + ".b > 4 THEN 'hi' ELSE 'lo' END";
    }
  }

  std::string having(const std::string& x) {
    std::string h;
    switch (pick(5)) {
      case 0: h = "COUNT(*) > " + num(4); break;
      case 1: h = "SUM(" + x + ".b) >= " + num(20); break;
      case 2: h = "MIN(" + x + ".b) IS NULL"; break;
      case 3: h = "MAX(" + x + ".s) = " + letter(); break;
      default: h = "COUNT(DISTINCT " + x + ".a) > 1"; break;
    }
    if (chance(25)) h = "NOT (" + h + ") OR COUNT(*) = 1";
    return h;
  }

  std::string grouped(const std::string& t) {
    std::string k1 = group_key("x"), keys = k1;
    if (chance(35)) {
      std::string k2 = group_key("x");
      if (k2 != k1) keys += ", " + k2;
    }
    std::string sql = "SELECT " + keys + ", " + aggs("x") + " FROM " + t + " x" + where("x") + " GROUP BY " + keys;
    if (chance(40)) sql += " HAVING " + having("x");
    return sql;
  }

  std::string whole(const std::string& t) { return "SELECT " + aggs("x") + " FROM " + t + " x" + where("x"); }

  // A number of one of several scales over a's or b's values (integers too).
  std::string scaled(const std::string& x) {
    static const char* const forms[] = {"{}.a * 1.0", "{}.b * 1.00", "{}.a + 0.000", "ROUND({}.b * 1.0, 1)", "{}.a",
                                        "{}.b * 0.5 * 2"};
    std::string f = forms[pick(6)];
    return f.replace(f.find("{}"), 2, x);
  }

  // DISTINCT, COUNT(DISTINCT) and GROUP BY over two arms of mixed scales.
  std::string scaled_distinct(const std::string& t) {
    std::string arms = "(SELECT " + scaled("x") + " v FROM " + t + " x" + where("x") + " UNION ALL SELECT " +
                       scaled("y") + " FROM " + kTables[pick(2)] + " y) u";
    switch (pick(3)) {
      case 0: return "SELECT CAST(d.v AS NUMERIC(12,3)) FROM (SELECT DISTINCT u.v FROM " + arms + ") d";
      case 1: return "SELECT COUNT(DISTINCT u.v), COUNT(*) FROM " + arms;
      default: return "SELECT CAST(u.v AS NUMERIC(12,3)), COUNT(*) FROM " + arms + " GROUP BY u.v";
    }
  }

  std::string distinct(const std::string& t) {
    static const char* const lists[] = {"x.a", "x.a, x.s", "x.s, x.b", "x.a + x.b", "COALESCE(x.s, 'z'), x.a"};
    if (chance(30)) return scaled_distinct(t);
    if (chance(25)) return "SELECT COUNT(DISTINCT x.a), COUNT(DISTINCT x.s) FROM " + t + " x" + where("x");
    return std::string("SELECT DISTINCT ") + lists[pick(5)] + " FROM " + t + " x" + where("x");
  }

  std::string order_key(const std::string& col) {
    std::string k = col;
    if (chance(40)) k += " DESC";
    if (chance(40)) k += chance(50) ? " NULLS FIRST" : " NULLS LAST";
    return k;
  }

  Query top_n(const std::string& t) {
    std::string limit = " LIMIT " + std::to_string(pick(15));
    if (chance(40)) limit += " OFFSET " + std::to_string(pick(20));
    switch (pick(3)) {
      case 0: {
        std::string keys = order_key(chance(50) ? "x.a" : "x.s");
        if (chance(50)) keys += ", " + order_key("x.b");
        return {"SELECT x.id, x.a, x.b, x.s FROM " + t + " x" + where("x") + " ORDER BY " + keys + ", x.id" +
                    (chance(30) ? " DESC" : "") + limit,
                true};
      }
      case 1:
        // The best rows of a group count; the key completes the order.
        return {"SELECT x.a, COUNT(*) FROM " + t + " x" + where("x") + " GROUP BY x.a ORDER BY 2 DESC, 1 NULLS FIRST" +
                    limit,
                true};
      default:
        // Top-N under a FROM subquery, filtered outside.
        return {"SELECT d.id, d.b FROM (SELECT x.id, x.b FROM " + t + " x" + where("x") + " ORDER BY " +
                order_key("x.b") + ", x.id" + limit + ") d WHERE " + (chance(50) ? "d.b IS NOT NULL" : "d.id > 2")};
    }
  }

  std::string set_op() {
    static const char* const ops[] = {" UNION ", " UNION ALL ", " INTERSECT ", " INTERSECT ALL ", " EXCEPT ",
                                      " EXCEPT ALL "};
    std::string l = kTables[pick(2)], r = kTables[pick(2)];
    if (chance(35))
      return "SELECT CAST(u.v AS NUMERIC(12,3)) FROM (SELECT " + scaled("x") + " v FROM " + l + " x" + where("x") +
             ops[pick(6)] + "SELECT " + scaled("y") + " FROM " + r + " y" +
             (chance(70) ? " WHERE " + pred("y", 1) : "") + ") u";
    std::string cols_l = chance(50) ? "x.a, x.s" : "x.b", cols_r = cols_l == "x.b" ? "y.a" : "y.b, y.s";
    return "SELECT " + cols_l + " FROM " + l + " x" + where("x") + ops[pick(6)] + "SELECT " + cols_r + " FROM " + r +
           " y" + (chance(70) ? " WHERE " + pred("y", 1) : "");
  }

  std::string window() {
    switch (pick(13)) {
      case 0: return "ROW_NUMBER() OVER (PARTITION BY x.a ORDER BY x.b NULLS LAST, x.id)";
      case 1: return "RANK() OVER (PARTITION BY x.a ORDER BY x.b)";
      case 2: return "DENSE_RANK() OVER (ORDER BY x.s NULLS FIRST)";
      case 3: return "SUM(x.b) OVER (PARTITION BY x.a ORDER BY x.b)";
      case 4: return "COUNT(*) OVER (PARTITION BY x.s)";
      case 5: return "MAX(x.b) OVER ()";
      case 6: return "LAG(x.b) OVER (ORDER BY x.id)";
      case 7: return "LEAD(x.a, 2) OVER (PARTITION BY x.s ORDER BY x.id)";
      case 8: return "SUM(x.a) OVER (ORDER BY x.id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING)";
      case 9: return "MIN(x.b) OVER (PARTITION BY x.a ORDER BY x.id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)";
      case 10: return "FIRST_VALUE(x.b) OVER (PARTITION BY x.a ORDER BY x.id)";
      case 11: return "NTILE(3) OVER (ORDER BY x.id)";
      default: return "COUNT(x.b) OVER (PARTITION BY x.a, x.s ORDER BY x.b DESC)";
    }
  }

  std::string windows(const std::string& t) {
    std::string sql = "SELECT x.id, " + window();
    if (chance(60)) sql += ", " + window();
    return sql + " FROM " + t + " x" + where("x");
  }

  std::string join_group() {
    static const char* const joins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
    std::string on = chance(50) ? "x.a = y.a" : "x.a = y.b";
    if (chance(30)) on += " AND y.s <> " + letter();
    std::string sql = "SELECT x.a, COUNT(*), COUNT(y.id), SUM(y.b), MIN(x.s) FROM t1 x" + std::string(joins[pick(4)]) +
                      "t2 y ON " + on;
    if (chance(40)) sql += " WHERE " + pred("x", 1) + " OR y.id IS NULL";
    return sql + " GROUP BY x.a";
  }

  std::string grouping_sets(const std::string& t) {
    static const char* const forms[] = {"ROLLUP(x.a, x.s)", "CUBE(x.a, x.s)", "GROUPING SETS ((x.a), (x.s), ())",
                                        "ROLLUP(x.s, x.a)", "GROUPING SETS ((x.a, x.s), (x.a))"};
    return "SELECT x.a, x.s, GROUPING(x.a), COUNT(*), SUM(x.b) FROM " + t + " x" + where("x") + " GROUP BY " +
           forms[pick(5)];
  }
};

using ShapeXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(ShapeXcheck, AnswersAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size();
  ShapeGen gen(size.seed);
  for (const char* t : kTables) both(std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, a INT, b INT, s VARCHAR(4))");
  both("CREATE INDEX t2_a ON t2 (a)");

  xcheck::Tally tally;
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    if (q % 60 == 0) refill(kTables, [&](const std::string& t) { return gen.rows_of(t); });
    Query query = gen.query();
    if (query.by_value)
      tally.compare_mapped(pgc, qv, query.sql, query.sql, query.ordered, size.verbose,
                           [](size_t, const std::string& got, const std::string& want) {
                             return xcheck::plain_decimal(got) == xcheck::plain_decimal(want);
                           });
    else
      tally.compare(pgc, qv, query.sql, query.ordered, size.verbose);
  }
  tally.finish(size);
#endif
}

// Randomised cross-check of analytic queries against PostgreSQL 15: window
// functions (ranking, running and framed aggregates, LAG and LEAD,
// FIRST_VALUE and LAST_VALUE, NTILE) over partitions and orders, windows
// over grouped rows and under a filtering FROM subquery, and grouping by
// ROLLUP, CUBE and grouping sets with GROUPING(), HAVING and DISTINCT
// aggregates. One small table full of NULLs and repeated values, so that
// peers, ties and empty groups are common. Answers are compared as
// multisets, numbers within a millionth (AVG keeps six fraction digits
// here, as its division does).
//
// Only SQL on which the two agree by definition is generated: every window
// whose answer depends on the order among peers (ROW_NUMBER, LAG, LEAD,
// FIRST_VALUE, LAST_VALUE, NTILE, ROWS frames) orders by the unique id
// last; ranks and RANGE frames may order by repeated values. Left out:
// DISTINCT in a window aggregate (PostgreSQL refuses it), GROUPING of
// several columns and a LAG or LEAD offset of 0 (both refused here).
//
// QV_XCHECK_QUERIES sets the number of statements (default 250), and
// QV_XCHECK_SEED the seed (default: from the clock, printed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xcheck/pg_peer.h"
#include "tools/client.h"

namespace {

class AnalyticGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  // The rows of w: ids 1..n, g from 0..3, k a letter, v from 0..9, n a
  // NUMERIC with one fraction digit; each NULL now and then. Sometimes
  // empty.
  std::string rows() {
    int n = chance(6) ? 0 : 1 + pick(chance(30) ? 60 : 16);
    std::string sql;
    for (int i = 1; i <= n; ++i)
      sql += "INSERT INTO w VALUES (" + std::to_string(i) + ", " + or_null(num(4)) + ", " + or_null(letter()) + ", " +
             or_null(num(10)) + ", " + or_null(std::to_string(pick(50) - 10) + "." + num(10)) + ");\n";
    return sql;
  }

  std::string query() {
    switch (pick(11)) {
      case 0:
      case 1:
      case 2: return windows();
      case 3: return ranked_subquery();
      case 10: return nested();
      case 4: return windows_over_groups();
      case 5:
      case 6: return grouping_sets();
      case 7: return grouped_distinct();
      default: return window_of_grouping();
    }
  }

 private:
  std::string num(int n) { return std::to_string(pick(n)); }
  std::string letter() { return std::string("'") + "abc"[pick(3)] + "'"; }
  std::string or_null(const std::string& v) { return chance(15) ? "NULL" : v; }
  std::string where() {
    static const char* const preds[] = {"v > 3", "g IS NOT NULL", "k <> 'b'", "v IS NULL OR g = 1", "n < 10",
                                        "id > 5"};
    return chance(30) ? std::string(" WHERE ") + preds[pick(6)] : "";
  }

  std::string part() {
    static const char* const keys[] = {"g", "k", "g, k", "v"};
    return chance(35) ? "" : std::string("PARTITION BY ") + keys[pick(4)] + " ";
  }
  // An order of repeated values; NULLs placed one way or the other.
  std::string loose_order() {
    static const char* const keys[] = {"v", "g", "k", "n", "v DESC", "g DESC, v", "k, n DESC", "v NULLS FIRST",
                                       "n DESC NULLS LAST"};
    return std::string("ORDER BY ") + keys[pick(9)];
  }
  // The same completed by the unique id: one order of every row.
  std::string total_order() {
    if (chance(20)) return chance(50) ? "ORDER BY id" : "ORDER BY id DESC";
    return loose_order() + (chance(70) ? ", id" : ", id DESC");
  }
  std::string bound(bool start) {
    switch (pick(5)) {
      case 0: return start ? "UNBOUNDED PRECEDING" : "UNBOUNDED FOLLOWING";
      case 1: return "CURRENT ROW";
      case 2:
      case 3: return num(4) + " PRECEDING";
      default: return num(4) + " FOLLOWING";
    }
  }
  std::string rows_frame() {
    if (chance(20)) return " ROWS " + (chance(50) ? std::string("UNBOUNDED PRECEDING") : num(3) + " PRECEDING");
    // An end before the start makes an empty frame; PostgreSQL refuses it
    // only where the start follows and the end does not.
    std::string lo = bound(true), hi = bound(false);
    if (hi == "UNBOUNDED FOLLOWING" || chance(20)) hi = chance(50) ? "UNBOUNDED FOLLOWING" : "CURRENT ROW";
    if (lo.find("FOLLOWING") != std::string::npos && hi.find("FOLLOWING") == std::string::npos)
      hi = num(4) + " FOLLOWING";
    if (lo == "CURRENT ROW" && hi.find("PRECEDING") != std::string::npos) hi = "CURRENT ROW";
    return " ROWS BETWEEN " + lo + " AND " + hi;
  }
  std::string col() {
    static const char* const cols[] = {"v", "g", "n", "v + g", "id"};
    return cols[pick(5)];
  }
  std::string agg() {
    static const char* const fns[] = {"SUM", "COUNT", "MIN", "MAX", "AVG"};
    if (chance(12)) return "COUNT(*)";
    return std::string(fns[pick(5)]) + "(" + col() + ")";
  }

  std::string window() {
    switch (pick(12)) {
      case 0: return "ROW_NUMBER() OVER (" + part() + total_order() + ")";
      case 1: return "RANK() OVER (" + part() + loose_order() + ")";
      case 2: return "DENSE_RANK() OVER (" + part() + loose_order() + ")";
      case 3: return agg() + " OVER (" + part() + ")";
      case 4: return agg() + " OVER (" + part() + loose_order() + ")";
      case 5:
      case 6: return agg() + " OVER (" + part() + total_order() + rows_frame() + ")";
      case 7: {
        // LAG and LEAD, with an offset and a default of the column's type.
        std::string c = chance(50) ? "v" : "k", args = c;
        if (chance(60)) args += ", " + std::to_string(1 + pick(3));
        if (args != c && chance(50)) args += c == "v" ? ", -1" : ", 'z'";
        return std::string(chance(50) ? "LAG(" : "LEAD(") + args + ") OVER (" + part() + total_order() + ")";
      }
      case 8:
      case 9: {
        std::string frame = chance(50) ? rows_frame() : "";
        return std::string(chance(50) ? "FIRST_VALUE(" : "LAST_VALUE(") + col() + ") OVER (" + part() + total_order() +
               frame + ")";
      }
      case 10: return "NTILE(" + std::to_string(1 + pick(5)) + ") OVER (" + part() + total_order() + ")";
      default: {
        // RANGE frames, their bounds unbounded or the current row's peers.
        static const char* const frames[] = {
            "UNBOUNDED PRECEDING AND CURRENT ROW", "CURRENT ROW AND UNBOUNDED FOLLOWING",
            "UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", "CURRENT ROW AND CURRENT ROW"};
        return agg() + " OVER (" + part() + loose_order() + " RANGE BETWEEN " + frames[pick(4)] + ")";
      }
    }
  }

  std::string windows() {
    std::string sql = "SELECT id, " + window();
    for (int n = pick(3); n > 0; --n) sql += ", " + window();
    return sql + " FROM w" + where();
  }

  // The first rows of each partition by a rank, filtered outside.
  std::string ranked_subquery() {
    static const char* const fns[] = {"ROW_NUMBER()", "RANK()", "DENSE_RANK()"};
    std::string fn = fns[pick(3)];
    std::string order = fn == "ROW_NUMBER()" ? total_order() : loose_order();
    return "SELECT d.id, d.r FROM (SELECT id, " + fn + " OVER (" + part() + order + ") AS r FROM w" + where() +
           ") d WHERE d.r <= " + std::to_string(1 + pick(3));
  }

  // Windows under DISTINCT and under a grouping outside, partitions by an
  // expression, grouping sets over one.
  std::string nested() {
    switch (pick(4)) {
      case 0: return "SELECT DISTINCT g, " + agg() + " OVER (" + part() + ") FROM w" + where();
      case 1: {
        // No AVG under the SUM: its rounding here would add up.
        std::string framed = std::string(chance(50) ? "SUM(v)" : "COUNT(g)") + " OVER (" + part() + total_order() +
                             rows_frame() + ")";
        return "SELECT d.g, MAX(d.r), COUNT(*), SUM(d.s) FROM (SELECT g, RANK() OVER (" + part() + loose_order() +
               ") AS r, " + framed + " AS s FROM w" + where() + ") d GROUP BY d.g";
      }
      case 2: return "SELECT id, " + agg() + " OVER (PARTITION BY MOD(v, 3) " + total_order() + ") FROM w" + where();
      default:
        return "SELECT g, MOD(v, 3), COUNT(*), SUM(DISTINCT n) FROM w" + where() + " GROUP BY ROLLUP(g, MOD(v, 3))";
    }
  }

  // Windows over the rows of a GROUP BY, ordered by a key or an aggregate.
  std::string windows_over_groups() {
    static const char* const orders[] = {"g", "COUNT(*)", "SUM(v)", "MAX(v) DESC", "COUNT(*) DESC, g"};
    std::string o = orders[pick(5)];
    switch (pick(4)) {
      case 0: return "SELECT g, COUNT(*), RANK() OVER (ORDER BY " + o + ") FROM w" + where() + " GROUP BY g";
      case 1: return "SELECT g, SUM(v), SUM(SUM(v)) OVER (ORDER BY g) FROM w" + where() + " GROUP BY g";
      case 2:
        return "SELECT g, k, COUNT(*), DENSE_RANK() OVER (PARTITION BY g ORDER BY COUNT(*)) FROM w" + where() +
               " GROUP BY g, k";
      default: return "SELECT k, MAX(v), AVG(MAX(v)) OVER () FROM w" + where() + " GROUP BY k";
    }
  }

  std::string gaggs() {
    static const char* const all[] = {"COUNT(*)", "COUNT(v)", "SUM(v)", "MIN(k)", "MAX(n)", "AVG(v)",
                                      "COUNT(DISTINCT v)", "SUM(DISTINCT v)", "AVG(DISTINCT n)", "MAX(DISTINCT k)"};
    std::string out;
    for (int n = 1 + pick(3); n > 0; --n) out += std::string(out.empty() ? "" : ", ") + all[pick(10)];
    return out;
  }

  std::string grouping_sets() {
    // Each form with the columns it groups by: GROUPING takes no other.
    static const char* const forms[][2] = {{"ROLLUP(g, k)", "g, k"},
                                           {"ROLLUP(k, g)", "g, k"},
                                           {"CUBE(g, k)", "g, k"},
                                           {"GROUPING SETS ((g), (k), ())", "g, k"},
                                           {"GROUPING SETS ((g, k), (g))", "g, k"},
                                           {"GROUPING SETS ((g), (g, k), ())", "g, k"},
                                           {"ROLLUP(g)", "g"},
                                           {"CUBE(k)", "k"}};
    const auto& form = forms[pick(8)];
    const std::string cols = form[1];
    const bool both_cols = cols == "g, k";
    std::string grouping = both_cols ? "GROUPING(g), GROUPING(k)" : "GROUPING(" + cols + ")";
    std::string sql =
        "SELECT " + cols + ", " + grouping + ", " + gaggs() + " FROM w" + where() + " GROUP BY " + form[0];
    const std::string first = both_cols ? "g" : cols, last = both_cols ? "k" : cols;
    switch (pick(4)) {
      case 0: sql += " HAVING COUNT(*) > " + num(3); break;
      case 1: sql += " HAVING GROUPING(" + last + ") = " + num(2); break;
      case 2: sql += " HAVING SUM(v) >= " + num(20) + " OR GROUPING(" + first + ") = 1"; break;
      default: break;
    }
    return sql;
  }

  std::string grouped_distinct() {
    static const char* const keys[] = {"g", "k", "g, k"};
    std::string key = keys[pick(3)];
    std::string sql = "SELECT " + key + ", " + gaggs() + " FROM w" + where() + " GROUP BY " + key;
    if (chance(50)) sql += " HAVING COUNT(DISTINCT v) > " + num(3);
    return sql;
  }

  // A rank of the rows of a ROLLUP by their totals.
  std::string window_of_grouping() {
    return "SELECT g, k, SUM(v), GROUPING(g), RANK() OVER (PARTITION BY GROUPING(g) ORDER BY SUM(v) DESC) FROM w" +
           where() + " GROUP BY ROLLUP(g, k)";
  }
};

using AnalyticXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(AnalyticXcheck, AnswersAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size(250);
  AnalyticGen gen(size.seed);
  both("CREATE TABLE w (id INT PRIMARY KEY, g INT, k VARCHAR(1), v INT, n NUMERIC(4,1))");

  xcheck::Tally tally;
  // AVG keeps six fraction digits here, more there.
  auto same = [](size_t, const std::string& got, const std::string& want) { return xcheck::near_numbers(got, want); };
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    if (q % 40 == 0) refill(std::vector<std::string>{"w"}, [&](const std::string&) { return gen.rows(); });
    std::string sql = gen.query();
    tally.compare_mapped(pgc, qv, sql, sql, false, size.verbose, same);
  }
  tally.finish(size);
#endif
}

// The same statements in a parallel plan (window functions, groupings and
// the FROM subqueries in their ejectors), alone and as the item of a WITH
// clause read by the statement's one reference, against PostgreSQL's
// serial answer.
TEST_F(AnalyticXcheck, ParallelAnswersAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size(120);
  AnalyticGen gen(size.seed);
  both("CREATE TABLE w (id INT PRIMARY KEY, g INT, k VARCHAR(1), v INT, n NUMERIC(4,1))");

  xcheck::Tally tally;
  auto same = [](size_t, const std::string& got, const std::string& want) { return xcheck::near_numbers(got, want); };
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    if (q % 40 == 0) refill(std::vector<std::string>{"w"}, [&](const std::string&) { return gen.rows(); });
    std::string sql = gen.query();
    std::string degree = " PARALLEL " + std::to_string(1 + gen.pick(8));
    if (gen.chance(40)) sql = "WITH x AS (" + sql + ") SELECT * FROM x";
    tally.compare_mapped(pgc, qv, sql + degree, sql, false, size.verbose, same);
  }
  tally.finish(size);
#endif
}

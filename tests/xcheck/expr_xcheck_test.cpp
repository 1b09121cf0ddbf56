// Randomised cross-check of scalar expressions against PostgreSQL 15:
// arithmetic over INT, BIGINT, NUMERIC(p,s) and DOUBLE columns full of
// NULLs (division and MOD by a NULLIF'd divisor, ABS, ROUND and TRUNC with
// digits, CEIL, FLOOR, POWER, SQRT), CASE, COALESCE and NULLIF nested in
// each other, CASTs between the numeric types and from and to text, string
// functions (SUBSTR, UPPER, LOWER, the TRIM family, LENGTH, REPLACE, INSTR,
// LPAD, RPAD, concatenation), comparisons across numeric types and date
// arithmetic. Each statement selects a few expressions per row, ordered by
// the unique id, and the values must agree.
//
// Where the dialects differ by definition the PostgreSQL text is mapped:
// NULL in a concatenation counts as the empty string here, INSTR is STRPOS
// there, string order is byte order. A dividend is widened to
// NUMERIC(38,12) on both sides, as a quotient here keeps only a few digits
// more than its dividend. Numbers are compared by value, as the two
// keep different scales after ROUND, CEIL and division; DOUBLE results
// within a tolerance. Text comparisons here ignore case and trailing
// spaces (mapped there). Left out: REPLACE over upper-case text (it is
// case-blind here), ROUND of a DOUBLE (half to even there), TRUNC, CEIL
// and FLOOR of an integer and SQRT or POWER of a non-DOUBLE (FLOAT here),
// values that overflow. A NUMERIC meets a DOUBLE as a DOUBLE on both sides,
// but here its conversion keeps the top 53 bits (0.1 is the largest DOUBLE
// below a tenth) where PostgreSQL rounds to the nearest: a comparison or
// NULLIF of a DOUBLE with another kind compares the DOUBLE as a NUMERIC
// rounded to six digits, so that near-ties fall alike. PostgreSQL's
// conversion keeps 15 significant digits, so such a NULLIF's value is
// compared within the DOUBLE tolerance.
//
// QV_XCHECK_QUERIES sets the number of statements (default 150), and
// QV_XCHECK_SEED the seed (default: from the clock, printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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

// One generated expression in both dialects. kind: 'i' integer, 'n'
// NUMERIC, 'd' DOUBLE (compared within a tolerance), 's' text, 't' date.
struct Ex {
  std::string qv, pg;
  char kind = 'i';
  bool upper = false;  // may hold upper-case letters
  bool leaf = false;
  bool big = false;  // may exceed the small integers
};

Ex same(const std::string& sql, char kind, bool leaf = false) { return Ex{sql, sql, kind, false, leaf, false}; }

using xcheck::plain_decimal;

class ExprGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  // Rows of e: i from -20..20, g up to ten digits, n two fraction digits,
  // d a multiple of a quarter, s short lower-case text with spaces, c a
  // number as text, t a date; each NULL now and then.
  std::string rows(int n) {
    // No trailing spaces: VARCHAR drops them when it stores a value.
    static const char* const texts[] = {"'abc'", "' ab'", "'a b'", "''", "'xyz'", "'aa'", "'b'", "'cab a'", "' a'"};
    static const char* const nums[] = {"'12'", "'-3'", "'0'", "'4.50'", "' 7'", "'-0.25'"};
    static const char* const dates[] = {"'2024-02-29'", "'2023-12-31'", "'2000-01-01'", "'1999-03-15'", "'2024-03-01'"};
    std::string sql;
    for (int k = 1; k <= n; ++k) {
      auto maybe = [&](const std::string& v) { return chance(15) ? std::string("NULL") : v; };
      std::string g = std::to_string((pick(2) ? -1LL : 1LL) * (static_cast<long long>(rnd_() % 9000000000ULL) + 1));
      int cents = pick(200000) - 100000;
      char nv[32];
      snprintf(nv, sizeof nv, "%s%d.%02d", cents < 0 ? "-" : "", abs(cents) / 100, abs(cents) % 100);
      std::string dv = std::to_string(pick(400) - 200) + ".0 / 4";
      sql += "INSERT INTO e VALUES (" + std::to_string(k) + ", " + maybe(std::to_string(pick(41) - 20)) + ", " +
             maybe(g) + ", " + maybe(nv) + ", " + maybe(dv) + ", " + maybe(texts[pick(9)]) + ", " +
             maybe(nums[pick(6)]) + ", " + maybe(std::string("CAST(") + dates[pick(5)] + " AS DATE)") + ");\n";
    }
    return sql;
  }

  // One statement: the id and two to four expressions per row, perhaps
  // under a WHERE; `kinds` gets the kind of each output column.
  void query(std::string* qv, std::string* pg, std::string* kinds) {
    int n = 2 + pick(3);
    *qv = *pg = "SELECT id";
    *kinds = "i";
    for (int k = 0; k < n; ++k) {
      Ex e = any(3);
      *qv += ", " + e.qv;
      *pg += ", " + e.pg;
      *kinds += e.kind;
    }
    *qv += " FROM e";
    *pg += " FROM e";
    if (chance(30)) {
      Ex p = pred(2);
      *qv += " WHERE " + p.qv;
      *pg += " WHERE " + p.pg;
    }
    *qv += " ORDER BY id";
    *pg += " ORDER BY id";
  }

 private:
  Ex any(int depth) {
    switch (pick(8)) {
      case 0:
      case 1:
      case 2: return num(depth);
      case 3:
      case 4:
      case 5: return str(depth);
      case 6: return date_expr();
      default: {
        Ex p = pred(depth - 1);
        return Ex{"CASE WHEN " + p.qv + " THEN 1 ELSE 0 END", "CASE WHEN " + p.pg + " THEN 1 ELSE 0 END", 'i'};
      }
    }
  }

  // A DOUBLE operand of a comparison with another kind, as a NUMERIC
  // rounded to six fraction digits (see the head of the file).
  static void exact_if_mixed(std::initializer_list<Ex*> operands) {
    bool any_double = false, any_other = false;
    for (Ex* e : operands) (e->kind == 'd' ? any_double : any_other) = true;
    if (!any_double || !any_other) return;
    for (Ex* e : operands) {
      if (e->kind != 'd') continue;
      e->qv = "ROUND(CAST(" + e->qv + " AS NUMERIC(38,12)), 6)";
      e->pg = "ROUND(CAST(" + e->pg + " AS NUMERIC(38,12)), 6)";
      e->kind = 'n';
    }
  }

  static char join(char a, char b) {
    if (a == 'd' || b == 'd') return 'd';
    if (a == 'n' || b == 'n') return 'n';
    return 'i';
  }

  Ex num_leaf() {
    switch (pick(9)) {
      case 0:
      case 1: return same("i", 'i', true);
      case 2: {
        Ex e = same("g", 'i', true);
        e.big = true;
        return e;
      }
      case 3:
      case 4: return same("n", 'n', true);
      case 5: return same("d", 'd', true);
      case 6: return same(std::to_string(pick(25) - 5), 'i', true);
      case 7: {
        static const char* const decs[] = {"2.5", "0.125", "1.75", "3.333", "0.05", "10.0"};
        return same(decs[pick(6)], 'n', true);
      }
      default: {
        Ex e = same("LENGTH(s)", 'i', true);
        if (chance(50)) e = Ex{"INSTR(s, 'a')", "STRPOS(s, 'a')", 'i', false, true};
        return e;
      }
    }
  }

  // A divisor or a factor that keeps products small: a small column or
  // literal, never the BIGINT column.
  Ex small_leaf() {
    for (;;) {
      Ex e = num_leaf();
      if (!e.big) return e;
    }
  }

  Ex num(int depth) {
    if (depth <= 0 || chance(25)) return num_leaf();
    Ex a = num(depth - 1);
    switch (pick(17)) {
      case 0:
      case 1: {
        Ex b = num(depth - 1);
        const char* op = chance(50) ? " + " : " - ";
        Ex r{"(" + a.qv + op + b.qv + ")", "(" + a.pg + op + b.pg + ")", join(a.kind, b.kind)};
        r.big = a.big || b.big;
        return r;
      }
      case 2:
      case 3: {
        // One factor stays a small leaf, so that no product overflows.
        Ex b = small_leaf();
        if (a.big && b.big) b = same("3", 'i', true);
        if (!a.leaf && !b.leaf) b = same("2", 'i', true);
        Ex r{"(" + a.qv + " * " + b.qv + ")", "(" + a.pg + " * " + b.pg + ")", join(a.kind, b.kind)};
        r.big = true;
        return r;
      }
      case 4: {
        // A quotient here keeps the dividend's fraction digits plus a few
        // that follow from the divisor's size (-15 / 3.333 = -4.5005), so
        // ROUND to three digits of a narrow dividend rounds twice
        // (-4.501, not -4.500). A dividend widened to twelve fraction
        // digits keeps at least fourteen in the quotient, and both agree.
        Ex x = chance(50) ? num_leaf() : a;
        Ex y = small_leaf();
        if (x.kind == 'd') x = same("n", 'n', true);
        if (y.kind == 'd') y = same("i", 'i', true);
        return Ex{"ROUND(CAST(" + x.qv + " AS NUMERIC(38,12)) / NULLIF(" + y.qv + ", 0), 3)",
                  "ROUND(CAST(" + x.pg + " AS NUMERIC(38,12)) / NULLIF(" + y.pg + ", 0), 3)", 'n'};
      }
      case 5: {
        Ex y = small_leaf();
        if (a.kind == 'd') a = same("g", 'i', true);
        if (y.kind == 'd') y = same("i", 'i', true);
        return Ex{"MOD(" + a.qv + ", NULLIF(" + y.qv + ", 0))", "MOD(" + a.pg + ", NULLIF(" + y.pg + ", 0))",
                  join(a.kind, y.kind)};
      }
      case 6: {
        Ex r{"ABS(" + a.qv + ")", "ABS(" + a.pg + ")", a.kind};
        r.big = a.big;
        return r;
      }
      case 7: {
        if (a.kind == 'd') a = same("n", 'n', true);
        std::string k = std::to_string(pick(4) - 1);
        // TRUNC of an integer goes through FLOAT here.
        const char* f = chance(50) || a.kind != 'n' ? "ROUND(" : "TRUNC(";
        // PostgreSQL rounds a NUMERIC; an integer argument is widened.
        std::string pga = a.kind == 'i' ? "CAST(" + a.pg + " AS NUMERIC)" : a.pg;
        Ex r{f + a.qv + ", " + k + ")", f + pga + ", " + k + ")", 'n'};
        r.big = a.big;
        return r;
      }
      case 8: {
        // Of an integer: FLOAT here, DOUBLE there.
        if (a.kind == 'i') a = same("n", 'n', true);
        const char* f = chance(50) ? "CEIL(" : "FLOOR(";
        Ex r{f + a.qv + ")", f + a.pg + ")", a.kind};
        r.big = a.big;
        return r;
      }
      case 9: {
        // In DOUBLE: an integer argument would pick the FLOAT functions.
        if (a.big) a = small_leaf();
        if (chance(50))
          return Ex{"SQRT(CAST(ABS(" + a.qv + ") AS DOUBLE PRECISION))",
                    "SQRT(CAST(ABS(" + a.pg + ") AS DOUBLE PRECISION))", 'd'};
        return Ex{"POWER(CAST(" + a.qv + " AS DOUBLE PRECISION), 2)", "POWER(CAST(" + a.pg + " AS DOUBLE PRECISION), 2)",
                  'd'};
      }
      case 10:
      case 11: {
        Ex p = pred(depth - 1);
        Ex b = num(depth - 1);
        Ex r{"CASE WHEN " + p.qv + " THEN " + a.qv + " ELSE " + b.qv + " END",
             "CASE WHEN " + p.pg + " THEN " + a.pg + " ELSE " + b.pg + " END", join(a.kind, b.kind)};
        r.big = a.big || b.big;
        return r;
      }
      case 12: {
        Ex b = num(depth - 1);
        Ex r{"COALESCE(" + a.qv + ", " + b.qv + ")", "COALESCE(" + a.pg + ", " + b.pg + ")", join(a.kind, b.kind)};
        r.big = a.big || b.big;
        return r;
      }
      case 13: {
        Ex b = num_leaf();
        // Its value is a DOUBLE's: compared within the tolerance (see the
        // head of the file).
        const char kind = join(a.kind, b.kind);
        exact_if_mixed({&a, &b});
        Ex r{"NULLIF(" + a.qv + ", " + b.qv + ")", "NULLIF(" + a.pg + ", " + b.pg + ")", kind};
        r.big = a.big;
        return r;
      }
      case 14: {
        // Widening casts: exact on both.
        if (a.kind == 'd' || a.big) a = small_leaf();
        if (a.kind == 'd') a = same("n", 'n', true);
        static const char* const types[] = {"NUMERIC(12,3)", "NUMERIC(20,4)", "BIGINT", "DOUBLE PRECISION"};
        int t = pick(a.kind == 'i' ? 4 : 2);
        return Ex{"CAST(" + a.qv + " AS " + types[t] + ")", "CAST(" + a.pg + " AS " + types[t] + ")",
                  t == 3 ? 'd' : a.kind};
      }
      case 15: return Ex{"CAST(c AS NUMERIC(8,2))", "CAST(c AS NUMERIC(8,2))", 'n'};
      default: {
        Ex s = str(depth - 1);
        return Ex{"LENGTH(" + s.qv + ")", "LENGTH(" + s.pg + ")", 'i'};
      }
    }
  }

  Ex str_leaf() {
    static const char* const lits[] = {"'ab'", "' x '", "'b a'", "''", "'q'"};
    if (chance(65)) return same("s", 's', true);
    return same(lits[pick(5)], 's', true);
  }

  Ex str(int depth) {
    if (depth <= 0 || chance(25)) return str_leaf();
    Ex a = str(depth - 1);
    auto wrap = [&](const std::string& f, const std::string& rest) {
      Ex r{f + "(" + a.qv + rest + ")", f + "(" + a.pg + rest + ")", 's'};
      r.upper = a.upper;
      return r;
    };
    switch (pick(14)) {
      case 0: {
        Ex r = wrap("UPPER", "");
        r.upper = true;
        return r;
      }
      case 1: {
        Ex r = wrap("LOWER", "");
        r.upper = false;
        return r;
      }
      case 2: {
        static const char* const f[] = {"TRIM", "LTRIM", "RTRIM"};
        return wrap(f[pick(3)], "");
      }
      case 3: return wrap(chance(50) ? "LTRIM" : "RTRIM", chance(50) ? ", 'a '" : ", 'ba'");
      case 4: {
        std::string p = std::to_string(1 + pick(5));
        return wrap("SUBSTR", ", " + p + (chance(70) ? ", " + std::to_string(pick(5)) : ""));
      }
      case 5: {
        if (a.upper) a = str_leaf();
        static const char* const f[] = {", 'a', 'xy'", ", ' ', ''", ", 'ab', 'Z'"};
        return wrap("REPLACE", f[pick(3)]);
      }
      case 6: {
        std::string n = std::to_string(pick(9));
        return wrap(chance(50) ? "LPAD" : "RPAD", ", " + n + (chance(60) ? ", 'xy'" : ""));
      }
      case 7:
      case 8: {
        // NULL counts as the empty string here; both NULL is NULL.
        Ex b = str(depth - 1);
        Ex r{"(" + a.qv + " || " + b.qv + ")",
             "(CASE WHEN " + a.pg + " IS NULL AND " + b.pg + " IS NULL THEN NULL ELSE CONCAT(" + a.pg + ", " + b.pg +
                 ") END)",
             's'};
        r.upper = a.upper || b.upper;
        return r;
      }
      case 9: {
        Ex p = pred(depth - 1);
        Ex b = str(depth - 1);
        Ex r{"CASE WHEN " + p.qv + " THEN " + a.qv + " ELSE " + b.qv + " END",
             "CASE WHEN " + p.pg + " THEN " + a.pg + " ELSE " + b.pg + " END", 's'};
        r.upper = a.upper || b.upper;
        return r;
      }
      case 10: {
        Ex b = str(depth - 1);
        Ex r{"COALESCE(" + a.qv + ", " + b.qv + ")", "COALESCE(" + a.pg + ", " + b.pg + ")", 's'};
        r.upper = a.upper || b.upper;
        return r;
      }
      case 11: {
        // Text equality here ignores case and trailing spaces.
        Ex b = str_leaf();
        Ex r{"NULLIF(" + a.qv + ", " + b.qv + ")",
             "CASE WHEN " + folded(a.pg) + " = " + folded(b.pg) + " THEN NULL ELSE " + a.pg + " END", 's'};
        r.upper = a.upper;
        return r;
      }
      case 12: {
        static const char* const cols[] = {"i", "g", "c"};
        std::string col = cols[pick(3)];
        return Ex{"CAST(" + col + " AS VARCHAR(20))", "CAST(" + col + " AS VARCHAR(20))", 's'};
      }
      default: {
        Ex x = num_leaf();
        if (x.kind != 'i' || x.qv.find('(') != std::string::npos) x = same("i", 'i', true);
        return Ex{"CAST(" + x.qv + " AS VARCHAR(20)) || 'u'", "CONCAT(CAST(" + x.pg + " AS VARCHAR(20)), 'u')", 's'};
      }
    }
  }

  // Dates plus or minus whole days (a DATETIME here, so cast back), and
  // their order.
  Ex date_expr() {
    std::string k = std::string(chance(50) ? " + " : " - ") + std::to_string(pick(70) - 10);
    if (chance(70)) return Ex{"CAST(t" + k + " AS DATE)", "(t" + k + ")", 's'};
    static const char* const ops[] = {"=", "<", ">="};
    std::string cmp = std::string(" ") + ops[pick(3)] + " CAST('2024-02-20' AS DATE)";
    return Ex{"CASE WHEN t" + k + cmp + " THEN 1 ELSE 0 END", "CASE WHEN t" + k + cmp + " THEN 1 ELSE 0 END", 'i'};
  }

  static std::string folded(const std::string& pg) { return "RTRIM(LOWER(" + pg + "))"; }

  Ex pred(int depth) {
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    if (depth > 0 && chance(30)) {
      Ex a = pred(depth - 1), b = pred(depth - 1);
      if (chance(20)) return Ex{"NOT (" + a.qv + ")", "NOT (" + a.pg + ")", 'b'};
      const char* op = chance(50) ? " AND " : " OR ";
      return Ex{"(" + a.qv + op + b.qv + ")", "(" + a.pg + op + b.pg + ")", 'b'};
    }
    switch (pick(6)) {
      case 0:
      case 1:
      case 2: {
        Ex a = num(depth), b = num(depth);
        exact_if_mixed({&a, &b});
        const char* op = ops[pick(6)];
        return Ex{a.qv + " " + op + " " + b.qv, a.pg + " " + op + " " + b.pg, 'b'};
      }
      case 3: {
        // Text compares here ignoring case and trailing spaces, else in
        // byte order.
        Ex a = str(depth), b = str(depth);
        const char* op = ops[pick(6)];
        return Ex{a.qv + " " + op + " " + b.qv, folded(a.pg) + " " + op + " " + folded(b.pg) + " COLLATE \"C\"", 'b'};
      }
      case 4: {
        Ex a = chance(50) ? num(depth) : str(depth);
        const char* test = chance(50) ? " IS NULL" : " IS NOT NULL";
        return Ex{a.qv + test, a.pg + test, 'b'};
      }
      default: {
        Ex a = num(depth), lo = num_leaf(), hi = num_leaf();
        exact_if_mixed({&a, &lo, &hi});
        const char* op = chance(30) ? " NOT BETWEEN " : " BETWEEN ";
        return Ex{a.qv + op + lo.qv + " AND " + hi.qv, a.pg + op + lo.pg + " AND " + hi.pg, 'b'};
      }
    }
  }
};

// Cells of one column agree when their texts do, when they are the same
// decimal, or (DOUBLE) within 1e-6 and a relative 1e-9: a DOUBLE meets
// NUMERIC here as NUMERIC with nine fraction digits, and prints with 16
// digits.
bool cell_same(char kind, const std::string& got, const std::string& want) {
  if (kind == 's') return false;
  if (plain_decimal(got) == plain_decimal(want)) return true;
  return kind == 'd' && xcheck::near_numbers(got, want);
}

using ExprXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(ExprXcheck, ScalarExpressionsAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size(150);
  ExprGen gen(size.seed);
  both("CREATE TABLE e (id INT PRIMARY KEY, i INT, g BIGINT, n NUMERIC(8,2), d DOUBLE PRECISION, s VARCHAR(8), "
       "c VARCHAR(8), t DATE)");

  xcheck::Tally tally;
  for (int q = 0; q < size.count && tally.mismatches < 20 && !HasFailure(); ++q) {
    if (q % 100 == 0) {
      both("DELETE FROM e");
      for (const std::string& stmt : qvclient::split_sql(gen.rows(4 + gen.pick(12)))) both(stmt);
    }
    std::string qv_sql, pg_sql, kinds;
    gen.query(&qv_sql, &pg_sql, &kinds);
    tally.compare_mapped(pgc, qv, qv_sql, pg_sql, true, size.verbose,
                         [&](size_t col, const std::string& got, const std::string& want) {
                           return col < kinds.size() && cell_same(kinds[col], got, want);
                         });
  }
  tally.finish(size);
#endif
}

// Randomised cross-check of changes against PostgreSQL 15: inserts (single,
// multi-row, INSERT ... SELECT), updates of plain, indexed, unique and key
// columns (also from correlated subqueries), deletes (also through IN and
// EXISTS), in auto-commit and in transactions that commit, roll back or roll
// back to a savepoint. After each step both tables must hold the same rows
// on both servers, read whole and through each index, and a statement must
// fail on one exactly when it fails on the other (a duplicate key of the
// primary key or of the unique index over (b, s)).
//
// A statement that may fail runs in auto-commit only: inside a transaction
// PostgreSQL ends the transaction, this server the statement. Key changes
// move keys into a range no key reaches otherwise (id + 1000, b + 100), so
// PostgreSQL's row-by-row unique check cannot fail where the statement as a
// whole is sound.
//
// QV_XCHECK_QUERIES sets the number of steps (default 600), and
// QV_XCHECK_SEED the seed (default: from the clock, printed).
#include <gtest/gtest.h>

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

using xcheck::Rows;
using xcheck::show;

class DmlGen : public xcheck::Draw {
 public:
  using Draw::Draw;

  std::string row(int id) {
    return "(" + std::to_string(id) + ", " + num_or_null(6) + ", " + num_or_null(8) + ", " + num_or_null(20) + ", " +
           letter_or_null() + ")";
  }

  // A statement that may fail (auto-commit only).
  std::string risky() {
    std::string t = table();
    switch (pick(5)) {
      case 0: return "INSERT INTO " + t + " VALUES " + row(pick(120));
      case 1: {
        std::string sql = "INSERT INTO " + t + " VALUES " + row(pick(120));
        for (int n = pick(4); n >= 0; n--) sql += ", " + row(pick(120));
        return sql;
      }
      case 2: {
        std::string other = t == "d1" ? "d2" : "d1";
        return "INSERT INTO " + t + " SELECT id + " + std::to_string(pick(3) * 40) + ", a, b, c, s FROM " + other +
               " WHERE " + pred("", 1);
      }
      case 3: return "UPDATE " + t + " SET id = id + 1000 WHERE id < 1000 AND " + pred("", 1);
      default: return "UPDATE " + t + " SET b = b + 100 WHERE b < 100 AND " + pred("", 1);
    }
  }

  // A statement that cannot fail: it changes no key of a unique index.
  std::string safe() {
    std::string t = table(), other = t == "d1" ? "d2" : "d1";
    switch (pick(7)) {
      case 0: return "UPDATE " + t + " SET a = " + value() + ", c = " + value() + " WHERE " + pred("", 2);
      case 1: return "UPDATE " + t + " SET a = NULL WHERE " + pred("", 1);
      case 2: return "DELETE FROM " + t + " WHERE " + pred("", 2);
      case 3: return "DELETE FROM " + t + " WHERE a IN (SELECT y.a FROM " + other + " y WHERE " + pred("y.", 1) + ")";
      case 4:
        return "UPDATE " + t + " SET c = (SELECT MAX(y.c) FROM " + other + " y WHERE y.a = " + t + ".a) WHERE " +
               pred("", 1);
      case 5:
        return "DELETE FROM " + t + " WHERE " + std::string(chance(50) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " +
               other + " y WHERE y.id = " + t + ".id AND " + pred("y.", 1) + ")";
      default: return "UPDATE " + t + " SET c = c + a, a = c WHERE " + pred("", 1);
    }
  }

 private:
  std::string table() { return chance(60) ? "d1" : "d2"; }
  std::string num(int n) { return std::to_string(pick(n)); }
  std::string num_or_null(int n) { return chance(15) ? "NULL" : num(n); }
  std::string letter() { return std::string("'") + "xyz"[pick(3)] + "'"; }
  std::string letter_or_null() { return chance(15) ? "NULL" : letter(); }
  std::string value() {
    switch (pick(4)) {
      case 0: return num(6);
      case 1: return "a + 1";
      case 2: return "COALESCE(c, 0) - " + num(3);
      default: return "CASE WHEN b > 3 THEN b ELSE NULL END";
    }
  }
  std::string pred(const std::string& q, int depth) {
    if (depth <= 0 || chance(40)) {
      static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
      static const char* const cols[] = {"id", "a", "b", "c"};
      switch (pick(5)) {
        case 0:
        case 1: return q + cols[pick(4)] + " " + ops[pick(6)] + " " + num(depth > 0 ? 10 : 60);
        case 2: return q + cols[pick(4)] + (chance(50) ? " IS NULL" : " IS NOT NULL");
        case 3: return q + "s = " + letter();
        default: return q + "a IN (" + num(6) + ", " + num(6) + ")";
      }
    }
    return "(" + pred(q, depth - 1) + (chance(50) ? " AND " : " OR ") + pred(q, depth - 1) + ")";
  }
};

using DmlXcheck = xcheck::PeerTest;

}  // namespace

TEST_F(DmlXcheck, TablesAgreeWithPostgreSQL) {
#ifdef QV_XCHECK_PG
  const xcheck::RunSize size = xcheck::run_size();
  const int steps = size.count;
  const uint32_t seed = size.seed;
  DmlGen gen(seed);
  std::string err;

  // Runs sql on both; returns whether it succeeded on PostgreSQL and records
  // a difference in success.
  std::string report;
  int mismatches = 0;
  auto both = [&](const std::string& sql) {
    bool pg_ok = xcheck::pg_rows(pgc, sql, nullptr, &err);
    qvclient::Outcome o = qvclient::run(qv, sql);
    if (pg_ok != o.ok) {
      ++mismatches;
      report += "\n" + sql + ";\n  here: " + (o.ok ? std::string("done") : "error " + o.error) +
                "\n  PostgreSQL: " + (pg_ok ? std::string("done\n") : "error " + err);
    }
    return pg_ok;
  };
  for (const char* t : {"d1", "d2"}) {
    ASSERT_TRUE(both(std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, a INT, b INT, c INT, s VARCHAR(8))"));
    ASSERT_TRUE(both(std::string("CREATE INDEX ") + t + "_a ON " + t + " (a)"));
  }
  ASSERT_TRUE(both("CREATE UNIQUE INDEX d1_bs ON d1 (b, s)"));
  for (int id = 0; id < 60; id += 3) {
    both("INSERT INTO d1 VALUES " + gen.row(id));
    both("INSERT INTO d2 VALUES " + gen.row(id + 1));
  }

  // Each table whole, and through its indexes.
  auto compare = [&](const std::string& after) {
    std::vector<std::string> reads;
    for (const char* t : {"d1", "d2"}) {
      reads.push_back(std::string("SELECT id, a, b, c, s FROM ") + t + " ORDER BY id");
      reads.push_back(std::string("SELECT id FROM ") + t + " WHERE a = " + std::to_string(gen.pick(6)) + " ORDER BY id");
      reads.push_back(std::string("SELECT COUNT(*) FROM ") + t + " WHERE a IS NULL");
    }
    reads.push_back("SELECT id FROM d1 WHERE b = " + std::to_string(gen.pick(8)) + " AND s = 'x'");
    for (const std::string& sql : reads) {
      Rows want;
      if (!xcheck::pg_rows(pgc, sql, &want, &err)) {
        ADD_FAILURE() << sql << ": " << err;
        return false;
      }
      qvclient::Outcome o = qvclient::run(qv, sql);
      if (o.ok && o.rows == want) continue;
      ++mismatches;
      report += "\nafter " + after + ";\n" + sql + "\n" + (o.ok ? "rows\n" + show(o.rows) : "error " + o.error + "\n") +
                "PostgreSQL:\n" + show(want);
      return false;
    }
    return true;
  };

  int failed = 0, transactions = 0;
  for (int step = 0; step < steps && mismatches < 10; ++step) {
    std::string done;
    if (gen.chance(85)) {
      done = gen.risky();
      if (!both(done)) ++failed;
      if (gen.chance(40)) {
        done = gen.safe();
        both(done);
      }
    } else {
      // A transaction: it commits, rolls back, or rolls back to a savepoint
      // and then commits.
      ++transactions;
      int end = gen.pick(3);
      ASSERT_TRUE(xcheck::pg_rows(pgc, "BEGIN", nullptr, &err)) << err;
      ASSERT_TRUE(qvclient::run(qv, "SET AUTO_COMMIT TO OFF").ok);
      done = "a transaction of";
      for (int n = 1 + gen.pick(4); n > 0; n--) {
        std::string sql = gen.safe();
        both(sql);
        done += "\n  " + sql;
        if (end == 2 && n == 2) {
          both("SAVEPOINT sp");
          done += "\n  SAVEPOINT sp";
        }
      }
      if (end == 2 && done.find("SAVEPOINT") != std::string::npos) {
        both("ROLLBACK TO SAVEPOINT sp");
        done += "\n  ROLLBACK TO SAVEPOINT sp";
      }
      const char* finish = end == 1 ? "ROLLBACK" : "COMMIT";
      both(finish);
      done += std::string("\n  ") + finish;
      ASSERT_TRUE(qvclient::run(qv, "SET AUTO_COMMIT TO ON").ok);
    }
    if (!compare(done)) break;
  }
  std::cout << "[ xcheck  ] " << failed << " statements failed on both, " << transactions << " transactions\n";
  EXPECT_EQ(mismatches, 0) << "seed " << seed << "; the differences:" << report;
#endif
}

// What the cross-checks against PostgreSQL share: result rows as text, the
// seed and size settings, the generators' random draws, a private
// PostgreSQL cluster with one connection that goes away with its owner,
// statements run on both sides and their comparison, and the test fixtures
// (PeerTest starts both servers and skips when PostgreSQL is missing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"
#include "tools/client.h"

#ifdef QV_XCHECK_PG
#include "bench/pg_cluster.h"
#endif

namespace xcheck {

using Rows = std::vector<std::vector<std::string>>;

inline int env_int(const char* name, int dflt) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : dflt;
}

// The seed (QV_XCHECK_SEED, else from the clock) and the statement count
// (QV_XCHECK_QUERIES) of a run, printed so that a failure can be replayed.
struct RunSize {
  uint32_t seed;
  int count;
  bool verbose;  // QV_XCHECK_VERBOSE: print every statement
};
inline RunSize run_size(int default_count = 600) {
  RunSize r{};
  r.count = env_int("QV_XCHECK_QUERIES", default_count);
  r.seed = static_cast<uint32_t>(env_int(
      "QV_XCHECK_SEED", static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff)));
  r.verbose = getenv("QV_XCHECK_VERBOSE") != nullptr;
  std::cout << "[ xcheck  ] seed " << r.seed << " (QV_XCHECK_SEED), " << r.count << " statements (QV_XCHECK_QUERIES)\n";
  return r;
}

// The draws of a generator from its seed: one seed, one sequence.
class Draw {
 public:
  explicit Draw(uint32_t seed) : rnd_(seed) {}
  int pick(int n) { return static_cast<int>(rnd_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

 protected:
  std::mt19937 rnd_;
};

inline bool as_number(const std::string& s, long double* v) {
  if (s.empty() || s == "NULL") return false;
  char* end = nullptr;
  *v = strtold(s.c_str(), &end);
  return end && *end == '\0';
}

// Whether two texts are numbers within 1e-6 and a relative 1e-9 of each
// other: a quotient printed to different lengths, a DOUBLE's last digits.
inline bool near_numbers(const std::string& got, const std::string& want) {
  long double x = 0, y = 0;
  if (!as_number(got, &x) || !as_number(want, &y)) return false;
  long double scale = std::max({1.0L, fabsl(x), fabsl(y)});
  return fabsl(x - y) <= 1e-6L + 1e-9L * scale;
}

inline std::string show(const Rows& rows) {
  std::string s;
  for (const auto& r : rows) {
    s += "  >";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? " | " : " ") + r[i];
    s += "\n";
  }
  return s.empty() ? "  (no rows)\n" : s;
}

#ifdef QV_XCHECK_PG

constexpr const char* kPgPassword = "Xcheck_Pw5";

// The rows of a statement on PostgreSQL as text, "NULL" for NULL; false
// with the message when it failed.
inline bool pg_rows(PGconn* c, const std::string& sql, Rows* rows, std::string* err) {
  PGresult* r = PQexec(c, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
  if (!ok) {
    *err = PQresultErrorMessage(r);
  } else if (rows) {
    rows->clear();
    for (int i = 0; i < PQntuples(r); ++i) {
      rows->emplace_back();
      for (int j = 0; j < PQnfields(r); ++j)
        rows->back().push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
    }
  }
  PQclear(r);
  return ok;
}

// A private cluster and a connection to it; `start` says why not when
// PostgreSQL is missing or does not start (the caller skips).
struct PgPeer {
  pg_cluster::Cluster cluster;
  PGconn* conn = nullptr;

  bool start(std::string* why) {
    pg_cluster::start(cluster, kPgPassword, "");
    if (!cluster.up) {
      *why = std::string("PostgreSQL 15 did not start (not installed under ") + pg_cluster::kPgBin + "?)";
      return false;
    }
    conn = pg_cluster::connect(cluster, kPgPassword);
    if (!conn) *why = "could not connect to PostgreSQL";
    return conn != nullptr;
  }
  PgPeer() = default;
  PgPeer(const PgPeer&) = delete;
  PgPeer& operator=(const PgPeer&) = delete;
  ~PgPeer() {
    if (conn) PQfinish(conn);
    pg_cluster::stop(cluster);
  }
};

// A statement that must succeed on both (set-up); a failure is a test failure.
inline void run_both(PGconn* pg, RDBC* qv, const std::string& sql) {
  std::string err;
  EXPECT_TRUE(pg_rows(pg, sql, nullptr, &err)) << sql << ": " << err;
  qvclient::Outcome o = qvclient::run(qv, sql);
  EXPECT_TRUE(o.ok) << sql << ": " << o.error;
}

// Whether two differing texts of one result column are the same value.
using CellSame = std::function<bool(size_t column, const std::string& got, const std::string& want)>;

// The comparisons of one run.
struct Tally {
  int mismatches = 0, pg_refused = 0, compared = 0, with_rows = 0;
  std::string report;

  // Runs a query on both and records whether the rows agree: as sequences
  // when ordered, else as multisets. A query PostgreSQL refuses is counted
  // apart (the generator should not make it).
  void compare(PGconn* pg, RDBC* qv, const std::string& sql, bool ordered, bool verbose) {
    compare_mapped(pg, qv, sql, sql, ordered, verbose, nullptr);
  }

  // The same where the two dialects spell the query apart (pg_sql is the
  // PostgreSQL text of qv_sql) and, when `same` is given, two rows of equal
  // width agree when every cell does by `same(column, got, want)`. Unordered
  // answers are sorted as text first: the cells that agree only by `same`
  // must not decide the order (a unique key in an earlier column).
  void compare_mapped(PGconn* pg, RDBC* qv, const std::string& qv_sql, const std::string& pg_sql, bool ordered,
                      bool verbose, const CellSame& same) {
    Rows want;
    std::string err;
    if (!pg_rows(pg, pg_sql, &want, &err)) {
      ++pg_refused;
      if (verbose) std::cout << "PostgreSQL refused: " << pg_sql << "\n  " << err;
      return;
    }
    qvclient::Outcome o = qvclient::run(qv, qv_sql);
    ++compared;
    if (!want.empty()) ++with_rows;
    Rows got = o.rows;
    if (!ordered) {
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
    }
    if (verbose) std::cout << qv_sql << "\n";
    if (o.ok && (same ? rows_same(got, want, same) : got == want)) return;
    ++mismatches;
    report += "\n" + qv_sql + ";\n";
    if (pg_sql != qv_sql) report += "(PostgreSQL: " + pg_sql + ";)\n";
    report += o.ok ? "rows\n" + show(got) : "error " + o.error + "\n";
    report += "PostgreSQL:\n" + show(want);
  }

  static bool rows_same(const Rows& got, const Rows& want, const CellSame& same) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].size() != want[i].size()) return false;
      for (size_t j = 0; j < got[i].size(); ++j)
        if (got[i][j] != want[i][j] && !same(j, got[i][j], want[i][j])) return false;
    }
    return true;
  }

  // The run's figures and its verdict.
  void finish(const RunSize& size) const {
    std::cout << "[ xcheck  ] " << compared << " compared (" << with_rows << " with rows), " << pg_refused
              << " refused by PostgreSQL\n";
    EXPECT_EQ(mismatches, 0) << "seed " << size.seed << "; the statements whose answers differ:" << report;
    // A generator that makes PostgreSQL refuse much of what it writes tests
    // little.
    EXPECT_LE(pg_refused * 20, size.count) << pg_refused << " statements refused by PostgreSQL";
  }
};

#endif

// A private PostgreSQL peer and our server, started in that order, with
// one session on each. Skips when built without libpq or when PostgreSQL
// does not start; fails when our server does not.
class PeerTest : public sqltest::RuntimeTest {
 protected:
  void SetUp() override {
#ifndef QV_XCHECK_PG
    GTEST_SKIP() << "built without libpq: no PostgreSQL to compare with";
#else
    std::string why;
    if (!pg_.start(&why)) GTEST_SKIP() << why;
    pgc = pg_.conn;
    qv = sqltest::start_and_login(server);
    ASSERT_NE(qv, nullptr);
#endif
  }
  void TearDown() override {
    if (qv) qvclient::disconnect(qv);
    qv = nullptr;
  }

#ifdef QV_XCHECK_PG
  // A set-up statement that must succeed on both.
  void both(const std::string& sql) { run_both(pgc, qv, sql); }

  // Empties each table and fills it again, the same on both, from the
  // script rows_of(table) gives; printed under QV_XCHECK_VERBOSE, so that
  // a differing statement can be replayed on its rows.
  template <class Tables, class RowsOf>
  void refill(const Tables& tables, RowsOf rows_of) {
    const bool verbose = getenv("QV_XCHECK_VERBOSE") != nullptr;
    for (const auto& table : tables) {
      const std::string t(table);
      both("DELETE FROM " + t);
      for (const std::string& stmt : qvclient::split_sql(rows_of(t))) {
        if (verbose) std::cout << "[ rows    ] " << stmt << "\n";
        both(stmt);
      }
    }
  }

  PgPeer pg_;  // before the server: started first, stopped last
  PGconn* pgc = nullptr;
#endif
  sqltest::SqlServer server;
  RDBC* qv = nullptr;
};

// A decimal text without trailing fraction zeros, so that 3.50, 3.5 and
// 3.5000 read alike; "-0" is "0".
inline std::string plain_decimal(const std::string& s) {
  if (s.find_first_not_of("+-0123456789.") != std::string::npos) return s;
  std::string t = s;
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  if (t == "-0" || t.empty()) t = "0";
  return t;
}

}  // namespace xcheck

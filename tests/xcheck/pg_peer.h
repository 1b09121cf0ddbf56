// What the cross-checks against PostgreSQL share: result rows as text, the
// seed and size settings, and a private PostgreSQL cluster with one
// connection that goes away with its owner.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifdef QV_XCHECK_PG
#include "bench/pg_cluster.h"
#endif

namespace xcheck {

using Rows = std::vector<std::vector<std::string>>;

inline int env_int(const char* name, int dflt) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : dflt;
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

#endif

}  // namespace xcheck

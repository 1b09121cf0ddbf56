// A throwaway PostgreSQL 15 cluster for side-by-side benchmarks: made in
// /tmp, started on a free loopback port and removed at exit. Queries are
// timed by PostgreSQL itself ("Execution Time" of EXPLAIN ANALYZE with
// timing off), which leaves out sending rows to the client, as the
// executor benchmarks here read their rows in process.
#pragma once

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace pg_cluster {

inline constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

struct Cluster {
  std::string root;  // removed at the end
  std::string data;
  std::string opts;  // the postgres options it was started with
  int port = 0;
  bool up = false;
};

// PostgreSQL refuses to run as root: its commands then run as "postgres".
inline int run_pg(const std::string& args) {
  std::string cmd = std::string(kPgBin) + "/" + args;
  if (geteuid() == 0) cmd = "runuser -u postgres -- " + cmd;
  return system((cmd + " > /dev/null 2>&1").c_str());
}

inline void stop(Cluster& c) {
  if (c.up) run_pg("pg_ctl -D " + c.data + " -m immediate -w stop");
  c.up = false;
  if (!c.root.empty() && system(("rm -rf " + c.root).c_str()) != 0) fprintf(stderr, "could not remove %s\n", c.root.c_str());
  c.root.clear();
}

// Starts a cluster with user "bench" and the given password; `settings` are
// extra "-c name=value" options. Leaves c.up false when PostgreSQL is not
// installed or does not start.
inline void start(Cluster& c, const std::string& password, const std::string& settings) {
  if (access((std::string(kPgBin) + "/initdb").c_str(), X_OK) != 0) return;
  char tmpl[] = "/tmp/qvbench-pg-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  c.root = tmpl;
  chmod(tmpl, 0777);
  std::string pw = c.root + "/pw";
  std::ofstream(pw) << password << "\n";
  chmod(pw.c_str(), 0644);
  std::string data = c.root + "/data";
  if (geteuid() == 0 && system(("chown postgres " + c.root).c_str()) != 0) return;
  if (run_pg("initdb -D " + data + " -U bench --pwfile=" + pw + " --auth=scram-sha-256 -E UTF8") != 0) return;
  c.port = qvtest::free_port();
  std::string opts = "-p " + std::to_string(c.port) + " -k " + c.root + " -c listen_addresses=127.0.0.1 " + settings;
  if (run_pg("pg_ctl -D " + data + " -o '" + opts + "' -w start") != 0) return;
  c.data = data;
  c.opts = opts;
  c.up = true;
}

// Shuts the cluster down cleanly (a fast stop: sessions end, a checkpoint is
// written) and starts it again with the same options. With `wait`, pg_ctl
// waits until the server takes connections; without, it returns once the
// postmaster is launched. False when it did not start.
inline bool restart(Cluster& c, bool wait = true) {
  if (!c.up) return false;
  run_pg("pg_ctl -D " + c.data + " -m fast -w stop");
  c.up = run_pg("pg_ctl -D " + c.data + " -o '" + c.opts + "'" + (wait ? " -w" : " -W") + " start") == 0;
  return c.up;
}

inline PGconn* connect(const Cluster& c, const std::string& password) {
  std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(c.port) + " user=bench dbname=postgres password=" + password;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    fprintf(stderr, "PostgreSQL connect: %s", PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// Runs statements; aborts on an error (the benchmark's own SQL is fixed).
inline void exec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(conn));
    abort();
  }
  PQclear(r);
}

// Loads rows of int64 columns through COPY.
inline void copy_rows(PGconn* conn, const std::string& table, int64_t rows,
                      const std::vector<const int64_t*>& columns) {
  PGresult* start = PQexec(conn, ("COPY " + table + " FROM STDIN").c_str());
  if (PQresultStatus(start) != PGRES_COPY_IN) {
    fprintf(stderr, "PostgreSQL COPY: %s", PQerrorMessage(conn));
    abort();
  }
  PQclear(start);
  std::string buf;
  for (int64_t i = 0; i < rows; i++) {
    for (size_t c = 0; c < columns.size(); c++) {
      if (c) buf += '\t';
      buf += std::to_string(columns[c][i]);
    }
    buf += '\n';
    if (buf.size() > (1 << 20) || i + 1 == rows) {
      if (PQputCopyData(conn, buf.data(), static_cast<int>(buf.size())) != 1) abort();
      buf.clear();
    }
  }
  if (PQputCopyEnd(conn, nullptr) != 1) abort();
  PGresult* r = PQgetResult(conn);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    fprintf(stderr, "PostgreSQL COPY: %s", PQerrorMessage(conn));
    abort();
  }
  PQclear(r);
  while ((r = PQgetResult(conn)) != nullptr) PQclear(r);
}

// The execution time of one run of `query`, in seconds, as PostgreSQL
// measures it; `plan` (if given) receives the plan text.
inline double exec_secs(PGconn* conn, const std::string& query, std::string* plan = nullptr) {
  PGresult* r = PQexec(conn, ("EXPLAIN (ANALYZE, TIMING OFF, SUMMARY ON) " + query).c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    fprintf(stderr, "PostgreSQL: %s\n%s", query.c_str(), PQerrorMessage(conn));
    abort();
  }
  double ms = -1;
  for (int i = 0; i < PQntuples(r); i++) {
    const char* line = PQgetvalue(r, i, 0);
    if (plan) *plan += std::string(line) + "\n";
    if (sscanf(line, " Execution Time: %lf ms", &ms) == 1) break;
  }
  PQclear(r);
  if (ms < 0) abort();
  return ms / 1000.0;
}

}  // namespace pg_cluster

// This server and PostgreSQL 15 side by side over their native clients: the
// server binary on a temporary directory through the link client, a
// throwaway PostgreSQL cluster through libpq, both committing durably
// (PostgreSQL with fsync and synchronous commit on, ours by default).
// Shared by the SQL-level benchmarks.
#pragma once

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/pg_cluster.h"
#include "net/dblink.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tools/client.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace sql_pair {

inline constexpr const char* kPassword = "Bench-pw-1";
inline constexpr int kStartTimeoutMs = 120000;

struct Qova {
  std::unique_ptr<qvtest::TempDir> dir;
  pid_t pid = -1;
  int port = 0;
  int starts = 0;  // starts on this folder: lines "Listening at port" in its output
};

// Starts the server with the settings the comparison needs plus `extra_ini`
// (lines "name = value;"): the default durable commits, no cap on the
// changes of one transaction (PostgreSQL has none). False with the
// server's output on stderr when it did not come up. A non-empty
// `mount_ini` is the server's map of logical folders (SETUP/mount.ini).
// With QV_BENCH_SERVER_CPUS set (a taskset list such as "6-7"), every
// thread of process `pid` and of its children moves onto those processors,
// so that the servers and the benchmark's clients do not share them.
// QV_BENCH_QOVA names another server binary (a saved build to compare with).
inline void pin_server(pid_t pid) {
  const char* cpus = getenv("QV_BENCH_SERVER_CPUS");
  if (!cpus || !*cpus || pid <= 0) return;
  std::string p = std::to_string(pid), list = cpus;
  std::string cmd = "for t in " + p + " $(pgrep -P " + p + "); do taskset -a -cp '" + list + "' $t; done > /dev/null 2>&1";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not pin %s to %s\n", p.c_str(), cpus);
}

inline bool start_qova(Qova& q, const std::string& extra_ini, const std::string& mount_ini = "") {
  q.dir = std::make_unique<qvtest::TempDir>();
  const std::string& dir = q.dir->path();
  mkdir((dir + "/SETUP").c_str(), 0770);
  std::ofstream(dir + "/SETUP/qova.ini") << "max_trans_modify = 0;\n" << extra_ini;
  if (!mount_ini.empty()) std::ofstream(dir + "/SETUP/mount.ini") << mount_ini;
  std::string prog = qvtest::program_path_in(dir);
  qvtest::use_sysdba_password(kPassword);
  q.port = qvtest::listen_port_in(dir);
  std::string out = dir + "/out.txt";
  const char* other = getenv("QV_BENCH_QOVA");
  q.pid = qvtest::spawn_server(other && *other ? other : QOVA_BIN, prog, {"-child"}, dir, out);
  if (qvtest::wait_for_output(out, "Listening at port", 1, kStartTimeoutMs)) {
    pin_server(q.pid);
    q.starts = 1;
    return true;
  }
  fprintf(stderr, "qova did not start:\n%s\n", qvtest::read_file(out).c_str());
  kill(q.pid, SIGKILL);
  qvtest::wait_status(q.pid, kStartTimeoutMs);
  q.pid = -1;
  return false;
}

inline void stop_qova(Qova& q) {
  if (q.pid > 0) {
    kill(q.pid, SIGTERM);
    qvtest::wait_status(q.pid, kStartTimeoutMs);
  }
  q.pid = -1;
  q.dir.reset();
}

// Shuts the server down cleanly (SIGTERM), keeping its folder. False when
// it did not end in time.
inline bool shut_qova(Qova& q) {
  if (q.pid <= 0 || !q.dir) return false;
  kill(q.pid, SIGTERM);
  int status = qvtest::wait_status(q.pid, kStartTimeoutMs);
  q.pid = -1;
  return status != -1;
}

// Starts the server again on the folder of a shut one; returns once the
// process is spawned.
inline void spawn_qova(Qova& q) {
  const std::string& dir = q.dir->path();
  const char* other = getenv("QV_BENCH_QOVA");
  q.pid = qvtest::spawn_server(other && *other ? other : QOVA_BIN, dir + "/bin/qova", {"-child"}, dir, dir + "/out.txt");
}

inline bool respawn_qova(Qova& q) {
  if (!shut_qova(q)) return false;
  spawn_qova(q);
  return true;
}

// respawn_qova, then waits until it listens again.
inline bool restart_qova(Qova& q) {
  if (!respawn_qova(q)) return false;
  if (!qvtest::wait_for_output(q.dir->path() + "/out.txt", "Listening at port", q.starts + 1, kStartTimeoutMs)) {
    fprintf(stderr, "qova did not start again\n");
    return false;
  }
  ++q.starts;
  pin_server(q.pid);
  return true;
}

// The end of the server's output, for a failure report.
inline std::string qova_output_tail(const Qova& q) {
  if (!q.dir) return "";
  std::string log = qvtest::read_file(q.dir->path() + "/out.txt");
  return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

inline RDBC* connect_qova(const Qova& q) { return qvclient::connect("127.0.0.1", q.port, "SYSTEM", "SYSDBA", kPassword); }

// The two servers of a comparison and a connection to each.
struct Pair {
  Qova qova;
  RDBC* qv = nullptr;
  pg_cluster::Cluster pg;
  PGconn* pgc = nullptr;
};

// Closes both connections and stops both servers.
inline void stop_pair(Pair& p) {
  if (p.qv) qvclient::disconnect(p.qv);
  p.qv = nullptr;
  stop_qova(p.qova);
  if (p.pgc) PQfinish(p.pgc);
  p.pgc = nullptr;
  pg_cluster::stop(p.pg);
}

inline void start_pg(pg_cluster::Cluster& pg, const std::string& extra_settings = "") {
  pg_cluster::start(pg, kPassword, "-c fsync=on -c synchronous_commit=on " + extra_settings);
  if (pg.up) pin_server(static_cast<pid_t>(atol(qvtest::read_file(pg.data + "/postmaster.pid").c_str())));
}

inline bool restart_pg(pg_cluster::Cluster& pg) {
  if (!pg_cluster::restart(pg)) return false;
  pin_server(static_cast<pid_t>(atol(qvtest::read_file(pg.data + "/postmaster.pid").c_str())));
  return true;
}

inline bool qv_ok(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok) fprintf(stderr, "qova: %s\n%s\n", sql.substr(0, 200).c_str(), o.error.c_str());
  return o.ok;
}

// Rows inserted, updated or deleted by one statement; -1 on an error.
inline int64_t qv_run_count(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok) fprintf(stderr, "qova: %s\n%s\n", sql.substr(0, 200).c_str(), o.error.c_str());
  return o.ok ? o.count : -1;
}

// A memory context for the replies of one step, released afterwards, as a
// client reading many rows would keep its memory flat.
class ReplyMem {
 public:
  ReplyMem() {
    init_bin_mem(&mem_, 64 * 1024, false, nullptr);
    thd_ = curr_thd();
    saved_ = thd_->cur_mem;
    thd_->cur_mem = &mem_.head;
  }
  ~ReplyMem() {
    thd_->cur_mem = saved_;
    mem_.head.clear(&mem_.head);
  }
  ReplyMem(const ReplyMem&) = delete;
  ReplyMem& operator=(const ReplyMem&) = delete;

 private:
  BinMem mem_;
  Thd* thd_;
  MemCtx* saved_;
};

// The benchmark rows 0..n-1 of a table (id BIGINT, k INT, v INT, s
// VARCHAR): k a permutation of the ids, v in 0..99, s "row<id>".
inline int64_t bench_k(int64_t i, int64_t n) { return (i * 7919) % n; }

// Loads those rows through `sql` (four "?" markers) as parameter arrays of
// the link client, `per_request` rows a request: the rows changed, -1 on
// an error.
inline int64_t qv_array_load(RDBC* c, const std::string& sql, int64_t n, int64_t per_request) {
  std::vector<int64_t> ids, ks;
  std::vector<int32_t> kk, vs;
  std::vector<std::string> texts;
  std::vector<DlParam> values;
  int64_t done = 0;
  for (int64_t first = 0; first < n; first += per_request) {
    int64_t rows = std::min(per_request, n - first);
    ids.resize(rows);
    kk.resize(rows);
    vs.resize(rows);
    texts.resize(rows);
    values.clear();
    for (int64_t r = 0; r < rows; ++r) {
      int64_t i = first + r;
      ids[r] = i;
      kk[r] = static_cast<int32_t>(bench_k(i, n));
      vs[r] = static_cast<int32_t>(i % 100);
      texts[r] = "row" + std::to_string(i);
      values.push_back({TYPE_BIGINT, 8, &ids[r]});
      values.push_back({TYPE_INTEGER, 4, &kk[r]});
      values.push_back({TYPE_INTEGER, 4, &vs[r]});
      values.push_back({TYPE_CHAR, static_cast<int32_t>(texts[r].size()), texts[r].data()});
    }
    ReplyMem mem;
    try {
      DBLkResult* res = dl_execute_params(c, sql.c_str(), 4, static_cast<int32_t>(rows), values.data());
      if (!res->success) {
        fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), res->err_text ? res->err_text : "failure");
        return -1;
      }
      done += res->kind == DL_INSERT ? res->insert_count : res->update_count;
    } catch (QVEx&) {
      fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), curr_thd()->err_text);
      return -1;
    }
  }
  return done;
}

// The same rows (ids from first on) into PostgreSQL with COPY FROM STDIN,
// 1 MB a piece.
inline int64_t pg_copy(PGconn* c, const char* table, int64_t n, int64_t first = 0) {
  PGresult* r = PQexec(c, (std::string("COPY ") + table + " FROM STDIN").c_str());
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!ok) return -1;
  std::string buf;
  for (int64_t i = first; i < first + n; ++i) {
    buf += std::to_string(i) + "\t" + std::to_string(bench_k(i, n)) + "\t" + std::to_string(i % 100) + "\trow" +
           std::to_string(i) + "\n";
    if (buf.size() > (1 << 20) || i == first + n - 1) {
      if (PQputCopyData(c, buf.data(), static_cast<int>(buf.size())) != 1) return -1;
      buf.clear();
    }
  }
  if (PQputCopyEnd(c, nullptr) != 1) return -1;
  r = PQgetResult(c);
  ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  while ((r = PQgetResult(c))) PQclear(r);
  return ok ? n : -1;
}


// A table of the benchmark rows with a padding column, on both servers.
struct PaddedTable {
  const char* name;
  const char* qv_pad_type;  // type of the padding column on this server
  const char* pg_pad_type;  // and on PostgreSQL
  const char* pad_column;
  int pad_len;              // the column holds s followed by pad_len copies of its own name's first letter
};

// Starts both servers (this one with `qova_ini` added) and loads `rows`
// benchmark rows into t on each, with an index on k, the padding column
// set by one UPDATE; PostgreSQL's table is then vacuumed, analysed and
// checkpointed. A side that did not start or load is left without its
// connection (p.qv or p.pgc null).
inline void load_pair(Pair& p, const std::string& qova_ini, const PaddedTable& t, int64_t rows) {
  std::string name = t.name, col = t.pad_column, fill = std::string(1, t.pad_column[0]);
  std::string cols = "(id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20), " + col + " ";
  std::string index = "CREATE INDEX " + name + "_k ON " + name + "(k)";
  std::string insert_cols = name + " (id, k, v, s)";
  if (start_qova(p.qova, qova_ini)) {
    p.qv = connect_qova(p.qova);
    if (p.qv && !(qv_ok(p.qv, "CREATE TABLE " + name + " " + cols + t.qv_pad_type + ")") && qv_ok(p.qv, index) &&
                  qv_ok(p.qv, "SET AUTO_COMMIT TO OFF")))
      p.qv = nullptr;
    if (p.qv && (qv_array_load(p.qv, "INSERT INTO " + insert_cols + " VALUES (?, ?, ?, ?)", rows, DL_PARAM_ROWS_MAX) != rows ||
                 !qv_ok(p.qv, "UPDATE " + name + " SET " + col + " = s || REPLICATE('" + fill + "', " +
                                  std::to_string(t.pad_len) + ")") ||
                 !qv_ok(p.qv, "COMMIT")))
      p.qv = nullptr;
  }
  start_pg(p.pg);
  if (!p.pg.up) return;
  p.pgc = pg_cluster::connect(p.pg, kPassword);
  if (!p.pgc) return;
  pg_cluster::exec(p.pgc, "CREATE TABLE " + name + " " + cols + t.pg_pad_type + ")");
  pg_cluster::exec(p.pgc, index);
  if (pg_copy(p.pgc, insert_cols.c_str(), rows) != rows) {
    PQfinish(p.pgc);
    p.pgc = nullptr;
    return;
  }
  pg_cluster::exec(p.pgc, "UPDATE " + name + " SET " + col + " = s || repeat('" + fill + "', " + std::to_string(t.pad_len) + ")");
  pg_cluster::exec(p.pgc, "VACUUM ANALYZE " + name);
  pg_cluster::exec(p.pgc, "CHECKPOINT");
}

// Rows of a query read to the end at the client, every cell looked at
// (present or not), their count in *present when given: -1 on an error.
inline int64_t qv_read_rows(RDBC* c, const std::string& sql, int64_t* present = nullptr) {
  ReplyMem mem;
  try {
    DBLkResult* r = dl_direct_execute(c, sql.c_str());
    int64_t rows = 0, cells = 0;
    while (!r->finished) {
      DlRow* row = dl_next_record(r);
      if (!row) continue;
      ++rows;
      for (int i = 0; i < r->col_count; ++i) cells += var_present(&row->cells[i]);
    }
    if (!r->success) {
      fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), r->err_text ? r->err_text : "failure");
      return -1;
    }
    if (present) *present = cells;
    return rows;
  } catch (QVEx&) {
    return -1;
  }
}

inline int64_t pg_read_rows(PGconn* c, const std::string& sql, int64_t* present = nullptr) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    return -1;
  }
  int64_t rows = PQntuples(r), cells = 0;
  int cols = PQnfields(r);
  for (int64_t i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) cells += !PQgetisnull(r, static_cast<int>(i), j);
  if (present) *present = cells;
  PQclear(r);
  return rows;
}

// Affected-row count of a PostgreSQL command; -1 on an error.
inline int64_t pg_count(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  int64_t n = PQresultStatus(r) == PGRES_COMMAND_OK ? atoll(PQcmdTuples(r)) : -1;
  if (n < 0) fprintf(stderr, "PostgreSQL: %s\n%s", sql.substr(0, 200).c_str(), PQerrorMessage(c));
  PQclear(r);
  return n;
}

}  // namespace sql_pair

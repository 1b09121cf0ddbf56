// Reading captured changes back: a subscriber polling one server's change
// log (BLDIN_POLL_MODIFY_DATA, one partition) beside pg_recvlogical reading
// a test_decoding slot of PostgreSQL 15, on the same workload in the same
// run.
//   read:  QV_MP_ROWS (20,000) rows of (id, v, s) committed first, then
//          read at once: rows/s, and MB/s of what the reader gets (ours:
//          each row's payload and SQL text; PostgreSQL's: decoded lines).
//   wide:  QV_MP_WIDE (5,000) rows of 50 columns, read as SQL texts (ours)
//          and decoded lines (PostgreSQL): texts/s.
//   lag:   a steady load of single-row commits (QV_MP_RATE a second for
//          QV_MP_SECS seconds) read by a poll that waits for new items and
//          by pg_recvlogical streaming: COMMIT answer to the row's arrival
//          at the reader, p50 and p99.
// Ratios are ours / PostgreSQL's (rates: above 1 is faster; lag: below 1
// is shorter). QV_BENCH_QOVA names another server binary.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/pg_cluster.h"
#include "bench/sql_clients.h"
#include "bench/sql_pair.h"
#include "net/wire_msg.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_client.h"

namespace {

using cluster_nodes::env_or;
using sql_pair::kPassword;
using Clock = std::chrono::steady_clock;

const int64_t kRows = env_or("QV_MP_ROWS", 20000);
const int64_t kWide = env_or("QV_MP_WIDE", 5000);
const int64_t kRate = env_or("QV_MP_RATE", 200);
const int64_t kSecs = env_or("QV_MP_SECS", 5);
constexpr int kWideCols = 50;
constexpr const char* kSlot = "qvbench_poll";

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string narrow_row(int64_t i) {
  return std::to_string(i) + ", " + std::to_string(i % 100) + ", 'row " + std::to_string(i) + " of the bench'";
}
std::string wide_cols() {
  std::string s = "(id INT PRIMARY KEY";
  for (int c = 1; c < kWideCols; c++) s += ", c" + std::to_string(c) + (c % 2 ? " INT" : " VARCHAR(20)");
  return s + ")";
}
std::string wide_row(int64_t i) {
  std::string s = std::to_string(i);
  for (int c = 1; c < kWideCols; c++) s += c % 2 ? ", " + std::to_string(i * c) : ", 'v" + std::to_string(c) + "'";
  return s;
}

// Inserts rows [from, to) of row() into table t, `per` rows a transaction.
template <typename Exec>
bool load(Exec exec, const std::string& t, int64_t from, int64_t to, std::string (*row)(int64_t), int64_t per) {
  for (int64_t i = from; i < to; i += per) {
    if (!exec("BEGIN")) return false;
    for (int64_t j = i; j < std::min(to, i + per); j++)
      if (!exec("INSERT INTO " + t + " VALUES (" + row(j) + ")")) return false;
    if (!exec("COMMIT")) return false;
  }
  return true;
}

// ---- our side: polls over the raw wire, read as the bytes come

// A SYSDBA session on the wire.
std::unique_ptr<qvtest::WireClient> wire_session(int port) {
  auto c = std::make_unique<qvtest::WireClient>(port, "127.0.0.1", 120);
  c->put(qvtest::login_text(kPassword));
  if (c->get(1) != "K") return nullptr;
  return c;
}

// What a poll delivered: rows, bytes of DATA and SQL, and the arrival
// time of each key seen in an INSERT text.
struct Delivered {
  int64_t rows = 0, bytes = 0;
  std::string error;
  std::map<int64_t, Clock::time_point> seen;
};

// Reads the reply of a poll from c, decoding messages as bytes arrive;
// sends "." once stop is set (a waiting poll) and reads on to the end.
void read_poll(const qvtest::WireClient& c, Delivered* d, const std::atomic<bool>* stop, bool keys) {
  std::string buf;
  size_t at = 0;
  int columns = 0;
  bool sent_stop = false;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    WireMsg m;
    long used = wire_read(reinterpret_cast<const uint8_t*>(buf.data()) + at, buf.size() - at, columns, &m);
    if (used < 0) {
      d->error = "undecodable reply";
      return;
    }
    if (used > 0) {
      at += static_cast<size_t>(used);
      if (m.tag == 'A') columns = static_cast<int>(m.items.size());
      if (m.tag == 'E') d->error = m.text;
      if (m.tag == 'K') return;
      if (m.tag == 'R' && m.values.size() == 14) {
        d->rows++;
        const std::string sql = m.values[13].value_or("");
        d->bytes += static_cast<int64_t>(m.values[12].value_or("").size() + sql.size());
        if (keys && m.values[1].value_or("") == std::string("\0\0\0\1", 4)) {  // ACTION 1, big-endian
          size_t v = sql.find("VALUES (");
          if (v != std::string::npos) d->seen.emplace(atoll(sql.c_str() + v + 8), Clock::now());
        }
      }
      continue;
    }
    if (at > (1 << 20)) {
      buf.erase(0, at);
      at = 0;
    }
    if (stop && stop->load() && !sent_stop) {
      c.put(".");
      sent_stop = true;
    }
    struct pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(c.fd, chunk.data(), chunk.size());
    if (n <= 0) {
      d->error = "connection closed";
      return;
    }
    buf.append(chunk.data(), static_cast<size_t>(n));
  }
}

std::string poll_sql(const char* subs, int64_t limit, int save, int mode) {
  return "EXECUTE mp_poll('" + std::string(subs) + "', 0, NULL, " + std::to_string(limit) + ", " +
         std::to_string(save) + ", -1, 0, " + std::to_string(mode) + ")";
}

// One poll to the end of the data; save moves the subscriber past it.
Delivered poll_all(const qvtest::WireClient& c, const char* subs, int save, int mode, bool keys = false) {
  c.put(qvtest::request(poll_sql(subs, 1LL << 50, save, mode)));
  Delivered d;
  read_poll(c, &d, nullptr, keys);
  return d;
}

// ---- PostgreSQL's side

bool pg_exec(PGconn* c, const std::string& sql) { return sql_pair::pg_ok(c, sql); }

std::string pg_value(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

// Drops the slot once its reader is gone (the sender ends a moment after
// pg_recvlogical): polled quietly for up to 5 s.
bool drop_slot(PGconn* c) {
  for (int i = 0; i < 50; i++) {
    PGresult* r = PQexec(c, (std::string("SELECT pg_drop_replication_slot('") + kSlot + "')").c_str());
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (ok) return true;
    usleep(100000);
  }
  return false;
}

// pg_recvlogical on the slot writing to the pipe's write end; with endpos
// it ends there.
pid_t start_recvlogical(const pg_cluster::Cluster& pg, int out_fd, const std::string& endpos) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  dup2(out_fd, 1);
  setenv("PGPASSWORD", kPassword, 1);
  std::string port = std::to_string(pg.port);
  std::string bin = std::string(pg_cluster::kPgBin) + "/pg_recvlogical";
  std::vector<const char*> args = {"pg_recvlogical", "-h", "127.0.0.1", "-p", port.c_str(), "-U", "bench", "-d",
                                   "postgres", "--slot", kSlot, "--start", "-f", "-", "-s", "1"};
  if (!endpos.empty()) {
    args.push_back("-E");
    args.push_back(endpos.c_str());
  }
  args.push_back(nullptr);
  execv(bin.c_str(), const_cast<char* const*>(args.data()));
  _exit(127);
}

// Reads decoded lines from fd until it closes or stop is set: counts
// INSERT lines and bytes, and notes the arrival of each id.
void read_decoded(int fd, Delivered* d, const std::atomic<bool>* stop, bool keys) {
  std::string buf;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    struct pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r <= 0) {
      if (stop && stop->load()) return;
      continue;
    }
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) return;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0, nl;
    auto now = Clock::now();
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      const char* line = buf.c_str() + start;
      d->bytes += static_cast<int64_t>(nl - start + 1);
      const char* ins = strstr(line, ": INSERT: id[");
      if (ins && ins < buf.c_str() + nl) {
        d->rows++;
        if (keys) {
          const char* v = strchr(ins, ':');
          v = v ? strchr(v + 1, ':') : nullptr;  // past "INSERT:"
          v = v ? strchr(v + 1, ':') : nullptr;  // past "id[...]"
          if (v) d->seen.emplace(atoll(v + 1), now);
        }
      }
      start = nl + 1;
    }
    buf.erase(0, start);
  }
}

// Creates the slot, runs work (the load), then decodes everything up to the
// WAL end: the seconds of the decoding read alone.
bool pg_read_after(PGconn* c, const pg_cluster::Cluster& pg, const std::function<bool()>& work, Delivered* d,
                   double* took) {
  if (!pg_exec(c, std::string("SELECT pg_create_logical_replication_slot('") + kSlot + "', 'test_decoding')"))
    return false;
  bool ok = work();
  std::string end = pg_value(c, "SELECT pg_current_wal_lsn()");
  int fds[2];
  if (!ok || end.empty() || pipe(fds) != 0) return false;
  auto t0 = Clock::now();
  pid_t pid = start_recvlogical(pg, fds[1], end);
  close(fds[1]);
  read_decoded(fds[0], d, nullptr, false);
  *took = secs(t0, Clock::now());
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return drop_slot(c);
}

// ---- the steady load and its lag

struct Loaded {
  std::map<int64_t, Clock::time_point> committed;  // key -> COMMIT answered
  bool ok = true;
};

// Single-row commits of keys from `first`, kRate a second for kSecs.
template <typename Exec>
Loaded steady_load(Exec exec, const std::string& t, int64_t first) {
  Loaded l;
  auto t0 = Clock::now();
  int64_t n = kRate * kSecs;
  for (int64_t i = 0; i < n; i++) {
    auto due = t0 + std::chrono::microseconds(i * 1000000 / kRate);
    std::this_thread::sleep_until(due);
    int64_t k = first + i;
    if (!exec("INSERT INTO " + t + " VALUES (" + narrow_row(k) + ")")) {
      l.ok = false;
      return l;
    }
    l.committed.emplace(k, Clock::now());
  }
  return l;
}

// p50 and p99 of arrival - commit in ms over the committed keys; missing
// keys counted in *missing.
void lag_of(const Loaded& l, const Delivered& d, double* p50, double* p99, int64_t* missing) {
  std::vector<double> ms;
  *missing = 0;
  for (const auto& [k, t] : l.committed) {
    auto it = d.seen.find(k);
    if (it == d.seen.end()) {
      (*missing)++;
      continue;
    }
    ms.push_back(std::max(0.0, secs(t, it->second) * 1000));
  }
  std::sort(ms.begin(), ms.end());
  *p50 = ms.empty() ? -1 : ms[ms.size() / 2];
  *p99 = ms.empty() ? -1 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_ModiPoll(benchmark::State& state) {
  qvtest::ThdScope scope;
  sql_pair::Qova q;
  if (!sql_pair::start_qova(q, "modify_log_parti_num = 1;\n")) return state.SkipWithError("qova did not start");
  RDBC* qv = sql_pair::connect_qova(q);
  auto qv_exec = [&](const std::string& sql) { return sql_pair::qv_ok(qv, sql); };
  bool ok = qv && qv_exec("SET AUTO_COMMIT TO ON");
  for (const std::string& sql :
       {std::string("CREATE PROCEDURE mp_source(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE"),
        std::string("CREATE PROCEDURE mp_subs(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER"),
        std::string("CREATE PROCEDURE mp_poll(s VARCHAR, p INTEGER, f VARCHAR, lim BIGINT, sv INTEGER, fno INTEGER, "
                    "off BIGINT, m INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA"),
        std::string("CREATE TABLE mp (id BIGINT PRIMARY KEY, v INT, s VARCHAR(40))"), "CREATE TABLE mpw " + wide_cols(),
        std::string("EXECUTE mp_source('SYSDBA', 'MP')"), std::string("EXECUTE mp_source('SYSDBA', 'MPW')"),
        std::string("EXECUTE mp_subs('MPS', 'SYSDBA')")})
    ok = ok && qv_exec(sql);
  std::unique_ptr<qvtest::WireClient> w = ok ? wire_session(q.port) : nullptr;
  if (!w) {
    fprintf(stderr, "%s\n", sql_pair::qova_output_tail(q).c_str());
    if (qv) qvclient::disconnect(qv);
    sql_pair::stop_qova(q);
    return state.SkipWithError("the tables were not made");
  }
  pg_cluster::Cluster pg;
  sql_pair::start_pg(pg, "-c wal_level=logical -c max_replication_slots=4 -c max_wal_senders=4");
  PGconn* pgc = pg.up ? pg_cluster::connect(pg, kPassword) : nullptr;
  auto pgx = [&](const std::string& sql) { return pg_exec(pgc, sql); };
  if (pgc && !(pgx("CREATE TABLE mp (id BIGINT PRIMARY KEY, v INT, s VARCHAR(40))") &&
               pgx("CREATE TABLE mpw " + wide_cols()))) {
    PQfinish(pgc);
    pgc = nullptr;
  }
  if (!pgc) fprintf(stderr, "PostgreSQL 15 did not start: its runs are left out\n");

  std::string failed;
  double rate[2][3] = {}, mbs[2] = {}, p50[2] = {-1, -1}, p99[2] = {-1, -1};
  int64_t missing[2] = {0, 0};
  for (auto _ : state) {
    // read
    poll_all(*w, "MPS", 1, 0);  // past the definitions
    if (!load(qv_exec, "mp", 0, kRows, narrow_row, 1000)) failed = "our load";
    auto t0 = Clock::now();
    Delivered d = poll_all(*w, "MPS", 1, 0);
    double took = secs(t0, Clock::now());
    if (failed.empty() && (!d.error.empty() || d.rows < kRows)) failed = "our read: " + d.error;
    rate[0][0] = d.rows / took;
    mbs[0] = d.bytes / took / 1e6;
    if (pgc && failed.empty()) {
      Delivered e;
      double t = 0;
      if (!pg_read_after(pgc, pg, [&] { return load(pgx, "mp", 0, kRows, narrow_row, 1000); }, &e, &t) ||
          e.rows < kRows)
        failed = "PostgreSQL's read";
      rate[1][0] = e.rows / t;
      mbs[1] = e.bytes / t / 1e6;
    }
    // wide
    if (failed.empty() && !load(qv_exec, "mpw", 0, kWide, wide_row, 500)) failed = "our wide load";
    t0 = Clock::now();
    d = poll_all(*w, "MPS", 1, 1);
    took = secs(t0, Clock::now());
    if (failed.empty() && (!d.error.empty() || d.rows < kWide)) failed = "our wide read: " + d.error;
    rate[0][1] = d.rows / took;
    if (pgc && failed.empty()) {
      Delivered e;
      double t = 0;
      if (!pg_read_after(pgc, pg, [&] { return load(pgx, "mpw", 0, kWide, wide_row, 500); }, &e, &t) ||
          e.rows < kWide)
        failed = "PostgreSQL's wide read";
      rate[1][1] = e.rows / t;
    }
    if (!failed.empty()) break;
    // lag: ours, a poll waiting for new items
    std::atomic<bool> stop{false};
    Delivered live;
    w->put(qvtest::request(poll_sql("MPS", 0, 1, 1)));
    std::thread reader([&] { read_poll(*w, &live, &stop, true); });
    Loaded l = steady_load(qv_exec, "mp", kRows);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    reader.join();
    if (!l.ok || !live.error.empty()) failed = "our lag run: " + live.error;
    lag_of(l, live, &p50[0], &p99[0], &missing[0]);
    if (pgc && failed.empty()) {
      int fds[2];
      if (!pgx(std::string("SELECT pg_create_logical_replication_slot('") + kSlot + "', 'test_decoding')") ||
          pipe(fds) != 0) {
        failed = "PostgreSQL's slot";
        break;
      }
      pid_t pid = start_recvlogical(pg, fds[1], "");
      close(fds[1]);
      std::atomic<bool> pstop{false};
      Delivered plive;
      std::thread preader([&] { read_decoded(fds[0], &plive, &pstop, true); });
      Loaded pl = steady_load(pgx, "mp", kRows);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(pid, SIGTERM);
      int st = 0;
      waitpid(pid, &st, 0);
      pstop = true;
      preader.join();
      close(fds[0]);
      if (!pl.ok) failed = "PostgreSQL's lag run";
      lag_of(pl, plive, &p50[1], &p99[1], &missing[1]);
      if (!drop_slot(pgc)) failed = "PostgreSQL's slot stayed";
    }
  }
  if (failed.empty()) {
    printf("\n%-12s %12s %10s %14s %10s %10s %8s   (%lld rows read, %lld of %d columns, %lld a second for %lld s)\n",
           "side", "rows/s", "MB/s", "wide texts/s", "lag p50", "lag p99", "missing", static_cast<long long>(kRows),
           static_cast<long long>(kWide), kWideCols, static_cast<long long>(kRate), static_cast<long long>(kSecs));
    const char* names[] = {"qova poll", "pg_recvlog"};
    for (int k = 0; k < (pgc ? 2 : 1); k++)
      printf("%-12s %12.0f %10.2f %14.0f %8.2fms %8.2fms %8lld\n", names[k], rate[k][0], mbs[k], rate[k][1], p50[k],
             p99[k], static_cast<long long>(missing[k]));
    state.counters["rows_s"] = rate[0][0];
    state.counters["MB_s"] = mbs[0];
    state.counters["wide_texts_s"] = rate[0][1];
    state.counters["lag_p50_ms"] = p50[0];
    state.counters["lag_p99_ms"] = p99[0];
    if (pgc) {
      printf("ratios ours/PostgreSQL: rows/s %.2f, MB/s %.2f, wide texts/s %.2f, lag p50 %.2f, lag p99 %.2f\n",
             rate[0][0] / rate[1][0], mbs[0] / mbs[1], rate[0][1] / rate[1][1], p50[0] / p50[1], p99[0] / p99[1]);
      state.counters["rows_ratio"] = rate[0][0] / rate[1][0];
      state.counters["wide_ratio"] = rate[0][1] / rate[1][1];
      state.counters["lag_p50_ratio"] = p50[0] / p50[1];
    }
    fflush(stdout);
  } else {
    fprintf(stderr, "%s\n", sql_pair::qova_output_tail(q).c_str());
  }
  w.reset();
  qvclient::disconnect(qv);
  sql_pair::stop_qova(q);
  if (pgc) PQfinish(pgc);
  pg_cluster::stop(pg);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
}

}  // namespace

BENCHMARK(BM_ModiPoll)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

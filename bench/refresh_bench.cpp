// A fast snapshot refresh against a complete one, between two servers of this
// build joined by a database link, both committing durably. Untimed set-up:
// QV_REFRESH_ROWS rows (default 1,000,000) of src (id, k, v, s) on the
// remote server, a link to it on the local one, a fast snapshot brought up
// to date, then one UPDATE of every tenth remote row. Timed, by the local
// server's trace of each refresh (begin to commit, the system job runs it):
//   fast      the refresh that applies the tenth changed;
//   complete  a complete refresh of a copy that already holds every row
//             (emptied and reloaded).
// The ratio printed is complete / fast.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;

constexpr int kRemotePort = 23101;
constexpr int kLocalPort = 23102;
constexpr int kWaitSecs = 1800;

const char* const kIni =
    "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
    "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 1024;\n"
    "data_buff_mem = 256;\n";

int64_t row_count() { return rows_from_env("QV_REFRESH_ROWS", 1000, 1000000); }

int64_t value_of(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok || o.rows.empty() || o.rows[0].empty()) return -1;
  return atoll(o.rows[0][0].c_str());
}

template <class F>
bool wait_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSecs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A refresh as the local server traced it.
struct Refresh {
  bool fast;
  int64_t rows, us;
};

// The refreshes of snapshot `id` in the trace, in order.
std::vector<Refresh> refreshes(const Qova& q, int64_t id) {
  std::vector<Refresh> out;
  std::ifstream in(q.dir->path() + "/QVLOG/TRACE.LOG");
  std::string line, key = "snapshot " + std::to_string(id) + " of database ";
  while (std::getline(in, line)) {
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    size_t colon = line.find(": ", at);
    if (colon == std::string::npos) continue;
    char kind[16] = "";
    long long rows = 0, us = 0;
    if (sscanf(line.c_str() + colon + 2, "%15s refresh, %lld rows in %lld us", kind, &rows, &us) != 3) continue;
    out.push_back({std::string(kind) == "fast", rows, us});
  }
  return out;
}

int64_t snapshot_id(RDBC* l, const std::string& name) {
  return value_of(l, "SELECT SNAPSHOT_ID FROM SYS_SNAPSHOTS WHERE SNAPSHOT_NAME = '" + name + "'");
}

struct Result {
  double fast_s = 0, complete_s = 0;
  int64_t fast_rows = 0, complete_rows = 0;
};

bool run(Result& res, int64_t n) {
  Qova remote, local;
  if (!start_qova(remote, std::string(kIni) + "listen_port = " + std::to_string(kRemotePort) + ";\n")) return false;
  struct Stop {
    Qova& r;
    Qova& l;
    ~Stop() {
      stop_qova(l);
      stop_qova(r);
    }
  } stop{remote, local};
  if (!start_qova(local, std::string(kIni) + "listen_port = " + std::to_string(kLocalPort) + ";\n")) return false;
  RDBC* r = connect_qova(remote);
  RDBC* l = connect_qova(local);
  if (!r || !l) return false;
  struct Close {
    RDBC* r;
    RDBC* l;
    ~Close() {
      qvclient::disconnect(r);
      qvclient::disconnect(l);
    }
  } close{r, l};
  const std::string cols = "(id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))";
  if (!qv_ok(r, "CREATE TABLE src " + cols) || qv_array_load(r, "INSERT INTO src VALUES (?, ?, ?, ?)", n, 1000) != n)
    return false;
  if (!qv_ok(l, "CREATE DATABASE LINK rl CONNECT TO '127.0.0.1:" + std::to_string(remote.port) +
                    "/SYSTEM' USER SYSDBA IDENTIFIED BY '" + kPassword + "'") ||
      !qv_ok(l, "CREATE TABLE fcp " + cols) || !qv_ok(l, "CREATE TABLE ccp " + cols) ||
      !qv_ok(l, "CREATE SNAPSHOT fcp ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM src@rl"))
    return false;
  int64_t fid = snapshot_id(l, "FCP");
  if (!wait_until([&] { return value_of(l, "SELECT COUNT(*) FROM fcp") == n; })) return false;
  size_t before = refreshes(local, fid).size();

  if (!qv_ok(r, "UPDATE src SET v = v + 1 WHERE MOD(id, 10) = 0")) return false;
  int64_t want = value_of(r, "SELECT SUM(v) FROM src");
  if (!wait_until([&] { return value_of(l, "SELECT SUM(v) FROM fcp") == want; })) return false;
  // The changes may come in more than one refresh when the update committed
  // during one: every refresh with rows after the copy was whole counts.
  std::vector<Refresh> f = refreshes(local, fid);
  for (size_t i = before; i < f.size(); i++)
    if (f[i].rows > 0) {
      res.fast_rows += f[i].rows;
      res.fast_s += static_cast<double>(f[i].us) / 1e6;
    }
  qv_ok(l, "DROP SNAPSHOT fcp");

  // The first complete refresh fills the empty copy; the second empties and
  // reloads it, as every later one does.
  if (!qv_ok(l, "CREATE SNAPSHOT ccp ON PREBUILT TABLE REFRESH COMPLETE PERIOD 1 SECOND AS SELECT * FROM src@rl"))
    return false;
  int64_t cid = snapshot_id(l, "CCP");
  if (!wait_until([&] { return refreshes(local, cid).size() >= 2; })) return false;
  Refresh c = refreshes(local, cid)[1];
  res.complete_rows = c.rows;
  res.complete_s = static_cast<double>(c.us) / 1e6;
  return res.fast_rows >= n / 10 && res.complete_rows == n;
}

void BM_FastAgainstComplete(benchmark::State& state) {
  qvclient::init_program();
  g_nio_timeout = 0;
  qvtest::ThdScope scope;
  int64_t n = row_count();
  Result res;
  for (auto _ : state) {
    if (!run(res, n)) {
      state.SkipWithError("the refresh run failed");
      return;
    }
    state.SetIterationTime(res.fast_s);
  }
  state.counters["fast_s"] = res.fast_s;
  state.counters["complete_s"] = res.complete_s;
  state.counters["fast_rows"] = static_cast<double>(res.fast_rows);
  state.counters["complete_rows"] = static_cast<double>(res.complete_rows);
  printf("\n%lld rows, a tenth changed\n", static_cast<long long>(n));
  printf("%-26s %10.3f s  (%lld change rows)\n", "fast refresh", res.fast_s, static_cast<long long>(res.fast_rows));
  printf("%-26s %10.3f s  (%lld rows)\n", "complete refresh", res.complete_s,
         static_cast<long long>(res.complete_rows));
  if (res.fast_s > 0) printf("%-26s %10.2f\n", "complete/fast", res.complete_s / res.fast_s);
  fflush(stdout);
}

BENCHMARK(BM_FastAgainstComplete)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

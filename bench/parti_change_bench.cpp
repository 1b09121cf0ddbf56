// Partition changes of a large table beside PostgreSQL 15 declarative
// partitions in the same run, both durable (bench/sql_pair.h). The table
// holds QV_PARTI_ROWS rows (default 1,000,000) in 10 RANGE partitions of
// equal size on k, with two local indexes (on v and on s; PostgreSQL: an
// index on the partitioned table, one per partition):
//   drop partition     - ALTER TABLE big DROP PARTITION P5 against
//                        ALTER TABLE big DETACH PARTITION big_p5 and
//                        DROP TABLE big_p5;
//   truncate partition - ALTER TABLE big TRUNCATE PARTITION P6 against
//                        TRUNCATE big_p6.
// Ours pauses 3 s before it empties each local index partition, a wait the
// server keeps for scans of the index to drain (2 indexes: 6 s); the ratio is
// given with and without it. The table is loaded untimed in one transaction.
// Times are wall clock at the client; ratio = PostgreSQL time / ours (>= 1:
// as fast or faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;
constexpr int kParts = 10;
constexpr int kLocalIndexes = 2;
constexpr double kPauseSecs = 3.0;  // per local index, before its partition is emptied

int64_t row_count() {
  const char* env = getenv("QV_PARTI_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n >= kBatch * kParts ? n / (kBatch * kParts) * (kBatch * kParts) : 1000000;
}

std::string batch(int64_t first) {
  std::string sql = "INSERT INTO big VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row" +
           std::to_string(i) + "')";
  return sql;
}

struct Session {
  std::function<bool(const std::string&)> exec;
  std::function<bool(const std::vector<std::string>&)> in_transaction;
};

struct Step {
  const char* name;
  std::function<std::vector<std::string>(int side)> sqls;  // 0: ours, 1: PostgreSQL
  double pause;                                            // ours: seconds of fixed waits
  double secs[2] = {0, 0};
};

Step steps[] = {
    {"drop partition",
     [](int side) {
       return side == 0 ? std::vector<std::string>{"ALTER TABLE big DROP PARTITION P5"}
                        : std::vector<std::string>{"ALTER TABLE big DETACH PARTITION big_p5", "DROP TABLE big_p5"};
     },
     0},
    {"truncate partition",
     [](int side) {
       return std::vector<std::string>{side == 0 ? "ALTER TABLE big TRUNCATE PARTITION P6" : "TRUNCATE big_p6"};
     },
     kLocalIndexes * kPauseSecs},
};

struct Servers : Pair {
  int64_t rows = 0;
  Session side[2];
  bool up[2] = {false, false};
};
Servers* servers = nullptr;

bool load(int side, const Session& s, int64_t n) {
  int64_t per = n / kParts;
  if (side == 0) {
    std::string sql = "CREATE TABLE big (k BIGINT, v INT, s VARCHAR(20)) PARTITION BY RANGE (k) PARTITIONS (";
    for (int p = 0; p < kParts; ++p)
      sql += (p ? ", P" : "P") + std::to_string(p) + " VALUES LESS THAN (" + std::to_string(per * (p + 1)) + ")";
    if (!s.exec(sql + ")")) return false;
  } else {
    if (!s.exec("CREATE TABLE big (k BIGINT, v INT, s VARCHAR(20)) PARTITION BY RANGE (k)")) return false;
    for (int p = 0; p < kParts; ++p)
      if (!s.exec("CREATE TABLE big_p" + std::to_string(p) + " PARTITION OF big FOR VALUES FROM (" +
                  std::to_string(per * p) + ") TO (" + std::to_string(per * (p + 1)) + ")"))
        return false;
  }
  std::vector<std::string> sqls;
  for (int64_t i = 0; i < n; i += kBatch) sqls.push_back(batch(i));
  const char* local = side == 0 ? " LOCAL" : "";
  return s.in_transaction(sqls) && s.exec(std::string("CREATE INDEX big_v ON big (v)") + local) &&
         s.exec(std::string("CREATE INDEX big_s ON big (s)") + local);
}

void stop_servers() {
  if (!servers) return;
  stop_pair(*servers);
}

void print_ratios();

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    g_nio_timeout = 0;  // a change of a large table may take longer than the reply timeout
    servers = new Servers;
    Servers& s = *servers;
    s.rows = row_count();
    s.side[0].exec = [&s](const std::string& sql) { return qv_ok(s.qv, sql); };
    s.side[0].in_transaction = [&s](const std::vector<std::string>& sqls) {
      if (!qv_ok(s.qv, "SET AUTO_COMMIT TO OFF")) return false;
      for (const std::string& sql : sqls)
        if (!qv_ok(s.qv, sql)) return false;
      return qv_ok(s.qv, "COMMIT") && qv_ok(s.qv, "SET AUTO_COMMIT TO ON");
    };
    s.side[1].exec = [&s](const std::string& sql) { return pg_ok(s.pgc, sql); };
    s.side[1].in_transaction = [&s](const std::vector<std::string>& sqls) {
      if (!pg_ok(s.pgc, "BEGIN")) return false;
      for (const std::string& sql : sqls)
        if (!pg_ok(s.pgc, sql)) return false;
      return pg_ok(s.pgc, "COMMIT");
    };
    // Room for the rows, their indexes and the load's undo; a buffer cache
    // of 128 MB (PostgreSQL's default shared_buffers).
    if (start_qova(s.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 2048;\n"
                           "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 1024;\n"
                           "data_buff_mem = 128;\n")) {
      s.qv = connect_qova(s.qova);
      s.up[0] = s.qv && load(0, s.side[0], s.rows);
    }
    start_pg(s.pg);
    if (s.pg.up) s.pgc = pg_cluster::connect(s.pg, kPassword);
    s.up[1] = s.pgc && load(1, s.side[1], s.rows);
    atexit(stop_servers);
    atexit(print_ratios);  // runs before stop_servers
  });
  return *servers;
}

// Each step runs once on each side, ours first; a step works on what the
// steps before it left.
void BM_Step(benchmark::State& state) {
  Servers& s = start_once();
  int side = static_cast<int>(state.range(1));
  if (!s.up[side])
    return state.SkipWithError(side == 0 ? "server did not start or take the rows"
                                         : "PostgreSQL 15 is not installed or did not start");
  Step& step = steps[state.range(0)];
  state.SetLabel(std::string(side == 0 ? "qova " : "pg ") + step.name);
  std::vector<std::string> sqls = step.sqls(side);
  double secs = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (const std::string& sql : sqls) ok = ok && s.side[side].exec(sql);
    secs = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1;
    state.SetIterationTime(secs > 0 ? secs : 1e-9);
  }
  if (secs < 0) {
    if (side == 0) fprintf(stderr, "server output (end):\n%s\n", qova_output_tail(s.qova).c_str());
    return state.SkipWithError("statement failed");
  }
  step.secs[side] = secs;
}

const bool registered = [] {
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(steps)); ++i)
    for (int side = 0; side < 2; ++side)
      benchmark::RegisterBenchmark("BM_Step", BM_Step)->Args({i, side})->Iterations(1)->UseManualTime()->Unit(
          benchmark::kMillisecond);
  return true;
}();

void print_ratios() {
  printf("\n%-20s %10s %10s %8s %14s   (%lld rows in %d partitions, %d local indexes)\n", "step", "qova ms", "pg ms",
         "pg/qova", "without pauses", static_cast<long long>(servers ? servers->rows : 0), kParts, kLocalIndexes);
  for (const Step& st : steps) {
    if (st.secs[0] > 0 && st.secs[1] > 0) {
      double bare = st.secs[0] - st.pause;
      printf("%-20s %10.1f %10.1f %8.2f", st.name, st.secs[0] * 1e3, st.secs[1] * 1e3, st.secs[1] / st.secs[0]);
      if (st.pause > 0 && bare > 0)
        printf(" %8.1f ms %5.2f", bare * 1e3, st.secs[1] / bare);
      printf("\n");
    } else {
      printf("%-20s (not measured on both sides)\n", st.name);
    }
  }
  fflush(stdout);
}

}  // namespace

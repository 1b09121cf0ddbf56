// DDL beside PostgreSQL 15 in the same run, both durable (bench/sql_pair.h):
//   add column  - ALTER TABLE ... ADD d INT DEFAULT 5 over QV_DDL_ROWS rows
//                 (default 1,000,000; ours rewrites the rows, PostgreSQL 15
//                 keeps a constant default in its catalog without a rewrite);
//   add volatile - the same with a default PostgreSQL must compute per row
//                 (ours: an expression default, also a rewrite);
//   reindex     - every index of the table (primary key and one on v)
//                 rebuilt: REINDEX t.* against REINDEX TABLE;
//   create/drop - CREATE TABLE of 20 columns and DROP TABLE, kCreateDrop
//                 pairs, each statement committed.
// The table is loaded untimed in one transaction. Times are wall clock at
// the client; ratio = PostgreSQL time / ours (>= 1: as fast or faster).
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
constexpr int kCreateDrop = 200;
constexpr int kWideCols = 20;

int64_t row_count() {
  const char* env = getenv("QV_DDL_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n >= kBatch ? n / kBatch * kBatch : 1000000;
}

std::string batch(int64_t first) {
  std::string sql = "INSERT INTO big VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row" +
           std::to_string(i) + "')";
  return sql;
}

std::string wide_table(int i) {
  std::string sql = "CREATE TABLE w" + std::to_string(i) + " (k INT PRIMARY KEY";
  for (int c = 1; c < kWideCols; ++c) sql += ", f" + std::to_string(c) + (c % 2 ? " INT" : " VARCHAR(20)");
  return sql + ")";
}

// One side's one connection: a statement (autocommit), or several in one
// transaction.
struct Session {
  std::function<bool(const std::string&)> exec;
  std::function<bool(const std::vector<std::string>&)> in_transaction;
};

struct Step {
  const char* name;
  std::function<std::vector<std::string>(int side)> sqls;  // 0: ours, 1: PostgreSQL
  double secs[2] = {0, 0};
};

Step steps[] = {
    {"add column", [](int) { return std::vector<std::string>{"ALTER TABLE big ADD d INT DEFAULT 5"}; }},
    {"add volatile",
     [](int side) {
       return std::vector<std::string>{side == 0 ? "ALTER TABLE big ADD e INT DEFAULT 5 + 1"
                                                 : "ALTER TABLE big ADD e INT DEFAULT (random() * 0 + 6)::int"};
     }},
    {"reindex", [](int side) { return std::vector<std::string>{side == 0 ? "REINDEX big.*" : "REINDEX TABLE big"}; }},
    {"create index", [](int) { return std::vector<std::string>{"CREATE INDEX big_s ON big (s)"}; }},
    {"create/drop",
     [](int) {
       std::vector<std::string> v;
       for (int i = 0; i < kCreateDrop; ++i) {
         v.push_back(wide_table(i));
         v.push_back("DROP TABLE w" + std::to_string(i));
       }
       return v;
     }},
    // The table now has three indexes: its key, big_v and big_s.
    {"truncate", [](int) { return std::vector<std::string>{"TRUNCATE TABLE big"}; }},
};

struct Servers : Pair {
  int64_t rows = 0;
  Session side[2];
  bool up[2] = {false, false};
};
Servers* servers = nullptr;

bool load(const Session& s, int64_t n) {
  if (!s.exec("CREATE TABLE big (id BIGINT PRIMARY KEY, v INT, s VARCHAR(20))")) return false;
  std::vector<std::string> sqls;
  for (int64_t i = 0; i < n; i += kBatch) sqls.push_back(batch(i));
  return s.in_transaction(sqls) && s.exec("CREATE INDEX big_v ON big (v)");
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
    g_nio_timeout = 0;  // a rewrite of a large table may take longer than the reply timeout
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
    // Room for the rows, two copies of them and their indexes during a
    // rewrite, and the load's undo; a buffer cache of 128 MB (PostgreSQL's
    // default shared_buffers).
    if (start_qova(s.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 2048;\n"
                           "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 1024;\n"
                           "data_buff_mem = 128;\n")) {
      s.qv = connect_qova(s.qova);
      s.up[0] = s.qv && load(s.side[0], s.rows);
    }
    start_pg(s.pg);
    if (s.pg.up) s.pgc = pg_cluster::connect(s.pg, kPassword);
    s.up[1] = s.pgc && load(s.side[1], s.rows);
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
  printf("\n%-14s %12s %12s %8s   (%lld rows; create/drop: %d pairs)\n", "step", "qova ms", "pg ms", "pg/qova",
         static_cast<long long>(servers ? servers->rows : 0), kCreateDrop);
  for (const Step& st : steps) {
    if (st.secs[0] > 0 && st.secs[1] > 0)
      printf("%-14s %12.1f %12.1f %8.2f\n", st.name, st.secs[0] * 1e3, st.secs[1] * 1e3, st.secs[1] / st.secs[0]);
    else
      printf("%-14s (not measured on both sides)\n", st.name);
  }
  if (steps[3].secs[0] > 0 && steps[3].secs[1] > 0)
    printf("create+drop pairs per second: qova %.0f, pg %.0f\n", kCreateDrop / steps[3].secs[0],
           kCreateDrop / steps[3].secs[1]);
  fflush(stdout);
}

}  // namespace

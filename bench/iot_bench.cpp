// Index-organised tables against PostgreSQL 15 with the same primary key
// after CLUSTER on it, through the native clients, both durable (see
// bench/sql_pair.h). On each side: QV_IOT_ROWS rows (default 1,000,000:
// some forty tablets after their splits) of a BIGINT key and a 100-byte value
// loaded in key order and, into a second table, in a shuffled order, in
// transactions of 1,000 rows (PostgreSQL's CLUSTER counted in its load);
// then 100,000 point look-ups by key and 100 range reads of 1% of the keys. Times are
// wall clock at the client; ratio = PostgreSQL time / ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;
constexpr int kPointQueries = 100000;
constexpr int kRangeQueries = 100;

int64_t row_count() { return rows_from_env("QV_IOT_ROWS", kBatch, 1000 * kBatch); }

// Ours is the side whose link client needs a thread context.
bool ours(const Side& s) { return s.per_thread_context; }

std::string value(int64_t k) {
  std::string v = "v" + std::to_string(k);
  v.resize(100, 'x');
  return v;
}

bool load(const Side& s, void* c, const char* table, const std::vector<int64_t>& keys) {
  for (size_t i = 0; i < keys.size(); i += kBatch) {
    std::vector<std::string> sqls;
    std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
    for (size_t j = i; j < i + kBatch && j < keys.size(); ++j)
      sql += (j == i ? "(" : ",(") + std::to_string(keys[j]) + ",'" + value(keys[j]) + "')";
    sqls.push_back(sql);
    if (!s.in_transaction(c, sqls)) return false;
  }
  if (!ours(s)) return s.exec(c, std::string("CLUSTER ") + table + " USING " + table + "_pkey") &&
                       s.exec(c, std::string("ANALYZE ") + table);
  return true;
}

ClientStep steps[] = {
    {"load in key order", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::vector<int64_t> keys(static_cast<size_t>(n));
       std::iota(keys.begin(), keys.end(), 0);
       return load(s, c, "iot_seq", keys);
     }},
    {"load shuffled", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::vector<int64_t> keys(static_cast<size_t>(n));
       std::iota(keys.begin(), keys.end(), 0);
       std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
       return load(s, c, "iot_rnd", keys);
     }},
    {"point look-ups", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::mt19937_64 rng(11);
       for (int q = 0; q < kPointQueries; ++q)
         if (s.read(c, "SELECT v FROM iot_rnd WHERE k = " + std::to_string(static_cast<int64_t>(rng() % n))) != 1)
           return false;
       return true;
     }},
    {"1% range reads", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::mt19937_64 rng(13);
       int64_t span = n / 100;
       for (int q = 0; q < kRangeQueries; ++q) {
         int64_t lo = static_cast<int64_t>(rng() % static_cast<uint64_t>(n - span));
         if (s.read(c, "SELECT k, v FROM iot_rnd WHERE k BETWEEN " + std::to_string(lo) + " AND " +
                           std::to_string(lo + span - 1)) != span)
           return false;
       }
       return true;
     }},
};

bool prepare(const Side& side, int64_t) {
  return timed_clients(side, 1, [](const Side& s, void* c, int) {
           const char* tail = ours(s) ? " ORGANIZATION INDEX" : "";
           for (const char* t : {"iot_seq", "iot_rnd"})
             if (!s.exec(c, std::string("CREATE TABLE ") + t + " (k BIGINT PRIMARY KEY, v VARCHAR(100))" + tail))
               return false;
           return true;
         }) >= 0;
}

void print_ratios();

const PairSetup<Side> kSetup = bulk_load_setup(row_count(), prepare, print_ratios);

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(steps, std::size(steps), std::to_string(p ? p->rows : 0) + " rows");
}

}  // namespace

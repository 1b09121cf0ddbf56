// The headline comparison: this server against PostgreSQL 15 on the same
// work through their native clients, in one run, both durable (see
// bench/sql_pair.h). On each side, in order: a bulk load of
// QV_HEADLINE_ROWS rows (default 1,000,000) in one transaction, point
// SELECTs by primary key from 1 and 16 client threads, single-row INSERTs
// each committed from 1 and 16 threads, durably and then relaxed (our
// STRICTLY_COMMIT off against PostgreSQL's synchronous_commit off: the
// commit answered before its log is synced), a full scan with aggregates, an
// ORDER BY on a non-indexed column read to the client, the first 10 rows of
// such an order (also past an offset of 90: top-N), and a two-table
// equi-join (rows x rows/10) with GROUP BY. Times are wall clock at the
// client; ratio = PostgreSQL time / ours (>= 1: as fast or faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;      // rows per INSERT ... VALUES statement
constexpr int kPointQueries = 16000;  // point SELECTs per step, split over the threads
constexpr int kSingleInserts = 4000;  // committed INSERTs per step, split over the threads

int64_t row_count() { return rows_from_env("QV_HEADLINE_ROWS", 10 * kBatch, 1000000); }

const char* kCreate[] = {
    "CREATE TABLE big (id BIGINT PRIMARY KEY, g INT, v INT, s VARCHAR(20))",
    "CREATE TABLE dim (id INT PRIMARY KEY, grp INT, name VARCHAR(20))",
    "CREATE TABLE ins (id BIGINT PRIMARY KEY, v INT)",
};

// big: g spreads the rows over dim's ids out of order, v in 0..999.
std::string big_batch(int64_t first, int64_t n) {
  std::string sql = "INSERT INTO big VALUES ";
  int64_t dims = n / 10;
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i * 7919 % dims) + "," +
           std::to_string(i % 1000) + ",'row" + std::to_string(i) + "')";
  return sql;
}

std::string dim_batch(int64_t first) {
  std::string sql = "INSERT INTO dim VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 100) + ",'dim" +
           std::to_string(i) + "')";
  return sql;
}

// `per` autocommitted single-row INSERTs into ins by thread t, keys from
// first + t * per on.
bool single_inserts(const Side& s, void* c, int t, int per, int64_t first) {
  for (int q = 0; q < per; ++q) {
    int64_t id = first + int64_t{t} * per + q;
    if (!s.exec(c, "INSERT INTO ins VALUES (" + std::to_string(id) + ", " + std::to_string(q % 7) + ")")) return false;
  }
  return true;
}

const char* const kScanAggregate = "SELECT COUNT(*), SUM(v), MIN(s), MAX(s) FROM big";
const char* const kOrderBy = "SELECT id, v FROM big ORDER BY v, id";
// Top-N: the first rows of an order over every row, also past an offset.
const char* const kOrderLimit = "SELECT id, s FROM big ORDER BY v DESC, s LIMIT 10";
const char* const kOrderOffset = "SELECT id, s FROM big ORDER BY s LIMIT 10 OFFSET 90";
const char* const kJoinGroup = "SELECT d.grp, COUNT(*), SUM(b.v) FROM big b, dim d WHERE b.g = d.id GROUP BY d.grp";


ClientStep steps[] = {
    {"bulk load", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::vector<std::string> sqls;
       for (int64_t i = 0; i < n; i += kBatch) sqls.push_back(big_batch(i, n));
       return s.in_transaction(c, sqls);
     }},
    {"point select x1", 1,
     [](const Side& s, void* c, int t, int64_t n) {
       std::mt19937_64 rng(t + 1);
       for (int q = 0; q < kPointQueries / 4; ++q)
         if (s.read(c, "SELECT v, s FROM big WHERE id = " + std::to_string(rng() % n)) != 1) return false;
       return true;
     }},
    {"point select x16", 16,
     [](const Side& s, void* c, int t, int64_t n) {
       std::mt19937_64 rng(t + 100);
       for (int q = 0; q < kPointQueries / 16; ++q)
         if (s.read(c, "SELECT v, s FROM big WHERE id = " + std::to_string(rng() % n)) != 1) return false;
       return true;
     }},
    {"insert x1", 1,
     [](const Side& s, void* c, int t, int64_t) { return single_inserts(s, c, t, kSingleInserts / 4, 0); }},
    {"insert x16", 16,
     [](const Side& s, void* c, int t, int64_t) { return single_inserts(s, c, t, kSingleInserts / 16, 1000000); }},
    {"insert x1 relaxed", 1,
     [](const Side& s, void* c, int t, int64_t) { return single_inserts(s, c, t, kSingleInserts / 4, 2000000); },
     nullptr, true},
    {"insert x16 relaxed", 16,
     [](const Side& s, void* c, int t, int64_t) { return single_inserts(s, c, t, kSingleInserts / 16, 3000000); },
     nullptr, true},
    {"scan aggregate", 1, [](const Side& s, void* c, int, int64_t) { return s.read(c, kScanAggregate) == 1; }},
    {"order by", 1, [](const Side& s, void* c, int, int64_t n) { return s.read(c, kOrderBy) == n; }},
    {"order by limit 10", 1, [](const Side& s, void* c, int, int64_t) { return s.read(c, kOrderLimit) == 10; }},
    {"limit 10 offset 90", 1, [](const Side& s, void* c, int, int64_t) { return s.read(c, kOrderOffset) == 10; }},
    {"join group by", 1, [](const Side& s, void* c, int, int64_t) { return s.read(c, kJoinGroup) == 100; }},
};

// Schema and the untimed dimension table on one side.
bool prepare(const Side& side, int64_t n) {
  return timed_clients(side, 1, [n](const Side& s, void* c, int) {
           for (const char* sql : kCreate)
             if (!s.exec(c, sql)) return false;
           std::vector<std::string> sqls;
           for (int64_t i = 0; i < n / 10; i += kBatch) sqls.push_back(dim_batch(i));
           return s.in_transaction(c, sqls);
         }) >= 0;
}

void print_ratios();

const PairSetup<Side> kSetup = bulk_load_setup(row_count(), prepare, print_ratios);

// Each step runs once on each side (it changes or reads what the steps
// before it left), ours first.
void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(steps, std::size(steps), std::to_string(p ? p->rows : 0) + " rows");
}

}  // namespace

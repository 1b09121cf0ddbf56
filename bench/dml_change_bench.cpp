// UPDATE and DELETE on this server against PostgreSQL 15, the same work
// through their native clients in one run, both durable (bench/sql_pair.h).
// Untimed set-up on each side: QV_DML_ROWS rows (default 1,000,000) keyed by
// id, a parent table of rows/100 keys and two child tables of rows/10 rows
// each referencing it with ON DELETE CASCADE, one with an index on its
// referencing column and one without. Timed, in order, each a single
// autocommitted statement: an UPDATE of the 10% of rows chosen by a
// non-key column, a DELETE of a 10% key range, a cascading delete of 10% of
// the parents over the indexed child and of 1% over the unindexed one.
// Times are wall clock at the client; ratio = PostgreSQL time / ours (>= 1:
// as fast or faster).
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

constexpr int64_t kBatch = 1000;  // rows per INSERT ... VALUES statement

int64_t row_count() { return rows_from_env("QV_DML_ROWS", 100 * kBatch, 1000000); }

const char* kCreate[] = {
    "CREATE TABLE big (id BIGINT PRIMARY KEY, g INT, v INT, s VARCHAR(20))",
    "CREATE TABLE par (id INT PRIMARY KEY, name VARCHAR(20))",
    "CREATE TABLE kid_ix (id BIGINT PRIMARY KEY, p INT REFERENCES par(id) ON DELETE CASCADE, v INT)",
    "CREATE TABLE kid_nx (id BIGINT PRIMARY KEY, p INT REFERENCES par(id) ON DELETE CASCADE, v INT)",
    "CREATE INDEX kid_ix_p ON kid_ix (p)",
};

// big: v in 0..999 spread over the keys.
std::string big_batch(int64_t first) {
  std::string sql = "INSERT INTO big VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 97) + "," +
           std::to_string(i * 7919 % 1000) + ",'row" + std::to_string(i) + "')";
  return sql;
}

std::string par_batch(int64_t first) {
  std::string sql = "INSERT INTO par VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + ",'par" + std::to_string(i) + "')";
  return sql;
}

// Children spread out of order over the parents [base, base + parents).
std::string kid_batch(const char* table, int64_t first, int64_t base, int64_t parents) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(base + i * 7919 % parents) + "," +
           std::to_string(i % 13) + ")";
  return sql;
}


ClientStep steps[] = {
    {"update 10% by v", 1,
     [](const Side& s, void* c, int, int64_t) { return s.exec(c, "UPDATE big SET s = 'changed', g = g + 1 WHERE v < 100"); },
     "SELECT id FROM big WHERE v < 100 AND s <> 'changed'"},
    {"delete 10% keys", 1,
     [](const Side& s, void* c, int, int64_t n) {
       return s.exec(c, "DELETE FROM big WHERE id >= " + std::to_string(n / 2) + " AND id < " +
                            std::to_string(n / 2 + n / 10));
     },
     nullptr},
    {"cascade indexed", 1,
     [](const Side& s, void* c, int, int64_t n) {
       // The unindexed child refers to other parents: only kid_ix cascades here.
       return s.exec(c, "DELETE FROM par WHERE id < " + std::to_string(n / 1000));
     },
     "SELECT id FROM kid_ix"},
    {"cascade no index", 1,
     [](const Side& s, void* c, int, int64_t n) {
       return s.exec(c, "DELETE FROM par WHERE id >= " + std::to_string(n / 100 - n / 10000));
     },
     "SELECT id FROM kid_nx"},
};

// Schema and rows on one side, untimed. kid_ix refers to the parents
// below rows/1000, kid_nx to the last rows/10000, so each cascade step
// reaches one child table.
bool prepare(const Side& side, int64_t n) {
  return timed_clients(side, 1, [n](const Side& s, void* c, int) {
           for (const char* sql : kCreate)
             if (!s.exec(c, sql)) return false;
           std::vector<std::string> sqls;
           for (int64_t i = 0; i < n; i += kBatch) sqls.push_back(big_batch(i));
           int64_t parents = n / 100;
           for (int64_t i = 0; i < parents; i += kBatch) sqls.push_back(par_batch(i));
           int64_t kids = n / 10;
           for (int64_t i = 0; i < kids; i += kBatch) {
             sqls.push_back(kid_batch("kid_ix", i, 0, n / 1000));
             sqls.push_back(kid_batch("kid_nx", i, parents - n / 10000, n / 10000));
           }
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

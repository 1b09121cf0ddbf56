// Parallel hash joins and hash sublinks against PostgreSQL 15's parallel
// hash join in one run, through the native clients (see bench/sql_pair.h).
// On each side a probe table pa of QV_PJ_ROWS rows (default 1,000,000;
// 10,000,000 is the large run) and a build table pb of a tenth of them, both
// with a BIGINT key k (pa: distinct, every tenth one also in pb) and a BIGINT
// value; then a COUNT and a SUM over their hash join at degree 1, 4 and 8
// (ours: PARALLEL n on a server with max_parallel 8, 1 being the serial
// plan; PostgreSQL: max_parallel_workers_per_gather n, 0 for 1), IN and
// NOT EXISTS over pb at degree 4, GROUP BY over pa with 1,000 groups and
// with one group per row at degree 1, 4 and 8, and an index join driven by
// every pa row at degree 1 and 4. Each query runs three times per step.
// Times are wall clock at the client; ratio = PostgreSQL time / ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_PJ_ROWS", 100000, 1000000); }

bool ours(const Side& s) { return s.per_thread_context; }

constexpr int kRuns = 3;

// Sets the degree (PostgreSQL) or returns the clause that asks for it (ours).
std::string degree(const Side& s, void* c, int n, bool& ok) {
  ok = true;
  if (ours(s)) return n > 1 ? " PARALLEL " + std::to_string(n) : "";
  ok = s.exec(c, "SET max_parallel_workers_per_gather = " + std::to_string(n > 1 ? n : 0));
  return "";
}

// Runs `sql` kRuns times at degree n; each must return `rows` rows.
bool runs(const Side& s, void* c, int n, const std::string& sql, int64_t rows = 1) {
  bool ok;
  std::string clause = degree(s, c, n, ok);
  for (int i = 0; i < kRuns && ok; i++) ok = s.read(c, sql + clause) == rows;
  return ok;
}

// The index join: every pa row drives one probe of pb's index on k. Ours
// joins through the index where the driving side looks small, which the
// filters (always true) make it look; PostgreSQL is kept from the hash and
// merge joins, leaving its parallel nested loop over the index.
bool idx_join(const Side& s, void* c, int n) {
  std::string sql =
      "SELECT COUNT(*), SUM(a.v + b.w) FROM pa a JOIN pb b ON b.k = a.k WHERE a.v + 1 > 0 AND a.v * 2 >= 0 AND "
      "MOD(a.v, 1) = 0 AND a.k + 1 > 0";
  if (!ours(s) && !(s.exec(c, "SET enable_hashjoin = off") && s.exec(c, "SET enable_mergejoin = off"))) return false;
  bool ok = runs(s, c, n, sql);
  if (!ours(s)) ok = s.exec(c, "RESET enable_hashjoin") && s.exec(c, "RESET enable_mergejoin") && ok;
  return ok;
}

#define PJ_JOIN(n)                                                                                       \
  {"join count+sum d" #n, 1, [](const Side& s, void* c, int, int64_t) {                                  \
     return runs(s, c, n, "SELECT COUNT(*), SUM(a.v + b.w) FROM pa a JOIN pb b ON a.k = b.k");           \
   }}

// GROUP BY with three aggregates over 1,000 groups (v) and over one group
// per row (k); every group row is read at the client.
#define PJ_GROUP(n)                                                                                             \
  {"group 1k d" #n, 1, [](const Side& s, void* c, int, int64_t) {                                               \
     return runs(s, c, n, "SELECT v, COUNT(*), SUM(k), AVG(k) FROM pa GROUP BY v", 1000);                      \
   }},                                                                                                          \
  {"group all d" #n, 1, [](const Side& s, void* c, int, int64_t rows) {                                         \
     return runs(s, c, n, "SELECT k, COUNT(*), SUM(v), AVG(v) FROM pa GROUP BY k", rows);                      \
   }}

ClientStep steps[] = {
    PJ_JOIN(1),
    PJ_JOIN(4),
    PJ_JOIN(8),
    {"IN d1", 1, [](const Side& s, void* c, int, int64_t) {
       return runs(s, c, 1, "SELECT COUNT(*), SUM(v) FROM pa WHERE k IN (SELECT k FROM pb)");
     }},
    {"IN d4", 1, [](const Side& s, void* c, int, int64_t) {
       return runs(s, c, 4, "SELECT COUNT(*), SUM(v) FROM pa WHERE k IN (SELECT k FROM pb)");
     }},
    {"NOT EXISTS d1", 1, [](const Side& s, void* c, int, int64_t) {
       return runs(s, c, 1, "SELECT COUNT(*), SUM(v) FROM pa WHERE NOT EXISTS (SELECT 1 FROM pb WHERE pb.k = pa.k)");
     }},
    {"NOT EXISTS d4", 1, [](const Side& s, void* c, int, int64_t) {
       return runs(s, c, 4, "SELECT COUNT(*), SUM(v) FROM pa WHERE NOT EXISTS (SELECT 1 FROM pb WHERE pb.k = pa.k)");
     }},
    PJ_GROUP(1),
    PJ_GROUP(4),
    PJ_GROUP(8),
    {"index join d1", 1, [](const Side& s, void* c, int, int64_t) { return idx_join(s, c, 1); }},
    {"index join d4", 1, [](const Side& s, void* c, int, int64_t) { return idx_join(s, c, 4); }},
};

bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE pa (k BIGINT, v BIGINT)") || !s.exec(c, "CREATE TABLE pb (k BIGINT, w BIGINT)"))
             return false;
           if (!ours(s))
             return s.exec(c, "INSERT INTO pa SELECT g, g % 1000 FROM generate_series(0, " + std::to_string(rows - 1) +
                                  ") g") &&
                    s.exec(c, "INSERT INTO pb SELECT g * 10, g % 100 FROM generate_series(0, " +
                                  std::to_string(rows / 10 - 1) + ") g") &&
                    s.exec(c, "CREATE INDEX pb_k ON pb (k)") && s.exec(c, "VACUUM ANALYZE pa") &&
                    s.exec(c, "VACUUM ANALYZE pb");
           if (!make_digits_base(s, c, "BIGINT") ||
               !fill_from_base(s, c, rows,
                               [](const std::string& g) { return "INSERT INTO pa SELECT " + g + ", MOD(" + g + ", 1000)"; }) ||
               !fill_from_base(s, c, rows / 10, [](const std::string& g) {
                 return "INSERT INTO pb SELECT " + g + " * 10, MOD(" + g + ", 100)";
               }))
             return false;
           // The index of the index join; pb's statistics make it the large side.
           return s.exec(c, "CREATE INDEX pb_k ON pb (k)") && s.exec(c, "ANALYZE TABLE pb COMPUTE STATISTICS") &&
                  s.read(c, "SELECT COUNT(*) FROM pa") == 1;
         }) >= 0;
}

void print_ratios();

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  // Room for the rows (about 30 bytes each) and their load's undo, a buffer
  // cache that holds both tables, and a work area that holds the build side.
  int64_t mb = row_count() / 20000 + 64;
  static std::string ini = sized_spaces_ini(mb, 256, mb * 2 + 256,
                                            "max_parallel = 8;\ntask_thd_num = 48;\nmax_hash_mem = 512;\nsystem_sga_mem = 1024;\n");
  p.qova_ini = ini.c_str();
  return p;
}

const PairSetup<Side> kSetup = setup();

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(steps, std::size(steps), std::to_string(p ? p->rows : 0) + " rows, 3 runs a step");
}

}  // namespace

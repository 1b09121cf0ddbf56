// CREATE INDEX against PostgreSQL 15's in one run, through the native
// clients (see bench/sql_pair.h). On each side a table ib of QV_IB_ROWS
// rows (default 1,000,000; 10,000,000 is the large run) with an INTEGER key
// k (a permutation of the row numbers) and a VARCHAR(32) s ("row" and k);
// then CREATE INDEX on k and on s, each followed by its DROP INDEX, at
// degree 1, 4 and 8 (ours: PARALLEL n, n, n source scans, 1 being the serial
// build; PostgreSQL: max_parallel_maintenance_workers n, 0 for 1, with
// maintenance_work_mem 1 GB so that neither side spills). Times are wall
// clock at the client; ratio = PostgreSQL time / ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_IB_ROWS", 100000, 1000000); }

bool ours(const Side& s) { return s.per_thread_context; }

// Builds and drops the index on `col` at degree n.
bool build(const Side& s, void* c, int n, const char* col) {
  std::string name = std::string("ib_") + col;
  std::string sql = "CREATE INDEX " + name + " ON ib (" + col + ")";
  if (ours(s)) {
    sql += " PARALLEL " + std::to_string(n) + ", " + std::to_string(n);
  } else if (!s.exec(c, "SET max_parallel_maintenance_workers = " + std::to_string(n > 1 ? n : 0)) ||
             !s.exec(c, "SET maintenance_work_mem = '1GB'")) {
    return false;
  }
  return s.exec(c, sql) && s.exec(c, ours(s) ? "DROP INDEX ib." + name : "DROP INDEX " + name);
}

#define IB_STEP(col, n) \
  {"index " #col " d" #n, 1, [](const Side& s, void* c, int, int64_t) { return build(s, c, n, #col); }}

ClientStep steps[] = {
    IB_STEP(k, 1), IB_STEP(k, 4), IB_STEP(k, 8), IB_STEP(s, 1), IB_STEP(s, 4), IB_STEP(s, 8),
};

bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE ib (k INT, s VARCHAR(32))")) return false;
           std::string n = std::to_string(rows);
           if (!ours(s))
             return s.exec(c, "INSERT INTO ib SELECT (g::bigint * 7919) % " + n + ", 'row' || ((g::bigint * 7919) % " + n +
                                  ") FROM generate_series(0, " + std::to_string(rows - 1) + ") g") &&
                    s.exec(c, "VACUUM ANALYZE ib");
           return make_digits_base(s, c, "BIGINT") &&
                  fill_from_base(s, c, rows,
                                 [&n](const std::string& g) {
                                   std::string k = "MOD(" + g + " * 7919, " + n + ")";
                                   return "INSERT INTO ib SELECT " + k + ", 'row' || " + k;
                                 }) &&
                  s.read(c, "SELECT COUNT(*) FROM ten") == 1;
         }) >= 0;
}

void print_ratios();

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  // Room for the rows (about 30 bytes each), an index built and dropped
  // after another, and the load's undo; a buffer cache that holds the table.
  int64_t mb = row_count() / 5000 + 256;
  static std::string ini = sized_spaces_ini(mb, 256, mb + 256, "max_parallel = 8;\ntask_thd_num = 48;\nsystem_sga_mem = 1024;\n");
  p.qova_ini = ini.c_str();
  return p;
}

const PairSetup<Side> kSetup = setup();

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(steps, std::size(steps), std::to_string(p ? p->rows : 0) + " rows, one build a step");
}

}  // namespace

// Serial analytic queries against PostgreSQL 15 in one run, through the
// native clients (see bench/sql_pair.h). On each side a table li of
// QV_AN_ROWS rows (default 1,000,000) shaped like an order-lines table (an
// order, part and supplier key, a ship day, quantity, price, discount and
// tax as NUMERIC(15,2), a return flag and a line status of one letter) and
// su, 100,000 suppliers in 25 nations. The queries, every one serial (ours
// without PARALLEL, PostgreSQL with max_parallel_workers_per_gather 0), both
// with 256 MB of work memory:
//   count        COUNT(*) over li;
//   q6           the forecast revenue: SUM of price times discount over the
//                lines of a year of ship days, a discount band and a
//                quantity bound;
//   join group   li joined to su on the supplier key, COUNT and SUM per
//                nation (25 groups);
//   q1           the pricing summary: eight aggregates over the lines
//                shipped by a day, grouped by flag and status, ordered by
//                them (6 groups);
//   insert load  kLoadRows lines into an empty table as multi-row INSERTs
//                of 1,000 rows, one transaction.
// Each query runs in QV_AN_ROUNDS rounds (default 5), ours then
// PostgreSQL's, so that both meet the host's state alike; the table prints
// each query's median time per side and the ratio of the medians
// (PostgreSQL time / ours), then the median processor time our server
// spent on each (all its threads), which a loaded host moves far less than
// the wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_AN_ROWS", 100000, 1000000); }

bool ours(const Side& s) { return s.per_thread_context; }

// At most kRoundsMax rounds.
constexpr int kRoundsMax = 50;
int rounds() {
  const char* env = getenv("QV_AN_ROUNDS");
  int n = env ? atoi(env) : 0;
  return n < 1 ? 5 : n > kRoundsMax ? kRoundsMax : n;
}
const int kRounds = rounds();
constexpr int64_t kSuppliers = 100000;
constexpr int64_t kLoadRows = 100000;
constexpr int64_t kLoadBatch = 1000;  // rows per INSERT ... VALUES statement

const char* const kColumns =
    "(l_orderkey INT, l_partkey INT, l_suppkey INT, l_shipday INT, l_quantity NUMERIC(15,2), "
    "l_extendedprice NUMERIC(15,2), l_discount NUMERIC(15,2), l_tax NUMERIC(15,2), l_returnflag CHAR(1), "
    "l_linestatus CHAR(1))";

const char* const kNames[] = {"count", "q6", "join group", "q1", "insert load"};
constexpr int kQueryNum = static_cast<int>(std::size(kNames));

const char* const kSql[] = {
    "SELECT COUNT(*) FROM li",
    "SELECT SUM(l_extendedprice * l_discount) FROM li WHERE l_shipday >= 365 AND l_shipday < 730 AND "
    "l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24",
    "SELECT s_nation, COUNT(*), SUM(l_extendedprice) FROM li, su WHERE l_suppkey = s_suppkey GROUP BY s_nation",
    "SELECT l_returnflag, l_linestatus, SUM(l_quantity), SUM(l_extendedprice), "
    "SUM(l_extendedprice * (1 - l_discount)), SUM(l_extendedprice * (1 - l_discount) * (1 + l_tax)), "
    "AVG(l_quantity), AVG(l_extendedprice), AVG(l_discount), COUNT(*) FROM li WHERE l_shipday <= 2400 "
    "GROUP BY l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus",
};
const int64_t kRowsRead[] = {1, 1, 25, 6};

// The load's statements, the same texts on both sides.
std::vector<std::string> load_batches(int round) {
  std::vector<std::string> v;
  const char* flags = "ANR";
  for (int64_t first = 0; first < kLoadRows; first += kLoadBatch) {
    std::string sql = "INSERT INTO ld" + std::to_string(round) + " VALUES ";
    for (int64_t g = first; g < first + kLoadBatch; ++g) {
      char row[160];
      snprintf(row, sizeof row, "%s(%lld,%lld,%lld,%lld,%lld.00,%lld.%02lld,0.%02lld,0.%02lld,'%c','%c')",
               g == first ? "" : ",", static_cast<long long>(g / 4), static_cast<long long>(g * 331 % 33333),
               static_cast<long long>(g * 7 % kSuppliers), static_cast<long long>(g % 2500),
               static_cast<long long>(g % 50 + 1), static_cast<long long>((g * 13 % 100000 + 100) / 100),
               static_cast<long long>((g * 13 % 100000 + 100) % 100), static_cast<long long>(g % 11),
               static_cast<long long>(g % 9), flags[g % 3], g % 2 ? 'O' : 'F');
      sql += row;
    }
    v.push_back(std::move(sql));
  }
  return v;
}

// Our server's processor time so far (all its threads), in seconds.
double server_cpu() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  clockid_t clk;
  timespec ts{};
  if (!p || p->qova.pid <= 0 || clock_getcpuclockid(p->qova.pid, &clk) != 0 || clock_gettime(clk, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<double> server_secs;  // by step: our server's processor time

// Runs the work of step k, our server's processor time noted.
bool noting_cpu(const Side& s, size_t k, const std::function<bool()>& work) {
  if (!ours(s)) return work();
  double before = server_cpu();
  bool ok = work();
  server_secs[k] = server_cpu() - before;
  return ok;
}

// kRounds rounds of every query, each a step run on both sides in turn.
std::vector<ClientStep> make_steps() {
  std::vector<ClientStep> v;
  for (int r = 0; r < kRounds; r++) {
    for (int i = 0; i < kQueryNum - 1; i++)
      v.push_back(ClientStep{kNames[i], 1, [i, k = v.size()](const Side& s, void* c, int, int64_t) {
                               return noting_cpu(s, k, [&] { return s.read(c, kSql[i]) == kRowsRead[i]; });
                             }});
    v.push_back(ClientStep{kNames[kQueryNum - 1], 1, [r, k = v.size()](const Side& s, void* c, int, int64_t) {
                             // Each round loads a table of its own; the statements are made once.
                             static std::vector<std::vector<std::string>> batches(kRounds);
                             if (batches[r].empty()) batches[r] = load_batches(r);
                             return noting_cpu(s, k, [&] { return s.in_transaction(c, batches[r]); });
                           }});
  }
  server_secs.assign(v.size(), 0);
  return v;
}

std::vector<ClientStep> steps = make_steps();

// Ours: the numbers of base (see make_digits_base); PostgreSQL:
// generate_series. The same columns from the same number g on both sides.
bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, std::string("CREATE TABLE li ") + kColumns) ||
               !s.exec(c, "CREATE TABLE su (s_suppkey INT, s_nation INT)"))
             return false;
           for (int r = 0; r < kRounds; r++)
             if (!s.exec(c, "CREATE TABLE ld" + std::to_string(r) + " " + kColumns)) return false;
           auto cols = [&](const std::string& g, const char* mod) {
             std::string m = mod;
             return g + " / 4, " + m + "(" + g + " * 331, 33333), " + m + "(" + g + " * 7, " +
                    std::to_string(kSuppliers) + "), " + m + "(" + g + ", 2500), " + m + "(" + g + ", 50) + 1, (" + m +
                    "(" + g + " * 13, 100000) + 100) / 100.0, " + m + "(" + g + ", 11) / 100.0, " + m + "(" + g +
                    ", 9) / 100.0, CASE " + m + "(" + g + ", 3) WHEN 0 THEN 'A' WHEN 1 THEN 'N' ELSE 'R' END, CASE " +
                    m + "(" + g + ", 2) WHEN 0 THEN 'F' ELSE 'O' END";
           };
           if (!ours(s))
             return s.exec(c, "INSERT INTO li SELECT " + cols("g", "mod") + " FROM generate_series(0, " +
                                  std::to_string(rows - 1) + ") g") &&
                    s.exec(c, "INSERT INTO su SELECT g, g % 25 FROM generate_series(0, " +
                                  std::to_string(kSuppliers - 1) + ") g") &&
                    s.exec(c, "VACUUM ANALYZE li") && s.exec(c, "VACUUM ANALYZE su");
           return make_digits_base(s, c, "INT") &&
                  fill_from_base(s, c, rows, [&](const std::string& g) { return "INSERT INTO li SELECT " + cols(g, "MOD"); }) &&
                  fill_from_base(s, c, kSuppliers,
                                 [](const std::string& g) { return "INSERT INTO su SELECT " + g + ", MOD(" + g + ", 25)"; }) &&
                  s.exec(c, "ANALYZE TABLE li COMPUTE STATISTICS") && s.exec(c, "ANALYZE TABLE su COMPUTE STATISTICS") &&
                  s.read(c, "SELECT COUNT(*) FROM li") == 1;
         }) >= 0;
}

void print_ratios();

// PostgreSQL's sessions serial, with our work memory (max_hash_mem), set
// before the clock.
Side serial_pg_side(pg_cluster::Cluster& pg) {
  Side d = pg_side(pg);
  d.prepare = [](void* c) {
    return pg_ok(static_cast<PGconn*>(c), "SET max_parallel_workers_per_gather = 0") &&
           pg_ok(static_cast<PGconn*>(c), "SET work_mem = '256MB'");
  };
  return d;
}

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  p.pg_side = serial_pg_side;
  // Room for the rows (about 60 bytes each), the loads and their undo, and a
  // buffer cache that holds the tables (PostgreSQL reads them from the
  // operating system's cache).
  int64_t mb = row_count() / 10000 + 64 + kRounds * kLoadRows / 10000;
  static std::string ini = sized_spaces_ini(mb, 256, mb * 2 + 256, "max_hash_mem = 256;\n");
  p.qova_ini = ini.c_str();
  return p;
}

const PairSetup<Side> kSetup = setup();

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps.data()); }

const bool registered = register_client_steps(BM_Step, steps.size(), true);

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_round_medians(steps.data(), kNames, kQueryNum, kRounds, std::to_string(p ? p->rows : 0) + " rows");
  printf("%-18s %12s\n", "query", "qova cpu ms");
  for (int i = 0; i < kQueryNum; i++) {
    std::vector<double> v;
    for (int r = 0; r < kRounds; r++) v.push_back(server_secs[static_cast<size_t>(r * kQueryNum + i)]);
    std::sort(v.begin(), v.end());
    printf("%-18s %12.1f\n", kNames[i], v[v.size() / 2] * 1e3);
  }
  fflush(stdout);
}

}  // namespace

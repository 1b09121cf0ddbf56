// DISTINCT aggregates and sorts above parallel plans against PostgreSQL 15
// in one run, through the native clients (see bench/sql_pair.h). On each
// side a table li of QV_LI_ROWS rows (default 1,000,000; 6,000,000 is the
// large run) shaped like an order-lines table: an order key, a part key
// (rows / 30 parts, 30 rows each), a ship day, quantity, price,
// discount and tax as NUMERIC(15,2), a return flag and a line status of
// one letter; and pa, one row per part with a brand of 25. The queries:
//   count distinct  COUNT(DISTINCT part key), serial and at degree 4;
//   q1              the pricing summary: eight aggregates over the lines
//                   shipped by a day, grouped by flag and status, ordered
//                   by them (6 groups), serial and at degree 4;
//   join group      li joined to pa on the part key, the price summed per
//                   brand, ordered by the sum, at degree 4;
//   top-n           the 10 lines of highest price (ORDER BY ... LIMIT), at
//                   degree 4.
// Degree n is ours PARALLEL n on a server with max_parallel 4, and
// PostgreSQL's max_parallel_workers_per_gather n (0 for the serial runs),
// both with 256 MB of work memory (max_hash_mem, work_mem).
// Each query runs in kRounds rounds, ours then PostgreSQL's, so that both
// meet the host's state alike; the table prints each query's median time
// per side and the ratio of the medians (PostgreSQL time / ours).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_LI_ROWS", 100000, 1000000); }

bool ours(const Side& s) { return s.per_thread_context; }

constexpr int kRounds = 5;

struct Query {
  const char* name;
  int degree;
  std::string sql;
  int64_t rows;  // rows the query returns; -1: rows / 30 (parts)
};

const Query kQueries[] = {
    {"count distinct d1", 1, "SELECT COUNT(DISTINCT l_partkey) FROM li", 1},
    {"count distinct d4", 4, "SELECT COUNT(DISTINCT l_partkey) FROM li", 1},
    {"q1 d1", 1,
     "SELECT l_returnflag, l_linestatus, SUM(l_quantity), SUM(l_extendedprice), "
     "SUM(l_extendedprice * (1 - l_discount)), SUM(l_extendedprice * (1 - l_discount) * (1 + l_tax)), "
     "AVG(l_quantity), AVG(l_extendedprice), AVG(l_discount), COUNT(*) FROM li WHERE l_shipday <= 2400 "
     "GROUP BY l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus",
     6},
    {"q1 d4", 4,
     "SELECT l_returnflag, l_linestatus, SUM(l_quantity), SUM(l_extendedprice), "
     "SUM(l_extendedprice * (1 - l_discount)), SUM(l_extendedprice * (1 - l_discount) * (1 + l_tax)), "
     "AVG(l_quantity), AVG(l_extendedprice), AVG(l_discount), COUNT(*) FROM li WHERE l_shipday <= 2400 "
     "GROUP BY l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus",
     6},
    {"join group d4", 4,
     "SELECT p_brand, SUM(l_extendedprice), COUNT(*) FROM li JOIN pa ON l_partkey = p_partkey "
     "GROUP BY p_brand ORDER BY 2 DESC",
     25},
    {"top-n d4", 4, "SELECT l_orderkey, l_extendedprice FROM li ORDER BY l_extendedprice DESC, l_orderkey LIMIT 10",
     10},
};
constexpr int kQueryNum = static_cast<int>(std::size(kQueries));

// Sets the degree (PostgreSQL) or returns the clause that asks for it (ours).
std::string degree(const Side& s, void* c, int n, bool& ok) {
  ok = true;
  if (ours(s)) return n > 1 ? " PARALLEL " + std::to_string(n) : "";
  // The work memory ours has (max_hash_mem), so that neither sort spills.
  ok = s.exec(c, "SET work_mem = '256MB'") &&
       s.exec(c, "SET max_parallel_workers_per_gather = " + std::to_string(n > 1 ? n : 0));
  return "";
}

bool run_query(const Side& s, void* c, const Query& q) {
  bool ok;
  std::string clause = degree(s, c, q.degree, ok);
  return ok && s.read(c, q.sql + clause) == q.rows;
}

// kRounds rounds of every query, each a step run on both sides in turn.
std::vector<ClientStep> make_steps() {
  std::vector<ClientStep> v;
  for (int r = 0; r < kRounds; r++)
    for (int i = 0; i < kQueryNum; i++)
      v.push_back(ClientStep{kQueries[i].name, 1, [i](const Side& s, void* c, int, int64_t) {
                               return run_query(s, c, kQueries[i]);
                             }});
  return v;
}

std::vector<ClientStep> steps = make_steps();

// Ours: the numbers of base (see make_digits_base); PostgreSQL:
// generate_series. The same columns from the same number g on both sides.
bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           int64_t parts = rows / 30;
           std::string p = std::to_string(parts);
           if (!s.exec(c, "CREATE TABLE li (l_orderkey INT, l_partkey INT, l_shipday INT, l_quantity NUMERIC(15,2), "
                          "l_extendedprice NUMERIC(15,2), l_discount NUMERIC(15,2), l_tax NUMERIC(15,2), "
                          "l_returnflag CHAR(1), l_linestatus CHAR(1))") ||
               !s.exec(c, "CREATE TABLE pa (p_partkey INT, p_brand VARCHAR(10))"))
             return false;
           auto cols = [&](const std::string& g, const char* mod) {
             std::string m = mod;
             return g + " / 4, " + m + "(" + g + " * 331, " + p + "), " + m + "(" + g + ", 2500), " + m + "(" + g +
                    ", 50) + 1, (" + m + "(" + g + " * 13, 100000) + 100) / 100.0, " + m + "(" + g +
                    ", 11) / 100.0, " + m + "(" + g + ", 9) / 100.0, CASE " + m + "(" + g +
                    ", 3) WHEN 0 THEN 'A' WHEN 1 THEN 'N' ELSE 'R' END, CASE " + m + "(" + g +
                    ", 2) WHEN 0 THEN 'F' ELSE 'O' END";
           };
           if (!ours(s))
             return s.exec(c, "INSERT INTO li SELECT " + cols("g", "mod") + " FROM generate_series(0, " +
                                  std::to_string(rows - 1) + ") g") &&
                    s.exec(c, "INSERT INTO pa SELECT g, 'Brand#' || (g % 25) FROM generate_series(0, " +
                                  std::to_string(parts - 1) + ") g") &&
                    s.exec(c, "VACUUM ANALYZE li") && s.exec(c, "VACUUM ANALYZE pa");
           if (!make_digits_base(s, c, "INT") ||
               !fill_from_base(s, c, rows, [&](const std::string& g) { return "INSERT INTO li SELECT " + cols(g, "MOD"); }) ||
               !fill_from_base(s, c, parts, [](const std::string& g) {
                 return "INSERT INTO pa SELECT " + g + ", 'Brand#' || TO_CHAR(MOD(" + g + ", 25))";
               }))
             return false;
           return s.exec(c, "ANALYZE TABLE li COMPUTE STATISTICS") && s.exec(c, "ANALYZE TABLE pa COMPUTE STATISTICS") &&
                  s.read(c, "SELECT COUNT(*) FROM li") == 1;
         }) >= 0;
}

void print_ratios();

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  // Room for the rows (about 60 bytes each) and their load's undo, and a
  // buffer cache that holds the tables (PostgreSQL reads them from the
  // operating system's cache).
  int64_t mb = row_count() / 10000 + 64;
  static std::string ini =
      sized_spaces_ini(mb, 256, mb * 2 + 256, "max_parallel = 4;\ntask_thd_num = 32;\nmax_hash_mem = 256;\n");
  p.qova_ini = ini.c_str();
  return p;
}

const PairSetup<Side> kSetup = setup();

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps.data()); }

const bool registered = register_client_steps(BM_Step, steps.size(), true);

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  const char* names[kQueryNum];
  for (int i = 0; i < kQueryNum; i++) names[i] = kQueries[i].name;
  print_round_medians(steps.data(), names, kQueryNum, kRounds, std::to_string(p ? p->rows : 0) + " rows");
}

}  // namespace

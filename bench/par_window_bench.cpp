// Ordering, window functions, WITH items and hierarchies at degree 1 and 4
// against PostgreSQL 15 in one run, through the native clients (see
// bench/sql_pair.h). On each side a table t of QV_PW_ROWS rows (default
// 1,000,000): id, p = id mod 1000 (1,000 partitions), x = 17 id mod 1000003;
// and a binary tree tr of QV_PW_TREE rows (default 100,000): id, pid =
// id / 2 (none for the root). The queries:
//   order limit  the 10 rows of highest x (ORDER BY ... LIMIT 10);
//   rank         RANK() OVER (PARTITION BY p ORDER BY x), its largest value;
//   with         a WITH item over half of t read by two references joined
//                on (p, x), counted;
//   tree         START WITH pid IS NULL CONNECT BY PRIOR id = pid, counted
//                (PostgreSQL: the recursive query of the same tree).
// QV_PW_ONLY=prefix runs only the queries whose names start with it.
// Degree n is ours PARALLEL n on a server with max_parallel 4, and
// PostgreSQL's max_parallel_workers_per_gather n (0 for degree 1), both with
// 256 MB of work memory. Each query runs in kRounds rounds, ours then
// PostgreSQL's; the table prints each query's median time per side and the
// ratio of the medians (PostgreSQL time / ours).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_PW_ROWS", 100000, 1000000); }
int64_t tree_rows() { return rows_from_env("QV_PW_TREE", 100000, 100000); }

bool ours(const Side& s) { return s.per_thread_context; }

constexpr int kRounds = 5;

struct Query {
  const char* name;
  int degree;
  std::string sql;
  std::string pg_sql;  // empty: the same text
  int64_t rows;
};

const std::string kOrder = "SELECT id, x FROM t ORDER BY x DESC, id LIMIT 10";
const std::string kRank = "SELECT MAX(r) FROM (SELECT RANK() OVER (PARTITION BY p ORDER BY x) r FROM t) s";
const std::string kWith =
    "WITH w AS (SELECT p, x FROM t WHERE x < 500000) SELECT COUNT(*) FROM w a, w b WHERE a.p = b.p AND a.x = b.x";
const std::string kTree =
    "SELECT COUNT(*) FROM (SELECT id, LEVEL l FROM tr START WITH pid IS NULL CONNECT BY PRIOR id = pid) s";
const std::string kTreePg =
    "WITH RECURSIVE r AS (SELECT id, 1 AS l FROM tr WHERE pid IS NULL UNION ALL "
    "SELECT tr.id, r.l + 1 FROM tr JOIN r ON tr.pid = r.id) SELECT COUNT(*) FROM r";

const Query kQueries[] = {
    {"order limit d1", 1, kOrder, "", 10}, {"order limit d4", 4, kOrder, "", 10},
    {"rank d1", 1, kRank, "", 1},          {"rank d4", 4, kRank, "", 1},
    {"with d1", 1, kWith, "", 1},          {"with d4", 4, kWith, "", 1},
    {"tree d1", 1, kTree, kTreePg, 1},     {"tree d4", 4, kTree, kTreePg, 1},
};
constexpr int kQueryNum = static_cast<int>(std::size(kQueries));

bool run_query(const Side& s, void* c, const Query& q) {
  if (ours(s)) return s.read(c, q.sql + (q.degree > 1 ? " PARALLEL " + std::to_string(q.degree) : "")) == q.rows;
  return s.exec(c, "SET work_mem = '256MB'") &&
         s.exec(c, "SET max_parallel_workers_per_gather = " + std::to_string(q.degree > 1 ? q.degree : 0)) &&
         s.read(c, q.pg_sql.empty() ? q.sql : q.pg_sql) == q.rows;
}

// QV_PW_ONLY names the queries to run (a prefix of their names; all when
// unset), so that one can be profiled alone.
bool chosen(const Query& q) {
  const char* only = getenv("QV_PW_ONLY");
  return !only || std::string(q.name).rfind(only, 0) == 0;
}

std::vector<ClientStep> make_steps() {
  std::vector<ClientStep> v;
  for (int r = 0; r < kRounds; r++)
    for (int i = 0; i < kQueryNum; i++)
      if (chosen(kQueries[i]))
        v.push_back(ClientStep{kQueries[i].name, 1, [i](const Side& s, void* c, int, int64_t) {
                               return run_query(s, c, kQueries[i]);
                             }});
  return v;
}

std::vector<ClientStep> steps = make_steps();

// The same columns from the same number g on both sides.
bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE t (id INT, p INT, x INT)") || !s.exec(c, "CREATE TABLE tr (id INT, pid INT)"))
             return false;
           auto t_cols = [](const std::string& g, const char* mod) {
             std::string m = mod;
             return g + ", " + m + "(" + g + ", 1000), " + m + "(" + g + " * 17, 1000003)";
           };
           // Node g + 1 under node (g + 1) / 2.
           auto tr_cols = [](const std::string& g, const char* mod) {
             std::string m = mod, n = "(" + g + " + 1)";
             return n + ", CASE WHEN " + g + " = 0 THEN NULL ELSE (" + n + " - " + m + "(" + n + ", 2)) / 2 END";
           };
           int64_t tree = tree_rows();
           if (!ours(s))
             return s.exec(c, "INSERT INTO t SELECT " + t_cols("g", "mod") + " FROM generate_series(0, " +
                                  std::to_string(rows - 1) + ") g") &&
                    s.exec(c, "INSERT INTO tr SELECT " + tr_cols("g", "mod") + " FROM generate_series(0, " +
                                  std::to_string(tree - 1) + ") g") &&
                    s.exec(c, "VACUUM ANALYZE t") && s.exec(c, "VACUUM ANALYZE tr");
           if (!make_digits_base(s, c, "INT") ||
               !fill_from_base(s, c, rows, [&](const std::string& g) { return "INSERT INTO t SELECT " + t_cols(g, "MOD"); }) ||
               !fill_from_base(s, c, tree, [&](const std::string& g) { return "INSERT INTO tr SELECT " + tr_cols(g, "MOD"); }))
             return false;
           return s.exec(c, "ANALYZE TABLE t COMPUTE STATISTICS") && s.exec(c, "ANALYZE TABLE tr COMPUTE STATISTICS") &&
                  s.read(c, "SELECT COUNT(*) FROM t") == 1;
         }) >= 0;
}

void print_ratios();

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  int64_t mb = row_count() / 20000 + 64;
  static std::string ini =
      sized_spaces_ini(mb, 512, mb * 2 + 256, "max_parallel = 4;\ntask_thd_num = 32;\nmax_hash_mem = 256;\n");
  p.qova_ini = ini.c_str();
  return p;
}

const PairSetup<Side> kSetup = setup();

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps.data()); }

const bool registered = register_client_steps(BM_Step, steps.size(), true);

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  const char* names[kQueryNum];
  int n = 0;
  for (int i = 0; i < kQueryNum; i++)
    if (chosen(kQueries[i])) names[n++] = kQueries[i].name;
  print_round_medians(steps.data(), names, n, kRounds, std::to_string(p ? p->rows : 0) + " rows");
}

}  // namespace

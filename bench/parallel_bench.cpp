// Parallel queries against PostgreSQL 15's parallel query in one run, through
// the native clients (see bench/sql_pair.h). On each side a table of
// QV_PAR_ROWS rows (default 1,000,000; 10,000,000 is the large run) of an
// INT key k (distinct), an INT z in 0..99 and a 12-byte text y; then at
// degree 1, 2 and 4 (ours: PARALLEL n on a server with max_parallel 4, 1
// being the serial plan; PostgreSQL: max_parallel_workers_per_gather n, 0
// for 1): COUNT(*), a filter with five aggregates, and SELECT DISTINCT of
// the 100 values of z and of the distinct keys (every row read at the
// client), UNION and INTERSECT of the table with itself shifted by half
// its keys, GROUP BY z with COUNT(DISTINCT y), and a nested-loop join on
// a.x < b.y of 20,000 x 500 rows. Then COUNT(*) and the filter with
// aggregates over pte, a text file of pt's rows written once by this
// program ("k,z,y" lines): ours an external text table, PostgreSQL a
// file_fdw foreign table (which never scans in parallel), at degree 1 and
// 4. Each query runs three times per step. Times are wall clock at the
// client; ratio = PostgreSQL time / ours.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

int64_t row_count() { return rows_from_env("QV_PAR_ROWS", 100000, 1000000); }

bool ours(const Side& s) { return s.per_thread_context; }

constexpr int kRuns = 3;

// Sets the degree (PostgreSQL) or returns the clause that asks for it (ours).
std::string degree(const Side& s, void* c, int n, bool& ok) {
  ok = true;
  if (ours(s)) return n > 1 ? " PARALLEL " + std::to_string(n) : "";
  ok = s.exec(c, "SET max_parallel_workers_per_gather = " + std::to_string(n > 1 ? n : 0));
  return "";
}

// Runs `sql` kRuns times at degree n; each must read `expect` rows.
bool runs(const Side& s, void* c, int n, const std::string& sql, int64_t expect) {
  bool ok;
  std::string clause = degree(s, c, n, ok);
  for (int i = 0; i < kRuns && ok; i++) ok = s.read(c, sql + clause) == expect;
  return ok;
}

#define PAR_STEPS(n)                                                                                              \
  {"count(*) d" #n, 1, [](const Side& s, void* c, int, int64_t) { return runs(s, c, n, "SELECT COUNT(*) FROM pt", 1); }}, \
  {"filter+5 aggr d" #n, 1,                                                                                       \
   [](const Side& s, void* c, int, int64_t) {                                                                     \
     return runs(s, c, n, "SELECT COUNT(*), SUM(k), AVG(z), MIN(y), MAX(y) FROM pt WHERE z > 10", 1);            \
   }},                                                                                                            \
  {"distinct z d" #n, 1, [](const Side& s, void* c, int, int64_t) { return runs(s, c, n, "SELECT DISTINCT z FROM pt", 100); }}, \
  {"distinct k d" #n, 1,                                                                                          \
   [](const Side& s, void* c, int, int64_t rows) { return runs(s, c, n, "SELECT DISTINCT k FROM pt", rows); }}, \
  {"union d" #n, 1,                                                                                               \
   [](const Side& s, void* c, int, int64_t rows) {                                                                \
     return runs(s, c, n, "SELECT k FROM pt UNION SELECT k + " + std::to_string(rows / 2) + " FROM pt",           \
                 rows + rows / 2);                                                                                \
   }},                                                                                                            \
  {"intersect d" #n, 1,                                                                                           \
   [](const Side& s, void* c, int, int64_t rows) {                                                                \
     return runs(s, c, n, "SELECT k FROM pt INTERSECT SELECT k + " + std::to_string(rows / 2) + " FROM pt",       \
                 rows - rows / 2);                                                                                \
   }},                                                                                                            \
  {"group count distinct d" #n, 1,                                                                                \
   [](const Side& s, void* c, int, int64_t) {                                                                     \
     return runs(s, c, n, "SELECT z, COUNT(DISTINCT y) FROM pt GROUP BY z", 100);                                 \
   }},                                                                                                            \
  {"nested loop d" #n, 1,                                                                                         \
   [](const Side& s, void* c, int, int64_t) {                                                                     \
     return runs(s, c, n, "SELECT COUNT(*) FROM na, nb WHERE na.x < nb.y", 1);                                    \
   }}

#define EXT_STEPS(n)                                                                                              \
  {"text count(*) d" #n, 1, [](const Side& s, void* c, int, int64_t) { return runs(s, c, n, "SELECT COUNT(*) FROM pte", 1); }}, \
  {"text filter+5 aggr d" #n, 1,                                                                                  \
   [](const Side& s, void* c, int, int64_t) {                                                                     \
     return runs(s, c, n, "SELECT COUNT(*), SUM(k), AVG(z), MIN(y), MAX(y) FROM pte WHERE z > 10", 1);           \
   }}

ClientStep steps[] = {PAR_STEPS(1), PAR_STEPS(2), PAR_STEPS(4), EXT_STEPS(1), EXT_STEPS(4)};

// The folder of the text file, readable by both servers (PostgreSQL runs
// as another user when this program runs as root); removed at exit after
// both have stopped.
const qvtest::TempDir& text_dir() {
  static qvtest::TempDir dir;
  return dir;
}

// Writes pt's rows 0..rows-1 as lines "k,z,y" to pt.txt in text_dir().
bool write_text_file(int64_t rows) {
  std::ofstream f(text_dir() / "pt.txt", std::ios::binary | std::ios::trunc);
  char line[64];
  for (int64_t g = 0; g < rows && f; ++g) {
    int len = snprintf(line, sizeof line, "%lld,%lld,y%08lld\n", static_cast<long long>(g),
                       static_cast<long long>(g % 100), static_cast<long long>(g % 9973));
    f.write(line, len);
  }
  f.close();
  return f && chmod(text_dir().path().c_str(), 0755) == 0 && chmod((text_dir() / "pt.txt").c_str(), 0644) == 0;
}

// pte over that file on either side.
bool text_table(const Side& s, void* c) {
  const char* cols = "(k INT, z INT, y VARCHAR(12))";
  if (ours(s))
    return s.exec(c, std::string("CREATE TABLE pte ") + cols +
                         " ORGANIZATION EXTERNAL (TYPE text DEFAULT DIR '/EXT/' ACCESS PARAMETERS (RECORDS DELIMITED "
                         "BY X'0A' FIELDS TERMINATED BY ',') LOCATION 'pt.txt')");
  return s.exec(c, "CREATE EXTENSION file_fdw") && s.exec(c, "CREATE SERVER files FOREIGN DATA WRAPPER file_fdw") &&
         s.exec(c, std::string("CREATE FOREIGN TABLE pte ") + cols + " SERVER files OPTIONS (filename '" +
                       (text_dir() / "pt.txt") + "', format 'csv')") &&
         s.exec(c, "ANALYZE pte");
}

// The sides of the nested loop: na 20,000 keys, nb 500 values spread
// over them (a join on a.x < b.y that no hash serves).
bool nest_tables(const Side& s, void* c) {
  return s.exec(c, "CREATE TABLE na (x INT)") && s.exec(c, "CREATE TABLE nb (y INT)") &&
         s.exec(c, "INSERT INTO na SELECT k FROM pt WHERE k < 20000") &&
         s.exec(c, "INSERT INTO nb SELECT k * 40 FROM pt WHERE k < 500");
}

bool prepare(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE pt (k INT, z INT, y VARCHAR(12))")) return false;
           if (!ours(s))
             return s.exec(c, "INSERT INTO pt SELECT g, g % 100, 'y' || lpad((g % 9973)::text, 8, '0') "
                              "FROM generate_series(0, " + std::to_string(rows - 1) + ") g") &&
                    nest_tables(s, c) && text_table(s, c) && s.exec(c, "VACUUM ANALYZE pt") && s.exec(c, "VACUUM ANALYZE na") &&
                    s.exec(c, "VACUUM ANALYZE nb");
           return make_digits_base(s, c, "INT") &&
                  fill_from_base(s, c, rows,
                                 [](const std::string& g) {
                                   return "INSERT INTO pt SELECT " + g + ", MOD(" + g + ", 100), 'y' || LPAD(TO_CHAR(MOD(" +
                                          g + ", 9973)), 8, '0')";
                                 }) &&
                  s.read(c, "SELECT COUNT(*) FROM pt") == 1 && nest_tables(s, c) && text_table(s, c);
         }) >= 0;
}

void print_ratios();

PairSetup<Side> setup() {
  PairSetup<Side> p = bulk_load_setup(row_count(), prepare, print_ratios);
  // Room for the rows (about 40 bytes each) and their load's undo, and a
  // buffer cache that holds the table (PostgreSQL reads it from the
  // operating system's cache).
  int64_t mb = row_count() / 20000 + 64;
  static std::string ini = sized_spaces_ini(mb, 128, mb * 2 + 256, "max_parallel = 4;\ntask_thd_num = 32;\nmax_hash_mem = 256;\n");
  p.qova_ini = ini.c_str();
  static std::string mount = "/EXT      " + text_dir().path() + "\n";
  p.mount_ini = mount.c_str();
  if (!write_text_file(row_count())) fprintf(stderr, "could not write %s\n", (text_dir() / "pt.txt").c_str());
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

// A full scan with aggregates over a labelled table against the same rows
// in a table without a policy, on one server, and against PostgreSQL 15's
// row-level security with an equivalent policy, in one run, both durable
// (bench/sql_pair.h), both serial (ours plans a scan serially unless asked;
// PostgreSQL with max_parallel_workers_per_gather 0).
//
// QV_LABEL_ROWS rows (default 1,000,000) of (id, k, v, s); the labelled
// table's rows alternate between LOW:C1 and HIGH:C2. Two readers: one of
// label HIGH:C1,C2 sees every row, one of LOW:C1 every other row. On
// PostgreSQL the label is the same BIGINT (level in bits 63-48, categories
// in bits 47-0), the policy's USING clause the same dominance test against
// the reader's label looked up once per query from a table of user labels.
// Steps run interleaved, QV_LABEL_ROUNDS rounds (default 5) after one
// untimed round; medians are printed with the ratios: labelled / plain on
// each side, and PostgreSQL's time / ours (>= 1: as fast or faster).
//
// On a cluster the scan costs the same on every node: what waits is a
// change of a policy, a user's label or a table's policy, whose notices
// the other nodes must take before their cached descriptors are used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;
using Clock = std::chrono::steady_clock;

int64_t env_count(const char* name, int64_t fallback) {
  const char* v = getenv(name);
  int64_t n = v ? atoll(v) : 0;
  return n > 0 ? n : fallback;
}

int64_t row_count() { return env_count("QV_LABEL_ROWS", 1000000) / 2 * 2; }
int rounds() { return static_cast<int>(env_count("QV_LABEL_ROUNDS", 5)); }

// Labels of the policy (levels low 10, high 20; categories c1 bit 0, c2
// bit 1), as numbers for PostgreSQL.
constexpr int64_t kLevel = int64_t{1} << 48;
constexpr int64_t kLowC1 = 10 * kLevel + 1;
constexpr int64_t kHighC2 = 20 * kLevel + 2;
constexpr int64_t kHighC12 = 20 * kLevel + 3;

constexpr const char* kReaderPw = "Reader_pw_1";

const char* const kScan = "SELECT COUNT(*), SUM(v) FROM ";
const char* const kScanCols = "SELECT COUNT(*), SUM(v), MIN(s), MAX(s) FROM ";

// The six steps of a round, in the order they run.
struct Step {
  const char* name;
  bool ours;
  int reader;         // 0: sees every row, 1: every other row
  const char* table;  // plain or lab
};
const Step kSteps[] = {
    {"ours plain", true, 0, "plain"},           {"PostgreSQL plain", false, 0, "plain"},
    {"ours labelled, all rows", true, 0, "lab"}, {"PostgreSQL RLS, all rows", false, 0, "lab"},
    {"ours labelled, half", true, 1, "lab"},     {"PostgreSQL RLS, half", false, 1, "lab"},
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

struct Pair {
  Qova qova;
  RDBC* readers[2] = {nullptr, nullptr};
  pg_cluster::Cluster pg;
  PGconn* pg_readers[2] = {nullptr, nullptr};
  bool ok = false;
  std::vector<double> secs[kStepCount];
};

RDBC* login(const Qova& q, const std::string& user, const std::string& pw) {
  RDBC* c = qvclient::connect("127.0.0.1", q.port, "SYSTEM", user, pw);
  if (!c) fprintf(stderr, "qova: login of %s failed\n", user.c_str());
  return c;
}

bool load_ours(Pair& p, int64_t n) {
  if (!start_qova(p.qova,
                  "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                  "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
                  "data_buff_mem = 128;\n"))
    return false;
  RDBC* dba = connect_qova(p.qova);
  const char* cols = "(id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))";
  if (!dba || !qv_ok(dba, std::string("CREATE TABLE plain ") + cols) ||
      !qv_ok(dba, std::string("CREATE TABLE lab ") + cols) ||
      !qv_ok(dba, std::string("CREATE USER ld IDENTIFIED BY '") + kReaderPw + "'") ||
      !qv_ok(dba, std::string("CREATE USER rd_all IDENTIFIED BY '") + kReaderPw + "'") ||
      !qv_ok(dba, std::string("CREATE USER rd_half IDENTIFIED BY '") + kReaderPw + "'") ||
      !qv_ok(dba, "GRANT SELECT ON plain TO ld, rd_all, rd_half") ||
      !qv_ok(dba, "GRANT SELECT ON lab TO rd_all, rd_half") || !qv_ok(dba, "GRANT INSERT ON lab TO ld") || !qv_ok(dba, "SET AUTO_COMMIT TO OFF") ||
      qv_array_load(dba, "INSERT INTO plain VALUES (?, ?, ?, ?)", n, DL_PARAM_ROWS_MAX) != n ||
      !qv_ok(dba, "COMMIT"))
    return false;
  std::string pw = qvtest::read_file(p.qova.dir->path() + "/SETUP/syssso.pwd");
  pw = pw.substr(0, pw.find('\n'));
  RDBC* sso = login(p.qova, "SYSSSO", pw);
  if (!sso ||
      !qv_ok(sso, "CREATE POLICY bp ADD LEVEL low AS 10, ADD LEVEL high AS 20, ADD CATEGORY c1, ADD CATEGORY c2") ||
      !qv_ok(sso, "ALTER USER POLICY bp ADD ld LEVEL low") ||
      !qv_ok(sso, "ALTER USER POLICY bp ADD rd_all LEVEL high CATEGORY c1, c2") ||
      !qv_ok(sso, "ALTER USER POLICY bp ADD rd_half LEVEL low CATEGORY c1") ||
      !qv_ok(sso, "ALTER TABLE POLICY SYSDBA.lab ADD bp COLUMN lab LABEL 'LOW:C1'"))
    return false;
  qvclient::disconnect(sso);
  // The loader's label (LOW, no category) is dominated by both row labels.
  RDBC* ld = login(p.qova, "LD", kReaderPw);
  if (!ld || !qv_ok(ld, "SET AUTO_COMMIT TO OFF") ||
      !qv_ok(ld,
             "INSERT INTO SYSDBA.lab (id, k, v, s, lab) SELECT id, k, v, s, CASE WHEN MOD(id, 2) = 0 THEN "
             "LABEL_FROM_CHAR('BP', 'LOW:C1') ELSE LABEL_FROM_CHAR('BP', 'HIGH:C2') END FROM SYSDBA.plain") ||
      !qv_ok(ld, "COMMIT"))
    return false;
  qvclient::disconnect(ld);
  qvclient::disconnect(dba);
  p.readers[0] = login(p.qova, "RD_ALL", kReaderPw);
  p.readers[1] = login(p.qova, "RD_HALF", kReaderPw);
  return p.readers[0] && p.readers[1];
}

bool load_pg(Pair& p, int64_t n) {
  start_pg(p.pg, "-c max_parallel_workers_per_gather=0");
  if (!p.pg.up) return false;
  PGconn* c = pg_cluster::connect(p.pg, kPassword);
  if (!c) return false;
  const char* cols = "(id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20)";
  pg_cluster::exec(c, std::string("CREATE TABLE plain ") + cols + ")");
  pg_cluster::exec(c, std::string("CREATE TABLE lab ") + cols + ", lab BIGINT)");
  if (pg_copy(c, "plain", n) != n) return false;
  pg_cluster::exec(c, "INSERT INTO lab SELECT id, k, v, s, CASE WHEN id % 2 = 0 THEN " + std::to_string(kLowC1) +
                          " ELSE " + std::to_string(kHighC2) + " END FROM plain");
  pg_cluster::exec(c, "CREATE TABLE user_labels (usr name PRIMARY KEY, label BIGINT)");
  pg_cluster::exec(c, "INSERT INTO user_labels VALUES ('rd_all', " + std::to_string(kHighC12) + "), ('rd_half', " +
                          std::to_string(kLowC1) + ")");
  pg_cluster::exec(c, "CREATE ROLE rd_all");
  pg_cluster::exec(c, "CREATE ROLE rd_half");
  pg_cluster::exec(c, "GRANT SELECT ON plain, lab, user_labels TO rd_all, rd_half");
  pg_cluster::exec(c, "ALTER TABLE lab ENABLE ROW LEVEL SECURITY");
  // Dominance: the row's level at most the reader's, its categories a
  // subset of the reader's.
  pg_cluster::exec(c,
                   "CREATE POLICY dom ON lab FOR SELECT USING ("
                   "(lab >> 48) <= ((SELECT label FROM user_labels WHERE usr = current_user) >> 48) AND "
                   "(lab & 281474976710655 & ~(SELECT label FROM user_labels WHERE usr = current_user)) = 0)");
  pg_cluster::exec(c, "VACUUM ANALYZE");
  pg_cluster::exec(c, "CHECKPOINT");
  PQfinish(c);
  for (int r = 0; r < 2; ++r) {
    p.pg_readers[r] = pg_cluster::connect(p.pg, kPassword);
    if (!p.pg_readers[r]) return false;
    pg_cluster::exec(p.pg_readers[r], r == 0 ? "SET ROLE rd_all" : "SET ROLE rd_half");
  }
  return true;
}

Pair& pair() {
  static Pair* p = [] {
    auto* p = new Pair;
    static qvtest::ThdScope thd;
    g_nio_timeout = 0;  // the load's INSERT ... SELECT may outlast the reply timeout
    int64_t n = row_count();
    p->ok = load_ours(*p, n) && load_pg(*p, n);
    if (!p->ok) fprintf(stderr, "%s\n", qova_output_tail(p->qova).c_str());
    return p;
  }();
  return *p;
}

// The first row of a query's answer as text cells; empty on an error.
std::vector<std::string> first_row(Pair& p, const Step& s, const std::string& sql) {
  if (s.ours) {
    ReplyMem mem;
    qvclient::Outcome o = qvclient::run(p.readers[s.reader], sql);
    if (!o.ok || o.rows.size() != 1) {
      fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), o.error.c_str());
      return {};
    }
    return o.rows[0];
  }
  PGresult* r = PQexec(p.pg_readers[s.reader], sql.c_str());
  std::vector<std::string> row;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
    for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetvalue(r, 0, j));
  else
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(p.pg_readers[s.reader]));
  PQclear(r);
  return row;
}

std::string schema_of(const Step& s) { return s.ours ? "SYSDBA." : ""; }

// The rows a step must count and their SUM(v).
std::vector<std::string> expected(const Step& s, int64_t n) {
  int64_t count = 0, sum = 0;
  for (int64_t i = 0; i < n; ++i)
    if (s.reader == 0 || std::string(s.table) == "plain" || i % 2 == 0) {
      ++count;
      sum += i % 100;
    }
  return {std::to_string(count), std::to_string(sum)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print_note(Pair& p) {
  double m[kStepCount];
  printf("\nlabel_bench, %lld rows, %d interleaved rounds (medians, ranges):\n", static_cast<long long>(row_count()),
         rounds());
  for (int i = 0; i < kStepCount; ++i) {
    m[i] = median(p.secs[i]);
    auto [lo, hi] = std::minmax_element(p.secs[i].begin(), p.secs[i].end());
    printf("  %-26s %8.1f ms (%.1f-%.1f)\n", kSteps[i].name, m[i] * 1e3, *lo * 1e3, *hi * 1e3);
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  printf("  labelled/plain, all rows: ours %.2f, PostgreSQL %.2f\n", ratio(m[2], m[0]), ratio(m[3], m[1]));
  printf("  labelled/plain, half: ours %.2f, PostgreSQL %.2f\n", ratio(m[4], m[0]), ratio(m[5], m[1]));
  printf("  ratio PostgreSQL / ours: plain %.2f, all rows %.2f, half %.2f\n", ratio(m[1], m[0]), ratio(m[3], m[2]),
         ratio(m[5], m[4]));
  fflush(stdout);
}

// Runs the interleaved rounds once; each step's medians go to counters.
void BM_LabelScan(benchmark::State& state) {
  Pair& p = pair();
  if (!p.ok) {
    state.SkipWithError("servers did not start or load");
    return;
  }
  int64_t n = row_count();
  for (int i = 0; i < kStepCount; ++i) {
    const Step& s = kSteps[i];
    std::vector<std::string> row = first_row(p, s, kScan + schema_of(s) + s.table);
    if (row != expected(s, n)) {
      fprintf(stderr, "%s: wrong answer %s, %s\n", s.name, row.empty() ? "-" : row[0].c_str(),
              row.size() > 1 ? row[1].c_str() : "-");
      state.SkipWithError("wrong answer");
      return;
    }
  }
  double total = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds(); ++r)
      for (int i = 0; i < kStepCount; ++i) {
        const Step& s = kSteps[i];
        auto t0 = Clock::now();
        if (first_row(p, s, kScanCols + schema_of(s) + s.table).size() != 4) {
          state.SkipWithError("scan failed");
          return;
        }
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        p.secs[i].push_back(secs);
        total += secs;
      }
    state.SetIterationTime(total);
  }
  state.counters["plain_ratio"] = median(p.secs[1]) / median(p.secs[0]);
  state.counters["all_ratio"] = median(p.secs[3]) / median(p.secs[2]);
  state.counters["half_ratio"] = median(p.secs[5]) / median(p.secs[4]);
  state.counters["ours_lab_over_plain"] = median(p.secs[2]) / median(p.secs[0]);
  print_note(p);
}

BENCHMARK(BM_LabelScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

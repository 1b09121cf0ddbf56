// Reading a table's changed rows on this server against PostgreSQL 15,
// through their native clients in one run, both durable (bench/sql_pair.h).
// Untimed set-up on each side: QV_CHANGE_ROWS rows (default 1,000,000) of
// big (id, v, s, xid), a transaction mark, then one UPDATE of every tenth
// row. PostgreSQL stamps the changed rows with txid_current() in xid, which
// has an index; our rows carry their writer's transaction id already.
// Timed, each a single statement read to its end at the client:
//   full scan      SELECT * FROM big, on both sides;
//   changed rows   ours: EXPORT TABLE big TRANSACTION BETWEEN mark AND ...,
//                  PostgreSQL: SELECT * FROM big WHERE xid >= mark.
// Ratios printed at the end: PostgreSQL time / ours per step, and our full
// scan / our change export (the export reads a tenth of the rows).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;  // rows per INSERT ... VALUES statement

int64_t row_count() { return rows_from_env("QV_CHANGE_ROWS", 100 * kBatch, 1000000); }

// The mark each side took before its changes.
int64_t g_mark[2] = {0, 0};

bool is_ours(const Side& s) { return s.per_thread_context; }

// The first column of the first row of a query, -1 on an error.
int64_t first_value(const Side& s, void* c, const std::string& sql) {
  if (is_ours(s)) {
    qvclient::Outcome o = qvclient::run(static_cast<RDBC*>(c), sql);
    if (!o.ok || o.rows.empty() || o.rows[0].empty()) {
      fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), o.error.c_str());
      return -1;
    }
    return atoll(o.rows[0][0].c_str());
  }
  PGresult* r = PQexec(static_cast<PGconn*>(c), sql.c_str());
  int64_t v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return v;
}

std::string big_batch(int64_t first) {
  std::string sql = "INSERT INTO big VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i * 7919 % 1000) + ",'row" +
           std::to_string(i) + "',0)";
  return sql;
}

bool prepare(const Side& side, int64_t n) {
  return timed_clients(side, 1, [n](const Side& s, void* c, int) {
           bool ours = is_ours(s);
           if (!s.exec(c, "CREATE TABLE big (id BIGINT PRIMARY KEY, v INT, s VARCHAR(20), xid BIGINT)")) return false;
           std::vector<std::string> sqls;
           for (int64_t i = 0; i < n; i += kBatch) sqls.push_back(big_batch(i));
           if (!s.in_transaction(c, sqls)) return false;
           if (!ours && !s.exec(c, "CREATE INDEX big_xid ON big (xid)")) return false;
           int64_t mark = first_value(s, c, ours ? "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO" : "SELECT txid_current()");
           if (mark < 0) return false;
           g_mark[ours ? 0 : 1] = mark;
           const char* change = ours ? "UPDATE big SET v = v + 1 WHERE MOD(id, 10) = 0"
                                     : "UPDATE big SET v = v + 1, xid = txid_current() WHERE id % 10 = 0";
           if (!s.exec(c, change)) return false;
           return ours || (s.exec(c, "VACUUM ANALYZE big") && s.exec(c, "CHECKPOINT"));
         }) >= 0;
}

bool read_all(const Side& s, void* c, const std::string& sql, int64_t want) {
  int64_t got = s.read(c, sql);
  if (got != want) fprintf(stderr, "%s: %lld rows, %lld expected\n", sql.c_str(), static_cast<long long>(got),
                           static_cast<long long>(want));
  return got == want;
}

ClientStep steps[] = {
    {"full scan", 1, [](const Side& s, void* c, int, int64_t n) { return read_all(s, c, "SELECT * FROM big", n); }},
    {"changed rows", 1,
     [](const Side& s, void* c, int, int64_t n) {
       std::string sql = is_ours(s) ? "EXPORT TABLE big TRANSACTION BETWEEN " + std::to_string(g_mark[0]) +
                                          " AND 999999999999"
                                    : "SELECT * FROM big WHERE xid >= " + std::to_string(g_mark[1]);
       return read_all(s, c, sql, n / 10);
     }},
};

void print_ratios();

const PairSetup<Side> kSetup = bulk_load_setup(row_count(), prepare, print_ratios);

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(steps, std::size(steps), std::to_string(p ? p->rows : 0) + " rows, a tenth changed");
  if (steps[0].secs[0] > 0 && steps[1].secs[0] > 0)
    printf("%-18s %8.2f\n", "full scan/export", steps[0].secs[0] / steps[1].secs[0]);
  fflush(stdout);
}

}  // namespace

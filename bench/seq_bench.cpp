// Sequence values on this server against PostgreSQL 15 in one run (see
// bench/sql_pair.h): QV_SEQ_CALLS (default 40,000) single-value requests,
// "SELECT s.NEXTVAL" here and "SELECT nextval('s')" there, split over 8
// client sessions, on a sequence with CACHE 1 and on one with CACHE 1000.
// With CACHE 1 every value records its block end durably before it is
// handed out (ours through an autonomous transaction); PostgreSQL logs a
// sequence only every 32 values whatever its cache. Afterwards every value
// is checked to have been handed out once. Times are wall clock at the
// client; ratio = PostgreSQL time / ours (>= 1: as fast or faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

constexpr int kClients = 8;

int64_t calls() { return rows_from_env("QV_SEQ_CALLS", kClients * 100, 40000); }

// A side and the text of one next-value request of sequence `seq`.
struct SeqSide : Side {
  std::string (*nextval)(const char* seq) = nullptr;
  // The value a request read, -1 on an error.
  int64_t (*value)(void* conn, const std::string& sql) = nullptr;
};
const SeqSide& seq(const Side& s) { return static_cast<const SeqSide&>(s); }

int64_t qv_value(void* c, const std::string& sql) {
  ReplyMem mem;
  try {
    DBLkResult* r = dl_direct_execute(static_cast<RDBC*>(c), sql.c_str());
    int64_t v = -1;
    while (!r->finished) {
      DlRow* row = dl_next_record(r);
      if (!row) continue;
      const QVVar* cell = &row->cells[0];
      if (var_present(cell)) v = cell->data.i8;
    }
    return v;
  } catch (QVEx&) {
    fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), curr_thd()->err_text);
    return -1;
  }
}

int64_t pg_value(void* c, const std::string& sql) {
  PGresult* r = PQexec(static_cast<PGconn*>(c), sql.c_str());
  int64_t v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? atoll(PQgetvalue(r, 0, 0)) : -1;
  if (v < 0) fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(static_cast<PGconn*>(c)));
  PQclear(r);
  return v;
}

SeqSide qova_seq_side(const Qova& q) {
  SeqSide d;
  static_cast<Side&>(d) = qova_side(q);
  d.nextval = [](const char* s) { return std::string("SELECT ") + s + ".NEXTVAL"; };
  d.value = qv_value;
  return d;
}

SeqSide pg_seq_side(pg_cluster::Cluster& pg) {
  SeqSide d;
  static_cast<Side&>(d) = pg_side(pg);
  d.nextval = [](const char* s) { return std::string("SELECT nextval('") + s + "')"; };
  d.value = pg_value;
  return d;
}

// Each client draws its share; every value must be new across clients.
bool draw(const Side& s, void* c, int, int64_t n, const char* name) {
  static std::mutex mu;
  static std::vector<int64_t> seen;
  std::string sql = seq(s).nextval(name);
  std::vector<int64_t> mine;
  mine.reserve(static_cast<size_t>(n / kClients));
  for (int64_t i = 0; i < n / kClients; ++i) {
    int64_t v = seq(s).value(c, sql);
    if (v < 0) return false;
    mine.push_back(v);
  }
  std::lock_guard<std::mutex> g(mu);
  seen.insert(seen.end(), mine.begin(), mine.end());
  if (static_cast<int64_t>(seen.size()) < n) return true;
  // The last client checks the step's values, then clears them.
  std::sort(seen.begin(), seen.end());
  bool unique = std::adjacent_find(seen.begin(), seen.end()) == seen.end();
  if (!unique) fprintf(stderr, "%s: a value was handed out twice\n", name);
  seen.clear();
  return unique;
}

ClientStep steps[] = {
    {"nextval cache 1", kClients, [](const Side& s, void* c, int t, int64_t n) { return draw(s, c, t, n, "s_c1"); }},
    {"nextval cache 1000", kClients,
     [](const Side& s, void* c, int t, int64_t n) { return draw(s, c, t, n, "s_c1000"); }},
};

bool prepare(const Side& side, int64_t) {
  return timed_clients(side, 1, [](const Side& s, void* c, int) {
           return s.exec(c, "CREATE SEQUENCE s_c1 CACHE 1") && s.exec(c, "CREATE SEQUENCE s_c1000 CACHE 1000");
         }) >= 0;
}

void print_ratios();

const PairSetup<SeqSide> kSetup = {.rows = calls(),
                                    .qova_side = qova_seq_side,
                                    .pg_side = pg_seq_side,
                                    .qova_ini = "init_data_space_num = 1;\ndef_data_space_size = 64;\n"
                                                "init_temp_space_num = 1;\ndef_temp_space_size = 64;\n"
                                                "init_undo_space_num = 1;\ndef_undo_space_size = 64;\n",
                                    .prepare = prepare,
                                    .no_reply_timeout = false,
                                    .prepare_in_thd = false,
                                    .print_ratios = print_ratios};

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<SeqSide>* p = pair_of_program<SeqSide>();
  print_client_steps(steps, std::size(steps),
                     std::to_string(p ? p->rows : 0) + " values, " + std::to_string(kClients) + " sessions");
}

}  // namespace

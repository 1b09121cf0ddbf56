// Prepared statements, this server against PostgreSQL 15 in one run, both
// durable (see bench/sql_pair.h): each client connection prepares a point
// SELECT by primary key and a one-row INSERT once, before the clock, then
// runs them by name (ours "? name(args)", PostgreSQL's EXECUTE name(args))
// from 1 and 16 client threads. Every INSERT commits on its own. The table
// holds QV_PREP_ROWS rows (default 100,000). Times are wall clock at the
// client; ratio = PostgreSQL time / ours (>= 1: as fast or faster).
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

constexpr int64_t kBatch = 1000;  // rows per INSERT ... VALUES statement of the load
constexpr int kSelects = 16000;   // prepared point SELECTs per step, split over the threads
constexpr int kInserts = 4000;    // prepared committed INSERTs per step, split over the threads

int64_t row_count() { return rows_from_env("QV_PREP_ROWS", kBatch, 100000); }

std::string load_batch(int64_t first) {
  std::string sql = "INSERT INTO pbig VALUES ";
  for (int64_t i = first; i < first + kBatch; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row" +
           std::to_string(i) + "')";
  return sql;
}

// One side's clients with its prepared statements: `select` runs the
// prepared point SELECT (rows read, -1 on error), `insert` the prepared
// INSERT (false on error); both statements are prepared on each connection
// before the clock.
struct PrepSide : Side {
  std::function<int64_t(void*, int64_t id)> select;
  std::function<bool(void*, int64_t id, int64_t v)> insert;
};
const PrepSide& prep(const Side& s) { return static_cast<const PrepSide&>(s); }


std::string args_of(int64_t a) { return "(" + std::to_string(a) + ")"; }
std::string args_of(int64_t a, int64_t b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; }

PrepSide qova_prep_side(const Qova& q) {
  PrepSide d;
  static_cast<Side&>(d) = qova_side(q);
  d.prepare = [](void* c) {
    RDBC* r = static_cast<RDBC*>(c);
    return qv_ok(r, "PREPARE psel AS SELECT v, s FROM pbig WHERE id = ?") &&
           qv_ok(r, "PREPARE pins AS INSERT INTO pins VALUES (?, ?)");
  };
  d.select = [](void* c, int64_t id) { return qv_read_rows(static_cast<RDBC*>(c), "? psel" + args_of(id)); };
  d.insert = [](void* c, int64_t id, int64_t v) {
    return qv_run_count(static_cast<RDBC*>(c), "? pins" + args_of(id, v)) == 1;
  };
  return d;
}

PrepSide pg_prep_side(pg_cluster::Cluster& pg) {
  PrepSide d;
  static_cast<Side&>(d) = pg_side(pg);
  d.prepare = [](void* c) {
    auto* p = static_cast<PGconn*>(c);
    return pg_ok(p, "PREPARE psel(bigint) AS SELECT v, s FROM pbig WHERE id = $1") &&
           pg_ok(p, "PREPARE pins(bigint, int) AS INSERT INTO pins VALUES ($1, $2)");
  };
  d.select = [](void* c, int64_t id) { return pg_read_rows(static_cast<PGconn*>(c), "EXECUTE psel" + args_of(id)); };
  d.insert = [](void* c, int64_t id, int64_t v) {
    return pg_count(static_cast<PGconn*>(c), "EXECUTE pins" + args_of(id, v)) == 1;
  };
  return d;
}

bool point_selects(const Side& s, void* c, int t, int64_t n, int count) {
  std::mt19937_64 rng(t + 1);
  for (int q = 0; q < count; ++q)
    if (prep(s).select(c, static_cast<int64_t>(rng() % n)) != 1) return false;
  return true;
}

// Ids of the x1 step from 0, of the x16 step from 1,000,000 by thread.
bool inserts(const Side& s, void* c, int64_t first, int count) {
  for (int q = 0; q < count; ++q)
    if (!prep(s).insert(c, first + q, q % 7)) return false;
  return true;
}

ClientStep steps[] = {
    {"select x1", 1, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, kSelects / 4); }},
    {"select x16", 16,
     [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t + 100, n, kSelects / 16); }},
    {"insert x1", 1, [](const Side& s, void* c, int, int64_t) { return inserts(s, c, 0, kInserts / 4); }},
    {"insert x16", 16,
     [](const Side& s, void* c, int t, int64_t) {
       return inserts(s, c, 1000000 + int64_t{t} * (kInserts / 16), kInserts / 16);
     }},
};

// Schema and rows, untimed, on one side.
bool load(const Side& side, int64_t n) {
  void* c = side.open();
  if (!c) return false;
  bool ok = side.exec(c, "CREATE TABLE pbig (id BIGINT PRIMARY KEY, v INT, s VARCHAR(20))") &&
            side.exec(c, "CREATE TABLE pins (id BIGINT PRIMARY KEY, v INT)");
  for (int64_t i = 0; ok && i < n; i += kBatch) ok = side.exec(c, load_batch(i));
  side.close(c);
  return ok;
}

void print_ratios();

const PairSetup<PrepSide> kSetup = {
    .rows = row_count(),
    .qova_side = qova_prep_side,
    .pg_side = pg_prep_side,
    .qova_ini = "data_buff_mem = 128;\n",
    .prepare = load,
    .no_reply_timeout = false,
    .prepare_in_thd = true,
    .print_ratios = print_ratios,
};

// Each step runs once on each side (it changes or reads what the steps
// before it left), ours first.
void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<PrepSide>* p = pair_of_program<PrepSide>();
  print_client_steps(steps, std::size(steps), "prepared; " + std::to_string(p ? p->rows : 0) + " rows");
}

}  // namespace

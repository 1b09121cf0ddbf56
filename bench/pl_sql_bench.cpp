// Embedded SQL of procedural blocks on this server against PL/pgSQL DO
// blocks of PostgreSQL 15 in one run (see bench/sql_pair.h): a loop of
// QV_PL_ROWS (default 100,000) SELECT ... INTO by primary key, and a loop
// of as many single-row INSERTs, each in one block, from 1 session and
// split over 8 sessions, and a loop of as many EXECUTE IMMEDIATE of an
// UPDATE by primary key (PL/pgSQL EXECUTE) from 1 session. Both sides plan
// each static statement once and reuse the plan (our plan cache,
// PL/pgSQL's cached plans); a dynamic text is planned at each run. Times
// are wall clock at the client; ratio = PostgreSQL time / ours (>= 1: as
// fast or faster).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;

constexpr int kClients = 8;

int64_t rows() { return rows_from_env("QV_PL_ROWS", kClients * 100, 100000); }

// A side and its form of "FOR i IN from .. to LOOP body END LOOP" with one
// INTEGER variable v, and its dynamic UPDATE of the row i.
struct PlSide : Side {
  std::string (*loop)(const std::string& body, int64_t from, int64_t to) = nullptr;
  const char* dyn_update = nullptr;
};

std::string qova_loop(const std::string& body, int64_t from, int64_t to) {
  return "DECLARE v INTEGER; BEGIN FOR i IN " + std::to_string(from) + " .. " + std::to_string(to) + " LOOP " + body +
         " END LOOP; END;";
}

std::string pg_loop(const std::string& body, int64_t from, int64_t to) {
  return "DO $$ DECLARE v int; BEGIN FOR i IN " + std::to_string(from) + " .. " + std::to_string(to) + " LOOP " +
         body + " END LOOP; END $$";
}

PlSide qova_pl_side(const Qova& q) {
  PlSide d;
  static_cast<Side&>(d) = qova_side(q);
  d.loop = qova_loop;
  d.dyn_update = "EXECUTE IMMEDIATE 'UPDATE pl_b SET k = k + 1 WHERE id = :1' USING i;";
  return d;
}

PlSide pg_pl_side(pg_cluster::Cluster& pg) {
  PlSide d;
  static_cast<Side&>(d) = pg_side(pg);
  d.loop = pg_loop;
  d.dyn_update = "EXECUTE 'UPDATE pl_b SET k = k + 1 WHERE id = $1' USING i;";
  return d;
}

// Client t of `clients` runs its share of ids 1 .. n in one block.
bool share(const Side& s, void* c, int t, int clients, int64_t n, const char* body) {
  int64_t per = n / clients;
  const auto& side = static_cast<const PlSide&>(s);
  return s.exec(c, side.loop(body, t * per + 1, (t + 1) * per));
}

constexpr const char* kSelect = "SELECT k INTO v FROM pl_b WHERE id = i;";
constexpr const char* kInsert = "INSERT INTO pl_ins VALUES (i, i);";

ClientStep steps[] = {
    {"select into x1", 1, [](const Side& s, void* c, int t, int64_t n) { return share(s, c, t, 1, n, kSelect); }},
    {"select into x8", kClients,
     [](const Side& s, void* c, int t, int64_t n) { return share(s, c, t, kClients, n, kSelect); }},
    {"insert x1", 1, [](const Side& s, void* c, int t, int64_t n) { return share(s, c, t, 1, n, kInsert); }},
    {"insert x8", kClients,
     [](const Side& s, void* c, int t, int64_t n) { return share(s, c, t, kClients, n, kInsert); }},
    // A text planned at each run on both sides (PL/pgSQL EXECUTE caches no
    // plan either).
    {"dynamic update x1", 1,
     [](const Side& s, void* c, int t, int64_t n) {
       return share(s, c, t, 1, n, static_cast<const PlSide&>(s).dyn_update);
     }},
};

bool prepare(const Side& side, int64_t n) {
  return timed_clients(side, 1, [n](const Side& s, void* c, int) {
           const auto& pl = static_cast<const PlSide&>(s);
           return s.exec(c, "CREATE TABLE pl_b (id INTEGER PRIMARY KEY, k INTEGER)") &&
                  s.exec(c, "CREATE TABLE pl_ins (id INTEGER, k INTEGER)") &&
                  s.exec(c, pl.loop("INSERT INTO pl_b VALUES (i, i);", 1, n));
         }) >= 0;
}

void print_ratios();

const PairSetup<PlSide> kSetup = {.rows = rows(),
                                  .qova_side = qova_pl_side,
                                  .pg_side = pg_pl_side,
                                  .qova_ini = "init_data_space_num = 1;\ndef_data_space_size = 256;\n"
                                              "init_temp_space_num = 1;\ndef_temp_space_size = 64;\n"
                                              "init_undo_space_num = 1;\ndef_undo_space_size = 256;\n",
                                  .prepare = prepare,
                                  .no_reply_timeout = true,
                                  .prepare_in_thd = true,
                                  .print_ratios = print_ratios};

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kSetup), steps); }

const bool registered = register_client_steps(BM_Step, std::size(steps));

void print_ratios() {
  const ServerPair<PlSide>* p = pair_of_program<PlSide>();
  print_client_steps(steps, std::size(steps),
                     std::to_string(p ? p->rows : 0) + " statements a step, 1 or " + std::to_string(kClients) +
                         " sessions");
}

}  // namespace

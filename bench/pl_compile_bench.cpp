// Compile time of procedural code, this server against PostgreSQL 15 in
// the same run (see bench/sql_pair.h): a generated routine of 10,000
// statement lines (assignments and IF statements over ten INTEGER
// variables) inside a branch that does not run, so that what is timed is
// parsing and compiling. Ours is an anonymous block sent by the client
// (parsed, compiled and run: its one test); PostgreSQL's is CREATE OR
// REPLACE FUNCTION of the same PL/pgSQL and its first call, which compiles
// it, as stored routines are compiled again at every open here. Wall time
// at the client, 5 repetitions (the median is the figure to read).
// Arg 0: this server; Arg 1: PostgreSQL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/sql_pair.h"

namespace {

using namespace sql_pair;

constexpr int kLines = 10000;
constexpr int kVars = 10;

std::string lines() {
  std::string s;
  for (int i = 0; i < kLines; ++i) {
    std::string v = "v" + std::to_string(i % kVars);
    if (i % 3 == 2) s += "IF " + v + " > " + std::to_string(i) + " THEN " + v + " := 0; END IF;\n";
    else s += v + " := " + v + " + " + std::to_string(i) + " * 2;\n";
  }
  return s;
}

std::string declarations(const char* type) {
  std::string s;
  for (int i = 0; i < kVars; ++i) s += "v" + std::to_string(i) + " " + type + " := 0; ";
  return s;
}

std::string qova_block() {
  return "DECLARE " + declarations("INTEGER") + "BEGIN IF v0 = 1 THEN\n" + lines() + "END IF; END;";
}

std::string pg_function() {
  return "CREATE OR REPLACE FUNCTION bench_compile() RETURNS int LANGUAGE plpgsql AS $$ DECLARE " +
         declarations("int") + "BEGIN IF v0 = 1 THEN\n" + lines() + "END IF; RETURN 0; END $$";
}

struct Servers : Pair {
};
Servers* servers = nullptr;

void stop_servers() {
  stop_pair(*servers);
}

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    servers = new Servers;
    if (start_qova(servers->qova, "")) servers->qv = connect_qova(servers->qova);
    start_pg(servers->pg);
    if (servers->pg.up) servers->pgc = pg_cluster::connect(servers->pg, kPassword);
    atexit(stop_servers);
  });
  return *servers;
}

void pl_compile_10k_lines(benchmark::State& state) {
  Servers& s = start_once();
  bool ours = state.range(0) == 0;
  if (ours ? !s.qv : !s.pgc) {
    state.SkipWithError(ours ? "the server did not start" : "PostgreSQL 15 is not available");
    return;
  }
  std::string text = ours ? qova_block() : pg_function();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    if (ours) {
      ReplyMem mem;
      ok = qv_ok(s.qv, text);
    } else {
      ok = pg_count(s.pgc, text) >= 0;
      PGresult* r = PQexec(s.pgc, "SELECT bench_compile()");
      ok = ok && PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("the routine failed");
      return;
    }
  }
}

}  // namespace

BENCHMARK(pl_compile_10k_lines)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(
    benchmark::kMillisecond);

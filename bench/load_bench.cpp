// A client-side load of rows through a prepared INSERT, this server against
// PostgreSQL 15's COPY FROM STDIN in the same run, each in one transaction
// and durable at commit: the link client's parameter arrays (what
// libqvclient's qv_execute_params sends), and qvsql's \copy of a CSV file
// (texts the server converts, as a user loads a file), and qvsql streaming
// the same file to IMPORT ... FROM STREAM, into an empty table and then as
// an append of as many new rows to the table holding the first ones (beside
// a second COPY into PostgreSQL's loaded table), and the query form, IMPORT
// ... FROM SELECT of the loaded rows against INSERT ... SELECT. Rows: id BIGINT
// PRIMARY KEY, k INT with an index, v INT, s VARCHAR(20). IMPORT into an
// empty table parses and stores the lines in the loader's tasks; with USE
// MODE 3 the session does both alone (the chunk importer). QV_LOAD_BENCH_ROWS
// sets their count (default 1,000,000). LOAD ... FROM STREAM, the parallel
// loader, takes the same rows (each line ending with its separator, as LOAD
// wants) into empty tables at degrees (parse, insert) (1,1), (4,2) and
// (8,4), and then as many new rows into the first of those tables, holding
// the rows and their indexes (beside the second COPY). The ratios
// (PostgreSQL time / ours) are printed at the end.
// Shipping rows to copies of stores on other nodes waits for the cluster:
// on one node each insert task writes its local stores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/sql_pair.h"
#include "server/config.h"

namespace {

using namespace sql_pair;

// Rows per request: the most one parameter array may carry.
constexpr int64_t kPerRequest = DL_PARAM_ROWS_MAX;

int64_t row_count() {
  const char* env = getenv("QV_LOAD_BENCH_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n > 0 ? n : 1000000;
}

const char* kCreate[] = {
    "CREATE TABLE la (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX la_k ON la(k)",
    "CREATE TABLE lc (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX lc_k ON lc(k)",
    "CREATE TABLE li (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX li_k ON li(k)",
    "CREATE TABLE li1 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX li1_k ON li1(k)",
    "CREATE TABLE lq (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX lq_k ON lq(k)",
    "CREATE TABLE ll1 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX ll1_k ON ll1(k)",
    "CREATE TABLE ll2 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX ll2_k ON ll2(k)",
    "CREATE TABLE ll3 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX ll3_k ON ll3(k)",
    "CREATE TABLE li3 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX li3_k ON li3(k)",
};

// LOAD's degrees: its PARALLEL clause (insert tasks, parse tasks) and the
// (parse, insert) pair it gives.
struct LoadDegree {
  const char* clause;
  const char* name;
};
const LoadDegree kLoadDegrees[3] = {{" PARALLEL 1, 1", "LOAD (1,1)"},
                                    {" PARALLEL 2, 4", "LOAD (4,2)"},
                                    {" PARALLEL 4, 8", "LOAD (8,4)"}};

struct Servers : Pair {
  int64_t rows = 0;
  std::string csv;  // the rows as a CSV file for qvsql
  std::string csv2;  // as many rows after them, for the append
  std::string csvl;  // the rows of csv, each line ending with the separator
  std::string csvl2;  // the rows of csv2 so
  // array insert, qvsql \copy, PostgreSQL COPY, qvsql IMPORT, IMPORT ... USE
  // MODE 1, the append by IMPORT, the append by COPY, IMPORT ... FROM SELECT,
  // PostgreSQL's INSERT ... SELECT, then LOAD at the three degrees, the
  // append by LOAD, and IMPORT ... USE MODE 3
  double secs[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};
Servers* servers = nullptr;

void print_ratios() {
  if (!servers) return;
  const Servers& s = *servers;
  printf("\n%-22s %12s %12s %8s   (%lld rows, one transaction each)\n", "load", "qova ms", "pg COPY ms", "pg/qova",
         static_cast<long long>(s.rows));
  const char* names[14] = {"parameter arrays", "qvsql \\copy (CSV)", "", "qvsql IMPORT (CSV)", "IMPORT USE MODE 1"};
  names[13] = "IMPORT USE MODE 3";
  for (int i : {0, 1, 3, 4, 13}) {
    if (s.secs[i] > 0 && s.secs[2] > 0)
      printf("%-22s %12.1f %12.1f %8.2f\n", names[i], s.secs[i] * 1e3, s.secs[2] * 1e3, s.secs[2] / s.secs[i]);
    else
      printf("%-22s (not measured on both sides)\n", names[i]);
  }
  if (s.secs[5] > 0 && s.secs[6] > 0)
    printf("%-22s %12.1f %12.1f %8.2f   (into the loaded table)\n", "qvsql IMPORT append", s.secs[5] * 1e3,
           s.secs[6] * 1e3, s.secs[6] / s.secs[5]);
  else
    printf("%-22s (not measured on both sides)\n", "qvsql IMPORT append");
  if (s.secs[7] > 0 && s.secs[8] > 0)
    printf("%-22s %12.1f %12.1f %8.2f   (against INSERT ... SELECT)\n", "IMPORT FROM SELECT", s.secs[7] * 1e3,
           s.secs[8] * 1e3, s.secs[8] / s.secs[7]);
  else
    printf("%-22s (not measured on both sides)\n", "IMPORT FROM SELECT");
  for (int i = 0; i < 3; i++) {
    double q = s.secs[9 + i];
    if (q > 0 && s.secs[2] > 0)
      printf("%-22s %12.1f %12.1f %8.2f   (%.0f rows/s; %.2f x IMPORT)\n", kLoadDegrees[i].name, q * 1e3,
             s.secs[2] * 1e3, s.secs[2] / q, static_cast<double>(s.rows) / q, s.secs[3] > 0 ? s.secs[3] / q : 0.0);
    else
      printf("%-22s (not measured on both sides)\n", kLoadDegrees[i].name);
  }
  if (s.secs[12] > 0 && s.secs[6] > 0)
    printf("%-22s %12.1f %12.1f %8.2f   (into the loaded table)\n", "LOAD (1,1) append", s.secs[12] * 1e3,
           s.secs[6] * 1e3, s.secs[6] / s.secs[12]);
  else
    printf("%-22s (not measured on both sides)\n", "LOAD (1,1) append");
  fflush(stdout);
}

void stop_servers() {
  if (!servers) return;
  stop_pair(*servers);
  if (!servers->csv.empty()) remove(servers->csv.c_str());
  if (!servers->csv2.empty()) remove(servers->csv2.c_str());
  if (!servers->csvl.empty()) remove(servers->csvl.c_str());
  if (!servers->csvl2.empty()) remove(servers->csvl2.c_str());
}

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    g_nio_timeout = 0;  // a large load may take longer than the reply timeout
    servers = new Servers;
    Servers& s = *servers;
    s.rows = row_count();
    if (start_qova(s.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 512;\n"
                           "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 256;\n"
                           "data_buff_mem = 128;\nenable_stream_import = TRUE;\n")) {
      s.qv = connect_qova(s.qova);
      for (const char* sql : kCreate)
        if (s.qv && !qv_ok(s.qv, sql)) s.qv = nullptr;
      if (s.qv && !qv_ok(s.qv, "SET AUTO_COMMIT TO OFF")) s.qv = nullptr;
    }
    start_pg(s.pg);
    if (s.pg.up) {
      s.pgc = pg_cluster::connect(s.pg, kPassword);
      if (s.pgc)
        for (int i : {0, 1, 8, 9}) pg_cluster::exec(s.pgc, kCreate[i]);
    }
    // The CSV file qvsql reads, written before any clock starts.
    s.csv = s.qova.dir ? s.qova.dir->path() + "/rows.csv" : "";
    if (!s.csv.empty()) {
      s.csv2 = s.qova.dir->path() + "/rows2.csv";
      s.csvl = s.qova.dir->path() + "/rowsl.csv";
      s.csvl2 = s.qova.dir->path() + "/rowsl2.csv";
      std::ofstream out(s.csv), out2(s.csv2), outl(s.csvl), outl2(s.csvl2);
      for (int64_t i = 0; i < s.rows; ++i) {
        out << i << ',' << bench_k(i, s.rows) << ',' << i % 100 << ",row" << i << '\n';
        outl << i << ',' << bench_k(i, s.rows) << ',' << i % 100 << ",row" << i << ",\n";
      }
      for (int64_t i = s.rows; i < 2 * s.rows; ++i) {
        out2 << i << ',' << bench_k(i, s.rows) << ',' << i % 100 << ",row" << i << '\n';
        outl2 << i << ',' << bench_k(i, s.rows) << ',' << i % 100 << ",row" << i << ",\n";
      }
    }
    atexit(stop_servers);
    atexit(print_ratios);
  });
  return *servers;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ArrayInsert(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  int64_t rows = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rows = qv_array_load(s.qv, "INSERT INTO la VALUES (?, ?, ?, ?)", s.rows, kPerRequest);
    if (rows == s.rows && !qv_ok(s.qv, "COMMIT")) rows = -1;
    s.secs[0] = since(t0);
    state.SetIterationTime(s.secs[0]);
  }
  if (rows != s.rows) {
    s.secs[0] = 0;
    return state.SkipWithError("load failed");
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) / s.secs[0];
}

void BM_QvsqlCopy(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  std::string cmd = std::string("QVSQL_PASSWORD='") + kPassword + "' " + QVSQL_BIN + " -p " +
                    std::to_string(s.qova.port) + " -s -c 'SET AUTO_COMMIT TO OFF' -c '\\copy lc FROM " + s.csv +
                    "' -c 'COMMIT' > /dev/null";
  int status = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(cmd.c_str());
    s.secs[1] = since(t0);
    state.SetIterationTime(s.secs[1]);
  }
  if (status != 0 || qv_read_rows(s.qv, "SELECT id FROM lc") != s.rows) {
    s.secs[1] = 0;
    return state.SkipWithError("qvsql load failed");
  }
  qv_ok(s.qv, "COMMIT");
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.secs[1];
}

// Each into an empty table, so each takes the direct road: the loader's
// tasks (no USE MODE), the ring importer (USE MODE 1) and the chunk
// importer alone on the session (USE MODE 3).
void qvsql_import(benchmark::State& state, const char* table, const char* mode, int slot, bool append = false) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  std::string cmd = std::string("QVSQL_PASSWORD='") + kPassword + "' " + QVSQL_BIN + " -p " +
                    std::to_string(s.qova.port) + " -s -i " + (append ? s.csv2 : s.csv) + " -c \"IMPORT TABLE " + table +
                    " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','" + mode + "\"" + " > /dev/null";
  int status = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(cmd.c_str());
    s.secs[slot] = since(t0);
    state.SetIterationTime(s.secs[slot]);
  }
  if (status != 0 || qv_read_rows(s.qv, (std::string("SELECT id FROM ") + table).c_str()) != (append ? 2 : 1) * s.rows) {
    s.secs[slot] = 0;
    return state.SkipWithError("qvsql import failed");
  }
  qv_ok(s.qv, "COMMIT");
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.secs[slot];
}

// LOAD into an empty indexed table (state.range(0) 0 to 2, the degree):
// the direct road through the parse and insert tasks, the indexes built at
// the end; with 3, as many new rows at degree (1,1) into the first table,
// which holds the rows and their indexes. Durable at commit.
void BM_QvsqlLoad(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  auto i = static_cast<int>(state.range(0));
  bool append = i == 3;
  int slot = append ? 12 : 9 + i;
  std::string table = "ll" + std::to_string(append ? 1 : i + 1);
  std::string cmd = std::string("QVSQL_PASSWORD='") + kPassword + "' " + QVSQL_BIN + " -p " +
                    std::to_string(s.qova.port) + " -s -i " + (append ? s.csvl2 : s.csvl) + " -c \"LOAD TABLE " +
                    table + " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','" +
                    kLoadDegrees[append ? 0 : i].clause + "\" > /dev/null";
  int status = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(cmd.c_str());
    s.secs[slot] = since(t0);
    state.SetIterationTime(s.secs[slot]);
  }
  if (status != 0 || qv_read_rows(s.qv, ("SELECT id FROM " + table).c_str()) != (append ? 2 : 1) * s.rows) {
    s.secs[slot] = 0;
    return state.SkipWithError("qvsql load failed");
  }
  qv_ok(s.qv, "COMMIT");
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.secs[slot];
}

void BM_QvsqlImport(benchmark::State& state) { qvsql_import(state, "li", "", 3); }
void BM_QvsqlImport1(benchmark::State& state) { qvsql_import(state, "li1", " USE MODE 1", 4); }
void BM_QvsqlImport3(benchmark::State& state) { qvsql_import(state, "li3", " USE MODE 3", 13); }
// The append road: li holds the first rows (BM_QvsqlImport ran before).
void BM_QvsqlImportAppend(benchmark::State& state) { qvsql_import(state, "li", "", 5, true); }

void BM_PgCopy(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  int64_t rows = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pg_cluster::exec(s.pgc, "BEGIN");
    rows = pg_copy(s.pgc, "la", s.rows);
    pg_cluster::exec(s.pgc, "COMMIT");
    s.secs[2] = since(t0);
    state.SetIterationTime(s.secs[2]);
  }
  if (rows != s.rows) {
    s.secs[2] = 0;
    return state.SkipWithError("COPY failed");
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) / s.secs[2];
}

// The query form: the rows of the loaded table into an empty one with the
// same indexes, one transaction (li and la are loaded by the runs before).
void BM_ImportSelect(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  bool ok = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok = qv_ok(s.qv, "IMPORT TABLE lq FROM SELECT * FROM li") && qv_ok(s.qv, "COMMIT");
    s.secs[7] = since(t0);
    state.SetIterationTime(s.secs[7]);
  }
  if (!ok || qv_read_rows(s.qv, "SELECT id FROM lq") != s.rows) {
    s.secs[7] = 0;
    return state.SkipWithError("IMPORT FROM SELECT failed");
  }
  qv_ok(s.qv, "COMMIT");
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.secs[7];
}

void BM_PgInsertSelect(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pg_cluster::exec(s.pgc, "BEGIN");
    pg_cluster::exec(s.pgc, "INSERT INTO lq SELECT * FROM la");
    pg_cluster::exec(s.pgc, "COMMIT");
    s.secs[8] = since(t0);
    state.SetIterationTime(s.secs[8]);
  }
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.secs[8];
}

// As many new rows into PostgreSQL's loaded table (BM_PgCopy ran before).
void BM_PgCopyAppend(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  int64_t rows = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pg_cluster::exec(s.pgc, "BEGIN");
    rows = pg_copy(s.pgc, "la", s.rows, s.rows);
    pg_cluster::exec(s.pgc, "COMMIT");
    s.secs[6] = since(t0);
    state.SetIterationTime(s.secs[6]);
  }
  if (rows != s.rows) {
    s.secs[6] = 0;
    return state.SkipWithError("COPY failed");
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) / s.secs[6];
}

BENCHMARK(BM_ArrayInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlImport1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlImport3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlLoad)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSelect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgInsertSelect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlImportAppend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgCopyAppend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvsqlLoad)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

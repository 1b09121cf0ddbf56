// Throughput of the default-dialect scanner and parser in MB/s of SQL text,
// over a generated script of statements mixing keywords, names, numbers,
// strings, comments and operators, and over a script of table and index
// definitions beside SQLite's sqlite3_prepare_v2 of the same definitions
// (without the clauses SQLite does not have) in the same run, and over
// about 1 MB of procedure texts; and statements per second of one mix of
// SELECT, INSERT, UPDATE and CREATE TABLE parsed in the TSQL and in the
// default dialect in the same run (BM_DialectMix/1 over BM_DialectMix/0),
// and one 200-line procedure written in each dialect (BM_ProcDialect/1 over
// BM_ProcDialect/0, procedures per second).
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "parser/parse.h"
#include "parser/scanner.h"
#include "server/mem.h"
#include "server/thd.h"

// Stand-in for the runtime's error queue while it is not linked in.
extern "C" __attribute__((weak)) void add_parse_error(int, ...) {}

namespace {

Thd* install_thd() {
  static Thd thd{};
  thd.cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, &thd);
  return &thd;
}

// A context for one iteration's values and tree, as a request has: made
// before and deleted after, so every iteration pays for its memory and none
// runs on pages an earlier one faulted in and never gave back.
struct IterMem {
  Thd* thd;
  BinMem* ctx;
  explicit IterMem(Thd* t) : thd(t), ctx(create_bin_mem(nullptr, 64 * 1024, false)) { thd->cur_mem = &ctx->head; }
  ~IterMem() {
    thd->cur_mem = g_mem;
    ctx->head.clear(&ctx->head);
    mc_free(ctx);
  }
};

// A script of `n` statements, about 120 bytes each.
std::string make_script(int n, bool parsable) {
  std::string s;
  char buf[256];
  for (int i = 0; i < n; ++i) {
    if (parsable)
      snprintf(buf, sizeof buf, "SELECT %d, 'value ''%d''', %d.%d, X'%04x', TRUE, NULL, ((%d)) -- row %d\n;", i, i,
               i, i % 100, i & 0xFFFF, i * 7, i);
    else
      snprintf(buf, sizeof buf,
               "select c%d, \"Name %d\" from t%d where a >= %d.5 and b <> 'it''s %d' /* note */ order by 1;\n", i,
               i, i % 10, i, i);
    s += buf;
  }
  return s;
}

void BM_Scan(benchmark::State& state) {
  Thd* thd = install_thd();
  std::string text = make_script(8000, false);
  for (auto _ : state) {
    IterMem mem(thd);
    LexInfo info;
    init_lex_info(&info, nullptr, text.c_str());
    YYSTYPE v;
    YYLTYPE l;
    int n = 0;
    while (yylex(&v, &l, &info) != 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Values are allocated per token and freed with the iteration's context.
BENCHMARK(BM_Scan)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  Thd* thd = install_thd();
  std::string text = make_script(8000, true);
  for (auto _ : state) {
    IterMem mem(thd);
    benchmark::DoNotOptimize(parse_request(nullptr, text.c_str()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Iterations(20)->Unit(benchmark::kMillisecond);

// `n` table definitions with constraints and `n` index definitions, about
// 330 bytes a pair; `ours` adds the partitioning, storage and ALTER TABLE
// clauses SQLite does not parse.
std::string make_ddl(int n, bool ours) {
  std::string s;
  char buf[512];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf,
             "CREATE TABLE t%d (a INT NOT NULL PRIMARY KEY, b VARCHAR(20) DEFAULT 'x%d' CHECK (b <> ''), "
             "c INT REFERENCES base(a) ON DELETE CASCADE, UNIQUE (b, c))%s;\n"
             "CREATE INDEX i%d ON base(a, b DESC);\n%s",
             i, i, ours ? " PARTITION BY HASH (a) PARTITIONS 4 PCTFREE 20" : "", i,
             ours ? "ALTER TABLE base ADD d INT DEFAULT 0, DROP COLUMN e;\n" : "");
    s += buf;
  }
  return s;
}

void BM_ParseDdl(benchmark::State& state) {
  install_thd();
  std::string text = make_ddl(2000, true);
  for (auto _ : state) benchmark::DoNotOptimize(parse_request(nullptr, text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDdl)->Iterations(20)->Unit(benchmark::kMillisecond);

// About 1 MB of procedure texts: declarations, assignments, IF, loops,
// cursor loops, calls, embedded SQL and handlers.
std::string make_procedures(int n) {
  std::string s;
  char buf[768];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf,
             "CREATE OR REPLACE PROCEDURE p%d (a IN INT, b OUT VARCHAR(20)) IS\n"
             "  x INT := 0; CURSOR c IS SELECT k FROM t%d WHERE k > a;\n"
             "BEGIN\n"
             "  FOR i IN 1..a LOOP x := x + i * %d; END LOOP;\n"
             "  IF x > 100 THEN b := 'big'; ELSIF x > 10 THEN b := 'mid'; ELSE b := 'small'; END IF;\n"
             "  FOR r IN c LOOP UPDATE t%d SET v = v + r.k WHERE k = r.k; END LOOP;\n"
             "  log_it(x, b);\n"
             "EXCEPTION WHEN OTHERS THEN RAISE;\n"
             "END p%d;\n",
             i, i % 10, i, i % 10, i);
    s += buf;
  }
  return s;
}

void BM_ParseProcedures(benchmark::State& state) {
  install_thd();
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) text += make_procedures(100);
  // Each procedure is a request of its own, as clients send them.
  std::vector<std::string> procs;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(";\nCREATE", at);
    end = end == std::string::npos ? text.size() : end + 2;
    procs.push_back(text.substr(at, end - at));
    at = end;
  }
  for (auto _ : state)
    for (const std::string& p : procs) benchmark::DoNotOptimize(parse_request(nullptr, p.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseProcedures)->Iterations(10)->Unit(benchmark::kMillisecond);

// `n` statements, a quarter of each kind. The ';' ending each one separates
// statements in the default dialect and is white space in TSQL.
std::string make_mix(int n) {
  std::string s;
  char buf[256];
  for (int i = 0; i < n / 4; ++i) {
    snprintf(buf, sizeof buf,
             "SELECT a, b + %d FROM t%d WHERE c = 'x%d' AND d BETWEEN 1 AND %d ORDER BY a;\n"
             "INSERT INTO t%d (a, b) VALUES (%d, 'v%d');\n"
             "UPDATE t%d SET b = b + 1 WHERE a = %d;\n"
             "CREATE TABLE n%d (a INT PRIMARY KEY, b VARCHAR(20) DEFAULT 'x', c INT);\n",
             i, i % 10, i, i, i % 10, i, i, i % 10, i, i);
    s += buf;
  }
  return s;
}

void BM_DialectMix(benchmark::State& state) {
  Thd* thd = install_thd();
  constexpr int kStatements = 8000;
  std::string text = make_mix(kStatements);
  int dialect = state.range(0) ? DIALECT_TSQL : DIALECT_PSQL;
  for (auto _ : state) {
    IterMem mem(thd);
    benchmark::DoNotOptimize(parse_str(text.c_str(), false, dialect));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStatements);
}
BENCHMARK(BM_DialectMix)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// One procedure of 200 lines: 40 variables, each declared, assigned,
// tested, looped over and passed to a call; the same in both dialects.
std::string make_proc(bool tsql) {
  std::string s = tsql ? "CREATE PROCEDURE big @a INT, @b VARCHAR(20) OUTPUT AS\n"
                       : "CREATE OR REPLACE PROCEDURE big (a IN INT, b OUT VARCHAR(20)) IS\n";
  char buf[512];
  for (int i = 0; i < 40 && !tsql; ++i) {
    snprintf(buf, sizeof buf, "  x%d INT := %d;\n", i, i);
    s += buf;
  }
  if (!tsql) s += "BEGIN\n";
  for (int i = 0; i < 40; ++i) {
    if (tsql)
      snprintf(buf, sizeof buf,
               "  DECLARE @x%d INT = %d\n"
               "  SET @x%d = @x%d + @a * %d\n"
               "  IF @x%d > 100 SET @b = 'big' ELSE SET @b = 'small'\n"
               "  WHILE @x%d < 1000 SET @x%d = @x%d * 2\n"
               "  EXEC log_it @x%d, @b\n",
               i, i, i, i, i, i, i, i, i, i);
    else
      snprintf(buf, sizeof buf,
               "  x%d := x%d + a * %d;\n"
               "  IF x%d > 100 THEN b := 'big'; ELSE b := 'small'; END IF;\n"
               "  WHILE x%d < 1000 LOOP x%d := x%d * 2; END LOOP;\n"
               "  log_it(x%d, b);\n",
               i, i, i, i, i, i, i, i);
    s += buf;
  }
  if (!tsql) s += "END big;\n";
  return s;
}

void BM_ProcDialect(benchmark::State& state) {
  Thd* thd = install_thd();
  bool tsql = state.range(0) != 0;
  std::string text = make_proc(tsql);
  for (auto _ : state) {
    IterMem mem(thd);
    benchmark::DoNotOptimize(parse_str(text.c_str(), false, tsql ? DIALECT_TSQL : DIALECT_PSQL));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProcDialect)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

#ifdef QV_HAVE_SQLITE
// Prepares (compiles, never runs) each definition against a database that
// holds the referenced table.
void BM_SqlitePrepareDdl(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE base (a INT PRIMARY KEY, b TEXT, c INT)", nullptr, nullptr, nullptr);
  std::string text = make_ddl(2000, false);
  for (auto _ : state) {
    const char* p = text.c_str();
    while (*p) {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, p, -1, &stmt, &tail) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      sqlite3_finalize(stmt);
      p = tail;
    }
  }
  sqlite3_close(db);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SqlitePrepareDdl)->Iterations(20)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Throughput of the default-dialect scanner and parser in MB/s of SQL text,
// over a generated script of statements mixing keywords, names, numbers,
// strings, comments and operators.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdio>
#include <string>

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

}  // namespace

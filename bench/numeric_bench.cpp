// NUMERIC throughput over 10^6 values through the cell routines the
// evaluator calls: SUM(a * b) and a / b, values of scale 2 (prices and
// quantities) and a few wide ones beyond 64 bits.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/decimal.h"
#include "types/numeric.h"

namespace {

constexpr int ROWS = 1000000;

struct Column {
  std::vector<QVVar> cells;
  explicit Column(uint64_t seed, bool wide) : cells(ROWS) {
    std::mt19937_64 rng(seed);
    for (QVVar& c : cells) {
      memset(&c, 0, sizeof c);
      uint64_t cents = 1 + rng() % (wide ? 1000000000000000ULL : 10000000ULL);
      std::string t = std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1);
      if (wide) t += "12345";  // 20 digits: magnitudes above 64 bits
      uint8_t d[DEC_MAX_LEN];
      str2numeric(t.data(), static_cast<int>(t.size()), d, -1);
      var_write(&c, d, numeric_trim_len(d));
    }
  }
  ~Column() {
    for (QVVar& c : cells) var_release(&c);
  }
};

OpFn op(const char* sym) {
  for (int i = 0; i < num_op_count; i++)
    if (strcmp(num_ops[i].name, sym) == 0 && num_ops[i].left_name[0]) return num_ops[i].fn;
  return nullptr;
}

void sum_of_products(benchmark::State& state) {
  Column a(1, state.range(0)), b(2, false);
  OpFn mul = op("*");
  const Aggre& sum = num_aggrs[0];
  QVVar args[2], prod, out;
  memset(&prod, 0, sizeof prod);
  memset(&out, 0, sizeof out);
  for (auto _ : state) {
    alignas(8) uint8_t st[AGG_STATE_MAX] = {};
    sum.ini(st);
    for (int i = 0; i < ROWS; i++) {
      args[0] = a.cells[i];
      args[1] = b.cells[i];
      mul(args, &prod);
      sum.accumulate(st, &prod);
    }
    sum.final(st);
    sum.result(st, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
  var_release(&prod);
  var_release(&out);
}

void division(benchmark::State& state) {
  Column a(3, state.range(0)), b(4, false);
  OpFn div = op("/");
  QVVar args[2], q;
  memset(&q, 0, sizeof q);
  for (auto _ : state) {
    for (int i = 0; i < ROWS; i++) {
      args[0] = a.cells[i];
      args[1] = b.cells[i];
      div(args, &q);
      benchmark::DoNotOptimize(q);
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
  var_release(&q);
}

}  // namespace

BENCHMARK(sum_of_products)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(division)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

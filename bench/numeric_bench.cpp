// NUMERIC throughput over 10^6 values through the cell routines the
// evaluator calls: SUM(a * b) and a / b, values of scale 2 (prices and
// quantities) and a few wide ones beyond 64 bits. Then the number format
// model over the wire beside PostgreSQL 15 in the same run (bench/sql_pair.h):
// TO_CHAR and TO_NUMBER with a mask over QV_FMT_ROWS (default 10^6) rows,
// every row read by the client; ratio = PostgreSQL time / ours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_clients.h"
#include "types/decimal.h"
#include "types/numeric.h"

namespace {

constexpr int ROWS = 1000000;

struct Column {
  std::vector<QVVar> cells;
  explicit Column(uint64_t seed, bool wide, uint64_t cents_below = 10000000ULL) : cells(ROWS) {
    std::mt19937_64 rng(seed);
    for (QVVar& c : cells) {
      memset(&c, 0, sizeof c);
      uint64_t cents = 1 + rng() % (wide ? 1000000000000000ULL : cents_below);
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

// The pricing summary's charge: SUM(price * (1 - discount) * (1 + tax)),
// 1 an integer constant (scale 0) against scale-2 columns; discount and tax
// below 0.10.
void charge_sum(benchmark::State& state) {
  Column price(6, state.range(0)), disc(7, false, 10), tax(8, false, 10);
  OpFn mul = op("*"), add = op("+"), sub = op("-");
  const Aggre& sum = num_aggrs[0];
  QVVar one{}, args[2], t1{}, t2{}, t3{}, t4{}, out{};
  uint8_t d[DEC_MAX_LEN];
  str2numeric("1", 1, d, -1);
  var_write(&one, d, numeric_trim_len(d));
  for (auto _ : state) {
    alignas(8) uint8_t st[AGG_STATE_MAX] = {};
    sum.ini(st);
    for (int i = 0; i < ROWS; i++) {
      args[0] = one;
      args[1] = disc.cells[i];
      sub(args, &t1);
      args[0] = price.cells[i];
      args[1] = t1;
      mul(args, &t2);
      args[0] = one;
      args[1] = tax.cells[i];
      add(args, &t3);
      args[0] = t2;
      args[1] = t3;
      mul(args, &t4);
      sum.accumulate(st, &t4);
    }
    sum.final(st);
    sum.result(st, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
  for (QVVar* c : {&one, &t1, &t2, &t3, &t4, &out}) var_release(c);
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

// TO_CHAR with a mask through the cell routine, the mask read on every call
// as the evaluator passes it.
void to_char_mask(benchmark::State& state) {
  Column a(5, state.range(0));
  QVVar args[2], out;
  memset(&args[1], 0, sizeof args[1]);
  memset(&out, 0, sizeof out);
  const char* mask = "9,999,999,999,999,990.00";
  var_write(&args[1], mask, static_cast<uint32_t>(strlen(mask)));
  for (auto _ : state) {
    for (int i = 0; i < ROWS; i++) {
      args[0] = a.cells[i];
      numeric_to_str2(args, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
  var_release(&args[1]);
  var_release(&out);
}

// ---- the format model over the wire
using namespace sql_pair;

constexpr int64_t kFmtBatch = 1000;  // rows per INSERT ... VALUES statement
constexpr const char* kFmtMask = "9,999,990.00";

int64_t fmt_rows() { return rows_from_env("QV_FMT_ROWS", kFmtBatch, 1000000); }

// Amounts with two decimals, and the same amounts as the mask prints them.
std::string fmt_batch(int64_t first) {
  std::string sql = "INSERT INTO fmt_nums VALUES ";
  for (int64_t i = first; i < first + kFmtBatch; ++i) {
    int64_t cents = i * 7919 % 100000000 - 3000000;
    int64_t mag = cents < 0 ? -cents : cents;
    std::string whole = std::to_string(mag / 100);
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<size_t>(at), ",");
    std::string frac = std::to_string(100 + mag % 100).substr(1);
    std::string text = (cents < 0 ? "-" : "") + whole + "." + frac;
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + (cents < 0 ? "-" : "") +
           std::to_string(mag / 100) + "." + frac + ",'" + text + "')";
  }
  return sql;
}

bool fmt_prepare(const Side& side, int64_t n) {
  return timed_clients(side, 1, [n](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE fmt_nums (id INT, v NUMERIC(12, 2), t VARCHAR(20))")) return false;
           std::vector<std::string> sqls;
           for (int64_t i = 0; i < n; i += kFmtBatch) sqls.push_back(fmt_batch(i));
           return s.in_transaction(c, sqls);
         }) >= 0;
}

ClientStep fmt_steps[] = {
    {"to_char mask", 1,
     [](const Side& s, void* c, int, int64_t n) {
       return s.read(c, std::string("SELECT TO_CHAR(v, '") + kFmtMask + "') FROM fmt_nums") == n;
     }},
    {"to_number mask", 1,
     [](const Side& s, void* c, int, int64_t n) {
       return s.read(c, std::string("SELECT TO_NUMBER(t, '") + kFmtMask + "') FROM fmt_nums") == n;
     }},
};

void fmt_print_ratios();

const PairSetup<Side> kFmtSetup = bulk_load_setup(fmt_rows(), fmt_prepare, fmt_print_ratios);

void BM_Step(benchmark::State& state) { run_pair_step(state, start_pair_once(kFmtSetup), fmt_steps); }

const bool fmt_registered = register_client_steps(BM_Step, std::size(fmt_steps));

void fmt_print_ratios() {
  const ServerPair<Side>* p = pair_of_program<Side>();
  print_client_steps(fmt_steps, std::size(fmt_steps), std::to_string(p ? p->rows : 0) + " rows, mask " + kFmtMask);
}

}  // namespace

BENCHMARK(sum_of_products)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(charge_sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(division)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(to_char_mask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

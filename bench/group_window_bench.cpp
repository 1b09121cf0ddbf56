// Hash grouping, window functions, DISTINCT and UNION over 1,000,000 rows,
// beside PostgreSQL 15 running the same queries over the same rows in the
// same run, both with 32 MB of work memory (our max_hash_mem, PostgreSQL's
// work_mem):
//   GroupBy/1000     SELECT g1000, count(x), min(x), max(x) ... GROUP BY g1000
//   GroupBy/1000000  the same by k (every row its own group): HashGroup has
//                    no spill and raises 1040 at 32 MB (checked), so the
//                    statement runs as SortGroup, whose sort spills; also
//                    HashGroup with 256 MB beside PostgreSQL with 256 MB
//   GroupBy/expr     the same by k + 1 at 256 MB: HashGroup gets our
//                    planner's estimate for an expression, one group (100
//                    slots at first), and grows its table with the groups
//   RowNumber        SELECT id, x, row_number() OVER (ORDER BY id)
//   SumParts/1000    SELECT id, x, sum(x) OVER (PARTITION BY p ORDER BY id),
//                    1,000-row partitions
//   SumParts/1       the same with one partition
//   Distinct         SELECT DISTINCT d (500,000 values, each twice)
//   Union            SELECT d FROM l UNION SELECT d FROM r, 500,000 rows each
// Ours reads its rows from an in-memory child operator; PostgreSQL's time is
// its own "Execution Time" (no rows sent), one worker. over_pg is
// PostgreSQL's time over ours (above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "bench/bench_rows.h"
#include "bench/pg_cluster.h"
#include "catalog/cata_aggr.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/sort.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "query/set_op_kind.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "types/integer.h"
#include "types/numeric.h"
#include "types/ttype.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kWorkMb = 32;
constexpr int kBigMb = 256;
constexpr const char* kPgPassword = "Bench-pw-1";

using bench_rows::ColumnsScan;

// Row i: id a permutation of 0..N-1, p = id / 1000, p1 = 0, g1000 = id %
// 1000, k = id, x = i % 9973, d = id / 2.
struct Data {
  std::vector<int32_t> id, p, p1, g1000, x, d;
};
Data data;
std::string bench_dir;
std::map<std::string, double> pg_secs;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_rows::start_spill_node("group_window_bench", 256);
    for (int64_t i = 0; i < kRows; i++) {
      auto id = static_cast<int32_t>((i * 7919) % kRows);
      data.id.push_back(id);
      data.p.push_back(id / 1000);
      data.p1.push_back(0);
      data.g1000.push_back(id % 1000);
      data.x.push_back(static_cast<int32_t>(i % 9973));
      data.d.push_back(id / 2);
    }
  });
}

pg_cluster::Cluster pg;
void stop_pg() { pg_cluster::stop(pg); }

std::vector<int64_t> wide(const int32_t* v, int64_t n) { return std::vector<int64_t>(v, v + n); }

PGconn* pg_conn() {
  static PGconn* conn = []() -> PGconn* {
    pg_cluster::start(pg, kPgPassword,
                      "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
    atexit(stop_pg);
    if (!pg.up) return nullptr;
    PGconn* c = pg_cluster::connect(pg, kPgPassword);
    if (!c) return nullptr;
    const int64_t half = kRows / 2;
    auto id = wide(data.id.data(), kRows), p = wide(data.p.data(), kRows), p1 = wide(data.p1.data(), kRows),
         g = wide(data.g1000.data(), kRows), x = wide(data.x.data(), kRows), d = wide(data.d.data(), kRows);
    pg_cluster::exec(c,
                     "CREATE TABLE t(id INTEGER, p INTEGER, p1 INTEGER, g1000 INTEGER, k INTEGER, x INTEGER, "
                     "d INTEGER); CREATE TABLE l(d INTEGER); CREATE TABLE r(d INTEGER)");
    pg_cluster::copy_rows(c, "t", kRows, {id.data(), p.data(), p1.data(), g.data(), id.data(), x.data(), d.data()});
    pg_cluster::copy_rows(c, "l", half, {d.data()});
    pg_cluster::copy_rows(c, "r", half, {d.data() + half});
    pg_cluster::exec(c, "VACUUM ANALYZE t");
    pg_cluster::exec(c, "VACUUM ANALYZE l");
    pg_cluster::exec(c, "VACUUM ANALYZE r");
    return c;
  }();
  return conn;
}

// Times `query` with PostgreSQL's own clock after one warm-up run; the label
// is the plan's top node.
void pg_case(benchmark::State& state, const std::string& name, int mb, const std::string& query) {
  init_once();
  PGconn* c = pg_conn();
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  pg_cluster::exec(c, "SET work_mem = '" + std::to_string(mb) + "MB'");
  std::string plan;
  pg_cluster::exec_secs(c, query, &plan);
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    state.SetIterationTime(s);
    secs += s;
  }
  std::string label = plan.substr(0, plan.find("  ("));
  if (plan.find("Disk") != std::string::npos || plan.find("external") != std::string::npos) label += ", spilled";
  state.SetLabel(label);
  pg_secs[name] = secs / static_cast<double>(state.iterations());
}

void ours_done(benchmark::State& state, const std::string& name, double secs) {
  double per = secs / static_cast<double>(state.iterations());
  auto it = pg_secs.find(name);
  if (it != pg_secs.end() && it->second > 0) state.counters["over_pg"] = it->second / per;
}

// Work memory for the hash operators and sorts of one case; restores the
// default on exit.
struct WorkMem {
  explicit WorkMem(int mb) : saved(g_max_hash_mem), saved_once(max_sga_once) {
    g_max_hash_mem = mb;
    max_sga_once = static_cast<int32_t>((static_cast<int64_t>(mb) << 20) / sga_blk_size);
  }
  ~WorkMem() {
    g_max_hash_mem = saved;
    max_sga_once = saved_once;
  }
  int32_t saved, saved_once;
};

int64_t cell_int(const QVVar* v) {
  if (!var_present(v)) return -1;
  if (var_len(v) == 8) {
    int64_t r;
    memcpy(&r, var_bytes(v), 8);
    return r;
  }
  int32_t r;
  memcpy(&r, var_bytes(v), 4);
  return r;
}

// Runs the operator once per iteration, reading every row, after one
// untimed warm-up run as PostgreSQL gets; on_row sees each output row and
// at_end the count (both abort on a wrong result).
template <typename RowFn, typename EndFn>
double drain(benchmark::State& state, Scan* op, char* ws, RowFn on_row, EndFn at_end) {
  auto once = [&] {
    int64_t n = 0;
    if (op->begin(ws))
      while (op->next(ws)) {
        on_row(op->region(ws)->out_row);
        n++;
      }
    at_end(n);
    op->stop(ws);
  };
  once();
  double secs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    once();
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return secs;
}

[[noreturn]] void raised(const char* what) {
  Thd* thd = curr_thd();
  fprintf(stderr, "%s raised %d: %s\n", what, thd->err_no, thd->err_text);
  abort();
}

// ---- GROUP BY.

// expr: the key is k + 1 (every row its own group) rather than a column.
const char* group_query(int64_t groups, bool expr) {
  if (expr) return "SELECT k + 1, count(x), min(x), max(x) FROM t GROUP BY k + 1";
  return groups == kRows ? "SELECT k, count(x), min(x), max(x) FROM t GROUP BY k"
                         : "SELECT g1000, count(x), min(x), max(x) FROM t GROUP BY g1000";
}
std::string group_name(int64_t groups, int mb, bool expr) {
  return "group/" + std::to_string(groups) + "/" + std::to_string(mb) + (expr ? "/expr" : "");
}

void BM_PgGroupBy(benchmark::State& state) {
  int mb = static_cast<int>(state.range(1));
  bool expr = state.range(2) != 0;
  pg_case(state, group_name(state.range(0), mb, expr), mb, group_query(state.range(0), expr));
}
BENCHMARK(BM_PgGroupBy)
    ->ArgNames({"groups", "mem_mb", "expr"})
    ->Args({1000, kWorkMb, 0})
    ->Args({kRows, kWorkMb, 0})
    ->Args({kRows, kBigMb, 0})
    ->Args({kRows, kBigMb, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

Aggre* group_aggrs[3] = {&agg_int_count, &int_aggrs[1], &int_aggrs[0]};

ColumnsScan<int32_t>* group_child(MemCtx* ctx, int64_t groups) {
  const int32_t* keys = groups == kRows ? data.id.data() : data.g1000.data();
  return new_scan<ColumnsScan<int32_t>>(ctx, std::vector<const int32_t*>{keys, data.x.data()}, kRows);
}

void BM_HashGroup(benchmark::State& state) {
  init_once();
  int64_t groups = state.range(0);
  int mb = static_cast<int>(state.range(1));
  bool expr = state.range(2) != 0;
  WorkMem wm(mb);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  auto* child = group_child(ctx, groups);
  auto** ex = static_cast<Eval**>(mc_alloc0(ctx, 4 * sizeof(Eval*)));
  ex[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  // Our planner estimates one group for a GROUP BY of an expression.
  double estimate = static_cast<double>(groups);
  if (expr) {
    QVVar one{};
    var_set<int32_t>(&one, 1);
    Operator* plus = get_operator("+", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
    ex[0] = make_oper_node(ctx, plus, ex[0], make_const_node(ctx, &one, TYPE_INTEGER), nullptr);
    estimate = 1;
  }
  ex[1] = ex[2] = ex[3] = make_scan_data(ctx, child, 1, TYPE_INTEGER);
  static TypeID types[1];
  static CmpFn cmps[1];
  types[0] = ex[0]->type;
  cmps[0] = sys_dtypes[types[0]]->compare;
  auto* g = new_scan<HashGroup>(ctx, static_cast<Scan*>(child), 1, 3, ex, types, cmps, estimate, group_aggrs,
                                uint16_t{0}, uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  g->init(ws);
  if (groups == kRows && mb == kWorkMb) {
    // Every group in the work area does not fit: the statement fails with
    // 1040 (no spill), memory released.
    int err = 0;
    try {
      g->begin(ws);
    } catch (QVEx&) {
      err = thd->err_no;
    }
    g->stop(ws);
    g->clean(ws);
    if (err != err::SGA_MEM_FULL) raised("grouping expected to fail");
    thd->err_no = 0;
    state.SkipWithError("1040 at 32 MB (no spill): see SortGroup");
    for (auto _ : state) {
    }
    return;
  }
  double secs = 0;
  uint32_t slots = 0;
  try {
    secs = drain(state, g, ws, [](const QVVar*) {}, [&](int64_t n) {
      if (n != groups) abort();
      slots = g->table_slots(ws);
    });
    g->clean(ws);
  } catch (QVEx&) {
    raised("grouping");
  }
  state.counters["slots"] = slots;
  ours_done(state, group_name(groups, mb, expr), secs);
}
BENCHMARK(BM_HashGroup)
    ->ArgNames({"groups", "mem_mb", "expr"})
    ->Args({1000, kWorkMb, 0})
    ->Args({kRows, kWorkMb, 0})
    ->Args({kRows, kBigMb, 0})
    ->Args({kRows, kBigMb, 1})
    ->Unit(benchmark::kMillisecond);

// GROUP BY of every row on its own at 32 MB: the sort spills.
void BM_SortGroup(benchmark::State& state) {
  init_once();
  WorkMem wm(kWorkMb);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  auto* child = group_child(ctx, kRows);
  auto** cols = static_cast<Eval**>(mc_alloc0(ctx, 4 * sizeof(Eval*)));
  cols[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  cols[1] = cols[2] = cols[3] = make_scan_data(ctx, child, 1, TYPE_INTEGER);
  auto* key = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
  *key = CmpItem{nullptr, 0, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  auto* g = new_scan<SortGroup>(ctx, static_cast<Scan*>(child), 1, 3, cols, key, group_aggrs,
                                static_cast<bool*>(nullptr), static_cast<double>(kRows), uint16_t{0}, uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  try {
    g->init(ws);
    secs = drain(state, g, ws, [](const QVVar*) {}, [](int64_t n) {
      if (n != kRows) abort();
    });
    g->clean(ws);
  } catch (QVEx&) {
    raised("sort grouping");
  }
  ours_done(state, group_name(kRows, kWorkMb, false), secs);
}
BENCHMARK(BM_SortGroup)->Unit(benchmark::kMillisecond);

// ---- Window functions.

// 0: ROW_NUMBER() OVER (ORDER BY id); 1000 and 1: SUM(x) OVER (PARTITION BY
// p or p1 ORDER BY id).
std::string window_name(int64_t parts) { return "window/" + std::to_string(parts); }
const char* window_query(int64_t parts) {
  return parts == 0      ? "SELECT id, x, row_number() OVER (ORDER BY id) FROM t"
         : parts == 1000 ? "SELECT id, x, sum(x) OVER (PARTITION BY p ORDER BY id) FROM t"
                         : "SELECT id, x, sum(x) OVER (PARTITION BY p1 ORDER BY id) FROM t";
}

void BM_PgWindow(benchmark::State& state) {
  pg_case(state, window_name(state.range(0)), kWorkMb, window_query(state.range(0)));
}
BENCHMARK(BM_PgWindow)->ArgNames({"parts"})->Arg(0)->Arg(1000)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Window(benchmark::State& state) {
  init_once();
  int64_t parts = state.range(0);
  WorkMem wm(kWorkMb);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  const int32_t* pcol = parts == 1000 ? data.p.data() : data.p1.data();
  auto* child = new_scan<ColumnsScan<int32_t>>(
      ctx, std::vector<const int32_t*>{data.id.data(), data.x.data(), pcol}, kRows);
  auto col = [&](int c) { return make_scan_data(ctx, child, c, TYPE_INTEGER); };
  auto** in = static_cast<Eval**>(mc_alloc0(ctx, 2 * sizeof(Eval*)));
  in[0] = col(0);
  in[1] = col(1);
  int P = parts == 0 ? 0 : 1;
  auto* g = static_cast<WindGrp*>(mc_alloc0(ctx, sizeof(WindGrp)));
  g->exprs = static_cast<Eval**>(mc_alloc0(ctx, 3 * sizeof(Eval*)));
  int e = 0;
  if (P) g->exprs[e++] = col(2);
  g->exprs[e++] = col(0);
  g->parti_num = P;
  g->key_num = P + 1;
  g->keys = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(P + 1)));
  for (int k = 0; k <= P; k++) {
    g->keys[k] = CmpItem{k < P ? &g->keys[k + 1] : nullptr, k + 1, 1, TYPE_INTEGER,
                         sys_dtypes[TYPE_INTEGER]->compare, 0};
  }
  g->fun_num = 1;
  g->funs = static_cast<WindFun*>(mc_alloc0(ctx, sizeof(WindFun)));
  WindFun* f = g->funs;
  f->first_order_col = P + 1;
  f->start_off = -WIND_UNBOUNDED;
  if (parts == 0) {
    f->kind = WK_ROW_NUMBER;
    f->end_off = WIND_UNBOUNDED;
  } else {
    // The default frame under ORDER BY: up to the current row's last peer.
    // SUM of an INTEGER is SUM(NUMERIC) over the converted argument.
    g->exprs[e++] = make_cast_node(ctx, col(1), TYPE_INTEGER, TYPE_NUMERIC, -1);
    f->arg_col = e;
    f->kind = WK_AGGR;
    f->aggr_no = find_buildin_aggr("SUM", sys_dtypes[TYPE_INTEGER])->number;
    f->end_off = 0;
    f->peers = 1;
  }
  g->expr_num = e;
  auto* w = new_scan<Window>(ctx, static_cast<Scan*>(child), 2, in, 1, g, uint16_t{0}, uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  // One group: rows come in id order. The running sum restarts at each
  // partition (ids p * 1000 .. p * 1000 + 999, or all of them).
  std::vector<int32_t> x_of(kRows);
  for (int64_t i = 0; i < kRows; i++) x_of[data.id[i]] = data.x[i];
  int64_t at = 0, run = 0;
  double secs = 0;
  try {
    w->init(ws);
    secs = drain(
        state, w, ws,
        [&](const QVVar* out) {
          if (cell_int(&out[1]) != at) abort();
          if (parts == 0) {
            if (cell_int(&out[0]) != at + 1) abort();
          } else {
            if (parts == 1000 && at % 1000 == 0) run = 0;
            run += x_of[at];
            if (at % 61 == 0 &&
                w_numeric_cmp_int_op(var_bytes(&out[0]), static_cast<int>(var_len(&out[0])), &run, 8) != 0)
              abort();
          }
          at++;
        },
        [&](int64_t n) {
          if (n != kRows) abort();
          at = run = 0;
        });
    w->clean(ws);
  } catch (QVEx&) {
    raised("window");
  }
  ours_done(state, window_name(parts), secs);
}
BENCHMARK(BM_Window)->ArgNames({"parts"})->Arg(0)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- DISTINCT and UNION.

void BM_PgDistinct(benchmark::State& state) { pg_case(state, "distinct", kWorkMb, "SELECT DISTINCT d FROM t"); }
BENCHMARK(BM_PgDistinct)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgUnion(benchmark::State& state) {
  pg_case(state, "union", kWorkMb, "SELECT d FROM l UNION SELECT d FROM r");
}
BENCHMARK(BM_PgUnion)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Distinct(benchmark::State& state) {
  init_once();
  WorkMem wm(kWorkMb);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  auto* child = new_scan<ColumnsScan<int32_t>>(ctx, std::vector<const int32_t*>{data.d.data()}, kRows);
  auto** ex = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*)));
  ex[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  // The planner's slot count for an input estimated at N rows.
  auto* d = new_scan<Distinct>(ctx, static_cast<Scan*>(child), ex, 1, static_cast<uint32_t>(kRows), uint16_t{0},
                               uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  bool spilled = false;
  try {
    d->init(ws);
    secs = drain(state, d, ws, [](const QVVar*) {}, [&](int64_t n) {
      if (n != kRows / 2) abort();
      spilled = d->parti_mode(ws);
    });
    d->clean(ws);
  } catch (QVEx&) {
    raised("distinct");
  }
  state.counters["spilled"] = spilled ? 1 : 0;
  ours_done(state, "distinct", secs);
}
BENCHMARK(BM_Distinct)->Unit(benchmark::kMillisecond);

void BM_Union(benchmark::State& state) {
  init_once();
  WorkMem wm(kWorkMb);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  const int64_t half = kRows / 2;
  auto* l = new_scan<ColumnsScan<int32_t>>(ctx, std::vector<const int32_t*>{data.d.data()}, half);
  auto* r = new_scan<ColumnsScan<int32_t>>(ctx, std::vector<const int32_t*>{data.d.data() + half}, half);
  const TypeID types[] = {TYPE_INTEGER};
  auto* s = new_scan<SetOper>(ctx, static_cast<Scan*>(l), static_cast<Scan*>(r), SETOP_UNION, false, types, uint16_t{0},
                              uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  bool spilled = false;
  try {
    s->init(ws);
    secs = drain(state, s, ws, [](const QVVar*) {}, [&](int64_t n) {
      if (n != kRows / 2) abort();
      spilled = s->parti_mode(ws);
    });
    s->clean(ws);
  } catch (QVEx&) {
    raised("union");
  }
  state.counters["spilled"] = spilled ? 1 : 0;
  ours_done(state, "union", secs);
}
BENCHMARK(BM_Union)->Unit(benchmark::kMillisecond);

}  // namespace

// Index scans, index joins and hash sublink joins over a heap table of
// 1,000,000 rows (K BIGINT, V BIGINT; QV_BENCH_ROWS changes the size) with a
// B-tree index on K, beside PostgreSQL 15 over the same rows with the same
// index (fsync off, one worker; its own "Execution Time", no rows sent) in
// the same run:
//   range   - an index range scan returning 1% of the rows;
//   points  - 100,000 point look-ups (one key list; "k = ANY(array)" there,
//             sequential scans off so it reads through the index);
//   join    - an index join of 100,000 driving rows into the table (nested
//             loop over the index there: hash and merge joins are off);
//   in      - IN over a 100,000-row subquery (HashLink; hash semi join there);
//   nexists - NOT EXISTS over a 100,000-row subquery (HashLink; hash anti join);
//   idx_in, idx_exists - IN and correlated EXISTS over the indexed table for
//             the 100,000 driving rows (IndexLink: the driving rows in
//             batches of 10,000 begin the table's index scan with their
//             keys; PostgreSQL plans these as it likes).
// Bitmap indexes: a second table BT (A BIGINT, B BIGINT, V BIGINT) of as
// many rows, A = i mod 10 and B = i mod 100, with a bitmap index on A and
// on B here and a B-tree index on each there, read by PostgreSQL's bitmap
// heap scan (index and sequential scans off):
//   bmp_a / bmp_a_count         - A = 3: rows, COUNT(*);
//   bmp_and / bmp_and_count     - A = 3 AND B = 13;
//   bmp_in_or / bmp_in_or_count - A IN (1, 2) OR B = 55;
// their first case also reports both indexes' build time (build_s) and
// size (size_mb) on each side.
// The driving and subquery rows come from memory here and from tables
// there, as in join_bench. Each side prints its row count; ours prints the
// peer's time over ours as over_pg (above 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "bench/bench_rows.h"
#include "bench/pg_cluster.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "query/sublk_kind.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/bitmap.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/index_key.h"
#include "tests/support/node_db.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/ttype.h"

namespace {

int64_t n_rows = 1000000;  // QV_BENCH_ROWS when set
constexpr int64_t kDrive = 100000;
std::string bench_dir;
constexpr const char* kPgPassword = "Bench-pw-1";

// Table row i: (key_of(i), i), keys a permutation of 0 .. n_rows-1.
int64_t key_of(int64_t i) { return (i * 7919) % n_rows; }
int64_t range_low() { return n_rows / 2; }
int64_t range_high() { return n_rows / 2 + n_rows / 100 - 1; }

// Driving rows (dk, dv): distinct keys all present in the table. Subquery
// rows (sk), in another order: the keys of the even driving rows, and those
// of the odd ones moved off the table (half of the driving rows match).
struct Inputs {
  std::vector<int64_t> dk, dv, sk;
};
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r{std::vector<int64_t>(kDrive), std::vector<int64_t>(kDrive), std::vector<int64_t>(kDrive)};
    for (int64_t i = 0; i < kDrive; i++) {
      r.dk[i] = (i * 104729) % n_rows;
      r.dv[i] = i;
    }
    for (int64_t i = 0; i < kDrive; i++) {
      int64_t j = (i * 7) % kDrive;
      r.sk[i] = r.dk[j] + (j % 2 ? n_rows : 0);
    }
    return r;
  }();
  return in;
}

struct Times {
  double pg = 0;
} t_range, t_points, t_join, t_in, t_nexists, t_idx_in, t_idx_exists;

Field fields[2];
Table table{};
Index* index_k = nullptr;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* n = getenv("QV_BENCH_ROWS")) n_rows = std::max<int64_t>(200000, atoll(n));
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 1024;
    kind.redo_mb = 500;
    kind.lock_table = 8192;
    kind.redo_buff_mb = 32;
    bench_dir = bench_rows::start_spill_node("idx_bench", kind);
    bench_node::start_maintenance();

    NodeThd bt;
    for (int c = 0; c < 2; c++) {
      fields[c].name = c ? "V" : "K";
      fields[c].type = sys_dtypes[TYPE_BIGINT];
      fields[c].ts_kind = 'n';
    }
    table.name = const_cast<char*>("T");
    table.db_id = 1;
    table.obj_id = 100;
    table.fields = fields;
    table.field_num = 2;
    table.acl_mask = 15;
    table.HOTSPOT_NUM = 1;
    table.SUBPARTI_NUM = 1;
    try {
      begin_trans(false);
      table.first_gstore = create_gstore(uint64_t{1} << 32 | table.obj_id, 1, 0);
      uint32_t head = create_gstore(uint64_t{1} << 32 | table.obj_id, 1, 0);
      commit_trans(nullptr);
      index_k = qvtest::make_test_index(g_mem, &table, 1, "IX_K", false, {{0, TYPE_BIGINT}}).release();
      if (open_btidx_parti(index_k, 0, head) != 1) {
        fprintf(stderr, "the index's tablet list did not load\n");
        abort();
      }
      index_k->valid = true;
      table.indexes = qvtest::index_list(g_mem, {index_k});
      alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
      Record* r = reinterpret_cast<Record*>(mem);
      r->kind = TYPE_RECORD;
      r->count = 2;
      begin_trans(false);
      bt.thd->own_trans->cmd_no++;
      begin_command(false);
      for (int64_t i = 0; i < n_rows; i++) {
        var_set<int64_t>(&r->cells[0], key_of(i));
        var_set<int64_t>(&r->cells[1], i);
        insert_table_row(&table, r, 0);
      }
      end_command();
      commit_trans(nullptr);
      flush_redo_log(0);
    } catch (QVEx&) {
      fprintf(stderr, "loading the table raised %d: %s\n", bt.thd->err_no, bt.thd->err_text);
      abort();
    }
  });
}

// ---- PostgreSQL 15.

pg_cluster::Cluster pg;
PGconn* pg_conn = nullptr;
void stop_pg() {
  if (pg_conn) PQfinish(pg_conn);
  pg_cluster::stop(pg);
}

PGconn* pg_ready() {
  static bool tried = false;
  if (tried) return pg_conn;
  tried = true;
  init_once();
  pg_cluster::start(pg, kPgPassword, "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
  atexit(stop_pg);
  pg_conn = pg.up ? pg_cluster::connect(pg, kPgPassword) : nullptr;
  if (!pg_conn) return nullptr;
  std::vector<int64_t> k(n_rows), v(n_rows);
  for (int64_t i = 0; i < n_rows; i++) k[i] = key_of(i), v[i] = i;
  const Inputs& in = inputs();
  pg_cluster::exec(pg_conn, "CREATE TABLE big(k BIGINT, v BIGINT); CREATE TABLE drive(k BIGINT, v BIGINT);"
                            "CREATE TABLE sub(k BIGINT)");
  pg_cluster::copy_rows(pg_conn, "big", n_rows, {k.data(), v.data()});
  pg_cluster::copy_rows(pg_conn, "drive", kDrive, {in.dk.data(), in.dv.data()});
  pg_cluster::copy_rows(pg_conn, "sub", kDrive, {in.sk.data()});
  pg_cluster::exec(pg_conn, "CREATE INDEX ix_k ON big(k)");
  for (const char* t : {"big", "drive", "sub"}) pg_cluster::exec(pg_conn, std::string("VACUUM ANALYZE ") + t);
  pg_cluster::exec(pg_conn, "SET work_mem = '256MB'");
  return pg_conn;
}

void pg_run(benchmark::State& state, Times& out, const std::string& query, const char* settings) {
  PGconn* c = pg_ready();
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  pg_cluster::exec(c, settings);
  std::string plan;
  pg_cluster::exec_secs(c, query, &plan);  // warm-up
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    state.SetIterationTime(s);
    secs += s;
  }
  PGresult* n = PQexec(c, ("SELECT count(*) FROM (" + query + ") q").c_str());
  if (PQresultStatus(n) == PGRES_TUPLES_OK) state.counters["rows"] = atof(PQgetvalue(n, 0, 0));
  PQclear(n);
  pg_cluster::exec(c, "RESET enable_hashjoin; RESET enable_mergejoin; RESET enable_seqscan");
  out.pg = secs / static_cast<double>(state.iterations());
  state.SetLabel(plan.substr(0, plan.find("  (")));
}

const char* kDefault = "SELECT 1";
const char* kNestLoop = "SET enable_hashjoin = off; SET enable_mergejoin = off";
const char* kNoSeqScan = "SET enable_seqscan = off";

void BM_PgRange(benchmark::State& state) {
  pg_run(state, t_range,
         "SELECT k, v FROM big WHERE k BETWEEN " + std::to_string(range_low()) + " AND " + std::to_string(range_high()),
         kDefault);
}
BENCHMARK(BM_PgRange)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgPoints(benchmark::State& state) {
  std::string arr = "'{";
  for (int64_t i = 0; i < kDrive; i++) arr += (i ? "," : "") + std::to_string(inputs().dk[i]);
  arr += "}'::bigint[]";
  pg_run(state, t_points, "SELECT k, v FROM big WHERE k = ANY(" + arr + ")", kNoSeqScan);
}
BENCHMARK(BM_PgPoints)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgIndexJoin(benchmark::State& state) {
  pg_run(state, t_join, "SELECT d.v, b.v FROM drive d JOIN big b ON b.k = d.k", kNestLoop);
}
BENCHMARK(BM_PgIndexJoin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgIn(benchmark::State& state) {
  pg_run(state, t_in, "SELECT d.k, d.v FROM drive d WHERE d.k IN (SELECT k FROM sub)", kDefault);
}
BENCHMARK(BM_PgIn)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgNotExists(benchmark::State& state) {
  pg_run(state, t_nexists, "SELECT d.k, d.v FROM drive d WHERE NOT EXISTS (SELECT 1 FROM sub s WHERE s.k = d.k)",
         kDefault);
}
BENCHMARK(BM_PgNotExists)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgIdxIn(benchmark::State& state) {
  pg_run(state, t_idx_in, "SELECT d.k, d.v FROM drive d WHERE d.k IN (SELECT k FROM big)", kDefault);
}
BENCHMARK(BM_PgIdxIn)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Bitmap indexes, PostgreSQL side.

int64_t bmp_a(int64_t i) { return i % 10; }
int64_t bmp_b(int64_t i) { return i % 100; }

struct BmpTimes : Times {
  double build_s = 0, size_mb = 0;
} t_bmp_a, t_bmp_a_count, t_bmp_and, t_bmp_and_count, t_bmp_in_or, t_bmp_in_or_count;

double pg_build_s = 0, pg_size_mb = 0;

PGconn* pg_bmp_ready() {
  static bool tried = false;
  PGconn* c = pg_ready();
  if (tried || !c) return c;
  tried = true;
  std::vector<int64_t> a(n_rows), b(n_rows), v(n_rows);
  for (int64_t i = 0; i < n_rows; i++) a[i] = bmp_a(i), b[i] = bmp_b(i), v[i] = i;
  pg_cluster::exec(c, "CREATE TABLE bt(a BIGINT, b BIGINT, v BIGINT)");
  pg_cluster::copy_rows(c, "bt", n_rows, {a.data(), b.data(), v.data()});
  auto t0 = std::chrono::steady_clock::now();
  pg_cluster::exec(c, "CREATE INDEX bt_a ON bt(a)");
  pg_cluster::exec(c, "CREATE INDEX bt_b ON bt(b)");
  pg_build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pg_cluster::exec(c, "VACUUM ANALYZE bt");
  PGresult* r = PQexec(c, "SELECT pg_relation_size('bt_a') + pg_relation_size('bt_b')");
  if (PQresultStatus(r) == PGRES_TUPLES_OK) pg_size_mb = atof(PQgetvalue(r, 0, 0)) / 1048576.0;
  PQclear(r);
  return c;
}

const char* kBitmapHeap = "SET enable_seqscan = off; SET enable_indexscan = off; SET enable_indexonlyscan = off";

void pg_bmp(benchmark::State& state, BmpTimes& out, const std::string& query) {
  if (!pg_bmp_ready()) return state.SkipWithError("PostgreSQL 15 not available");
  pg_run(state, out, query, kBitmapHeap);
  pg_cluster::exec(pg_conn, "RESET enable_indexscan; RESET enable_indexonlyscan");
  state.counters["build_s"] = pg_build_s;
  state.counters["size_mb"] = pg_size_mb;
}

const char* const kBmpA = "a = 3";
const char* const kBmpAnd = "a = 3 AND b = 13";
const char* const kBmpInOr = "a IN (1, 2) OR b = 55";

void BM_PgBmpA(benchmark::State& state) { pg_bmp(state, t_bmp_a, std::string("SELECT * FROM bt WHERE ") + kBmpA); }
BENCHMARK(BM_PgBmpA)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PgBmpACount(benchmark::State& state) {
  pg_bmp(state, t_bmp_a_count, std::string("SELECT count(*) FROM bt WHERE ") + kBmpA);
}
BENCHMARK(BM_PgBmpACount)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PgBmpAnd(benchmark::State& state) {
  pg_bmp(state, t_bmp_and, std::string("SELECT * FROM bt WHERE ") + kBmpAnd);
}
BENCHMARK(BM_PgBmpAnd)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PgBmpAndCount(benchmark::State& state) {
  pg_bmp(state, t_bmp_and_count, std::string("SELECT count(*) FROM bt WHERE ") + kBmpAnd);
}
BENCHMARK(BM_PgBmpAndCount)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PgBmpInOr(benchmark::State& state) {
  pg_bmp(state, t_bmp_in_or, std::string("SELECT * FROM bt WHERE ") + kBmpInOr);
}
BENCHMARK(BM_PgBmpInOr)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PgBmpInOrCount(benchmark::State& state) {
  pg_bmp(state, t_bmp_in_or_count, std::string("SELECT count(*) FROM bt WHERE ") + kBmpInOr);
}
BENCHMARK(BM_PgBmpInOrCount)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PgIdxExists(benchmark::State& state) {
  pg_run(state, t_idx_exists, "SELECT d.k, d.v FROM drive d WHERE EXISTS (SELECT 1 FROM big b WHERE b.k = d.k)",
         kDefault);
}
BENCHMARK(BM_PgIdxExists)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Ours.

Eval* const kLow = reinterpret_cast<Eval*>(intptr_t{-1});
Eval* const kHigh = reinterpret_cast<Eval*>(intptr_t{1});

Eval** table_cols(MemCtx* m) {
  auto* tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  tg[0] = make_field_val(m, &table, 0, 0, 0);
  tg[1] = make_field_val(m, &table, 1, 0, 0);
  return tg;
}

// An index scan of T (K, V) between two bounds; null bounds are placeholders
// (rows only from begin with keys).
BtIdxScan* index_scan(MemCtx* m, Eval* low, Eval* high) {
  auto* lows = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  auto* highs = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  lows[0] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
  highs[0] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
  lows[0].vals[0] = low ? low : kLow;
  highs[0].vals[0] = high ? high : kHigh;
  return new_scan<BtIdxScan>(m, index_k, table_cols(m), 2, lows, highs, 1, static_cast<Eval*>(nullptr),
                             static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), false, false);
}

Eval* bigint_const(MemCtx* m, int64_t v) {
  QVVar x{};
  var_set<int64_t>(&x, v);
  return make_const_node(m, &x, TYPE_BIGINT);
}

Eval** scan_cols(MemCtx* m, Scan* s, std::initializer_list<int> cs) {
  auto** e = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * cs.size()));
  int i = 0;
  for (int c : cs) e[i++] = make_scan_data(m, s, c, TYPE_BIGINT);
  return e;
}

using MemRows = bench_rows::ColumnsScan<int64_t>;

// Runs `body` (which builds the operator with the memory it is given and
// returns it, or drives it itself) in a transaction per iteration; every
// output row's columns are read. Reports ours against the peer.
template <typename Build>
void ours(benchmark::State& state, const Times& peer, Build build) {
  init_once();
  NodeThd bt;
  int64_t rows = 0, sum = 0;
  double secs = 0;
  try {
    begin_trans(false);
    for (auto _ : state) {
      MemCtx* m = reinterpret_cast<MemCtx*>(create_link_mem(curr_mem(), false));
      bt.thd->ws_counter = 0;
      auto t0 = std::chrono::steady_clock::now();
      rows += build(m, sum);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.SetIterationTime(s);
      secs += s;
      m->clear(m);
    }
    commit_trans(nullptr);
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(bt.thd->err_no) + ": " + bt.thd->err_text).c_str());
    return;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = static_cast<double>(rows / state.iterations());
  double per = secs / static_cast<double>(state.iterations());
  if (peer.pg > 0) state.counters["over_pg"] = peer.pg / per;
}

// Drives an operator built in `m` to its end; the row count.
int64_t drain(Scan* s, int64_t& sum) {
  std::vector<char> ws(curr_thd()->ws_counter, 0);
  int64_t rows = 0;
  s->init(ws.data());
  if (s->begin(ws.data())) {
    while (s->next(ws.data())) {
      QVVar* out = s->region(ws.data())->out_row;
      for (int c = 0; c < s->col_num; c++) sum += out[c].data.i8;
      rows++;
    }
  }
  s->stop(ws.data());
  s->clean(ws.data());
  return rows;
}

void BM_IdxRange(benchmark::State& state) {
  ours(state, t_range, [](MemCtx* m, int64_t& sum) {
    return drain(index_scan(m, bigint_const(m, range_low()), bigint_const(m, range_high())), sum);
  });
}
BENCHMARK(BM_IdxRange)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdxPoints(benchmark::State& state) {
  ours(state, t_points, [](MemCtx* m, int64_t& sum) {
    BtIdxScan* s = index_scan(m, nullptr, nullptr);
    std::vector<char> ws(curr_thd()->ws_counter, 0);
    XVector<Key*> kl;
    for (int64_t i = 0; i < kDrive; i++) {
      auto* key = static_cast<Key*>(mc_alloc0(m, sizeof(Key) + sizeof(KeyItem)));
      key->count = 1;
      key->items[0].type_id = TYPE_BIGINT;
      var_set<int64_t>(&key->items[0].val, inputs().dk[i]);
      kl.add(key);
    }
    int64_t rows = 0;
    s->init(ws.data());
    if (s->begin(ws.data(), kl)) {
      while (s->next(ws.data())) {
        QVVar* out = s->region(ws.data())->out_row;
        sum += out[0].data.i8 + out[1].data.i8;
        rows++;
      }
    }
    s->stop(ws.data());
    s->clean(ws.data());
    kl.clear();
    return rows;
  });
}
BENCHMARK(BM_IdxPoints)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IndexJoin(benchmark::State& state) {
  ours(state, t_join, [](MemCtx* m, int64_t& sum) {
    const Inputs& in = inputs();
    BtIdxScan* idx = index_scan(m, nullptr, nullptr);
    auto* d = new_scan<MemRows>(m, std::vector<const int64_t*>{in.dk.data(), in.dv.data()}, kDrive);
    Eval** tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
    tg[0] = make_scan_data(m, d, 1, TYPE_BIGINT);
    tg[1] = make_scan_data(m, idx, 1, TYPE_BIGINT);
    Eval** key = scan_cols(m, d, {0});
    auto* j = new_scan<IndexJoin>(m, 2, tg, idx, static_cast<Scan*>(d), 1, key, 1, scan_cols(m, idx, {0}), key,
                                  static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), JT_INNER, uint16_t{0},
                                  uint8_t{0});
    return drain(j, sum);
  });
}
BENCHMARK(BM_IndexJoin)->UseManualTime()->Unit(benchmark::kMillisecond);

// Driving rows (k, v) against the subquery rows (k) by HashLink of `kind`.
int64_t hash_link(MemCtx* m, int64_t& sum, int kind, int op) {
  const Inputs& in = inputs();
  auto* o = new_scan<MemRows>(m, std::vector<const int64_t*>{in.dk.data(), in.dv.data()}, kDrive);
  auto* i = new_scan<MemRows>(m, std::vector<const int64_t*>{in.sk.data()}, kDrive);
  o->result_num = kDrive;
  i->result_num = kDrive;
  Eval** left = scan_cols(m, o, {0});
  auto* map = static_cast<int32_t*>(mc_alloc(m, sizeof(int32_t)));
  map[0] = 0;
  auto* cmps = static_cast<CmpFn*>(mc_alloc(m, sizeof(CmpFn)));
  cmps[0] = sys_dtypes[TYPE_BIGINT]->compare;
  auto* h = new_scan<HashLink>(m, kind, op, static_cast<Scan*>(o), static_cast<Scan*>(i), 1, left, map,
                               static_cast<TypeID*>(nullptr), cmps, 1, left, static_cast<Eval*>(nullptr),
                               static_cast<Eval*>(nullptr), 0, 0, kind == SUBLK_ALL, uint16_t{0}, uint8_t{0});
  return drain(h, sum);
}

void BM_InHashLink(benchmark::State& state) {
  ours(state, t_in, [](MemCtx* m, int64_t& sum) { return hash_link(m, sum, SUBLK_ANY, ROP_EQ); });
}
BENCHMARK(BM_InHashLink)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NotExistsHashLink(benchmark::State& state) {
  ours(state, t_nexists, [](MemCtx* m, int64_t& sum) { return hash_link(m, sum, SUBLK_NOT_EXISTS, ROP_NONE); });
}
BENCHMARK(BM_NotExistsHashLink)->UseManualTime()->Unit(benchmark::kMillisecond);

// Driving rows (k, v) kept where the indexed table holds k, by IndexLink
// of `kind` in the outer-batched form: the subquery is the table's index
// scan (placeholder bounds) behind a SubQry of its K.
int64_t index_link(MemCtx* m, int64_t& sum, int kind, int op) {
  const Inputs& in = inputs();
  auto* o = new_scan<MemRows>(m, std::vector<const int64_t*>{in.dk.data(), in.dv.data()}, kDrive);
  BtIdxScan* idx = index_scan(m, nullptr, nullptr);
  auto* sub = new_scan<SubQry>(m, 1, scan_cols(m, idx, {0}), static_cast<Scan*>(idx), static_cast<Eval*>(nullptr),
                               static_cast<Eval*>(nullptr), uint16_t{0}, uint8_t{0});
  Eval** key = scan_cols(m, o, {0});
  auto* map = static_cast<int32_t*>(mc_alloc(m, sizeof(int32_t)));
  map[0] = 0;
  auto* cmps = static_cast<CmpFn*>(mc_alloc(m, sizeof(CmpFn)));
  cmps[0] = sys_dtypes[TYPE_BIGINT]->compare;
  int left_num = kind == SUBLK_ANY ? 1 : 0;
  auto* l = new_scan<IndexLink>(m, kind, op, static_cast<Scan*>(o), static_cast<Scan*>(sub), 1, key, left_num, key,
                                map, static_cast<TypeID*>(nullptr), cmps, 1, key, static_cast<Eval*>(nullptr), 0, 7,
                                static_cast<int>(IL_OUTER_BATCHED), uint16_t{0}, uint8_t{0});
  return drain(l, sum);
}

void BM_InIndexLink(benchmark::State& state) {
  ours(state, t_idx_in, [](MemCtx* m, int64_t& sum) { return index_link(m, sum, SUBLK_ANY, ROP_EQ); });
}
BENCHMARK(BM_InIndexLink)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExistsIndexLink(benchmark::State& state) {
  ours(state, t_idx_exists, [](MemCtx* m, int64_t& sum) { return index_link(m, sum, SUBLK_EXISTS, ROP_NONE); });
}
BENCHMARK(BM_ExistsIndexLink)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Bitmap indexes, ours.

Field bmp_fields[3];
Table bmp_table{};
Index* bmp_ix[2] = {};
double bmp_build_s = 0, bmp_size_mb = 0;
std::string bmp_load_error;

void init_bmp_once() {
  static std::once_flag once;
  init_once();
  std::call_once(once, [] {
    NodeThd bt;
    for (int c = 0; c < 3; c++) {
      bmp_fields[c].name = c == 0 ? "A" : c == 1 ? "B" : "V";
      bmp_fields[c].type = sys_dtypes[TYPE_BIGINT];
      bmp_fields[c].ts_kind = 'n';
    }
    bmp_table.name = const_cast<char*>("BT");
    bmp_table.db_id = 1;
    bmp_table.obj_id = 101;
    bmp_table.fields = bmp_fields;
    bmp_table.field_num = 3;
    bmp_table.acl_mask = 15;
    bmp_table.HOTSPOT_NUM = 1;
    bmp_table.SUBPARTI_NUM = 1;
    try {
      begin_trans(false);
      bmp_table.first_gstore = create_gstore(uint64_t{1} << 32 | bmp_table.obj_id, 1, 0);
      uint32_t heads[2];
      for (uint32_t& h : heads) h = create_gstore(uint64_t{1} << 32 | bmp_table.obj_id, 1, 0);
      commit_trans(nullptr);
      alignas(Record) char mem[sizeof(Record) + 3 * sizeof(QVVar)] = {};
      Record* r = reinterpret_cast<Record*>(mem);
      r->kind = TYPE_RECORD;
      r->count = 3;
      begin_trans(false);
      bt.thd->own_trans->cmd_no++;
      begin_command(false);
      for (int64_t i = 0; i < n_rows; i++) {
        var_set<int64_t>(&r->cells[0], bmp_a(i));
        var_set<int64_t>(&r->cells[1], bmp_b(i));
        var_set<int64_t>(&r->cells[2], i);
        insert_table_row(&bmp_table, r, 0);
      }
      end_command();
      commit_trans(nullptr);
      // Both indexes built over the filled table.
      auto t0 = std::chrono::steady_clock::now();
      begin_trans(false);
      for (int k = 0; k < 2; k++) {
        bmp_ix[k] = qvtest::make_test_index(g_mem, &bmp_table, static_cast<uint32_t>(k + 1), k ? "BX_B" : "BX_A", false,
                                            {{k, TYPE_BIGINT}})
                        .release();
        bmp_ix[k]->index_type = 3;
        if (open_bmpidx_parti(bmp_ix[k], 0, heads[k]) != 1) {
          fprintf(stderr, "the bitmap index's tablet list did not load\n");
          abort();
        }
        build_bitmap_index(bmp_ix[k]);
      }
      commit_trans(nullptr);
      bmp_build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      bmp_table.indexes = qvtest::index_list(g_mem, {bmp_ix[0], bmp_ix[1]});
      flush_redo_log(0);
      double blocks = 0;
      for (Index* x : bmp_ix)
        for (const Tablet& t : pick_btlets(x, 0, 0)) blocks += store_hot_blk(get_store(t.store)) + 1;
      bmp_size_mb = blocks * g_blk_size / 1048576.0;
    } catch (QVEx&) {
      // A load or build that fails: the cases skip with its error.
      bmp_load_error = "loading the bitmap table raised " + std::to_string(bt.thd->err_no) + ": " + bt.thd->err_text;
      abort_trans(nullptr);
    }
  });
}

// The range [v, v] on bitmap index k, in m.
void* bmp_range(MemCtx* m, int k, int64_t v) {
  auto* r = static_cast<BmpRange*>(mc_alloc0(m, sizeof(BmpRange)));
  r->tag = BMP_RANGE;
  r->index = bmp_ix[k];
  r->index_id = bmp_ix[k]->index_id;
  r->low = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  r->high = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  *r->low = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
  *r->high = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
  r->low->vals[0] = r->high->vals[0] = bigint_const(m, v);
  return r;
}

void* bmp_join(MemCtx* m, char op, void* left, void* right) {
  auto* n = static_cast<BmpRangeSet*>(mc_alloc0(m, sizeof(BmpRangeSet)));
  n->tag = BMP_RANGE_SET;
  n->op = op;
  n->left = left;
  n->right = right;
  return n;
}

// The scan of BT over the set; every column (rows) or none (count).
int64_t bmp_scan(MemCtx* m, int64_t& sum, void* set, bool count) {
  Eval** tg = nullptr;
  if (!count) {
    tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 3));
    for (int c = 0; c < 3; c++) tg[c] = make_field_val(m, &bmp_table, c, 0, 0);
  }
  // Every set here starts with a range on A.
  auto* s = new_scan<BmpIdxScan>(m, bmp_ix[0], tg, count ? 0 : 3, set, static_cast<Eval*>(nullptr),
                                 static_cast<Eval*>(nullptr), false);
  return drain(s, sum);
}

template <typename Set>
void ours_bmp(benchmark::State& state, const BmpTimes& peer, bool count, Set set) {
  init_bmp_once();
  if (!bmp_load_error.empty()) return state.SkipWithError(bmp_load_error.c_str());
  ours(state, peer, [&](MemCtx* m, int64_t& sum) { return bmp_scan(m, sum, set(m), count); });
  state.counters["build_s"] = bmp_build_s;
  state.counters["size_mb"] = bmp_size_mb;
}

void* set_a(MemCtx* m) { return bmp_range(m, 0, 3); }
void* set_and(MemCtx* m) { return bmp_join(m, '&', bmp_range(m, 0, 3), bmp_range(m, 1, 13)); }
void* set_in_or(MemCtx* m) {
  return bmp_join(m, '|', bmp_join(m, '|', bmp_range(m, 0, 1), bmp_range(m, 0, 2)), bmp_range(m, 1, 55));
}

void BM_BmpA(benchmark::State& state) { ours_bmp(state, t_bmp_a, false, set_a); }
BENCHMARK(BM_BmpA)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_BmpACount(benchmark::State& state) { ours_bmp(state, t_bmp_a_count, true, set_a); }
BENCHMARK(BM_BmpACount)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_BmpAnd(benchmark::State& state) { ours_bmp(state, t_bmp_and, false, set_and); }
BENCHMARK(BM_BmpAnd)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_BmpAndCount(benchmark::State& state) { ours_bmp(state, t_bmp_and_count, true, set_and); }
BENCHMARK(BM_BmpAndCount)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_BmpInOr(benchmark::State& state) { ours_bmp(state, t_bmp_in_or, false, set_in_or); }
BENCHMARK(BM_BmpInOr)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_BmpInOrCount(benchmark::State& state) { ours_bmp(state, t_bmp_in_or_count, true, set_in_or); }
BENCHMARK(BM_BmpInOrCount)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

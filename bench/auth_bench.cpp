// Privilege checks per second from 1 and 8 threads: a cached sys_check_auth
// answered by a grant through a role, by a schema-wide grant, and refused;
// beside them, in the same run, a heap row read by its address (the current
// image copied out of a cached block), which is what a statement does once
// the check passes. The ratios to the heap read are printed as counters. The
// time one login spends in the password verifier (PBKDF2-HMAC-SHA256, 4096
// iterations) is printed too. The heap lives in a fresh folder under the
// working directory, removed at exit.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/cata_auth_cache.h"
#include "catalog/cata_passwd.h"
#include "catalog/cata_security.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "bench/bench_node.h"
#include "tests/support/node_db.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int kObjects = 20000;  // tables granted to the role
constexpr int kRows = 20000;
constexpr int kDb = 3;
constexpr int kSchema = 11;
constexpr int kUsers = 64;
constexpr int kFirstUser = 1000;
constexpr int kRole = 200;
constexpr int kFirstTable = 100000;
constexpr int8_t kTableType = 5;

std::string bench_dir;
bench_node::HeapRefRows ref_rows;
// Probes per second of the heap read, by thread count (1, 8).
double heap_rate[2] = {};

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("cata_cache_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 256;
    kind.lock_table = 8192;
    kind.redo_mb = 64;  // the rows' redo fits without a checkpoint
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      begin_trans(false);
      ref_rows = bench_node::insert_heap_ref_rows(kRows);
      commit_trans(nullptr);
      // Users 1000.. each in role 200, which may read tables 100000..;
      // every user may update the tables of schema 11.
      std::vector<AuthGrant> role_grants;
      for (int i = 0; i < kObjects; ++i) {
        AuthGrant g;
        g.grantor = g.org_grantor = 1;
        g.grantee = kRole;
        g.obj = kFirstTable + i;
        g.obj_type = kTableType;
        g.auth = auth_bit(AUTH_READ, kTableType);
        role_grants.push_back(g);
      }
      cache_set_grants(kDb, kRole, std::move(role_grants));
      for (int u = 0; u < kUsers; ++u) {
        AuthUser user;
        user.db = kDb;
        user.id = kFirstUser + u;
        user.name = "U" + std::to_string(u);
        cache_put_user(user);
        cache_set_roles(kDb, user.id, {kRole});
        AuthGrant g;
        g.grantor = g.org_grantor = 1;
        g.grantee = user.id;
        g.obj = -kSchema;
        g.obj_type = kTableType;
        g.auth = auth_bit(AUTH_UPDATE, kTableType);
        cache_set_grants(kDb, user.id, {g});
      }
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::remove_at_exit(bench_dir);
  });
}

// A benchmark thread's node context without a transaction, the database
// set up first.
struct BenchThd : NodeThd {
  BenchThd() : NodeThd((init_once(), false)) {}
};

// Rates and ratios, counted once per run by thread 0.
void report(benchmark::State& state, double secs, bool is_heap) {
  if (state.thread_index() != 0) return;
  double rate = static_cast<double>(state.iterations() * state.threads()) / secs;
  int slot = state.threads() == 1 ? 0 : 1;
  if (is_heap)
    heap_rate[slot] = rate;
  else if (heap_rate[slot] > 0)
    state.counters["over_heap_read"] = rate / heap_rate[slot];
}

template <typename Fn>
void run(benchmark::State& state, bool is_heap, Fn probe) {
  BenchThd bt;
  double secs = bench_node::timed_probes(state, kObjects, probe);
  report(state, secs, is_heap);
}

void BM_HeapRowReadByAddress(benchmark::State& state) {
  QVVar cell{};
  run(state, true, [&](int i) {
    bench_node::read_heap_ref_row(ref_rows, static_cast<size_t>(i), &cell);
    benchmark::DoNotOptimize(cell.len);
  });
}

int user_of(int i) { return kFirstUser + i % kUsers; }

void BM_CheckAuthThroughRole(benchmark::State& state) {
  run(state, false, [](int i) {
    benchmark::DoNotOptimize(sys_check_auth(kDb, user_of(i), kFirstTable + i, kSchema, 1, kTableType, AUTH_READ));
  });
}

void BM_CheckAuthSchemaWide(benchmark::State& state) {
  run(state, false, [](int i) {
    benchmark::DoNotOptimize(sys_check_auth(kDb, user_of(i), kFirstTable + i, kSchema, 1, kTableType, AUTH_UPDATE));
  });
}

void BM_CheckAuthRefused(benchmark::State& state) {
  run(state, false, [](int i) {
    benchmark::DoNotOptimize(sys_check_auth(kDb, user_of(i), kFirstTable + i, kSchema, 1, kTableType, AUTH_DELETE));
  });
}

// One login's verifier check; the counter is milliseconds per login.
void BM_LoginVerifier(benchmark::State& state) {
  static const std::string verifier = make_pass_verifier("Bench-pw-1");
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(check_pass_verifier(verifier.c_str(), "Bench-pw-1"));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ms_per_login"] = secs * 1000.0 / static_cast<double>(state.iterations());
}

// The heap read first: the probes divide by its rate.
BENCHMARK(BM_HeapRowReadByAddress)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CheckAuthThroughRole)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CheckAuthSchemaWide)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CheckAuthRefused)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LoginVerifier)->Iterations(200);

}  // namespace

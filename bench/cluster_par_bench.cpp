// Parallel queries over three server processes of one cluster on this
// machine against one server holding the same rows, in the same run. The
// cluster's nodes (1 and 2 MSQW, 3 SQW) each have LPU 2 in cluster.ini and
// run on two processors of their own (0-1, 2-3, 4-5; QV_CP_CPUS_BASE moves
// the block); the single server (max_parallel 2) on two more (6-7), the
// benchmark's client beside them (8-9). On each side:
//   pt  QV_CP_ROWS rows (default 600,000) of an INT key k, z in 0..99 and
//       a 12-byte text y, PARTITION BY HASH (k) PARTITIONS 6;
//   ja, jb  QV_CP_JOIN rows each (default 200,000), k and one value,
//       hashed into 6 partitions by k (one match per row).
// The large run is QV_CP_ROWS=3000000 QV_CP_JOIN=1000000; the cluster's
// INSERT ... SELECT loads about 4,000 rows a second here (the single server
// 500,000), so its load alone takes over twenty minutes.
// On the cluster every table has stores on all three nodes (checked from
// SYS_GSTORES). Steps, the cluster at PARALLEL 6 from a session of node 1,
// the single server at PARALLEL 2, interleaved, QV_CP_ROUNDS rounds (5):
//   aggr  a filter and five aggregates over pt;
//   join  the hash join of ja and jb with COUNT and two SUMs.
// ratio = single server time / cluster time; each step's processor time
// per run of every node and of the single server (from /proc). Then, with DEBUG_PRINT on on
// every node (each prints "ejectors live=N" when its count of live
// ejectors changes), QV_CP_STOPS (20) runs of a LIMIT 1 query at PARALLEL 6:
// the time from its answer at the client until the last count printed by
// every node is 0 (the outputs are polled every 0.2 ms; a first poll that
// finds all at 0 takes some 20-40 us), and on how many nodes the run's
// ejectors were seen.
// BM_ClusterIndexBuild, on the same tables: CREATE INDEX over pt, the
// cluster at PARALLEL 6 from a session of node 1 (each node reads and sorts
// its own stores' keys, the tablets whose major copy is on another node are
// streamed there), the single server at PARALLEL 2, interleaved, QV_CP_ROUNDS
// rounds, the index dropped after each build:
//   local   a local index on (y, k), one per table partition;
//   global  a global index on (z, k) of 6 hash partitions by z.
// ratio = single server time / cluster time.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/sql_clients.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

using cluster_nodes::env_or;
using cluster_nodes::listen_port;
using cluster_nodes::median;
using cluster_nodes::secs_since;
using sql_pair::kPassword;

const int64_t kRows = env_or("QV_CP_ROWS", 600000), kJoinRows = env_or("QV_CP_JOIN", 200000);
const int kRounds = static_cast<int>(env_or("QV_CP_ROUNDS", 5)), kStops = static_cast<int>(env_or("QV_CP_STOPS", 20));
const int kCpuBase = static_cast<int>(env_or("QV_CP_CPUS_BASE", 0));
constexpr const char* kAggr = "SELECT COUNT(*), SUM(k), AVG(z), MIN(y), MAX(y) FROM pt WHERE z > 10";
constexpr const char* kJoin = "SELECT COUNT(*), SUM(ja.v), SUM(jb.w) FROM ja, jb WHERE ja.k = jb.k";
constexpr const char* kFirst = "SELECT k FROM pt WHERE z > 10 LIMIT 1";

std::string space_ini(int64_t rows) {
  int64_t mb = rows / 10000 + 128;  // the rows (~30 bytes each), the load's undo
  return sql_pair::sized_spaces_ini(mb, 256, mb + 128,
                                    "max_trans_modify = 0;\nmax_parallel = 2;\ntask_thd_num = 24;\nmax_hash_mem = 512;\n");
}

// This thread (and the processes it starts) on processors first, first + 1.
void pin_self(int first) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  CPU_SET(first + 1, &set);
  sched_setaffinity(0, sizeof set, &set);
}

struct Sides {
  std::unique_ptr<qvtest::LocalCluster> cluster;
  int port[4] = {0, 0, 0, 0};
  sql_pair::Qova single;
  bool up = false;
  double load_secs[2] = {0, 0};  // cluster, single
};

void dump_outputs(const qvtest::LocalCluster& c) { cluster_nodes::dump_outputs(c, {1, 2, 3}); }

bool load(const sql_pair::Side& s, RDBC* c) {
  return sql_pair::make_digits_base(s, c, "INT") &&
         s.exec(c, "CREATE TABLE pt (k INT, z INT, y VARCHAR(12)) PARTITION BY HASH (k) PARTITIONS 6") &&
         s.exec(c, "CREATE TABLE ja (k INT, v INT) PARTITION BY HASH (k) PARTITIONS 6") &&
         s.exec(c, "CREATE TABLE jb (k INT, w INT) PARTITION BY HASH (k) PARTITIONS 6") &&
         sql_pair::fill_from_base(s, c, kRows,
                                  [](const std::string& g) {
                                    return "INSERT INTO pt SELECT " + g + ", MOD(" + g + ", 100), 'y' || LPAD(TO_CHAR(MOD(" +
                                           g + ", 9973)), 8, '0')";
                                  }) &&
         sql_pair::fill_from_base(s, c, kJoinRows,
                                  [](const std::string& g) { return "INSERT INTO ja SELECT " + g + ", MOD(" + g + ", 1000)"; }) &&
         sql_pair::fill_from_base(s, c, kJoinRows,
                                  [](const std::string& g) { return "INSERT INTO jb SELECT " + g + ", MOD(" + g + ", 100)"; }) &&
         s.read(c, "SELECT COUNT(*) FROM pt HAVING COUNT(*) = " + std::to_string(kRows)) == 1;
}

Sides& sides() {
  static Sides n = [] {
    Sides r;
    qvclient::init_program();
    g_nio_timeout = 0;  // the loads run longer than the reply time-out
    qvtest::use_sysdba_password(kPassword);
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    qvtest::ClusterOptions o;
    const char* other = getenv("QV_BENCH_QOVA");
    o.program = other && *other ? other : QOVA_BIN;
    o.nodes = 3;
    o.lpu = 2;
    for (int id = 1; id <= 3; id++) o.ini[id] = space_ini(kRows / 3 + kJoinRows);
    r.cluster = std::make_unique<qvtest::LocalCluster>(o);
    for (int id = 1; id <= 3; id++) {
      pin_self(kCpuBase + 2 * (id - 1));
      r.cluster->start(id);
    }
    pin_self(kCpuBase + 6);
    bool single = sql_pair::start_qova(r.single, space_ini(kRows + 2 * kJoinRows));
    pin_self(kCpuBase + 8);
    if (!single) return r;
    for (int id = 1; id <= 3; id++) {
      if (!r.cluster->wait_started(id, 1, qvtest::kServerStartMs) ||
          !r.cluster->wait_text(id, "out.txt", "Listening at port", 1, qvtest::kServerStartMs)) {
        dump_outputs(*r.cluster);
        return r;
      }
      r.port[id] = listen_port(*r.cluster, id);
    }
    qvtest::ThdScope scope;
    sql_pair::Side s = sql_pair::qova_side(r.single);
    RDBC* c = qvclient::connect("127.0.0.1", r.port[1], "SYSTEM", "SYSDBA", kPassword);
    auto t0 = std::chrono::steady_clock::now();
    r.up = c && load(s, c);
    r.load_secs[0] = secs_since(t0);
    // Every table's stores on all three nodes.
    for (const char* t : {"PT", "JA", "JB"})
      r.up = r.up && sql_pair::qv_read_rows(c, std::string("SELECT DISTINCT g.NODE_ID1 FROM SYS_GSTORES g, SYS_TABLES t "
                                                           "WHERE g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = '") +
                                                   t + "'") == 3;
    if (c) qvclient::disconnect(c);
    if (!r.up) {
      fprintf(stderr, "cluster load or store placement failed\n");
      dump_outputs(*r.cluster);
      return r;
    }
    c = sql_pair::connect_qova(r.single);
    t0 = std::chrono::steady_clock::now();
    r.up = c && load(s, c);
    r.load_secs[1] = secs_since(t0);
    if (c) qvclient::disconnect(c);
    printf("loaded %lld + 2 x %lld rows: cluster %.1f s, single server %.1f s\n", static_cast<long long>(kRows),
           static_cast<long long>(kJoinRows), r.load_secs[0], r.load_secs[1]);
    fflush(stdout);
    return r;
  }();
  return n;
}

double timed_read(RDBC* c, const std::string& sql) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = sql_pair::qv_read_rows(c, sql) == 1;
  double t = secs_since(t0);
  return ok ? t : -1;
}

// Processor seconds (user + system) of the process whose working folder is
// dir, -1 when none is found.
double cpu_secs_in(const std::string& dir) {
  char want[PATH_MAX];
  if (!realpath(dir.c_str(), want)) return -1;
  DIR* d = opendir("/proc");
  double out = -1;
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char cwd[PATH_MAX];
    ssize_t len = readlink(("/proc/" + std::string(e->d_name) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (len <= 0) continue;
    cwd[len] = 0;
    if (strcmp(cwd, want) != 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    unsigned long long ut = 0, st = 0;
    // Fields after the name: state (3) ... utime (14), stime (15).
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
      out = static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
    break;
  }
  if (d) closedir(d);
  return out;
}

// A session of node 1 (cc) and one of the single server (sc); what is
// missing, null when both are there.
const char* open_sessions(Sides& n, RDBC*& cc, RDBC*& sc) {
  if (!n.up) return "the cluster or the single server did not start or take the rows";
  cc = qvclient::connect("127.0.0.1", n.port[1], "SYSTEM", "SYSDBA", kPassword);
  sc = sql_pair::connect_qova(n.single);
  return cc && sc ? nullptr : "no connection";
}

void BM_ClusterParallel(benchmark::State& state) {
  Sides& n = sides();
  qvtest::ThdScope scope;
  RDBC *cc = nullptr, *sc = nullptr;
  if (const char* e = open_sessions(n, cc, sc)) return state.SkipWithError(e);
  struct Step {
    const char* name;
    const char* sql;
    std::vector<double> secs[2];  // cluster, single
    double cpu[5] = {0, 0, 0, 0, 0};  // processor seconds of nodes 1-3 and the single server ([4])
  } steps[] = {{"aggr", kAggr, {}}, {"join", kJoin, {}}};
  auto dir_of = [&](int id) { return id == 4 ? n.single.dir->path() : n.cluster->dir(id); };
  for (auto _ : state) {
    for (Step& st : steps) {  // warm-up of the caches, untimed
      if (timed_read(cc, std::string(st.sql) + " PARALLEL 6") < 0 || timed_read(sc, std::string(st.sql) + " PARALLEL 2") < 0)
        return state.SkipWithError((std::string(st.name) + " failed").c_str());
    }
    for (int r = 0; r < kRounds; r++)
      for (Step& st : steps)
        for (int k = 0; k < 2; k++) {
          int side = (k == 0) == (r % 2 == 0) ? 0 : 1;
          double before[5];
          for (int id = 1; id <= 4; id++) before[id] = cpu_secs_in(dir_of(id));
          double t = side == 0 ? timed_read(cc, std::string(st.sql) + " PARALLEL 6")
                               : timed_read(sc, std::string(st.sql) + " PARALLEL 2");
          if (t < 0) {
            dump_outputs(*n.cluster);
            return state.SkipWithError((std::string(st.name) + " failed").c_str());
          }
          st.secs[side].push_back(t);
          for (int id = 1; id <= 4; id++) st.cpu[id] += cpu_secs_in(dir_of(id)) - before[id];
        }
  }
  printf("\n%-6s %16s %16s %8s   (medians of %d rounds)\n", "step", "cluster d6 ms", "single d2 ms", "ratio", kRounds);
  for (Step& st : steps) {
    double cl = median(st.secs[0]), one = median(st.secs[1]);
    printf("%-6s %16.1f %16.1f %8.2f   (cluster %.1f-%.1f, single %.1f-%.1f)\n", st.name, cl * 1e3, one * 1e3, one / cl,
           *std::min_element(st.secs[0].begin(), st.secs[0].end()) * 1e3,
           *std::max_element(st.secs[0].begin(), st.secs[0].end()) * 1e3,
           *std::min_element(st.secs[1].begin(), st.secs[1].end()) * 1e3,
           *std::max_element(st.secs[1].begin(), st.secs[1].end()) * 1e3);
    printf("%-6s processor time per run: nodes 1 / 2 / 3 %.0f / %.0f / %.0f ms (cluster wall %.0f), single %.0f ms\n",
           st.name, st.cpu[1] * 1e3 / kRounds, st.cpu[2] * 1e3 / kRounds, st.cpu[3] * 1e3 / kRounds, cl * 1e3,
           st.cpu[4] * 1e3 / kRounds);
    state.counters[std::string(st.name) + "_ratio"] = one / cl;
  }
  fflush(stdout);

  // The ejectors left after an early stop.
  RDBC* nc[4] = {nullptr, cc, nullptr, nullptr};
  for (int id = 2; id <= 3; id++) nc[id] = qvclient::connect("127.0.0.1", n.port[id], "SYSTEM", "SYSDBA", kPassword);
  for (int id = 1; id <= 3; id++)
    if (!nc[id] || !sql_pair::qv_ok(nc[id], "SET DEBUG_PRINT TO ON")) return state.SkipWithError("DEBUG_PRINT");
  // Each node's output read from where the last poll stopped; its last count.
  struct Tail {
    std::ifstream f;
    int last = -1;
    bool seen_live = false;
    std::string carry;
  } tail[4];
  for (int id = 1; id <= 3; id++) {
    tail[id].f.open(n.cluster->dir(id) + "/out.txt", std::ios::binary);
    tail[id].f.seekg(0, std::ios::end);
  }
  auto poll = [&](Tail& t) {
    t.f.clear();
    char buf[65536];
    std::string got = t.carry;
    while (t.f.read(buf, sizeof buf) || t.f.gcount() > 0) {
      got.append(buf, static_cast<size_t>(t.f.gcount()));
      if (t.f.eof()) break;
    }
    t.f.clear();
    const char* key = "ejectors live=";
    size_t at = 0, end_of_last = 0;
    while ((at = got.find(key, at)) != std::string::npos) {
      size_t p = at + strlen(key), q = p;
      while (q < got.size() && got[q] >= '0' && got[q] <= '9') q++;
      if (q == got.size() || q == p) break;  // not complete yet
      t.last = atoi(got.c_str() + p);
      if (t.last > 0) t.seen_live = true;
      at = end_of_last = q;
    }
    size_t keep = got.rfind(key);
    t.carry = keep != std::string::npos && keep >= end_of_last ? got.substr(keep) : std::string();
  };
  std::vector<double> left_ms;
  int nodes_used_min = 3;
  for (int i = 0; i < kStops; i++) {
    for (int id = 1; id <= 3; id++) {
      poll(tail[id]);
      tail[id].seen_live = false;
    }
    if (sql_pair::qv_read_rows(cc, std::string(kFirst) + " PARALLEL 6") != 1) return state.SkipWithError("LIMIT 1");
    auto t0 = std::chrono::steady_clock::now();
    double waited = -1;
    while (secs_since(t0) < 5) {
      bool all_zero = true;
      for (int id = 1; id <= 3; id++) {
        poll(tail[id]);
        all_zero = all_zero && tail[id].last == 0;
      }
      if (all_zero) {
        waited = secs_since(t0);
        break;
      }
      usleep(200);
    }
    int used = 0;
    for (int id = 1; id <= 3; id++) used += tail[id].seen_live ? 1 : 0;
    nodes_used_min = std::min(nodes_used_min, used);
    if (waited < 0) {
      fprintf(stderr, "ejectors still live 5 s after LIMIT 1: %d / %d / %d\n", tail[1].last, tail[2].last, tail[3].last);
      dump_outputs(*n.cluster);
      return state.SkipWithError("ejectors left");
    }
    left_ms.push_back(waited * 1e3);
  }
  for (int id = 1; id <= 3; id++) sql_pair::qv_ok(nc[id], "SET DEBUG_PRINT TO OFF");
  std::vector<double> s = left_ms;
  std::sort(s.begin(), s.end());
  printf("LIMIT 1 answer to no ejector on any node: median %.2f ms, min %.2f, max %.2f over %d runs "
         "(ejectors seen on at least %d nodes per run)\n",
         median(left_ms), s.front(), s.back(), kStops, nodes_used_min);
  state.counters["eje_left_ms"] = median(left_ms);
  state.counters["eje_left_max_ms"] = s.back();
  fflush(stdout);
  for (int id = 2; id <= 3; id++) qvclient::disconnect(nc[id]);
  qvclient::disconnect(cc);
  qvclient::disconnect(sc);
}

double timed_ok(RDBC* c, const std::string& sql) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = sql_pair::qv_ok(c, sql);
  double t = secs_since(t0);
  return ok ? t : -1;
}

void BM_ClusterIndexBuild(benchmark::State& state) {
  Sides& n = sides();
  qvtest::ThdScope scope;
  RDBC *cc = nullptr, *sc = nullptr;
  if (const char* e = open_sessions(n, cc, sc)) return state.SkipWithError(e);
  // The builds, the degree appended, and their times (cluster, single).
  const char* names[] = {"local", "global"};
  const char* builds[] = {"CREATE INDEX pt_b ON pt (y, k) LOCAL PARALLEL ",
                          "CREATE INDEX pt_b ON pt (z, k) GLOBAL PARTITION BY HASH (z) PARTITIONS 6 PARALLEL "};
  std::vector<double> secs[2][2];
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++)
      for (int b = 0; b < 2; b++)
        for (int k = 0; k < 2; k++) {
          int side = (k == 0) == (r % 2 == 0) ? 0 : 1;
          RDBC* c = side == 0 ? cc : sc;
          double t = timed_ok(c, std::string(builds[b]) + (side == 0 ? "6" : "2"));
          if (t < 0 || !sql_pair::qv_ok(c, "DROP INDEX pt.pt_b")) {
            dump_outputs(*n.cluster);
            return state.SkipWithError((std::string(names[b]) + " build failed").c_str());
          }
          secs[b][side].push_back(t);
        }
  }
  printf("\n%-6s %16s %16s %8s   (CREATE INDEX over %lld rows, medians of %d rounds)\n", "build", "cluster d6 ms",
         "single d2 ms", "ratio", static_cast<long long>(kRows), kRounds);
  for (int b = 0; b < 2; b++) {
    double cl = median(secs[b][0]), one = median(secs[b][1]);
    printf("%-6s %16.1f %16.1f %8.2f\n", names[b], cl * 1e3, one * 1e3, one / cl);
    state.counters[std::string(names[b]) + "_build_ratio"] = one / cl;
  }
  fflush(stdout);
  qvclient::disconnect(cc);
  qvclient::disconnect(sc);
}

}  // namespace

BENCHMARK(BM_ClusterParallel)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClusterIndexBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

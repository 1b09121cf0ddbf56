// Repair of store copies onto a restarted node: two server processes on
// loopback (node 1 MSQW, node 2 SQW), every table's store kept on both
// (default_copy_num = 2; store_maint_span = 1, its least, so that the pause
// after each copy adds 1 ms, not 100). Tables of one chunk (8 MB) each,
// about 6 MB of 1000-byte rows, whose copy 0 is node 2's. Node 2 is killed,
// a row is added to each table on node 1, node 2 is started again and the
// acting master's maintenance copies each store back from node 1. Timed on
// node 1: from the first major copy demoted for its copy (SYS_STORES) to
// the last record naming node 2's copy the major again (SYS_GSTORES); MB/s
// counts the 8 MB chunk each copy sends. Cases: one table, then
// QV_RB_STORES of them (100) twice: first with node 1's cache as the inserts
// left it (mostly dirty: the copies' block loads evict dirty buffers), then
// after a CHECKPOINT on node 1, as PostgreSQL gets one before its backup.
// Beside PostgreSQL 15: pg_basebackup over loopback (-X stream, -c fast,
// synced on disk at the end) of a cluster holding the same rows in as many
// tables; its MB/s counts the backup's size on disk. QV_RB_PERF=1 records both nodes with perf record -g during
// the larger repair (/tmp/qvbench-rb-perf.data); QV_BENCH_QOVA names
// another server binary.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/proc_cpu.h"
#include "bench/sql_clients.h"
#include "tests/support/local_cluster.h"
#include "tests/support/test_thd.h"

namespace {

using cluster_nodes::secs_since;
using sql_pair::kPassword;
using Clock = std::chrono::steady_clock;

const int64_t kStores = cluster_nodes::env_or("QV_RB_STORES", 100);
constexpr int kRows = 6000;  // of 1000 bytes: about 860 of the chunk's 1024 blocks
constexpr double kChunkMb = 8.0;
constexpr int kDeathMs = 90000;
constexpr int kRepairMs = 300000;

constexpr const char* kIni =
    "def_data_space_size = 1200;\ndef_undo_space_size = 256;\ndef_temp_space_size = 64;\ndata_buff_mem = 512;\n"
    "default_copy_num = 2;\nstore_maint_span = 1;\n";

std::string table(int k) { return "RP" + std::to_string(k); }

// Column 0 of each row as a BIGINT; false on an error.
bool qv_ints(RDBC* c, const std::string& sql, std::vector<int64_t>& out) {
  sql_pair::ReplyMem mem;
  out.clear();
  try {
    DBLkResult* r = dl_direct_execute(c, sql.c_str());
    while (!r->finished) {
      DlRow* row = dl_next_record(r);
      if (!row || r->col_count < 1) continue;
      int64_t v = 0;
      const QVVar* cell = &row->cells[0];
      if (var_present(cell) && var_len(cell) == sizeof v) memcpy(&v, var_bytes(cell), sizeof v);
      out.push_back(v);
    }
    if (!r->success) fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), r->err_text ? r->err_text : "failure");
    return r->success;
  } catch (QVEx&) {
    return false;
  }
}

int64_t qv_int(RDBC* c, const std::string& sql) {
  std::vector<int64_t> v;
  return qv_ints(c, sql, v) && !v.empty() ? v[0] : -1;
}

// Fills an empty table with kRows rows of 1000 bytes, doubling from one.
bool fill(RDBC* c, const std::string& t) {
  if (!sql_pair::qv_ok(c, "INSERT INTO " + t + " VALUES (1, RPAD('r', 1000, 'p'))")) return false;
  for (int have = 1; have < kRows;) {
    int add = std::min(have, kRows - have);
    if (!sql_pair::qv_ok(c, "INSERT INTO " + t + " SELECT id + " + std::to_string(have) + ", pad FROM " + t +
                                " WHERE id <= " + std::to_string(add)))
      return false;
    have += add;
  }
  return true;
}

struct Repair {
  double secs = -1;       // first demotion to last record repaired
  double restart_s = -1;  // node 2 started to last record repaired
  int stores = 0;
};

std::string in_list(const std::vector<int64_t>& g) {
  std::string s;
  for (int64_t n : g) {
    if (!s.empty()) s += ',';
    s += std::to_string(n);
  }
  return "(" + s + ")";
}

// Kills node 2, adds a row to each of the tables, starts node 2 and times
// the repair of their copies there. With checkpoint, node 1 writes its dirty
// blocks first (as PostgreSQL does before its backup), so that the copies'
// block reads find free buffers rather than evict dirty ones.
Repair time_repair(qvtest::LocalCluster& cl, RDBC* c, int tables, bool perf_it, bool checkpoint = false) {
  Repair out;
  std::vector<int64_t> g;
  std::string names;
  for (int k = 0; k < tables; k++) names += (k ? ",'" : "'") + table(k) + "'";
  if (!qv_ints(c, "SELECT CAST(GSTO_NO AS BIGINT) FROM SYS_TABLES WHERE TABLE_NAME IN (" + names + ")", g) ||
      static_cast<int>(g.size()) != tables)
    return out;
  const std::string list = in_list(g);
  if (checkpoint && !sql_pair::qv_ok(c, "CHECKPOINT")) return out;
  cl.kill_node(2);
  if (!cl.wait_text(1, "QVLOG/EVENT.LOG", "Node 2 deaded done.",
                    qvtest::LocalCluster::count(cl.events(1), "Node 2 deaded done.") + 1, kDeathMs)) {
    fprintf(stderr, "node 2 not declared dead\n");
    return out;
  }
  for (int k = 0; k < tables; k++)
    if (!sql_pair::qv_ok(c, "INSERT INTO " + table(k) + " VALUES (" + std::to_string(kRows + 1) + ", 'late')"))
      return out;
  const std::string demoted = "SELECT CAST(COUNT(*) AS BIGINT) FROM SYS_STORES WHERE STORE_STA = 2 AND GSTO_NO IN " + list;
  // Copy 0 (node 2) the major again, copy 1 (node 1) a replica.
  const std::string repaired = "SELECT CAST(COUNT(*) AS BIGINT) FROM SYS_GSTORES WHERE STORE_STA = 9 AND GSTO_NO IN " + list;
  if (qv_int(c, demoted) != 0 || qv_int(c, repaired) != 0) {
    fprintf(stderr, "the copies are not as planned before the restart\n");
    return out;
  }
  pid_t perf = 0;
  Clock::time_point started = Clock::now(), first{};
  cl.start(2);
  if (perf_it) {
    std::string pids;
    for (int id : {1, 2})
      for (pid_t p : proc_cpu::pids_in(cl.dir(id))) pids += (pids.empty() ? "" : ",") + std::to_string(p);
    perf = fork();
    if (perf == 0) {
      execlp("perf", "perf", "record", "-q", "-F", "1999", "-g", "-o", "/tmp/qvbench-rb-perf.data", "-p", pids.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Polls that cost node 1 little, so that they take no CPU from the repair
  // they time: the demotion is looked for every 2 ms until seen; then only
  // the trace file is read (by this process) until it names a copy line
  // per table; the records are counted every 2 ms after that, before it
  // once every 250 ms.
  const std::string trace_path = cl.dir(1) + "/QVLOG/TRACE.LOG";
  const int lines_before = qvtest::LocalCluster::count(cl.trace(1), "Repaire gstore");
  bool seen = false;
  off_t trace_size = -1;
  int lines = 0;
  Clock::time_point counted = Clock::now();
  for (;;) {
    if (secs_since(started) * 1000 > kRepairMs) {
      std::string trace = cl.trace(1), events = cl.events(1);
      fprintf(stderr, "repair not done in time; node 1 trace (end):\n%s\nevents (end):\n%s\n",
              trace.substr(trace.size() > 4000 ? trace.size() - 4000 : 0).c_str(),
              events.substr(events.size() > 2000 ? events.size() - 2000 : 0).c_str());
      break;
    }
    if (!seen) {
      if (qv_int(c, demoted) > 0) {
        first = Clock::now();
        seen = true;
      }
    } else {
      struct stat st {};
      if (stat(trace_path.c_str(), &st) == 0 && st.st_size != trace_size) {
        trace_size = st.st_size;
        lines = qvtest::LocalCluster::count(cl.trace(1), "Repaire gstore") - lines_before;
      }
    }
    bool count_now =
        seen && std::chrono::duration<double>(Clock::now() - counted).count() > (lines >= tables ? 0.002 : 0.25);
    if (count_now || !seen) {
      counted = Clock::now();
      if (qv_int(c, repaired) == tables) {
        Clock::time_point end = Clock::now();
        if (!seen) first = end;  // the whole repair fell between two polls
        out.secs = std::chrono::duration<double>(end - first).count();
        out.restart_s = std::chrono::duration<double>(end - started).count();
        out.stores = tables;
        break;
      }
    }
    usleep(seen ? 1000 : 2000);
  }
  if (perf > 0) {
    kill(perf, SIGINT);
    waitpid(perf, nullptr, 0);
  }
  return out;
}

bool run_qova(Repair& one, Repair& many, Repair& clean) {
  qvtest::ClusterOptions o = cluster_nodes::two_nodes("MSQW", "SQW", kIni);
  // A loaded machine must not have a node declared dead by a late heartbeat
  // while the tables are filled.
  o.node_dead_delay = 20;
  std::unique_ptr<qvtest::LocalCluster> cl;
  int port[3] = {0, 0, 0};
  if (!cluster_nodes::start_cluster(cl, o, {1, 2}, port)) return false;
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port[1], "SYSTEM", "SYSDBA", kPassword);
  if (!c) return false;
  // Tables whose copy 0 is node 2's, the others dropped again.
  int made = 0;
  for (int tries = 0; made < kStores && tries < 20 * kStores; tries++) {
    std::string t = table(made);
    if (!sql_pair::qv_ok(c, "CREATE TABLE " + t + " (id INT, pad VARCHAR(1000))")) return false;
    if (qv_int(c, "SELECT CAST(COUNT(*) AS BIGINT) FROM SYS_GSTORES g, SYS_TABLES t WHERE g.GSTO_NO = t.GSTO_NO AND "
                  "t.TABLE_NAME = '" + t + "' AND g.NODE_ID1 = 2 AND g.NODE_ID2 = 1") == 1)
      made++;
    else if (!sql_pair::qv_ok(c, "DROP TABLE " + t))
      return false;
  }
  bool ok = made == kStores && fill(c, table(0));
  // One chunk: a single store per table.
  if (ok && qv_int(c, "SELECT CAST(COUNT(*) AS BIGINT) FROM SYS_GSTORES g, SYS_TABLES t WHERE g.HEAD_NO = t.GSTO_NO "
                      "AND t.TABLE_NAME = '" + table(0) + "'") != 1) {
    fprintf(stderr, "the table spans more than one store\n");
    ok = false;
  }
  if (ok) one = time_repair(*cl, c, 1, false);
  for (int k = 1; ok && k < kStores; k++)
    ok = sql_pair::qv_ok(c, "INSERT INTO " + table(k) + " SELECT id, pad FROM " + table(0) + " WHERE id <= " +
                               std::to_string(kRows));
  bool perf_it = getenv("QV_RB_PERF") && atoi(getenv("QV_RB_PERF")) > 0;
  if (ok && one.secs >= 0) many = time_repair(*cl, c, static_cast<int>(kStores), perf_it);
  if (ok && many.secs >= 0) clean = time_repair(*cl, c, static_cast<int>(kStores), false, true);
  ok = ok && one.secs >= 0 && many.secs >= 0 && clean.secs >= 0;
  // Every row on the repaired copies: read from node 2.
  if (ok) {
    RDBC* c2 = nullptr;
    for (int i = 0; i < 600 && !c2; i++) {
      if (cluster_nodes::listen_port(*cl, 2)) c2 = qvclient::connect("127.0.0.1", cluster_nodes::listen_port(*cl, 2),
                                                                     "SYSTEM", "SYSDBA", kPassword);
      if (!c2) usleep(100000);
    }
    ok = c2 && sql_pair::qv_read_rows(c2, "SELECT id FROM " + table(static_cast<int>(kStores) - 1)) == kRows + 2 &&
         sql_pair::qv_read_rows(c2, "SELECT id FROM " + table(0)) == kRows + 3;
    if (!ok) fprintf(stderr, "node 2 misses rows\n");
    if (c2) qvclient::disconnect(c2);
  }
  qvclient::disconnect(c);
  if (!ok) cluster_nodes::dump_outputs(*cl, {1, 2});
  cl->stop_all(60000);
  return ok;
}

struct Backup {
  double secs = -1, mb = 0;
};

double dir_mb(const std::string& dir) {
  std::string cmd = "du -sb " + dir;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  long long bytes = 0;
  if (fscanf(f, "%lld", &bytes) != 1) bytes = 0;
  pclose(f);
  return static_cast<double>(bytes) / (1 << 20);
}

Backup base_backup(const pg_cluster::Cluster& pg, const std::string& name) {
  Backup b;
  std::string dir = pg.root + "/" + name;
  std::string conn = "host=127.0.0.1 port=" + std::to_string(pg.port) + " user=bench password=" + kPassword;
  auto t0 = Clock::now();
  if (pg_cluster::run_pg("pg_basebackup -D " + dir + " -X stream -c fast -d '" + conn + "'") != 0) {
    fprintf(stderr, "pg_basebackup failed\n");
    return b;
  }
  b.secs = secs_since(t0);
  b.mb = dir_mb(dir);
  if (system(("rm -rf " + dir).c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  return b;
}

bool run_pg(Backup& one, Backup& many) {
  pg_cluster::Cluster pg;
  pg_cluster::start(pg, kPassword, "-c fsync=on -c shared_buffers=1GB -c wal_level=replica -c max_wal_senders=4");
  bool ok = pg.up;
  PGconn* p = ok ? pg_cluster::connect(pg, kPassword) : nullptr;
  ok = p && sql_pair::pg_ok(p, "CREATE TABLE rp0 (id INT, pad VARCHAR(1000))") &&
       sql_pair::pg_ok(p, "INSERT INTO rp0 SELECT g, rpad('r', 1000, 'p') FROM generate_series(1, " +
                              std::to_string(kRows) + ") g") &&
       sql_pair::pg_ok(p, "CHECKPOINT");
  if (ok) one = base_backup(pg, "bb1");
  for (int k = 1; ok && k < kStores; k++)
    ok = sql_pair::pg_ok(p, "CREATE TABLE rp" + std::to_string(k) + " AS SELECT * FROM rp0");
  ok = ok && sql_pair::pg_ok(p, "CHECKPOINT");
  if (ok) many = base_backup(pg, "bb2");
  if (p) PQfinish(p);
  pg_cluster::stop(pg);
  return ok && one.secs > 0 && many.secs > 0;
}

void BM_Repair(benchmark::State& state) {
  qvclient::init_program();
  g_nio_timeout = 0;
  qvtest::use_sysdba_password(kPassword);
  Repair one, many, clean;
  Backup pg_one, pg_many;
  bool pg_done = false;
  for (auto _ : state) {
    if (!run_qova(one, many, clean)) return state.SkipWithError("the repair runs failed");
    pg_done = run_pg(pg_one, pg_many);
  }
  printf("\n%-26s %8s %9s %9s %14s\n", "case", "stores", "MB", "s", "MB/s");
  auto line = [](const char* name, double stores, double mb, double secs) {
    printf("%-26s %8.0f %9.1f %9.3f %14.1f\n", name, stores, mb, secs, mb / secs);
  };
  double mb1 = kChunkMb, mbn = kChunkMb * static_cast<double>(many.stores);
  line("repair, one store", 1, mb1, one.secs);
  line("repair, all stores", many.stores, mbn, many.secs);
  line("repair, all, checkpointed", clean.stores, mbn, clean.secs);
  printf("(restart to repaired: %.1f s, %.1f s and %.1f s)\n", one.restart_s, many.restart_s, clean.restart_s);
  if (pg_done) {
    line("pg_basebackup, one table", 1, pg_one.mb, pg_one.secs);
    line("pg_basebackup, all tables", static_cast<double>(kStores), pg_many.mb, pg_many.secs);
    double r1 = (mb1 / one.secs) / (pg_one.mb / pg_one.secs), rn = (mbn / many.secs) / (pg_many.mb / pg_many.secs);
    double rc = (mbn / clean.secs) / (pg_many.mb / pg_many.secs);
    printf("\nMB/s ratio repair / pg_basebackup: one %.2f, all %.2f, all checkpointed %.2f\n", r1, rn, rc);
    state.counters["one_over_pg"] = r1;
    state.counters["all_over_pg"] = rn;
    state.counters["clean_over_pg"] = rc;
  } else {
    printf("PostgreSQL: not run\n");
  }
  state.counters["one_mb_s"] = mb1 / one.secs;
  state.counters["all_mb_s"] = mbn / many.secs;
  state.counters["clean_mb_s"] = mbn / clean.secs;
  fflush(stdout);
}

}  // namespace

BENCHMARK(BM_Repair)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

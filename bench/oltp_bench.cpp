// Small requests against PostgreSQL 15 in one run, both durable at commit
// with equal buffer memory (see bench/sql_pair.h): the pgbench tables at
// scale QV_OLTP_SCALE (default 10: 1,000,000 accounts, 100 tellers, 10
// branches), then point SELECTs by primary key from 1, 8 and 32 clients,
// single-row INSERTs each committed (statement text, and prepared) from 1
// and 16 clients, and the TPC-B transaction of pgbench (update an account,
// read its balance, update a teller and a branch, insert a history row,
// commit) from 1, 8 and 32 clients; last, point SELECTs from 8 and 32
// clients again on freshly restarted servers (each side restarted, untimed,
// right before its run: a pool of workers or processes as a start leaves it).
// Each step runs on our side, then on
// PostgreSQL's, so that both meet the same load of the host's disk. Times
// are wall clock at the client; ratio = PostgreSQL time / ours (>= 1: as
// fast or faster). Our server's processor time and context switches per
// request are printed, and its resident memory at start, after the load,
// after the steps and after a few idle seconds.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sql_clients.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;   // rows per INSERT ... VALUES statement of the load
constexpr int kSelects = 24000;    // point SELECTs per step, split over the threads (a quarter at 1)
constexpr int kInserts = 4000;     // committed INSERTs per step, split over the threads (a quarter at 1)
constexpr int kTpcb = 3200;        // TPC-B transactions per step, split over the threads (a quarter at 1)
constexpr int kIdleSeconds = 5;    // before the last memory reading

int64_t scale() {
  const char* env = getenv("QV_OLTP_SCALE");
  int64_t n = env ? atoll(env) : 0;
  return n > 0 ? n : 10;
}

// Prepared statements of one side's connection.
struct OltpSide : Side {
  std::function<bool(void*, int64_t id, int64_t v)> insert_prepared;
};
struct Servers;
extern Servers* servers;
const OltpSide& oltp(const Side& s);

struct Servers {
  Qova qova;
  pg_cluster::Cluster pg;
  int64_t accounts = 0;
  OltpSide qv, pg_side;
  bool qv_up = false, pg_up = false;
  long rss_kb[4] = {0, 0, 0, 0};  // start, loaded, after the steps, idle
};
Servers* servers = nullptr;
long cpu_ticks[16][2];  // server processor time of each step and side
long ctx_switches[16];  // our server's context switches in each step

// A step's side is a copy of the plain Side (run_client_step copies it), so
// the prepared calls come from the server's own record: ours is the side
// whose link client needs a thread context.
const OltpSide& oltp(const Side& s) { return s.per_thread_context ? servers->qv : servers->pg_side; }

long rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

// Processor time of a server in clock ticks: the process's own and, for
// PostgreSQL, that of the backends it has reaped (they end with their
// connection at the end of a step) plus its living helpers.
long cpu_ticks_of(pid_t pid, bool with_children) {
  auto fields = [](pid_t p, int n) {
    // One line; a helper that ended since its pid was listed reads as
    // nothing (getline turns the failed read into a stream state, where
    // reading through the buffer's iterator would throw).
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string all;
    std::getline(f, all);
    size_t at = all.rfind(')');
    long sum = 0;
    if (at == std::string::npos) return sum;
    std::istringstream in(all.substr(at + 2));
    std::string v;
    for (int i = 3; i <= 17 && in >> v; ++i)
      if (i >= 14 && i < 14 + n) sum += atol(v.c_str());
    return sum;
  };
  long t = fields(pid, with_children ? 4 : 2);
  if (with_children) {
    std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t k;
    while (kids >> k) t += fields(k, 2);
  }
  return t;
}

// Context switches of all threads of a process, voluntary and not.
long ctx_switches_of(pid_t pid) {
  long n = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return 0;
  while (dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.find("ctxt_switches:") != std::string::npos) n += atol(line.c_str() + line.find(':') + 1);
  }
  return n;
}

pid_t pg_pid(const pg_cluster::Cluster& pg) {
  return pg.up ? static_cast<pid_t>(atol(qvtest::read_file(pg.data + "/postmaster.pid").c_str())) : -1;
}

std::string args_of(int64_t a, int64_t b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; }

OltpSide qova_oltp_side(const Qova& q) {
  OltpSide d;
  static_cast<Side&>(d) = qova_side(q);
  d.prepare = [](void* c) { return qv_ok(static_cast<RDBC*>(c), "PREPARE pins AS INSERT INTO ins VALUES (?, ?)"); };
  d.insert_prepared = [](void* c, int64_t id, int64_t v) {
    return qv_run_count(static_cast<RDBC*>(c), "? pins" + args_of(id, v)) == 1;
  };
  return d;
}

OltpSide pg_oltp_side(pg_cluster::Cluster& pg) {
  OltpSide d;
  static_cast<Side&>(d) = pg_side(pg);
  d.prepare = [](void* c) {
    return pg_ok(static_cast<PGconn*>(c), "PREPARE pins(bigint, int) AS INSERT INTO ins VALUES ($1, $2)");
  };
  d.insert_prepared = [](void* c, int64_t id, int64_t v) {
    return pg_count(static_cast<PGconn*>(c), "EXECUTE pins" + args_of(id, v)) == 1;
  };
  return d;
}

int share(int total, int threads) { return threads == 1 ? total / 4 : total / threads; }

bool point_selects(const Side& s, void* c, int t, int64_t n, int threads) {
  std::mt19937_64 rng(t + 17 * threads);
  for (int q = 0; q < share(kSelects, threads); ++q)
    if (s.read(c, "SELECT abalance FROM accounts WHERE aid = " + std::to_string(1 + rng() % n)) != 1) return false;
  return true;
}

// Ids apart for every step and thread.
bool inserts(const Side& s, void* c, int t, int threads, bool prepared, int64_t base) {
  int per = share(kInserts, threads);
  for (int q = 0; q < per; ++q) {
    int64_t id = base + int64_t{t} * per + q;
    bool ok = prepared ? oltp(s).insert_prepared(c, id, q % 7)
                       : s.exec(c, "INSERT INTO ins VALUES (" + std::to_string(id) + ", " + std::to_string(q % 7) + ")");
    if (!ok) return false;
  }
  return true;
}

// pgbench's TPC-B transaction, each statement its own round trip.
bool tpcb(const Side& s, void* c, int t, int64_t accounts, int threads) {
  std::mt19937_64 rng(t + 1000 * threads);
  int64_t branches = accounts / 100000, tellers = branches * 10;
  for (int q = 0; q < share(kTpcb, threads); ++q) {
    std::string aid = std::to_string(1 + rng() % accounts), tid = std::to_string(1 + rng() % tellers),
                bid = std::to_string(1 + rng() % branches),
                delta = std::to_string(static_cast<int64_t>(rng() % 10001) - 5000);
    if (!s.exec(c, "BEGIN") ||
        !s.exec(c, "UPDATE accounts SET abalance = abalance + " + delta + " WHERE aid = " + aid) ||
        s.read(c, "SELECT abalance FROM accounts WHERE aid = " + aid) != 1 ||
        !s.exec(c, "UPDATE tellers SET tbalance = tbalance + " + delta + " WHERE tid = " + tid) ||
        !s.exec(c, "UPDATE branches SET bbalance = bbalance + " + delta + " WHERE bid = " + bid) ||
        !s.exec(c, "INSERT INTO history (tid, bid, aid, delta) VALUES (" + tid + ", " + bid + ", " + aid + ", " +
                       delta + ")") ||
        !s.exec(c, "COMMIT"))
      return false;
  }
  return true;
}

ClientStep steps[] = {
    {"select x1", 1, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, 1); }},
    {"select x8", 8, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, 8); }},
    {"select x32", 32, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, 32); }},
    {"insert x1", 1, [](const Side& s, void* c, int t, int64_t) { return inserts(s, c, t, 1, false, 0); }},
    {"insert x16", 16, [](const Side& s, void* c, int t, int64_t) { return inserts(s, c, t, 16, false, 1000000); }},
    {"prep insert x1", 1, [](const Side& s, void* c, int t, int64_t) { return inserts(s, c, t, 1, true, 2000000); }},
    {"prep insert x16", 16,
     [](const Side& s, void* c, int t, int64_t) { return inserts(s, c, t, 16, true, 3000000); }},
    {"tpcb x1", 1, [](const Side& s, void* c, int t, int64_t n) { return tpcb(s, c, t, n, 1); }},
    {"tpcb x8", 8, [](const Side& s, void* c, int t, int64_t n) { return tpcb(s, c, t, n, 8); }},
    {"tpcb x32", 32, [](const Side& s, void* c, int t, int64_t n) { return tpcb(s, c, t, n, 32); }},
    {"fresh select x8", 8, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, 8); }},
    {"fresh select x32", 32, [](const Side& s, void* c, int t, int64_t n) { return point_selects(s, c, t, n, 32); }},
};
constexpr size_t kFirstFresh = 10;  // the steps from here on restart their side first
constexpr size_t kLastLoaded = 9;   // the memory readings follow this step

std::string rows_of(const char* table, int64_t first, int64_t end, int64_t per_branch) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
  for (int64_t i = first; i < end; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(1 + (i - 1) / per_branch) + ",0)";
  return sql;
}

// The pgbench tables (filler columns left out) and their rows, untimed.
bool load(const Side& side, int64_t accounts) {
  int64_t branches = accounts / 100000;
  Side plain = side;  // the statements to prepare need the tables first
  plain.prepare = nullptr;
  return timed_clients(plain, 1, [&](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE accounts (aid INT PRIMARY KEY, bid INT, abalance INT)") ||
               !s.exec(c, "CREATE TABLE tellers (tid INT PRIMARY KEY, bid INT, tbalance INT)") ||
               !s.exec(c, "CREATE TABLE branches (bid INT PRIMARY KEY, bbalance INT)") ||
               !s.exec(c, "CREATE TABLE history (tid INT, bid INT, aid INT, delta INT)") ||
               !s.exec(c, "CREATE TABLE ins (id BIGINT PRIMARY KEY, v INT)"))
             return false;
           std::vector<std::string> sqls;
           for (int64_t i = 1; i <= accounts; i += kBatch)
             sqls.push_back(rows_of("accounts", i, std::min(i + kBatch, accounts + 1), 100000));
           sqls.push_back(rows_of("tellers", 1, branches * 10 + 1, 10));
           std::string b = "INSERT INTO branches VALUES ";
           for (int64_t i = 1; i <= branches; ++i) b += (i == 1 ? "(" : ",(") + std::to_string(i) + ",0)";
           sqls.push_back(b);
           return s.in_transaction(c, sqls);
         }) >= 0;
}

void stop_servers() {
  if (!servers) return;
  stop_qova(servers->qova);
  pg_cluster::stop(servers->pg);
}

void print_ratios();

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    servers = new Servers;
    Servers& s = *servers;
    s.accounts = scale() * 100000;
    s.qv = qova_oltp_side(s.qova);
    s.pg_side = pg_oltp_side(s.pg);
    // A buffer cache of 128 MB (PostgreSQL's default shared_buffers).
    if (start_qova(s.qova, "data_buff_mem = 128;\n")) {
      s.rss_kb[0] = rss_kb(s.qova.pid);
      s.qv_up = load(s.qv, s.accounts);
      s.rss_kb[1] = rss_kb(s.qova.pid);
    }
    start_pg(s.pg);
    s.pg_up = s.pg.up && load(s.pg_side, s.accounts);
    atexit(stop_servers);
    atexit(print_ratios);  // runs before stop_servers
  });
  return *servers;
}

void BM_Step(benchmark::State& state) {
  Servers& s = start_once();
  const Side* sides[2] = {&s.qv, &s.pg_side};
  const bool up[2] = {s.qv_up, s.pg_up};
  int step = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  if (static_cast<size_t>(step) >= kFirstFresh && up[side] && !(side == 0 ? restart_qova(s.qova) : restart_pg(s.pg)))
    return state.SkipWithError("the restart failed");
  pid_t pid = side == 0 ? s.qova.pid : pg_pid(s.pg);
  long t0 = pid > 0 ? cpu_ticks_of(pid, side == 1) : 0;
  long cs0 = pid > 0 && side == 0 ? ctx_switches_of(pid) : 0;
  run_client_step(state, steps[step], side, sides, up, s.qova, s.accounts);
  if (pid > 0) cpu_ticks[step][side] = cpu_ticks_of(pid, side == 1) - t0;
  if (pid > 0 && side == 0) ctx_switches[step] = ctx_switches_of(pid) - cs0;
  if (side == 0 && static_cast<size_t>(step) == kLastLoaded && s.qv_up) {
    s.rss_kb[2] = rss_kb(s.qova.pid);
    sleep(kIdleSeconds);
    s.rss_kb[3] = rss_kb(s.qova.pid);
  }
}

const bool registered = register_client_steps(BM_Step, std::size(steps), true);

void print_ratios() {
  if (!servers) return;
  print_client_steps(steps, std::size(steps), "scale " + std::to_string(servers->accounts / 100000));
  printf("server processor time per request, us (qova / pg):");
  const int per[] = {kSelects / 4, kSelects, kSelects, kInserts / 4, kInserts, kInserts / 4,
                     kInserts,     kTpcb / 4, kTpcb,    kTpcb,        kSelects, kSelects};
  static_assert(std::size(per) == std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i)
    printf("%s %s %.0f / %.0f", i ? "," : "", steps[i].name, cpu_ticks[i][0] * 1e6 / sysconf(_SC_CLK_TCK) / per[i],
           cpu_ticks[i][1] * 1e6 / sysconf(_SC_CLK_TCK) / per[i]);
  printf("\n");
  printf("qova context switches per request:");
  for (size_t i = 0; i < std::size(steps); ++i)
    printf("%s %s %.1f", i ? "," : "", steps[i].name, static_cast<double>(ctx_switches[i]) / per[i]);
  printf("\n");
  printf("qova RSS MB: start %ld, loaded %ld, after the steps %ld, idle %ds later %ld\n", servers->rss_kb[0] / 1024,
         servers->rss_kb[1] / 1024, servers->rss_kb[2] / 1024, kIdleSeconds, servers->rss_kb[3] / 1024);
  fflush(stdout);
}

}  // namespace

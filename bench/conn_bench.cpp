// Connections with login per second over loopback, 1 and 16 client threads:
// this server (connect, login text, "K", close) against PostgreSQL 15 on the
// same machine in the same run (libpq connect with a password, finish). Each
// side runs as a separate server process started here; the ratio is printed
// at the end. PostgreSQL cases are skipped when its binaries are missing.
// The same logins through the encrypted handshake (a key pair per
// connection) are measured beside the plain ones, and their ratio printed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/pg_cluster.h"
#include "tests/support/crypt_client.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

constexpr const char* kPassword = "Bench-pw-1";
constexpr int kStartTimeoutMs = 120000;

struct Servers {
  std::unique_ptr<qvtest::TempDir> qv_dir;
  pid_t qv_pid = -1;
  int qv_port = 0;
  pg_cluster::Cluster pg;
};
Servers* servers = nullptr;

void stop_servers() {
  if (!servers) return;
  if (servers->qv_pid > 0) {
    kill(servers->qv_pid, SIGTERM);
    qvtest::wait_status(servers->qv_pid, kStartTimeoutMs);
  }
  pg_cluster::stop(servers->pg);
  servers->qv_dir.reset();
}

void start_qova(Servers& s) {
  s.qv_dir = std::make_unique<qvtest::TempDir>();
  const std::string& dir = s.qv_dir->path();
  std::string prog = qvtest::program_path_in(dir);
  qvtest::use_sysdba_password(kPassword);
  s.qv_port = qvtest::listen_port_in(dir);
  std::string out = dir + "/out.txt";
  s.qv_pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir, out);
  if (!qvtest::wait_for_output(out, "Listening at port", 1, kStartTimeoutMs)) s.qv_pid = -1;
}

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    servers = new Servers;
    start_qova(*servers);
    pg_cluster::start(servers->pg, kPassword, "-c max_connections=100 -c fsync=off");
    atexit(stop_servers);
  });
  return *servers;
}

// One connection, login and close; false when the login was not answered K.
bool qova_login(int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  char k = 0;
  ok = ok && recv(fd, &k, 1, 0) == 1 && k == 'K';
  close(fd);
  return ok;
}

// One connection with the encrypted handshake, login and close.
bool qova_crypt_login(int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok) {
    qvtest::CryptClient c(fd);
    ok = c.ask_key() && c.send_login(text) && c.get(1) == "K";
  }
  close(fd);
  return ok;
}

// Connections per second measured by thread 0 over its own loop; every
// thread starts its loop together, so this is the run's rate.
std::atomic<double> qova_rate[2], pg_rate[2], crypt_rate[2];

template <typename Fn>
void connect_loop(benchmark::State& state, std::atomic<double>* rate, Fn one) {
  auto t0 = std::chrono::steady_clock::now();
  int64_t failed = 0;
  for (auto _ : state)
    if (!one()) ++failed;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed) state.SkipWithError("a connection failed");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && secs > 0)
    rate[state.threads() > 1].store(static_cast<double>(state.iterations()) * state.threads() / secs);
}

void BM_QovaConnectLogin(benchmark::State& state) {
  Servers& s = start_once();
  if (s.qv_pid <= 0) return state.SkipWithError("server did not start");
  std::string text = std::string("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='") + kPassword + "'";
  connect_loop(state, qova_rate, [&] { return qova_login(s.qv_port, text); });
}
BENCHMARK(BM_QovaConnectLogin)->Threads(1)->Threads(16)->UseRealTime();

void BM_QovaEncryptedLogin(benchmark::State& state) {
  Servers& s = start_once();
  if (s.qv_pid <= 0) return state.SkipWithError("server did not start");
  std::string text = std::string("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='") + kPassword + "'";
  connect_loop(state, crypt_rate, [&] { return qova_crypt_login(s.qv_port, text); });
}
BENCHMARK(BM_QovaEncryptedLogin)->Threads(1)->Threads(16)->UseRealTime();

void BM_PostgresConnect(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pg.up) return state.SkipWithError("PostgreSQL 15 not available");
  std::string conninfo = "host=127.0.0.1 port=" + std::to_string(s.pg.port) +
                         " user=bench dbname=postgres password=" + kPassword;
  connect_loop(state, pg_rate, [&] {
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    PQfinish(c);
    return ok;
  });
}
BENCHMARK(BM_PostgresConnect)->Threads(1)->Threads(16)->UseRealTime();

struct RatioReport {
  ~RatioReport() {
    for (int i = 0; i < 2; ++i) {
      double q = qova_rate[i].load(), p = pg_rate[i].load();
      if (q > 0 && p > 0)
        printf("connect+login %s: %.0f/s vs PostgreSQL 15 %.0f/s, ratio %.2f\n", i ? "16 threads" : "1 thread", q, p,
               q / p);
      double c = crypt_rate[i].load();
      if (q > 0 && c > 0)
        printf("encrypted handshake+login %s: %.0f/s vs plain login %.0f/s, ratio %.2f\n",
               i ? "16 threads" : "1 thread", c, q, c / q);
    }
    fflush(stdout);
  }
} ratio_report;

}  // namespace

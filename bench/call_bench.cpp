// Single-node calls and pipes between two processes on one machine: this
// process is node 2 on 127.0.0.2, a forked child node 3 on 127.0.0.3, each
// with its own UDP transport. Round trips of a call to an empty handler from
// 1 and 16 calling threads, and pipe throughput through the throughput sink
// (service 62, 1 KB chunks), beside a plain UDP ping-pong of the call's
// 48-byte message and a plain TCP loopback stream of the same bytes in
// 1 KB writes (udp_bench has the plain UDP blast).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/udp_nodes.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"

namespace {

constexpr int kPipeMb = 16;

void h_empty(uint16_t, BodyReader&, BodyWriter&) {}

void become_node(uint16_t me, int port) {
  udp_nodes::become_node(me, {2, 3}, port, 20);
  set_rfc_handler(133, h_empty);
  g_udp->start_threads();
}

pid_t child_pid = 0;

void stop_child() {
  if (child_pid > 0) kill(child_pid, SIGKILL);
}

void nodes() {
  static bool done = [] {
    qvtest::start_runtime();
    int port = qvtest::free_udp_port({"127.0.0.2", "127.0.0.3"}, {0, 10});
    child_pid = fork();
    if (child_pid == 0) {
      become_node(3, port);
      for (;;) pause();
    }
    atexit(stop_child);
    become_node(2, port);
    return true;
  }();
  (void)done;
}

void BM_RfcRoundTrip(benchmark::State& state) {
  nodes();
  for (auto _ : state) {
    RfcCall c(3, 133);
    c.call();
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PipeThroughput(benchmark::State& state) {
  nodes();
  for (auto _ : state) rpc_send_test(3, kPipeMb);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPipeMb * 1024 * (1024 + 4));
}

struct PlainUdp {
  int s2, s3;
  sockaddr_in a2{}, a3{};
  PlainUdp() {
    int port = qvtest::free_udp_port({"127.0.0.2", "127.0.0.3"}, {0});
    s2 = socket(AF_INET, SOCK_DGRAM, 0);
    s3 = socket(AF_INET, SOCK_DGRAM, 0);
    for (auto [s, a, ip] : {std::tuple{s2, &a2, "127.0.0.2"}, std::tuple{s3, &a3, "127.0.0.3"}}) {
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = inet_addr(ip);
      a->sin_port = htons(static_cast<uint16_t>(port));
      bind(s, reinterpret_cast<sockaddr*>(a), sizeof *a);
    }
  }
  ~PlainUdp() {
    close(s2);
    close(s3);
  }
};

void BM_PlainUdpPingPong48(benchmark::State& state) {
  PlainUdp p;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char in[64];
    while (!stop.load()) {
      pollfd f{p.s3, POLLIN, 0};
      if (poll(&f, 1, 50) <= 0) continue;
      ssize_t r = recv(p.s3, in, sizeof in, 0);
      if (r > 0) sendto(p.s3, in, static_cast<size_t>(r), 0, reinterpret_cast<sockaddr*>(&p.a2), sizeof p.a2);
    }
  });
  char buf[48] = {};
  for (auto _ : state) {
    sendto(p.s2, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&p.a3), sizeof p.a3);
    pollfd f{p.s2, POLLIN, 0};
    if (poll(&f, 1, 1000) > 0) recv(p.s2, buf, sizeof buf, 0);
  }
  stop = true;
  echo.join();
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainTcpStream(benchmark::State& state) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.3");
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t al = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  listen(l, 1);
  const int64_t total = int64_t{kPipeMb} * 1024 * (1024 + 4);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> got{0};
  std::thread sink([&] {
    int s = accept(l, nullptr, nullptr);
    std::vector<char> in(65536);
    for (;;) {
      ssize_t r = recv(s, in.data(), in.size(), 0);
      if (r <= 0) break;
      got += r;
    }
    close(s);
  });
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<char> chunk(1024 + 4, 0x5A);
  for (auto _ : state) {
    int64_t want = got.load() + total;
    for (int64_t sent = 0; sent < total; sent += static_cast<int64_t>(chunk.size()))
      if (send(c, chunk.data(), chunk.size(), 0) < 0) abort();
    while (got.load() < want) std::this_thread::yield();
  }
  stop = true;
  close(c);
  sink.join();
  close(l);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}

}  // namespace

BENCHMARK(BM_RfcRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_PipeThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUdpPingPong48)->UseRealTime();
BENCHMARK(BM_PlainTcpStream)->UseRealTime()->Unit(benchmark::kMillisecond);

// Single-node calls and pipes between two processes on one machine: this
// process is node 2 on 127.0.0.2, a forked child node 3 on 127.0.0.3, each
// with its own UDP transport and a node database in a folder of its own.
// Round trips of a call to an empty handler from 1 and 16 calling threads,
// and pipe throughput through the throughput sink (service 62, 1 KB
// chunks), beside a plain UDP ping-pong of the call's 48-byte message and a
// plain TCP loopback stream of the same bytes in 1 KB writes (udp_bench has
// the plain UDP blast). Store calls: the creation of a local store (call
// 39) interleaved with the empty call on each of 1 and 16 threads, and the
// replication of a full 8 MB store (node 2's, filled with committed rows)
// into a new store of node 3, interleaved with a TCP loopback copy of 8 MB
// written to a file and fdatasync'ed at the end; both sides' redo files are
// opened O_DSYNC, as the server's are. Global-store reads: call 30, the
// record of one global store read from node 3, the serving master of the
// only group, interleaved with the empty call on each of 1 and 16 threads.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/bench_node.h"
#include "bench/udp_nodes.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_store_repli.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store_drop.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "trans/commit.h"

namespace {

constexpr int kPipeMb = 16;
constexpr uint32_t kSourceGsto = 21, kCreatedGsto = 22;
constexpr int kCopyMb = 8;
constexpr int kDropEvery = 64;  // stores made by call 39 are dropped in batches, untimed
constexpr uint64_t kGstoreObj = uint64_t{1} << 32 | 50;
constexpr int16_t kEmptyCall = 133, kGstoreNoCall = 134;

void h_empty(uint16_t, BodyReader&, BodyWriter&) {}

// Node 3's global store read by call 30, made before it joins the nodes.
uint32_t read_gstore = 0;
void h_gstore_no(uint16_t, BodyReader&, BodyWriter& out) { out.put_ui4(read_gstore); }

// A node database of its own: the redo files O_DSYNC and the redo buffer
// and buffer groups of the server's defaults, a buffer cache that holds a
// few copies, and the stores open for the calls.
void open_db(const std::string& dir) {
  NodeDbKind kind;
  kind.heap = true;
  kind.buffer_mb = 256;
  kind.redo_mb = 64;
  kind.lock_table = 1024;
  kind.groups = 32;        // the server's defaults
  kind.redo_buff_mb = 32;
  kind.redo_dsync = true;
  recover_node_db(open_node_db(dir, kind), kind);
  bench_node::start_maintenance();
  my_proc_stage = 2;
}

void become_node(uint16_t me, int port) {
  udp_nodes::become_node<NodeThd>(me, {2, 3}, port, 20);
  set_rfc_handler(kEmptyCall, h_empty);
  set_rfc_handler(kGstoreNoCall, h_gstore_no);
  register_store_calls();
  register_gstore_calls();
  g_udp->start_threads();
}

pid_t child_pid = 0;
std::string child_dir;
uint32_t source_store = 0;

void stop_child() {
  if (child_pid > 0) {
    kill(child_pid, SIGKILL);
    waitpid(child_pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(child_dir, ec);
}

// Node 3 releases the stores dropped after the creation rounds and the
// copies, as the server's checkpoints do, so their chunks serve again.
void release_dropped_stores() {
  NodeThd thd;
  for (;;) {
    try {
      free_droped_stores(true);
    } catch (const QVEx&) {
    }
    usleep(20000);
  }
}

// Node 2's source: one store filled with committed rows until it is full.
uint32_t fill_source() {
  begin_trans(false);
  Store* s = create_store(kSourceGsto, 0, STO_MAJOR, 0, 0, -1);
  Row* row = make_heap_row(curr_mem(), cells::record_of({cells::text_cell(std::string(180, 'r'))}));
  ROWID rid{};
  while (insert_heap_row(s, row, 0, rid, 0) == 0) {
  }
  commit_trans(nullptr);
  return store_number(s);
}

void nodes() {
  static bool done = [] {
    std::string dir2 = bench_node::make_dir("call_bench_n2");
    child_dir = bench_node::make_dir("call_bench_n3");
    int port = qvtest::free_udp_port({"127.0.0.2", "127.0.0.3"}, {0, 10});
    child_pid = fork();
    if (child_pid == 0) {
      open_db(child_dir);
      try {
        begin_trans(false);
        read_gstore = create_gstore(kGstoreObj, 1, 0);
        commit_trans(nullptr);
      } catch (const QVEx&) {
        fprintf(stderr, "global store set-up raised %d\n", curr_thd()->err_no);
        abort();
      }
      std::thread(release_dropped_stores).detach();
      masters[0] = {3, 0};  // node 3 serves the only group
      become_node(3, port);
      for (;;) pause();
    }
    open_db(dir2);
    bench_node::remove_at_exit(dir2);
    atexit(stop_child);
    try {
      source_store = fill_source();
    } catch (const QVEx&) {
      fprintf(stderr, "source store set-up raised %d\n", curr_thd()->err_no);
      abort();
    }
    become_node(2, port);
    return true;
  }();
  (void)done;
}

// The global store of node 3 that call 30 reads (asked once).
uint32_t gstore_of_node3() {
  static uint32_t n = [] {
    RfcCall c(3, kGstoreNoCall);
    return c.call().ui4();
  }();
  return n;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_RfcRoundTrip(benchmark::State& state) {
  nodes();
  for (auto _ : state) {
    RfcCall c(3, kEmptyCall);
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

// Each iteration makes one empty call and one call 39 (the creation of a
// local store on node 3), in alternating order, timing each; every
// kDropEvery iterations the stores made are dropped (call 40), untimed.
// Counters: the mean round trip of each, and empty_us / create_us; on one
// thread also local_us, the same creation on node 2 without a call, timed
// after each round (its stores dropped at once, untimed).
void BM_CreateStoreRoundTrip(benchmark::State& state) {
  nodes();
  std::optional<NodeThd> thd;
  if (state.threads() == 1) thd.emplace();
  std::vector<uint32_t> made;
  int64_t empty_ns = 0, create_ns = 0, local_ns = 0, n = 0;
  for (auto _ : state) {
    if (thd) {
      state.PauseTiming();
      int64_t t0 = now_ns();
      Store* s = create_store(kCreatedGsto, 0, STO_REPLICA, 0, 0, -1);
      local_ns += now_ns() - t0;
      drop_store(store_number(s));
      free_droped_stores(true);
      state.ResumeTiming();
    }
    for (int k = 0; k < 2; k++) {
      bool create = (k == 0) == (n % 2 == 0);
      int64_t t0 = now_ns();
      if (create) {
        made.push_back(clu::rfc_create_store(3, kCreatedGsto, 0, STO_REPLICA));
      } else {
        RfcCall c(3, kEmptyCall);
        c.call();
      }
      (create ? create_ns : empty_ns) += now_ns() - t0;
    }
    n++;
    if (made.size() >= kDropEvery) {
      for (uint32_t no : made) clu::rfc_drop_store(3, no);
      made.clear();
    }
  }
  for (uint32_t no : made) clu::rfc_drop_store(3, no);
  if (n == 0) return;
  double empty_us = static_cast<double>(empty_ns) / n / 1000, create_us = static_cast<double>(create_ns) / n / 1000;
  state.counters["empty_us"] = benchmark::Counter(empty_us, benchmark::Counter::kAvgThreads);
  state.counters["create_us"] = benchmark::Counter(create_us, benchmark::Counter::kAvgThreads);
  state.counters["empty_over_create"] = benchmark::Counter(empty_us / create_us, benchmark::Counter::kAvgThreads);
  if (thd) state.counters["local_us"] = static_cast<double>(local_ns) / n / 1000;
}

// Each iteration makes one empty call and one call 30 (the record of node
// 3's global store), in alternating order, timing each. Counters: the mean
// round trip of each and empty_us / get_us.
void BM_GetGstoreRoundTrip(benchmark::State& state) {
  nodes();
  uint32_t no = gstore_of_node3();
  if (no == 0) return state.SkipWithError("node 3 has no global store");
  int64_t empty_ns = 0, get_ns = 0, n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; k++) {
      bool get = (k == 0) == (n % 2 == 0);
      int64_t t0 = now_ns();
      if (get) {
        if (clu::rfc_reget_gstore(3, no).gsto_no != no) return state.SkipWithError("call 30 read no record");
      } else {
        RfcCall c(3, kEmptyCall);
        c.call();
      }
      (get ? get_ns : empty_ns) += now_ns() - t0;
    }
    n++;
  }
  if (n == 0) return;
  double empty_us = static_cast<double>(empty_ns) / n / 1000, get_us = static_cast<double>(get_ns) / n / 1000;
  state.counters["empty_us"] = benchmark::Counter(empty_us, benchmark::Counter::kAvgThreads);
  state.counters["get_us"] = benchmark::Counter(get_us, benchmark::Counter::kAvgThreads);
  state.counters["empty_over_get"] = benchmark::Counter(empty_us / get_us, benchmark::Counter::kAvgThreads);
}

// A TCP loopback copy of bytes bytes in 8 KB writes into a file of dir,
// fdatasync'ed at the end; the receiver answers one byte when the data is
// on disk. Returns the nanoseconds from the first write to that byte.
int64_t tcp_copy_synced(const std::string& dir, int64_t bytes) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.3");
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t al = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  listen(l, 1);
  std::string path = dir + "/tcp_copy.dat";
  std::thread sink([&] {
    int s = accept(l, nullptr, nullptr);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> in(65536);
    int64_t got = 0;
    while (got < bytes) {
      ssize_t r = recv(s, in.data(), in.size(), 0);
      if (r <= 0) break;
      if (write(fd, in.data(), static_cast<size_t>(r)) != r) abort();
      got += r;
    }
    fdatasync(fd);
    close(fd);
    char ack = 1;
    if (send(s, &ack, 1, 0) != 1) abort();
    close(s);
  });
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<char> chunk(8192, 0x5A);
  int64_t t0 = now_ns();
  for (int64_t sent = 0; sent < bytes; sent += static_cast<int64_t>(chunk.size()))
    if (send(c, chunk.data(), chunk.size(), 0) < 0) abort();
  char ack = 0;
  if (recv(c, &ack, 1, MSG_WAITALL) != 1) abort();
  int64_t t = now_ns() - t0;
  sink.join();
  close(c);
  close(l);
  unlink(path.c_str());
  return t;
}

// Each iteration copies node 2's full 8 MB store into a new store of node 3
// (blocks, redo on node 3 forced at the end) and makes the TCP copy, in
// alternating order; the copy is dropped afterwards, untimed. Counters: the
// median of each and tcp_over_copy.
void BM_ReplicateFullStore(benchmark::State& state) {
  nodes();
  NodeThd thd;
  std::string dir = std::filesystem::current_path().string();
  std::vector<int64_t> copy_ns, tcp_ns;
  int64_t n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; k++) {
      bool copy = (k == 0) == (n % 2 == 0);
      if (!copy) {
        tcp_ns.push_back(tcp_copy_synced(dir, int64_t{kCopyMb} * 1024 * 1024));
        continue;
      }
      bool sent = false;
      int64_t t0 = now_ns();
      uint32_t target = replicate_store(source_store, 3, 0, sent);
      copy_ns.push_back(now_ns() - t0);
      if (!target || !sent) {
        state.SkipWithError("the copy failed");
        return;
      }
      clu::rfc_drop_store(3, target);
    }
    n++;
    state.SetIterationTime(static_cast<double>(copy_ns.back()) / 1e9);
  }
  auto median_ms = [](std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]) / 1e6;
  };
  double copy_ms = median_ms(copy_ns), tcp_ms = median_ms(tcp_ns);
  state.counters["copy_ms"] = copy_ms;
  state.counters["tcp_ms"] = tcp_ms;
  state.counters["tcp_over_copy"] = copy_ms > 0 ? tcp_ms / copy_ms : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCopyMb * 1024 * 1024);
}

}  // namespace

BENCHMARK(BM_RfcRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_CreateStoreRoundTrip)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GetGstoreRoundTrip)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ReplicateFullStore)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUdpPingPong48)->UseRealTime();
BENCHMARK(BM_PlainTcpStream)->UseRealTime()->Unit(benchmark::kMillisecond);

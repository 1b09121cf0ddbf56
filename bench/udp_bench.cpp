// The UDP transport between two transports on 127.0.0.2 and 127.0.0.3:
// round trips per second and one-way throughput of 32-byte, 1 KB, 16 KB and
// 60 KB messages (60 KB travels as two fragments of a 32 KB datagram size),
// beside a plain UDP ping-pong and a plain UDP blast of the same sizes, the
// physical limit on this machine. The counter rmem_max is the kernel's
// net.core.rmem_max (the transport asks for a 2 MB receive buffer).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "cluster/udp_transport.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"

namespace {

// Measures a message path between two endpoints inside one process, through UdpTransport and
// through bare sockets. The transport runs share one Pair: the benchmark thread posts messages and
// spins until an atomic counter, raised by the delivery callbacks, reaches a target taken
// beforehand. The plain runs open their own sockets and start a helper thread that echoes or
// counts. The round-trip run must switch echo off again, because the one-way run uses the same
// Pair and needs its buffers freed at the far end.
constexpr int kSizes[] = {32, 1024, 16384, 61440};
constexpr uint32_t kDatagram = 32768;

double rmem_max() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  // Stays 0 when the file cannot be read, so the counter then shows 0.
  double v = 0;
  in >> v;
  return v;
}

// Both ends bind the same port number and differ only in address, so it has to be free on both.
int free_port() { return qvtest::free_udp_port({"127.0.0.2", "127.0.0.3"}, {0, 10}); }

struct Pair {
  CluNode ta[MAX_NODE_ID + 1] = {}, tb[MAX_NODE_ID + 1] = {};
  std::unique_ptr<UdpTransport> a, b;
  std::atomic<uint64_t> at_a{0}, at_b{0};
  // Switched only while no message is under way: the round-trip loop has counted the last reply
  // before it clears the flag.
  bool echo = false;

  Pair() {
    int port = free_port();
    for (CluNode* t : {ta, tb})
      for (int id = 2; id <= 3; id++) {
        t[id].node_id = id;
        t[id].state = NODE_ALIVE;
        t[id].gates[0].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
        t[id].gates[0].port = htons(static_cast<uint16_t>(port));
      }
    UdpConfig c;
    // 3 is the highest node id, not the number of nodes: the tables are indexed by id, and entry 1
    // stays zeroed.
    c.node_num = c.max_nodes = 3;
    c.max_send_win = 254;
    c.msg_size = kDatagram;
    c.my_id = 2;
    c.nodes = ta;
    c.deliver = [this](MsgBuff* m) {
      at_a++;
      // A delivered buffer is the callback's to dispose of, and goes back to the owner it names.
      m->owner->free_buff(m);
    };
    a = std::make_unique<UdpTransport>(c);
    c.my_id = 3;
    c.nodes = tb;
    c.deliver = [this](MsgBuff* m) {
      at_b++;
      if (echo) {
        // Posting hands the buffer on, so this branch must not free it as the other one does.
        m->next = nullptr;
        b->post(2, m);  // back with its fragments
      } else {
        m->owner->free_buff(m);
      }
    };
    b = std::make_unique<UdpTransport>(c);
    std::string error;
    if (!a->open_sockets(&error) || !b->open_sockets(&error)) abort();
    a->start_threads();
    b->start_threads();
  }

  // Builds a message that the caller passes to post. Up to 32768 bytes it is one buffer, of at
  // least 24 bytes because that much header is cleared; larger sizes become a chain of large
  // buffers. Only the headers are written, the payload keeps whatever the buffer held.
  MsgBuff* message(int size) {
    if (size <= static_cast<int>(kDatagram)) {
      MsgBuff* m = a->alloc_buff(static_cast<uint32_t>(size < 24 ? 24 : size));
      memset(m->msg(), 0, 24);
      m->msg()->type = MSG_GSTO_NOT;
      m->msg()->frag_num = 1;
      m->msg()->length = static_cast<uint32_t>(size < 24 ? 24 : size);
      return m;
    }
    // A single-node call split into datagrams of the largest size.
    const uint32_t hs = 48, room = kDatagram - hs;
    // The first header counts towards size, each further one is extra. For 61440 the body is 61392
    // bytes: the first datagram takes 32720 (length 32768), the second the remaining 28672 (length
    // 28720).
    uint32_t body = static_cast<uint32_t>(size) - hs;
    MsgBuff* head = nullptr;
    // Points at the link to fill next, first head and then each next_frag, so the fragments stay
    // in body order.
    MsgBuff** tail = &head;
    for (uint32_t done = 0; done < body;) {
      uint32_t n = std::min(room, body - done);
      MsgBuff* p = a->alloc_lbuff();
      memset(p->msg(), 0, hs);
      p->msg()->type = MSG_RFC;
      p->msg()->frag_num = 1;
      p->msg()->length = hs + n;
      *tail = p;
      tail = &p->next_frag;
      done += n;
    }
    return head;
  }
};

// Built on first use, after the runtime is started, and never deleted, so the transports' threads
// serve both transport benchmarks until the process ends.
Pair& pair() {
  static Pair* p = [] {
    qvtest::start_runtime();
    return new Pair;
  }();
  return *p;
}

void BM_TransportRoundTrip(benchmark::State& state) {
  Pair& p = pair();
  p.echo = true;
  for (auto _ : state) {
    // Read before posting: a reply counted earlier would put the target one too high and the wait
    // would not end.
    uint64_t want = p.at_a.load() + 1;
    p.a->post(3, p.message(static_cast<int>(state.range(0))));
    while (p.at_a.load() < want) std::this_thread::yield();
  }
  p.echo = false;
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rmem_max"] = rmem_max();
}

void BM_TransportOneWay(benchmark::State& state) {
  Pair& p = pair();
  const int batch = 1000;
  for (auto _ : state) {
    uint64_t want = p.at_b.load() + batch;
    for (int i = 0; i < batch; i++) p.a->post(3, p.message(static_cast<int>(state.range(0))));
    while (p.at_b.load() < want) std::this_thread::yield();
  }
  // Every message of a batch has been counted at the receiver before the iteration ends, so these
  // are delivered bytes: 32,000 an iteration at 32 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * state.range(0));
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
}

// Plain sockets: 127.0.0.2 sends to 127.0.0.3, which echoes or counts.
struct Plain {
  int s2, s3;
  sockaddr_in a2{}, a3{};
  Plain() {
    int port = free_port();
    s2 = socket(AF_INET, SOCK_DGRAM, 0);
    s3 = socket(AF_INET, SOCK_DGRAM, 0);
    int buf = 2097152;
    // The same 2 MB request as the transport's, which Linux caps at rmem_max, so that the two are
    // compared on like buffers.
    setsockopt(s2, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(s3, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    // Fills a2 and a3 through the pointers; besides binding, they later serve as the destinations
    // of sendto.
    for (auto [s, a, ip] : {std::tuple{s2, &a2, "127.0.0.2"}, std::tuple{s3, &a3, "127.0.0.3"}}) {
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = inet_addr(ip);
      a->sin_port = htons(static_cast<uint16_t>(port));
      bind(s, reinterpret_cast<sockaddr*>(a), sizeof *a);
    }
  }
  ~Plain() {
    close(s2);
    close(s3);
  }
};

void BM_PlainUdpPingPong(benchmark::State& state) {
  Plain p;
  std::vector<char> buf(65536, 1);
  size_t n = static_cast<size_t>(state.range(0));
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> in(65536);
    while (!stop.load()) {
      pollfd f{p.s3, POLLIN, 0};
      // The 50 ms limit lets the thread notice stop when no datagram comes; without it the join
      // could hang.
      if (poll(&f, 1, 50) <= 0) continue;
      ssize_t r = recv(p.s3, in.data(), in.size(), 0);
      if (r > 0) sendto(p.s3, in.data(), static_cast<size_t>(r), 0, reinterpret_cast<sockaddr*>(&p.a2), sizeof p.a2);
    }
  });
  for (auto _ : state) {
    sendto(p.s2, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&p.a3), sizeof p.a3);
    pollfd f{p.s2, POLLIN, 0};
    // A lost datagram costs at most one second here instead of blocking the run.
    if (poll(&f, 1, 1000) > 0) recv(p.s2, buf.data(), buf.size(), 0);
  }
  stop = true;
  echo.join();
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainUdpBlast(benchmark::State& state) {
  Plain p;
  std::vector<char> buf(65536, 1);
  size_t n = static_cast<size_t>(state.range(0));
  std::atomic<uint64_t> got{0};
  std::atomic<bool> stop{false};
  std::thread sink([&] {
    std::vector<char> in(65536);
    while (!stop.load()) {
      pollfd f{p.s3, POLLIN, 0};
      if (poll(&f, 1, 50) <= 0) continue;
      while (recv(p.s3, in.data(), in.size(), MSG_DONTWAIT) > 0) got++;
    }
  });
  const int batch = 1000;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; i++) sendto(p.s2, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&p.a3), sizeof p.a3);
    sent += batch;
  }
  // Gives the sink 100 ms to count what still lies in the socket buffer before it is told to stop.
  usleep(100000);
  stop = true;
  sink.join();
  // What arrived is the limit; the rest was lost in the socket buffers.
  state.SetBytesProcessed(static_cast<int64_t>(got.load()) * state.range(0));
  state.counters["received_share"] = sent ? static_cast<double>(got.load()) / static_cast<double>(sent) : 0;
}

}  // namespace

// Rates use wall time, because much of the work runs on other threads and the main thread's
// processor time would miss it.
BENCHMARK(BM_TransportRoundTrip)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->UseRealTime();
BENCHMARK(BM_PlainUdpPingPong)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->UseRealTime();
BENCHMARK(BM_TransportOneWay)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->UseRealTime();
BENCHMARK(BM_PlainUdpBlast)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->UseRealTime();

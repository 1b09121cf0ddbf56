// Rows per second from one producer ejector to one consumer on this node
// (mode 6, the transport's loop-back, credit window 8), for 16-byte and
// 200-byte rows, beside the same rows copied through a plain bounded queue
// (mutex and condition variables, 1024 slots) between two threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cluster/clu_eje.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "storage/row_image.h"
#include "types/qvvar.h"

namespace {

// Two benchmarks push identical prebuilt rows from a producer thread to the benchmark's own
// thread, which counts or copies them out. On the ejector path, set_up prepares the process once,
// then an iteration registers a sink, registers and fires a GenEj, drains the sink until it
// returns null, and joins the producer. The queue path does the same hand-over through
// BoundedQueue. Thread start and join fall inside the timed loop on both paths.
constexpr int kRows = 200000;

// A row (id INT, pad VARBINARY) of `size` bytes in all.
std::vector<uint8_t> make_row(int size) {
  // Tries paddings from the largest down and keeps the first whose built image fits in size bytes,
  // so row overhead comes out of the padding. An empty vector means that none fitted.
  for (int pad = size; pad > 0; pad--) {
    QVVar v[2] = {};
    var_set(&v[0], int32_t{7});
    std::string s(static_cast<size_t>(pad), 'r');
    v[1].len = static_cast<uint32_t>(pad) | VAR_PRESENT | VAR_OUTLINE;
    v[1].data.ptr = s.data();
    std::vector<uint8_t> out(static_cast<size_t>(pad) + 64);
    int n = build_srow(v, 2, out.data());
    if (n <= size) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
  }
  return {};
}

class GenEj : public DataEj {
 public:
  // The row is borrowed, so it must outlive the producer thread; execute works on its own copy
  // because eject_srow takes a non-const pointer.
  GenEj(const EjeArgs& a, const std::vector<uint8_t>* row) : DataEj(a, 846, 0, 0), row_(row) {}
  void execute(char* wks) override {
    std::vector<uint8_t> r = *row_;
    for (int i = 0; i < kRows; i++) eject_srow(wks, reinterpret_cast<SRow*>(r.data()), static_cast<int>(r.size()));
    end_eject();
  }

 private:
  const std::vector<uint8_t>* row_;
};

std::thread producer;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  g_my_node_id = 1;
  set_single_node_cluster();
  build_single_pe_tab(1, 1);
  clu_cfg.eje_wind_num = 8;
  UdpConfig c;
  // The node id and cluster must be set before this point, as the transport's configuration is
  // read from them.
  c.my_id = my_node_id();
  c.nodes = clu_nodes;
  c.msg_size = clu_cfg.msg_data_size + 200;
  c.prefill = false;
  g_udp = new UdpTransport(c);
  init_eject_system();
  register_eje();
  // Runs a queued ejector on a new thread kept in producer. Assigning over a joinable std::thread
  // terminates the process, so the previous one must be joined before the next fire.
  eje_queue_task = [](DataEj* e) { producer = std::thread([e] { eje_task(e); }); };
}

void BM_EjectorPair(benchmark::State& state) {
  set_up();
  std::vector<uint8_t> row = make_row(static_cast<int>(state.range(0)));
  uint64_t tid = 1;
  for (auto _ : state) {
    tid++;
    EjeArgs a;
    a.tid = tid;
    a.step = 1;
    a.aim_step = 2;
    a.eje_mode = 6;
    a.pe_node = 1;
    auto* sink = new DataEj(EjeArgs{tid, 2, 0, 0, 1, 6}, EJE_TAG_RESULT, 1, 1);
    sink->fired = 1;
    // The sink is registered before the producer fires, so it is in place when the first row is
    // sent.
    reg_ejector(sink);
    auto* g = new GenEj(a, &row);
    reg_ejector(g);
    {
      std::lock_guard<std::mutex> lk(eje_bucket_mutex(g));
      fire_ejector(g);
    }
    int64_t n = 0;
    while (SRow* r = sink->get_srow(1)) {
      benchmark::DoNotOptimize(r);
      n++;
    }
    producer.join();
    unreg_ejector(sink);
    sink->clear(nullptr);
    delete sink;
    if (n != kRows) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
// Wall time is used because the main thread's CPU time would miss the producer's work.
BENCHMARK(BM_EjectorPair)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows through a bounded queue of fixed slots, copied in and out.
struct BoundedQueue {
  std::mutex m;
  std::condition_variable not_full, not_empty;
  std::vector<uint8_t> slots;
  size_t slot_size, cap, head = 0, count = 0;
  BoundedQueue(size_t size, size_t n) : slots(size * n), slot_size(size), cap(n) {}
  void put(const uint8_t* p) {
    std::unique_lock<std::mutex> g(m);
    not_full.wait(g, [this] { return count < cap; });
    // The free slot lies count places past head, wrapping round: with cap 1024, head 1020 and
    // count 10, it is slot 6.
    memcpy(&slots[((head + count) % cap) * slot_size], p, slot_size);
    count++;
    not_empty.notify_one();
  }
  void take(uint8_t* p) {
    std::unique_lock<std::mutex> g(m);
    not_empty.wait(g, [this] { return count > 0; });
    memcpy(p, &slots[head * slot_size], slot_size);
    head = (head + 1) % cap;
    count--;
    not_full.notify_one();
  }
};

void BM_BoundedQueuePair(benchmark::State& state) {
  std::vector<uint8_t> row = make_row(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BoundedQueue q(row.size(), 1024);
    std::thread t([&q, &row] {
      for (int i = 0; i < kRows; i++) q.put(row.data());
    });
    std::vector<uint8_t> out(row.size());
    for (int i = 0; i < kRows; i++) {
      q.take(out.data());
      benchmark::DoNotOptimize(out.data());
    }
    // The thread holds references to q and row, so it must finish before q is destroyed.
    t.join();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BoundedQueuePair)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

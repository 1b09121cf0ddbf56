// Ejectors on the own node, in one process: producers run as tasks (here on
// threads of their own), a test receiving end reads on other threads, and
// every message goes through the transport's loop-back. Covers the message
// layouts, the registry, routing per mode with small buffers and a window
// of two, oversized rows, credit exhaustion, stop receipts, errors passed
// downstream, cancellation, node death and a killed waiter; and what the
// collector and the operators call of the layer (run ids, placement, the
// receiving end, the refusals of the aggregation ejector).
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_eje.h"
#include "cluster/clu_eje_kinds.h"
#include "cluster/clu_eje_par_kinds.h"
#include "cluster/clu_eje_query.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "query/eval_node.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "tests/support/test_thd.h"
#include "tests/support/trans_env.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"
#include "server/mutex_guard.h"
#include "types/qvvar.h"

namespace {

// ---- Messages and registry (no transport)

struct RawBuff {
  alignas(8) unsigned char room[sizeof(MsgBuff) + 128] = {};
  MsgBuff* b() {
    auto* m = reinterpret_cast<MsgBuff*>(room);
    m->cap = 128;
    return m;
  }
};

template <typename T>
T round_trip(const T& in, RawBuff& raw) {
  MsgBuff* b = raw.b();
  memset(b->bytes(), 0xEE, 128);
  eje_put(b, in);
  b->msg()->length = static_cast<uint32_t>(eje_fixed_len<T>());
  return eje_get<T>(b);
}
template <typename T>
T read_at(MsgBuff* b, int off) {
  T v;
  memcpy(&v, b->bytes() + off, sizeof v);
  return v;
}

TEST(EjeMsg, EachLayoutPutsItsFieldsAtTheirOffsetsAndReadsBack) {
  RawBuff raw;
  EjeDataMsg d{};
  d.tid = 0x0102030405060708ull;
  d.step = 7;
  d.aim_step = 9;
  d.out_idx = 300;
  d.lpu = 3;
  d.unit = 4;
  d.input_no = 2;
  EjeDataMsg d2 = round_trip(d, raw);
  EXPECT_EQ(read_at<uint64_t>(raw.b(), 24), d.tid);
  EXPECT_EQ(read_at<uint16_t>(raw.b(), 34), 9);
  EXPECT_EQ(read_at<uint16_t>(raw.b(), 36), 300);
  EXPECT_EQ(raw.b()->bytes()[38], 3);
  EXPECT_EQ(raw.b()->bytes()[39], 4);
  EXPECT_EQ(raw.b()->bytes()[40], 2);
  EXPECT_EQ(raw.b()->bytes()[41], 0xEE) << "the data head must not overwrite the first row byte";
  EXPECT_EQ(d2.tid, d.tid);
  EXPECT_EQ(d2.out_idx, 300);
  EXPECT_EQ(d2.input_no, 2);

  EjeEndMsg e{};
  e.tid = 5;
  e.step = 1;
  e.aim_step = 2;
  e.lpu = 6;
  e.unit = 7;
  e.input_no = 1;
  e.early_end = 1;
  e.notice = 964;
  EjeEndMsg e2 = round_trip(e, raw);
  EXPECT_EQ(raw.b()->bytes()[37], 7);
  EXPECT_EQ(raw.b()->bytes()[39], 1);
  EXPECT_EQ(read_at<int16_t>(raw.b(), 40), 964);
  EXPECT_EQ(e2.early_end, 1);
  EXPECT_EQ(e2.notice, 964);
  EXPECT_EQ(eje_msg_len(MSG_EJE_END), 48u);
  EXPECT_EQ(e2.aim_step, 2);

  EjeRecptMsg r{};
  r.tid = 6;
  r.step = 11;
  r.out_idx = 12;
  r.lpu = 13;
  r.stop = 1;
  EjeRecptMsg r2 = round_trip(r, raw);
  EXPECT_EQ(read_at<uint16_t>(raw.b(), 34), 12);
  EXPECT_EQ(raw.b()->bytes()[36], 13);
  EXPECT_EQ(raw.b()->bytes()[37], 1);
  EXPECT_EQ(r2.stop, 1);

  EjeSignalMsg s{};
  s.tid = 8;
  s.step = 21;
  s.lpu = 22;
  s.code = 11;
  EjeSignalMsg s2 = round_trip(s, raw);
  EXPECT_EQ(raw.b()->bytes()[36], 22);
  EXPECT_EQ(read_at<int32_t>(raw.b(), 40), 11);
  EXPECT_EQ(s2.code, 11);
  EXPECT_EQ(eje_msg_len(MSG_EJE_SIGNAL), 48u);

  EjeCancelRespMsg c{};
  c.tid = 9;
  c.receipt = 0xABCDEF0011223344ull;
  EjeCancelRespMsg c2 = round_trip(c, raw);
  EXPECT_EQ(read_at<uint64_t>(raw.b(), 32), c.receipt);
  EXPECT_EQ(c2.receipt, c.receipt);

  EjeErrorMsg x{};
  x.tid = 10;
  x.step = 1;
  x.aim_step = 2;
  x.unit = 3;
  x.level = -2;
  x.err_no = 1125;
  EjeErrorMsg x2 = round_trip(x, raw);
  EXPECT_EQ(static_cast<int8_t>(raw.b()->bytes()[37]), -2);
  EXPECT_EQ(read_at<int16_t>(raw.b(), 38), 1125);
  EXPECT_EQ(x2.level, -2);
  EXPECT_EQ(x2.err_no, 1125);
  for (int t : {MSG_EJE_RECPT, MSG_EJE_CANCEL_RESP, MSG_EJE_ERROR}) EXPECT_EQ(eje_msg_len(t), 40u);

  // A short message reads as zeroes past its end.
  raw.b()->msg()->length = 30;
  EXPECT_EQ(eje_get<EjeErrorMsg>(raw.b()).err_no, 0);
}

EjeArgs args(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint8_t mode, int count) {
  EjeArgs a;
  a.tid = tid;
  a.step = step;
  a.aim_step = aim_step;
  a.lpu = lpu;
  a.eje_mode = mode;
  a.count = count;
  a.pe_node = 1;
  a.pe_unit = 0;
  return a;
}

// A row position goes to output ((store * 37) xor (block as a signed
// 16-bit number)) mod n: every slot of one block to one output.
TEST(EjeRowpos, ThePositionsOfOneBlockGoToOneOutput) {
  struct Case {
    long long pos;
    int n;
    int out;
  };
  const Case cases[] = {
      {0x0000000100020003LL, 4, (37 ^ 2) % 4},
      {0x00000001000200FFLL, 4, (37 ^ 2) % 4},
      {0x0000000100030000LL, 4, (37 ^ 3) % 4},
      {0x0000000700000001LL, 3, (7 * 37) % 3},
      {0x00000005FFFE0001LL, 5, static_cast<int>((5u * 37u ^ 0xFFFFFFFEu) % 5u)},
      {0x0000000100020003LL, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rowpos_output(c.pos, c.n), c.out) << std::hex << c.pos << " of " << c.n;
  for (int slot = 0; slot < 300; slot++)
    EXPECT_EQ(rowpos_output(0x0000002A00110000LL | slot, 6), rowpos_output(0x0000002A00110000LL, 6)) << slot;
}

TEST(EjeRegistry, FindsOnlyRegisteredKeysAlsoWithinOneBucket) {
  int32_t saved = g_cata_parti_num;
  g_cata_parti_num = 1000;
  init_eject_system();
  EXPECT_EQ(eje_para_num(), 64);
  g_cata_parti_num = 1;
  init_eject_system();
  EXPECT_EQ(eje_para_num(), 4);
  g_cata_parti_num = saved;
  init_eject_system();

  EXPECT_EQ(eje_bucket(0x1'0000'0001ull, 2, 3), (3 + 256 + 32) & 0x3FF);
  // (step + 1, lpu - 16) falls in the same bucket.
  ASSERT_EQ(eje_bucket(77, 5, 40), eje_bucket(77, 6, 24));
  std::unique_ptr<DataEj> a(new DataEj(args(77, 5, 1, 40, 6, 1), 846, 0, 0));
  std::unique_ptr<DataEj> b(new DataEj(args(77, 6, 1, 24, 6, 1), 846, 0, 0));
  reg_ejector(a.get());
  reg_ejector(b.get());
  EXPECT_EQ(get_data_ej(77, 5, 40), a.get());
  EXPECT_EQ(get_data_ej(77, 6, 24), b.get());
  EXPECT_EQ(get_data_ej(77, 5, 24), nullptr);
  EXPECT_EQ(get_data_ej(78, 5, 40), nullptr);
  EXPECT_EQ(a->lock_no, static_cast<uint32_t>(eje_bucket(77, 5, 40) % eje_para_num()));
  unreg_ejector(a.get());
  EXPECT_EQ(get_data_ej(77, 5, 40), nullptr);
  EXPECT_EQ(get_data_ej(77, 6, 24), b.get());
  unreg_ejector(a.get());  // absent: no effect
  unreg_ejector(b.get());
  EXPECT_EQ(eje_count(), 0);
}

// ---- Ejectors through the loop-back

std::atomic<int> tasks_running{0};

void run_task(DataEj* e) {
  tasks_running++;
  std::thread([e] {
    {
      qvtest::ThdScope thd;
      eje_task(e);
    }
    tasks_running--;
  }).detach();
}

using RowBytes = std::vector<uint8_t>;

// A row (id INT, pad VARBINARY(pad)).
RowBytes make_row(int32_t id, size_t pad) {
  QVVar v[2] = {};
  var_set(&v[0], id);
  std::string s(pad, static_cast<char>('a' + id % 26));
  v[1].len = static_cast<uint32_t>(pad) | VAR_PRESENT | VAR_OUTLINE;
  v[1].data.ptr = s.data();
  RowBytes out(pad + 64);
  int n = build_srow(v, 2, out.data());
  out.resize(static_cast<size_t>(n));
  return out;
}
int32_t row_id(SRow* r) {
  int len = 0;
  uint8_t* p = srow_col(r, 0, len);
  int32_t id = 0;
  if (len == 4) memcpy(&id, p, 4);
  return id;
}

// Produces its rows, then fails with fail_no when that is set.
class GenEj : public DataEj {
 public:
  GenEj(const EjeArgs& a, std::vector<RowBytes> rows, int fail_no = 0)
      : DataEj(a, 846, 0, 0), rows_(std::move(rows)), fail_no_(fail_no) {}
  void execute(char* wks) override {
    for (RowBytes& r : rows_) {
      // The row is the current row of route expressions.
      curr_thd()->cur_srow = reinterpret_cast<SRow*>(r.data());
      eject_srow(wks, reinterpret_cast<SRow*>(r.data()), static_cast<int>(r.size()));
    }
    curr_thd()->cur_srow = nullptr;
    if (fail_no_) qv_raise(ERR_ERROR, fail_no_);
    end_eject();
  }

 private:
  std::vector<RowBytes> rows_;
  int fail_no_;
};

// The test receiving end: registered as already running, read by a thread
// of the test.
struct Sink {
  DataEj* e;
  Sink(uint64_t tid, uint16_t step, uint8_t lpu, int producers) {
    e = new DataEj(args(tid, step, 0, lpu, 6, 0), EJE_TAG_RESULT, 1, producers);
    e->fired = 1;
    reg_ejector(e);
  }
  ~Sink() {
    unreg_ejector(e);
    e->clear(nullptr);
    delete e;
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
};

struct ReadResult {
  std::vector<int32_t> ids;
  std::vector<size_t> lens;
  std::vector<uint32_t> hashes;
  int err_no = 0, level = 0;
  std::atomic<bool> done{false};
};

// Reads a sink to its end on a thread of its own.
std::thread read_sink(Sink& s, bool hashed, ReadResult& out, std::atomic<int>* os_tid = nullptr) {
  return std::thread([&s, hashed, &out, os_tid] {
    qvtest::ThdScope thd;
    thd.thd().os_tid = static_cast<int32_t>(syscall(SYS_gettid));
    if (os_tid) *os_tid = thd.thd().os_tid;
    try {
      for (;;) {
        uint32_t h = 0;
        SRow* r = hashed ? s.e->get_srow(1, h) : s.e->get_srow(1);
        if (!r) break;
        out.ids.push_back(row_id(r));
        out.lens.push_back(static_cast<size_t>(srow_len(r)));
        out.hashes.push_back(h);
      }
    } catch (const QVEx& e) {
      out.err_no = e.err_no;
      out.level = e.level;
    }
    out.done = true;
  });
}

class EjeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cfg_ = clu_cfg;
    saved_nid_ = g_my_node_id;
    g_my_node_id = 1;  // the tests address node 1
    set_single_node_cluster();
    build_single_pe_tab(1, 4);
    clu_cfg.msg_data_size = 1000;  // several buffers per output, oversized rows above 1000 bytes
    clu_cfg.eje_wind_num = 2;
    UdpConfig c;
    c.my_id = my_node_id();
    c.nodes = clu_nodes;
    c.msg_size = 1200;
    c.prefill = false;
    g_udp = new UdpTransport(c);
    init_eject_system();
    register_eje();
    saved_queue_ = eje_queue_task;
    eje_queue_task = run_task;
  }
  void TearDown() override {
    EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    EXPECT_EQ(eje_count(), 0);
    EXPECT_EQ(eje_cancel_count(), 0);
    eje_queue_task = saved_queue_;
    for (int type = MSG_EJE_DATA; type <= MSG_EJE_ERROR; type++) set_msg_handler(type, nullptr, false);
    delete g_udp;
    g_udp = nullptr;
    clu_cfg = saved_cfg_;
    g_my_node_id = saved_nid_;
  }
  // Fires a producer by signal 11.
  static void fire(uint64_t tid, uint16_t step, uint8_t lpu) {
    XVector<EjeNode> list;
    list.add(EjeNode{1, step, lpu});
    fire_ejectors(list, tid);
    list.clear();
  }
  static bool waiting_on_output(DataEj* e, int k) {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    return e->outputs[k].waiting;
  }
  static bool waiting_on_input(DataEj* e) {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    return e->inputs[0].waiting;
  }
  qvtest::ThdScope thd_;
  CluSettings saved_cfg_;
  int32_t saved_nid_ = 0;
  void (*saved_queue_)(DataEj*) = nullptr;
};

struct RouteCase {
  uint8_t mode;
  int outputs;
  int rows;
  std::vector<int> expected;  // rows per output; empty: any split, hashes checked
};

TEST_F(EjeTest, EachRoutingModeDeliversItsRowsToTheExpectedOutputs) {
  const RouteCase cases[] = {
      {1, 3, 200, {200, 0, 0}},  // no route expressions: hash 0
      {1, 3, 200, {}},           // the id column as route expression
      {2, 3, 200, {}},
      {3, 4, 200, {}},
      {4, 3, 200, {200, 200, 200}},
      {5, 3, 200, {67, 67, 66}},
      {6, 1, 200, {200}},
      {9, 2, 200, {0, 0}},       // not a mode: dropped, but every output ends
  };
  ColData id_col{};
  id_col.tag = EV_SIDE_DATA;  // column 0 of the current row
  Eval* id_route = &id_col;
  uint64_t tid = 100;
  for (const RouteCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    tid++;
    std::vector<RowBytes> rows;
    for (int i = 0; i < c.rows; i++) rows.push_back(make_row(i % 50, i == 7 ? 2500 : 20 + i % 30));
    std::vector<std::unique_ptr<Sink>> sinks;
    int outs = c.mode == 6 ? 1 : c.outputs;
    for (int k = 0; k < outs; k++) sinks.push_back(std::make_unique<Sink>(tid, 2, static_cast<uint8_t>(k), 1));
    EjeArgs a = args(tid, 1, 2, 0, c.mode, c.outputs);
    a.route_num = c.mode == 2 || (c.mode == 1 && c.expected.empty()) ? 1 : 0;
    a.routes = &id_route;
    auto* g = new GenEj(a, rows);
    reg_ejector(g);
    bool hashed = c.mode >= 1 && c.mode <= 3;
    std::vector<std::unique_ptr<ReadResult>> res;
    std::vector<std::thread> readers;
    for (auto& s : sinks) {
      res.push_back(std::make_unique<ReadResult>());
      readers.push_back(read_sink(*s, hashed, *res.back()));
    }
    fire(tid, 1, 0);
    for (auto& t : readers) t.join();
    int total = 0, oversized = 0;
    std::map<int32_t, int> output_of;
    for (int k = 0; k < outs; k++) {
      ReadResult& r = *res[static_cast<size_t>(k)];
      EXPECT_EQ(r.err_no, 0);
      total += static_cast<int>(r.ids.size());
      if (!c.expected.empty()) {
        EXPECT_EQ(static_cast<int>(r.ids.size()), c.expected[static_cast<size_t>(k)]);
      }
      for (size_t i = 0; i < r.ids.size(); i++) {
        if (r.lens[i] > 1000) {
          EXPECT_EQ(r.ids[i], 7) << "the oversized row arrives whole";
          oversized++;
        }
        if (!hashed) continue;
        EXPECT_EQ(r.hashes[i] % static_cast<uint32_t>(c.outputs), static_cast<uint32_t>(k));
        // Modes 1 and 2 hash the id column here: one id, one output.
        if (c.mode <= 2) {
          auto [it, fresh] = output_of.emplace(r.ids[i], k);
          if (!fresh) {
            EXPECT_EQ(it->second, k);
          }
        }
      }
    }
    if (c.expected.empty()) {
      EXPECT_EQ(total, c.rows);
      int used = 0;
      for (auto& r : res) used += r->ids.empty() ? 0 : 1;
      EXPECT_GE(used, 2) << "50 distinct ids hash to more than one output";
    }
    EXPECT_EQ(oversized, c.mode == 4 ? c.outputs : c.mode == 9 ? 0 : 1);
    // Rows of one output keep the producer's order (mode 6: all of them).
    if (c.mode == 6) {
      for (size_t i = 0; i < res[0]->ids.size(); i++) {
        EXPECT_EQ(res[0]->ids[i], static_cast<int32_t>(i % 50));
      }
    }
    EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    sinks.clear();
  }
}

// Modes 1 and 2 hash text as the consumers' hash operators compare it: under
// the case- and blank-folding default collation the spellings of one word
// (each row carrying its word's number beside it) reach one output.
TEST_F(EjeTest, HashModesRouteTextThatComparesEqualToOneOutput) {
  const std::vector<std::string> words[] = {
      {"b", "B", "b ", "B  "}, {"x", "X", "x   "}, {"ab", "AB", "aB ", "Ab"},
      {"qq", "QQ", "qQ "},     {"z", "Z  ", "z"},  {"mn", "MN", "Mn  "},
  };
  auto text_row = [](int32_t id, const std::string& s) {
    QVVar v[2] = {};
    var_set(&v[0], id);
    v[1].len = static_cast<uint32_t>(s.size()) | VAR_PRESENT | VAR_OUTLINE;
    v[1].data.ptr = const_cast<char*>(s.data());
    RowBytes out(s.size() + 64);
    out.resize(static_cast<size_t>(build_srow(v, 2, out.data())));
    return out;
  };
  ColData id_col{}, word_col{};
  id_col.tag = word_col.tag = EV_SIDE_DATA;
  id_col.type = TYPE_INTEGER;
  word_col.type = TYPE_CHAR;
  word_col.column = 1;
  Eval* routes[] = {&id_col, &word_col};
  uint64_t tid = 300;
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    tid++;
    std::vector<RowBytes> rows;
    for (int r = 0; r < 3; r++)
      for (int32_t id = 0; id < static_cast<int32_t>(std::size(words)); id++)
        for (const std::string& w : words[id]) rows.push_back(text_row(id, w));
    const int outs = 3;
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int k = 0; k < outs; k++) sinks.push_back(std::make_unique<Sink>(tid, 2, static_cast<uint8_t>(k), 1));
    EjeArgs a = args(tid, 1, 2, 0, mode, outs);
    a.charset_id = static_cast<int16_t>(qv_charset_utf8_general_ci->registry_id);
    a.route_num = 2;
    a.routes = routes;
    auto* g = new GenEj(a, rows);
    reg_ejector(g);
    std::vector<std::unique_ptr<ReadResult>> res;
    std::vector<std::thread> readers;
    for (auto& s : sinks) {
      res.push_back(std::make_unique<ReadResult>());
      readers.push_back(read_sink(*s, true, *res.back()));
    }
    fire(tid, 1, 0);
    for (auto& t : readers) t.join();
    std::map<int32_t, std::set<int>> outputs_of;
    size_t total = 0;
    for (int k = 0; k < outs; k++) {
      EXPECT_EQ(res[static_cast<size_t>(k)]->err_no, 0);
      total += res[static_cast<size_t>(k)]->ids.size();
      for (int32_t id : res[static_cast<size_t>(k)]->ids) outputs_of[id].insert(k);
    }
    EXPECT_EQ(total, rows.size());
    for (const auto& [id, ks] : outputs_of) EXPECT_EQ(ks.size(), 1u) << "word " << words[id][0];
    EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    sinks.clear();
  }
}

TEST_F(EjeTest, AConsumerOfSeveralProducersEndsAfterTheLastEndMessage) {
  Sink s(200, 2, 0, 3);
  std::vector<GenEj*> gens;
  for (uint8_t p = 0; p < 3; p++) {
    EjeArgs a = args(200, 1, 2, p, 6, 1);
    gens.push_back(new GenEj(a, p == 1 ? std::vector<RowBytes>{} : std::vector<RowBytes>{make_row(p, 10)}));
    reg_ejector(gens.back());
  }
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  fire(200, 1, 0);
  fire(200, 1, 2);
  // Two producers ended: the reader still waits for the third.
  ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  EXPECT_FALSE(r.done.load());
  fire(200, 1, 1);  // no rows, but its end message
  t.join();
  EXPECT_EQ(r.err_no, 0);
  EXPECT_EQ(r.ids.size(), 2u);
}

TEST_F(EjeTest, AProducerWithoutCreditWaitsForTheReceiptOfAConsumedBuffer) {
  Sink s(300, 2, 0, 1);
  std::vector<RowBytes> rows;
  for (int i = 0; i < 100; i++) rows.push_back(make_row(i, 200));  // about 4 rows per buffer
  auto* g = new GenEj(args(300, 1, 2, 0, 6, 1), rows);
  reg_ejector(g);
  fire(300, 1, 0);
  // Window 2: the third full buffer waits for credit.
  ASSERT_TRUE(qvtest::eventually([g] { return waiting_on_output(g, 0); }));
  {
    std::lock_guard<std::mutex> lk(eje_bucket_mutex(g));
    EXPECT_EQ(g->outputs[0].credit, 0);
  }
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  t.join();
  EXPECT_EQ(r.err_no, 0);
  ASSERT_EQ(r.ids.size(), 100u);
  for (int i = 0; i < 100; i++) EXPECT_EQ(r.ids[static_cast<size_t>(i)], i);
}

TEST_F(EjeTest, DataForNoRegisteredEjectorIsAnsweredWithStopAndTheProducerDropsTheRest) {
  std::vector<RowBytes> rows;
  for (int i = 0; i < 100; i++) rows.push_back(make_row(i, 200));
  // Output 0 has no consumer; output 1 has one, which gets every row.
  Sink s(400, 2, 1, 1);
  auto* g = new GenEj(args(400, 1, 2, 0, 4, 2), rows);
  reg_ejector(g);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  fire(400, 1, 0);
  t.join();
  EXPECT_EQ(r.err_no, 0);
  EXPECT_EQ(r.ids.size(), 100u);
}

TEST_F(EjeTest, AnErrorInExecuteReachesTheConsumerWithItsNumber) {
  Sink s(500, 2, 0, 1);
  auto* g = new GenEj(args(500, 1, 2, 0, 6, 1), {make_row(1, 10)}, err::NO_SUPPORT);
  reg_ejector(g);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  fire(500, 1, 0);
  t.join();
  EXPECT_EQ(r.err_no, err::NO_SUPPORT);
  EXPECT_EQ(r.level, ERR_ERROR);
}

TEST_F(EjeTest, CancelFreesAnUnfiredEjectorAndWaitsForTheReceiptOfAFiredOne) {
  XVector<EjeNode> none;
  // Never fired: freed at once, nothing to wait for.
  reg_ejector(new GenEj(args(600, 1, 2, 0, 6, 1), {make_row(1, 10)}));
  cancel_ejectors(none, 0, 1, 600);
  EXPECT_EQ(get_data_ej(600, 1, 0), nullptr);

  // Fired and blocked on credit: its wait ends, it sends one receipt and no
  // error downstream.
  Sink s(601, 2, 0, 1);
  std::vector<RowBytes> rows;
  for (int i = 0; i < 100; i++) rows.push_back(make_row(i, 200));
  auto* g = new GenEj(args(601, 1, 2, 0, 6, 1), rows);
  reg_ejector(g);
  fire(601, 1, 0);
  ASSERT_TRUE(qvtest::eventually([g] { return waiting_on_output(g, 0); }));
  cancel_ejectors(none, 0, 1, 601);
  EXPECT_EQ(get_data_ej(601, 1, 0), nullptr);
  EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  // The receiving end is left alone and got no error message.
  EXPECT_EQ(get_data_ej(601, 2, 0), s.e);
  EXPECT_EQ(s.e->err_no, 0);
}

TEST_F(EjeTest, TheDeathOfTheQuerysNodeFailsItsEjectorsWith1125) {
  uint64_t tid = (5ull << 48) | 700;  // a query of node 5
  Sink s(tid, 2, 0, 1);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  // A producer never fired: node death fires it, and it fails at once.
  reg_ejector(new GenEj(args(tid, 1, 2, 0, 6, 1), {make_row(1, 10)}));
  // An ejector of another query stays untouched.
  auto* other = new DataEj(args(701, 1, 2, 0, 6, 1), 846, 0, 0);
  reg_ejector(other);
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  eje_on_node_dead(5);
  t.join();
  EXPECT_EQ(r.err_no, err::NODE_FAILED);
  EXPECT_EQ(other->err_no, 0);
  EXPECT_EQ(other->fired, 0);
  unreg_ejector(other);
  delete other;
}

TEST_F(EjeTest, AReceivingEndWhosePlanUsedTheDeadNodeFails) {
  Sink s(800, 2, 0, 1);
  XVector<EjeNode> plan;
  plan.add(EjeNode{3, 1, 0});
  s.e->plan_nodes = &plan;
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  eje_on_node_dead(4);
  EXPECT_FALSE(r.done.load());
  eje_on_node_dead(3);
  t.join();
  EXPECT_EQ(r.err_no, err::NODE_FAILED);
  s.e->plan_nodes = nullptr;
  plan.clear();
}

TEST_F(EjeTest, AKilledTransactionsWaitingReaderGetsError1AtLevel4) {
  Sink s(900, 2, 0, 1);
  ReadResult r;
  std::atomic<int> os_tid{0};
  std::thread t = read_sink(s, false, r, &os_tid);
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  abort_eje_waiter(os_tid.load(), 0);
  t.join();
  EXPECT_EQ(r.err_no, 1);
  EXPECT_EQ(r.level, ERR_ABORT);
}

// A kill's wake names the transaction the thread was bound to; when it comes
// late, the thread may wait on an ejector of another transaction (its
// session's next statement), which keeps running.
TEST_F(EjeTest, AKillOfAnotherTransactionLeavesTheWaitingReaderAlone) {
  Sink s(902, 2, 0, 1);
  s.e->trans.root_id = 77;
  ReadResult r;
  std::atomic<int> os_tid{0};
  std::thread t = read_sink(s, false, r, &os_tid);
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  abort_eje_waiter(os_tid.load(), 78);
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(s.e));
    EXPECT_EQ(s.e->err_no, 0);
  }
  abort_eje_waiter(os_tid.load(), 77);
  t.join();
  EXPECT_EQ(r.err_no, 1);
  EXPECT_EQ(r.level, ERR_ABORT);
}

// The kill of a waiter that its run's cancel marked already (the statement's
// time-out interrupts the threads while the cancel runs) leaves the mark: the
// ejector still owes its canceller a receipt, and the cancel waits for it.
TEST_F(EjeTest, AKillAfterTheCancelKeepsTheCancelledMark) {
  Sink s(901, 2, 0, 1);
  ReadResult r;
  std::atomic<int> os_tid{0};
  std::thread t = read_sink(s, false, r, &os_tid);
  ASSERT_TRUE(qvtest::eventually([&s] { return waiting_on_input(s.e); }));
  {
    // Marked as the cancel marks, before the waiter wakes.
    std::lock_guard<std::mutex> g(eje_bucket_mutex(s.e));
    s.e->err_level = ERR_ERROR;
    s.e->err_no = static_cast<int16_t>(err::CMD_CANCELLED);
  }
  abort_eje_waiter(os_tid.load(), 0);
  t.join();
  EXPECT_EQ(r.err_no, err::CMD_CANCELLED);
}

}  // namespace

namespace {

TEST_F(EjeTest, AStopReceiptEndsACreditWaitAndTheRestOfThatOutputIsDropped) {
  Sink s(1000, 2, 0, 1);
  std::vector<RowBytes> rows;
  for (int i = 0; i < 100; i++) rows.push_back(make_row(i, 200));
  auto* g = new GenEj(args(1000, 1, 2, 0, 6, 1), rows);
  reg_ejector(g);
  fire(1000, 1, 0);
  ASSERT_TRUE(qvtest::eventually([g] { return waiting_on_output(g, 0); }));
  EjeRecptMsg m{};
  m.tid = 1000;
  m.step = 1;
  m.out_idx = 0;
  m.lpu = 0;
  m.stop = 1;
  MsgBuff* b = clu_alloc_buff(eje_msg_len(MSG_EJE_RECPT));
  memset(b->bytes(), 0, eje_msg_len(MSG_EJE_RECPT));
  eje_put(b, m);
  b->msg()->type = MSG_EJE_RECPT;
  b->msg()->frag_num = 1;
  b->msg()->length = eje_msg_len(MSG_EJE_RECPT);
  clu_post_msg(1, b);
  // The producer ends without anyone reading; the consumer gets the two
  // buffers sent before the stop and the end message.
  ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  ReadResult r;
  read_sink(s, false, r).join();
  EXPECT_EQ(r.err_no, 0);
  EXPECT_GT(r.ids.size(), 0u);
  EXPECT_LT(r.ids.size(), 20u);
}

TEST_F(EjeTest, ARowThatClaimsMoreThanItsMessageHoldsIsRefused) {
  Sink s(1100, 2, 0, 1);
  EjeDataMsg d{};
  d.tid = 1100;
  d.step = 1;
  d.aim_step = 2;
  d.unit = 0;
  d.input_no = 1;
  RowBytes row = make_row(5, 100);
  MsgBuff* b = clu_alloc_buff(EJE_DATA_HEAD + 60);
  eje_put(b, d);
  memcpy(b->bytes() + EJE_DATA_HEAD, row.data(), 60);  // the row cut short
  b->msg()->type = MSG_EJE_DATA;
  b->msg()->frag_num = 1;
  b->msg()->length = EJE_DATA_HEAD + 60;
  clu_post_msg(1, b);
  ReadResult r;
  read_sink(s, false, r).join();
  EXPECT_EQ(r.err_no, 1138);
  EXPECT_TRUE(r.ids.empty());
}

}  // namespace

// ---- What the collector and the operators call (g_eje_ops)

namespace {

TEST_F(EjeTest, RunIdsCarryThisNodeInTheirTop16BitsAndAreFresh) {
  uint64_t a = g_eje_ops.new_tid(), b = g_eje_ops.new_tid();
  EXPECT_EQ(a >> 48, 1u);
  EXPECT_EQ(b >> 48, 1u);
  EXPECT_NE(a, b);
  // Node death finds the runs of a dead node by these bits.
  g_my_node_id = 7;
  EXPECT_EQ(g_eje_ops.new_tid() >> 48, 7u);
  g_my_node_id = 1;
}

TEST_F(EjeTest, APlanTakesAtMostThePeTableFromARandomStartThatWraps) {
  ASSERT_EQ(PE_NUM, 4);
  int first = -1, count = -1;
  g_eje_ops.place(9, first, count, false);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(first, 0);
  std::set<int> firsts;
  for (int i = 0; i < 200; i++) {
    g_eje_ops.place(3, first, count, false);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(first >= 0 && first < 4) << first;
    firsts.insert(first);
  }
  EXPECT_GT(firsts.size(), 1u);
  g_eje_ops.place(0, first, count, false);
  EXPECT_EQ(count, 1);
  // Entries past the end wrap to the start of the table.
  PE p = g_eje_ops.pe_at(5);
  EXPECT_EQ(p.node, pe_tab[1].node);
  EXPECT_EQ(p.lpu, pe_tab[1].unit);
}

// With other nodes in the table, a plan takes elements of every node, in
// the table's order (the units of the nodes interleaved).
TEST_F(EjeTest, APlanTakesTheElementsOfEveryNode) {
  set_pe_tab({{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}});
  ASSERT_EQ(PE_NUM, 5);
  ASSERT_EQ(EJE_PE_NUM, 5);
  int first = -1, count = -1;
  for (int degree : {1, 3, 5, 9}) {
    g_eje_ops.place(degree, first, count, false);
    EXPECT_EQ(count, std::min(degree, 5));
    for (int k = 0; k < count; k++) {
      PE p = g_eje_ops.pe_at(first + k);
      EXPECT_EQ(p.node, pe_tab[static_cast<size_t>((first + k) % 5)].node) << degree;
      EXPECT_EQ(p.lpu, pe_tab[static_cast<size_t>((first + k) % 5)].unit) << degree;
    }
  }
  g_eje_ops.place(5, first, count, false);
  EXPECT_EQ(first, 0);
  set_pe_tab({{2, 0}, {3, 0}});
  g_eje_ops.place(2, first, count, false);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g_eje_ops.pe_at(first).node + g_eje_ops.pe_at(first + 1).node, 5);
  build_single_pe_tab(1, 4);
}

// A run placed on this node alone takes only this node's elements, every
// index of its range (and what wraps past it) naming one of them; none
// there: 245.
TEST_F(EjeTest, ARunPlacedHereTakesOnlyThisNodesElements) {
  set_pe_tab({{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {1, 2}});
  int first = -1, count = -1;
  struct Case {
    int degree, count;
  };
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{12, 3}}) {
    for (int i = 0; i < 20; i++) {
      g_eje_ops.place(c.degree, first, count, true);
      ASSERT_EQ(count, c.count) << c.degree;
      std::set<int> units;
      for (int k = 0; k < count + 3; k++) {
        PE p = g_eje_ops.pe_at(first + k);
        EXPECT_EQ(p.node, 1) << c.degree << " " << k;
        if (k < count) units.insert(p.lpu);
      }
      EXPECT_EQ(units.size(), static_cast<size_t>(count)) << c.degree;
    }
  }
  set_pe_tab({{2, 0}, {3, 0}});
  try {
    g_eje_ops.place(2, first, count, true);
    ADD_FAILURE() << "placed with no element here";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, err::NO_SUPPORT);
  }
  build_single_pe_tab(1, 4);
}

TEST_F(EjeTest, OnlyACompleteAggregationTakesADistinctAggregate) {
  Aggre sum{};
  sum.merge = [](void*, void*) {};
  Aggre* aggrs[1] = {&sum};
  bool dist[1] = {true};
  EjeArgs a = args(1200, 3, 4, 0, 6, 1);
  a.target_num = 1;
  for (int phase : {AGGR_PARTIAL, AGGR_MERGE}) {
    int err = 0;
    try {
      AggrEj e(a, aggrs, dist, 1, phase, EjeLocal{}, nullptr);
    } catch (const QVEx& ex) {
      err = ex.err_no;
    }
    EXPECT_EQ(err, err::NO_SUPPORT) << phase;
  }
  AggrEj ok(a, aggrs, dist, 1, AGGR_COMPLETE, EjeLocal{}, nullptr);
  EXPECT_TRUE(ok.distinct[0]);
  // An aggregate that cannot merge runs complete only.
  sum.merge = nullptr;
  int err = 0;
  try {
    AggrEj e(a, aggrs, nullptr, 1, AGGR_PARTIAL, EjeLocal{}, nullptr);
  } catch (const QVEx& ex) {
    err = ex.err_no;
  }
  EXPECT_EQ(err, err::NO_SUPPORT);
}

TEST_F(EjeTest, TheReceivingEndDeliversEveryProducersRowsAndLeavesNothingRegistered) {
  uint64_t tid = g_eje_ops.new_tid();
  XVector<EjeNode> fired;
  void* r = g_eje_ops.new_result(tid, 5, &fired, 0, 4);
  for (uint8_t k = 0; k < 3; k++) {
    std::vector<RowBytes> rows;
    for (int i = 0; i < 50; i++) rows.push_back(make_row(k * 100 + i, 10 + static_cast<size_t>(i)));
    reg_ejector(new GenEj(args(tid, 3, 5, k, 6, 1), rows));
    fired.add(EjeNode{1, 3, k});
  }
  g_eje_ops.start_result(r, 3);
  g_eje_ops.fire(fired, tid);
  std::vector<int32_t> ids;
  while (SRow* row = g_eje_ops.result_row(r)) ids.push_back(row_id(row));
  EXPECT_EQ(ids.size(), 150u);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_FALSE(g_eje_ops.result_early_end(r));
  g_eje_ops.drop_result(r, true);
  fired.clear();
}

TEST_F(EjeTest, AKillThatCameBeforeTheWaitEndsTheReadWithError1AtLevel4) {
  Sink s(1300, 2, 0, 1);
  curr_thd()->intr_code = INTR_KILLED;
  int err = 0, level = 0;
  try {
    s.e->get_srow(1);
  } catch (const QVEx& ex) {
    err = ex.err_no;
    level = ex.level;
  }
  curr_thd()->intr_code = 0;
  EXPECT_EQ(err, 1);
  EXPECT_EQ(level, ERR_ABORT);
}

TEST_F(EjeTest, CancellingARunStopsAProducerWaitingForCreditAndFreesAnUnfiredOne) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 5, 0, 2);
  std::vector<RowBytes> rows;
  for (int i = 0; i < 200; i++) rows.push_back(make_row(i, 300));
  auto* busy = new GenEj(args(tid, 3, 5, 0, 6, 1), rows);
  reg_ejector(busy);
  reg_ejector(new GenEj(args(tid, 3, 5, 1, 6, 1), rows));
  XVector<EjeNode> fired;
  fired.add(EjeNode{1, 3, 0});
  fire(tid, 3, 0);
  // Nobody reads: the producer ends up waiting for credit.
  ASSERT_TRUE(qvtest::eventually([busy] { return waiting_on_output(busy, 0); }));
  g_eje_ops.cancel(fired, 0, 4, tid);
  EXPECT_EQ(eje_count(), 1);  // the receiving end alone
  fired.clear();
}

// Reads "rows" that its filter never passes until interrupted, as a scan
// does; notes whether the interruption was there at its first row.
class FilterAllEj : public DataEj {
 public:
  FilterAllEj(const EjeArgs& a, std::atomic<int>* first_row_killed)
      : DataEj(a, 846, 0, 0), first_row_killed_(first_row_killed) {}
  void execute(char*) override {
    for (int row = 0; row < 200'000; row++) {
      if (curr_thd()->intr_code == INTR_KILLED) {
        first_row_killed_->store(row == 0 ? 1 : 0);
        qv_raise(ERR_ABORT, err::ABORT);
      }
      usleep(50);
    }
    first_row_killed_->store(0);
    end_eject();
  }

 private:
  std::atomic<int>* first_row_killed_;
};

std::vector<DataEj*> held_tasks;
std::mutex held_tasks_mutex;
void hold_task(DataEj* e) {
  std::lock_guard<std::mutex> g(held_tasks_mutex);
  held_tasks.push_back(e);
}

// Clears slowly after its last row: the run's end must wait for it.
class SlowClearEj : public GenEj {
 public:
  SlowClearEj(const EjeArgs& a, std::vector<RowBytes> rows, std::atomic<bool>* cleared)
      : GenEj(a, std::move(rows)), cleared_(cleared) {}
  void clear(char* wks) override {
    usleep(300'000);
    cleared_->store(true);
    GenEj::clear(wks);
  }

 private:
  std::atomic<bool>* cleared_;
};

// A run's end (its plan's memory is the statement's) waits until every task
// of the run has ended, also one still clearing after its last row.
TEST_F(EjeTest, TheEndOfARunWaitsForItsTasksToEnd) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 2, 0, 1);
  std::atomic<bool> cleared{false};
  reg_ejector(new SlowClearEj(args(tid, 1, 2, 0, 6, 1), {make_row(1, 10), make_row(2, 10)}, &cleared));
  ReadResult r;
  std::thread reader = read_sink(s, false, r);
  fire(tid, 1, 0);
  reader.join();
  EXPECT_EQ(r.ids.size(), 2u);
  wait_run_tasks(tid);
  EXPECT_TRUE(cleared.load());
  EXPECT_EQ(eje_live_tasks(tid), 0);
}

// A task fired but still queued when its run is cancelled stops at its first
// row: it runs nothing of its plan, and the cancel's wait for it is short.
TEST_F(EjeTest, ATaskCancelledWhileQueuedStopsAtItsStart) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 5, 0, 1);
  std::atomic<int> first_row_killed{-1};
  reg_ejector(new FilterAllEj(args(tid, 3, 5, 0, 6, 1), &first_row_killed));
  eje_queue_task = hold_task;
  fire(tid, 3, 0);
  ASSERT_TRUE(qvtest::eventually([] {
    std::lock_guard<std::mutex> g(held_tasks_mutex);
    return held_tasks.size() == 1;
  }));
  std::atomic<bool> cancelled{false};
  std::thread canceller([tid, &cancelled] {
    qvtest::ThdScope thd;
    XVector<EjeNode> fired;
    fired.add(EjeNode{1, 3, 0});
    g_eje_ops.cancel(fired, 0, 4, tid);
    fired.clear();
    cancelled = true;
  });
  // The cancel has marked the queued task when it waits for its receipt.
  ASSERT_TRUE(qvtest::eventually([] { return eje_cancel_count() == 1; }));
  DataEj* queued;
  {
    std::lock_guard<std::mutex> g(held_tasks_mutex);
    queued = held_tasks.back();
    held_tasks.clear();
  }
  ASSERT_TRUE(qvtest::eventually([queued] {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(queued));
    return queued->err_no == err::CMD_CANCELLED;
  }));
  run_task(queued);
  canceller.join();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(first_row_killed.load(), 1);
  EXPECT_EQ(eje_count(), 1);  // the receiving end alone
}

// As run_task, with the task's thread interrupted from its start: a kill or
// a time-out that reached it before it read its queued input.
void run_interrupted_task(DataEj* e) {
  tasks_running++;
  std::thread([e] {
    {
      qvtest::ThdScope thd;
      thd.thd().intr_code = INTR_KILLED;
      eje_task(e);
    }
    tasks_running--;
  }).detach();
}

// The planned operator whose output row a consumer's input rows take.
class PlannedInput : public Scan {
 public:
  PlannedInput() : Scan(1, nullptr, 2, sizeof(ScanWksp)) {}
};

DataEj* take_held_task() {
  std::lock_guard<std::mutex> g(held_tasks_mutex);
  if (held_tasks.empty()) return nullptr;
  DataEj* e = held_tasks.front();
  held_tasks.erase(held_tasks.begin());
  return e;
}

// A consumer working through input already queued reads the interrupt per
// row, as a serial scan does: an interrupted filter passes none of its
// rows on, and its consumer gets error 1.
TEST_F(EjeTest, AnInterruptedConsumerStopsAtItsNextQueuedRow) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 7, 0, 1);
  std::vector<RowBytes> rows;
  for (int i = 0; i < 3; i++) rows.push_back(make_row(i, 10));
  reg_ejector(new GenEj(args(tid, 3, 5, 0, 6, 1), rows));
  curr_thd()->ws_counter = 0;
  PlannedInput input;
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  l.input = &input;
  g_eje_ops.cre_filt_ej(nullptr, PE{1, 0}, args(tid, 5, 7, 0, 6, 1), 1, l);
  // Without the creating session's context: binding its transaction would
  // start the task with the interrupt cleared.
  DataEj* filter = get_data_ej(tid, 5, 0);
  ASSERT_NE(filter, nullptr);
  filter->local.set = false;
  // The producer runs first: its rows and end message wait in the filter's
  // input before the filter's task starts.
  eje_queue_task = hold_task;
  fire(tid, 3, 0);
  DataEj* producer = nullptr;
  ASSERT_TRUE(qvtest::eventually([&] { return (producer = take_held_task()) != nullptr; }));
  run_task(producer);
  ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  fire(tid, 5, 0);  // fired once: the data may have fired it already
  DataEj* queued = nullptr;
  ASSERT_TRUE(qvtest::eventually([&] { return (queued = take_held_task()) != nullptr; }));
  ASSERT_EQ(queued, filter);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  run_interrupted_task(queued);
  t.join();
  EXPECT_TRUE(r.ids.empty()) << r.ids.size() << " rows passed";
  EXPECT_EQ(r.err_no, 1);
}

// A producer's error that reaches a consumer still queued (its task not
// started, as under load) travels on with its own number and level, not as
// the interrupt it sets at the consumer's start: a grouping whose work area
// runs out on one worker fails with 1040 whichever worker reports it.
TEST_F(EjeTest, AProducersErrorReachingAQueuedConsumerTravelsOnWithItsNumber) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 7, 0, 1);
  reg_ejector(new GenEj(args(tid, 3, 5, 0, 6, 1), {make_row(1, 10)}, err::SGA_MEM_FULL));
  curr_thd()->ws_counter = 0;
  PlannedInput input;
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  l.input = &input;
  g_eje_ops.cre_filt_ej(nullptr, PE{1, 0}, args(tid, 5, 7, 0, 6, 1), 1, l);
  DataEj* filter = get_data_ej(tid, 5, 0);
  ASSERT_NE(filter, nullptr);
  filter->local.set = false;
  // The producer runs and fails while the consumer's task waits in the
  // queue; the error message marks the consumer.
  eje_queue_task = hold_task;
  fire(tid, 3, 0);
  DataEj* producer = nullptr;
  ASSERT_TRUE(qvtest::eventually([&] { return (producer = take_held_task()) != nullptr; }));
  run_task(producer);
  ASSERT_TRUE(qvtest::eventually([filter] {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(filter));
    return filter->err_no != 0;
  }));
  DataEj* queued = nullptr;
  ASSERT_TRUE(qvtest::eventually([&] { return (queued = take_held_task()) != nullptr; }));
  ASSERT_EQ(queued, filter);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  run_task(queued);
  t.join();
  EXPECT_EQ(r.err_no, err::SGA_MEM_FULL);
  EXPECT_EQ(r.level, ERR_ERROR);
}

// Of several failures reaching one receiving end, the first is the cause and
// the one its reader raises: a second producer's error (one failing because
// the first did) or the death of a node of the plan after it changes
// nothing.
TEST_F(EjeTest, TheFirstErrorReachingAReceivingEndIsTheOneItRaises) {
  struct Case {
    const char* what;
    int later_error;  // of a second producer; 0: a plan node dies instead
  } cases[] = {{"a second producer's error", err::VALUE_RANGE}, {"a plan node's death", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tid = g_eje_ops.new_tid();
    Sink s(tid, 7, 0, 2);
    XVector<EjeNode> plan;
    plan.add(EjeNode{3, 3, 1});
    s.e->plan_nodes = &plan;
    reg_ejector(new GenEj(args(tid, 3, 7, 0, 6, 1), {make_row(1, 10)}, err::SGA_MEM_FULL));
    reg_ejector(new GenEj(args(tid, 3, 7, 1, 6, 1), {make_row(2, 10)}, c.later_error));
    eje_queue_task = hold_task;
    fire(tid, 3, 0);
    DataEj* first = nullptr;
    ASSERT_TRUE(qvtest::eventually([&] { return (first = take_held_task()) != nullptr; }));
    run_task(first);
    ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    ASSERT_TRUE(qvtest::eventually([&s] {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(s.e));
      return s.e->err_no != 0;
    }));
    if (c.later_error) {
      // Its error message is handled on its own thread before the task ends.
      fire(tid, 3, 1);
      DataEj* second = nullptr;
      ASSERT_TRUE(qvtest::eventually([&] { return (second = take_held_task()) != nullptr; }));
      run_task(second);
      ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    } else {
      eje_on_node_dead(3);
      // The unfired producer is the sink's to drop with the run.
      DataEj* second = get_data_ej(tid, 3, 1);
      ASSERT_NE(second, nullptr);
      unreg_ejector(second);
      free_ejector(second);
    }
    ReadResult r;
    std::thread t = read_sink(s, false, r);
    t.join();
    EXPECT_EQ(r.err_no, err::SGA_MEM_FULL);
    EXPECT_EQ(r.level, ERR_ERROR);
    s.e->plan_nodes = nullptr;
    plan.clear();
  }
}

}  // namespace

namespace {

// ---- Transaction binding

// Notes the transaction its task runs under, then ends its output.
class TransEj : public DataEj {
 public:
  TransEj(const EjeArgs& a, TransCtl** seen) : DataEj(a, 846, 0, 0), seen_(seen) {}
  void execute(char*) override {
    *seen_ = curr_thd()->curr_trans;
    end_eject();
  }

 private:
  TransCtl** seen_;
};

// The task thread's own transaction block and the one bound after its task.
TransCtl* task_own = nullptr;
TransCtl* task_after = nullptr;

// As run_task, on a server thread with a transaction block of its own.
void run_trans_task(DataEj* e) {
  tasks_running++;
  std::thread([e] {
    {
      ThdScope thd;
      task_own = thd.trans();
      eje_task(e);
      task_after = curr_thd()->curr_trans;
    }
    tasks_running--;
  }).detach();
}

TEST_F(EjeTest, ATaskRunsUnderTheProxyOfItsHeadersTransactionAndItsOwnOneAfter) {
  static bool proxies = (init_trans_proxy(64, 1, false), true);
  ASSERT_TRUE(proxies);
  eje_queue_task = run_trans_task;
  struct Case {
    uint64_t root_id;  // of node 2; 0 binds nothing
    uint64_t tid;
  } cases[] = {{77, 1001}, {0, 1002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root_id);
    Sink s(c.tid, 2, 0, 1);
    TransCtl* seen = nullptr;
    auto* e = new TransEj(args(c.tid, 1, 2, 0, 6, 1), &seen);
    e->home_node = 2;
    e->trans.root_id = c.root_id;
    e->trans.i1 = 5;  // the root's command
    e->trans.h2 = ISO_READ_COMMITTED;
    reg_ejector(e);
    ReadResult r;
    std::thread t = read_sink(s, false, r);
    fire(c.tid, 1, 0);
    t.join();
    ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    EXPECT_EQ(r.err_no, 0);
    TransCtl* proxy = find_proxy_trans(2, c.root_id);
    if (c.root_id) {
      ASSERT_NE(proxy, nullptr);
      EXPECT_EQ(seen, proxy);
      EXPECT_EQ(proxy->cmd_no, 5u);
    } else {
      EXPECT_EQ(proxy, nullptr);
      EXPECT_EQ(seen, task_own);
    }
    EXPECT_EQ(task_after, task_own);
  }
  server_thread([](ThdScope&) { abort_proxy_trans(2, 77); }).join();
  EXPECT_EQ(find_proxy_trans(2, 77), nullptr);
}

// Runs under the creating session's transaction until let go or killed,
// noting whether its thread was bound to that transaction and interrupted.
class CallerTransEj : public DataEj {
 public:
  struct Seen {
    TransCtl* trans = nullptr;
    bool bound = false;
    std::atomic<bool> running{false};
    std::atomic<bool> go{false};
    bool interrupted = false;
  };
  CallerTransEj(const EjeArgs& a, Seen* seen) : DataEj(a, 846, 0, 0), seen_(seen) {}
  void execute(char*) override {
    Thd* thd = curr_thd();
    seen_->trans = thd->curr_trans;
    {
      MutexGuard op(trans_op_lock_of(thd->curr_trans));
      for (ThdLink* l = thd->curr_trans->thd_list.next; l != &thd->curr_trans->thd_list; l = l->next)
        if (l == &thd->trans_link) seen_->bound = true;
    }
    seen_->running = true;
    // Bounded: without the binding no kill ever reaches this thread.
    for (int n = 0; n < 3000 && !seen_->go; ++n) {
      if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) {
        seen_->interrupted = true;
        break;
      }
      usleep(1000);
    }
    end_eject();
  }

 private:
  Seen* seen_;
};

// A task of a statement of this node runs bound to the statement's
// transaction: a kill reaches it and waits for it before the abort, and the
// block has no thread of it left once the task ended.
TEST_F(EjeTest, ALocalTaskIsBoundToTheCallersTransactionOnlyWhileItRuns) {
  ensure_trans_runtime();
  eje_queue_task = run_trans_task;
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ends by itself");
    const uint64_t tid = killed ? 1012 : 1011;
    TransCtl* own = curr_thd()->curr_trans;
    TransCtl* caller = take_trans_ctl();
    bind_trans(caller);
    begin_trans(false);
    const uint64_t id = caller->id;
    Sink s(tid, 2, 0, 1);
    CallerTransEj::Seen seen;
    auto* e = new CallerTransEj(args(tid, 1, 2, 0, 6, 1), &seen);
    e->local = eje_thd_ctx();
    bind_trans(own);
    reg_ejector(e);
    ReadResult r;
    std::thread reader = read_sink(s, false, r);
    fire(tid, 1, 0);
    EXPECT_TRUE(qvtest::eventually([&] { return seen.running.load(); }));
    std::thread killer;
    if (killed) killer = server_thread([id](ThdScope&) { kill_root_trans(id); });
    else seen.go = true;
    reader.join();
    if (killer.joinable()) killer.join();
    EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    EXPECT_EQ(r.err_no, 0);
    EXPECT_EQ(seen.trans, caller);
    EXPECT_TRUE(seen.bound);
    EXPECT_EQ(seen.interrupted, killed);
    EXPECT_EQ(task_after, task_own);
    EXPECT_NE(caller->active, killed) << "aborted by the kill";
    {
      MutexGuard op(trans_op_lock_of(caller));
      EXPECT_TRUE(dl_empty(&caller->thd_list)) << "a thread of the ended task is still bound";
    }
    if (!killed) {
      bind_trans(caller);
      commit_trans(caller);
      bind_trans(own);
    }
    give_back_trans_ctl(caller);
  }
}


// Waits for a row lock that the test holds, with no time limit, under the
// creating session's transaction; notes the error that ended the wait.
class LockWaitEj : public DataEj {
 public:
  LockWaitEj(const EjeArgs& a, uint64_t row, std::atomic<int>* err) : DataEj(a, 846, 0, 0), row_(row), err_(err) {}
  void execute(char*) override {
    try {
      lock(row_, LOCK_S, -1);
      err_->store(0);
    } catch (const QVEx& e) {
      err_->store(e.err_no);
      throw;
    }
    end_eject();
  }

 private:
  uint64_t row_;
  std::atomic<int>* err_;
};

// The cancel of a run, or the end of its plan, while a task of it waits for
// a row lock wakes that wait as a kill does: the task ends, and the cancel's
// or the end's wait for it returns.
TEST_F(EjeTest, TheEndOrCancelOfARunEndsItsTasksLockWait) {
  ensure_trans_runtime();
  eje_queue_task = run_trans_task;
  struct Case {
    const char* what;
    uint64_t tid;
    bool cancel;  // else the end of the run's plan
  };
  const Case cases[] = {{"cancel", 1013, true}, {"end of the plan", 1014, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t row = obj_lock_id(LK_TAB_DATA, 7, static_cast<uint32_t>(c.tid));
    TransCtl* own = curr_thd()->curr_trans;
    TransCtl* holder = take_trans_ctl();
    bind_trans(holder);
    begin_trans(false);
    ASSERT_EQ(lock(row, LOCK_X, -1), LOCK_GRANTED);
    TransCtl* caller = take_trans_ctl();
    bind_trans(caller);
    begin_trans(false);
    std::atomic<int> err{-1};
    {
      Sink s(c.tid, 2, 0, 1);
      auto* e = new LockWaitEj(args(c.tid, 1, 2, 0, 6, 1), row, &err);
      e->local = eje_thd_ctx();
      bind_trans(own);
      reg_ejector(e);
      int waiting = lock_waiters();
      fire(c.tid, 1, 0);
      ASSERT_TRUE(qvtest::eventually([waiting] { return lock_waiters() == waiting + 1; }));
      if (c.cancel) {
        XVector<EjeNode> fired;
        fired.add(EjeNode{1, 1, 0});
        g_eje_ops.cancel(fired, 0, 4, c.tid);
        fired.clear();
      } else {
        wait_run_tasks(c.tid);
      }
      EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
      EXPECT_EQ(err.load(), err::ABORT);
      EXPECT_EQ(lock_waiters(), waiting);
    }
    for (TransCtl* t : {caller, holder}) {
      bind_trans(t);
      abort_trans(t);
      bind_trans(own);
      give_back_trans_ctl(t);
    }
  }
}

// A WITH item on one element keeps its rows in arrival order, and two
// readers reading by turns each see the whole sequence. Dropping the item
// twice is no error. (The spill file needs temporary stores: the parallel
// end-to-end tests read spilled items.)
TEST_F(EjeTest, AWithItemKeepsItsRowsInArrivalOrderForEveryReader) {
  const size_t row_len = make_row(0, 10).size();
  struct Case {
    uint64_t limit;  // bytes held in memory (0: max_hash_mem)
    bool spilled;
  } cases[] = {{0, false}, {2000 * row_len, false}};
  for (const Case& k : cases) {
    set_with_mem_limit(k.limit);
    uint64_t tid = g_eje_ops.new_tid();
    std::vector<RowBytes> rows;
    for (int i = 0; i < 2000; i++) rows.push_back(make_row(i, 10));
    reg_ejector(new GenEj(args(tid, 3, 9, 0, 6, 1), rows));
    curr_thd()->ws_counter = 0;
    PlannedInput input;
    MemCtx* ctx = curr_mem();
    Eval* cols[2] = {make_scan_data(ctx, &input, 0, TYPE_INTEGER), make_scan_data(ctx, &input, 1, TYPE_BINARY)};
    WithQry item(ctx, 2, cols, &input, 9);
    EjeLocal l;
    l.wksp_size = curr_thd()->ws_counter;
    l.input = &input;
    try {
      g_eje_ops.cre_with_qry_ej(nullptr, 0, 1, tid, 9, 1, l, &item);
      fire(tid, 3, 0);
      g_eje_ops.prepare_with_qry_ej(0, 1, tid, 9);
    } catch (const QVEx& e) {
      FAIL() << "error " << e.err_no << " at level " << e.level;
    }
    auto* q = dynamic_cast<WithQryEj*>(get_data_ej(tid, 9, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->spilled(), k.spilled) << k.limit;
    EXPECT_EQ(q->row_count(), 2000);
    std::vector<int32_t> a_ids, b_ids;
    {
      WithReadPos a, b;
      for (bool more = true; more;) {
        more = false;
        if (SRow* r = q->next_row(a)) {
          a_ids.push_back(row_id(r));
          more = true;
        }
        for (int twice = 0; twice < 2; twice++)
          if (SRow* r = q->next_row(b)) {
            b_ids.push_back(row_id(r));
            more = true;
          }
      }
      EXPECT_EQ(q->next_row(a), nullptr);
    }
    std::vector<int32_t> want(2000);
    for (int i = 0; i < 2000; i++) want[static_cast<size_t>(i)] = i;
    EXPECT_EQ(a_ids, want) << k.limit;
    EXPECT_EQ(b_ids, want) << k.limit;
    g_eje_ops.clean_with_qry_ej(0, 1, tid, 9);
    g_eje_ops.clean_with_qry_ej(0, 1, tid, 9);
    EXPECT_EQ(get_data_ej(tid, 9, 0), nullptr);
  }
  set_with_mem_limit(0);
}

// A WITH item whose fills wait for rows that never come (their producers
// given up) is dropped whole while its prepare still waits for every fill:
// by the drop of its run, or by the death of the run's node, whose handling
// does not wait for the fills. Each fill and the prepare end with the
// error, and the item's ejectors are freed once nothing uses them.
TEST_F(EjeTest, AWithItemWhoseFillsWaitIsDroppedWholeByItsRunsDropOrNodesDeath) {
  struct Case {
    const char* what;
    uint64_t tid;
    bool death;
    int err_no;
  };
  const Case cases[] = {{"drop of the run", g_eje_ops.new_tid(), false, err::ABORT},
                        {"death of the run's node", (5ull << 48) | 1200, true, err::NODE_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int live = eje_live();
    curr_thd()->ws_counter = 0;
    PlannedInput input;
    MemCtx* ctx = curr_mem();
    Eval* cols[1] = {make_scan_data(ctx, &input, 0, TYPE_INTEGER)};
    WithQry item(ctx, 1, cols, &input, 9);
    EjeLocal l;
    l.wksp_size = curr_thd()->ws_counter;
    l.input = &input;
    // Two elements of this node, one producer each that never sends.
    g_eje_ops.cre_with_qry_ej(nullptr, 0, 2, c.tid, 9, 1, l, &item);
    auto* q0 = dynamic_cast<WithQryEj*>(get_data_ej(c.tid, 9, 0));
    auto* q1 = dynamic_cast<WithQryEj*>(get_data_ej(c.tid, 9, 1));
    ASSERT_TRUE(q0 && q1);
    std::thread dropper([&] {
      EXPECT_TRUE(qvtest::eventually([&] { return waiting_on_input(q0) && waiting_on_input(q1); }));
      std::atomic<bool> done{false};
      std::thread drop([&] {
        if (c.death)
          eje_on_node_dead(5);
        else
          g_eje_ops.clean_with_qry_ej(0, 2, c.tid, 9);
        done = true;
      });
      EXPECT_TRUE(qvtest::eventually([&] { return done.load(); })) << "the drop waits for a fill it did not stop";
      if (!done) {
        // Unstuck by hand, so that the failure does not hang the suite.
        for (WithQryEj* q : {q0, q1}) {
          std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
          q->abort(err::ABORT);
        }
      }
      drop.join();
    });
    int got = 0;
    try {
      g_eje_ops.prepare_with_qry_ej(0, 2, c.tid, 9);
    } catch (const QVEx& e) {
      got = e.err_no;
    }
    dropper.join();
    EXPECT_EQ(got, c.err_no);
    EXPECT_TRUE(qvtest::eventually([&] {
      return get_data_ej(c.tid, 9, 0) == nullptr && get_data_ej(c.tid, 9, 1) == nullptr;
    }));
    EXPECT_TRUE(qvtest::eventually([live] { return eje_live() == live; }));
  }
}

// The drop of an item that a reference is reading waits for the reference,
// which stops at its next row (error 1 to its consumer), and only then
// frees the item's rows.
TEST_F(EjeTest, AWithItemsDropWaitsForTheReferenceReadingItWhichStops) {
  uint64_t tid = g_eje_ops.new_tid();
  std::vector<RowBytes> rows;
  for (int i = 0; i < 2000; i++) rows.push_back(make_row(i, 10));
  reg_ejector(new GenEj(args(tid, 3, 9, 0, 6, 1), rows));
  curr_thd()->ws_counter = 0;
  PlannedInput input;
  MemCtx* ctx = curr_mem();
  Eval* cols[2] = {make_scan_data(ctx, &input, 0, TYPE_INTEGER), make_scan_data(ctx, &input, 1, TYPE_BINARY)};
  WithQry item(ctx, 2, cols, &input, 9);
  WithRef ref(ctx, 0, nullptr, &item, nullptr, 5, 1);
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  l.input = &input;
  g_eje_ops.cre_with_qry_ej(nullptr, 0, 1, tid, 9, 1, l, &item);
  fire(tid, 3, 0);
  g_eje_ops.prepare_with_qry_ej(0, 1, tid, 9);
  auto* q = dynamic_cast<WithQryEj*>(get_data_ej(tid, 9, 0));
  ASSERT_NE(q, nullptr);
  // The reference's 2000 rows outgrow its window of two buffers: it waits
  // for credit while it holds the item.
  Sink s(tid, 7, 0, 1);
  g_eje_ops.cre_with_ref_ej(nullptr, PE{1, 0}, args(tid, 5, 7, 0, 6, 1), 9, l, &ref);
  DataEj* r = get_data_ej(tid, 5, 0);
  ASSERT_NE(r, nullptr);
  fire(tid, 5, 0);
  ASSERT_TRUE(qvtest::eventually([&] { return waiting_on_output(r, 0); }));
  std::atomic<bool> dropped{false};
  std::thread drop([&] {
    g_eje_ops.clean_with_qry_ej(0, 1, tid, 9);
    dropped = true;
  });
  // Claimed by the drop, but still there.
  ASSERT_TRUE(qvtest::eventually([&] {
    std::unique_lock<std::mutex> g;
    return find_with_qry(tid, 9, 0, g) == nullptr;
  }));
  EXPECT_EQ(get_data_ej(tid, 9, 0), q) << "the item went while its reference still held it";
  EXPECT_FALSE(dropped.load());
  // The consumer reads on: the reference stops at its next row.
  int read = 0, got = 0;
  std::thread consumer([&] {
    qvtest::ThdScope thd;
    try {
      while (s.e->get_srow(1)) read++;
    } catch (const QVEx& e) {
      got = e.err_no;
    }
  });
  consumer.join();
  drop.join();
  EXPECT_EQ(got, err::ABORT);
  EXPECT_LT(read, 2000);
  EXPECT_EQ(get_data_ej(tid, 9, 0), nullptr);
}

// A reference whose item was never prepared on its element fails with 1155
// at its consumer instead of reading nothing.
TEST_F(EjeTest, AWithReferenceWithoutItsItemFailsWith1155) {
  uint64_t tid = g_eje_ops.new_tid();
  Sink s(tid, 7, 0, 1);
  curr_thd()->ws_counter = 0;
  PlannedInput input;
  MemCtx* ctx = curr_mem();
  WithQry item(ctx, 0, nullptr, &input, 9);
  WithRef ref(ctx, 0, nullptr, &item, nullptr, 5, 1);
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  g_eje_ops.cre_with_ref_ej(nullptr, PE{1, 0}, args(tid, 5, 7, 0, 6, 1), 9, l, &ref);
  ReadResult r;
  std::thread t = read_sink(s, false, r);
  fire(tid, 5, 0);
  t.join();
  EXPECT_TRUE(r.ids.empty());
  EXPECT_EQ(r.err_no, err::EJE_CHAIN_FAILED);
}

}  // namespace

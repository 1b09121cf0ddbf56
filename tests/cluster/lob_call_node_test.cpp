// Large objects whose tablets' major copy lives on another node, between
// processes: a forked child is node 1 with a node database holding the LOB
// tablets; this process is node 2 and works on them through the LOB layer
// inside its transaction, the global-store records coming from a stand-in
// for the master. Then the calls themselves: a dead target, a store the node
// does not have, bodies whose counts do not agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_lob_calls.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/lob.h"
#include "storage/lob_redo.h"
#include "storage/lob_tablet.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"

namespace {

// Global stores of the LOB store list 21 -> 22 -> 23; 24 whose first copy is
// no longer the major one.
constexpr uint32_t G_HEAD = 21, G_SECOND = 22, G_THIRD = 23, G_MOVED = 24;
enum Stores { S_HEAD, S_SECOND, S_THIRD, S_OLD, S_NEW, S_COUNT };

constexpr int16_t RFC_TEST_STORES = 130;  // the local store numbers, S_COUNT u32
constexpr int16_t RFC_TEST_END = 131;     // ends the serving process
constexpr int16_t RFC_TEST_FREE = 132;    // u32 store -> u32 its free pages
constexpr int16_t RFC_TEST_LIE = 133;     // from now answers more than asked

class ServingDb : public HeapDbTest {
 public:
  ServingDb() { gsto_ = 0; }  // 16 blocks a tablet: 60 pages
  void TestBody() override {}
  void set_up_managers() override { init_lob_undo(); }
  void up() {
    SetUp();
    auto lob = [&](uint32_t g, int state) { return create_store(g, STO_TYPE_LOB, state, 0, 0, data_->space_id); };
    stores[S_HEAD] = lob(G_HEAD, STO_MAJOR);
    stores[S_SECOND] = lob(G_SECOND, STO_MAJOR);
    stores[S_THIRD] = lob(G_THIRD, STO_MAJOR);
    stores[S_OLD] = lob(G_MOVED, STO_REPLICA);
    stores[S_NEW] = lob(G_MOVED, STO_MAJOR);
  }
  void down() { TearDown(); }
  Store* stores[S_COUNT] = {};
};
ServingDb* serving = nullptr;

void on_test_stores(uint16_t, BodyReader&, BodyWriter& out) {
  for (Store* s : serving->stores) out.put_ui4(store_number(s));
}
void on_test_free(uint16_t, BodyReader& in, BodyWriter& out) {
  Store* s = get_store(in.ui4());
  BuffLatch b(latch_store_blk(s, 0, LOCK_S), REUSE_LATER);
  out.put_ui4(blk_get<uint32_t>(b->block, LOB_BMP_FREE));
}

// Answers one item or byte more than the call asked for: the block
// allocations (call and pipe) and the index run read by a call, and a
// read whose chunks go 10 bytes past the length asked.
void lie_more(uint16_t, BodyReader&, BodyWriter&) {
  set_rfc_handler(RFC_LOBLET_ALLOC_BLKS, [](uint16_t, BodyReader& in, BodyWriter& out) {
    LobBlksAt a{};
    in.get_any(&a, sizeof a);
    std::vector<uint64_t> pos(static_cast<size_t>(a.count) + 1, lob_pos(G_HEAD, 1, 0));
    out.put_i4(0);
    out.put_i4(a.count + 1);
    put_lob_poss(out, pos.data(), a.count + 1);
  });
  set_rfc_handler(RFC_LOBLET_GET_LOB_IDX, [](uint16_t, BodyReader& in, BodyWriter& out) {
    LobIdxAt a{};
    in.get_any(&a, sizeof a);
    std::vector<uint64_t> pos(static_cast<size_t>(a.count) + 1, lob_pos(G_HEAD, 1, 0));
    out.put_i4(0);
    put_lob_poss(out, pos.data(), a.count + 1);
  });
  set_rpc_service(RPC_LOBLET_ALLOC_BLKS, [](RpcPipe* p) {
    auto a = pipe_serve::read_val<LobBlksAt>(p);
    std::vector<uint64_t> pos(static_cast<size_t>(a.count) + 1, lob_pos(G_HEAD, 1, 0));
    pipe_serve::send_val<int32_t>(p, 0);
    pipe_serve::send_val<int32_t>(p, a.count + 1);
    rpc_send(p, pos.data(), 8 * pos.size());
  });
  // The request is not read: it is short and the pipe ends after the answer.
  set_rpc_service(RPC_LOBLET_READ_DATA, [](RpcPipe* p) {
    std::string bytes(60, 'x');
    for (int i = 0; i < 5; i++) {
      pipe_serve::send_val<int16_t>(p, 60);
      rpc_send(p, bytes.data(), bytes.size());
    }
    pipe_serve::send_val<int16_t>(p, 0);
  });
}

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2},
                        .node_num = 3,
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .before_open =
                            [] {
                              masters[0] = {1, 0};
                              master_grp_num = 1;
                            },
                        .handlers = [] {
                          register_lob_calls();
                          set_rfc_handler(RFC_TEST_STORES, on_test_stores);
                          set_rfc_handler(RFC_TEST_FREE, on_test_free);
                          set_rfc_handler(RFC_TEST_END, on_end_call);
                          set_rfc_handler(RFC_TEST_LIE, lie_more);
                        }});
}

// ---- The caller's side: global-store records as node 1, the master, has them.

GStore record(uint32_t n, uint32_t store, uint64_t lsn = 1, uint32_t head = 0) {
  GStore r{};
  r.gsto_no = n;
  r.link_no = head;
  r.obj_key = uint64_t{1} << 32 | 60;
  r.gsto_bits = static_cast<uint8_t>((head ? 0 : 1) | STO_TYPE_LOB << 1);
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  r.node_id[0] = 1;
  r.store_no[0] = store;
  r.lsn = lsn;
  return r;
}
std::map<uint32_t, GStore> master_recs;
GStore master_get(uint16_t, uint32_t n) { return master_recs.count(n) ? master_recs[n] : GStore{}; }
// The list grows by the next of 22 and 23.
GStore master_append(uint16_t, uint32_t head, uint32_t after) {
  uint32_t next = after + 1;
  if (head != G_HEAD || next > G_THIRD) return GStore{};
  master_recs[head].link_no = next;
  return master_recs[next];
}

// The calls this node makes, counted by kind.
std::map<std::string, int> calls;
int counted_alloc_pipe(uint16_t node, uint32_t store, uint64_t* out, int n, int& got) {
  calls["alloc pipe"]++;
  return rpc_loblet_alloc_blks(node, store, out, n, got);
}
int counted_alloc_call(uint16_t node, uint32_t store, uint64_t* out, int n, int& got) {
  calls["alloc call"]++;
  return rfc_loblet_alloc_blks(node, store, out, n, got);
}
int counted_open(uint16_t node, uint32_t store, int64_t id, LobCtl& ctl, bool for_change) {
  calls["open"]++;
  return rfc_loblet_open_lob(node, store, id, ctl, for_change);
}

void fill_remote_calls() {
  g_remote.rfc_get_gstore = master_get;
  g_remote.rfc_reget_gstore = master_get;
  g_remote.rfc_append_gstore = master_append;
  g_remote.rfc_loblet_open_lob = counted_open;
  g_remote.rfc_loblet_save_lob_ctl = rfc_loblet_save_lob_ctl;
  g_remote.rfc_loblet_alloc_blks = counted_alloc_call;
  g_remote.rpc_loblet_alloc_blks = counted_alloc_pipe;
  g_remote.rfc_loblet_init_meta = rfc_loblet_init_meta;
  g_remote.rfc_loblet_get_lob_meta_idx = rfc_loblet_get_lob_meta_idx;
  g_remote.rfc_loblet_reg_lob_idx = rfc_loblet_reg_lob_idx;
  g_remote.rfc_loblet_get_lob_idx = rfc_loblet_get_lob_idx;
  g_remote.rfc_loblet_free_blks = rfc_loblet_free_blks;
  g_remote.rpc_loblet_write_data = rpc_loblet_write_data;
  g_remote.rpc_loblet_read_data = rpc_loblet_read_data;
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 251) % 26);
  return s;
}

int64_t make(uint32_t head, const std::string& v) {
  LobCtl ctl{};
  create_lob(ctl, head, v.data(), static_cast<uint32_t>(v.size()), 0);
  return lob_id(ctl);
}

std::string read_part(int64_t id, uint32_t offset, int len) {
  std::string out(static_cast<size_t>(len), '\0');
  int got = read_lob(id, offset, out.data(), len);
  out.resize(static_cast<size_t>(got > 0 ? got : 0));
  return out;
}
std::string read_all(int64_t id) {
  LobCtl ctl{};
  open_lob(ctl, id, false);
  return read_part(id, 0, static_cast<int>(ctl.length));
}

uint32_t free_of(uint32_t store) {
  RfcCall c(1, RFC_TEST_FREE);
  c.args().put_ui4(store);
  return c.call().ui4();
}

TEST(LobCallNodes, LobsOfAnotherNodesTabletsAreMadeReadWrittenAndFreed) {
  LoopbackNodes nodes({1, 2});
  RemoteCalls saved_remote = g_remote;
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  quiesce_before_fork();
  ASSERT_TRUE(nodes.fork_node(1, [&] {
    start_child_log_writer();
    serving = new ServingDb;
    serving->up();
    init_trans_proxy(64, 2, false);
    become_node(1, nodes.port());
    serve_until_ended();
    serving->down();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }));
  g_my_node_id = 2;
  become_node(2, nodes.port());
  TransThd scope;
  init_gstore_mgr();
  fill_remote_calls();
  begin_trans(false);
  TransCtl* me = scope.trans();

  uint32_t st[S_COUNT];
  {
    RfcCall c(1, RFC_TEST_STORES);
    BodyReader& r = c.call();
    for (uint32_t& s : st) s = r.ui4();
  }
  master_recs[G_HEAD] = record(G_HEAD, st[S_HEAD]);
  master_recs[G_SECOND] = record(G_SECOND, st[S_SECOND], 1, G_HEAD);
  master_recs[G_THIRD] = record(G_THIRD, st[S_THIRD], 1, G_HEAD);
  cache_set_gstore(master_recs[G_HEAD]);
  // This node still names the old major copy; the master the new one.
  cache_set_gstore(record(G_MOVED, st[S_OLD]));
  master_recs[G_MOVED] = record(G_MOVED, st[S_NEW], 2);
  const uint32_t free_before = free_of(st[S_HEAD]);
  const int C = lob_page_data();

  // Objects of one page, of several and of more pages than a tablet has,
  // whose first allocation goes over the pipe.
  struct Made {
    const char* what;
    std::string value;
    int64_t id;
  } made[] = {
      {"in the first page", pattern(100, 1), 0},
      {"over several pages", pattern(5 * static_cast<size_t>(C) + 17, 2), 0},
      {"of 130 pages over three tablets", pattern(130 * static_cast<size_t>(C) - LOB_CTL_SIZE, 3), 0},
  };
  for (Made& m : made) {
    calls.clear();
    m.id = make(G_HEAD, m.value);
    EXPECT_EQ(static_cast<uint64_t>(m.id) >> 32, G_HEAD) << m.what;
    EXPECT_EQ(read_all(m.id), m.value) << m.what;
  }
  EXPECT_EQ(calls["alloc pipe"], 1) << "130 pages ask the first tablet over a pipe";
  EXPECT_GE(calls["alloc call"], 2) << "the 70 and 10 left, and the index page, each by a call";
  EXPECT_GT(calls["open"], 0);
  EXPECT_EQ(rtrans_stub_state(me, 1), 0) << "node 1 takes part in the transaction";

  // Reads ending inside a page, crossing pages, and of nothing.
  const Made& big = made[2];
  struct Part {
    uint32_t offset;
    int len;
  } parts[] = {{0, 0}, {10, C / 2}, {static_cast<uint32_t>(C) - 200, 3 * C + 5}, {63 * static_cast<uint32_t>(C), 2 * C}};
  for (const Part& p : parts)
    EXPECT_EQ(read_part(big.id, p.offset, p.len), big.value.substr(p.offset, static_cast<size_t>(p.len)))
        << "offset " << p.offset << " length " << p.len;

  // The index page holds the positions of pages 8 on: read one by one and
  // as a run, they agree.
  {
    LobCtl ctl{};
    open_lob(ctl, big.id, false);
    ASSERT_NE(ctl.idx1, 0u);
    std::vector<uint64_t> run(20);
    get_lob_poss(ctl, 8, run.data(), 20);
    uint16_t node;
    uint32_t no, split;
    get_major_info(lob_pos_gsto(ctl.idx1), node, no, split);
    for (int i : {0, 19}) {
      int64_t entry = 0;
      EXPECT_EQ(rfc_loblet_get_lob_meta_idx(node, no, ctl.idx1, i, entry), 0);
      EXPECT_EQ(static_cast<uint64_t>(entry), run[static_cast<size_t>(i)]) << "entry " << i;
    }
    EXPECT_NE(run[0], 0u);
  }

  // Written over and past its end, then cut: the held record is saved there.
  {
    LobCtl w{};
    open_lob(w, made[1].id, true);
    std::string more = pattern(3 * static_cast<size_t>(C), 4);
    write_lob(w, 50, more.data(), static_cast<int>(more.size()), 0);
    std::string want = made[1].value.substr(0, 50) + more;
    trunc_lob(w, static_cast<uint32_t>(want.size() - 7), 0);
    want.resize(want.size() - 7);
    EXPECT_EQ(read_all(made[1].id), want);
  }

  // A store whose first copy is no longer the major one: the record is
  // fetched again and the object made in the new one.
  int64_t moved = make(G_MOVED, pattern(300, 5));
  EXPECT_EQ(read_all(moved), pattern(300, 5));

  // Deleted, every page goes back to its tablet.
  for (const Made& m : made) delete_lob(m.id);
  EXPECT_EQ(free_of(st[S_HEAD]), free_before);
  EXPECT_EQ(free_of(st[S_SECOND]), free_before);
  EXPECT_EQ(free_of(st[S_THIRD]), free_before);

  // The calls themselves.
  uint64_t pos[2] = {lob_pos(G_HEAD, 1, 0), lob_pos(G_HEAD, 1, 1)};
  LobCtl ctl{};
  int got = 0;
  char buf[64];
  struct Step {
    const char* what;
    std::function<void()> run;
    Outcome want;
  } steps[] = {
      {"an open on a node not alive", [&] { rfc_loblet_open_lob(3, st[S_HEAD], big.id, ctl, false); },
       {err::NODE_FAILED, ERR_ERROR}},
      {"a save on node 0", [&] { rfc_loblet_save_lob_ctl(0, st[S_HEAD], &ctl, 0); }, {err::NODE_FAILED, ERR_ERROR}},
      {"a write on a node not alive", [&] { rpc_loblet_write_data(3, st[S_HEAD], pos, 1, "x", 1, got, 0); },
       {err::NODE_FAILED, ERR_ERROR}},
      {"an index page of a store the node does not have", [&] { rfc_loblet_init_meta(1, st[S_NEW] + 100, pos[0]); },
       {err::STORE_SWITCHING, ERR_SYSEX}},
      {"a read of a store the node does not have",
       [&] { rpc_loblet_read_data(1, st[S_NEW] + 100, pos, 1, buf, 10); }, {err::STORE_SWITCHING, ERR_SYSEX}},
      {"a pipe allocation of a store the node does not have",
       [&] {
         uint64_t out[128];
         rpc_loblet_alloc_blks(1, st[S_NEW] + 100, out, 128, got);
       },
       {err::STORE_SWITCHING, ERR_SYSEX}},
      {"a free whose length is not 8 a position",
       [&] {
         RfcCall c(1, RFC_LOBLET_FREE_BLKS);
         LobBlksAt a{st[S_HEAD], 2};
         c.args().put_any(&a, sizeof a);
         c.args().put_ui2(15);
         c.args().put_any(pos, 15);
         c.call();
       },
       {err::RFC_ARG, ERR_ERROR}},
      {"an index run longer than its body",
       [&] {
         RfcCall c(1, RFC_LOBLET_REG_LOB_IDX);
         LobIdxAt a{st[S_HEAD], static_cast<int64_t>(pos[0]), 0, 4};
         c.args().put_any(&a, sizeof a);
         c.args().put_ui2(32);
         c.args().put_any(pos, sizeof pos);
         c.call();
       },
       {err::RFC_ARG, ERR_ERROR}},
      {"an allocation of a negative count",
       [&] {
         RfcCall c(1, RFC_LOBLET_ALLOC_BLKS);
         LobBlksAt a{st[S_HEAD], -1};
         c.args().put_any(&a, sizeof a);
         c.call();
       },
       {err::RFC_ARG, ERR_ERROR}},
      {"a read of more positions than a tablet has",
       [&] {
         pipe_serve::OpenPipe p(1, RPC_LOBLET_READ_DATA);
         put_rtrans_pipe(p.get(), 1, me);
         pipe_serve::send_val(p.get(), LobReadAt{st[S_HEAD], 1 << 30});
         rpc_flush(p.get());
         pipe_serve::read_val<int16_t>(p.get());
       },
       {err::RFC_ARG, ERR_ERROR}},
      {"a write of more bytes than its positions hold",
       [&] {
         std::string data(2 * static_cast<size_t>(C), 'z');
         rpc_loblet_write_data(1, st[S_HEAD], pos, 1, data.data(), static_cast<int>(data.size()), got, 0);
       },
       {err::RFC_ARG, ERR_ERROR}},
  };
  for (const Step& s : steps) {
    Outcome o = outcome_of(s.run);
    EXPECT_EQ(o.err_no, s.want.err_no) << s.what;
    EXPECT_EQ(o.level, s.want.level) << s.what;
  }
  EXPECT_EQ(rtrans_stub_state(me, 3), -1) << "nothing sent to a node not alive";

  // A write to a replica answers 1132 and writes nothing; the data it does
  // not take (a tablet's worth of pages, many messages) is read past.
  {
    constexpr int K = 60;
    std::string data(K * static_cast<size_t>(C), 'r');
    uint64_t old_pos[K];
    for (int i = 0; i < K; i++) old_pos[i] = lob_pos(G_MOVED, 1 + i / 4, i % 4);
    int written = -1;
    EXPECT_EQ(rpc_loblet_write_data(1, st[S_OLD], old_pos, K, data.data(), static_cast<int>(data.size()), written, 0),
              err::NOT_MAJOR);
    EXPECT_EQ(written, 0);
    std::vector<uint64_t> out(5);
    EXPECT_EQ(rfc_loblet_alloc_blks(1, st[S_OLD], out.data(), 5, got), err::NOT_MAJOR);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(rfc_loblet_open_lob(1, st[S_OLD], moved, ctl, false), err::NOT_MAJOR);
    LobCtl zero{};
    EXPECT_EQ(memcmp(&ctl, &zero, sizeof ctl), 0) << "the record answered is zeros";
  }

  // A node answering more than asked is refused before a byte lands past
  // the room the caller gave.
  {
    RfcCall c(1, RFC_TEST_LIE);
    c.call();
  }
  {
    struct Over {
      const char* what;
      size_t room;                         // bytes the caller gives
      std::function<void(uint64_t*)> run;
    } overs[] = {
        {"a block allocation by a call", 32, [&](uint64_t* out) { rfc_loblet_alloc_blks(1, st[S_HEAD], out, 4, got); }},
        {"a block allocation by a pipe", 32, [&](uint64_t* out) { rpc_loblet_alloc_blks(1, st[S_HEAD], out, 4, got); }},
        {"an index run", 32, [&](uint64_t* out) { rfc_loblet_get_lob_idx(1, st[S_HEAD], pos[0], 0, out, 4); }},
        {"a read of 250 bytes answered with 300", 250,
         [&](uint64_t* out) { rpc_loblet_read_data(1, st[S_HEAD], pos, 2, reinterpret_cast<char*>(out), 250); }},
    };
    for (const Over& o : overs) {
      uint64_t room[40];
      memset(room, 0x5a, sizeof room);
      Outcome r = outcome_of([&] { o.run(room); });
      EXPECT_EQ(r.err_no, err::RFC_ARG) << o.what;
      EXPECT_EQ(r.level, ERR_ERROR) << o.what;
      const auto* b = reinterpret_cast<const uint8_t*>(room);
      EXPECT_TRUE(std::all_of(b + o.room, b + sizeof room, [](uint8_t x) { return x == 0x5a; }))
          << o.what << ": written past the room given";
    }
  }

  nodes.end_node(1, RFC_TEST_END);
  {
    MutexGuard op(trans_op_lock_of(me));
    free_rtrans_stubs(me);
  }
  abort_trans(me);
  clear_gstore_mgr();
  master_recs.clear();
  g_remote = saved_remote;
}

}  // namespace

// Store scans and row-position fetches that read another node: this
// process is node 2, a forked child is node 3 with a node database whose
// heap store holds a few thousand committed rows, beside a B-tree tablet,
// an index-organised tablet and an empty store. The scans here take their remote branch: every
// row comes once, a scan stopped after its first row ends the serving task
// and never held a writer of the scanned block up, a locking scan of a
// store that is not the major copy is refused with 1148 (a table scan
// retries 1000 times 100 ms apart, then fails with it), a store the node
// does not hold raises 847, a store left behind by a move is refused to
// any scan with 1148 (a table scan reads the store its record names once
// looked up again), a cluster-wide virtual table lists the rows of both
// nodes, and the tablet's look-ups answer as they do locally.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rowpos.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_unit_scan.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "exec/uscan_link.h"
#include "exec/vt_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/btree.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/iot.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/tree_rows.h"
#include "tests/support/cells.h"
#include "tests/support/server_proc.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int ROWS = 3000;
constexpr uint32_t GSTO_BT = 11, GSTO_EMPTY = 12, GSTO_IOT = 13;
constexpr int64_t IOT_ROWS = 50;
constexpr int16_t RFC_TEST_STORE = 130;   // -> u32 the heap store's number
constexpr int16_t RFC_TEST_END = 131;     // ends the serving process
constexpr int16_t RFC_TEST_UPDATE = 132;  // updates a row of each block, commits -> i32 result
constexpr int16_t RFC_TEST_PIPES = 133;   // -> i32 pipes open on the node
constexpr int16_t RFC_TEST_STATE = 134;   // i32 state of the heap store
constexpr int16_t RFC_TEST_DELAY_DROP = 135;  // the empty store's delayed drop
constexpr int32_t NODES_VTAB = 150;       // cluster-wide twin of table 105
constexpr int32_t NODES_VTAB_HERE = 105;

using tree_rows::Col;
using tree_rows::i64;
using tree_rows::KeyBuf;

std::string row_text(int i) {
  char b[128];
  snprintf(b, sizeof b, "row%05d-%080d", i, i);
  return b;
}

class ServingDb : public HeapDbTest {
 public:
  ServingDb() { chunk_blocks_ = 128; }
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    for (int i = 0; i < ROWS; i++) {
      ROWID rid{};
      Row* r = make_heap_row(curr_mem(), cells::record_of({cells::text_cell(row_text(i))}));
      ASSERT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0) << i;
      mc_free(r);
    }
    // A B-tree tablet over two BIGINT columns, and an empty heap store.
    bt_ = create_store(GSTO_BT, 0, STO_MAJOR, 0, 0, data_->space_id);
    mc_free(get_btlet_info(0, store_number(bt_), 2));
    uint8_t types[] = {TYPE_BIGINT, TYPE_BIGINT};
    uint64_t pos = 1;
    auto put = [&](const std::vector<Col>& cols, uint64_t at) {
      std::vector<uint8_t> e = tree_rows::leaf_entry(cols, at, 10);
      ASSERT_EQ(btlet_insert(bt_, reinterpret_cast<const BtLRow*>(e.data()), types, 2), 0);
    };
    for (auto [a, b] : std::vector<std::pair<int, int>>{{2, 5}, {2, 15}, {2, 25}, {3, 12}, {3, 30}})
      put({i64(a), i64(b)}, pos++);
    for (int i = 0; i < 5; i++) put({i64(7), i64(7)}, 100 + i);
    put({i64(8), std::nullopt}, 200);
    empty_ = create_store(GSTO_EMPTY, 0, STO_MAJOR, 0, 0, data_->space_id);
    // An index-organised tablet: BIGINT key k, text "v<k>".
    iot_ = create_store(GSTO_IOT, 0, STO_MAJOR, 0, 0, data_->space_id);
    const uint8_t key_types[] = {TYPE_BIGINT};
    for (int64_t k = 0; k < IOT_ROWS; k++) {
      ROWID rid{};
      BRow* r = make_iot_row(curr_mem(), cells::record_of({cells::fixed_cell(k), cells::text_cell("v" + std::to_string(k))}));
      ASSERT_EQ(insert_iot_row(iot_, r, key_types, 1, rid, 0), 0) << k;
    }
    commit_trans(ctl_);
    begin_trans(false);
  }
  void down() { TearDown(); }
  Store* store() const { return store_; }
  Store* bt() const { return bt_; }
  Store* empty() const { return empty_; }
  Store* iot() const { return iot_; }

 protected:
  void set_up_managers() override { init_iot_undo(); }

 private:
  Store* iot_ = nullptr;
  Store* bt_ = nullptr;
  Store* empty_ = nullptr;
};
ServingDb* serving = nullptr;

// The rows maker of the node table: one row, this node's id.
void node_row_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  rows.add(make_srow(ctx, cells::record_of({cells::of<int32_t>(my_node_id())})));
}

// Updates the first row of every block, wherever a scan stands; answers
// the first result that is not 0.
void on_update(uint16_t, BodyReader&, BodyWriter& out) {
  TransThd thd;
  begin_trans(false);
  int rc = 0;
  Store* s = serving->store();
  for (BlkNo b = 0; b <= store_hot_blk(s) && rc == 0; b++)
    rc = update_heap_row(s, b, 0, cells::record_of({cells::text_cell("changed", true)}), HEAP_INPLACE);
  commit_trans(thd.trans());
  out.put_i4(rc);
}

void become_node(uint16_t me, int port) {
  become_loopback_node(
      me, port,
      {.ids = {2, 3},
       .node_num = 4,
       .serve = SERVE_RFC | SERVE_RPC,
       .ctx = ServeCtx::trans,
       // Two messages in flight: a reader that stops reading stalls the server.
       .before_open = [] { clu_cfg.rpc_wind_num = 2; },
       .handlers = [] {
         register_unit_scans();
         register_rowpos_calls();
         register_vtab_maker(NODES_VTAB_HERE, node_row_maker);
         set_rfc_handler(RFC_TEST_STORE, [](uint16_t, BodyReader&, BodyWriter& out) {
           out.put_ui4(store_number(serving->store()));
           out.put_ui4(store_number(serving->bt()));
           out.put_ui4(store_number(serving->empty()));
           out.put_ui4(store_number(serving->iot()));
         });
         set_rfc_handler(RFC_TEST_END, on_end_call);
         set_rfc_handler(RFC_TEST_UPDATE, on_update);
         set_rfc_handler(RFC_TEST_PIPES, [](uint16_t, BodyReader&, BodyWriter& out) { out.put_i4(rpc_pipe_count()); });
         set_rfc_handler(RFC_TEST_STATE, [](uint16_t, BodyReader& in, BodyWriter&) {
           set_store_state(store_number(serving->store()), in.i4());
         });
         set_rfc_handler(RFC_TEST_DELAY_DROP, [](uint16_t, BodyReader&, BodyWriter&) {
           delay_drop_store(store_number(serving->empty()));
         });
       }});
}

int32_t remote_pipes() {
  RfcCall c(3, RFC_TEST_PIPES);
  return c.call().i4();
}

// The heap store's global record as this node caches it, naming copy
// (3, cached), and as the master answers it, naming (3, master) with a
// later LSN when that is another store; the master's answers and the
// pauses between retries counted, all put back at scope end.
struct MovingRecord {
  MovingRecord(uint32_t gsto, uint32_t cached, uint32_t master) {
    init_gstore_mgr();
    cache_set_gstore(record(gsto, cached, 1));
    answer = record(gsto, master, cached == master ? 1 : 2);
    regets = 0;
    pauses.clear();
    g_remote.rfc_reget_gstore = [](uint16_t, uint32_t) { return regets++, answer; };
    g_remote.rfc_get_gstore = [](uint16_t, uint32_t) { return answer; };
    store_retry_sleep_us = [](int us) { pauses.push_back(us); };
  }
  ~MovingRecord() {
    store_retry_sleep_us = saved_sleep;
    g_remote = saved_remote;
    clear_gstore_mgr();
  }
  MovingRecord(const MovingRecord&) = delete;
  MovingRecord& operator=(const MovingRecord&) = delete;
  static GStore record(uint32_t gsto, uint32_t store, uint64_t lsn) {
    GStore r{};
    r.gsto_no = gsto;
    r.link_no = gsto;
    r.gsto_bits = 1;
    set_gsto_copy_num(r, 1);
    set_gsto_copy_state(r, 0, GCPY_MAJOR);
    r.node_id[0] = 3;
    r.store_no[0] = store;
    r.lsn = lsn;
    return r;
  }
  static inline GStore answer{};
  static inline int regets = 0;
  static inline std::vector<int> pauses;
  RemoteCalls saved_remote = g_remote;
  decltype(store_retry_sleep_us) saved_sleep = store_retry_sleep_us;
};

// A scan built on this thread with a workspace of its own.
template <class S>
struct ScanRun {
  template <class... A>
  explicit ScanRun(A... args) : prep(), scan(args...), ws(static_cast<size_t>(curr_thd()->ws_counter) + 8, 0) {
    scan.init(ws.data());
  }
  ~ScanRun() {
    scan.stop(ws.data());
    scan.clean(ws.data());
  }
  struct Prep {
    Prep() { curr_thd()->ws_counter = 0; }
  } prep;
  S scan;
  std::vector<char> ws;
  char* w() { return ws.data(); }
  QVVar& col(int i) { return scan.region(w())->out_row[i]; }
};

TEST(UnitScanNodes, StoreScansOfAnotherNodeStreamItsRows) {
  LoopbackNodes nodes({2, 3});
  VtabMaker saved_maker = vtab_maker(NODES_VTAB_HERE);
  // The log's writer thread does not cross the fork: the parent's log is
  // started and flushed first, and the child runs a writer of its own.
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  ASSERT_TRUE(nodes.fork_db_node(
      3,
      [&] {
        serving = new ServingDb;
        serving->up();
        init_trans_proxy(64, 2, false);
        become_node(3, nodes.port());
      },
      [] { serving->down(); }));
  become_node(2, nodes.port());
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  TransThd scope;
  begin_trans(false);
  TransCtl* me = scope.trans();
  uint32_t store = 0, bt = 0, empty = 0, iot = 0;
  const uint32_t serving_gsto = 7;  // the heap store's global number (the fixture's)
  {
    RfcCall c(3, RFC_TEST_STORE);
    BodyReader& in = c.call();
    store = in.ui4();
    bt = in.ui4();
    empty = in.ui4();
    iot = in.ui4();
  }
  Field fields[1]{};
  fields[0].name = const_cast<char*>("C1");
  fields[0].type = sys_dtypes[TYPE_CHAR];
  Table table{};
  table.name = const_cast<char*>("T1");
  table.fields = fields;
  table.field_num = 1;
  MemCtx* m = curr_mem();
  int pipes_before = rpc_pipe_count();

  // Every row once, with a target and without.
  {
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    ScanRun<USeqScan> r(tg, 1, nullptr, false, true);
    r.scan.set_target(r.w(), 3, store);
    ASSERT_TRUE(r.scan.begin(r.w()));
    std::multiset<std::string> got;
    while (r.scan.next(r.w())) got.insert(std::string(static_cast<const char*>(var_bytes(&r.col(0))), var_len(&r.col(0))));
    EXPECT_EQ(got.size(), static_cast<size_t>(ROWS));
    std::set<std::string> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), got.size()) << "no row twice";
    EXPECT_EQ(got.count(row_text(0)), 1u);
    EXPECT_EQ(got.count(row_text(ROWS - 1)), 1u);
    EXPECT_FALSE(r.scan.next(r.w())) << "the end stays";
    EXPECT_EQ(rpc_pipe_count(), pipes_before) << "the pipe ended with its end mark";
  }
  {
    ScanRun<USeqScan> r(nullptr, 0, nullptr, false, false);
    r.scan.set_target(r.w(), 3, store);
    ASSERT_TRUE(r.scan.begin(r.w()));
    int n = 0;
    while (r.scan.next(r.w())) n++;
    EXPECT_EQ(n, ROWS);
  }

  // The index-source form: targets, then each row's writer id and delete
  // mark; the row image is built again from the column targets.
  {
    Eval* tg[] = {make_field_val(m, &table, PC_ROWPOS, 0, 0), make_field_val(m, &table, 0, 0, 0)};
    ScanRun<UISrcScan> r(tg, 2, nullptr);
    r.scan.image_from = 1;
    r.scan.set_target(r.w(), 3, store);
    ASSERT_TRUE(r.scan.begin(r.w()));
    std::set<std::string> got;
    std::set<int64_t> poss;
    while (r.scan.next(r.w())) {
      const Row* row = r.scan.row(r.w());
      ASSERT_NE(row, nullptr);
      SRow* image = const_cast<SRow*>(row_srow(row));
      ASSERT_EQ(srow_col_num(image), 1);
      int len = 0;
      const uint8_t* col = srow_col(image, 0, len);
      got.insert(std::string(reinterpret_cast<const char*>(col), static_cast<size_t>(len)));
      EXPECT_EQ(row_writer(row), r.scan.writer(r.w()));
      EXPECT_NE(r.scan.writer(r.w()), 0u);
      EXPECT_FALSE(r.scan.deleted(r.w()));
      EXPECT_EQ(static_cast<uint64_t>(r.scan.row_pos(r.w())) >> 32, serving_gsto);
      poss.insert(r.scan.row_pos(r.w()));
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(ROWS));
    EXPECT_EQ(poss.size(), static_cast<size_t>(ROWS)) << "one position a row";
    EXPECT_EQ(got.count(row_text(ROWS - 1)), 1u);
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }
  {
    ScanRun<UISrcScan> r(nullptr, 0, nullptr);
    r.scan.set_target(r.w(), 3, empty);
    ASSERT_TRUE(r.scan.begin(r.w()));
    EXPECT_FALSE(r.scan.next(r.w())) << "an empty store answers the end mark alone";
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }

  // One row read, the reader pauses: the block the server stands in can be
  // changed, and stopping ends the serving task.
  {
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    ScanRun<USeqScan> r(tg, 1, nullptr, false, true);
    r.scan.set_target(r.w(), 3, store);
    ASSERT_TRUE(r.scan.begin(r.w()));
    ASSERT_TRUE(r.scan.next(r.w()));
    int32_t rc = -1;
    {
      RfcCall c(3, RFC_TEST_UPDATE);
      rc = c.call().i4();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GE(remote_pipes(), 1) << "the server is still streaming";
    r.scan.stop(r.w());
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
    int left = 1;
    for (int i = 0; i < 500 && (left = remote_pipes()) != 0; i++) usleep(10000);
    EXPECT_EQ(left, 0) << "the serving task ended";
  }

  // A locking scan of a store that lost its major role is refused; a store
  // the node does not hold is being switched.
  {
    RfcCall c(3, RFC_TEST_STATE);
    c.args().put_i4(STO_REPLICA);
    c.call();
  }
  {
    ScanRun<USeqScan> r(nullptr, 0, nullptr, true, false);
    r.scan.set_target(r.w(), 3, store);
    EXPECT_FALSE(r.scan.begin(r.w()));
    EXPECT_EQ(r.scan.region(r.w())->err_no, err::STORE_MOVED);
    EXPECT_FALSE(r.scan.next(r.w()));
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }
  // A table scan FOR UPDATE of that store waits for the move: every
  // refusal is followed by a pause and a fresh look at the global store's
  // record, and after 1000 of them the statement fails with 1148.
  {
    MovingRecord rec(serving_gsto, store, store);
    table.first_gstore = serving_gsto;
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    ScanRun<SeqScan> r(m, &table, tg, 1, nullptr, nullptr, true, false);
    Outcome o = outcome_of([&] { r.scan.begin(r.w()); });
    EXPECT_EQ(o.err_no, err::STORE_MOVED);
    EXPECT_EQ(o.level, ERR_ERROR);
    EXPECT_EQ(MovingRecord::pauses.size(), 1000u);
    EXPECT_TRUE(std::all_of(MovingRecord::pauses.begin(), MovingRecord::pauses.end(),
                            [](int us) { return us == 100000; }));
    EXPECT_GE(MovingRecord::regets, 1000) << "the record looked up again after each refusal";
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }
  {
    RfcCall c(3, RFC_TEST_STATE);
    c.args().put_i4(STO_MAJOR);
    c.call();
  }
  {
    ScanRun<USeqScan> r(nullptr, 0, nullptr, false, false);
    r.scan.set_target(r.w(), 3, store + 1000);
    Outcome o = outcome_of([&] {
      r.scan.begin(r.w());
      r.scan.next(r.w());
    });
    EXPECT_EQ(o.err_no, err::STORE_SWITCHING);
  }

  // A cluster-wide virtual table: this node's row, then node 3's.
  {
    Field nf[1]{};
    nf[0].name = const_cast<char*>("NODEID");
    nf[0].type = sys_dtypes[TYPE_INTEGER];
    Table nodes{};
    nodes.name = const_cast<char*>("NODES");
    nodes.fields = nf;
    nodes.field_num = 1;
    nodes.db_id = 1;
    nodes.obj_id = NODES_VTAB;
    Eval* tg[] = {make_field_val(m, &nodes, 0, 0, 0)};
    ScanRun<VTScan> r(m, &nodes, tg, 1, nullptr, uint16_t{0}, uint8_t{0});
    ASSERT_TRUE(r.scan.begin(r.w()));
    std::vector<int32_t> ids;
    while (r.scan.next(r.w())) ids.push_back(cells::get<int32_t>(r.col(0)));
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }

  // An empty store: the opening byte 1, the end mark, the handler's zero.
  {
    RpcOpen p(3, RPC_USEQ_SCAN);
    uint64_t no_trans = 0;
    rpc_send(p.get(), &no_trans, sizeof no_trans);
    int32_t cs = 0;
    rpc_send(p.get(), &cs, sizeof cs);
    rpc_send(p.get(), &empty, sizeof empty);
    uint8_t rest[] = {0, 0, 0, 0, 0, 0, 0};  // no targets, no filter (tag 0), three flags
    rpc_send(p.get(), rest, sizeof rest);
    rpc_flush(p.get());
    uint8_t answer[7];
    rpc_read(p.get(), answer, sizeof answer);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 7), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0}));
  }

  // An index-organised tablet of node 3: every row, and a key range.
  {
    Field f[2]{};
    f[0].name = const_cast<char*>("K");
    f[0].type = sys_dtypes[TYPE_BIGINT];
    f[1].name = const_cast<char*>("V");
    f[1].type = sys_dtypes[TYPE_CHAR];
    Table t{};
    t.name = const_cast<char*>("IOT1");
    t.fields = f;
    t.field_num = 2;
    Eval* tg[] = {make_field_val(m, &t, 1, 0, 0)};
    char ws[16] = {};
    UScanRows rows{};
    QVVar out{};
    auto texts = [&](void* pipe) {
      std::vector<std::string> v;
      while (g_uscan_ops.read_row(&pipe, rows)) {
        uscan_decode_row(rows, &out, 1);
        v.push_back(std::string(static_cast<const char*>(var_bytes(&out)), var_len(&out)));
      }
      return v;
    };
    std::vector<std::string> all = texts(g_uscan_ops.uiot_scan(ws, 3, iot, 1, tg, nullptr, false));
    ASSERT_EQ(all.size(), static_cast<size_t>(IOT_ROWS));
    EXPECT_EQ(all.front(), "v0");
    EXPECT_EQ(all.back(), "v49");
    KeyBuf lo({i64(10)}, {TYPE_BIGINT}), hi({i64(19)}, {TYPE_BIGINT});
    std::vector<std::string> range = texts(g_uscan_ops.uiot_iscan(ws, 3, iot, 1, 1, tg, lo.key(), hi.key(), nullptr, false));
    ASSERT_EQ(range.size(), 10u);
    EXPECT_EQ(range.front(), "v10");
    EXPECT_EQ(range.back(), "v19");
    uscan_rows_free(rows);
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }

  // Row positions from the B-tree tablet of node 3.
  {
    std::vector<int> ty = {TYPE_BIGINT, TYPE_BIGINT};
    KeyBuf seven({i64(7)}, {TYPE_BIGINT}), three({i64(3)}, {TYPE_BIGINT}), none({i64(4)}, {TYPE_BIGINT});
    KeyBuf nul({i64(8), std::nullopt}, ty);
    KeyBuf lo({i64(1), i64(10)}, ty), hi({i64(3), i64(20)}, ty);
    KeyBuf lo8({i64(8), i64(0)}, ty), hi8open({i64(8), std::nullopt}, ty, {0, 1});
    XVector1K<long long> out;
    auto got = [&] {
      std::vector<long long> v;
      for (int i = 0; i < out.count; i++) v.push_back(out[i]);
      out.clear();
      return v;
    };
    struct Case {
      const char* what;
      std::function<bool()> ask;  // the stop flag where the code has one
      std::vector<long long> want;
      bool met;
    } cases[] = {
        {"equal key, stopping at 102", [&] { return clu::rpc_get_bt_rowposs1(3, bt, seven.key(), 2, 102, out); },
         {100, 101}, true},
        {"equal key, no stop", [&] { return clu::rpc_get_bt_rowposs1(3, bt, seven.key(), 2, -1, out); },
         {100, 101, 102, 103, 104}, false},
        {"key of no entry", [&] { return clu::rpc_get_bt_rowposs1(3, bt, none.key(), 2, -1, out); }, {}, false},
        {"a NULL item", [&] { return clu::rpc_get_bt_rowposs1(3, bt, nul.key(), 2, -1, out); }, {200}, false},
        {"range", [&] {
           clu::rpc_get_bt_rowposs(3, bt, lo.key(), hi.key(), 2, nullptr, out);
           return false;
         }, {2, 4}, false},
        {"range with an open high", [&] {
           clu::rpc_get_bt_rowposs(3, bt, lo8.key(), hi8open.key(), 2, nullptr, out);
           return false;
         }, {200}, false},
        {"runs of keys of one node", [&] {
           uint32_t stores[] = {bt, bt};
           Key* keys[] = {three.key(), seven.key()};
           clu::rpc_get_bt_rowposs3(3, stores, keys, 2, 2, out);
           return false;
         }, {4, 5, 100, 101, 102, 103, 104}, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.ask(), c.met);
      EXPECT_EQ(got(), c.want);
    }
    EXPECT_EQ(outcome_of([&] { clu::rpc_get_bt_rowposs1(3, bt + 1000, seven.key(), 2, -1, out); }).err_no,
              err::STORE_SWITCHING);
    out.clear();
    EXPECT_EQ(rpc_pipe_count(), pipes_before);

    // The served-only codes: a key list, and a tablet descriptor.
    {
      RpcOpen p(3, RPC_GET_BT_ROWPOSS2);
      std::vector<uint8_t> b(4, 0);  // character set 0
      auto put = [&](const void* v, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + n);
      };
      put(&bt, 4);
      int16_t cols = 2;
      put(&cols, 2);
      int32_t k = 2;
      put(&k, 4);
      put_wire_key(b, three.key());
      put_wire_key(b, seven.key());
      rpc_send(p.get(), b.data(), b.size());
      rpc_flush(p.get());
      int32_t n = 0;
      rpc_read(p.get(), &n, 4);
      EXPECT_EQ(n, 7);
      std::vector<long long> v(static_cast<size_t>(n > 0 ? n : 0));
      rpc_read(p.get(), v.data(), v.size() * 8);
      EXPECT_EQ(v, (std::vector<long long>{4, 5, 100, 101, 102, 103, 104}));
      p.stop();
    }
    {
      RpcOpen p(3, RPC_LOAD_BTLETS);
      int32_t req[] = {0, 2, 1, static_cast<int32_t>(bt)};
      rpc_send(p.get(), req, sizeof req);
      rpc_flush(p.get());
      uint32_t d = 0, end = 1;
      rpc_read(p.get(), &d, 4);
      ASSERT_GE(d, 8u);
      ASSERT_LT(d, 4096u);
      std::vector<uint8_t> desc(d);
      rpc_read(p.get(), desc.data(), d);
      rpc_read(p.get(), &end, 4);
      uint32_t gsto;
      memcpy(&gsto, desc.data(), 4);
      EXPECT_EQ(gsto, GSTO_BT);
      EXPECT_EQ(end, 0u);
      p.stop();
    }
  }

  // The empty store left behind by a move, its delayed drop pending: a
  // plain scan of it is refused with 1148 instead of reading it as the
  // copy, and a table scan whose cached record still names it reads every
  // row of the store the master's record names.
  {
    RfcCall c(3, RFC_TEST_DELAY_DROP);
    c.call();
  }
  {
    ScanRun<USeqScan> r(nullptr, 0, nullptr, false, false);
    r.scan.set_target(r.w(), 3, empty);
    EXPECT_FALSE(r.scan.begin(r.w()));
    EXPECT_EQ(r.scan.region(r.w())->err_no, err::STORE_MOVED);
    EXPECT_FALSE(r.scan.next(r.w()));
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }
  {
    MovingRecord rec(serving_gsto, empty, store);
    table.first_gstore = serving_gsto;
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    {
      ScanRun<SeqScan> r(m, &table, tg, 1, nullptr, nullptr, false, false);
      ASSERT_TRUE(r.scan.begin(r.w()));
      int rows = 0;
      while (r.scan.next(r.w())) rows++;
      EXPECT_EQ(rows, ROWS) << "the rows of the moved copy";
    }
    EXPECT_EQ(MovingRecord::regets, 1) << "the record looked up once more";
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }

  nodes.end_node(3, RFC_TEST_END);
  {
    MutexGuard op(trans_op_lock_of(me));
    free_rtrans_stubs(me);
  }
  abort_trans(me);
  register_vtab_maker(NODES_VTAB_HERE, saved_maker);
}

}  // namespace

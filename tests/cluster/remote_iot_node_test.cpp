// Index-organised table rows whose tablet's major copy lives on another
// node, between processes: node 1 (a forked child) holds the tablet store;
// this process is node 2, opens the table's key index over it (the tablet's
// descriptor comes from node 1) and works on the rows through the table
// layer's entry points inside its transactions, whose commit and rollback
// reach node 1's proxies over the cluster transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_iot_calls.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_split_calls.h"
#include "cluster/clu_tablet_calls.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr uint32_t G_TABLET = 21;
constexpr int16_t RFC_TEST_STORE = 130;   // the tablet's local store number
constexpr int16_t RFC_TEST_SPLITS = 131;  // -> i32 split requests node 1 took

class ServingDb : public HeapDbTest {
 public:
  ServingDb() { gsto_ = 0; }
  void TestBody() override {}
  void set_up_managers() override { init_iot_undo(); }
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    tablet = create_store(G_TABLET, 0, STO_MAJOR, 0, 0, data_->space_id);
    // The fixture's own transaction is not the serving threads'.
    commit_trans(ctl_);
  }
  Store* tablet = nullptr;
};
ServingDb* serving = nullptr;

class CallerDb : public HeapDbTest {
 public:
  CallerDb() { gsto_ = 0; }
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  }
  void down() { TearDown(); }
  TransCtl* trans() { return ctl_; }
};

void on_test_store(uint16_t, BodyReader&, BodyWriter& out) { out.put_ui4(store_number(serving->tablet)); }

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RBC | SERVE_CLU_MSG,
                        .ctx = ServeCtx::trans,
                        .before_open =
                            [] {
                              masters[0] = {1, 0};
                              master_grp_num = 1;
                            },
                        .handlers = [] {
                          register_iot_calls();
                          register_tablet_calls();
                          register_rtrans_msgs();
                          g_rtrans_net.send = rtrans_post;
                        }});
}

// ---- The caller's side: the tablet's record as node 1, the master, has it.

std::map<uint32_t, GStore> master_recs;
GStore master_get(uint16_t, uint32_t n) { return master_recs.count(n) ? master_recs[n] : GStore{}; }

GStore record(uint32_t n, uint32_t store) {
  GStore r{};
  r.gsto_no = n;
  r.obj_key = uint64_t{1} << 32 | 50;
  r.gsto_bits = 1;
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  r.node_id[0] = 1;
  r.store_no[0] = store;
  r.lsn = 1;
  return r;
}

void fill_remote_calls() {
  g_remote.rfc_get_gstore = master_get;
  g_remote.rfc_reget_gstore = master_get;
  g_remote.rbc_get_lets = clu::rbc_get_lets;
  g_remote.rfc_get_let_info = clu::rfc_get_let_info;
  g_remote.rfc_copy_iot_vi = rfc_copy_iot_vi;
  g_remote.rfc_copy_iot_ai = rfc_copy_iot_ai;
  g_remote.rfc_iot_chk_uk = rfc_iot_chk_uk;
  g_remote.rfc_iot_chk_fk = rfc_iot_chk_fk;
  g_remote.rfc_import_iot_row = rfc_import_iot_row;
  g_remote.rfc_insert_iot_row = rfc_insert_iot_row;
  g_remote.rfc_update_iot_row = rfc_update_iot_row;
  g_remote.rfc_copy_delete_iot_row = rfc_copy_delete_iot_row;
  g_remote.rfc_delete_iot_row = rfc_delete_iot_row;
}

// Keys longer than a cell's inline room travel after the key record.
std::string key_of(int k) { return "key-" + std::to_string(1000 + k); }

Record* row_rec(const std::string& key, const std::string& val) {
  return cells::record_of({cells::text_cell(key), cells::text_cell(val)});
}

const std::string NULL_VAL = "(null)";

// The value column of the row at rid: "" when there is no row, NULL_VAL
// for a NULL.
std::string val_at(Table* t, ROWID rid, bool visible = true) {
  QVVar c{};
  load_iot_row(t, rid, &c, visible);
  std::string s;
  if (var_present(&c)) {
    auto* srow = reinterpret_cast<SRow*>(static_cast<uint8_t*>(const_cast<void*>(var_bytes(&c))) + ROW_PREFIX);
    if (srow_head(srow) & SROW_DELETED) s = "(deleted)";
    else if (srow_is_null(srow, 1)) s = NULL_VAL;
    else {
      int len = 0;
      const uint8_t* b = srow_col(srow, 1, len);
      s.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
    }
  }
  var_release(&c);
  return s;
}

// What a new transaction of this node sees, committed at once.
template <class F>
auto by_other(F f) {
  decltype(f()) out{};
  std::thread([&] {
    TransThd other;
    begin_trans(false);
    out = f();
    commit_trans(nullptr);
  }).join();
  return out;
}

int holders(Index* x, const std::string& key) {
  ProbeKey k({cells::bytes_cell(key)});
  return iot_check_unique(x, k.key);
}

// Node 1's tablet as node 2 knows it: its store number asked of node 1,
// the record the master has, and a table of one key column over it.
struct RemoteTablet {
  uint32_t store = 0;
  Table table{};
  qvtest::IndexPtr pk;
  Index* x = nullptr;
  RemoteTablet() {
    {
      RfcCall c(1, RFC_TEST_STORE);
      store = c.call().ui4();
    }
    master_recs[G_TABLET] = record(G_TABLET, store);
    cache_set_gstore(master_recs[G_TABLET]);
    table.db_id = 1;
    table.obj_id = 50;
    table.tab_kind = 1;
    table.acl_mask = ~0u;
    pk = qvtest::make_test_index(g_mem, &table, 1, "PK_R", true, {{0, TYPE_CHAR}});
    x = pk.get();
    x->is_primary = true;
  }
  // Opens the key index over the tablet, whose descriptor comes from node 1.
  bool open() {
    if (open_iotidx_parti(x, 0, G_TABLET) != 1) return false;
    x->valid = true;
    table.iot_index = x;
    return true;
  }
};

TEST(RemoteIotNodes, RowsOfATabletOnAnotherNodeFollowTheCallersTransaction) {
  LoopbackNodes nodes({1, 2});
  int port = nodes.port();
  RemoteCalls saved_remote = g_remote;
  RTransNet saved_net = g_rtrans_net;

  ASSERT_TRUE(nodes.fork_node(1, [port] {
    serving = new ServingDb;
    serving->up();
    RtransLines lines;
    become_node(1, port);
    set_rfc_handler(RFC_TEST_STORE, on_test_store);
    for (;;) pause();  // until killed
  }));

  CallerDb db;
  g_my_node_id = 2;
  db.up();
  {
    RtransLines lines;
    become_node(2, port);
    init_gstore_mgr();
    fill_remote_calls();
    TransCtl* me = db.trans();
    RemoteTablet rt;
    uint32_t store = rt.store;
    Table& table = rt.table;
    Index* x = rt.x;
    ASSERT_TRUE(rt.open()) << "the descriptor from node 1";

    // Own changes are seen at once, another transaction's after the commit.
    ROWID one = insert_iot_table(&table, row_rec(key_of(1), "one"), 0);
    ROWID two = insert_iot_table(&table, row_rec(key_of(2), "two"), 0);
    EXPECT_EQ(static_cast<uint64_t>(one.pos) >> 32, G_TABLET);
    EXPECT_NE(one.aux, two.aux) << "row ids of node 1's inserts";
    EXPECT_EQ(rtrans_stub_state(me, 1), 0) << "node 1 takes part";
    EXPECT_EQ(val_at(&table, one), "one");
    EXPECT_EQ(by_other([&] { return val_at(&table, one); }), "") << "not committed";
    EXPECT_EQ(holders(x, key_of(1)), 1);
    EXPECT_EQ(holders(x, key_of(3)), 0);

    // A second row of a key is refused; the statement's rollback takes it
    // back on node 1.
    create_savepoint("dup");
    EXPECT_EQ(err_of([&] { insert_iot_table(&table, row_rec(key_of(1), "again"), 0); }), err::DUP_VAL_ON_INDEX);
    rollback_trans_to("dup");
    EXPECT_EQ(holders(x, key_of(1)), 1);
    commit_trans(me);
    EXPECT_EQ(by_other([&] { return val_at(&table, one); }), "one");

    // Updates keep the row id (a column set to NULL too) or, for a new key,
    // move the row; a delete leaves no row.
    begin_trans(false);
    QVVar null_mark{};
    null_mark.cap = CAP_MODIFIED;
    EXPECT_EQ(update_iot_table_row(&table, one, cells::record_of({QVVar{}, null_mark}), 0).aux, one.aux);
    EXPECT_EQ(val_at(&table, one), NULL_VAL);
    ROWID moved = update_iot_table_row(&table, two, cells::record_of({cells::text_cell(key_of(5), true), QVVar{}}), 0);
    EXPECT_NE(moved.aux, two.aux);
    EXPECT_EQ(val_at(&table, moved), "two") << "the other columns come from node 1's image";
    EXPECT_EQ(holders(x, key_of(2)), 0);
    EXPECT_EQ(holders(x, key_of(5)), 1);
    delete_iot_table_row(&table, moved, 0);
    EXPECT_EQ(val_at(&table, moved), "");
    EXPECT_EQ(holders(x, key_of(5)), 0);
    commit_trans(me);
    EXPECT_EQ(by_other([&] { return val_at(&table, one); }), NULL_VAL);
    EXPECT_EQ(by_other([&] { return holders(x, key_of(5)); }), 0);

    // A rollback undoes node 1's insert, update and delete.
    begin_trans(false);
    ROWID three = insert_iot_table(&table, row_rec(key_of(3), "three"), 0);
    update_iot_table_row(&table, one, cells::record_of({QVVar{}, cells::text_cell("ONE", true)}), 0);
    EXPECT_EQ(val_at(&table, one), "ONE");
    delete_iot_table_row(&table, one, 0);
    abort_trans(me);
    EXPECT_EQ(by_other([&] { return val_at(&table, one); }), NULL_VAL);
    EXPECT_EQ(by_other([&] { return val_at(&table, three); }), "");
    EXPECT_EQ(by_other([&] { return holders(x, key_of(3)); }), 0);

    // An import stores the row outside the transaction; its key check is
    // the transaction's.
    begin_trans(false);
    BRow* imported = make_iot_row(curr_mem(), row_rec(key_of(7), "imported"));
    EXPECT_EQ(err_of([&] { import_iot_table(&table, imported, 0); }), 0);
    EXPECT_EQ(holders(x, key_of(7)), 1);
    EXPECT_EQ(err_of([&] { import_iot_table(&table, imported, 0); }), err::DUP_VAL_ON_INDEX);
    mc_free(imported);
    commit_trans(me);

    // Calls to a node that is not alive fail with 1125 before anything is
    // sent or registered.
    begin_trans(false);
    ROWID rid{};
    BRow* row = make_iot_row(curr_mem(), row_rec(key_of(9), "nine"));
    Outcome dead = outcome_of([&] { rfc_insert_iot_row(3, store, row, x->key_types, 1, rid, 0); });
    EXPECT_EQ(dead.err_no, err::NODE_FAILED);
    EXPECT_EQ(dead.level, ERR_ERROR);
    EXPECT_EQ(rtrans_stub_state(me, 3), -1) << "node 3 never takes part";

    // Bodies the server cannot take are refused whole.
    struct Case {
      const char* name;
      int16_t code;
      std::function<void(BodyWriter&)> body;
      int err_no;
    };
    const std::string probe = key_of(1);
    auto ref = [&](int16_t blk, uint64_t id) {
      return [=](BodyWriter& w) { put_iot_row_ref(w, IotRowRef{store, blk, 0, id}); };
    };
    const Case cases[] = {
        {"a well-formed image call", RFC_COPY_IOT_AI, ref(0, 1), 0},
        {"a block outside the chunk", RFC_COPY_IOT_AI, ref(-1, 1), ERR_RFC_ARG},
        {"a row id over 48 bits", RFC_COPY_IOT_VI, ref(0, uint64_t{1} << 48), ERR_RFC_ARG},
        {"a store node 1 does not have", RFC_COPY_IOT_VI,
         [&](BodyWriter& w) { put_iot_row_ref(w, IotRowRef{store + 100, 0, 0, 1}); }, err::STORE_SWITCHING},
        {"a row whose length says more than it holds", RFC_INSERT_IOT_ROW,
         [&](BodyWriter& w) {
           w.put_i4(0);
           w.put_ui4(store);
           w.put_i2(0);
           int len = brow_len(brow_bytes(row));
           w.put_ui2(static_cast<uint16_t>(len + 1));
           w.put_any(row, static_cast<size_t>(len));
           w.put_ui1(0);
         },
         ERR_RFC_ARG},
        {"no key column types", RFC_INSERT_IOT_ROW,
         [&](BodyWriter& w) {
           w.put_i4(0);
           w.put_ui4(store);
           w.put_i2(0);
           put_brow(w, row);
           w.put_ui1(0);
           w.put_ui2(0);
         },
         ERR_RFC_ARG},
        {"a key check over no column", RFC_IOT_CHK_UK,
         [&](BodyWriter& w) {
           ProbeKey k({cells::bytes_cell(probe)});
           w.put_i4(0);
           w.put_ui4(store);
           put_key_record(w, k.key);
           w.put_i2(0);
         },
         ERR_RFC_ARG},
        {"a charset that names none", RFC_IOT_CHK_FK, [&](BodyWriter& w) { w.put_i4(-5); }, ERR_RFC_ARG},
    };
    for (const Case& c : cases) {
      Outcome o = outcome_of([&] {
        RowCall call(1, c.code);
        c.body(call.args());
        call.call.call();
      });
      EXPECT_EQ(o.err_no, c.err_no) << c.name;
    }
    // Key checks against a store node 1 does not have fail at level 7,
    // never as "no row of the key".
    for (auto* check : {rfc_iot_chk_uk, rfc_iot_chk_fk}) {
      ProbeKey k({cells::bytes_cell(probe)});
      Outcome o = outcome_of([&] { check(1, store + 100, k.key, 1); });
      EXPECT_EQ(o.err_no, err::STORE_SWITCHING);
      EXPECT_EQ(o.level, ERR_SYSEX);
    }
    mc_free(row);
    // The refused calls changed nothing: the transaction goes on.
    EXPECT_EQ(val_at(&table, one), NULL_VAL);
    commit_trans(me);

    close_btidx(x);
    nodes.stop_transport();
  }
  clear_gstore_mgr();
  master_recs.clear();
  db.down();
  set_msg_handler(MSG_RTRANS, nullptr, false);
  g_remote = saved_remote;
  g_rtrans_net = saved_net;
}

// Node 1 as the master of a tablet that stays full: every insert answers
// 47 and every split request finds nothing to do (as when another split
// came first).
std::atomic<int> split_asks{0};
void on_full_insert(uint16_t, BodyReader&, BodyWriter& out) {
  put_sync_nodes(out, SyncNodes{});
  ROWID rid{-1, static_cast<int64_t>(IOT_NO_ROW_ID)};
  out.put_any(&rid, sizeof rid);
  out.put_i4(err::DISK_SPACE);
}
void on_split_ask(uint16_t, BodyReader& in, BodyWriter&) {
  SysSplitAsk a = get_sys_split(in, LetFamily::iot);
  if (a.gsto == G_TABLET) split_asks++;
}

TEST(RemoteIotNodes, ARowThatStillFindsItsTabletFullAfter100SplitsFailsWith47) {
  LoopbackNodes nodes({1, 2});
  int port = nodes.port();
  RemoteCalls saved_remote = g_remote;
  RTransNet saved_net = g_rtrans_net;

  // The redo log of the test before this one is idle before the fork.
  quiesce_before_fork();
  ASSERT_TRUE(nodes.fork_node(1, [port] {
    start_child_log_writer();
    serving = new ServingDb;
    serving->up();
    RtransLines lines;
    become_node(1, port);
    set_rfc_handler(RFC_TEST_STORE, on_test_store);
    set_rfc_handler(RFC_INSERT_IOT_ROW, on_full_insert);
    set_rfc_handler(sys_split_code(LetFamily::iot), on_split_ask);
    set_rfc_handler(RFC_TEST_SPLITS, [](uint16_t, BodyReader&, BodyWriter& out) { out.put_i4(split_asks.load()); });
    for (;;) pause();  // until killed
  }));

  CallerDb db;
  g_my_node_id = 2;
  db.up();
  {
    RtransLines lines;
    become_node(2, port);
    init_gstore_mgr();
    fill_remote_calls();
    g_remote.rfc_sys_split_let = clu::rfc_sys_split_let;
    TransCtl* me = db.trans();
    RemoteTablet rt;
    Table& table = rt.table;
    Index* x = rt.x;
    ASSERT_TRUE(rt.open());

    Outcome o = outcome_of([&] { insert_iot_table(&table, row_rec(key_of(1), "one"), 0); });
    EXPECT_EQ(o.err_no, err::DISK_SPACE);
    EXPECT_EQ(o.level, ERR_ERROR);
    {
      RfcCall c(1, RFC_TEST_SPLITS);
      EXPECT_EQ(c.call().i4(), 100) << "splits asked of the master before giving up";
    }
    abort_trans(me);
    close_btidx(x);
    nodes.stop_transport();
  }
  clear_gstore_mgr();
  master_recs.clear();
  db.down();
  set_msg_handler(MSG_RTRANS, nullptr, false);
  g_remote = saved_remote;
  g_rtrans_net = saved_net;
}

}  // namespace

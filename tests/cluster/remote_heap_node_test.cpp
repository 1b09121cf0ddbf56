// Table rows whose store's major copy lives on another node, between
// processes: node 1 (a forked child) holds the heap stores; this process is
// node 2 and works on them through the table layer's entry points inside its
// transactions, whose commit, rollback and savepoint controls reach node 1's
// proxies over the cluster transport. Node 3 (a second child) is a root that
// dies while its proxy on node 1 holds a row lock; at the end node 1 dies
// under one of node 2's transactions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_row_pipes.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/rtrans_wire.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "stmt/qv_table.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/server_proc.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Global stores: 7 the rows of the transaction cases; 9 filled up front,
// followed by 10; 11 whose first copy is no longer the major one.
constexpr uint32_t G_ROWS = 7, G_FULL = 9, G_NEXT = 10, G_MOVED = 11;
enum Stores { S_ROWS, S_FULL, S_NEXT, S_OLD, S_NEW, S_COUNT };

constexpr int16_t RFC_TEST_STORES = 130;  // the local store numbers, S_COUNT u32
constexpr int16_t RFC_TEST_FILL = 132;    // fills a store in a committed transaction
constexpr int16_t RFC_TEST_ROWS = 133;    // a store's committed row count
constexpr int16_t RFC_TEST_DEAD = 134;    // the transaction steps of a node's death
constexpr int16_t RFC_TEST_PROXY = 135;   // whether the proxy of (node, root id) exists

class ServingDb : public HeapDbTest {
 public:
  ServingDb() { gsto_ = G_ROWS; }
  void TestBody() override {}
  void set_up_managers() override { init_heap_undo(); }
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    stores[S_ROWS] = store_;
    stores[S_FULL] = create_store(G_FULL, 0, STO_MAJOR, 0, 0, data_->space_id);
    stores[S_NEXT] = create_store(G_NEXT, 0, STO_MAJOR, 0, 0, data_->space_id);
    stores[S_OLD] = create_store(G_MOVED, 0, STO_REPLICA, 0, 0, data_->space_id);
    stores[S_NEW] = create_store(G_MOVED, 0, STO_MAJOR, 0, 0, data_->space_id);
    // The fixture's own transaction is not the serving threads'.
    commit_trans(ctl_);
  }
  void down() { TearDown(); }
  Store* stores[S_COUNT] = {};
};
ServingDb* serving = nullptr;

// This node's database: the roots' undo and commit records.
class CallerDb : public HeapDbTest {
 public:
  CallerDb() { gsto_ = 0; }
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }
  TransCtl* trans() { return ctl_; }
};

Row* row_of(const std::string& s) { return make_heap_row(curr_mem(), cells::record_of({cells::bytes_cell(s)})); }
Record* rec_of(const std::string& s, bool changed = false) {
  return cells::record_of({cells::text_cell(s, changed)});
}

void on_test_stores(uint16_t, BodyReader&, BodyWriter& out) {
  for (Store* s : serving->stores) out.put_ui4(store_number(s));
}
void on_test_fill(uint16_t, BodyReader& in, BodyWriter& out) {
  Store* s = get_store(in.ui4());
  begin_trans(false);
  int n = 0;
  ROWID rid{};
  // Big rows first, then rows no smaller than the one the caller stores.
  for (size_t len : {1500, 1})
    while (n < 100000 && insert_heap_row(s, row_of(std::string(len, 'f')), 0, rid, 0) == 0) n++;
  commit_trans(nullptr);
  out.put_i4(n);
}
void on_test_rows(uint16_t, BodyReader& in, BodyWriter& out) { out.put_ui4(get_store(in.ui4())->row_num); }
void on_test_proxy(uint16_t, BodyReader& in, BodyWriter& out) {
  uint16_t node = in.ui2();
  out.put_ui1(find_proxy_trans(node, in.ui8()) ? 1 : 0);
}
void on_test_dead(uint16_t, BodyReader& in, BodyWriter&) {
  uint16_t node = in.ui2();
  clu_nodes[node].state = NODE_DYING;
  mark_dead_proxy(node);
  trans_on_node_dead(node);
}

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .before_open =
                            [] {
                              masters[0] = {1, 0};
                              master_grp_num = 1;
                            },
                        .handlers = [] {
                          register_row_calls();
                          register_row_pipes();
                          register_rtrans_msgs();
                          g_rtrans_net.send = rtrans_post;
                        }});
}

// ---- The callers' side: global-store records, the master's answers.

GStore record(uint32_t n, uint32_t store, uint64_t lsn = 1, uint32_t head = 0) {
  GStore r{};
  r.gsto_no = n;
  r.link_no = head;
  r.obj_key = uint64_t{1} << 32 | 50;
  r.gsto_bits = head ? 0 : 1;
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  r.node_id[0] = 1;
  r.store_no[0] = store;
  r.lsn = lsn;
  return r;
}
std::map<uint32_t, GStore> master_recs;  // what node 1, the master, answers
GStore master_get(uint16_t, uint32_t n) { return master_recs.count(n) ? master_recs[n] : GStore{}; }
GStore master_append(uint16_t, uint32_t head, uint32_t) {
  master_recs[head].link_no = G_NEXT;
  return master_recs[G_NEXT];
}

void fill_remote_calls() {
  g_remote.rfc_get_gstore = master_get;
  g_remote.rfc_reget_gstore = master_get;
  g_remote.rfc_append_gstore = master_append;
  g_remote.rfc_copy_heap_vi = rfc_copy_heap_vi;
  g_remote.rfc_copy_heap_ai = rfc_copy_heap_ai;
  g_remote.rfc_heap_chk_uk = rfc_heap_chk_uk;
  g_remote.rfc_heap_chk_fk = rfc_heap_chk_fk;
  g_remote.rfc_import_heap_row = rfc_import_heap_row;
  g_remote.rfc_insert_heap_row = rfc_insert_heap_row;
  g_remote.rfc_update_heap_row = rfc_update_heap_row;
  g_remote.rfc_copy_delete_heap_row = rfc_copy_delete_heap_row;
}

Table table_of(uint32_t head) {
  Table t{};
  t.db_id = 1;
  t.obj_id = 50;
  t.first_gstore = head;
  t.HOTSPOT_NUM = 1;
  t.tab_kind = TAB_HEAP;
  t.acl_mask = ~0u;
  return t;
}

// The serialised row of an image or a row: "" for none.
std::string srow_of(const QVVar& cell) {
  if (!var_present(&cell)) return "";
  const auto* r = static_cast<const Row*>(var_bytes(&cell));
  return std::string(reinterpret_cast<const char*>(row_srow(r)), srow_len(row_srow(r)));
}
std::string srow_of(const std::string& text) {
  Row* r = row_of(text);
  std::string s(reinterpret_cast<const char*>(row_srow(r)), srow_len(row_srow(r)));
  mc_free(r);
  return s;
}
const std::string NULL_ROW = "(null)";

// The row at rid as the current transaction sees it.
std::string seen(Table* t, ROWID rid) {
  QVVar c{};
  load_table_vi_row(t, rid, &c);
  std::string s = srow_of(c);
  if (var_present(&c) && srow_is_null(row_srow(static_cast<const Row*>(var_bytes(&c))), 0)) s = NULL_ROW;
  var_release(&c);
  return s;
}
// The same for a new transaction of this node, committed at once.
std::string seen_by_other(Table* t, ROWID rid) {
  std::string s = "error";
  std::thread([&] {
    TransThd other;
    begin_trans(false);
    try {
      s = seen(t, rid);
    } catch (const QVEx& e) {
      s = "error " + std::to_string(e.err_no);
    }
    commit_trans(nullptr);
  }).join();
  return s;
}

uint32_t rows_of(uint32_t store) {
  RfcCall c(1, RFC_TEST_ROWS);
  c.args().put_ui4(store);
  return c.call().ui4();
}

// What node 3 did before it died.
struct Node3Done {
  ROWID updated, inserted;
  uint64_t trans_id;
};

// Node 3: a root that updates one row of node 1 and inserts another, says
// so through the pipe and waits to be killed.
[[noreturn]] void run_dying_root(int port, int go_fd, int done_fd) {
  {
    struct Go {
      ROWID rid;
      GStore rec;
    } go{};
    if (read(go_fd, &go, sizeof go) != static_cast<ssize_t>(sizeof go)) _exit(3);
    become_node(3, port);
    TransThd scope;
    init_gstore_mgr();
    cache_set_gstore(go.rec);
    fill_remote_calls();
    begin_trans(false);
    Table t = table_of(G_ROWS);
    Node3Done out{};
    out.updated = update_heap_table_row(&t, go.rid, nullptr, rec_of("by node 3", true), 0);
    out.inserted = insert_heap_table(&t, rec_of("node 3's row"), 0);
    out.trans_id = scope.trans()->id;
    if (write(done_fd, &out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
    for (;;) pause();
  }
}

TEST(RemoteHeapNodes, TableRowsOnAnotherNodeFollowTheCallersTransaction) {
  // Whatever ends the test, the children go with it.
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  RemoteCalls saved_remote = g_remote;
  RTransNet saved_net = g_rtrans_net;

  // Children first: a process with threads is not forked.
  ASSERT_TRUE(nodes.fork_node(1, [port] {
    serving = new ServingDb;
    serving->up();
    g_def_lock_timeout = 1;  // a remote import's wait for its store, in seconds
    RtransLines lines;
    become_node(1, port);
    set_rfc_handler(RFC_TEST_STORES, on_test_stores);
    set_rfc_handler(RFC_TEST_FILL, on_test_fill);
    set_rfc_handler(RFC_TEST_ROWS, on_test_rows);
    set_rfc_handler(RFC_TEST_DEAD, on_test_dead);
    set_rfc_handler(RFC_TEST_PROXY, on_test_proxy);
    for (;;) pause();  // until killed
  }));
  int go_pipe[2], done_pipe[2];
  ASSERT_EQ(pipe(go_pipe), 0);
  ASSERT_EQ(pipe(done_pipe), 0);
  ASSERT_TRUE(nodes.fork_node(3, [&] { run_dying_root(port, go_pipe[0], done_pipe[1]); }));

  CallerDb db;
  g_my_node_id = 2;  // the roots' node, from their first block on
  db.up();
  {
    RtransLines lines;
    become_node(2, port);
    init_gstore_mgr();
    fill_remote_calls();
    TransCtl* me = db.trans();

    uint32_t st[S_COUNT];
    {
      RfcCall c(1, RFC_TEST_STORES);
      BodyReader& r = c.call();
      for (uint32_t& s : st) s = r.ui4();
    }
    master_recs[G_ROWS] = record(G_ROWS, st[S_ROWS]);
    master_recs[G_FULL] = record(G_FULL, st[S_FULL]);
    master_recs[G_NEXT] = record(G_NEXT, st[S_NEXT], 1, G_FULL);
    cache_set_gstore(master_recs[G_ROWS]);
    cache_set_gstore(master_recs[G_FULL]);
    // This node still names the old major copy; the master the new one.
    cache_set_gstore(record(G_MOVED, st[S_OLD]));
    master_recs[G_MOVED] = record(G_MOVED, st[S_NEW], 2);

    Table rows = table_of(G_ROWS), full = table_of(G_FULL), moved = table_of(G_MOVED);
    QVVar null_mark{};
    null_mark.cap = CAP_MODIFIED;

    // An import goes to node 1 outside the transaction, before the
    // transaction touched node 1.
    Row* imported = row_of("imported");
    EXPECT_EQ(err_of([&] { import_heap_table(&rows, imported, 0); }), 0);

    // An import after an insert of the same transaction: its proxy on node 1
    // holds the store IX to its end, which the import's X, taken outside the
    // transaction, waits for. The wait ends with 33; the statement fails and
    // the transaction goes on. After the commit the import stores its row
    // (the refused one left no lock behind).
    ROWID before_import = insert_heap_table(&rows, rec_of("before import"), 0);
    EXPECT_EQ(err_of([&] { import_heap_table(&rows, imported, 0); }), err::LOCK_TIMEOUT);
    EXPECT_EQ(seen(&rows, before_import), srow_of("before import"));
    commit_trans(me);
    EXPECT_EQ(seen_by_other(&rows, before_import), srow_of("before import"));
    begin_trans(false);
    EXPECT_EQ(err_of([&] { import_heap_table(&rows, imported, 0); }), 0);
    mc_free(imported);

    // Own changes are seen at once, another transaction's only after its
    // commit.
    ROWID one = insert_heap_table(&rows, rec_of("one"), 0);
    ROWID two = insert_heap_table(&rows, rec_of("two"), 0);
    EXPECT_EQ(one.pos >> 32, G_ROWS);
    EXPECT_EQ(seen(&rows, one), srow_of("one"));
    one = update_heap_table_row(&rows, one, nullptr, cells::record_of({null_mark}), 0);
    EXPECT_EQ(seen(&rows, one), NULL_ROW) << "a column set to NULL";
    delete_heap_table_row(&rows, two, 0);
    EXPECT_EQ(seen(&rows, two), "");
    EXPECT_EQ(seen_by_other(&rows, one), "") << "not committed";
    EXPECT_EQ(rtrans_stub_state(me, 1), 0) << "node 1 takes part";
    commit_trans(me);
    EXPECT_EQ(seen_by_other(&rows, one), NULL_ROW);
    EXPECT_EQ(seen_by_other(&rows, two), "");

    // Key checks over rows of node 1, by the caller's rules.
    begin_trans(false);
    ROWID four = insert_heap_table(&rows, rec_of("four"), 0);
    {
      ProbeKey key_four({cells::bytes_cell("four")}), key_none({cells::bytes_cell("none")});
      const int col0[] = {0};
      XVector1K<long long> poss;
      poss.add(one.pos);
      poss.add(four.pos);
      EXPECT_EQ(heap_major_check_key(G_ROWS, poss, 0, 2, key_four.key, col0, false), 1);
      EXPECT_EQ(heap_major_check_key(G_ROWS, poss, 0, 2, key_four.key, col0, true), 1);
      EXPECT_EQ(heap_major_check_key(G_ROWS, poss, 0, 2, key_none.key, col0, false), 0);
      poss.clear();
    }
    commit_trans(me);

    // A rollback reaches node 1, also past a savepoint made before node 1
    // took part.
    begin_trans(false);
    create_savepoint("before");
    ROWID three = insert_heap_table(&rows, rec_of("three"), 0);
    rollback_trans_to("before");
    EXPECT_EQ(seen(&rows, three), "");
    ROWID six = insert_heap_table(&rows, rec_of("six"), 0);
    update_heap_table_row(&rows, four, nullptr, rec_of("FOUR", true), 0);
    abort_trans(me);
    EXPECT_EQ(seen_by_other(&rows, six), "");
    EXPECT_EQ(seen_by_other(&rows, three), "");
    EXPECT_EQ(seen_by_other(&rows, four), srow_of("four"));

    // Rollback to a savepoint made while node 1 took part.
    begin_trans(false);
    ROWID five = insert_heap_table(&rows, rec_of("five"), 0);
    create_savepoint("s");
    ROWID seven = insert_heap_table(&rows, rec_of("seven"), 0);
    update_heap_table_row(&rows, four, nullptr, rec_of("FOUR", true), 0);
    delete_heap_table_row(&rows, one, 0);
    rollback_trans_to("s");
    EXPECT_EQ(seen(&rows, seven), "");
    EXPECT_EQ(seen(&rows, four), srow_of("four"));
    EXPECT_EQ(seen(&rows, one), NULL_ROW);
    EXPECT_EQ(seen(&rows, five), srow_of("five"));
    commit_trans(me);
    EXPECT_EQ(seen_by_other(&rows, five), srow_of("five"));
    EXPECT_EQ(seen_by_other(&rows, seven), "");
    EXPECT_EQ(seen_by_other(&rows, four), srow_of("four"));
    EXPECT_EQ(seen_by_other(&rows, one), NULL_ROW);

    // The same operations over pipes follow the transaction alike.
    {
      RemoteCalls by_calls = g_remote;
      g_remote.rfc_copy_heap_vi = rpc_copy_heap_vi;
      g_remote.rfc_copy_heap_ai = rpc_copy_heap_ai;
      g_remote.rfc_insert_heap_row = rpc_insert_heap_row;
      g_remote.rfc_update_heap_row = rpc_update_heap_row;
      g_remote.rfc_copy_delete_heap_row = rpc_copy_delete_heap_row;
      begin_trans(false);
      ROWID p1 = insert_heap_table(&rows, rec_of("piped one"), 0);
      ROWID p2 = insert_heap_table(&rows, rec_of("piped two"), 0);
      EXPECT_EQ(p1.pos >> 32, G_ROWS);
      EXPECT_EQ(seen(&rows, p1), srow_of("piped one"));
      p1 = update_heap_table_row(&rows, p1, nullptr, rec_of("PIPED ONE", true), 0);
      EXPECT_EQ(seen(&rows, p1), srow_of("PIPED ONE"));
      delete_heap_table_row(&rows, p2, 0);
      EXPECT_EQ(seen(&rows, p2), "");
      EXPECT_EQ(seen_by_other(&rows, p1), "") << "not committed";
      commit_trans(me);
      EXPECT_EQ(seen_by_other(&rows, p1), srow_of("PIPED ONE"));
      EXPECT_EQ(seen_by_other(&rows, p2), "");
      begin_trans(false);
      ROWID p3 = insert_heap_table(&rows, rec_of("piped three"), 0);
      update_heap_table_row(&rows, p1, nullptr, rec_of("again", true), 0);
      EXPECT_EQ(rtrans_stub_state(me, 1), 0) << "node 1 takes part through the pipes";
      // The before image over a pipe and over a call agree.
      {
        RowPos at = unpack_row_pos(p1.pos);
        QVVar by_pipe{}, by_call{};
        rpc_copy_heap_bi(1, st[S_ROWS], at.blk, at.slot, &by_pipe);
        rfc_copy_heap_bi(1, st[S_ROWS], at.blk, at.slot, &by_call);
        EXPECT_EQ(srow_of(by_pipe), srow_of(by_call));
        EXPECT_EQ(srow_of(by_pipe), srow_of("PIPED ONE"));
        var_release(&by_pipe);
        var_release(&by_call);
      }
      abort_trans(me);
      EXPECT_EQ(seen_by_other(&rows, p3), "");
      EXPECT_EQ(seen_by_other(&rows, p1), srow_of("PIPED ONE"));

      // A store node 1 does not have, and requests the services refuse.
      begin_trans(false);
      QVVar cell{};
      Outcome o = outcome_of([&] { rpc_copy_heap_vi(1, st[S_ROWS] + 1000, 0, 0, &cell); });
      EXPECT_EQ(o.err_no, err::STORE_SWITCHING);
      EXPECT_EQ(o.level, ERR_SYSEX);
      auto refused = [&](uint16_t code, const std::function<void(RpcPipe*)>& body) {
        return err_of([&] {
          pipe_serve::OpenPipe p(1, code);
          put_rtrans_pipe(p.get(), 1, me);
          body(p.get());
          rpc_flush(p.get());
          pipe_serve::read_val<int32_t>(p.get());
          p.stop();
        });
      };
      EXPECT_EQ(refused(RPC_COPY_HEAP_AI, [&](RpcPipe* p) { pipe_serve::send_val(p, PipeRowAt{int32_t(st[S_ROWS]), -1, 0}); }),
                err::RFC_ARG)
          << "a block outside the chunk";
      EXPECT_EQ(refused(RPC_INSERT_HEAP_ROW,
                        [&](RpcPipe* p) {
                          pipe_serve::send_val<int32_t>(p, int32_t(st[S_ROWS]));
                          pipe_serve::send_val<int32_t>(p, 40);
                          std::string junk(40, 'j');
                          rpc_send(p, junk.data(), junk.size());
                          pipe_serve::send_val<int32_t>(p, 0);
                        }),
                err::RFC_ARG)
          << "bytes that are no row";
      EXPECT_EQ(refused(RPC_UPDATE_HEAP_ROW,
                        [&](RpcPipe* p) {
                          pipe_serve::send_val(p, PipeRowAt{int32_t(st[S_ROWS]), 0, 0});
                          pipe_serve::send_val<int16_t>(p, 0);
                          pipe_serve::send_val<int16_t>(p, 2);
                          pipe_serve::send_val<int16_t>(p, 3);
                        }),
                err::RFC_ARG)
          << "more items than cells";
      abort_trans(me);
      EXPECT_EQ(seen_by_other(&rows, p1), srow_of("PIPED ONE")) << "nothing changed";
      g_remote = by_calls;
    }

    // A store answered full, and one answered moved: the row is stored once,
    // in the store that follows, and in the new major copy.
    {
      RfcCall c(1, RFC_TEST_FILL);
      c.args().put_ui4(st[S_FULL]);
      EXPECT_GT(c.call().i4(), 0);
    }
    uint32_t filled = rows_of(st[S_FULL]);
    begin_trans(false);
    ROWID after_full = insert_heap_table(&full, rec_of("after full"), 0);
    ROWID after_move = insert_heap_table(&moved, rec_of("after move"), 0);
    commit_trans(me);
    EXPECT_EQ(after_full.pos >> 32, G_NEXT);
    EXPECT_EQ(after_move.pos >> 32, G_MOVED);
    EXPECT_EQ(rows_of(st[S_FULL]), filled);
    EXPECT_EQ(rows_of(st[S_NEXT]), 1u);
    EXPECT_EQ(rows_of(st[S_OLD]), 0u);
    EXPECT_EQ(rows_of(st[S_NEW]), 1u);
    EXPECT_EQ(seen_by_other(&moved, after_move), srow_of("after move"));

    // Node 3 dies with its changes on node 1 uncommitted: node 1's
    // recovery rolls its proxy back and ends it (the latest images show it).
    struct {
      ROWID rid;
      GStore rec;
    } go{four, master_recs[G_ROWS]};
    ASSERT_EQ(write(go_pipe[1], &go, sizeof go), static_cast<ssize_t>(sizeof go));
    Node3Done by3{};
    ASSERT_EQ(read(done_pipe[0], &by3, sizeof by3), static_cast<ssize_t>(sizeof by3));
    auto latest = [&](ROWID rid) {
      std::string s = "error";
      std::thread([&] {
        TransThd other;
        begin_trans(false);
        QVVar c{};
        if (err_of([&] { load_table_ai_row(&rows, rid, &c); }) == 0) s = srow_of(c);
        if (var_present(&c) && (srow_head(row_srow(static_cast<const Row*>(var_bytes(&c)))) & SROW_DELETED))
          s = "(deleted)";
        var_release(&c);
        commit_trans(nullptr);
      }).join();
      return s;
    };
    auto proxy_of_3 = [&] {
      RfcCall c(1, RFC_TEST_PROXY);
      c.args().put_ui2(3);
      c.args().put_ui8(by3.trans_id);
      return c.call().ui1();
    };
    EXPECT_EQ(by3.updated.pos, four.pos);
    EXPECT_EQ(latest(four), srow_of("by node 3"));
    EXPECT_EQ(latest(by3.inserted), srow_of("node 3's row"));
    EXPECT_EQ(proxy_of_3(), 1);
    nodes.kill_node(3);
    {
      RfcCall c(1, RFC_TEST_DEAD);
      c.args().put_ui2(3);
      c.call();
    }
    EXPECT_EQ(proxy_of_3(), 0);
    EXPECT_EQ(latest(four), srow_of("four"));
    EXPECT_EQ(latest(by3.inserted), "(deleted)");
    EXPECT_EQ(seen_by_other(&rows, four), srow_of("four"));

    // Node 1 dies under a transaction that wrote there: the statement and the
    // commit fail with 1125, a rollback ends the transaction and the next
    // one runs.
    begin_trans(false);
    begin_command(false);
    insert_heap_table(&rows, rec_of("lost"), 0);
    nodes.kill_node(1);
    g_udp->on_node_dead(1);
    rfc_on_node_dead(1);
    mark_dead_proxy(1);
    trans_on_node_dead(1);
    EXPECT_EQ(err_of([] { end_command(); }), err::NODE_FAILED);
    EXPECT_EQ(err_of([&] { commit_trans(me); }), err::NODE_FAILED);
    EXPECT_TRUE(me->active) << "left for the rollback";
    EXPECT_EQ(err_of([&] { abort_trans(me); }), 0);
    EXPECT_FALSE(me->active);
    begin_trans(false);
    EXPECT_EQ(err_of([&] { commit_trans(me); }), 0);

    nodes.stop_transport();
  }
  close(go_pipe[0]);
  close(go_pipe[1]);
  close(done_pipe[0]);
  close(done_pipe[1]);
  clear_gstore_mgr();
  master_recs.clear();
  db.down();
  set_msg_handler(MSG_RTRANS, nullptr, false);
  g_remote = saved_remote;
  g_rtrans_net = saved_net;
}

}  // namespace

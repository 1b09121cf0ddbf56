// Page-change mirroring between processes: node 1 (a forked child) holds the
// major copy of a heap store, node 3 (another child) its replica copy; this
// process is node 2 and changes rows through the table layer inside its
// transactions. Node 1 sends every change to node 3, node 3 applies it under
// the proxy of node 2's transaction and answers node 2, whose statement end
// and commit wait for the answers. After each commit both copies have equal
// LSN, last block and row counts. At the end node 3 dies before it answers:
// the statement fails with 1125 once the death is handled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_dsync.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_setup.h"
#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/dsync.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store_copy.h"
#include "storage/tmp_store.h"
#include "stmt/qv_table.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/dsync_apply.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr uint32_t G_ROWS = 7;
constexpr int16_t RFC_TEST_STORE = 130;   // the copy of G_ROWS: number, last block, rows, deleted, LSN
constexpr int16_t RFC_TEST_MIRROR = 131;  // node 1: its copy's replica (u16 node, u32 store), duplicates (u8 mask)

// A node's database with one store of G_ROWS, the major or the replica copy.
class CopyDb : public HeapDbTest {
 public:
  explicit CopyDb(int state) : state_(state) { gsto_ = G_ROWS; }
  void TestBody() override {}
  void set_up_managers() override { init_heap_undo(); }
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    if (state_ != STO_MAJOR) set_store_state(store_number(store_), state_);
    commit_trans(ctl_);
  }
  Store* copy() { return store_; }

 private:
  int state_;
};
CopyDb* served = nullptr;

void on_test_store(uint16_t, BodyReader&, BodyWriter& out) {
  Store* s = served->copy();
  out.put_ui4(store_number(s));
  out.put_i4(store_hot_blk(s));
  out.put_ui4(s->row_num);
  out.put_ui4(s->del_num);
  out.put_ui8(store_lsn(s));
}
void on_test_mirror(uint16_t, BodyReader& in, BodyWriter&) {
  Store* s = served->copy();
  s->mirror_nid[0] = in.ui2();
  s->mirror_sto[0] = in.ui4();
  s->dup_mask = in.ui1();
}

struct CopyInfo {
  uint32_t store;
  int32_t hot;
  uint32_t rows, dels;
  uint64_t lsn;
};
CopyInfo copy_of(uint16_t node) {
  RfcCall c(node, RFC_TEST_STORE);
  BodyReader& r = c.call();
  CopyInfo i{};
  i.store = r.ui4();
  i.hot = r.i4();
  i.rows = r.ui4();
  i.dels = r.ui4();
  i.lsn = r.ui8();
  return i;
}

// The remote-transaction lines and the apply lines of this process, each
// served by threads with a transaction of their own, until destroyed.
class Lines {
 public:
  Lines() {
    init_trans_proxy(64, 2, false);
    init_dsync_lines(4, false);
    for (int i = 0; i < rtrans_line_num(); i++)
      threads_.emplace_back([this, i] {
        TransThd thd;
        while (!stop_) rtrans_line_step(i, 20);
      });
    for (int i = 0; i < dsync_line_num(); i++)
      threads_.emplace_back([this, i] {
        TransThd thd;
        while (!stop_) dsync_line_step(i, 20);
      });
  }
  ~Lines() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RMC | SERVE_CLU_MSG,
                        .ctx = ServeCtx::trans,
                        .before_open =
                            [] {
                              masters[0] = {1, 0};
                              master_grp_num = 1;
                            },
                        .handlers = [] {
                          register_row_calls();
                          register_rtrans_msgs();
                          g_rtrans_net.send = rtrans_post;
                          register_dsync_hooks();
                          register_dsync_msgs();
                        }});
}

// A child serving one copy until killed.
void serve_copy(int port, uint16_t me, int state) {
  served = new CopyDb(state);
  served->up();
  Lines lines;
  become_node(me, port);
  set_rfc_handler(RFC_TEST_STORE, on_test_store);
  set_rfc_handler(RFC_TEST_MIRROR, on_test_mirror);
  for (;;) pause();
}

class CallerDb : public HeapDbTest {
 public:
  CallerDb() { gsto_ = 0; }
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }
  TransCtl* trans() { return ctl_; }
  // A temporary space for a duplicate.
  void temp_space() {
    make_space("TEMP1", TEMP_SPACE, 16);
    init_tmp_store_mgr();
  }
};

// Node 1's copy is mirrored to (node, store) and to the duplicates of mask.
void mirror_to(uint16_t node, uint32_t store, uint8_t dups = 0) {
  RfcCall c(1, RFC_TEST_MIRROR);
  c.args().put_ui2(node);
  c.args().put_ui4(store);
  c.args().put_ui1(dups);
  c.call();
}

GStore record(uint32_t store) {
  GStore r{};
  r.gsto_no = G_ROWS;
  r.obj_key = uint64_t{1} << 32 | 50;
  r.gsto_bits = 1;
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  r.node_id[0] = 1;
  r.store_no[0] = store;
  r.lsn = 1;
  return r;
}
GStore major_rec{};
GStore master_get(uint16_t, uint32_t n) { return n == G_ROWS ? major_rec : GStore{}; }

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

Record* rec_of(const std::string& s, bool changed = false) { return cells::record_of({cells::text_cell(s, changed)}); }

// Whether the process is stopped (state T in /proc/<pid>/stat).
bool process_stopped(pid_t pid) {
  std::string stat = qvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T';
}

TEST(MirrorNodes, CopiesOnTwoNodesStayEqualAndADeadCopyFailsTheStatement) {
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  RemoteCalls saved_remote = g_remote;
  RTransNet saved_net = g_rtrans_net;
  DsyncHooks saved_hooks = g_dsync_hooks;

  ASSERT_TRUE(nodes.fork_node(1, [port] { serve_copy(port, 1, STO_MAJOR); }));
  ASSERT_TRUE(nodes.fork_node(3, [port] { serve_copy(port, 3, STO_REPLICA); }));

  CallerDb db;
  g_my_node_id = 2;
  db.up();
  {
    Lines lines;
    become_node(2, port);
    init_gstore_mgr();
    g_remote.rfc_get_gstore = master_get;
    g_remote.rfc_reget_gstore = master_get;
    g_remote.rfc_copy_heap_vi = rfc_copy_heap_vi;
    g_remote.rfc_copy_heap_ai = rfc_copy_heap_ai;
    g_remote.rfc_import_heap_row = rfc_import_heap_row;
    g_remote.rfc_insert_heap_row = rfc_insert_heap_row;
    g_remote.rfc_update_heap_row = rfc_update_heap_row;
    g_remote.rfc_copy_delete_heap_row = rfc_copy_delete_heap_row;
    TransCtl* me = db.trans();

    CopyInfo major = copy_of(1), replica = copy_of(3);
    mirror_to(3, replica.store);
    major_rec = record(major.store);
    cache_set_gstore(major_rec);
    Table rows = table_of(G_ROWS);
    const std::string long_text(2 * g_blk_size + 500, 'L');

    struct Case {
      const char* what;
      std::function<void()> change;
      bool commit = true;  // else rolled back: each copy undoes its own part
    };
    ROWID one{}, two{};
    std::vector<Case> cases = {
        {"inserts", [&] {
           one = insert_heap_table(&rows, rec_of("one"), 0);
           two = insert_heap_table(&rows, rec_of("two"), 0);
         }},
        {"an update", [&] { one = update_heap_table_row(&rows, one, nullptr, rec_of("one, longer", true), 0); }},
        {"a delete", [&] { delete_heap_table_row(&rows, two, 0); }},
        {"a row over several blocks", [&] { insert_heap_table(&rows, rec_of(long_text), 0); }},
        {"rolled back changes", [&] {
           ROWID gone = insert_heap_table(&rows, rec_of("gone"), 0);
           insert_heap_table(&rows, rec_of("gone too"), 0);
           delete_heap_table_row(&rows, gone, 0);
         }, false},
    };
    for (const Case& c : cases) {
      begin_trans(false);
      ASSERT_EQ(err_of(c.change), 0) << c.what;
      {
        MutexGuard op(trans_op_lock_of(me));
        EXPECT_GT(me->want_sync, 0) << c.what << ": the copy's answers are awaited";
      }
      if (c.commit) EXPECT_EQ(err_of([&] { commit_trans(me); }), 0) << c.what;
      else EXPECT_EQ(err_of([&] { abort_trans(me); }), 0) << c.what;
      CopyInfo a = copy_of(1), b = copy_of(3);
      EXPECT_EQ(b.lsn, a.lsn) << c.what;
      EXPECT_EQ(b.hot, a.hot) << c.what;
      EXPECT_EQ(b.rows, a.rows) << c.what;
      EXPECT_EQ(b.dels, a.dels) << c.what;
      EXPECT_GT(a.lsn, major.lsn) << c.what;
    }

    // A duplicate on this node cannot follow a row change (it is a
    // temporary store, outside the sender's transaction): the change drops
    // it and is answered, the commit goes through, the copies stay equal.
    {
      db.temp_space();
      Store* dup = create_tmp_store(G_ROWS, 1, 0, 0, -1);
      ASSERT_NE(dup, nullptr);
      uint32_t no = store_number(dup);
      ASSERT_TRUE(swap_dup_store(G_ROWS, no));
      ASSERT_EQ(get_cache_store_no(G_ROWS), store_number(dup));
      mirror_to(3, replica.store, 1 << 1);
      begin_trans(false);
      ASSERT_EQ(err_of([&] { insert_heap_table(&rows, rec_of("seen by the duplicate"), 0); }), 0);
      EXPECT_EQ(err_of([&] { commit_trans(me); }), 0);
      EXPECT_EQ(get_cache_store_no(G_ROWS), 0u) << "the duplicate is gone";
      CopyInfo a = copy_of(1), b = copy_of(3);
      EXPECT_EQ(b.lsn, a.lsn);
      EXPECT_EQ(b.rows, a.rows);
      // Later changes still reach the node; with no duplicate they change nothing.
      begin_trans(false);
      ASSERT_EQ(err_of([&] { insert_heap_table(&rows, rec_of("after the duplicate"), 0); }), 0);
      EXPECT_EQ(err_of([&] { commit_trans(me); }), 0);
      mirror_to(3, replica.store);
    }

    // Node 3 stops before it answers, then dies: the statement's wait ends
    // once the death is handled, the statement fails with 1125 and is rolled
    // back, and the transaction can only roll back. Committed rows stay.
    uint32_t committed = copy_of(1).rows;
    begin_trans(false);
    begin_command(false);
    kill(nodes.pid_of(3), SIGSTOP);
    // The signal takes effect a little later: until node 3 is stopped it
    // could still answer the change.
    qvtest::eventually([&] { return process_stopped(nodes.pid_of(3)); });
    insert_heap_table(&rows, rec_of("lost"), 0);
    std::thread death([&] {
      qvtest::eventually([&] {
        MutexGuard op(trans_op_lock_of(me));
        return me->sync_waiter != nullptr;
      });
      nodes.kill_node(3);
      g_udp->on_node_dead(3);
      mark_dead_proxy(3);
      trans_on_node_dead(3);
    });
    EXPECT_EQ(err_of([] { end_command(); }), err::NODE_FAILED);
    death.join();
    EXPECT_EQ(err_of([&] { commit_trans(me); }), err::NODE_FAILED);
    EXPECT_EQ(err_of([&] { abort_trans(me); }), 0);
    EXPECT_EQ(copy_of(1).rows, committed);
    nodes.stop_transport();
  }
  clear_gstore_mgr();
  db.down();
  set_msg_handler(MSG_RTRANS, nullptr, false);
  set_msg_handler(MSG_DSYNC_CHANGE, nullptr, false);
  set_msg_handler(MSG_DSYNC_ANSWER, nullptr, false);
  g_remote = saved_remote;
  g_rtrans_net = saved_net;
  g_dsync_hooks = saved_hooks;
  g_dsync_net = DsyncNet{};
}

}  // namespace

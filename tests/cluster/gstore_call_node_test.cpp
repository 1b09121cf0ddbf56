// Global-store calls between three processes: this process is node 3,
// which asks for every change; forked children are node 2, the serving
// master of the only group, with the global stores of the storage tests,
// and node 4, node 2's spare master, which mirrors the group's records from
// a database made as node 2's was. Each child makes its database itself
// (threads do not cross a fork).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_detect.h"
#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_rbc.h"
#include "cluster/ib_transport.h"
#include "cluster/listener_reg.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_store_maint.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_sys_calls.h"
#include "cluster/local_cluster.h"
#include "cluster/sys_oper.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/task_pool.h"
#include "pl/job/job_sched.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "tests/support/cells.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/tmp_store.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

constexpr int16_t kCached = 125, kDo = 126, kSetFault = 127, kEnd = 128, kJobs = 129, kRelay = 130, kPartner = 131,
                  kNotice = 132, kSync = 133, kRepair = 134, kFill = 135, kDupRead = 136,
                  kRepairable = 137;
constexpr uint64_t kObj = uint64_t{1} << 32 | 50;

// A child's database: the global stores of the storage tests.
class NodeDb : public GstoreDbTest {
 public:
  NodeDb() : GstoreDbTest(16) {}
  void TestBody() override {}
  void up() { SetUp(); }
  // A temporary space for the duplicates this node is sent.
  void temp_space() {
    make_space("TEMP1", TEMP_SPACE, 64);
    init_tmp_store_mgr();
    my_proc_stage = 2;  // the stores are open
    // The copies it takes fill the small test log: checkpoints make room.
    start_checkpoints();
  }
  void end_checkpoints() { stop_checkpoints(); }
  // The rows the repair test writes fill the small test log too.
  void checkpoints() { start_checkpoints(); }
  void down() { TearDown(); }
};

// kCached: u4 number -> the 72 bytes of its slot in this node's cache
// (zeros when the page is missing).
void h_cached(uint16_t, BodyReader& in, BodyWriter& out) {
  GStore r{};
  cache_get_gstore(in.ui4(), r);
  out.put_any(&r, sizeof r);
}

// What a node is asked to do, through the calls every node uses.
enum class Op : int32_t { create, append, append_imp, drop, trunc, init, check_used, cut };
struct Done {
  int err;
  uint32_t result;
};
Done run_op(Op op, uint32_t a = 0, uint32_t b = 0) {
  Done d{0, 0};
  try {
    switch (op) {
      case Op::create: d.result = create_gstore(kObj, 1, 0); break;
      case Op::append: d.result = append_gstore(a, b, nullptr); break;
      case Op::append_imp: d.result = append_imp_gstore(a, nullptr); break;
      case Op::drop: drop_gstores(a); break;
      case Op::trunc: truncate_gstores(a); break;
      case Op::init: init_gstore(kObj, a, 1, 0); break;
      case Op::check_used: d.result = check_store_used(a, my_node_id(), b) ? 1 : 0; break;
      case Op::cut: cut_gstores(a, b); break;
    }
  } catch (const QVEx& e) {
    d.err = e.err_no;
  }
  return d;
}
// kDo: i4 op, u4 a, u4 b -> i4 the error number (0 none), u4 the result.
void h_do(uint16_t, BodyReader& in, BodyWriter& out) {
  auto op = static_cast<Op>(in.i4());
  uint32_t a = in.ui4(), b = in.ui4();
  Done d = run_op(op, a, b);
  out.put_i4(d.err);
  out.put_ui4(d.result);
}
// kSetFault: i4 cluster fault level, u1 disk full, u2 node, u1 whether
// this node sees that node alive.
void h_set_fault(uint16_t, BodyReader& in, BodyWriter&) {
  cluster_fault_level = in.i4();
  have_err_no_space = in.boolean();
  uint16_t node = in.ui2();
  clu_nodes[node].state = in.boolean() ? NODE_ALIVE : NODE_DYING;
}
// kPartner: u2 this node's spare master (its partner; 0 none).
void h_partner(uint16_t, BodyReader& in, BodyWriter&) { mirror_nid = in.ui2(); }
// kRelay: u2 node, i2 code, then a body this node sends to that node as the
// call of that code (as the serving master sends its mirroring calls).
void h_relay(uint16_t, BodyReader& in, BodyWriter&) {
  uint16_t node = in.ui2();
  int16_t code = in.i2();
  size_t n = in.left();
  const unsigned char* body = in.take(n);
  RfcCall c(node, code);
  c.args().put_any(body, n);
  c.call();
}

// kNotice: u2 node, i4 kind, then the payload: this node posts it to that
// node as a global-store notice (type 20).
void h_notice(uint16_t, BodyReader& in, BodyWriter&) {
  uint16_t node = in.ui2();
  int32_t kind = in.i4();
  size_t n = in.left();
  const unsigned char* payload = in.take(n);
  uint32_t len = static_cast<uint32_t>(GSTO_NOT_RECS_AT + n);
  MsgBuff* b = clu_alloc_buff(len);
  if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
  memset(b->bytes(), 0, GSTO_NOT_RECS_AT);
  Msg* h = b->msg();
  h->type = MSG_GSTO_NOT;
  h->frag_num = 1;
  h->length = len;
  memcpy(b->bytes() + MSG_HEAD_SIZE, &kind, sizeof kind);
  memcpy(b->bytes() + GSTO_NOT_RECS_AT, payload, n);
  clu_post_msg(node, b);
}

// kSync: u2 node, i4 mode: this node copies the group's records from node.
void h_sync(uint16_t, BodyReader& in, BodyWriter&) {
  uint16_t node = in.ui2();
  sync_all_gstores(node, in.i4());
}

// kFill: u4 number, i4 count: rows of 300 bytes into this node's copy.
void h_fill(uint16_t, BodyReader& in, BodyWriter&) {
  GStore r;
  uint32_t n = in.ui4();
  int count = in.i4();
  if (!cache_get_gstore(n, r)) qv_raise(ERR_ERROR, err::RFC_ARG);
  Store* s = get_store(r.store_no[0]);
  if (!s) qv_raise(ERR_ERROR, err::RFC_ARG);
  for (int i = 0; i < count; i++) {
    ROWID rid{};
    Row* row = make_heap_row(curr_mem(), cells::record_of({cells::bytes_cell(std::string(300, 'a' + i % 26))}));
    if (insert_heap_row(s, row, 0, rid, 0) != 0) qv_raise(ERR_ERROR, err::RFC_ARG);
    mc_free(row);
  }
}

// How kRepair repairs: the record alone, or the maintenance pass over the
// served groups (with a media-error notice pending: it stops at once).
enum RepairBy : uint8_t { kRecord = 0, kPass = 1, kPassWithNotice = 2 };

// kRepair: u4 number, u2 node, u1 RepairBy: on the serving master, the
// record gets a second copy on that node, invalid and without a store, and
// is repaired; -> u1 whether data was copied.
void h_repair(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t n = in.ui4();
  uint16_t node = in.ui2();
  auto by = static_cast<RepairBy>(in.ui1());
  GStore r;
  if (node && cache_get_gstore(n, r)) {
    set_gsto_copy_num(r, 2);
    r.node_id[1] = node;
    r.store_no[1] = 0;
    set_gsto_copy_state(r, 1, GCPY_INVALID);
    sys_save_gstore(r, false);
  }
  if (by == kRecord) return out.put_bool(sys_repair_gstore(n));
  if (by == kPassWithNotice) space_error_msg_num = 1;
  int copied = repair_served_gstores();
  space_error_msg_num = 0;
  out.put_bool(copied > 0);
}

// kRepairable: -> i4 the served records a pass could repair now.
void h_repairable(uint16_t, BodyReader&, BodyWriter& out) { out.put_i4(repairable_gstores()); }

// kDupRead: u4 number -> the copy a scan that may read any copy picks
// (u2 node, u4 store), the duplicate requests the maintenance then served
// (i4), and the copy picked after that (u2 node, u4 store).
void h_dup_read(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t n = in.ui4();
  for (int round = 0; round < 2; round++) {
    uint16_t node = 0;
    uint32_t store = 0;
    get_copy_info2(n, node, store, 3);
    out.put_ui2(node);
    out.put_ui4(store);
    if (round == 0) out.put_i4(process_gstore_dup());
  }
}

// The jobs handed to this node (call 117 as it arrives), and kJobs reading
// them: u2 count, then i4 database and i4 job of each.
std::mutex jobs_mtx;
std::vector<std::pair<int32_t, int32_t>> jobs;
void h_add_job(uint16_t, BodyReader& in, BodyWriter&) {
  int32_t db = in.i4(), job = in.i4();
  std::lock_guard<std::mutex> g(jobs_mtx);
  jobs.emplace_back(db, job);
}
void h_jobs(uint16_t, BodyReader&, BodyWriter& out) {
  std::lock_guard<std::mutex> g(jobs_mtx);
  out.put_ui2(static_cast<uint16_t>(jobs.size()));
  for (const auto& [db, job] : jobs) {
    out.put_i4(db);
    out.put_i4(job);
  }
}

// Node me of the cluster 2, 3, 4: node 2 serves group 1 and places every
// store, node 4 is its spare master (and node 2 node 4's).
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3, 4},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC | SERVE_RBC | SERVE_CLU_MSG,
                        // The locks of the master's operations are taken in the
                        // request's own transaction block.
                        .ctx = ServeCtx::trans_block,
                        .before_open =
                            [me] {
                              clu_nodes[2].flags = NODE_MASTER | NODE_STORE;
                              clu_nodes[3].flags = NODE_QUERY;
                              clu_nodes[4].flags = NODE_MASTER | NODE_SPARE;
                              memset(masters, 0, sizeof masters);
                              masters[0] = MasterPair{2, 4};
                              master_grp_num = 1;
                              stosrvs[0] = 2;
                              stosrv_num = stosrv_rnum = 1;
                              cluster_fault_level = 0;
                              mirror_nid = me == 2 ? 4 : me == 4 ? 2 : 0;
                            },
                        .handlers = [] {
                          register_sys_oper_calls();
                          register_store_calls();
                          register_gstore_calls();
                          set_rfc_handler(kCached, h_cached);
                          set_rfc_handler(kDo, h_do);
                          set_rfc_handler(kSetFault, h_set_fault);
                          set_rfc_handler(kEnd, on_end_call);
                          set_rfc_handler(RFC_ADD_JOB, h_add_job);
                          set_rfc_handler(kJobs, h_jobs);
                          set_rfc_handler(kRelay, h_relay);
                          set_rfc_handler(kPartner, h_partner);
                          set_rfc_handler(kNotice, h_notice);
                          set_rfc_handler(kSync, h_sync);
                          set_rfc_handler(kRepair, h_repair);
                          set_rfc_handler(kFill, h_fill);
                          set_rfc_handler(kDupRead, h_dup_read);
                          set_rfc_handler(kRepairable, h_repairable);
                          set_msg_handler(MSG_GSTO_NOT, on_msg_gsto_not, false);
                        }});
}

class GstoreCallNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes_.emplace(std::vector<uint16_t>{2, 3, 4});
    ASSERT_NE(nodes_->port(), 0);
    for (uint16_t id : {uint16_t{2}, uint16_t{4}}) {
      ASSERT_TRUE(nodes_->fork_node(id, [&] {
        auto* db = new NodeDb;
        db->up();
        if (id == 4) db->temp_space();
        else db->checkpoints();
        become_node(id, nodes_->port());
        serve_until_ended();
        db->end_checkpoints();
        db->down();
        _exit(0);
      }));
    }
    become_node(3, nodes_->port());
    // This node's cache of the group's records.
    init_gstore_mgr();
  }
  void TearDown() override {
    for (uint16_t node : {uint16_t{2}, uint16_t{4}}) nodes_->end_node(node, kEnd);
    clear_gstore_mgr();
    nodes_.reset();
  }

  // The record node caches for n (this node: its own cache).
  static GStore cached(uint16_t node, uint32_t n) {
    GStore r{};
    if (node == 3) {
      cache_get_gstore(n, r);
      return r;
    }
    RfcCall c(node, kCached);
    c.args().put_ui4(n);
    c.call().get_any(&r, sizeof r);
    return r;
  }
  static bool same(const GStore& a, const GStore& b) { return memcmp(&a, &b, sizeof a) == 0; }

  // Node runs op (this node: here).
  static Done on_node(uint16_t node, Op op, uint32_t a = 0, uint32_t b = 0) {
    if (node == 3) return run_op(op, a, b);
    RfcCall c(node, kDo);
    c.args().put_i4(static_cast<int32_t>(op));
    c.args().put_ui4(a);
    c.args().put_ui4(b);
    BodyReader& r = c.call();
    Done d;
    d.err = r.i4();
    d.result = r.ui4();
    return d;
  }
  static Done here(Op op, uint32_t a = 0, uint32_t b = 0) { return on_node(3, op, a, b); }
  // What on sees: degraded, out of disk space, node other alive.
  static void set_state(uint16_t on, int fault_level, bool no_space, uint16_t other, bool alive) {
    RfcCall c(on, kSetFault);
    c.args().put_i4(fault_level);
    c.args().put_bool(no_space);
    c.args().put_ui2(other);
    c.args().put_bool(alive);
    c.call();
  }
  // Node 2's state: degraded, out of disk space, its spare master alive.
  static void set_master(int fault_level, bool no_space, bool spare_alive) {
    set_state(2, fault_level, no_space, 4, spare_alive);
  }

  // Node 4 holds every record of nums and the group's free head as node 2.
  void expect_mirrored(const std::vector<uint32_t>& nums, const char* what) {
    for (uint32_t n : nums) EXPECT_TRUE(same(cached(4, n), cached(2, n))) << what << ": record " << n;
    EXPECT_TRUE(same(cached(4, 1), cached(2, 1))) << what << ": the free head";
  }

  std::optional<LoopbackNodes> nodes_;
};

TEST_F(GstoreCallNodes, ChangesAskedByAnotherNodeReachTheMasterAndItsSpare) {
  qvtest::ThdScope thd;
  // Creation: the number node 2 handed out, its record cached on node 3
  // as node 2 holds it, and mirrored on node 4.
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  GStore rec = cached(2, n);
  ASSERT_TRUE(gsto_in_use(rec));
  EXPECT_TRUE(gsto_is_head(rec));
  EXPECT_EQ(rec.obj_key, kObj);
  EXPECT_EQ(rec.node_id[0], 2);
  EXPECT_TRUE(same(cached(3, n), rec));
  expect_mirrored({n}, "create");

  // Appends with the expected tail: the first appends, the repeat answers
  // the record appended first and appends nothing; 0 always appends.
  Done a1 = here(Op::append, n, n);
  ASSERT_EQ(a1.err, 0);
  EXPECT_NE(a1.result, n);
  EXPECT_TRUE(same(cached(3, a1.result), cached(2, a1.result)));
  GStore free_head = cached(2, 1);
  Done again = here(Op::append, n, n);
  EXPECT_EQ(again.err, 0);
  EXPECT_EQ(again.result, a1.result);
  EXPECT_TRUE(same(cached(2, 1), free_head)) << "nothing appended";
  Done a2 = here(Op::append, n, 0);
  Done a3 = here(Op::append_imp, n);
  ASSERT_EQ(a2.err + a3.err, 0);
  EXPECT_EQ(cached(2, n).link_no, a3.result);
  EXPECT_EQ(cached(2, a2.result).next_no, a3.result);
  std::vector<uint32_t> list = {n, a1.result, a2.result, a3.result};
  expect_mirrored(list, "append");

  // A copy counts as used only for the node that holds it.
  uint32_t store = rec.store_no[0];
  EXPECT_EQ(here(Op::check_used, n, store).result, 0u);
  EXPECT_EQ(on_node(2, Op::check_used, n, store).result, 1u);

  // Truncation keeps the head and frees the rest, on node 4 too; the drop
  // frees the head.
  ASSERT_EQ(here(Op::trunc, n).err, 0);
  EXPECT_EQ(cached(2, n).next_no, 0u);
  EXPECT_FALSE(gsto_in_use(cached(2, a1.result)));
  expect_mirrored(list, "truncate");
  ASSERT_EQ(here(Op::drop, n).err, 0);
  EXPECT_FALSE(gsto_in_use(cached(2, n)));
  expect_mirrored(list, "drop");

  // A fixed number: made once, mirrored; asked again, unchanged.
  constexpr uint32_t kFixed = 150;
  ASSERT_EQ(here(Op::init, kFixed).err, 0);
  GStore fixed = cached(2, kFixed);
  ASSERT_TRUE(gsto_in_use(fixed));
  expect_mirrored({kFixed}, "init");
  ASSERT_EQ(here(Op::init, kFixed).err, 0);
  EXPECT_TRUE(same(cached(2, kFixed), fixed));

  // Reads: a record in use, all zero for one that is free.
  EXPECT_TRUE(same(clu::rfc_reget_gstore(2, kFixed), fixed));
  {
    RfcCall r(2, RFC_GET_GSTORE);
    r.args().put_ui4(n);
    GStore got;
    r.call().get_any(&got, sizeof got);
    EXPECT_TRUE(same(got, GStore{}));
  }

  // Without a live spare master the master's work goes on unmirrored.
  set_master(0, false, false);
  Done lone = here(Op::create);
  EXPECT_EQ(lone.err, 0);
  EXPECT_TRUE(gsto_in_use(cached(2, lone.result)));
  EXPECT_FALSE(gsto_in_use(cached(4, lone.result)));
}

TEST_F(GstoreCallNodes, RefusalsComeBeforeAnyChangeAndUnreachableMastersSendNothing) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  GStore head = cached(2, n), free_head = cached(2, 1);

  // The master degraded, or out of disk space: node 3 gets the error and
  // no record changes on the master or its spare.
  struct Refusal {
    const char* what;
    Op op;
    int fault_level;
    bool no_space;
    int err;
  };
  for (const Refusal& r : {Refusal{"create, degraded", Op::create, 1, false, err::DEGRADED},
                           Refusal{"append, degraded", Op::append, 1, false, err::DEGRADED},
                           Refusal{"drop, degraded", Op::drop, 1, false, err::DEGRADED},
                           Refusal{"truncate, degraded", Op::trunc, 1, false, err::DEGRADED},
                           Refusal{"create, disk full", Op::create, 0, true, err::DISK_SPACE},
                           Refusal{"append, disk full", Op::append, 0, true, err::DISK_SPACE}}) {
    set_master(r.fault_level, r.no_space, true);
    EXPECT_EQ(here(r.op, n, 0).err, r.err) << r.what;
    set_master(0, false, true);
    EXPECT_TRUE(same(cached(2, n), head)) << r.what;
    EXPECT_TRUE(same(cached(2, 1), free_head)) << r.what;
    expect_mirrored({n}, r.what);
  }

  // A node that no longer serves the group sends the caller on (1125); a
  // malformed request is refused.
  EXPECT_EQ(err_of([&] { clu::rfc_reget_gstore(4, n); }), err::NODE_FAILED);
  {
    RfcCall r(2, RFC_APPEND_GSTORE);
    r.args().put_ui4(n);
    EXPECT_EQ(err_of([&] { r.call(); }), err::RFC_ARG);
  }

  // Node 0 and a node not alive: every request raises 1125 and sends
  // nothing.
  for (uint16_t to : {uint16_t{0}, uint16_t{5}}) {
    std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"init", [&] { clu::rfc_init_gstore(to, kObj, 150, 1, 0); }},
        {"create", [&] { clu::rfc_create_gstore(to, kObj, 1, 0); }},
        {"append", [&] { clu::rfc_append_gstore(to, n, 0); }},
        {"import append", [&] { clu::rfc_append_imp_gstore(to, n); }},
        {"drop", [&] { clu::rfc_drop_gstores(to, n); }},
        {"drop duplicates", [&] { clu::rfc_drop_gstores_dup(to, n); }},
        {"truncate", [&] { clu::rfc_trunc_gstores(to, n); }},
        {"read", [&] { clu::rfc_get_gstore(to, n); }},
        {"store used", [&] { clu::rfc_check_store_used(to, n, 1); }},
    };
    for (const auto& [what, call] : calls) {
      EXPECT_EQ(err_of(call), err::NODE_FAILED) << what << " to node " << to;
    }
  }
  EXPECT_EQ(rfc_waiting_calls(), 0);
}

TEST_F(GstoreCallNodes, TheSpareTakesACreationOutOfStepOnlyWhileItsSenderLives) {
  qvtest::ThdScope thd;
  // A call to node 4 as sent by node 2, the serving master, or by this node.
  auto mirror_call = [](bool from_master, int16_t code, const std::function<void(BodyWriter&)>& put) {
    RfcCall c(from_master ? 2 : 4, from_master ? kRelay : code);
    if (from_master) {
      c.args().put_ui2(4);
      c.args().put_i2(code);
    }
    put(c.args());
    c.call();
  };
  // A creation as the serving master sends it: the free head after the
  // allocation, and the new record numbered no.
  auto send_creation = [&](uint32_t no, bool from_master = true) {
    GStore h = cached(4, 1);
    h.next_no = no + 1;
    h.lsn++;
    GStore r{};
    r.gsto_no = r.link_no = no;
    r.gsto_bits = 1;
    r.obj_key = kObj;
    set_gsto_copy_num(r, 1);
    r.lsn = 1;
    mirror_call(from_master, RFC_SYNC_CREATE_GSTORE, [&](BodyWriter& w) {
      w.put_any(&h, sizeof h);
      w.put_any(&r, sizeof r);
    });
    return h;
  };
  uint32_t first_free = cached(4, 1).next_no;
  struct Case {
    const char* what;
    uint32_t no;
    bool sender_alive, applied;
  };
  for (const Case& c : {Case{"in step", first_free, true, true},
                        Case{"out of step, the sender alive", first_free + 5, true, true},
                        Case{"out of step, the sender gone", first_free + 9, false, false}}) {
    // A sender gone: node 4 no longer has a live partner.
    RfcCall partner(4, kPartner);
    partner.args().put_ui2(c.sender_alive ? 2 : 0);
    partner.call();
    GStore before = cached(4, 1);
    GStore sent = send_creation(c.no);
    EXPECT_EQ(gsto_in_use(cached(4, c.no)), c.applied) << c.what;
    EXPECT_TRUE(same(cached(4, 1), c.applied ? sent : before)) << c.what << ": the free head";
  }
  {
    RfcCall partner(4, kPartner);
    partner.args().put_ui2(2);
    partner.call();
  }

  // A duplicate mask is set on a record in use only.
  for (uint32_t no : {first_free, first_free + 9})
    mirror_call(true, RFC_SYNC_DUPLI_GSTORE, [&](BodyWriter& w) {
      w.put_ui4(no);
      w.put_ui8(0x5);
    });
  EXPECT_EQ(cached(4, first_free).dup_mask, 0x5u);
  EXPECT_FALSE(gsto_in_use(cached(4, first_free + 9)));
  EXPECT_EQ(cached(4, first_free + 9).dup_mask, 0u);

  // A node that does not serve the group changes none of its records there.
  GStore before = cached(4, 1);
  EXPECT_EQ(err_of([&] { send_creation(first_free + 12, false); }), err::RFC_ARG);
  EXPECT_EQ(err_of([&] {
              mirror_call(false, RFC_SYNC_DROP_GSTORES, [&](BodyWriter& w) { w.put_ui4(first_free); });
            }),
            err::RFC_ARG);
  EXPECT_TRUE(same(cached(4, 1), before));
  EXPECT_TRUE(gsto_in_use(cached(4, first_free)));
}

// A duplicate asked for by any node is built by the group's serving master:
// the major copy's node streams the store to the duplicate's node, which
// names the duplicate in its record; the mask bit is set and mirrored. A
// second request builds nothing; the removal clears the bit again.
TEST_F(GstoreCallNodes, ADuplicateAskedByAnyNodeIsBuiltThroughTheMaster) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  constexpr uint64_t kBit4 = uint64_t{1} << 3;
  EXPECT_EQ(clu::rfc_build_gstore_dup(n, 4), 1);
  EXPECT_EQ(cached(2, n).dup_mask, kBit4);
  EXPECT_EQ(cached(4, n).dup_mask, kBit4) << "mirrored to the spare master";
  EXPECT_NE(cached(4, n).dup_sto_no, 0u) << "node 4 names its duplicate";
  Store major;
  clu::rfc_get_store(2, cached(2, n).store_no[0], major);
  EXPECT_EQ(major.dup_mask, kBit4);
  uint32_t dup = cached(4, n).dup_sto_no;
  EXPECT_EQ(clu::rfc_build_gstore_dup(n, 4), 0) << "the bit is set: nothing is built";
  EXPECT_EQ(cached(4, n).dup_sto_no, dup);
  // A free number, a node out of range and a node that refuses the stream
  // (this one opens no stores) build nothing and set no bit: the refused
  // one may ask again.
  EXPECT_EQ(clu::rfc_build_gstore_dup(n + 77, 4), 0);
  EXPECT_EQ(clu::rfc_build_gstore_dup(n, 0), 0);
  EXPECT_EQ(clu::rfc_build_gstore_dup(n, 3), 0);
  EXPECT_EQ(cached(2, n).dup_mask, kBit4);
  EXPECT_EQ(cached(4, n).dup_mask, kBit4);

  EXPECT_TRUE(clu::rfc_remove_gstore_dup(n, 4));
  EXPECT_EQ(cached(2, n).dup_mask, 0u);
  EXPECT_EQ(cached(4, n).dup_mask, 0u);
  clu::rfc_get_store(2, cached(2, n).store_no[0], major);
  EXPECT_EQ(major.dup_mask, 0u);
  EXPECT_FALSE(clu::rfc_remove_gstore_dup(n, 4));

  // The master not alive: 1125, nothing sent.
  clu_nodes[2].state = NODE_DYING;
  EXPECT_EQ(err_of([&] { clu::rfc_build_gstore_dup(n, 4); }), err::NODE_FAILED);
  clu_nodes[2].state = NODE_ALIVE;
  EXPECT_EQ(cached(2, n).dup_mask, 0u);
}

// A scan on a node without a copy reads the major copy and asks for a
// duplicate; the maintenance has the master build it, and the next scan
// there reads the duplicate. A node holding it asks for nothing more.
TEST_F(GstoreCallNodes, AReaderWithoutACopyGetsADuplicateThroughTheMaintenance) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  uint32_t major = cached(2, n).store_no[0];
  auto read = [&] {
    RfcCall r(4, kDupRead);
    r.args().put_ui4(n);
    BodyReader& in = r.call();
    struct {
      uint16_t node1;
      uint32_t store1;
      int served;
      uint16_t node2;
      uint32_t store2;
    } got{};
    got.node1 = in.ui2();
    got.store1 = in.ui4();
    got.served = in.i4();
    got.node2 = in.ui2();
    got.store2 = in.ui4();
    return got;
  };
  auto first = read();
  EXPECT_EQ(first.node1, 2);
  EXPECT_EQ(first.store1, major) << "the major copy while no duplicate is there";
  EXPECT_EQ(first.served, 1) << "one request queued and served";
  EXPECT_EQ(first.node2, 4);
  EXPECT_NE(first.store2, 0u);
  EXPECT_EQ(cached(4, n).dup_sto_no, first.store2) << "the duplicate named in node 4's record";
  EXPECT_EQ(cached(2, n).dup_mask, uint64_t{1} << 3);
  auto again = read();
  EXPECT_EQ(again.node1, 4);
  EXPECT_EQ(again.store1, first.store2);
  EXPECT_EQ(again.served, 0) << "a node holding a duplicate asks for none";
}

// A duplicate goes with the list's truncation: the major copy forgets it,
// its node drops it, the masks are cleared on both masters. The batched
// drop-duplicate sub-call does each step on its own; malformed ones are
// refused.
TEST_F(GstoreCallNodes, DuplicatesGoThroughTheMasterAndItsBatchedSubCalls) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  auto major_mask = [&] {
    Store major;
    clu::rfc_get_store(2, cached(2, n).store_no[0], major);
    return major.dup_mask;
  };
  auto expect_no_dup = [&](const char* what) {
    EXPECT_EQ(cached(2, n).dup_mask, 0u) << what;
    EXPECT_EQ(cached(4, n).dup_mask, 0u) << what << ": the spare master";
    EXPECT_EQ(cached(4, n).dup_sto_no, 0u) << what << ": node 4 dropped its duplicate";
    EXPECT_EQ(major_mask(), 0u) << what << ": the major copy";
  };
  ASSERT_EQ(clu::rfc_build_gstore_dup(n, 4), 1);
  ASSERT_NE(cached(4, n).dup_sto_no, 0u);
  ASSERT_EQ(here(Op::trunc, n).err, 0);
  expect_no_dup("truncated");

  struct DropDup {
    unsigned char head[RBC_HEAD];
    uint16_t action, node;
    uint32_t value;
  };
  static_assert(sizeof(DropDup) == 24);
  ASSERT_EQ(clu::rfc_build_gstore_dup(n, 4), 1);
  {
    RbcCtl b(false, false);
    DropDup bit{{}, 3, 4, n}, mask{{}, 2, 0, cached(2, n).store_no[0]}, store{{}, 1, 0, n};
    rbc_add_call(b, 2, RBC_DROP_DUP, &bit, sizeof bit);
    rbc_add_call(b, 2, RBC_DROP_DUP, &mask, sizeof mask);
    rbc_add_call(b, 4, RBC_DROP_DUP, &store, sizeof store);
    rbc_call_end(b);
  }
  EXPECT_EQ(cached(2, n).dup_mask, 0u);
  EXPECT_EQ(major_mask(), 0u);
  EXPECT_EQ(cached(4, n).dup_sto_no, 0u);

  // (Node 4's mask keeps its bit: the sub-call above went to node 2 alone.)
  GStore rec = cached(4, n);
  struct Bad {
    const char* what;
    uint16_t to;
    RbcID id;
    std::vector<unsigned char> arg;
  };
  auto bytes = [](const auto& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    return std::vector<unsigned char>(p, p + sizeof v);
  };
  struct RecArg {
    unsigned char head[RBC_HEAD];
    GStore rec;
  } sync{{}, rec};
  for (const Bad& k : {Bad{"an unknown action", 2, RBC_DROP_DUP, bytes(DropDup{{}, 9, 4, n})},
                       Bad{"a node out of range", 2, RBC_DROP_DUP, bytes(DropDup{{}, 3, 65, n})},
                       Bad{"a cut-short drop", 2, RBC_DROP_DUP, std::vector<unsigned char>(20, 0)},
                       Bad{"a record from a node that serves nothing", 4, RBC_SYNC_GSTORE, bytes(sync)},
                       Bad{"a renew of number 0", 4, RBC_RENEW_GSTORE, bytes(RecArg{{}, GStore{}})}}) {
    RbcCtl b(false, false);
    rbc_add_call(b, k.to, k.id, k.arg.data(), static_cast<int>(k.arg.size()));
    EXPECT_EQ(err_of([&] { rbc_call_end(b); }), err::RFC_ARG) << k.what;
  }
  EXPECT_TRUE(same(cached(4, n), rec)) << "the spare master kept its record";
}

// A master that starts copies the group's records from its mirror master:
// mode 1 keeps its newer ones, mode 2 takes every one.
TEST_F(GstoreCallNodes, AStartingMasterCopiesTheGroupsRecordsFromItsMirror) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t old_one = c.result;
  // Node 2 goes on alone: what it does meanwhile node 4 misses.
  set_master(0, false, false);
  Done fresh = here(Op::create);
  Done a = here(Op::append, old_one, old_one);
  ASSERT_EQ(fresh.err + a.err, 0);
  set_master(0, false, true);
  ASSERT_FALSE(gsto_in_use(cached(4, fresh.result)));
  // Node 4 holds a version of old_one newer than node 2's.
  GStore newer = cached(2, old_one);
  newer.lsn += 10;
  {
    RfcCall r(2, kRelay);
    r.args().put_ui2(4);
    r.args().put_i2(RFC_SYNC_SAVE_GSTORE);
    r.args().put_any(&newer, sizeof newer);
    r.call();
  }
  auto sync = [](int mode) {
    RfcCall r(4, kSync);
    r.args().put_ui2(2);
    r.args().put_i4(mode);
    r.call();
  };
  sync(1);
  EXPECT_TRUE(same(cached(4, fresh.result), cached(2, fresh.result))) << "mode 1: a record node 4 lacked";
  EXPECT_TRUE(same(cached(4, a.result), cached(2, a.result)));
  EXPECT_TRUE(same(cached(4, old_one), newer)) << "mode 1 keeps the newer local one";
  sync(2);
  expect_mirrored({old_one, fresh.result, a.result}, "mode 2 takes every record");
  // From a node not alive or from itself: nothing, no error.
  RfcCall self(4, kSync);
  self.args().put_ui2(4);
  self.args().put_i4(2);
  EXPECT_EQ(err_of([&] { self.call(); }), 0);
}

// An invalid copy on a live node is copied again from the major copy: the
// record names its new store as a replica, mirrored to the spare master,
// and the copy has the major's LSN, counts and last block. A second pass
// finds nothing to do. The record counts as repairable while its copy waits
// on a live node and its major's node is alive.
TEST_F(GstoreCallNodes, AnInvalidCopyIsRebuiltFromTheMajorToItsLsn) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  auto repair = [n](uint16_t node, RepairBy by) {
    RfcCall r(2, kRepair);
    r.args().put_ui4(n);
    r.args().put_ui2(node);
    r.args().put_ui1(by);
    return r.call().boolean();
  };
  {
    RfcCall f(2, kFill);
    f.args().put_ui4(n);
    f.args().put_i4(40);
    f.call();
  }
  auto repairable = [] {
    RfcCall r(2, kRepairable);
    return r.call().i4();
  };
  const int others = repairable();
  EXPECT_FALSE(repair(4, kPassWithNotice)) << "a pending media-error notice stops the pass";
  EXPECT_EQ(repairable(), others + 1);
  // A major whose node is away (as the master sees it) is not copied from,
  // and the record keeps it major for its return.
  const GStore waiting = cached(2, n);
  set_state(2, 0, false, 2, false);
  EXPECT_FALSE(repair(0, kRecord)) << "the major's node is away";
  EXPECT_EQ(repairable(), others) << "nor while the major's node is away";
  set_state(2, 0, false, 2, true);
  EXPECT_TRUE(same(cached(2, n), waiting));
  EXPECT_EQ(gsto_copy_state(waiting, 0), GCPY_MAJOR);
  // A copy that is not made (node 3 keeps no stores) publishes nothing: the
  // record stays as it was, its LSN too.
  GStore tried = cached(2, n);
  tried.node_id[1] = 3;
  EXPECT_FALSE(repair(3, kRecord)) << "node 3 takes no copy";
  EXPECT_TRUE(same(cached(2, n), tried));
  EXPECT_EQ(repairable(), others + 1) << "still to repair";
  GStore rec = cached(2, n);
  EXPECT_EQ(gsto_copy_state(rec, 1), GCPY_INVALID);
  EXPECT_EQ(rec.store_no[1], 0u);
  EXPECT_TRUE(repair(4, kPass)) << "the maintenance pass copies the data";
  rec = cached(2, n);
  ASSERT_EQ(rec.node_id[1], 4);
  ASSERT_NE(rec.store_no[1], 0u);
  EXPECT_EQ(gsto_copy_state(rec, 0), GCPY_MAJOR);
  EXPECT_EQ(gsto_copy_state(rec, 1), GCPY_REPLICA);
  expect_mirrored({n}, "repaired");
  Store major, copy;
  clu::rfc_get_store(2, rec.store_no[0], major);
  clu::rfc_get_store(4, rec.store_no[1], copy);
  EXPECT_EQ(copy.gsto_no, n);
  EXPECT_EQ(copy.lsn, major.lsn);
  EXPECT_EQ(copy.row_num, major.row_num);
  EXPECT_EQ(copy.del_num, major.del_num);
  EXPECT_EQ(store_hot_blk(&copy), store_hot_blk(&major));
  EXPECT_GT(store_hot_blk(&major), 0) << "rows over several blocks";
  EXPECT_EQ(store_state(&copy), STO_REPLICA);
  EXPECT_EQ(store_state(&major), STO_MAJOR) << "the copy list gave the major its role back";
  EXPECT_TRUE(sys_check_gstore(rec, major)) << "the major mirrors to the new copy";
  EXPECT_FALSE(repair(0, kRecord)) << "nothing left to repair";
  EXPECT_FALSE(repair(0, kPass)) << "nor for the pass";
  EXPECT_EQ(repairable(), others);
  EXPECT_TRUE(same(cached(2, n), rec));
}

// Notices of records reach the cache of a node that serves no group; a
// short one changes nothing.
TEST_F(GstoreCallNodes, RecordNoticesRenewAndClearTheCacheOfAReadingNode) {
  qvtest::ThdScope thd;
  Done c = here(Op::create);
  ASSERT_EQ(c.err, 0);
  uint32_t n = c.result;
  Done a = here(Op::append, n, n);
  ASSERT_EQ(a.err, 0);
  auto notice = [](int32_t kind, const std::vector<GStore>& recs, size_t cut = 0) {
    RfcCall call(2, kNotice);
    call.args().put_ui2(3);
    call.args().put_i4(kind);
    std::vector<unsigned char> b(sizeof(GStore) * recs.size());
    memcpy(b.data(), recs.data(), b.size());
    call.args().put_any(b.data(), b.size() - cut);
    call.call();
  };
  GStore head = cached(2, n), member = cached(2, a.result);
  ASSERT_TRUE(gsto_in_use(member));
  // Newer versions, as a switch would leave them.
  head.lsn += 5;
  member.lsn += 5;

  notice(GSTO_NOT_RENEW, {member});
  EXPECT_TRUE(qvtest::eventually([&] { return cached(3, a.result).lsn == member.lsn; })) << "kind 2";
  notice(GSTO_NOT_CLEAR, {member});
  EXPECT_TRUE(qvtest::eventually([&] { return !gsto_in_use(cached(3, a.result)); })) << "kind 3";
  notice(GSTO_NOT_APPEND, {head, head, member});
  EXPECT_TRUE(qvtest::eventually([&] {
    return cached(3, n).lsn == head.lsn && cached(3, a.result).lsn == member.lsn;
  })) << "kind 1";
  notice(GSTO_NOT_CLEAR_LIST, {head});
  EXPECT_TRUE(qvtest::eventually([&] { return !gsto_in_use(cached(3, n)) && !gsto_in_use(cached(3, a.result)); }))
      << "kind 5";
  // Cut short by a byte: dropped; then a whole one of another record, whose
  // arrival shows the first was handled.
  GStore newer = head;
  newer.lsn += 1;
  notice(GSTO_NOT_APPEND, {newer, newer, member}, 1);
  notice(GSTO_NOT_RENEW, {member});
  EXPECT_TRUE(qvtest::eventually([&] { return gsto_in_use(cached(3, a.result)); }));
  EXPECT_FALSE(gsto_in_use(cached(3, n))) << "the short notice changed nothing";
}

// The rollback of an import that appended to a list: on the serving master
// the list ends at its old tail again and the appended records are free, on
// the spare master too; from another node the appended members stay in the
// list, each store emptied (its LSN raised by the emptying), the old ones
// untouched.
TEST_F(GstoreCallNodes, AnImportsAppendedStoresGoAtItsRollbackOnAnyNode) {
  qvtest::ThdScope thd;
  auto lsn_of = [](uint32_t n) { return clu::rfc_get_store_lsn(2, cached(2, n).store_no[0]); };
  for (uint16_t node : {uint16_t{3}, uint16_t{2}}) {
    Done c = here(Op::create);
    ASSERT_EQ(c.err, 0);
    uint32_t n = c.result;
    Done a1 = here(Op::append, n, n);
    ASSERT_EQ(a1.err, 0);
    Done i1 = here(Op::append_imp, n), i2 = here(Op::append_imp, n);
    ASSERT_EQ(i1.err + i2.err, 0);
    std::vector<uint32_t> kept = {n, a1.result}, added = {i1.result, i2.result};
    std::vector<uint64_t> before;
    for (uint32_t m : kept) before.push_back(lsn_of(m));
    for (uint32_t m : added) before.push_back(lsn_of(m));
    ASSERT_EQ(on_node(node, Op::cut, n, a1.result).err, 0) << "from node " << node;
    for (size_t i = 0; i < kept.size(); i++) EXPECT_EQ(lsn_of(kept[i]), before[i]) << node << ": kept " << kept[i];
    if (node == 2) {
      EXPECT_EQ(cached(2, n).link_no, a1.result);
      EXPECT_EQ(cached(2, a1.result).next_no, 0u);
      for (uint32_t m : added) EXPECT_FALSE(gsto_in_use(cached(2, m))) << m;
      expect_mirrored({n, a1.result, i1.result, i2.result}, "cut");
    } else {
      EXPECT_EQ(cached(2, n).link_no, i2.result) << "the list keeps its members";
      for (size_t i = 0; i < added.size(); i++)
        EXPECT_EQ(lsn_of(added[i]), before[kept.size() + i] + 1) << "emptied: " << added[i];
    }
  }
}

// A caller whose idea of the serving master is stale: node 4, which no
// longer serves the group, answers 1125; the caller pauses, finds node 2
// (the first master was replaced meanwhile) and asks it.
int pauses = 0;
void pause_and_learn(int) {
  pauses++;
  clu_nodes[4].flags |= NODE_SPARE;
  masters[0] = MasterPair{4, 2};
}

TEST_F(GstoreCallNodes, ACallerSentOnByANodeThatNoLongerServesAsksTheNewMaster) {
  qvtest::ThdScope thd;
  masters[0] = MasterPair{4, 2};
  clu_nodes[4].flags = NODE_MASTER;
  ASSERT_EQ(serving_master(1), 4);
  auto saved_sleep = gstore_sleep_ms;
  gstore_sleep_ms = pause_and_learn;
  pauses = 0;
  Done c = here(Op::create);
  gstore_sleep_ms = saved_sleep;
  EXPECT_EQ(c.err, 0);
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(gsto_in_use(cached(2, c.result)));
  EXPECT_TRUE(same(cached(3, c.result), cached(2, c.result)));
}

// A registration on the spare master whose answer the spare's death cuts
// short: the key comes back and the master's operation goes on.
TEST_F(GstoreCallNodes, ARegistrationGoesOnWhenTheSpareMasterDiesDuringIt) {
  qvtest::ThdScope thd;
  mirror_nid = 4;  // this node registers on node 4 as a serving master does
  GStore r{};
  r.gsto_no = 300;
  set_gsto_copy_num(r, 1);
  pid_t spare = nodes_->pid_of(4);
  ASSERT_GT(spare, 0);
  kill(spare, SIGSTOP);
  std::atomic<int> err{-1};
  std::atomic<uint32_t> key{0};
  std::thread caller([&] {
    qvtest::ThdScope t;
    err = err_of([&] { key = clu::rfc_reg_modify_gstore(r); });
  });
  EXPECT_TRUE(qvtest::eventually([] { return rfc_waiting_calls() == 1; }));
  clu_nodes[4].state = NODE_DYING;  // what the death detection does
  caller.join();
  EXPECT_EQ(err.load(), 0);
  EXPECT_NE(key.load(), 0u);
  clu_nodes[4].state = NODE_ALIVE;
  kill(spare, SIGCONT);
  mirror_nid = 0;
}

TEST_F(GstoreCallNodes, AJobCommittedOnAnotherNodeIsHandedToTheMasterThatRunsJobs) {
  TransThd thd;  // a transaction of this node's
  auto jobs_on = [](uint16_t node) {
    RfcCall c(node, kJobs);
    BodyReader& r = c.call();
    std::vector<std::pair<int32_t, int32_t>> v(r.ui2());
    for (auto& [db, job] : v) {
      db = r.i4();
      job = r.i4();
    }
    return v;
  };
  using Jobs = std::vector<std::pair<int32_t, int32_t>>;
  // Master-only jobs start on node 2 alone.
  EXPECT_FALSE(g_job_sched_hooks.is_active_master());
  // Handed over by the commit of the transaction that made it, once that
  // transaction ended, and only then; node 4, which does not serve group 1,
  // gets nothing.
  static int32_t job_no = 0;
  auto hand = [](void* data, bool) { add_job_on_master(*static_cast<int32_t*>(data), ++job_no + 41); };
  static int32_t dbs[2] = {1, 3};
  for (int32_t& db : dbs) {
    begin_trans(false);
    on_trans_ended(hand, &db);
    EXPECT_TRUE(jobs_on(2).size() < static_cast<size_t>(&db - dbs + 1)) << "not before the commit";
    commit_trans(nullptr);
  }
  begin_trans(false);
  on_trans_ended(hand, &dbs[0]);
  abort_trans(nullptr);
  ASSERT_EQ(jobs_on(2).size(), 2u) << "one per commit, at once, none for the rollback";
  Jobs got = jobs_on(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Jobs{{1, 42}, {3, 43}}));
  EXPECT_TRUE(jobs_on(4).empty());
  // A dead master: the call raises 1125 and sends nothing.
  EXPECT_EQ(err_of([] { clu::rfc_add_job(5, 1, 44); }), err::NODE_FAILED);
}

}  // namespace

// Pending system operations and cluster system calls between two nodes:
// this process is node 2, a forked child is node 3 (node 2's spare master
// for the pending operations). Test-only calls read back what the child
// holds.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_detect.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_modi_log.h"
#include "cluster/clu_sys_calls.h"
#include "cluster/local_cluster.h"
#include "cluster/noused_stores.h"
#include "cluster/sys_oper.h"
#include "cluster/udp_transport.h"
#include "tests/cluster/node_fixture.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/log.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "server/task_pool.h"
#include "storage/block_io.h"
#include "storage/btree_page.h"
#include "storage/ftlet_page.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/redo_log.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"

namespace {

using cells::fixed_cell;
using cells::record_of;

// ---- What the child records and answers.
std::mutex saved_mtx;
std::vector<uint32_t> saved;  // numbers of the records the queue saved
void record_save(GStore& r) {
  std::lock_guard<std::mutex> g(saved_mtx);
  saved.push_back(r.gsto_no);
}

constexpr int16_t kQueue = 133, kPartnerDies = 134, kStubs = 135, kDemote = 136, kStoresOpen = 137;

// kQueue: the queue oldest first (i4 kind, u4 key, u4 record, u4 new1, u4
// new2, u2 descriptor length), then the saved numbers.
void h_queue(uint16_t, BodyReader&, BodyWriter& out) {
  std::vector<SysOper> q = sys_op_que().entries();
  out.put_ui2(static_cast<uint16_t>(q.size()));
  for (const SysOper& op : q) {
    out.put_i4(static_cast<int32_t>(op.kind));
    out.put_ui4(op.key);
    out.put_ui4(op.rec.gsto_no);
    out.put_ui4(op.new1.gsto_no);
    out.put_ui4(op.new2.gsto_no);
    out.put_ui2(static_cast<uint16_t>(op.desc.size()));
  }
  std::lock_guard<std::mutex> g(saved_mtx);
  out.put_ui2(static_cast<uint16_t>(saved.size()));
  for (uint32_t n : saved) out.put_ui4(n);
  saved.clear();
}
// kPartnerDies: u2 this node's flags; node 2, its partner, dies.
void h_partner_dies(uint16_t, BodyReader& in, BodyWriter&) {
  clu_nodes[3].flags = in.ui2();
  sys_oper_on_node_dead(2);
}

struct QueueView {
  struct Entry {
    int32_t kind;
    uint32_t key, rec, new1, new2;
    uint16_t desc_len;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> saved;
};
QueueView read_queue() {
  RfcCall c(3, kQueue);
  BodyReader& r = c.call();
  QueueView v;
  for (int n = r.ui2(); n > 0; n--) {
    QueueView::Entry e;
    e.kind = r.i4();
    e.key = r.ui4();
    e.rec = r.ui4();
    e.new1 = r.ui4();
    e.new2 = r.ui4();
    e.desc_len = r.ui2();
    v.entries.push_back(e);
  }
  for (int n = r.ui2(); n > 0; n--) v.saved.push_back(r.ui4());
  return v;
}

// Makes this process node me of the two-node cluster 2, 3 on port; node 3
// is node 2's spare master.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .serve = SERVE_RFC | SERVE_RBC | SERVE_CLU_MSG,
                        .before_open =
                            [me] {
                              for (uint16_t id : {uint16_t{2}, uint16_t{3}}) clu_nodes[id].flags = NODE_MASTER | NODE_STORE;
                              clu_nodes[3].flags |= NODE_SPARE;
                              mirror_nid = me == 2 ? 3 : 2;
                            },
                        .handlers = [] {
                          register_noused_stores();
                          register_sys_oper_calls();
                          register_sys_calls();
                          register_store_calls();
                          set_rfc_handler(kQueue, h_queue);
                          set_rfc_handler(kPartnerDies, h_partner_dies);
                        }});
}

GStore rec_no(uint32_t n, bool in_use = true) {
  GStore r{};
  r.gsto_no = n;
  if (in_use) set_gsto_copy_num(r, 1);
  return r;
}

// A B-tree tablet descriptor: the minus-infinity row with its i16 length.
std::vector<unsigned char> btlet() {
  std::vector<unsigned char> d(BTLET_MINUS_INF_LEN, 0);
  int16_t len = static_cast<int16_t>(BTLET_MINUS_INF_LEN);
  memcpy(d.data() + BTLET_FORM.len_at, &len, sizeof len);
  return d;
}

using Entry = QueueView::Entry;
constexpr int32_t kModify = static_cast<int32_t>(SysOperKind::modify);
constexpr int32_t kSplitBt = static_cast<int32_t>(SysOperKind::split_btree);

TEST(SysOperNodes, RegistrationsQueueOnTheSpareAndRemovalSavesOnlySplits) {
  TwoNodes nodes(become_node, [] { sys_op_que().replace_save(record_save); });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;

  // A modification registered, registered again with a new record, removed:
  // nothing saved, the queue empty.
  uint32_t k = clu::rfc_reg_modify_gstore(rec_no(300));
  ASSERT_NE(k, 0u);
  EXPECT_EQ(read_queue().entries, (std::vector<Entry>{{kModify, k, 300, 0, 0, 0}}));
  clu::rfc_rereg_modify_gstore(k, rec_no(301));
  EXPECT_EQ(read_queue().entries, (std::vector<Entry>{{kModify, k, 301, 0, 0, 0}}));
  clu::rfc_unreg_sys_oper(k);
  QueueView v = read_queue();
  EXPECT_TRUE(v.entries.empty());
  EXPECT_TRUE(v.saved.empty());

  // Removing key 0 or a key never queued changes nothing.
  uint32_t k2 = clu::rfc_reg_modify_gstore(rec_no(302));
  clu::rfc_unreg_sys_oper(0);
  clu::rfc_unreg_sys_oper(k2 + 1000);
  EXPECT_EQ(read_queue().entries, (std::vector<Entry>{{kModify, k2, 302, 0, 0, 0}}));
  clu::rfc_unreg_sys_oper(k2);

  // A split's removal saves both new stores; of two entries with one key
  // (the registrant restarted) the oldest goes.
  std::vector<unsigned char> d = btlet();
  uint16_t dl = static_cast<uint16_t>(d.size());
  uint32_t ks = clu::rfc_reg_split_btlet(1, 2, 3, 0, 400, d.data(), rec_no(401), rec_no(402));
  {
    RfcCall c(3, RFC_REG_MODIFY_GSTORE);  // a second entry under the same key
    GStore r = rec_no(303);
    c.args().put_any(&r, sizeof r);
    c.args().put_ui4(ks);
    c.call();
  }
  EXPECT_EQ(read_queue().entries,
            (std::vector<Entry>{{kSplitBt, ks, 0, 401, 402, dl}, {kModify, ks, 303, 0, 0, 0}}));
  clu::rfc_unreg_sys_oper(ks);
  v = read_queue();
  EXPECT_EQ(v.entries, (std::vector<Entry>{{kModify, ks, 303, 0, 0, 0}}));
  EXPECT_EQ(v.saved, (std::vector<uint32_t>{401, 402}));
  clu::rfc_unreg_sys_oper(ks);

  // A full-text split saves its stores when registered already.
  unsigned char ft[sizeof(Ftlet)] = {};  // a word of length 0
  uint32_t kf = clu::rfc_reg_split(SysOperKind::split_fulltext, 1, 2, 4, 0, 410, ft, rec_no(411), rec_no(412));
  v = read_queue();
  EXPECT_EQ(v.saved, (std::vector<uint32_t>{411, 412}));
  clu::rfc_unreg_sys_oper(kf);
  EXPECT_EQ(read_queue().saved, (std::vector<uint32_t>{411, 412}));

  // A descriptor whose length fields disagree with its block is refused.
  {
    RfcCall c(3, RFC_REG_SPLIT_BTLET);
    for (int i = 0; i < 4; i++) c.args().put_i4(i);
    c.args().put_ui4(400);
    std::vector<unsigned char> bad = d;
    bad.push_back(0);
    c.args().put_data(bad.data(), static_cast<uint32_t>(bad.size()));
    GStore r1 = rec_no(1), r2 = rec_no(2);
    c.args().put_data(&r1, sizeof r1);
    c.args().put_data(&r2, sizeof r2);
    c.args().put_ui4(99);
    EXPECT_EQ(err_of([&] { c.call(); }), err::RFC_ARG);
  }

  // The partner's death: a standby master keeps its queue; a serving one
  // drops it, saving the new stores of registered splits.
  clu::rfc_reg_modify_gstore(rec_no(304));
  clu::rfc_reg_split_btlet(1, 2, 3, 0, 420, d.data(), rec_no(421), rec_no(422));
  struct Death {
    uint16_t flags;
    size_t left;
    std::vector<uint32_t> saved;
  };
  for (const Death& c : {Death{NODE_MASTER | NODE_SPARE, 2, {}}, Death{NODE_MASTER, 0, {421, 422}}}) {
    RfcCall call(3, kPartnerDies);
    call.args().put_ui2(c.flags);
    call.call();
    v = read_queue();
    EXPECT_EQ(v.entries.size(), c.left) << c.flags;
    EXPECT_EQ(v.saved, c.saved) << c.flags;
  }

  // Without a live spare master nothing is sent and the key is 0.
  nodes.kill_child();
  EXPECT_EQ(clu::rfc_reg_modify_gstore(rec_no(305)), 0u);
  EXPECT_EQ(clu::rfc_reg_split_btlet(1, 2, 3, 0, 430, d.data(), rec_no(431), rec_no(432)), 0u);
  EXPECT_EQ(err_of([] { clu::rfc_unreg_sys_oper(5); }), 0);
}

// ---- Cluster system calls, with the heap database of the storage tests
// under node 3: a sequence row in its store and the test's own transaction
// as a root transaction there.
constexpr uint32_t kGsto = 7;

TransCtl* child_root = nullptr;
Store* child_store = nullptr;

// kStubs: the participants of the child's root transaction, head first.
void h_stubs(uint16_t, BodyReader&, BodyWriter& out) {
  MutexGuard op(trans_op_lock_of(child_root));
  std::vector<uint16_t> nodes;
  for (TransStub* s = child_root->stubs; s; s = s->next) nodes.push_back(s->node);
  out.put_ui2(static_cast<uint16_t>(nodes.size()));
  for (uint16_t n : nodes) out.put_ui2(n);
}
// kDemote: the child's store becomes a replica.
void h_demote(uint16_t, BodyReader&, BodyWriter&) { set_store_state_bits(child_store, STO_REPLICA); }

std::vector<uint16_t> stubs_on_child() {
  RfcCall c(3, kStubs);
  BodyReader& r = c.call();
  std::vector<uint16_t> v;
  for (int n = r.ui2(); n > 0; n--) v.push_back(r.ui2());
  return v;
}

class SysCallNodes : public HeapDbTest {
 protected:
  SysCallNodes() { gsto_ = kGsto; }
  void set_up_managers() override { init_trans_proxy(64, 2, false); }
  // A sequence row at (0, slot): current value cur within [1, 100], step 1,
  // cache 20, no cycle.
  void insert_seq(int64_t cur) {
    std::vector<QVVar> cells(12, fixed_cell<int64_t>(0));
    cells[IS_CYCLE_FNO] = fixed_cell<uint8_t>(0);
    cells[CACHE_VAL_FNO] = fixed_cell<int32_t>(20);
    cells[CURR_VAL_FNO] = fixed_cell<int64_t>(cur);
    cells[MAX_VAL_FNO] = fixed_cell<int64_t>(100);
    cells[MIN_VAL_FNO] = fixed_cell<int64_t>(1);
    cells[STEP_VAL_FNO] = fixed_cell<int64_t>(1);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(store_, make_heap_row(curr_mem(), record_of(cells)), 0, rid, 0), 0);
  }
};

TEST_F(SysCallNodes, CallsAnswerFromTheServingNodeAndFailAsTheirClientsSay) {
  insert_seq(4);    // slot 0
  insert_seq(101);  // slot 1: past its maximum
  child_root = ctl_;
  child_store = store_;
  uint64_t root_id = ctl_->id;
  quiesce_before_fork();
  TwoNodes nodes(become_node, [] {
    start_child_storage_threads();
    set_rfc_handler(kStubs, h_stubs);
    set_rfc_handler(kDemote, h_demote);
  });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;
  uint32_t sto = store_number(store_);

  // Participants: a new node goes to the head once; the root's own node and
  // a root that ended change nothing.
  clu::rfc_create_rtrans_stub(3, root_id, 2);
  clu::rfc_create_rtrans_stub(3, root_id, 5);
  clu::rfc_create_rtrans_stub(3, root_id, 2);
  clu::rfc_create_rtrans_stub(3, root_id, 3);
  clu::rfc_create_rtrans_stub(3, root_id + 1000, 6);
  EXPECT_EQ(stubs_on_child(), (std::vector<uint16_t>{5, 2}));

  // One row per call against the live node: the answer, or the error.
  int64_t first = -1;
  struct Case {
    const char* what;
    std::function<int64_t()> call;
    int64_t want;
    int err;
  };
  std::vector<Case> live = {
      {"role flags", []() -> int64_t { return clu::rfc_get_node_type(3); }, NODE_MASTER | NODE_STORE | NODE_SPARE, 0},
      {"not yet committed", []() -> int64_t { return clu::rfc_chk_mtrans_commit(3, 99); }, 0, 0},
      {"commit noted", []() -> int64_t { clu::rfc_set_mtrans_commit(3, 99); return clu::rfc_chk_mtrans_commit(3, 99); }, 1, 0},
      {"other transaction", []() -> int64_t { return clu::rfc_chk_mtrans_commit(3, 98); }, 0, 0},
      {"unknown tablespace", []() -> int64_t { return clu::rfc_append_sys_space(3, 999); }, 0, 0},
      {"sequence cache", [&]() -> int64_t { return clu::rfc_alloc_seq_cache(3, sto, 0, 0, &first); }, 0, 0},
      {"sequence exhausted", [&]() -> int64_t { return clu::rfc_alloc_seq_cache(3, sto, 0, 1, &first); }, err::SEQ_EXHAUSTED, 0},
      {"store not there", [&]() -> int64_t { return clu::rfc_alloc_seq_cache(3, sto + 50, 0, 0, &first); }, err::STORE_SWITCHING, 0},
      {"log file missing", []() -> int64_t { return clu::rfc_check_modi_log_file(3, 1, 0, 1, 0); }, 0, 0},
      {"log file of the node", []() -> int64_t {
         // The child maps "/MODI" as this process does; the folders made
         // here go again when empty.
         std::string top = modi_os_path("/MODI");
         std::string home = top.substr(0, top.find_last_of('/'));
         mkdir(home.c_str(), 0770);
         mkdir(top.c_str(), 0770);
         std::string dir = modi_os_path(modi_db_dir(0x7654));
         mkdir(dir.c_str(), 0770);
         std::string path = modi_os_path(modi_data_path(0x7654, 2, 5));
         if (FILE* f = fopen(path.c_str(), "wb")) {
           fwrite("0123456789abc", 1, 13, f);
           fclose(f);
         }
         int64_t len = clu::rfc_check_modi_log_file(3, 0x7654, 2, 5, 0);
         unlink(path.c_str());
         rmdir(dir.c_str());
         rmdir(top.c_str());
         rmdir(home.c_str());
         return len;
       }, 13, 0},
      {"log file of no partition", []() -> int64_t { return clu::rfc_check_modi_log_file(3, 1, 999, 1, 0); }, 0, 0},
      {"kill of proxy threads", []() -> int64_t { clu::rfc_kill_proxy_thds(3, 77); return 0; }, 0, 0},
      {"kill of a proxy", []() -> int64_t { clu::rfc_kill_proxy_trans(3, 77); return 0; }, 0, 0},
  };
  for (const Case& c : live) {
    int64_t got = -1;
    EXPECT_EQ(err_of([&] { got = c.call(); }), c.err) << c.what;
    if (c.err == 0) {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
  clu::rfc_alloc_seq_cache(3, sto, 0, 0, &first);
  EXPECT_EQ(first, 24) << "the second cache starts after the first";
  {
    RfcCall c(3, kDemote);
    c.call();
  }
  EXPECT_EQ(clu::rfc_alloc_seq_cache(3, sto, 0, 0, &first), err::NOT_MAJOR);
  // A body cut short is refused.
  {
    RfcCall c(3, RFC_ALLOC_SEQ_CACHE);
    c.args().put_ui4(sto);
    EXPECT_EQ(err_of([&] { c.call(); }), err::RFC_ARG);
  }

  // Node 3 dead, and node 0: the strict clients raise 1125 and send
  // nothing, the quiet ones return (a commit check reads false).
  nodes.kill_child();
  for (uint16_t to : {uint16_t{3}, uint16_t{0}}) {
    std::vector<Case> dead = {
        {"kill of a root", [&]() -> int64_t { g_trans_maint_net.rfc_kill_root_trans(to, 5); return 0; }, 0, err::NODE_FAILED},
        {"participant", [&]() -> int64_t { clu::rfc_create_rtrans_stub(to, root_id, 2); return 0; }, 0, err::NODE_FAILED},
        {"role flags", [&]() -> int64_t { return clu::rfc_get_node_type(to); }, 0, err::NODE_FAILED},
        {"tablespace", [&]() -> int64_t { return clu::rfc_append_sys_space(to, 1); }, 0, err::NODE_FAILED},
        {"kill of proxy threads", [&]() -> int64_t { clu::rfc_kill_proxy_thds(to, 77); return 0; }, 0, 0},
        {"kill of a proxy", [&]() -> int64_t { clu::rfc_kill_proxy_trans(to, 77); return 0; }, 0, 0},
        {"commit noted", [&]() -> int64_t { clu::rfc_set_mtrans_commit(to, 99); return 0; }, 0, 0},
        {"commit check", [&]() -> int64_t { return clu::rfc_chk_mtrans_commit(to, 99); }, 0, 0},
        {"sequence cache", [&]() -> int64_t { return clu::rfc_alloc_seq_cache(to, sto, 0, 0, &first); }, err::NODE_FAILED, 0},
    };
    for (const Case& c : dead) {
      int64_t got = -1;
      EXPECT_EQ(err_of([&] { got = c.call(); }), c.err) << c.what << " to node " << to;
      if (c.err == 0) {
        EXPECT_EQ(got, c.want) << c.what << " to node " << to;
      }
    }
  }
}

// kStoresOpen: the child's start-up has opened its stores.
void h_stores_open(uint16_t, BodyReader&, BodyWriter&) { my_proc_stage = 2; }

bool zero_record(const Store& s) {
  Store z{};
  return memcmp(&s, &z, sizeof s) == 0;
}

TEST(StoreRecordForm, TheControlRecordTravelsInItsOwnLayout) {
  struct Field {
    const char* name;
    size_t at, want;
  };
  for (const Field& f : std::vector<Field>{{"global store", offsetof(Store, gsto_no), 16},
                                           {"chunk", offsetof(Store, chunk_no), 20},
                                           {"tablespace", offsetof(Store, space_id), 26},
                                           {"hot block", offsetof(Store, hot_blk_no), 28},
                                           {"root block", offsetof(Store, root_blk_no), 30},
                                           {"overflow store", offsetof(Store, ov_sto_no), 32},
                                           {"overflow block", offsetof(Store, ov_blk_no), 36},
                                           {"kind and role", offsetof(Store, flags), 40},
                                           {"sibling states", offsetof(Store, flags2), 41},
                                           {"sibling nodes", offsetof(Store, mirror_nid), 44},
                                           {"sibling stores", offsetof(Store, mirror_sto), 48},
                                           {"rows", offsetof(Store, row_num), 56},
                                           {"deleted rows", offsetof(Store, del_num), 60},
                                           {"duplicates", offsetof(Store, dup_mask), 64},
                                           {"lsn", offsetof(Store, lsn), 72}})
    EXPECT_EQ(f.at, f.want) << f.name;
  Store s{};
  s.store_no = 0x10002;
  s.gsto_no = 9;
  s.flags = 0x40;
  s.lsn = 0x0102030405060708ull;
  std::vector<unsigned char> bytes(sizeof(Store));
  memcpy(bytes.data(), &s, sizeof s);
  BodyReader r(bytes.data(), bytes.size());
  Store back = get_store_rec(r);
  EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
  EXPECT_EQ(r.left(), 0u);
  BodyReader short_body(bytes.data(), bytes.size() - 1);
  EXPECT_EQ(err_of([&] { get_store_rec(short_body); }), err::RFC_ARG);
}

TEST_F(SysCallNodes, LocalStoreCallsActOnTheServingNodesCopies) {
  child_store = store_;
  uint32_t sto = store_number(store_);
  uint64_t lsn = store_lsn(store_);
  Store mine = *store_;
  quiesce_before_fork();
  TwoNodes nodes(become_node, [] {
    start_child_storage_threads();
    my_proc_stage = 0;
    set_rfc_handler(kStoresOpen, h_stores_open);
  });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;

  // Reads: the record and its lsn, zeros for a store that is not there.
  Store got;
  clu::rfc_get_store(3, sto, got);
  EXPECT_EQ(memcmp(&got, &mine, sizeof got), 0);
  clu::rfc_get_store(3, sto + 50, got);
  EXPECT_TRUE(zero_record(got));
  EXPECT_EQ(clu::rfc_get_store_lsn(3, sto), lsn);
  EXPECT_EQ(clu::rfc_get_store_lsn(3, sto + 50), 0u);

  // The copy list: node 3 as a replica makes the store one and clears its
  // duplicates; a request without both blocks is refused.
  {
    RfcCall c(3, RFC_SET_STORE_MIRROR);
    c.args().put_ui4(sto);
    c.args().put_i4(1);
    c.args().put_data(nullptr, 0);
    c.args().put_data(nullptr, 0);
    c.args().put_ui8(0);
    EXPECT_EQ(err_of([&] { c.call(); }), err::RFC_ARG);
  }
  EXPECT_TRUE(clu::rfc_remove_dup_mask(3, sto, 2));
  EXPECT_FALSE(clu::rfc_remove_dup_mask(3, sto + 50, 2));
  uint16_t copy_nodes[3] = {2, 3, 0};
  uint32_t copy_stores[3] = {44, sto, 0};
  EXPECT_TRUE(clu::rfc_set_store_mirror(3, sto, 1 | 2 << 2, copy_nodes, copy_stores, 0xF));
  clu::rfc_get_store(3, sto, got);
  EXPECT_EQ(store_state(&got), STO_REPLICA);
  EXPECT_EQ(got.dup_mask, 0u);
  EXPECT_EQ(got.mirror_nid[0], 2);
  EXPECT_EQ(got.mirror_sto[0], 44u);
  clu::rfc_set_store_state(3, sto, STO_MAJOR);
  clu::rfc_get_store(3, sto, got);
  EXPECT_EQ(store_state(&got), STO_MAJOR);

  // Emptying raises the lsn by one.
  clu::rfc_zero_store(3, sto);
  EXPECT_EQ(clu::rfc_get_store_lsn(3, sto), lsn + 1);

  // A store is created only once the node's stores are open.
  std::atomic<uint32_t> created{0};
  std::thread creator([&] {
    qvtest::ThdScope t;
    created = clu::rfc_create_store(3, kGsto + 1, 0, STO_MAJOR);
  });
  EXPECT_TRUE(qvtest::eventually([] { return rfc_waiting_calls() == 1; }));
  EXPECT_EQ(created.load(), 0u);
  {
    RfcCall c(3, kStoresOpen);
    c.call();
  }
  creator.join();
  EXPECT_NE(created.load(), 0u);
  clu::rfc_get_store(3, created.load(), got);
  EXPECT_EQ(got.gsto_no, kGsto + 1);

  // Node 3 dead: the delayed drop and the quiet reads return, the others
  // raise 1125.
  nodes.kill_child();
  EXPECT_EQ(err_of([&] { clu::rfc_delay_drop_store(3, sto); }), 0);
  EXPECT_EQ(err_of([&] { clu::rfc_get_store(3, sto, got); }), 0);
  EXPECT_TRUE(zero_record(got));
  EXPECT_FALSE(clu::rfc_set_store_mirror(3, sto, 1, copy_nodes, copy_stores, 0));
  EXPECT_EQ(err_of([&] { clu::rfc_get_store_lsn(3, sto); }), err::NODE_FAILED);
  EXPECT_EQ(err_of([&] { clu::rfc_create_store(0, kGsto, 0, STO_MAJOR); }), err::NODE_FAILED);
}

// ---- An append registered on the spare master applies its four records
// there at once, with the global stores of the storage tests under node 3.
constexpr int16_t kCached = 138, kForgetPartner = 139;

// kCached: u4 number -> u1 whether node 3 caches it in use, u4 its next.
void h_cached(uint16_t, BodyReader& in, BodyWriter& out) {
  GStore r{};
  bool used = cache_get_gstore(in.ui4(), r);
  out.put_bool(used);
  out.put_ui4(used ? r.next_no : 0);
}
// kForgetPartner: node 3 no longer has a live spare master.
void h_forget_partner(uint16_t, BodyReader&, BodyWriter&) { mirror_nid = 0; }

class AppendRegNodes : public GstoreDbTest {
 protected:
  AppendRegNodes() : GstoreDbTest(16) {}
  void SetUp() override {
    GstoreDbTest::SetUp();
    init_err_mgr();  // the trace log
  }
  std::string trace() { return qvtest::read_file(os("QVLOG/TRACE.LOG")); }
};

TEST_F(AppendRegNodes, AnAppendOutOfStepIsAppliedWhileTheRegistrantLives) {
  GStore ctl = *cache_get_gstore(1, 0);
  uint32_t free_no = ctl.next_no, local_free = free_no;
  quiesce_before_fork();
  TwoNodes nodes(become_node, [] {
    start_child_storage_threads();
    set_rfc_handler(kCached, h_cached);
    set_rfc_handler(kForgetPartner, h_forget_partner);
    set_rfc_handler(kQueue, h_queue);
  });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;
  auto cached = [](uint32_t n) {
    RfcCall c(3, kCached);
    c.args().put_ui4(n);
    BodyReader& r = c.call();
    bool used = r.boolean();
    uint32_t next = r.ui4();
    return used ? static_cast<int64_t>(next) : -1;
  };

  // The registrant took a number other than the spare's first free one.
  struct Case {
    const char* what;
    bool partner_gone;
    uint32_t head, appended;
    const char* trace;
    bool applied;
  };
  for (const Case& c : {Case{"registrant alive", false, 150, free_no + 1, "GSTO_WARNING", true},
                        Case{"registrant gone", true, 151, free_no + 2, "GSTO_ERR", false}}) {
    if (c.partner_gone) {
      RfcCall f(3, kForgetPartner);
      f.call();
    }
    GStore head = rec_no(c.head), tail = rec_no(c.head), rec = rec_no(c.appended);
    head.link_no = tail.next_no = c.appended;
    GStore moved = ctl;
    moved.next_no = c.appended + 10;
    uint32_t key = clu::rfc_reg_append_gstore(moved, head, tail, rec);
    ASSERT_NE(key, 0u) << c.what;
    EXPECT_EQ(cached(c.appended), c.applied ? 0 : -1) << c.what;
    EXPECT_EQ(cached(c.head), c.applied ? static_cast<int64_t>(c.appended) : -1) << c.what;
    std::vector<Entry> q = read_queue().entries;
    EXPECT_EQ(q.size(), c.applied ? 1u : 0u) << c.what;
    char line[160];
    snprintf(line, sizeof line, "append reg gstore %s local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
             c.applied ? "exception" : "ignored", static_cast<int>(local_free), static_cast<int>(c.appended + 10),
             static_cast<int>(c.head), static_cast<int>(c.head), static_cast<int>(c.appended));
    EXPECT_TRUE(qvtest::eventually([&] { return trace().find(line) != std::string::npos; })) << line;
    EXPECT_NE(trace().find(c.trace), std::string::npos) << c.what;
    if (c.applied) {
      clu::rfc_unreg_sys_oper(key);
      local_free = moved.next_no;  // the free head came with the append
    }
  }
}

}  // namespace

// ---- The start-up check of a node's stores against their global stores.

class NousedStoreNodes : public GstoreDbTest {
 protected:
  NousedStoreNodes() : GstoreDbTest(16) {}
  Store* marked(uint32_t gsto) {
    Store* s = create_store(gsto, 0, STO_MAJOR, 0, 0, -1);
    s->flags2 |= STO_CHECK;
    return s;
  }
};

uint32_t listed_store = 0;

// Stores of this node whose global store lists them stay; a store of a
// listed global store that is not its copy, and one of a global store the
// master does not know, go; unmarked stores and stores waiting for their
// delayed drop are left alone. Asked of the master on another node, and of
// this node when it serves the group itself.
TEST_F(NousedStoreNodes, StoresTheMasterNoLongerListsAreDroppedAtStartUp) {
  const uint32_t g1 = 201, g2 = 202;
  Store* listed = marked(g1);
  Store* stray = marked(g1);
  Store* unknown = marked(g2);
  Store* unmarked = create_store(g1, 0, STO_MAJOR, 0, 0, -1);
  Store* waiting = marked(g1);
  set_store_state_bits(waiting, STO_REPLICA);
  waiting->flags |= STO_DELAY_DROP;
  listed_store = store_number(listed);
  quiesce_before_fork();
  TwoNodes nodes(become_node, [] {
    start_child_storage_threads();
    masters[0] = {3, 2};
    clu_nodes[3].flags = NODE_MASTER | NODE_STORE;
    GStore r{};
    r.gsto_no = 201;
    r.link_no = 201;
    r.gsto_bits = 1;
    set_gsto_copy_num(r, 1);
    set_gsto_copy_state(r, 0, GCPY_MAJOR);
    r.node_id[0] = 2;
    r.store_no[0] = listed_store;
    cache_set_gstore(r);
  });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;
  masters[0] = {3, 2};  // node 3 serves the group
  clu_nodes[3].flags = NODE_MASTER | NODE_STORE;
  auto in_use = [](Store* s) { return store_state(s) == STO_MAJOR || store_state(s) == STO_REPLICA; };
  drop_noused_stores();
  EXPECT_TRUE(in_use(listed));
  EXPECT_FALSE(in_use(stray));
  EXPECT_FALSE(in_use(unknown));
  EXPECT_TRUE(in_use(unmarked));
  EXPECT_TRUE(in_use(waiting));

  // This node serves the group: the same answer from its own records.
  masters[0] = {2, 3};
  GStore r{};
  r.gsto_no = g2;
  r.link_no = g2;
  r.gsto_bits = 1;
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  r.node_id[0] = 2;
  Store* mine = marked(g2);
  Store* not_mine = marked(g2);
  r.store_no[0] = store_number(mine);
  cache_set_gstore(r);
  drop_noused_stores();
  EXPECT_TRUE(in_use(mine));
  EXPECT_FALSE(in_use(not_mine));

  // A master that is not alive fails the check and drops nothing.
  masters[0] = {3, 2};
  Store* kept = marked(g1);
  nodes.kill_child();
  EXPECT_EQ(err_of([] { drop_noused_stores(); }), err::NODE_FAILED);
  EXPECT_TRUE(in_use(kept));
}

// Registrations and notices between three nodes: this process is node 2,
// forked children are node 1 (acting master of the one master group) and
// node 3 (its standby). Each node records the notices it applies; test-only
// single-node calls let node 2 make the others register and read back what
// they recorded and what their tables hold.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/listener_reg.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "tests/cluster/node_fixture.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/task_pool.h"
#include "storage/gstore.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"
#include "types/qvvar.h"

namespace {

// A notice as a node applied it: kind 0 catalog change (db, obj, action,
// arg, value), 1 tablet split (db, table, index, slot, g, the two stores'
// numbers, descriptor; h the tablet kind), 4 tablet append (db, table,
// index, slot, descriptor; h the tablet kind), 2 global-store change
// (gsto_no).
struct Seen {
  int32_t kind, a, b, c, d, e, f, g, h;
  std::string bytes;
};
std::mutex seen_mtx;
std::vector<Seen> seen;

void record(const Seen& s) {
  std::lock_guard<std::mutex> g(seen_mtx);
  seen.push_back(s);
}
void rec_ddl(int32_t db, int32_t obj, int32_t action, int32_t arg, const QVVar* v) {
  std::string b;
  if (v && var_present(v)) b.assign(static_cast<const char*>(var_bytes(v)), var_len(v));
  record({0, db, obj, action, arg, v ? 1 : 0, 0, 0, 0, b});
}
std::string desc_bytes(LetKind kind, const void* d) {
  return std::string(static_cast<const char*>(d), static_cast<size_t>(let_desc_len(kind, d, 4096)));
}
void rec_split(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* d,
               const GStore& first, const GStore& second) {
  record({1, static_cast<int32_t>(db), static_cast<int32_t>(table), static_cast<int32_t>(index), slot,
          static_cast<int32_t>(g), static_cast<int32_t>(first.gsto_no), static_cast<int32_t>(second.gsto_no),
          static_cast<int32_t>(kind), desc_bytes(kind, d)});
}
void rec_let_append(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, const void* d) {
  record({4, static_cast<int32_t>(db), static_cast<int32_t>(table), static_cast<int32_t>(index), slot, 0, 0, 0,
          static_cast<int32_t>(kind), desc_bytes(kind, d)});
}
void rec_alter(const GStore& r) { record({2, static_cast<int32_t>(r.gsto_no), 0, 0, 0, 0, 0, 0, 0, {}}); }
void rec_append(const GStore&, const GStore&, const GStore& r) { rec_alter(r); }
void rec_clr(uint32_t head) { record({2, static_cast<int32_t>(head), 0, 0, 0, 0, 0, 0, 0, {}}); }
void rec_drop(uint32_t n) { record({5, static_cast<int32_t>(n), 0, 0, 0, 0, 0, 0, 0, {}}); }
// A global-store notice message (type 20) as its bytes say: kind 3 with the
// length, the i32 at 24 and the u32s at 32, 36 and 40.
void rec_gsto_msg(MsgBuff* b) {
  const unsigned char* p = b->bytes();
  int32_t at24;
  uint32_t at32, at36, at40;
  memcpy(&at24, p + 24, 4);
  memcpy(&at32, p + 32, 4);
  memcpy(&at36, p + 36, 4);
  memcpy(&at40, p + 40, 4);
  record({3, static_cast<int32_t>(b->msg()->length), at24, static_cast<int32_t>(at32), static_cast<int32_t>(at36),
          static_cast<int32_t>(at40), 0, 0, 0, {}});
}

// Code 133: i4 db, i4 obj, u1 1 register / 0 unregister this node.
void h_register(uint16_t, BodyReader& in, BodyWriter&) {
  int32_t db = in.i4(), obj = in.i4();
  if (in.ui1()) reg_listener(db, obj);
  else unreg_listener(db, obj);
}
// Code 134: the notices this node applied.
void h_seen(uint16_t, BodyReader&, BodyWriter& out) {
  std::lock_guard<std::mutex> g(seen_mtx);
  out.put_ui2(static_cast<uint16_t>(seen.size()));
  for (const Seen& s : seen) {
    for (int32_t v : {s.kind, s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h}) out.put_i4(v);
    out.put_data(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
  }
}
// Code 135: this node's table.
void h_table(uint16_t, BodyReader&, BodyWriter& out) {
  std::vector<ListenEntry> all = listen_entries(*g_listen_tab);
  out.put_ui2(static_cast<uint16_t>(all.size()));
  for (const ListenEntry& e : all) {
    out.put_ui2(e.node);
    out.put_i4(e.db);
    out.put_i4(e.obj);
  }
}

// With two master groups, node 2 alone serves group 2.
bool two_groups = false;

// Makes this process node me of the cluster 1, 2, 3 on port: master group 1
// with 1 acting and 3 standing by (and group 2 of node 2 with two_groups).
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2, 3},
                        .serve = SERVE_RFC | SERVE_RPC | SERVE_RMC | SERVE_CLU_MSG,
                        .before_open =
                            [] {
                              clu_nodes[1].flags = NODE_MASTER;
                              clu_nodes[3].flags = NODE_MASTER | NODE_SPARE;
                              master_grp_num = 1;
                              masters[0] = MasterPair{1, 3};
                              if (two_groups) {
                                clu_nodes[2].flags = NODE_MASTER;
                                master_grp_num = 2;
                                masters[1] = MasterPair{2, 0};
                              }
                              clu_cfg.rpc_wind_num = 4;
                            },
                        .handlers = [] {
                          register_listener_calls();
                          set_rfc_handler(133, h_register);
                          set_rfc_handler(134, h_seen);
                          set_rfc_handler(135, h_table);
                          set_msg_handler(MSG_GSTO_NOT, rec_gsto_msg, false);
                          g_notice_apply = NoticeApply{.ddl = rec_ddl,
                                                       .split = rec_split,
                                                       .append = rec_let_append,
                                                       .append_gstore = rec_append,
                                                       .alter_gstore = rec_alter,
                                                       .drop_gstore = rec_drop,
                                                       .clr_gstores = rec_clr};
                          init_listener_mgr(LISTEN_TAB_SIZE);
                        }});
}

void node_register(uint16_t node, int32_t db, int32_t obj, bool on) {
  RfcCall c(node, 133);
  c.args().put_i4(db);
  c.args().put_i4(obj);
  c.args().put_ui1(on ? 1 : 0);
  c.call();
}

std::vector<Seen> node_seen(uint16_t node) {
  RfcCall c(node, 134);
  BodyReader& r = c.call();
  std::vector<Seen> out(r.ui2());
  for (Seen& s : out) {
    for (int32_t* v : {&s.kind, &s.a, &s.b, &s.c, &s.d, &s.e, &s.f, &s.g, &s.h}) *v = r.i4();
    uint16_t n = r.ui2();
    s.bytes.resize(n);
    r.get_any(s.bytes.data(), n);
  }
  return out;
}

using Triple = std::tuple<uint16_t, int32_t, int32_t>;
std::vector<Triple> sorted(const std::vector<ListenEntry>& v) {
  std::vector<Triple> out;
  for (const ListenEntry& e : v) out.emplace_back(e.node, e.db, e.obj);
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<Triple> node_table(uint16_t node) {
  RfcCall c(node, 135);
  BodyReader& r = c.call();
  std::vector<ListenEntry> all(r.ui2());
  for (ListenEntry& e : all) {
    e.node = r.ui2();
    e.db = r.i4();
    e.obj = r.i4();
  }
  return sorted(all);
}

class ListenerNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes_.emplace(std::vector<uint16_t>{1, 2, 3});
    ASSERT_NE(nodes_->port(), 0);
    saved_apply_ = g_notice_apply;
    saved_notify_ = g_ddl_notify;
    for (uint16_t id : {uint16_t{1}, uint16_t{3}})
      ASSERT_TRUE(nodes_->fork_node(id, [&] { become_node(id, nodes_->port()); }));
    become_node(2, nodes_->port());
    g_ddl_notify = send_ddl_notify;
  }
  void TearDown() override {
    nodes_.reset();
    set_msg_handler(MSG_GSTO_NOT, nullptr, false);
    g_notice_apply = saved_apply_;
    g_ddl_notify = saved_notify_;
    for (uint16_t n = 1; n <= 3; n++) rnt_on_node_dead(n);
    std::lock_guard<std::mutex> g(seen_mtx);
    seen.clear();
  }
  std::vector<Seen> my_seen() {
    std::lock_guard<std::mutex> g(seen_mtx);
    return seen;
  }

  qvtest::ThdScope thd_;
  std::optional<LoopbackNodes> nodes_;
  NoticeApply saved_apply_{};
  decltype(g_ddl_notify) saved_notify_ = nullptr;
};

TEST_F(ListenerNodes, RegistrationsReachBothMastersAndNoticesReachTheListenersButTheirSender) {
  // Every node caches (5, 7); node 2 registers twice, by calls to 1 and 3.
  reg_listener(5, 7);
  reg_listener(5, 7);
  node_register(3, 5, 7, true);
  node_register(1, 5, 7, true);
  node_register(3, 5, 0, true);
  std::vector<Triple> both{{1, 5, 7}, {2, 5, 7}, {3, 5, 0}, {3, 5, 7}};
  EXPECT_EQ(node_table(1), both);
  EXPECT_EQ(node_table(3), both);
  EXPECT_TRUE(sorted(listen_entries(*g_listen_tab)).empty()) << "node 2 is no master";
  {
    RfcCall c(1, RFC_GET_LISTEN_TAB);
    c.args().put_i4(5);
    c.args().put_i4(7);
    c.args().put_ui2(2);
    BodyReader& r = c.call();
    std::vector<uint16_t> got(r.ui2());
    for (uint16_t& n : got) n = r.ui2();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 3}));
  }

  // A change on node 2 goes through node 1 to nodes 1 and 3, not back to 2;
  // a key nobody listens to reaches nobody.
  ddl_notify(DDL_CLOSE_OBJ, 5, 7, 1);
  ddl_notify(DDL_CLOSE_OBJ, 5, 8, 1);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    std::vector<Seen> s = node_seen(n);
    ASSERT_EQ(s.size(), 1u) << "node " << n;
    EXPECT_EQ(std::tie(s[0].kind, s[0].a, s[0].b, s[0].c, s[0].d, s[0].e),
              std::make_tuple(0, 5, 7, int32_t{DDL_CLOSE_OBJ}, 1, 0));
  }
  EXPECT_TRUE(my_seen().empty());

  // A security change travels as action 49 to the listeners of (db, 0) with
  // its value byte for byte.
  auth_notify(AUTH_NOT_GRANT, 5, 11, 12, 3, 0x0102030405060708ULL, "ROLE_X");
  const unsigned char expect[] = {5, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0, 3, 0, 5, 0, 8, 7, 6, 5, 4, 3,
                                  2, 1, 'R', 'O', 'L', 'E', '_', 'X', 0};
  std::vector<Seen> s3 = node_seen(3);
  ASSERT_EQ(s3.size(), 2u);
  EXPECT_EQ(std::tie(s3[1].a, s3[1].b, s3[1].c, s3[1].e), std::make_tuple(5, 0, int32_t{DDL_AUTH}, 1));
  EXPECT_EQ(s3[1].bytes, std::string(reinterpret_cast<const char*>(expect), sizeof expect));
  EXPECT_EQ(node_seen(1).size(), 1u);

  // Unregistering removes the entry on both masters.
  unreg_listener(5, 7);
  EXPECT_EQ(node_table(1), (std::vector<Triple>{{1, 5, 7}, {3, 5, 0}, {3, 5, 7}}));
  EXPECT_EQ(node_table(3), node_table(1));
}

TEST_F(ListenerNodes, ASplitGoesToTheOtherListenersAndIsAppliedHere) {
  node_register(1, 5, 7, true);
  node_register(3, 5, 7, true);
  reg_listener(5, 7);
  // Splits are announced by a master from its own table: this node takes
  // node 1's first.
  sync_all_listener(1);
  // A descriptor of one key column "abc" naming global store 77.
  unsigned char d[11] = {77, 0, 0, 0, 11, 0, 8, 0, 'a', 'b', 'c'};
  GStore first{}, second{};
  first.gsto_no = 76;
  second.gsto_no = 77;
  notify_split_btlet(5, 7, 2, 1, 76, d, first, second);
  std::string desc(reinterpret_cast<const char*>(d), sizeof d);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    std::vector<Seen> s = node_seen(n);
    ASSERT_EQ(s.size(), 1u) << "node " << n;
    EXPECT_EQ(std::tie(s[0].kind, s[0].a, s[0].b, s[0].c, s[0].d, s[0].e, s[0].f, s[0].g, s[0].bytes),
              std::make_tuple(1, 5, 7, 2, 1, 76, 76, 77, desc));
  }
  std::vector<Seen> mine = my_seen();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].bytes, desc);

  // Global-store notices reach the listeners of the store's object key;
  // nodes 1 and 3, the masters of the store's group, keep the records
  // themselves and change nothing.
  GStore rec{};
  rec.gsto_no = 90;
  rec.obj_key = listen_key(5, 7);
  notify_alter_gstore(rec);
  notify_clr_gstores(91, listen_key(5, 8));
  EXPECT_EQ(node_seen(1).size(), 1u);

  // An invalid copy is reported to the acting master of the store's group.
  rnt_invalid_copy(76, 3, 4000);
  ASSERT_TRUE(qvtest::eventually([] { return node_seen(1).size() == 2; }));
  Seen m = node_seen(1)[1];
  EXPECT_EQ(std::tie(m.kind, m.a, m.b, m.c, m.d, m.e), std::make_tuple(3, 44, 4, 76, 3, 4000));
  EXPECT_EQ(node_seen(3).size(), 1u);
}

TEST_F(ListenerNodes, EveryTabletKindsSplitsAndAppendsReachTheListenersWithTheirDescriptors) {
  node_register(1, 5, 7, true);
  node_register(3, 5, 7, true);
  reg_listener(5, 7);
  sync_all_listener(1);
  // Descriptors: a B-tree/bitmap row of one key "abc" naming store 77, a
  // full-text low word "word" naming 78, an R-tree tablet naming 79.
  const unsigned char bt[11] = {77, 0, 0, 0, 11, 0, 8, 0, 'a', 'b', 'c'};
  const unsigned char ft[10] = {78, 0, 0, 0, 4, 0, 'w', 'o', 'r', 'd'};
  unsigned char rt[40] = {79};
  ASSERT_EQ(let_desc_len(LetKind::rtree, rt, sizeof rt), 40);
  struct Case {
    LetKind kind;
    bool split;
    const unsigned char* desc;
    size_t len;
  };
  const Case cases[] = {
      {LetKind::bitmap, true, bt, sizeof bt},      {LetKind::fulltext, true, ft, sizeof ft},
      {LetKind::btree, false, bt, sizeof bt},      {LetKind::bitmap, false, bt, sizeof bt},
      {LetKind::fulltext, false, ft, sizeof ft},   {LetKind::rtree, false, rt, sizeof rt},
  };
  GStore first{}, second{};
  first.gsto_no = 76;
  second.gsto_no = 77;
  for (const Case& c : cases) {
    if (c.split) notify_split(c.kind, 5, 7, 3, 2, 76, c.desc, first, second);
    else notify_append(c.kind, 5, 7, 3, 2, c.desc);
  }
  for (uint16_t n : {uint16_t{1}, uint16_t{3}, uint16_t{2}}) {
    std::vector<Seen> s = n == 2 ? my_seen() : node_seen(n);
    ASSERT_EQ(s.size(), std::size(cases)) << "node " << n;
    for (size_t i = 0; i < s.size(); i++) {
      const Case& c = cases[i];
      std::string desc(reinterpret_cast<const char*>(c.desc), c.len);
      auto expect = c.split ? std::make_tuple(1, 5, 7, 3, 2, 76, 76, 77, static_cast<int32_t>(c.kind), desc)
                            : std::make_tuple(4, 5, 7, 3, 2, 0, 0, 0, static_cast<int32_t>(c.kind), desc);
      EXPECT_EQ(std::tie(s[i].kind, s[i].a, s[i].b, s[i].c, s[i].d, s[i].e, s[i].f, s[i].g, s[i].h, s[i].bytes), expect)
          << "node " << n << " case " << i;
    }
  }

  // A descriptor whose own length disagrees with the body is refused.
  unsigned char bad[18 + sizeof ft];
  const uint32_t head[4] = {5, 7, 3, 2};
  const uint16_t claimed = sizeof ft;
  memcpy(bad, head, sizeof head);
  memcpy(bad + 16, &claimed, 2);
  memcpy(bad + 18, ft, sizeof ft);
  bad[18 + 4] = 9;  // the word length now runs past the body
  const uint16_t to[] = {1};
  EXPECT_EQ(err_of([&] { rmc_call(RMC_APPEND_FTLET, to, 1, RMC_ALIVE_ONLY, bad, sizeof bad, nullptr, 0, 0); }),
            ERR_RFC_ARG);
  EXPECT_EQ(node_seen(1).size(), std::size(cases));
}

TEST_F(ListenerNodes, AJoiningMasterCopiesTheRegistryAndDeadMastersFailOrTimeOut) {
  node_register(1, 5, 7, true);
  node_register(3, 6, 0, true);
  reg_listener(9, 9);
  sync_all_listener(1);
  EXPECT_EQ(sorted(listen_entries(*g_listen_tab)), node_table(1));
  EXPECT_EQ(node_table(1), (std::vector<Triple>{{1, 5, 7}, {2, 9, 9}, {3, 6, 0}}));

  // Node 1 is no longer reachable from here: a registration fails with
  // 1125, and a notice gives up after the limit with the same error.
  clu_nodes[1].state = NODE_INVALID;
  EXPECT_EQ(err_of([] { reg_listener(5, 7); }), err::NODE_FAILED);
  int saved_limit = ddl_notify_limit_ms;
  ddl_notify_limit_ms = 300;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(err_of([] { ddl_notify(DDL_CLOSE_OBJ, 5, 7, 0); }), err::NODE_FAILED);
  auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, std::chrono::milliseconds(300));
  EXPECT_LT(spent, std::chrono::milliseconds(3000));
  ddl_notify_limit_ms = saved_limit;
  clu_nodes[1].state = NODE_ALIVE;
}

class ListenerTwoGroups : public ListenerNodes {
 protected:
  void SetUp() override {
    two_groups = true;
    ListenerNodes::SetUp();
  }
  void TearDown() override {
    ListenerNodes::TearDown();
    two_groups = false;
  }
};

TEST_F(ListenerTwoGroups, NoticesAreServedByTheMasterOfTheKeysOwnGroup) {
  // (5, 7) falls in group 1 (nodes 1 and 3), (5, 8) in group 2 (node 2).
  ASSERT_EQ(listen_group(listen_key(5, 7)), 1);
  ASSERT_EQ(listen_group(listen_key(5, 8)), 2);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    node_register(n, 5, 7, true);
    node_register(n, 5, 8, true);
  }
  EXPECT_EQ(sorted(listen_entries(*g_listen_tab)), (std::vector<Triple>{{1, 5, 8}, {3, 5, 8}}));
  EXPECT_EQ(node_table(1), (std::vector<Triple>{{1, 5, 7}, {3, 5, 7}}));
  // Node 2 acts for group 2 only: a change of a group-1 key goes to node 1,
  // whose table holds its listeners; a group-2 key is served here.
  ddl_notify(DDL_CLOSE_OBJ, 5, 7, 0);
  ddl_notify(DDL_DROP_OBJ, 5, 8, 0);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    std::vector<Seen> s = node_seen(n);
    ASSERT_EQ(s.size(), 2u) << "node " << n;
    std::vector<std::pair<int32_t, int32_t>> got{{s[0].b, s[0].c}, {s[1].b, s[1].c}};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{7, DDL_CLOSE_OBJ}, {8, DDL_DROP_OBJ}})) << "node " << n;
  }
  EXPECT_TRUE(my_seen().empty());
}

TEST_F(ListenerTwoGroups, StoreNoticesChangeNothingOnTheMastersOfTheStoresGroup) {
  // Nodes 1 and 3 listen on (5, 7); store 90 is of group 2 (node 2), 91 of
  // group 1, whose masters they are.
  ASSERT_EQ(gsto_group(90, 2), 2);
  ASSERT_EQ(gsto_group(91, 2), 1);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) node_register(n, 5, 7, true);
  sync_all_listener(1);
  uint64_t key = listen_key(5, 7);
  auto rec = [&](uint32_t no) {
    GStore r{};
    r.gsto_no = no;
    r.obj_key = key;
    return r;
  };
  // Each notice for both stores; only the group-2 one is applied, as the
  // receiver's entry named (kind 2 renews, 5 drops one record) with the
  // record it names (an append: the appended one).
  struct Case {
    const char* what;
    std::function<void(uint32_t)> send;
    int32_t kind, seen_no;
  };
  const Case cases[] = {
      {"append", [&](uint32_t no) { notify_append_gstore(rec(no), rec(no), rec(no + 2)); }, 2, 92},
      {"alter", [&](uint32_t no) { notify_alter_gstore(rec(no)); }, 2, 90},
      {"drop", [&](uint32_t no) { notify_drop_gstore(no, key); }, 5, 90},
      {"clear", [&](uint32_t no) { notify_clr_gstores(no, key); }, 2, 90},
  };
  size_t applied = 0;
  for (const Case& c : cases) {
    c.send(91);
    c.send(90);
    applied++;
    for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
      std::vector<Seen> s = node_seen(n);
      ASSERT_EQ(s.size(), applied) << c.what << " on node " << n;
      EXPECT_EQ(std::tie(s.back().kind, s.back().a), std::make_tuple(c.kind, c.seen_no)) << c.what << " on node " << n;
    }
  }
}

}  // namespace

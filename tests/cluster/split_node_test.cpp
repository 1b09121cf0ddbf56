// Tablet splits across three processes: a forked node 1 is the master of
// the only group, a forked node 2 holds the index's tablets, this process
// is node 3, node 1's spare master, which keeps the registered splits. Both
// children open the same B-tree index; node 2 and then node 1 fill it
// through several splits (node 2 asks the master, node 1 splits itself and
// has node 2 copy), and afterwards every entry is found, the halves are on
// node 2, both lists follow the chain and the spare master saved the
// halves. Then an index-organised table's only tablet, on node 2, is filled
// to the last row it takes and nodes 1 and 2 insert into it at once: one
// split, both rows in, none lost. A stale split request, malformed bodies
// and a dead node follow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_build_pipes.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_iot_calls.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_split_calls.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_tablet_calls.h"
#include "cluster/listener_reg.h"
#include "cluster/rtrans_wire.h"
#include "cluster/sys_oper.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/btree_page.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_redo.h"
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
#include "tests/support/test_thd.h"
#include "types/char_type.h"
#include "trans/commit.h"
#include "types/type_ids.h"

namespace {

constexpr int16_t kMakeHead = 120, kOpen = 121, kInsert = 122, kFind = 123, kList = 124, kChain = 125, kEnd = 126;
constexpr int16_t kIotOpen = 127, kIotFill = 128, kIotInsert = 129, kIotFind = 140;
constexpr int16_t kHalvesHere = 130, kStoreEntries = 131;  // codes no handler of this test takes
constexpr uint32_t kDb = 1, kTable = 50, kIndex = 1, kIotTable = 51;
constexpr int kPerNode = 400;

std::string pad_key(int v) {
  char b[16];
  snprintf(b, sizeof b, "k%07d", v);
  std::string s(b);
  s.resize(200, '.');
  return s;
}

// A child's database, small stores (16 blocks), and the index once opened.
class NodeDb : public GstoreDbTest {
 public:
  NodeDb() : GstoreDbTest(16) {}
  void TestBody() override {}
  void set_up_managers() override {
    GstoreDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
    init_iot_undo();
  }
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    table.db_id = kDb;
    table.obj_id = kTable;
    table.HOTSPOT_NUM = 1;
    checkpoint();
    start_checkpoints();
  }
  void down() {
    stop_checkpoints();
    if (index) close_btidx(index.get());
    index.reset();
    if (iot_pk) close_btidx(iot_pk.get());
    iot_pk.reset();
    TearDown();
  }
  Table table{};
  qvtest::IndexPtr index;
  Table iot{};  // the index-organised table, key column and value column
  qvtest::IndexPtr iot_pk;
};
NodeDb* db = nullptr;

// kMakeHead (node 1): [u4 table, kTable without]; the partition's first
// global store, its major copy on node 2 -> u4 its number.
void h_make_head(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t table = in.left() >= 4 ? in.ui4() : kTable;
  out.put_ui4(sys_create_gstore(0, uint64_t{kDb} << 32 | table, 0, 1, 0, nullptr, false, 2));
}
// kOpen: u4 head; the index opened over it. A node other than the master
// listens on the table there, so that the master's notices reach its list.
void h_open(uint16_t, BodyReader& in, BodyWriter&) {
  if (serving_master(1) != my_node_id()) {
    RfcCall c(serving_master(1), RFC_REG_LISTENER);
    c.args().put_i4(kDb);
    c.args().put_i4(kTable);
    c.call();
  }
  db->index = qvtest::make_test_index(g_mem, &db->table, kIndex, "IX_T", false, {{0, TYPE_CHAR}});
  if (open_btidx_parti(db->index.get(), 0, in.ui4()) != 1) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "IX_T");
  db->index->valid = true;
}
// kInsert: i4 first, i4 count, i4 step; keys first, first + step, ... at
// position key + 1 -> i4 the error number of the first failure (0 none).
void h_insert(uint16_t, BodyReader& in, BodyWriter& out) {
  int first = in.i4(), count = in.i4(), step = in.i4();
  int err = 0;
  for (int i = 0; i < count && !err; i++) {
    int v = first + i * step;
    err = cells::raised(
        [&] { insert_btidx(db->index.get(), cells::record_of({cells::text_cell(pad_key(v))}), static_cast<uint64_t>(v + 1)); });
  }
  out.put_i4(err);
}
// kFind (node 2, whose stores hold every tablet): i4 count -> i4 the keys
// 0..count-1 not found exactly once at their position.
void h_find(uint16_t, BodyReader& in, BodyWriter& out) {
  int count = in.i4(), wrong = 0;
  for (int v = 0; v < count; v++) {
    std::string key = pad_key(v);  // the cell points into it
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->count = 1;
    k->items[0].type_id = TYPE_CHAR;
    k->items[0].val = cells::bytes_cell(key);
    std::vector<long long> got;
    for (const Tablet& t : pick_btlets(db->index.get(), 0, k, 0, true)) {
      XVector1K<long long> poss;
      if (Store* s = t.node == my_node_id() ? get_store(t.store) : nullptr) btlet_get_rowposs(s, k, 1, -1, poss);
      for (int i = 0; i < poss.count; i++) got.push_back(poss[i]);
      poss.clear();
    }
    if (got != std::vector<long long>{v + 1}) wrong++;
  }
  out.put_i4(wrong);
}
// kList -> u2 n, then the global store of each item of the index's list.
void h_list(uint16_t, BodyReader&, BodyWriter& out) {
  const BtletList& l = db->index->btlets[0];
  out.put_ui2(static_cast<uint16_t>(l.count));
  for (int i = 0; i < l.count; i++) out.put_ui4(rd<uint32_t>(row_bytes(l.items[i])));
}
// kChain (node 1): u4 head -> u2 n, then per record of the chain its
// number, split version and major copy's node.
void h_chain(uint16_t, BodyReader& in, BodyWriter& out) {
  std::vector<GStore> recs;
  for (uint32_t g = in.ui4(); g && recs.size() < 100;) {
    GStore r{};
    if (!cache_get_gstore(g, r)) break;
    recs.push_back(r);
    g = r.next_no;
  }
  out.put_ui2(static_cast<uint16_t>(recs.size()));
  for (const GStore& r : recs) {
    out.put_ui4(r.gsto_no);
    out.put_ui4(static_cast<uint32_t>(gsto_split(r)));
    uint16_t major = 0;
    for (int i = 0; i < 3; i++)
      if (gsto_copy_state(r, i) == GCPY_MAJOR) major = r.node_id[i];
    out.put_ui2(major);
  }
}

// kHalvesHere (node 1): u4 g -> u4 the local store of g's major copy,
// then two new records of the table bare, their major copies on node 1.
void h_halves_here(uint16_t, BodyReader& in, BodyWriter& out) {
  GStore old{};
  if (!cache_get_gstore(in.ui4(), old)) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
  uint32_t store = 0;
  for (int i = 0; i < 3; i++)
    if (gsto_copy_state(old, i) == GCPY_MAJOR) store = old.store_no[i];
  out.put_ui4(store);
  for (int k = 0; k < 2; k++) {
    GStore r{};
    sys_create_gstore(0, uint64_t{kDb} << 32 | kTable, old.gsto_no, 1, gsto_kind(old), &r, false, 1);
    out.put_any(&r, sizeof r);
  }
}
// kStoreEntries: u4 local store, u4 its global store -> i4 leaf entries,
// then the store's Btlet (its low key) as a block.
void h_store_entries(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t store = in.ui4(), g = in.ui4();
  Store* s = get_store(store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  out.put_i4(btlet_get_irow_num(s));
  auto* d = static_cast<Btlet*>(let_info_at(LetFamily::btree, my_node_id(), store, 1));
  memcpy(d, &g, sizeof g);
  out.put_data(d, static_cast<uint16_t>(let_desc_len(LetKind::btree, d, 4096)));
  mc_free(d);
}

// ---- The index-organised table (kIotTable): its tablet's rows are keyed
// by pad_key(v) with a short value.

Record* iot_rec(int v) { return cells::record_of({cells::text_cell(pad_key(v)), cells::text_cell("v")}); }
// A node other than the master listens on the table there.
void listen_on(uint32_t table) {
  if (serving_master(1) == my_node_id()) return;
  RfcCall c(serving_master(1), RFC_REG_LISTENER);
  c.args().put_i4(kDb);
  c.args().put_i4(static_cast<int32_t>(table));
  c.call();
}
// kIotOpen: u4 head; the table's key index opened over it.
void h_iot_open(uint16_t, BodyReader& in, BodyWriter&) {
  listen_on(kIotTable);
  Table& t = db->iot;
  t.db_id = kDb;
  t.obj_id = kIotTable;
  t.tab_kind = 1;
  t.acl_mask = ~0u;
  t.HOTSPOT_NUM = 1;
  db->iot_pk = qvtest::make_test_index(g_mem, &t, kIndex, "PK_I", true, {{0, TYPE_CHAR}});
  Index* x = db->iot_pk.get();
  x->is_primary = true;
  if (open_iotidx_parti(x, 0, in.ui4()) != 1) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "PK_I");
  x->valid = true;
  t.iot_index = x;
}
// kIotFill (node 2, the tablet's node): u4 head; the keys 0, 2, 4, ...
// stored straight into the tablet until it takes no more, committed -> i4
// the rows stored.
void h_iot_fill(uint16_t, BodyReader& in, BodyWriter& out) {
  uint16_t node = 0;
  uint32_t no = 0, split = 0;
  get_major_info(in.ui4(), node, no, split);
  Store* s = node == my_node_id() ? get_store(no) : nullptr;
  if (!s) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
  Index* x = db->iot_pk.get();
  int n = 0;
  for (int rc = 0; n < 100000; n++) {
    BRow* row = make_iot_row(curr_mem(), iot_rec(2 * n));
    ROWID rid{};
    rc = insert_iot_row(s, row, x->key_types, 1, rid, 0);
    mc_free(row);
    if (rc == err::DISK_SPACE) break;
    if (rc) qv_raise(ERR_ERROR, rc);
  }
  commit_trans(nullptr);
  out.put_i4(n);
}
// kIotInsert: i4 v; the row of key v through the table layer, committed ->
// i4 the error number (0 none).
void h_iot_insert(uint16_t, BodyReader& in, BodyWriter& out) {
  int v = in.i4();
  int err = cells::raised([&] { insert_iot_table(&db->iot, iot_rec(v), 0); });
  if (err) abort_trans(nullptr);
  else
    commit_trans(nullptr);
  out.put_i4(err);
}
// kIotFind: i4 n, n keys -> i4 the keys not held exactly once.
void h_iot_find(uint16_t, BodyReader& in, BodyWriter& out) {
  int n = in.i4(), wrong = 0;
  for (int i = 0; i < n; i++) {
    std::string key = pad_key(in.i4());
    ProbeKey k({cells::bytes_cell(key)});
    if (iot_check_unique(db->iot_pk.get(), k.key) != 1) wrong++;
  }
  out.put_i4(wrong);
}

// Node 1 serves group 1 with node 3 as its spare master; node 2 holds stores.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RBC | SERVE_RMC | SERVE_CLU_MSG | SERVE_RPC,
                        .ctx = me == 3 ? ServeCtx::plain : ServeCtx::trans_begun,
                        .before_open =
                            [me] {
                              clu_nodes[1].flags = NODE_MASTER | NODE_STORE;
                              clu_nodes[2].flags = NODE_STORE;
                              clu_nodes[3].flags = NODE_MASTER | NODE_SPARE;
                              memset(masters, 0, sizeof masters);
                              masters[0] = MasterPair{1, 3};
                              master_grp_num = 1;
                              stosrvs[0] = 1;
                              stosrvs[1] = 2;
                              stosrv_num = stosrv_rnum = 2;
                              cluster_fault_level = 0;
                              mirror_nid = me == 1 ? 3 : me == 3 ? 1 : 0;
                            },
                        .handlers =
                            [me] {
                              set_rfc_handler(kEnd, on_end_call);
                              if (me == 3) {
                                register_sys_oper_calls();
                                return;
                              }
                              register_tablet_calls();
                              register_split_calls();
                              register_store_calls();
                              register_gstore_calls();
                              register_listener_calls();
                              register_iot_calls();
                              register_rtrans_msgs();
                              set_rfc_handler(kMakeHead, h_make_head);
                              set_rfc_handler(kOpen, h_open);
                              set_rfc_handler(kInsert, h_insert);
                              set_rfc_handler(kFind, h_find);
                              set_rfc_handler(kList, h_list);
                              set_rfc_handler(kChain, h_chain);
                              set_rfc_handler(kIotOpen, h_iot_open);
                              set_rfc_handler(kIotFill, h_iot_fill);
                              set_rfc_handler(kIotInsert, h_iot_insert);
                              set_rfc_handler(kIotFind, h_iot_find);
                              set_rfc_handler(kHalvesHere, h_halves_here);
                              set_rfc_handler(kStoreEntries, h_store_entries);
                            }});
}

// The records the spare master saved when the splits were removed.
std::mutex saved_mtx;
std::vector<uint32_t> saved;  // guarded by saved_mtx
void note_saved(GStore& r) {
  std::lock_guard<std::mutex> g(saved_mtx);
  saved.push_back(r.gsto_no);
}

struct Link {
  uint32_t gsto, version;
  uint16_t major;
};
std::vector<Link> chain_of(uint32_t head) {
  RfcCall c(1, kChain);
  c.args().put_ui4(head);
  BodyReader& r = c.call();
  std::vector<Link> out(r.ui2());
  for (Link& l : out) {
    l.gsto = r.ui4();
    l.version = r.ui4();
    l.major = r.ui2();
  }
  return out;
}
std::vector<uint32_t> list_of(uint16_t node) {
  RfcCall c(node, kList);
  BodyReader& r = c.call();
  std::vector<uint32_t> out(r.ui2());
  for (uint32_t& g : out) g = r.ui4();
  return out;
}
int insert_on(uint16_t node, int first, int count, int step) {
  RfcCall c(node, kInsert);
  c.args().put_i4(first);
  c.args().put_i4(count);
  c.args().put_i4(step);
  return c.call().i4();
}

TEST(TabletCallNodes, FullTabletsOfAnotherNodeSplitThroughTheMasterAndStayOnTheirNode) {
  LoopbackNodes nodes({1, 2, 3});
  ASSERT_NE(nodes.port(), 0);
  for (uint16_t id : {uint16_t{1}, uint16_t{2}}) {
    ASSERT_TRUE(nodes.fork_node(id, [&, id] {
      db = new NodeDb;
      db->up();
      RtransLines lines;
      become_node(id, nodes.port());
      my_proc_stage = 2;  // the stores are open: creations are answered
      serve_until_ended();
      db->down();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }));
  }
  become_node(3, nodes.port());
  qvtest::ThdScope thd;
  auto saved_fn = sys_op_que().replace_save(note_saved);

  uint32_t head = 0;
  {
    RfcCall c(1, kMakeHead);
    head = c.call().ui4();
  }
  ASSERT_NE(head, 0u);
  ASSERT_EQ(chain_of(head).at(0).major, 2) << "the tablet lives on node 2";
  for (uint16_t node : {uint16_t{1}, uint16_t{2}}) {
    RfcCall c(node, kOpen);
    c.args().put_ui4(head);
    c.call();
  }
  // Even keys from node 2 (splits asked of the master), odd ones from node
  // 1 (splits the master runs and node 2 copies).
  ASSERT_EQ(insert_on(2, 0, kPerNode, 2), 0);
  size_t after_node2 = chain_of(head).size();
  EXPECT_GT(after_node2, 1u) << "node 2's inserts split the tablet";
  ASSERT_EQ(insert_on(1, 1, kPerNode, 2), 0);
  std::vector<Link> chain = chain_of(head);
  EXPECT_GT(chain.size(), after_node2) << "node 1's inserts split the tablets further";

  {
    RfcCall c(2, kFind);
    c.args().put_i4(2 * kPerNode);
    EXPECT_EQ(c.call().i4(), 0) << "keys not found exactly once";
  }
  std::vector<uint32_t> nums;
  for (const Link& l : chain) {
    nums.push_back(l.gsto);
    EXPECT_EQ(l.major, 2) << "record " << l.gsto << " has its major copy on node 2";
  }
  EXPECT_EQ(list_of(1), nums) << "node 1's list follows the chain";
  EXPECT_EQ(list_of(2), nums) << "node 2's list learnt every split";
  {
    std::lock_guard<std::mutex> g(saved_mtx);
    for (uint32_t n : nums)
      EXPECT_TRUE(n == head || std::count(saved.begin(), saved.end(), n) > 0) << "spare master saved " << n;
    EXPECT_EQ(saved.size(), 2 * (chain.size() - 1)) << "each split saves both halves";
  }
  EXPECT_EQ(sys_op_que().size(), 0u) << "every split registered was removed";

  // A request with a version the tablet no longer has changes nothing.
  const uint8_t types[] = {TYPE_CHAR};
  uint32_t stale = (chain[0].version + 15) & 15;
  clu::rfc_sys_split_let(LetFamily::btree, 1, kDb, kTable, kIndex, 0, head, head, stale, 1, 1, types);
  std::vector<Link> again = chain_of(head);
  ASSERT_EQ(again.size(), chain.size());
  for (size_t i = 0; i < chain.size(); i++) {
    EXPECT_EQ(again[i].gsto, chain[i].gsto);
    EXPECT_EQ(again[i].version, chain[i].version);
  }
  EXPECT_EQ(list_of(2), nums);

  // Malformed bodies are refused on the master and on the tablet's node.
  struct Bad {
    const char* what;
    uint16_t node;
    int16_t code;
    std::function<void(BodyWriter&)> fill;
  } bad[] = {
      {"a split request cut short", 1, RFC_SYS_SPLIT_BTLET,
       [&](BodyWriter& w) {
         w.put_i4(kDb);
         w.put_i4(kTable);
       }},
      {"a split request of 33 key columns", 1, RFC_SYS_SPLIT_BTLET,
       [&](BodyWriter& w) {
         std::vector<uint8_t> many(33, TYPE_CHAR);
         put_sys_split(w, LetFamily::btree, SysSplitAsk{kDb, kTable, kIndex, 0, head, head, 0, 1, many});
       }},
      {"a copy request with a free record", 2, RFC_SPLIT_BTLET,
       [&](BodyWriter& w) {
         GStore none{};
         w.put_i4(0);
         w.put_ui4(5);
         w.put_any(&none, sizeof none);
         w.put_any(&none, sizeof none);
         w.put_i4(1);
         w.put_data(types, 1);
       }},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(err_of([&] {
                RfcCall c(b.node, b.code);
                b.fill(c.args());
                c.call();
              }),
              ERR_RFC_ARG)
        << b.what;
  }
  EXPECT_EQ(list_of(2), nums) << "nothing changed";

  // Halves whose major copies are on another node than the old tablet's
  // (a split that failed over): node 2 streams the entries of its last
  // tablet to node 1, which builds both halves; the entries are all there
  // and the descriptor names the second half's first key.
  {
    uint32_t old_g = chain.back().gsto;
    RfcCall c(1, kHalvesHere);
    c.args().put_ui4(old_g);
    BodyReader& r = c.call();
    uint32_t old_store = r.ui4();
    GStore a{}, b{};
    memcpy(&a, r.take(sizeof a), sizeof a);
    memcpy(&b, r.take(sizeof b), sizeof b);
    auto entries = [](uint16_t node, uint32_t store, uint32_t g) {
      RfcCall e(node, kStoreEntries);
      e.args().put_ui4(store);
      e.args().put_ui4(g);
      BodyReader& er = e.call();
      int n = er.i4();
      uint16_t len = er.ui2();
      const auto* p = static_cast<const uint8_t*>(er.take(len));
      return std::make_pair(n, std::vector<uint8_t>(p, p + len));
    };
    int before = entries(2, old_store, old_g).first;
    ASSERT_GT(before, 2);
    auto* d = static_cast<uint8_t*>(clu::rfc_split_let(LetFamily::btree, 2, old_store, a, b, 1, types));
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> desc(d, d + let_desc_len(LetKind::btree, d, 4096));
    mc_free(d);
    auto first = entries(1, a.store_no[0], a.gsto_no), second = entries(1, b.store_no[0], b.gsto_no);
    EXPECT_EQ(first.first + second.first, before) << "every entry reached a half";
    EXPECT_GE(first.first, before / 2) << "the first half ends at the leaf that reaches half";
    EXPECT_GT(second.first, 0);
    EXPECT_EQ(desc, second.second) << "the descriptor is the second half's low key";
  }

  // Two nodes insert into one full index-organised tablet on node 2: node
  // 2 asks the master, the master splits itself, node 2 copies the rows.
  uint32_t iot_head = 0;
  {
    RfcCall c(1, kMakeHead);
    c.args().put_ui4(kIotTable);
    iot_head = c.call().ui4();
  }
  ASSERT_NE(iot_head, 0u);
  ASSERT_EQ(chain_of(iot_head).at(0).major, 2);
  for (uint16_t node : {uint16_t{1}, uint16_t{2}}) {
    RfcCall c(node, kIotOpen);
    c.args().put_ui4(iot_head);
    c.call();
  }
  int filled = 0;
  {
    RfcCall c(2, kIotFill);
    c.args().put_ui4(iot_head);
    filled = c.call().i4();
  }
  ASSERT_GT(filled, 10) << "rows the tablet took";
  const std::vector<Link> full = chain_of(iot_head);
  ASSERT_EQ(full.size(), 1u) << "full, not split yet";
  auto iot_insert_on = [](uint16_t node, int v) {
    return std::async(std::launch::async, [node, v] {
      qvtest::ThdScope t;
      RfcCall c(node, kIotInsert);
      c.args().put_i4(v);
      return c.call().i4();
    });
  };
  auto from1 = iot_insert_on(1, 3), from2 = iot_insert_on(2, 2 * filled - 1);
  EXPECT_EQ(from1.get(), 0) << "node 1's insert";
  EXPECT_EQ(from2.get(), 0) << "node 2's insert";
  std::vector<Link> iot_chain = chain_of(iot_head);
  ASSERT_EQ(iot_chain.size(), 2u) << "one split for both";
  for (const Link& l : iot_chain) EXPECT_EQ(l.major, 2) << "halves stay on node 2";
  EXPECT_EQ(iot_chain[0].version, (full[0].version + 1) & 15) << "the split counter moved on once";
  for (uint16_t node : {uint16_t{1}, uint16_t{2}}) {
    RfcCall c(node, kIotFind);
    c.args().put_i4(filled + 2);
    for (int v = 0; v < filled; v++) c.args().put_i4(2 * v);
    c.args().put_i4(3);
    c.args().put_i4(2 * filled - 1);
    EXPECT_EQ(c.call().i4(), 0) << "rows not found once from node " << node;
  }
  // The request of an inserter that found the tablet full before the split
  // (its counter as read then) arrives late and splits nothing more.
  clu::rfc_sys_split_let(LetFamily::iot, 1, kDb, kIotTable, kIndex, 0, iot_head, iot_head, full[0].version, 1, 1,
                         types);
  EXPECT_EQ(chain_of(iot_head).size(), 2u) << "a late request of the same split";
  EXPECT_EQ(sys_op_que().size(), 0u);

  // A dead or unknown target: 1125 at once.
  nodes.end_node(2, kEnd);
  clu_nodes[2].state = NODE_DYING;
  GStore a{}, b{};
  a.gsto_no = 1;
  b.gsto_no = 2;
  EXPECT_EQ(outcome_of([&] { clu::rfc_split_let(LetFamily::btree, 2, 5, a, b, 1, types); }).err_no, err::NODE_FAILED);
  Outcome o = outcome_of([&] { clu::rfc_sys_split_let(LetFamily::btree, 4, kDb, kTable, kIndex, 0, head, head, 0, 1, 1, types); });
  EXPECT_EQ(o.err_no, err::NODE_FAILED);
  EXPECT_EQ(o.level, ERR_ERROR);

  // A chain's first tablet streamed to node 1: the minus-infinity entry
  // first, then the keys; the tablet holds them all. A second stream is cut
  // by node 1's death: 1125 at a later send or at the end, no wait for ever.
  {
    RfcCall c(1, kHalvesHere);
    c.args().put_ui4(chain.back().gsto);
    BodyReader& r = c.call();
    r.ui4();
    GStore first{}, second{};
    memcpy(&first, r.take(sizeof first), sizeof first);
    memcpy(&second, r.take(sizeof second), sizeof second);
    auto entry = [](int v) {
      char key[8];
      snprintf(key, sizeof key, "k%05d", v);
      std::vector<uint8_t> e(12 + 6);
      uint64_t pos = uint64_t{1} << 32 | static_cast<uint32_t>(v);
      memcpy(e.data(), &pos, 8);
      int16_t len = 18, off = 12;
      memcpy(e.data() + 8, &len, 2);
      memcpy(e.data() + 10, &off, 2);
      memcpy(e.data() + 12, key, 6);
      return e;
    };
    std::vector<uint8_t> mi(LEAF_MINUS_INF_LEN, 0xFF);
    int16_t mi_len = LEAF_MINUS_INF_LEN, mi_off = 0;
    memcpy(mi.data() + 8, &mi_len, 2);
    memcpy(mi.data() + 10, &mi_off, 2);
    constexpr int kRows = 40;
    RpcPipe* p = clu::rpc_build_let_begin(LetFamily::btree, 1, first.store_no[0], 1, true);
    clu::rpc_build_let_row(p, LetFamily::btree, mi.data(), static_cast<int>(mi.size()));
    for (int v = 0; v < kRows; v++) {
      std::vector<uint8_t> e = entry(v);
      clu::rpc_build_let_row(p, LetFamily::btree, e.data(), static_cast<int>(e.size()));
    }
    clu::rpc_build_let_end(p);
    RfcCall e(1, kStoreEntries);
    e.args().put_ui4(first.store_no[0]);
    e.args().put_ui4(first.gsto_no);
    EXPECT_EQ(e.call().i4(), kRows + 1) << "the keys and the minus-infinity entry";

    RpcPipe* cut = clu::rpc_build_let_begin(LetFamily::btree, 1, second.store_no[0], 1, true);
    clu::rpc_build_let_row(cut, LetFamily::btree, mi.data(), static_cast<int>(mi.size()));
    nodes.kill_node(1);
    bool ended = false;
    Outcome o = outcome_of([&] {
      try {
        for (int v = 0; v < 20000; v++) {
          std::vector<uint8_t> row = entry(v);
          clu::rpc_build_let_row(cut, LetFamily::btree, row.data(), static_cast<int>(row.size()));
        }
      } catch (...) {
        clu::rpc_build_let_abort(cut);
        ended = true;
        throw;
      }
      ended = true;
      clu::rpc_build_let_end(cut);
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(o.err_no, err::NODE_FAILED);
    EXPECT_EQ(o.level, ERR_ERROR);
  }
  sys_op_que().replace_save(saved_fn);
}

}  // namespace

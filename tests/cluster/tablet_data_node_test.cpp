// Column samples and cache warming served by another process: this process
// is node 2, a forked child is node 3 whose heap stores hold 4 and 5 rows,
// one store only blanks and NULLs, beside a few B-tree tablets. The samples
// come sorted with their extremes, every step-th row of the running count;
// the request and answer bytes are those of the protocol; a store the node
// does not hold raises 847. Preloading divides the list among its tasks,
// and a store that is gone ends only its own task's list. Index-build
// data: a fourth store of texts gives the sorted key rows (33) and word
// items (34) read and sorted there; the automatic analysis's samples (54)
// come column by column with their counts, and so do the key values read
// from a B-tree tablet's index pages (55).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_tablet_net.h"
#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_idx_pick.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_tablet_data.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/tree_rows.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/type_ids.h"

namespace {

constexpr int16_t RFC_TEST_STORES = 130;     // -> u32 x 3 heap stores, u32 x 6 tablets
constexpr int16_t RFC_TEST_END = 131;        // ends the serving process
constexpr int16_t RFC_TEST_PRELOADED = 132;  // -> i64 blocks preloaded
constexpr int TABLETS = 6;

class ServingDb : public HeapDbTest {
 public:
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    // Store A: a1..a4; store B: b1..b5; store C: blanks only, a padded
    // value, NULL and an empty value.
    auto fill = [&](Store* s, const std::vector<QVVar>& vals) {
      for (const QVVar& v : vals) {
        ROWID rid{};
        Row* r = make_heap_row(curr_mem(), cells::record_of({v}));
        ASSERT_EQ(insert_heap_row(s, r, 0, rid, 0), 0);
        mc_free(r);
      }
    };
    stores[0] = store_;
    stores[1] = create_store(21, 0, STO_MAJOR, 0, 0, data_->space_id);
    stores[2] = create_store(22, 0, STO_MAJOR, 0, 0, data_->space_id);
    stores[3] = create_store(23, 0, STO_MAJOR, 0, 0, data_->space_id);
    fill(stores[0], {cells::text_cell("a1"), cells::text_cell("a2"), cells::text_cell("a3"), cells::text_cell("a4")});
    fill(stores[1], {cells::text_cell("b1"), cells::text_cell("b2"), cells::text_cell("b3"), cells::text_cell("b4"),
                     cells::text_cell("b5")});
    fill(stores[2], {cells::absent(), cells::text_cell("")});
    fill(stores[3], {cells::text_cell("the database engine"), cells::text_cell("Engine room"), cells::text_cell(" , ,  "),
                     cells::text_cell("database database")});
    uint8_t types[] = {TYPE_BIGINT};
    for (int i = 0; i < TABLETS; i++) {
      tablets[i] = create_store(static_cast<uint32_t>(30 + i), 0, STO_MAJOR, 0, 0, data_->space_id);
      mc_free(get_btlet_info(0, store_number(tablets[i]), 1));
      std::vector<uint8_t> e = tree_rows::leaf_entry({tree_rows::i64(i)}, static_cast<uint64_t>(i + 1), 10);
      ASSERT_EQ(btlet_insert(tablets[i], reinterpret_cast<const BtLRow*>(e.data()), types, 1), 0);
    }
    // A tablet of keys (CHAR, BIGINT) in one leaf.
    keyed = create_store(40, 0, STO_MAJOR, 0, 0, data_->space_id);
    mc_free(get_btlet_info(0, store_number(keyed), 1));
    uint8_t two[] = {TYPE_CHAR, TYPE_BIGINT};
    struct {
      tree_rows::Col a, b;
      uint64_t pos;
    } keys[] = {{std::string("ab  "), tree_rows::i64(5), 1},
                {std::string("    "), tree_rows::i64(7), 2},
                {std::string("cd"), std::nullopt, 3},
                {std::string("zz\0"), tree_rows::i64(1), 4}};
    for (auto& k : keys) {
      std::vector<uint8_t> e = tree_rows::leaf_entry({k.a, k.b}, k.pos, 10);
      ASSERT_EQ(btlet_insert(keyed, reinterpret_cast<const BtLRow*>(e.data()), two, 2), 0);
    }
    commit_trans(ctl_);
    begin_trans(false);
  }
  void down() { TearDown(); }
  Store* stores[4]{};
  Store* tablets[TABLETS]{};
  Store* keyed = nullptr;
};
ServingDb* serving = nullptr;

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .handlers = [] {
                          register_tablet_data_calls();
                          // Each list on a thread of its own, as a task worker would run it.
                          preload_queue_task = [](uint32_t* stores) {
                            std::thread([stores] {
                              qvtest::ThdScope thd;
                              preload_block(stores);
                            }).detach();
                          };
                          set_rfc_handler(RFC_TEST_STORES, [](uint16_t, BodyReader&, BodyWriter& out) {
                            for (Store* s : serving->stores) out.put_ui4(store_number(s));
                            for (Store* s : serving->tablets) out.put_ui4(store_number(s));
                            out.put_ui4(store_number(serving->keyed));
                          });
                          set_rfc_handler(RFC_TEST_PRELOADED, [](uint16_t, BodyReader&, BodyWriter& out) {
                            out.put_ui8(static_cast<uint64_t>(preloaded_block_count()));
                          });
                          set_rfc_handler(RFC_TEST_END, on_end_call);
                        }});
}

struct Sampled {
  TabletSample ext;
  std::vector<std::string> items;
};

Sampled sample(Eval* col, int32_t step, const std::vector<uint32_t>& stores) {
  Sampled s;
  clu::rpc_analyze_tablets(3, col, TYPE_CHAR, step, stores.data(), static_cast<int>(stores.size()), s.ext,
                           [&](const uint8_t* b, int len) { s.items.emplace_back(reinterpret_cast<const char*>(b), len); });
  return s;
}

// The items of one sample list as the pipe carries them, then the end mark.
void expect_items(RpcPipe* p, const std::vector<std::string>& want) {
  for (const std::string& w : want) {
    uint16_t n;
    rpc_read(p, &n, 2);
    ASSERT_EQ(n, w.size());
    std::string got(n, '\0');
    rpc_read(p, got.data(), n);
    EXPECT_EQ(got, w);
  }
  uint16_t end;
  rpc_read(p, &end, 2);
  EXPECT_EQ(end, 0) << "the end mark";
}

// The lists of n columns a call answers, each checked against its count.
using ListItem = std::function<void(int col, const uint8_t* bytes, int len)>;
std::vector<std::vector<std::string>> column_lists(
    int n, const std::function<std::vector<int64_t>(const ListItem&)>& call) {
  std::vector<std::vector<std::string>> items(static_cast<size_t>(n));
  std::vector<int64_t> counts = call([&](int i, const uint8_t* b, int len) {
    items[static_cast<size_t>(i)].emplace_back(reinterpret_cast<const char*>(b), len);
  });
  EXPECT_EQ(counts.size(), items.size());
  for (size_t i = 0; i < items.size() && i < counts.size(); i++)
    EXPECT_EQ(counts[i], static_cast<int64_t>(items[i].size())) << i;
  return items;
}

int64_t preloaded_on_node3() {
  RfcCall c(3, RFC_TEST_PRELOADED);
  return static_cast<int64_t>(c.call().ui8());
}

// The count reaches want within a few seconds, and stays there a moment.
int64_t settle_preloaded(int64_t want) {
  int64_t n = 0;
  for (int i = 0; i < 300 && (n = preloaded_on_node3()) < want; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return preloaded_on_node3();
}

TEST(TabletDataNodes, SamplesAndPreloadsAreServedOnTheStoresNode) {
  LoopbackNodes nodes({2, 3});
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  ASSERT_TRUE(nodes.fork_db_node(
      3,
      [&] {
        serving = new ServingDb;
        serving->up();
        become_node(3, nodes.port());
      },
      [] { serving->down(); }));
  become_node(2, nodes.port());
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  qvtest::ThdScope thd;
  uint32_t a, b, c, d, keyed;
  std::vector<uint32_t> lets(TABLETS);
  {
    RfcCall call(3, RFC_TEST_STORES);
    BodyReader& in = call.call();
    a = in.ui4();
    b = in.ui4();
    c = in.ui4();
    d = in.ui4();
    for (uint32_t& t : lets) t = in.ui4();
    keyed = in.ui4();
  }
  Field fields[1]{};
  fields[0].name = const_cast<char*>("C1");
  fields[0].type = sys_dtypes[TYPE_CHAR];
  Table table{};
  table.name = const_cast<char*>("T1");
  table.fields = fields;
  table.field_num = 1;
  Eval* col = make_field_val(curr_mem(), &table, 0, 0, 0);

  struct Case {
    const char* what;
    int32_t step;
    std::vector<uint32_t> stores;
    std::vector<std::string> items;  // also gives the extremes
  } cases[] = {
      {"step 3 over 4 and 5 rows: rows 3, 6 and 9", 3, {a, b}, {"a3", "b2", "b5"}},
      {"a negative step as its absolute value", -3, {a, b}, {"a3", "b2", "b5"}},
      {"the running count crosses stores in their order", 3, {b, a}, {"a1", "a4", "b3"}},
      {"step 1: every row, sorted", 1, {b, a}, {"a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4", "b5"}},
      {"step 0 samples none", 0, {a, b}, {}},
      {"NULL and empty values are not sampled", 1, {c}, {}},
      {"no stores", 1, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Sampled s = sample(col, k.step, k.stores);
    EXPECT_EQ(s.items, k.items);
    EXPECT_EQ(s.ext.has_min, !k.items.empty());
    EXPECT_EQ(s.ext.has_max, !k.items.empty());
    if (!k.items.empty()) {
      EXPECT_EQ(s.ext.min, k.items.front());
      EXPECT_EQ(s.ext.max, k.items.back());
    }
  }
  EXPECT_EQ(cells::raised([&] { sample(col, 1, {a, 9999}); }), err::STORE_SWITCHING) << "a store node 3 does not hold";
  EXPECT_EQ(sample(col, 1, {a}).items.size(), 4u) << "the node serves on after an error";

  // The bytes on the pipe: the request's fixed fields around the
  // expression, the answer's two cells, the items and the end mark.
  {
    RpcOpen p(3, RPC_ANALYZE_TABLETS);
    int32_t cs = 0, type = TYPE_CHAR, step = 3, m = 2;
    rpc_send(p.get(), &cs, 4);
    rpc_send_eval(nullptr, p.get(), col, true);
    rpc_send(p.get(), &type, 4);
    rpc_send(p.get(), &step, 4);
    rpc_send(p.get(), &m, 4);
    rpc_send(p.get(), &a, 4);
    rpc_send(p.get(), &b, 4);
    rpc_flush(p.get());
    for (const char* want : {"a3", "b5"}) {
      uint8_t img[24];
      rpc_read(p.get(), img, sizeof img);
      uint32_t len;
      memcpy(&len, img, 4);
      EXPECT_EQ(len, 0x80000000u | 2) << "present, inline, 2 bytes";
      EXPECT_EQ(std::string(reinterpret_cast<char*>(img + 8), 2), want);
      EXPECT_EQ(std::vector<uint8_t>(img + 16, img + 24), std::vector<uint8_t>(8, 0)) << "no address travels";
    }
    expect_items(p.get(), {"a3", "b2", "b5"});
    p.stop();
  }

  // The automatic analysis's samples (54): the sampling scan's rows (every
  // row at distance 1 in stores this small), each column's list counted.
  {
    auto auto_sample = [&](int n, std::vector<uint32_t> stores) {
      std::vector<Eval*> cols(static_cast<size_t>(n), col);
      std::vector<int32_t> types(static_cast<size_t>(n), TYPE_CHAR);
      return column_lists(n, [&](const ListItem& item) {
        return clu::rpc_auto_analyze_tablets(3, n, types.data(), cols.data(), 1, 1, stores.data(),
                                             static_cast<int>(stores.size()), item);
      });
    };
    const std::vector<std::string> all = {"a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4", "b5"};
    struct Case {
      const char* what;
      int n;
      std::vector<uint32_t> stores;
      std::vector<std::vector<std::string>> want;
    } cases[] = {
        {"two columns, both stores, sorted", 2, {b, a}, {all, all}},
        {"NULL and empty values are not sampled", 1, {c}, {{}}},
        {"no stores: a count of 0 and the end mark", 1, {}, {{}}},
        {"no columns: nothing", 0, {a}, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(auto_sample(k.n, k.stores), k.want) << k.what;
    EXPECT_EQ(cells::raised([&] { auto_sample(1, {a, 9999}); }), err::STORE_SWITCHING);
    // The answer's bytes: the count, then the items.
    RpcOpen p(3, RPC_AUTO_ANALYZE_TABLETS);
    int32_t head[] = {0, 1, TYPE_CHAR};
    rpc_send(p.get(), head, sizeof head);
    rpc_send_eval(nullptr, p.get(), col, true);
    int32_t tail[] = {1, 1, 1};
    rpc_send(p.get(), tail, sizeof tail);
    rpc_send(p.get(), &a, 4);
    rpc_flush(p.get());
    uint64_t count;
    rpc_read(p.get(), &count, 8);
    EXPECT_EQ(count, 4u);
    expect_items(p.get(), {"a1", "a2", "a3", "a4"});
    p.stop();
    // A column count past the limit is a malformed body.
    RpcOpen q(3, RPC_AUTO_ANALYZE_TABLETS);
    int32_t bad[] = {0, TABLET_DATA_COLS_MAX + 1};
    rpc_send(q.get(), bad, sizeof bad);
    rpc_flush(q.get());
    EXPECT_EQ(cells::raised([&] { uint64_t c; rpc_read(q.get(), &c, 8); }), err::RFC_ARG);
  }

  // Index pages (55): key values of the leaf entries, a CHAR value without
  // its trailing blanks and zeros, NULL and blank-only values left out.
  {
    auto idx_sample = [&](int mode, bool all, std::vector<int32_t> at, std::vector<uint32_t> stores) {
      std::vector<int32_t> types;
      for (int32_t k : at) types.push_back(k == 0 ? TYPE_CHAR : TYPE_BIGINT);
      return column_lists(static_cast<int>(at.size()), [&](const ListItem& item) {
        return clu::rpc_idx_analyze_tablets(3, 2, static_cast<int>(at.size()), at.data(), types.data(), mode, 0, all,
                                            stores.data(), static_cast<int>(stores.size()), item);
      });
    };
    using tree_rows::i64;
    using Lists = std::vector<std::vector<std::string>>;
    struct Case {
      const char* what;
      int mode;
      bool all;
      std::vector<int32_t> at;
      std::vector<uint32_t> stores;
      Lists want;
    } cases[] = {
        {"every leaf value, both columns", 3, true, {0, 1}, {keyed}, {{"ab", "cd", "zz"}, {i64(1), i64(5), i64(7)}}},
        {"the second key column alone", 3, true, {1}, {keyed}, {{i64(1), i64(5), i64(7)}}},
        {"without all: the store's extremes", 3, false, {0, 1}, {keyed}, {{"ab", "zz"}, {i64(1), i64(7)}}},
        {"a store the node does not hold is skipped", 3, true, {0}, {9999, keyed}, {{"ab", "cd", "zz"}}},
        {"the root of one leaf holds no key", 1, true, {0}, {keyed}, {{}}},
        {"page mode 4: empty lists", 4, true, {0, 1}, {keyed}, {{}, {}}},
        {"no stores", 3, true, {0}, {}, {{}}},
        {"no columns: nothing", 3, true, {}, {keyed}, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(idx_sample(k.mode, k.all, k.at, k.stores), k.want) << k.what;
    struct Bad {
      const char* what;
      std::vector<int32_t> body;
    } bad[] = {
        {"a key position past the key columns", {0, 2, 1, 2, TYPE_CHAR, 3, 0}},
        {"more columns than key columns", {0, 1, 2, 0, 0, TYPE_CHAR, TYPE_CHAR, 3, 0}},
        {"no key columns", {0, 0, 0, 3, 0}},
    };
    for (const Bad& k : bad) {
      RpcOpen q(3, RPC_IDX_ANALYZE_TABLETS);
      rpc_send(q.get(), k.body.data(), k.body.size() * 4);
      uint8_t all = 1;
      int32_t m = 0;
      rpc_send(q.get(), &all, 1);
      rpc_send(q.get(), &m, 4);
      rpc_flush(q.get());
      EXPECT_EQ(cells::raised([&] { uint64_t c; rpc_read(q.get(), &c, 8); }), err::RFC_ARG) << k.what;
    }
  }

  // Key rows (33): the column and the position, sorted by the column,
  // NULL last; the positions those of the rows.
  Eval* pos = make_field_val(curr_mem(), &table, PC_ROWPOS, 0, 0);
  auto keys = [&](std::vector<uint32_t> stores) {
    Eval* tg[] = {col, pos};
    uint32_t types[] = {TYPE_CHAR};
    RpcPipe* p = clu::rpc_pick_idx_data(3, 0, 1, tg, types, stores.data(), static_cast<int>(stores.size()));
    std::vector<std::pair<std::string, uint64_t>> out;
    std::vector<uint8_t> buf;
    QVVar v[2];
    try {
      while (clu::read_idx_pick(p, 1, buf, v)) {
        std::string k = var_present(&v[0]) ? std::string(static_cast<const char*>(var_bytes(&v[0])), var_len(&v[0]))
                                           : std::string("NULL");
        uint64_t at;
        memcpy(&at, var_bytes(&v[1]), 8);
        out.emplace_back(k, at);
      }
    } catch (...) {
      if (p) rpc_abort(p);
      throw;
    }
    return out;
  };
  {
    auto got = keys({b, a, c});
    std::vector<std::string> ks;
    for (auto& [k, at] : got) {
      ks.push_back(k);
      EXPECT_NE(at >> 32, 0u) << k << ": a global store in the position";
    }
    EXPECT_EQ(ks, (std::vector<std::string>{"", "a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4", "b5", "NULL"}));
    EXPECT_TRUE(keys({}).empty()) << "no stores: the end mark alone";
    EXPECT_EQ(cells::raised([&] { keys({a, 9999}); }), err::STORE_SWITCHING);
  }

  // Word items (34): sorted by word, then position; a text of separators
  // gives none; the vocabulary name a plain one.
  struct Item {
    std::string word;
    uint16_t count;
    uint64_t pos;
  };
  auto words = [&](std::vector<uint32_t> stores, const char* voc) {
    RpcPipe* p = clu::rpc_pick_ftidx_data(3, 0, col, pos, false, voc, 2, stores.data(), static_cast<int>(stores.size()));
    std::vector<Item> out;
    FtPickRow r;
    try {
      while (clu::read_ft_pick(p, r)) out.push_back({r.word, r.count, static_cast<uint64_t>(r.pos)});
    } catch (...) {
      if (p) rpc_abort(p);
      throw;
    }
    return out;
  };
  {
    std::vector<Item> got = words({d}, nullptr);
    std::vector<std::string> ws;
    for (const Item& i : got) ws.push_back(i.word + "/" + std::to_string(i.count));
    EXPECT_EQ(ws, (std::vector<std::string>{"DATABASE/1", "DATABASE/2", "ENGINE/1", "ENGINE/1", "ROOM/1", "THE/1"}));
    if (got.size() == 6) {
      EXPECT_LT(got[0].pos, got[1].pos) << "equal words by position";
      EXPECT_LT(got[2].pos, got[3].pos);
      EXPECT_EQ(got[0].pos, got[2].pos) << "one row's words share its position";
      EXPECT_EQ(got[3].pos, got[4].pos);
    }
    EXPECT_TRUE(words({}, nullptr).empty());
    EXPECT_EQ(cells::raised([&] { words({d, 9999}, nullptr); }), err::STORE_SWITCHING);
    struct Bad {
      const char* name;
      int32_t err;
    } bad[] = {{"../QVOCA/x", err::RFC_ARG}, {"a/b", err::RFC_ARG}, {"..", err::RFC_ARG}, {"NO_SUCH_VOC", err::VOC_MISSING}};
    for (const Bad& k : bad) EXPECT_EQ(cells::raised([&] { words({d}, k.name); }), k.err) << k.name;
    EXPECT_EQ(words({d}, nullptr).size(), 6u) << "the node serves on after refusals";
  }
  // A name with a NUL inside, and the bytes of the answer's first frame.
  {
    RpcOpen p(3, RPC_PICK_FTIDX_DATA);
    FtPickHead h{0, 1, 0, 3};
    rpc_send(p.get(), &h, sizeof h);
    rpc_send(p.get(), "a\0b", 3);
    int32_t wl = 2, m = 1;
    rpc_send(p.get(), &wl, 4);
    rpc_send_eval(nullptr, p.get(), col, true);
    rpc_send_eval(nullptr, p.get(), pos, true);
    rpc_send_eval(nullptr, p.get(), nullptr, true);
    rpc_send(p.get(), &m, 4);
    rpc_send(p.get(), &d, 4);
    rpc_flush(p.get());
    EXPECT_EQ(cells::raised([&] { uint16_t n; rpc_read(p.get(), &n, 2); }), err::RFC_ARG);
  }
  {
    RpcOpen p(3, RPC_PICK_FTIDX_DATA);
    FtPickHead h{0, 1, 0, 0};
    rpc_send(p.get(), &h, sizeof h);
    int32_t wl = 2, m = 1;
    rpc_send(p.get(), &wl, 4);
    rpc_send_eval(nullptr, p.get(), col, true);
    rpc_send_eval(nullptr, p.get(), pos, true);
    rpc_send_eval(nullptr, p.get(), nullptr, true);
    rpc_send(p.get(), &m, 4);
    rpc_send(p.get(), &d, 4);
    rpc_flush(p.get());
    uint16_t n;
    rpc_read(p.get(), &n, 2);
    std::vector<uint8_t> row(n);
    rpc_read(p.get(), row.data(), n);
    // Head: two columns, no NULL, narrow offsets (the 12-byte item, then 8).
    ASSERT_EQ(n, 2 + 1 + 2 + 12 + 8);
    EXPECT_EQ(row[0] | row[1] << 8, 2 << 6);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3], 20) << "the data length";
    EXPECT_EQ(row[4], 12) << "the position after the item";
    const uint8_t item[] = {1, 0, 8, 0, 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 5, row.begin() + 17), std::vector<uint8_t>(item, item + 12));
    uint64_t at;
    memcpy(&at, row.data() + 17, 8);
    EXPECT_NE(at >> 32, 0u);
    p.stop();
  }

  // Preloading: the task count, and each task's own list.
  struct Load {
    const char* what;
    std::vector<uint32_t> stores;
    int32_t tasks;
    int64_t read;  // blocks read by all its tasks
  } loads[] = {
      {"no stores: one task with an empty list", {}, 1, 0},
      {"three stores: a task each", {lets[0], lets[1], lets[2]}, 3, 3},
      {"seven stores: 1, 1, 1 and 4; a gone store first in the last list ends it",
       {lets[0], lets[1], lets[2], 9999, lets[3], lets[4], lets[5]}, 4, 3},
      {"the gone store last in the last list", {lets[0], lets[1], lets[2], lets[3], lets[4], lets[5], 9999}, 4, 6},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.what);
    int64_t before = preloaded_on_node3();
    EXPECT_EQ(clu::rpc_preload_store_block(3, l.stores.data(), static_cast<int>(l.stores.size())), l.tasks);
    EXPECT_EQ(settle_preloaded(before + l.read) - before, l.read);
  }

  nodes.end_node(3, RFC_TEST_END);
}

TEST(TabletDataWire, PreloadListsDivideInOrder) {
  struct Case {
    int m;
    std::vector<int> sizes;
  } cases[] = {{0, {0}}, {1, {1}}, {3, {1, 1, 1}}, {4, {1, 1, 1, 1}}, {7, {1, 1, 1, 4}}, {9, {2, 2, 2, 3}}};
  for (const Case& c : cases) EXPECT_EQ(preload_task_sizes(c.m), c.sizes) << "m = " << c.m;
}

}  // namespace

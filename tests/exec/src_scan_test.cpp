// The index source scans over real stores: every stored image with its
// writer and delete mark (uncommitted inserts, running and committed
// deletions, final deletions left out), empty and foreign blocks passed
// over, long rows whole, pause keeping the place; the table scan's
// partition walk and a table without stores; the rows an index build takes
// from it (visit_table_rows) for the caller and for the deleter itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/cata_type.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_index.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/ttype.h"

namespace {

// One row of a pass: its value, delete mark, writer and position.
struct Got {
  std::string v;
  bool deleted;
  uint64_t writer;
  int64_t pos;
  bool operator<(const Got& o) const { return std::tie(v, pos) < std::tie(o.v, o.pos); }
  bool operator==(const Got& o) const {
    return v == o.v && deleted == o.deleted && writer == o.writer && pos == o.pos;
  }
};

std::string shown(const std::vector<Got>& g) {
  std::string out;
  for (const Got& r : g) out += r.v.substr(0, 8) + (r.deleted ? "(d)" : "") + " ";
  return out;
}

BlkNo blk_of(int64_t pos) { return static_cast<BlkNo>(pos >> 16); }

class SrcScanTest : public GstoreDbTest {
 protected:
  SrcScanTest() : GstoreDbTest(64) {}
  void SetUp() override {
    qvtest::init_scan_env();
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    for (Table* t : {&table_, &a_, &b_}) {
      t->fields = fields_;
      t->field_num = 1;
      t->HOTSPOT_NUM = 1;
    }
    fields_[0].name = "C1";
    fields_[0].type = sys_dtypes[TYPE_CHAR];
    table_.name = const_cast<char*>("T1");
    table_.first_gstore = create_gstore(21, 1, 0);
    checkpoint();
  }
  void TearDown() override {
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }

  // Inserts the values in session s's open transaction; their positions.
  static std::vector<ROWID> insert(qvtest::Session& s, Table* t, const std::vector<std::string>& vals) {
    std::vector<ROWID> out;
    s.run([&] {
      for (const std::string& v : vals) out.push_back(insert_heap_table(t, cells::record_of({cells::text_cell(v)}), 0));
    });
    return out;
  }
  static void remove(qvtest::Session& s, Table* t, const std::vector<ROWID>& rids) {
    s.run([&] {
      for (const ROWID& r : rids) delete_heap_table_row(t, r, 0);
    });
  }

  // One pass of ISrcScan over t (targets: the column, ROWPOS); with
  // pause_each the store scan is paused after each row.
  std::vector<Got> scan(Table* t, int partition = -1, bool pause_each = false, std::vector<int>* slots = nullptr) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    thd->ws_counter = 0;
    auto** tg = static_cast<Eval**>(mc_alloc0(m, 2 * sizeof(Eval*)));
    tg[0] = make_field_val(m, t, 0, 0, 0);
    tg[1] = make_field_val(m, t, PC_ROWPOS, 0, 0);
    ISrcScan* sc = new_scan<ISrcScan>(m, t, tg, 2, partition);
    std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
    std::vector<Got> out;
    sc->init(ws.data());
    if (sc->begin(ws.data()))
      while (sc->next(ws.data())) {
        if (pause_each) sc->store_scan.pause(ws.data());
        QVVar* row = sc->region(ws.data())->out_row;
        int64_t pos = cells::get<int64_t>(row[1]);
        EXPECT_EQ(pos, sc->store_scan.row_pos(ws.data()));
        out.push_back(Got{cells::str(row[0]), sc->deleted(ws.data()), sc->writer(ws.data()), pos});
        if (slots) slots->push_back(sc->slot(ws.data()));
      }
    sc->stop(ws.data());
    sc->clean(ws.data());
    return out;
  }

  // The rows an index build takes (visit_table_rows) as the calling thread,
  // by their first 8 characters.
  std::multiset<std::string> build_rows(Table* t, int only_slot = -1) {
    std::multiset<std::string> out;
    visit_table_rows(t, only_slot, [&](const Row* row, uint64_t) {
      int len = 0;
      const uint8_t* b = srow_col(const_cast<SRow*>(row_srow(row)), 0, len);
      out.insert(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)).substr(0, 8));
    });
    return out;
  }

  static std::string val(int i) {
    char b[16];
    snprintf(b, sizeof b, "r%04d", i);
    // Some 25 rows a block; every 100th row is long: stored in pieces,
    // copied whole.
    std::string s = std::string(b) + std::string(i % 100 == 0 ? 30000 : 300, static_cast<char>('a' + i % 26));
    return s;
  }

  Field fields_[1]{};
  Table table_{}, a_{}, b_{};
};

// Over one store: committed rows, rows whose deletion was final before the
// pass (left out), a deletion committed after an open transaction began
// (still returned, marked), a running deletion (returned, marked), an
// uncommitted insert (returned), a block emptied and a block of another
// kind (passed over). Pausing after each row gives the same pass.
TEST_F(SrcScanTest, EveryStoredImageWithItsMarkLeavingOutFinalDeletions) {
  constexpr int kRows = 400;
  qvtest::Session c, d;
  std::vector<std::string> vals;
  for (int i = 0; i < kRows; i++) vals.push_back(val(i));
  c.begin();
  uint64_t cid = c.id();
  std::vector<ROWID> rids = insert(c, &table_, vals);
  c.commit();
  d.begin();
  remove(d, &table_, {rids.begin(), rids.begin() + 20});
  d.commit();
  // The own transaction began before d's commit: begun again after it, so
  // that d's deletions lie below every active transaction.
  commit_trans(ctl_);
  begin_trans(false);

  qvtest::Session u, q, r;
  u.begin();
  std::vector<ROWID> uncommitted = insert(u, &table_, {"u0", "u1", "u2"});
  q.begin();
  uint64_t qid = q.id();
  remove(q, &table_, {rids.begin() + 30, rids.begin() + 35});
  q.commit();
  r.begin();
  remove(r, &table_, {rids.begin() + 20, rids.begin() + 30});

  Store* s = get_store([&] {
    uint16_t node;
    uint32_t no, split;
    get_major_info(table_.first_gstore, node, no, split);
    return no;
  }());
  ASSERT_NE(s, nullptr);
  // Two blocks without pieces of long rows, in the middle of the rows: one
  // emptied, one turned into a block of another kind (all zero).
  auto plain = [&](BlkNo blk) {
    Bytes v = block(s, blk);
    const auto* b = reinterpret_cast<const Block*>(v.data());
    for (int i = 0; i < blk_count(b); i++) {
      uint32_t e = blk_slot(b, i);
      if (e & SLOT_OV) return false;
      if (e & SLOT_DELETED) continue;
      const auto* row = reinterpret_cast<const Row*>(v.data() + slot_off(e));
      if (srow_head(row_srow(row)) & SROW_CONTINUED) return false;
    }
    return true;
  };
  BlkNo emptied = blk_of(rids[100].pos);
  while (!plain(emptied)) emptied++;
  BlkNo foreign = emptied + 2;
  while (!plain(foreign)) foreign++;
  ASSERT_LT(foreign, blk_of(rids[kRows - 1].pos)) << "the rows span several blocks";
  Bytes empty = block(s, emptied), zero(static_cast<size_t>(g_blk_size), 0);
  blk_format(reinterpret_cast<Block*>(empty.data()), HEAP_BLK_KIND,
             blk_get<int16_t>(reinterpret_cast<const Block*>(empty.data()), BLK_NEXT));
  put_block(s, emptied, empty);
  put_block(s, foreign, zero);

  std::vector<Got> want;
  for (int i = 20; i < kRows; i++) {
    BlkNo blk = blk_of(rids[i].pos);
    if (blk == emptied || blk == foreign) continue;
    bool running = i < 30, committed = i >= 30 && i < 35;
    uint64_t writer = running ? r.id() : committed ? qid : cid;
    want.push_back(Got{vals[i], running || committed, writer, rids[i].pos});
  }
  for (size_t k = 0; k < uncommitted.size(); k++)
    want.push_back(Got{"u" + std::to_string(k), false, u.id(), uncommitted[k].pos});
  std::sort(want.begin(), want.end());

  for (bool pause_each : {false, true}) {
    std::vector<Got> got = scan(&table_, -1, pause_each);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Got& x, const Got& y) { return x.pos < y.pos; }))
        << "block and slot order";
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "pause_each=" << pause_each << "\nwant " << shown(want) << "\ngot  " << shown(got);
  }

  // An index build takes the running deletion's rows (it may roll back) and
  // the uncommitted inserts, not the committed deletions; the deleter's own
  // build leaves its deletions out.
  std::multiset<std::string> all;
  for (const Got& g : want)
    if (!g.deleted || g.writer == r.id()) all.insert(g.v.substr(0, 8));
  std::multiset<std::string> without_own = all;
  for (int i = 20; i < 30; i++) without_own.erase(vals[i].substr(0, 8));
  EXPECT_EQ(build_rows(&table_), all);
  std::multiset<std::string> by_deleter;
  r.run([&] { by_deleter = build_rows(&table_); });
  EXPECT_EQ(by_deleter, without_own);

  r.commit();
  u.commit();
}

// A build in a transaction whose snapshot is older than a commit (its table
// lock waited for the writer) still takes the writer's rows: the source scan
// reads the stored rows, not the snapshot's.
TEST_F(SrcScanTest, ABuildTakesRowsCommittedAfterItsSnapshot) {
  qvtest::Session c, builder(ISO_REPEATABLE_READ);
  c.begin();
  insert(c, &table_, {"old0", "old1"});
  c.commit();
  builder.begin();
  c.begin();
  std::vector<ROWID> rids = insert(c, &table_, {"new0", "new1"});
  remove(c, &table_, {rids[0]});
  c.commit();
  std::multiset<std::string> got;
  builder.run([&] { got = build_rows(&table_); });
  EXPECT_EQ(got, (std::multiset<std::string>{"old0", "old1", "new1"}));
  builder.commit();
}

// The index form's targets: the row position, then the key columns.
TEST_F(SrcScanTest, IndexFormGivesThePositionThenTheKeys) {
  qvtest::Session c;
  c.begin();
  std::vector<ROWID> rids = insert(c, &table_, {"k0", "k1"});
  c.commit();
  qvtest::IndexPtr x = qvtest::make_test_index(curr_mem(), &table_, 1, "IX", false, {{0, TYPE_CHAR}});
  MemCtx* m = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  ISrcScan* sc = new_scan<ISrcScan>(m, &table_, x.get(), -1);
  ASSERT_EQ(sc->col_num, 2);
  std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
  std::vector<std::pair<int64_t, std::string>> got;
  sc->init(ws.data());
  if (sc->begin(ws.data()))
    while (sc->next(ws.data())) {
      QVVar* row = sc->region(ws.data())->out_row;
      got.emplace_back(cells::get<int64_t>(row[0]), cells::str(row[1]));
    }
  sc->stop(ws.data());
  sc->clean(ws.data());
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{rids[0].pos, "k0"}, {rids[1].pos, "k1"}}));
}

// Partitions: the whole table slot by slot in partition order, or one
// partition only; a table without stores gives no rows.
TEST_F(SrcScanTest, PartitionWalkAndATableWithoutStores) {
  a_.first_gstore = create_gstore(22, 1, 0);
  b_.first_gstore = create_gstore(23, 1, 0);
  qvtest::Session c;
  c.begin();
  insert(c, &a_, {"a0", "a1"});
  insert(c, &b_, {"b0", "b1", "b2"});
  c.commit();
  uint32_t slots[2] = {a_.first_gstore, b_.first_gstore};
  Table p = table_;
  p.PARTI_TYPE = 1;
  p.PARTI_NUM = 2;
  p.SUBPARTI_NUM = 1;
  p.slot_gstores = slots;
  p.first_gstore = 0;
  struct Case {
    int partition;
    std::vector<std::string> vals;
    std::vector<int> slots;
  } cases[] = {
      {-1, {"a0", "a1", "b0", "b1", "b2"}, {0, 0, 1, 1, 1}},
      {0, {"a0", "a1"}, {0, 0}},
      {1, {"b0", "b1", "b2"}, {1, 1, 1}},
  };
  for (const Case& k : cases) {
    std::vector<int> got_slots;
    std::vector<std::string> got;
    for (const Got& g : scan(&p, k.partition, false, &got_slots)) got.push_back(g.v);
    EXPECT_EQ(got, k.vals) << "partition " << k.partition;
    EXPECT_EQ(got_slots, k.slots) << "partition " << k.partition;
  }
  EXPECT_EQ(build_rows(&p, 1), (std::multiset<std::string>{"b0", "b1", "b2"}));

  Table none = table_;
  none.first_gstore = 0;
  EXPECT_TRUE(scan(&none).empty());
  EXPECT_TRUE(build_rows(&none).empty());
}

// A store on another node that is not alive (its stream cannot open) and a
// local store without a record.
TEST_F(SrcScanTest, AStoreThatIsNotHereRaises) {
  struct Case {
    bool other_node;
    uint32_t store;
    int err;
  } cases[] = {{true, 0, err::NODE_FAILED}, {false, 60000, err::STORE_SWITCHING}};
  for (const Case& k : cases) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    thd->ws_counter = 0;
    UISrcScan* sc = new (mc_alloc0(m, sizeof(UISrcScan))) UISrcScan(nullptr, 0, nullptr);
    std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
    sc->init(ws.data());
    uint16_t node = static_cast<uint16_t>(my_node_id() + (k.other_node ? 1 : 0));
    sc->set_target(ws.data(), node, k.store);
    EXPECT_EQ(cells::raised([&] { sc->begin(ws.data()); }), k.err) << k.store;
    sc->stop(ws.data());
    sc->clean(ws.data());
  }
}

}  // namespace

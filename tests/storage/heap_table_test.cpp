// Table inserts over global stores on a single node: a full store gets a
// new store appended to the table's list and the inserts continue there;
// hotspot tables spread inserts over their insertion stores.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_deps.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/table_parti.h"
#include "storage/wal.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using cells::int_cell;
using cells::record_of;

Record* text_record(const std::string& s) { return record_of({cells::text_cell(s)}); }

uint32_t gsto_of(const ROWID& r) { return static_cast<uint32_t>(static_cast<uint64_t>(r.pos) >> 32); }

class HeapTableTest : public GstoreDbTest {
 protected:
  HeapTableTest() : GstoreDbTest(4) {}
  void SetUp() override {
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    table_.first_gstore = create_gstore(21, 1, 0);
    table_.HOTSPOT_NUM = 1;
    checkpoint();
  }
  void TearDown() override {
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }
  // The table's first store and two appended after it, taken in turn by one
  // insert control; returns the three store lists.
  std::vector<uint32_t> three_hotspots() {
    uint32_t a = table_.first_gstore;
    uint32_t b = append_gstore(a, a, nullptr), c = append_gstore(a, b, nullptr);
    hot_ctl_ = InsertCtl{3, 0, {a, b, c}};
    table_.HOTSPOT_NUM = 3;
    table_.ins_ctl = &hot_ctl_;
    return {a, b, c};
  }
  // Rows inserted by `threads` threads, `rows` each, every thread in its own
  // transaction committed at its end: their positions and each thread's
  // first error (0 none).
  struct ThreadRows {
    std::vector<std::vector<ROWID>> rids;
    std::vector<int> fails;
  };
  ThreadRows insert_from_threads(int threads, int rows, const std::function<Record*(int t, int i)>& rec) {
    ThreadRows out{std::vector<std::vector<ROWID>>(threads), std::vector<int>(threads)};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++) {
      ts.emplace_back([&, t] {
        qvtest::ThdScope scope;
        TransCtl* ctl = take_trans_ctl();
        bind_trans(ctl);
        begin_trans(false);
        for (int i = 0; i < rows; i++) {
          try {
            out.rids[t].push_back(insert_heap_table(&table_, rec(t, i), 0));
          } catch (QVEx& e) {
            out.fails[t] = e.err_no;
          }
        }
        commit_trans(nullptr);
        give_back_trans_ctl(ctl);
      });
    }
    for (auto& th : ts) th.join();
    return out;
  }
  // Each row landed once, in a store of the table's list, and reads back;
  // returns the stores the rows went to.
  std::set<uint32_t> expect_rows_once_in_list(const ThreadRows& got, size_t rows) {
    std::set<uint32_t> list;
    for (uint32_t g = table_.first_gstore; g; g = get_next_gstore(g, nullptr)) list.insert(g);
    std::set<int64_t> seen;
    std::set<uint32_t> used;
    for (size_t t = 0; t < got.rids.size(); t++) {
      EXPECT_EQ(got.fails[t], 0) << "thread " << t;
      for (ROWID r : got.rids[t]) {
        EXPECT_TRUE(seen.insert(r.pos).second) << "one position, one row";
        uint32_t g = gsto_of(r);
        EXPECT_TRUE(list.count(g)) << "store " << g << " is not the table's";
        if (!list.count(g)) continue;
        used.insert(g);
        uint16_t node;
        uint32_t no, split;
        get_major_info(g, node, no, split);
        QVVar cell{};
        copy_ai_row(get_store(no), static_cast<int16_t>(r.pos >> 16), static_cast<int16_t>(r.pos), &cell);
        EXPECT_TRUE(var_present(&cell));
        var_release(&cell);
      }
    }
    EXPECT_EQ(seen.size(), rows);
    return used;
  }
  Table table_{};
  InsertCtl hot_ctl_{};
};

TEST_F(HeapTableTest, FullStoreAppendsAGlobalStoreAndTheNextInsertLandsThere) {
  std::string big(3000, 'x');
  uint32_t first = table_.first_gstore;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 12; i++) {
    ROWID r = insert_heap_table(&table_, text_record(big), 0);
    if (seen.empty() || seen.back() != gsto_of(r)) seen.push_back(gsto_of(r));
  }
  // Two 3000-byte rows per 8 KB block, 4 blocks per store: 8 rows each.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], first);
  EXPECT_EQ(get_tail_gstore(first, nullptr), seen[1]);
  EXPECT_EQ(get_next_gstore(first, nullptr), seen[1]);
  ROWID r = insert_heap_table(&table_, text_record("small"), 0);
  EXPECT_EQ(gsto_of(r), seen[1]) << "inserts keep to the new last store";
}

// Inserts look the table's stores up once per row through remembered
// answers: after a truncation and after a released number serves another
// list, rows still land in the table's own stores.
TEST_F(HeapTableTest, InsertsFollowTheListAfterTruncateAndNumberReuse) {
  std::string big(3000, 'x');
  uint32_t first = table_.first_gstore;
  uint32_t tail = first;
  for (int i = 0; i < 20 && tail == first; i++) tail = gsto_of(insert_heap_table(&table_, text_record(big), 0));
  ASSERT_NE(tail, first) << "a full store gets a second one";
  truncate_gstores(first);
  EXPECT_EQ(gsto_of(insert_heap_table(&table_, text_record("a"), 0)), first) << "after truncation";
  Table other{};
  other.HOTSPOT_NUM = 1;
  other.first_gstore = create_gstore(22, 1, 0);
  EXPECT_EQ(other.first_gstore, tail) << "the released number serves the new list";
  struct Case {
    Table* t;
    uint32_t want;
  } cases[] = {{&table_, first}, {&other, tail}, {&table_, first}};
  for (const Case& c : cases) {
    ROWID r = insert_heap_table(c.t, text_record("b"), 0);
    EXPECT_EQ(gsto_of(r), c.want);
    uint16_t node;
    uint32_t no, split;
    get_major_info(c.want, node, no, split);
    EXPECT_EQ(store_gsto_no(get_store(no)), c.want);
    QVVar cell{};
    copy_ai_row(get_store(no), static_cast<int16_t>(r.pos >> 16), static_cast<int16_t>(r.pos), &cell);
    EXPECT_TRUE(var_present(&cell)) << "the row is in the store its position names";
    var_release(&cell);
  }
}

// Eight threads fill stores of a few rows each, so the list's tail moves
// under every thread's remembered look-up: each row lands once, in a store
// of the table's list, and reads back.
TEST_F(HeapTableTest, ThreadsInsertingWhileTheTailMovesKeepToTheList) {
  start_checkpoints();
  constexpr int kThreads = 8, kRows = 20;
  std::string big(3000, 'x');
  ThreadRows got = insert_from_threads(kThreads, kRows, [&](int, int) { return text_record(big); });
  stop_checkpoints();
  expect_rows_once_in_list(got, size_t{kThreads * kRows});
  std::set<uint32_t> list;
  for (uint32_t g = table_.first_gstore; g; g = get_next_gstore(g, nullptr)) list.insert(g);
  EXPECT_GT(list.size(), 2u);
}

// The stores a new thread's inserts land in (each thread keeps its own turn
// through an insert control): before insert i, `busy[i]` are counted as
// inserted into by other threads.
std::vector<uint32_t> stores_of_new_thread(Table* t, const std::vector<std::vector<uint32_t>>& busy) {
  std::vector<uint32_t> got;
  std::thread th([&] {
    qvtest::ThdScope scope;
    TransCtl* ctl = take_trans_ctl();
    bind_trans(ctl);
    begin_trans(false);
    for (const auto& b : busy) {
      for (uint32_t g : b) note_rows_users(g, 1);
      got.push_back(gsto_of(insert_heap_table(t, text_record("r"), 0)));
      for (uint32_t g : b) note_rows_users(g, -1);
    }
    commit_trans(nullptr);
    give_back_trans_ctl(ctl);
  });
  th.join();
  return got;
}

TEST_F(HeapTableTest, HotspotInsertsTakeTheInsertionStoresInTurn) {
  std::vector<uint32_t> hot = three_hotspots();
  uint32_t a = hot[0], b = hot[1], c = hot[2];
  std::vector<std::vector<uint32_t>> idle(4);
  EXPECT_EQ(stores_of_new_thread(&table_, idle), (std::vector<uint32_t>{a, b, c, a}));
  // The next thread starts its turn one further on.
  EXPECT_EQ(stores_of_new_thread(&table_, idle), (std::vector<uint32_t>{b, c, a, b}));
  EXPECT_EQ(hot_ctl_.counter, 2u) << "one turn taken per thread";
}

TEST_F(HeapTableTest, HotspotInsertsPassByAStoreAnotherThreadIsInsertingInto) {
  std::vector<uint32_t> hot = three_hotspots();
  uint32_t a = hot[0], b = hot[1], c = hot[2];
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> busy;  // before each insert, from turn 0
    std::vector<uint32_t> want;
  } cases[] = {
      {"b passed, c kept while idle, left when busy", {{}, {b}, {}, {}, {c}, {}}, {a, c, c, c, a, b}},
      {"a and c busy: b kept", {{a, c}, {a, c}, {}, {}}, {b, b, b, b}},
      {"all busy: each turn's own, then in turn", {{a, b, c}, {a, b, c}, {a, b, c}, {}}, {a, b, c, a}},
  };
  for (const Case& k : cases) {
    hot_ctl_.counter = 0;
    EXPECT_EQ(stores_of_new_thread(&table_, k.busy), k.want) << k.what;
  }
}

// A store kept after passing a busy one stays kept past its run of rows
// while another store is inserted into, and is left once the others idle.
TEST_F(HeapTableTest, HotspotInsertsKeepTheirStoreWhileOthersInsert) {
  std::vector<uint32_t> hot = three_hotspots();
  uint32_t a = hot[0], b = hot[1], c = hot[2];
  const int run = 64;  // rows a store is kept for after passing a busy one
  using Stores = std::vector<uint32_t>;
  using Busy = std::vector<Stores>;
  auto then = [](auto v, const auto& x, int n) {  // v, then n of x
    for (int i = 0; i < n; i++) v.push_back(x);
    return v;
  };
  Stores left = then(Stores{a}, c, run + 1);
  left.insert(left.end(), {a, b});
  struct Case {
    const char* what;
    Busy busy;
    Stores want;
  } cases[] = {
      {"a busy throughout: c kept for three runs", then(Busy{{}, {b}}, Stores{a}, 3 * run),
       then(Stores{a, c}, c, 3 * run)},
      {"nobody else: c left after its run", then(Busy{{}, {b}}, Stores{}, run + 2), left},
  };
  for (const Case& k : cases) {
    hot_ctl_.counter = 0;
    EXPECT_EQ(stores_of_new_thread(&table_, k.busy), k.want) << k.what;
  }
}

// Every store of the table is counted by nobody once its inserts are over
// (a claim taken and never given back, or given back twice, shows here).
void expect_no_users(const Table& t, const char* when) {
  for (uint32_t g = t.first_gstore; g; g = get_next_gstore(g, nullptr)) {
    EXPECT_TRUE(claim_rows_users(g)) << "store " << g << " still counted " << when;
    note_rows_users(g, -1);
  }
}

// An insert that raises after its store was chosen gives the store back.
TEST_F(HeapTableTest, HotspotInsertThatRaisesLeavesNoStoreCounted) {
  three_hotspots();
  curr_thd()->intr_code = 101;  // killed: the first lock call raises
  EXPECT_THROW(insert_heap_table(&table_, text_record("r"), 0), QVEx);
  curr_thd()->intr_code = 0;
  expect_no_users(table_, "after a raise");
}

// Eight threads insert into three hotspot stores at once: each row lands
// once in a store of the table and reads back, every hotspot takes rows,
// and no store stays counted.
TEST_F(HeapTableTest, HotspotInsertsFromManyThreadsLandOnceAndLeaveNoStoreCounted) {
  std::vector<uint32_t> hot = three_hotspots();
  constexpr int kThreads = 8, kRows = 150;
  ThreadRows got =
      insert_from_threads(kThreads, kRows, [](int t, int i) { return record_of({int_cell(t * kRows + i)}); });
  std::set<uint32_t> used = expect_rows_once_in_list(got, size_t{kThreads * kRows});
  for (uint32_t g : hot) EXPECT_TRUE(used.count(g)) << "hotspot " << g << " took no row";
  expect_no_users(table_, "after the threads");
}

// Sixteen threads insert into three small hotspot stores that keep filling
// up and being replaced: every row reads back with its own key, and each
// store of the list holds exactly the rows whose positions name it.
TEST_F(HeapTableTest, HotspotStoresHoldExactlyTheRowsOfManyInsertingThreads) {
  three_hotspots();
  constexpr int kThreads = 16, kRows = 300;
  ThreadRows got =
      insert_from_threads(kThreads, kRows, [](int t, int i) { return record_of({int_cell(t * kRows + i)}); });
  expect_rows_once_in_list(got, size_t{kThreads * kRows});
  std::map<uint32_t, int> per_store;
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < static_cast<int>(got.rids[t].size()); i++) {
      ROWID r = got.rids[t][i];
      per_store[gsto_of(r)]++;
      uint16_t node;
      uint32_t no, split;
      get_major_info(gsto_of(r), node, no, split);
      QVVar cell{};
      copy_ai_row(get_store(no), static_cast<int16_t>(r.pos >> 16), static_cast<int16_t>(r.pos), &cell);
      ASSERT_TRUE(var_present(&cell));
      int len = 0;
      int32_t key;
      memcpy(&key, srow_col(const_cast<SRow*>(row_srow(static_cast<const Row*>(var_bytes(&cell)))), 0, len), 4);
      EXPECT_EQ(key, t * kRows + i) << "thread " << t << " row " << i;
      var_release(&cell);
    }
  }
  EXPECT_GT(per_store.size(), 3u) << "full stores were replaced";
  for (uint32_t g = table_.first_gstore; g; g = get_next_gstore(g, nullptr)) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(g, node, no, split);
    Store* s = get_store(no);
    int slots = 0;
    for (BlkNo b = 0; b <= store_hot_blk(s); b++) {
      BuffLatch l(latch_store_blk(s, b, LOCK_S), REUSE_SOONER);
      slots += blk_count(l->block);
    }
    EXPECT_EQ(slots, per_store[g]) << "store " << g;
  }
  expect_no_users(table_, "after the threads");
}

// ---- Partitioned tables: column 0 is the partition key (its value is the
// partition), column 1 the subpartition key (value mod 2).

int32_t column_of(Record* rec, Row* row, int col) {
  if (rec) return rec->cells[col].data.i4;
  int len;
  int32_t v;
  memcpy(&v, srow_col(row_srow(row), col, len), 4);
  return v;
}

int parti_by_col0(Table*, Record* rec, Row* row) { return column_of(rec, row, 0); }
int subparti_by_col1(Table*, Record* rec, Row* row) {
  int32_t v = column_of(rec, row, 1);
  return v < 0 ? -1 : v % 2;
}

class PartiTableTest : public HeapTableTest {
 protected:
  void SetUp() override {
    HeapTableTest::SetUp();
    saved_hooks_ = g_table_parti_hooks;
    g_table_parti_hooks = {parti_by_col0, subparti_by_col1, nullptr};
    for (auto& g : heads_) g = create_gstore(21, 1, 0);
    table_.PARTI_TYPE = 1;
    table_.PARTI_NUM = 3;
    table_.SUBPARTI_TYPE = 1;
    table_.SUBPARTI_NUM = 2;
    table_.parti_keys = keys_;
    table_.parti_key_num = 1;
    table_.online_map = &online_;
    table_.parti_names = names_;
    table_.slot_gstores = heads_;
  }
  void TearDown() override {
    g_table_parti_hooks = saved_hooks_;
    HeapTableTest::TearDown();
  }
  // The current image at a table position (empty when the slot is free).
  std::vector<uint8_t> read_row(ROWID rid, bool* deleted = nullptr) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(gsto_of(rid), node, no, split);
    QVVar cell{};
    copy_ai_row(get_store(no), static_cast<int16_t>(rid.pos >> 16), static_cast<int16_t>(rid.pos), &cell);
    std::vector<uint8_t> v;
    if (var_present(&cell)) {
      auto p = static_cast<const uint8_t*>(var_bytes(&cell));
      v.assign(p, p + var_len(&cell));
      if (deleted) *deleted = srow_head(row_srow(reinterpret_cast<const Row*>(p))) & SROW_DELETED;
    }
    var_release(&cell);
    return v;
  }
  int32_t col_of(const std::vector<uint8_t>& img, int col) {
    return column_of(nullptr, reinterpret_cast<Row*>(const_cast<uint8_t*>(img.data())), col);
  }

  TablePartiHooks saved_hooks_{};
  int16_t keys_[1] = {0};
  uint8_t online_ = 0x05;  // partitions 0 and 2 online, 1 offline
  const char* names_[3] = {"P0", "P1", "P2"};
  uint32_t heads_[6] = {};
};

TEST_F(PartiTableTest, RowsLandInTheirSlotsListsAndUnplaceableRowsRaise) {
  struct Case {
    int32_t parti, sub;
    int err;   // 0: lands in slot parti * 2 + sub % 2
  };
  std::vector<Case> cases = {
      {0, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 3, 0},
      {-1, 0, err::NO_PARTI}, {3, 0, err::NO_PARTI},  // past the known partitions
      {1, 0, err::PARTI_OFFLINE}, {0, -1, err::NO_SUBPARTI},
  };
  for (auto& c : cases) {
    std::string what = "partition " + std::to_string(c.parti) + ", subpartition key " + std::to_string(c.sub);
    ROWID rid{};
    int err = raised([&] { rid = insert_heap_table(&table_, record_of({int_cell(c.parti), int_cell(c.sub)}), 0); });
    EXPECT_EQ(err, c.err) << what;
    if (c.err == err::PARTI_OFFLINE) {
      EXPECT_NE(std::string(curr_thd()->err_text).find("P1"), std::string::npos) << curr_thd()->err_text;
    }
    if (!c.err) {
      EXPECT_EQ(gsto_of(rid), heads_[c.parti * 2 + c.sub % 2]) << what;
    }
    // An import places its row image the same way.
    Row* row = make_heap_row(curr_mem(), record_of({int_cell(c.parti), int_cell(c.sub)}));
    EXPECT_EQ(raised([&] { import_heap_table(&table_, row, 64); }), c.err) << what << " (import)";
  }
  // Each slot's store holds its insert and its import.
  for (int slot : {0, 1, 4, 5}) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(heads_[slot], node, no, split);
    EXPECT_EQ(get_store(no)->row_num, 1u) << "imports counted, slot " << slot;
  }
}

TEST_F(PartiTableTest, PartitionKeyChangeMovesTheRowAndSubpartitionKeyChangeStays) {
  QVVar text{};
  std::string long_text(40, 't');
  text.data.ptr = long_text.data();
  text.len = VAR_PRESENT | VAR_OUTLINE | 40;
  ROWID rid = insert_heap_table(&table_, record_of({int_cell(0), int_cell(0), text}), 0);
  ASSERT_EQ(gsto_of(rid), heads_[0]);

  // Subpartition key only: updated where it is, not moved.
  ROWID same = update_heap_table_row(&table_, rid, nullptr, record_of({QVVar{}, int_cell(1, true), QVVar{}}), 0);
  EXPECT_EQ(same.pos, rid.pos);
  std::vector<uint8_t> img = read_row(rid);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(col_of(img, 1), 1);

  // Partition key: deleted here, inserted into partition 2 (slot 2 * 2 + 1).
  ROWID moved = update_heap_table_row(&table_, rid, nullptr, record_of({int_cell(2, true), QVVar{}, QVVar{}}), 0);
  EXPECT_EQ(gsto_of(moved), heads_[5]);
  bool deleted = false;
  read_row(rid, &deleted);
  EXPECT_TRUE(deleted) << "the old position no longer shows the row";
  img = read_row(moved);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(col_of(img, 0), 2);
  EXPECT_EQ(col_of(img, 1), 1) << "unchanged columns come from the old image";
  int len;
  const char* t = reinterpret_cast<const char*>(srow_col(row_srow(reinterpret_cast<Row*>(img.data())), 2, len));
  EXPECT_EQ(std::string(t, len), long_text);

  // Moving a row that is gone raises its delete's answer and inserts nothing.
  EXPECT_EQ(raised([&] {
              update_heap_table_row(&table_, rid, nullptr, record_of({int_cell(0, true), QVVar{}, QVVar{}}), 0);
            }),
            err::NOT_FOUND);
  uint16_t node;
  uint32_t no, split;
  get_major_info(heads_[1], node, no, split);
  EXPECT_EQ(trans_row_delta(ctl_, get_store(no)), 0) << "nothing re-inserted into slot 1";
}

}  // namespace

// Index storage of an open table over real B-tree tablets on a single node:
// reopening every slot (a failing slot leaves the index invalid, the later
// ones still reopen), closing an index, and tablet splits queued while the
// table is being opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thread.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/btree_page.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t kDb = 1, kTable = 60;

class IdxReopenTest : public GstoreDbTest {
 protected:
  IdxReopenTest() : GstoreDbTest(4) {
    cattest::start_catalog();
    // The global locks of the slots: this node is the lock centre.
    cattest::start_glock_centre();
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    mem_ = create_link_mem(cata_mem, true);
    table_.mem = &mem_->head;
    table_.db_id = kDb;
    table_.obj_id = kTable;
    table_.name = mc_strdup(table_.mem, "T60");
  }
  void TearDown() override {
    for (List* c = table_.indexes; c; c = lnext(c)) close_btidx(static_cast<Index*>(lfirst(c)));
    cache_remove_opening_tab(kDb, kTable);
    if (mem_) {
      mem_->head.clear(&mem_->head);
      mc_free(mem_);
    }
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }
  uint32_t new_chain() { return create_gstore(uint64_t{kDb} << 32 | kTable, 1, 0); }
  // An index of the table with its own context, partitioned parts x subs,
  // every slot opened on a chain of its own.
  Index* add_index(int32_t id, int parts, int subs, std::vector<uint32_t>* heads) {
    Index* x = qvtest::make_test_index(table_.mem, &table_, static_cast<uint32_t>(id), "IX", false,
                                       {{0, TYPE_INTEGER}})
                   .release();
    x->mem = &create_link_mem(table_.mem, true)->head;
    x->parti_type = parts * subs > 1 ? 3 : 0;
    x->parti_num = parts;
    x->subparti_type = subs > 1 ? 3 : 0;
    x->subparti_num = subs;
    for (int slot = 0; slot < parts * subs; slot++) {
      uint32_t head = new_chain();
      heads->push_back(head);
      EXPECT_TRUE(open_idx_parti(x, slot, head)) << slot;
    }
    x->valid = true;
    table_.indexes = mc_lappend(table_.mem, table_.indexes, x);
    return x;
  }
  static uint32_t gsto_of(const Index* x, int slot, int i) { return rd<uint32_t>(row_bytes(x->btlets[slot].items[i])); }

  LinkMem* mem_ = nullptr;
  Table table_{};
};

TEST_F(IdxReopenTest, ReopenOpensEverySlotAndAFailedSlotLeavesTheIndexInvalid) {
  std::vector<uint32_t> heads;
  Index* x = add_index(7, 2, 3, &heads);
  // Other nodes grew the chains of slots 0, 4 and 5: a reopen learns the
  // new tablets.
  for (int slot : {0, 4, 5}) append_gstore(heads[slot], heads[slot], nullptr);
  x->btlets[3].head = 0x7FFFFFF0;  // a chain that does not exist
  reopen_table_indexes(&table_);
  EXPECT_FALSE(x->valid);
  std::vector<int> counts;
  for (int slot = 0; slot < 6; slot++) counts.push_back(x->btlets[slot].count);
  EXPECT_EQ(counts, (std::vector<int>{2, 1, 1, 0, 2, 2}));

  x->btlets[3].head = heads[3];
  struct Case {
    bool invalidate;
    bool want_valid;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    reopen_table_index(&table_, 7, c.invalidate);
    EXPECT_EQ(x->valid, c.want_valid) << "invalidate " << c.invalidate;
    EXPECT_EQ(x->btlets[3].count, 1);
  }
  reopen_table_index(&table_, 8, true);  // no such index
  EXPECT_TRUE(x->valid);
}

TEST_F(IdxReopenTest, ClosingDetachesAndForgetsOnlyThatIndex) {
  std::vector<uint32_t> heads;
  Index* keep = add_index(7, 1, 1, &heads);
  add_index(8, 2, 1, &heads);
  close_table_index(&table_, 9);
  EXPECT_EQ(length(table_.indexes), 2);
  close_table_index(&table_, 8);
  ASSERT_EQ(length(table_.indexes), 1);
  EXPECT_EQ(lfirst(table_.indexes), keep);
  EXPECT_EQ(find_open_btidx(kDb, kTable, 8), nullptr);
  EXPECT_EQ(find_open_btidx(kDb, kTable, 7), keep);
}

TEST_F(IdxReopenTest, SplitsAnnouncedWhileOpeningAreQueuedThenMerged) {
  std::vector<uint32_t> heads;
  Index* x = add_index(7, 1, 1, &heads);
  uint32_t g = heads[0];
  // The tablet g split: B follows it in the chain; the notice carries B's
  // descriptor and both store records.
  uint32_t b_no = append_gstore(g, g, nullptr);
  GStore a{}, b{};
  ASSERT_TRUE(get_gstore(g, a));
  ASSERT_TRUE(get_gstore(b_no, b));
  uint16_t node;
  uint32_t store, split;
  get_major_info(b_no, node, store, split);
  Btlet* d = get_btlet_info(node, store, 1);
  int len = row_len(row_bytes(d), BTLET_FORM);

  EXPECT_FALSE(queue_idxlet_split(kDb, kTable, 7, 0, g, d, len, a, b)) << "not being opened: applied directly";
  cache_add_opening_tab(kDb, 0, "T60", &table_);
  ASSERT_TRUE(queue_idxlet_split(kDb, kTable, 7, 0, g, d, len, a, b));
  ASSERT_TRUE(queue_idxlet_split(kDb, kTable, 99, 0, g, d, len, a, b)) << "an index the table lacks";
  EXPECT_EQ(table_.split_num, 2);
  {
    MutexGuard stripe(&__op_mutex2[kTable & 127]);
    merge_cached_idxlets(&table_);
  }
  EXPECT_EQ(table_.split_num, 0);
  EXPECT_EQ(table_.split_cache, nullptr);
  ASSERT_EQ(x->btlets[0].count, 2);
  EXPECT_EQ(gsto_of(x, 0, 1), b_no);

  // A partition open reads its chain afresh: the notices of that chain go,
  // whether the head itself or a later member split; others stay.
  GStore member = b;
  member.gsto_no = b_no;
  uint32_t other = new_chain();
  GStore elsewhere{};
  ASSERT_TRUE(get_gstore(other, elsewhere));
  ASSERT_TRUE(queue_idxlet_split(kDb, kTable, 7, 0, g, d, len, a, b));
  ASSERT_TRUE(queue_idxlet_split(kDb, kTable, 7, 0, b_no, d, len, member, b));
  ASSERT_TRUE(queue_idxlet_split(kDb, kTable, 7, 0, other, d, len, elsewhere, b));
  EXPECT_TRUE(open_idx_parti(x, 0, g));
  EXPECT_EQ(table_.split_num, 1);
  ASSERT_EQ(length(table_.split_cache), 1);
  EXPECT_EQ(static_cast<CachedIdxlet*>(lfirst(table_.split_cache))->gsto_no, other);
  mc_free(d);
}

TEST_F(IdxReopenTest, KeyChecksOfAPartitionedIndexFindTheirSlot) {
  std::vector<uint32_t> heads;
  Index* x = add_index(7, 3, 1, &heads);
  int16_t cols[1] = {0};
  x->is_local = true;
  x->parti_key_num = 1;
  x->parti_keys = cols;
  std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
  auto* k = reinterpret_cast<Key*>(kb.data());
  k->count = 1;
  k->items[0].type_id = TYPE_INTEGER;
  var_set<int32_t>(&k->items[0].val, 42);
  int keycols[1] = {0};
  struct Case {
    bool clip_flag;
    int want_err;
  } cases[] = {{true, 0}, {false, err::NO_SUPPORT}};
  for (const Case& c : cases) {
    x->clip_flag = c.clip_flag;
    int err = 0;
    try {
      EXPECT_EQ(btidx_check_unique(x, k, keycols, -1), 0);
    } catch (const QVEx& e) {
      err = e.err_no;
    }
    EXPECT_EQ(err, c.want_err) << "clip_flag " << c.clip_flag;
  }
}

TEST_F(IdxReopenTest, CheckCountsEntriesAndReportsOverlappingTablets) {
  std::vector<uint32_t> heads;
  Index* x = add_index(7, 1, 1, &heads);
  x->keys[0].cmp_func = SysTypeI4->compare;
  uint32_t second = append_gstore(heads[0], heads[0], nullptr);
  ASSERT_TRUE(open_idx_parti(x, 0, heads[0])) << "the new tablet gets its empty tree";
  checkpoint();  // tablet changes wait for the log's barrier otherwise
  // The first tablet holds 50 and 60, the second 10: they overlap.
  struct Entry {
    uint32_t gsto;
    int32_t key;
  } entries[] = {{heads[0], 50}, {heads[0], 60}, {second, 10}};
  uint64_t pos = 1;
  for (const Entry& e : entries) {
    uint16_t node;
    uint32_t store, split;
    get_major_info(e.gsto, node, store, split);
    BtLRow* row = make_bt_irow(x, cells::record_of({cells::int_cell(e.key)}), pos++, curr_mem());
    ASSERT_EQ(btlet_insert(get_store(store), row, x->key_types, 1), 0);
  }
  ASSERT_TRUE(open_idx_parti(x, 0, heads[0]));
  ASSERT_EQ(x->btlets[0].count, 2);
  testing::internal::CaptureStdout();
  check_index(x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BtIdx belet area cross:1\r\nIdx(IX) parti_no:0 part_irow_num=3\r\nIdx(T60.IX) total_irow_num=3\r\n");
}

// A damaged index: a leaf entry's key written over in place, as a bad block
// would hold it, leaves the leaf out of order. The check names the entry
// (tablet, block, row) and still counts every entry.
TEST_F(IdxReopenTest, CheckReportsADamagedLeafEntry) {
  std::vector<uint32_t> heads;
  Index* x = add_index(8, 1, 1, &heads);
  x->keys[0].cmp_func = SysTypeI4->compare;
  checkpoint();
  uint16_t node;
  uint32_t store, split;
  get_major_info(heads[0], node, store, split);
  uint64_t pos = 1;
  for (int32_t key : {10, 20, 30}) {
    BtLRow* row = make_bt_irow(x, cells::record_of({cells::int_cell(key)}), pos++, curr_mem());
    ASSERT_EQ(btlet_insert(get_store(store), row, x->key_types, 1), 0);
  }
  testing::internal::CaptureStdout();
  check_index(x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Idx(IX) parti_no:0 part_irow_num=3\r\nIdx(T60.IX) total_irow_num=3\r\n")
      << "a sound index reports nothing";
  {
    // The test-only damage: the middle entry's key becomes 99 (slot 0 holds
    // the leaf's lowest bound).
    Store* s = get_store(store);
    Buffer* b = bt::latch(s, 1, LOCK_X, 0);
    ASSERT_EQ(blk_count(b->block), 4);
    int len = 0;
    auto* key = const_cast<uint8_t*>(row_col(bt::entry(s, 1, b->block, 2), LEAF_FORM, 1, 0, len));
    ASSERT_EQ(len, 4);
    int32_t bad = 99;
    memcpy(key, &bad, 4);
    bt::release(b);
  }
  testing::internal::CaptureStdout();
  check_index(x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Btree order error: btlet=" + std::to_string(heads[0]) +
                                                         ",blk_no=1,row_no=3\r\nIdx(IX) parti_no:0 part_irow_num=3\r\n"
                                                         "Idx(T60.IX) total_irow_num=3\r\n");
}

TEST(IdxPartiRowTest, StoresOfAPartitionRowAndDamagedRows) {
  Index x{};
  x.parti_type = 1;
  x.parti_num = 3;
  x.subparti_type = 3;
  x.subparti_num = 4;
  uint32_t nums[4] = {101, 102, 103, 104};
  std::string bytes(reinterpret_cast<const char*>(nums), 16), fewer = bytes.substr(0, 12);
  QVVar four = cells::bytes_cell(bytes);
  QVVar three = cells::bytes_cell(fewer);
  QVVar one = cells::fixed_cell<uint32_t>(77);
  struct Case {
    int parti_no;
    const QVVar* value;
    int subs;  // 0: no subpartitions
    bool ok;
  } cases[] = {
      {2, &four, 4, true}, {0, &four, 4, true}, {3, &four, 4, false}, {-1, &four, 4, false},
      {1, &three, 4, false}, {2, &one, 0, true}, {5, &one, 0, false},
  };
  for (const Case& c : cases) {
    x.subparti_type = c.subs ? 3 : 0;
    x.subparti_num = c.subs ? c.subs : 1;
    uint32_t heads[5] = {0, 0, 0, 0, 0xDEAD};
    EXPECT_EQ(idx_parti_heads(&x, c.parti_no, c.value, heads), c.ok) << c.parti_no;
    EXPECT_EQ(heads[4], 0xDEADu) << "nothing past the row's slots";
    if (!c.ok) {
      EXPECT_EQ(heads[0], 0u) << c.parti_no;
      continue;
    }
    if (c.subs) {
      // Subpartition 1 (slot 9 of partition 2) takes the second number.
      EXPECT_EQ(heads[1], 102u);
    } else {
      EXPECT_EQ(heads[0], 77u);
    }
  }
}

}  // namespace

// Index-organised tables over global stores on a single node, through
// tablet splits: random inserts, deletes and updates (key kept and key
// moved) in transactions that commit or roll back, checked after each
// against an in-memory model; rollback and older versions of rows that a
// split copied into other stores; a split taken while another transaction
// holds uncommitted rows; a late split request.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_internal.h"
#include "storage/iot_table.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"

namespace {

using cells::raised;
using cells::record_of;
using cells::text_cell;
using Rows = std::map<int64_t, std::string>;

class IotTableTest : public IndexedTableTest {
 protected:
  // Small tablets: a few hundred rows fill one. The tests keep each
  // transaction's log within the test log ring, which holds the undo.
  IotTableTest() : IndexedTableTest(16) {}
  void set_up_managers() override {
    IndexedTableTest::set_up_managers();
    init_iot_undo();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    idx_.push_back(qvtest::make_test_index(g_mem, &table_, 1, "PK_O", true, {{0, TYPE_BIGINT}}));
    x_ = idx_.back().get();
    x_->is_primary = true;
    ASSERT_EQ(open_iotidx_parti(x_, 0, create_gstore(uint64_t{1} << 32 | 50, 1, 0)), 1);
    x_->valid = true;
    table_.tab_kind = 1;
    table_.iot_index = x_;
    checkpoint();
    start_checkpoints();
  }
  void restart_trans(bool commit) {
    if (commit)
      commit_trans(nullptr);
    else
      rollback_trans(ctl_);
    begin_trans(false);
  }
  static std::string val(int64_t k, int version) {
    std::string v = "v" + std::to_string(k) + "." + std::to_string(version);
    v.resize(40, '-');
    return v;
  }
  ROWID insert(int64_t k, const std::string& v) {
    return insert_iot_table(&table_, record_of({cells::fixed_cell(k), text_cell(v)}), 0);
  }
  ROWID update_val(ROWID r, const std::string& v) {
    return update_iot_table_row(&table_, r, record_of({QVVar{}, text_cell(v, true)}), 0);
  }
  ROWID move_key(ROWID r, int64_t k) {
    return update_iot_table_row(&table_, r, record_of({cells::fixed_cell(k, true), QVVar{}}), 0);
  }
  void del(ROWID r) { delete_iot_table_row(&table_, r, 0); }
  int tablets() { return x_->btlets[0].count; }
  // Every row the current transaction sees, tablet by tablet along the
  // leaf chains; keys must ascend across the whole table.
  Rows visible_rows() {
    Rows out;
    std::optional<int64_t> last;
    for (const Tablet& t : pick_btlets(x_, 0, 0)) {
      Store* s = get_store(t.store);
      struct At {
        int16_t blk, slot;
        uint64_t id;
      };
      std::vector<At> at;
      for (int16_t blk = 0; blk >= 0;) {
        Buffer* b = bt::latch(s, blk, LOCK_S, 0);
        for (int i = 0; i < blk_count(b->block); i++)
          if (iotx::is_row(b->block, i)) at.push_back({blk, static_cast<int16_t>(i), brow_id(iotx::row_of(b, i))});
        int16_t next = blk_get<int16_t>(b->block, BLK_NEXT);
        bt::release(b);
        blk = next > 0 ? next : -1;
      }
      for (const At& a : at) {
        QVVar c{};
        copy_vi_brow(s, a.blk, a.slot, a.id, &c);
        if (var_present(&c)) {
          const auto* r = static_cast<const uint8_t*>(var_bytes(&c));
          int l0, l1;
          const uint8_t* k = brow_col(r, 0, l0);
          const uint8_t* v = brow_col(r, 1, l1);
          int64_t key;
          memcpy(&key, k, 8);
          EXPECT_TRUE(!last || *last < key) << "order at " << key;
          last = key;
          out[key] = std::string(reinterpret_cast<const char*>(v), l1);
        }
        var_release(&c);
      }
    }
    return out;
  }
  int holders(int64_t k) {
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* key = reinterpret_cast<Key*>(kb.data());
    key->count = 1;
    key->items[0].type_id = TYPE_BIGINT;
    key->items[0].val = cells::fixed_cell(k);
    return iot_check_unique(x_, key);
  }
  // Every key of the model held once, and a sample of absent keys by none.
  void expect_keys(const Rows& model, int64_t top) {
    for (auto& [k, v] : model) ASSERT_EQ(holders(k), 1) << k;
    for (int64_t k = 0; k < top; k += 37) {
      if (model.count(k)) continue;
      ASSERT_EQ(holders(k), 0) << k;
    }
  }
  Index* x_ = nullptr;
};

// Random work in transactions of up to 300 changes, a third of them rolled
// back, through many splits: after every transaction the table reads as
// the model of the committed work, in key order, every key found once.
TEST_F(IotTableTest, RandomChangesThroughSplitsWithCommitsAndRollbacksMatchTheModel) {
  std::mt19937 rnd(11);
  Rows committed;
  std::map<int64_t, ROWID> committed_at;
  constexpr int64_t TOP = 20000;
  int version = 0, rollbacks = 0, after_split = 0;
  for (int txn = 0; txn < 40; txn++) {
    Rows work = committed;
    std::map<int64_t, ROWID> at = committed_at;
    int before = tablets();
    int ops = 50 + static_cast<int>(rnd() % 250);
    for (int i = 0; i < ops; i++) {
      int what = static_cast<int>(rnd() % 10);
      if (work.empty() || what < 5) {
        int64_t k = static_cast<int64_t>(rnd() % TOP);
        if (work.count(k)) continue;
        std::string v = val(k, ++version);
        at[k] = insert(k, v);
        work[k] = v;
        continue;
      }
      auto it = work.begin();
      std::advance(it, static_cast<long>(rnd() % work.size()));
      int64_t k = it->first;
      if (what < 7) {
        del(at[k]);
        work.erase(k);
        at.erase(k);
      } else if (what < 9) {
        std::string v = val(k, ++version);
        at[k] = update_val(at[k], v);
        work[k] = v;
      } else {
        int64_t nk = static_cast<int64_t>(rnd() % TOP);
        if (work.count(nk)) continue;
        at[nk] = move_key(at[k], nk);
        work[nk] = work[k];
        work.erase(k);
        at.erase(k);
      }
    }
    bool commit = rnd() % 3 != 0;
    if (tablets() > before) after_split += !commit;
    restart_trans(commit);
    if (commit) {
      committed = std::move(work);
      committed_at = std::move(at);
    } else {
      rollbacks++;
    }
    ASSERT_EQ(visible_rows(), committed) << "after transaction " << txn << (commit ? " (commit)" : " (rollback)");
  }
  EXPECT_GT(tablets(), 4) << "the table was split";
  EXPECT_GT(rollbacks, 5);
  EXPECT_GT(after_split, 0) << "a rolled-back transaction spanned a split";
  expect_keys(committed, TOP);
  // A reopened tablet list is the same chain.
  int n = tablets();
  ASSERT_EQ(open_iotidx_parti(x_, 0, x_->btlets[0].head), 1);
  EXPECT_EQ(tablets(), n);
  EXPECT_EQ(visible_rows(), committed);
}

// One transaction changes committed rows, then inserts enough to split
// their tablet several times: a snapshot taken before reads the old
// versions of the moved rows, the writer its own, and the rollback puts
// every moved row back as it was.
TEST_F(IotTableTest, RollbackAndOlderVersionsOfRowsThatSplitsMoved) {
  Rows committed;
  std::map<int64_t, ROWID> at;
  for (int64_t k = 0; k < 600; k += 2) {
    committed[k] = val(k, 0);
    at[k] = insert(k, committed[k]);
  }
  restart_trans(true);
  ASSERT_EQ(tablets(), 1);
  qvtest::Session snap(ISO_REPEATABLE_READ);
  snap.begin();
  Rows mine = committed;
  for (int64_t k = 0; k < 600; k += 10) {
    del(at[k]);
    mine.erase(k);
  }
  for (int64_t k = 2; k < 600; k += 10) {
    at[k] = update_val(at[k], "changed " + std::to_string(k));
    mine[k] = "changed " + std::to_string(k);
  }
  at[4] = move_key(at[4], 100001);
  mine[100001] = mine[4];
  mine.erase(4);
  for (int64_t k = 1; k < 2400; k += 2) {
    mine[k] = val(k, 1);
    insert(k, mine[k]);
  }
  ASSERT_GT(tablets(), 3) << "the changed rows were moved by splits";
  EXPECT_EQ(visible_rows(), mine);
  snap.run([&] { EXPECT_EQ(visible_rows(), committed); });
  // The writer changes moved rows once more, through their old ROWIDs.
  at[12] = update_val(at[12], "again");
  mine[12] = "again";
  del(at[14]);
  mine.erase(14);
  EXPECT_EQ(visible_rows(), mine);
  restart_trans(false);
  EXPECT_EQ(visible_rows(), committed);
  snap.run([&] { EXPECT_EQ(visible_rows(), committed); });
  snap.commit();
  expect_keys(committed, 2400);
  // The rows are changeable again after the rollback.
  del(at[6]);
  committed.erase(6);
  restart_trans(true);
  EXPECT_EQ(visible_rows(), committed);
}

// A split while another transaction holds uncommitted rows in the tablet:
// the split does not wait for it, and its commit and rollback still reach
// the copied rows.
TEST_F(IotTableTest, ASplitDoesNotWaitForOtherWritersAndTheirRowsFollow) {
  Rows committed;
  for (int64_t k = 0; k < 200; k++) {
    committed[k * 10] = val(k * 10, 0);
    insert(k * 10, committed[k * 10]);
  }
  restart_trans(true);
  qvtest::Session a, b;
  a.begin();
  b.begin();
  a.run([&] {
    for (int64_t k = 1; k < 2000; k += 10) insert(k, "a");
  });
  b.run([&] {
    for (int64_t k = 2; k < 2000; k += 10) insert(k, "b");
  });
  int before = tablets();
  for (int64_t k = 3; k < 10000; k += 10) {
    committed[k] = val(k, 1);
    insert(k, committed[k]);
  }
  restart_trans(true);
  ASSERT_GT(tablets(), before + 2);
  EXPECT_EQ(visible_rows(), committed);
  a.commit();
  b.run([] { rollback_trans(curr_thd()->curr_trans); });
  b.begin();
  b.commit();
  for (int64_t k = 1; k < 2000; k += 10) committed[k] = "a";
  restart_trans(true);
  EXPECT_EQ(visible_rows(), committed);
  expect_keys(committed, 10000);
}

// A split request that saw an older split count does nothing.
TEST_F(IotTableTest, ALateSplitRequestChangesNothing) {
  for (int64_t k = 0; k < 1500; k++) insert(k, val(k, 0));
  restart_trans(true);
  int n = tablets();
  ASSERT_GT(n, 1);
  uint32_t g = rd<uint32_t>(reinterpret_cast<const uint8_t*>(x_->btlets[0].items[0]));
  uint16_t node;
  uint32_t store, gen;
  get_major_info(g, node, store, gen);
  sys_split_iotlet(1, 50, 1, 0, x_->btlets[0].head, g, gen + 7, 1, 1, x_->key_types);
  EXPECT_EQ(tablets(), n);
  EXPECT_EQ(raised([&] { insert(1, val(1, 0)); }), err::DUP_VAL_ON_INDEX);
}

}  // namespace

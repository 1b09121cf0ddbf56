// Local store records: numbering and their place in the system space, chunk
// reuse after a drop and release, the errors of creation, and the delayed
// drop wheel driven by a test clock; DROP TABLESPACE against the stores.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/event_center.h"
#include "storage/buff_flush.h"
#include "storage/datafile.h"
#include "storage/redo_ctl.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/trans_hooks.h"
#include "tests/storage/db_fixture.h"

namespace {

int64_t test_tick = 0;

class Stores : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    g_store_drop_delay = 16;
    store_drop_tick = [] { return test_tick; };
    memset(delay_drop_slots, 0, sizeof delay_drop_slots);
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 256);
  }
  void TearDown() override {
    store_drop_tick = [] { return int64_t{0}; };
    DbTest::TearDown();
  }
  void at_minute(int m) { test_tick = int64_t{m} * 60000 + 1234; }
  Tablespace* data_ = nullptr;
};

TEST_F(Stores, NumbersStartAtThreeAndRecordsLandAtTheirPlace) {
  EXPECT_EQ(free_store_num, 65533);
  EXPECT_EQ(stores_per_blk(), 102);
  Store* a = create_store(5, 0, STO_MAJOR, 0, 0, -1);
  Store* b = create_store(5, 0, STO_MAJOR, 0, 0, -1);
  EXPECT_EQ(a->store_no, 3u);
  EXPECT_EQ(b->store_no, 4u);
  EXPECT_EQ(a->chunk_no, 1);
  EXPECT_EQ(b->chunk_no, 2);
  EXPECT_EQ(a->space_id, data_->space_id);
  EXPECT_EQ(a->lsn, 1u);
  EXPECT_EQ(a->flags2 & STO_HEAD, STO_HEAD);
  EXPECT_EQ(major_num.load(), 2);
  flush_all_buffs();
  std::string sys = qvtest::read_file("QHOME/CATA/LSYS1.SYS");
  for (uint32_t n : {3u, 4u, 101u, 102u, 250u}) {
    size_t off = size_t{n / 102} * 8192 + 12 + (n % 102) * 80;
    Store on_disk;
    memcpy(&on_disk, sys.data() + off, sizeof on_disk);
    EXPECT_EQ(on_disk.store_no, n) << "record " << n << " at " << off;
    Store* mem = store_rec(n);
    EXPECT_EQ(memcmp(&on_disk, mem, 64), 0) << "record " << n;
  }
  // The free list head on disk names the next free record.
  Store head;
  memcpy(&head, sys.data() + 12 + 2 * 80, sizeof head);
  EXPECT_EQ(head.next_no, 5u);
  // In memory, neighbouring records (stores of different tables, written per
  // row by their inserters) share no pair of cache lines.
  for (uint32_t n : {3u, 4u, 65535u}) {
    auto at = reinterpret_cast<uintptr_t>(store_rec(n));
    EXPECT_EQ(at % 128, 0u) << "record " << n;
    EXPECT_EQ(at - reinterpret_cast<uintptr_t>(store_rec(n - 1)), 128u) << "record " << n;
  }
}

TEST_F(Stores, FreedStoreComesBackFirstWithItsChunk) {
  Store* s = create_store(5, 0, STO_MAJOR, 0, 0, -1);
  create_store(5, 0, STO_MAJOR, 0, 0, -1);
  int chunk = s->chunk_no;
  drop_store(3);
  EXPECT_EQ(droped_store_num, 1);
  EXPECT_EQ(store_rec(1)->next_no, 3u);
  free_droped_stores(true);
  EXPECT_EQ(store_rec(2)->next_no, 3u);
  EXPECT_EQ(is_used_unit(data_, chunk), 1) << "the chunk stays with the record";
  Store* again = create_store(6, 0, STO_MAJOR, 0, 0, -1);
  EXPECT_EQ(again->store_no, 3u);
  EXPECT_EQ(again->chunk_no, chunk);

  // Asking for another space gives the kept chunk back to its space.
  Tablespace* other = make_space("DATA2", DATA_SPACE, 256);
  drop_store(3);
  free_droped_stores(true);
  Store* moved = create_store(6, 0, STO_MAJOR, 0, 0, other->space_id);
  EXPECT_EQ(moved->store_no, 3u);
  EXPECT_EQ(moved->space_id, other->space_id);
  EXPECT_EQ(is_used_unit(data_, chunk), 0);
}

// A space goes only while nothing lives in it: a store keeps it in
// service, a free record that kept its chunk gives the chunk back. Then
// the control file no longer names it, its file is gone and new stores
// land in the spaces left.
TEST_F(Stores, DropTablespaceTakesOnlyASpaceThatHoldsNothing) {
  Tablespace* other = make_space("DATA2", DATA_SPACE, 256);
  make_space("TEMP1", TEMP_SPACE, 64);
  const int other_id = other->space_id;
  struct Case {
    const char* name;
    int err;
    const char* what;
  } cases[] = {
      {"NOSUCH", 50, "an unknown name"},
      {"LSYS1", 51, "a system space"},
      {"TEMP1", 340, "the last temporary space"},
  };
  for (const Case& c : cases) EXPECT_EQ(raised([&] { drop_tablespace(c.name); }), c.err) << c.what;

  Store* s = create_store(5, 0, STO_MAJOR, 0, 0, other_id);
  const uint32_t no = s->store_no;
  EXPECT_EQ(raised([] { drop_tablespace("DATA2"); }), 52) << "a store lives there";
  EXPECT_EQ(data_space_num, 2) << "refused: the space stays in service";
  drop_store(no);
  free_droped_stores(true);
  ASSERT_EQ(store_rec(no)->space_id, other_id) << "the free record kept its chunk";

  drop_tablespace("DATA2");
  EXPECT_EQ(store_rec(no)->chunk_no, 0);
  EXPECT_EQ(all_spaces[other_id], nullptr);
  EXPECT_EQ(data_space_num, 1);
  EXPECT_NE(access("QHOME/DATA/DATA2.DBF", F_OK), 0);
  EXPECT_FALSE(space_files_left());
  std::string ctl = qvtest::read_file("QHOME/CATA/QOVA.CTL");
  EXPECT_EQ(ctl.find("DATA2"), std::string::npos);
  EXPECT_NE(ctl.find("DATA1"), std::string::npos);

  EXPECT_EQ(raised([] { drop_tablespace("DATA1"); }), 52) << "the last data space";
  for (int i = 0; i < 3; i++) EXPECT_EQ(create_store(6, 0, STO_MAJOR, 0, 0, -1)->space_id, data_->space_id);
}

TEST_F(Stores, CreationErrorsLeaveTheRecordFree) {
  // The only data space failed: no chunk is taken from it.
  data_->media_error = 1;
  EXPECT_EQ(raised([] { create_store(5, 0, STO_MAJOR, 0, 0, -1); }), 47);
  data_->media_error = 0;
  EXPECT_EQ(store_rec(2)->next_no, 3u);
  EXPECT_EQ(free_store_num, 65533);

  // A full free list needs a new batch, which the fixed system space cannot hold.
  uint32_t saved_next = store_rec(2)->next_no, saved_num = store_batch_num;
  store_rec(2)->next_no = 0;
  store_batch_num = 100;
  EXPECT_EQ(raised([] { create_store(5, 0, STO_MAJOR, 0, 0, -1); }), 1144);
  store_rec(2)->next_no = saved_next;
  store_batch_num = saved_num;
}

TEST_F(Stores, DelayedDropWaitsForItsMinuteOnTheWheel) {
  struct Case {
    int minute;  // of the delayed drop
  } cases[] = {{5}, {110}};  // 110 + 16 wraps to slot 6
  for (const Case& c : cases) {
    Store* s = create_store(7, 0, STO_MAJOR, 0, 0, -1);
    uint32_t no = s->store_no;
    CopyLookup before = get_copy_store(no);
    EXPECT_EQ(before.store, s);
    EXPECT_FALSE(before.moved);
    at_minute(c.minute);
    EXPECT_EQ(delay_drop_store(no), 1);
    CopyLookup left = get_copy_store(no);
    EXPECT_EQ(left.store, s);
    EXPECT_TRUE(left.moved) << "held, but no reader's copy";
    int slot = (c.minute + 16) % 120;
    EXPECT_EQ(delay_drop_slots[slot], static_cast<int32_t>(no)) << "minute " << c.minute;
    EXPECT_EQ(store_state(s), STO_REPLICA);
    EXPECT_TRUE(s->flags & STO_DELAY_DROP);
    EXPECT_EQ(store_rec(0)->next_no, no);

    at_minute(c.minute + 15);
    drop_delay_stores(false);
    EXPECT_EQ(store_state(s), STO_REPLICA) << "minute " << c.minute << ": not due yet";
    at_minute(c.minute + 16);
    drop_delay_stores(false);
    EXPECT_EQ(store_state(s), STO_DROPPED) << "minute " << c.minute;
    EXPECT_EQ(delay_drop_slots[slot], 0);
    EXPECT_EQ(store_rec(0)->next_no, 0u);
    EXPECT_EQ(store_rec(1)->head_no, no);
    EXPECT_EQ(delay_drop_num, 0);
    free_droped_stores(true);
  }
}

// The release needs a saved recovery start past the drop's redo position (a
// replay from before the drop would apply the old store's records to the
// blocks of the store that takes its number) and no active transaction that
// began before the drop.
TEST_F(Stores, DroppedStoreIsFreedOnlyByACheckpointPastItsDrop) {
  static uint64_t oldest = 0;
  g_trans_hooks.oldest_trans = [] { return oldest; };
  create_store(7, 0, STO_MAJOR, 0, 0, -1);
  uint64_t saved_start = ctl_redo_start();
  uint64_t before_drop = get_redo_put_pos();
  uint64_t next_id = static_cast<uint64_t>(get_trans_id_base());
  ASSERT_GT(next_id, 0u);
  drop_store(3);
  ASSERT_GT(get_redo_put_pos(), before_drop);
  struct Case {
    uint64_t redo_start;
    uint64_t oldest;
    int state;
  } cases[] = {
      {before_drop - 1, next_id, STO_DROPPED},  // recovery start still before it
      {before_drop, next_id - 1, STO_DROPPED},  // a transaction older than the drop still active
      {before_drop, next_id, STO_FREE},
  };
  for (const Case& c : cases) {
    ctl_set_redo_start(c.redo_start);
    oldest = c.oldest;
    free_droped_stores(false);
    EXPECT_EQ(store_state(store_rec(3)), c.state) << "start " << c.redo_start << ", oldest " << c.oldest;
  }
  ctl_set_redo_start(saved_start);
  g_trans_hooks.oldest_trans = nullptr;
  EXPECT_EQ(store_rec(2)->next_no, 3u);
  EXPECT_EQ(droped_store_num, 0);
}

// Dropped stores that wait for their release ask for one checkpoint once
// their count reaches the bound, and again only after a release ran.
TEST_F(Stores, DropsPastTheBoundAskForOneCheckpoint) {
  static std::vector<int> asks;
  asks.clear();
  EventHooks saved_hooks = g_event_hooks;
  g_event_hooks.handlers[EV_XLOG_REWIND] = [](const Event* ev) {
    if (ev->payload[0] == CKPT_ASK_DROPS) asks.push_back(ev->payload[0]);  // the redo writer asks too
  };
  int32_t saved_bound = drops_per_checkpoint;
  drops_per_checkpoint = 3;
  uint64_t saved_start = ctl_redo_start();
  ctl_set_redo_start(0);  // nothing is released
  for (int i = 0; i < 5; i++) create_store(7, 0, STO_MAJOR, 0, 0, -1);
  std::vector<int> after;  // asks seen after each drop
  for (uint32_t no = 3; no <= 7; no++) {
    if (no == 6) free_droped_stores(false);  // a checkpoint ran, releasing none
    drop_store(no);
    process_events();
    after.push_back(static_cast<int>(asks.size()));
  }
  EXPECT_EQ(after, (std::vector<int>{0, 0, 1, 2, 2}));
  EXPECT_EQ(asks, (std::vector<int>{CKPT_ASK_DROPS, CKPT_ASK_DROPS}));
  drops_per_checkpoint = saved_bound;
  g_event_hooks = saved_hooks;
  ctl_set_redo_start(saved_start);
  free_droped_stores(true);
}

TEST_F(Stores, StartUpDropsEveryDelayedStore) {
  at_minute(0);
  create_store(7, 0, STO_MAJOR, 0, 0, -1);
  create_store(7, 0, STO_MAJOR, 0, 0, -1);
  delay_drop_store(3);
  delay_drop_store(4);
  drop_delay_stores(true);
  free_droped_stores(true);
  EXPECT_EQ(store_state(store_rec(3)), STO_FREE);
  EXPECT_EQ(store_state(store_rec(4)), STO_FREE);
  EXPECT_EQ(free_store_num, 65533);
}

TEST_F(Stores, RecordsSurviveAReload) {
  create_store(9, 0, STO_MAJOR, 0, 0, -1);
  create_store(9, 0, STO_REPLICA, 0, 0, -1);
  flush_all_buffs();
  Store before = *store_rec(4);
  clear_stores();
  load_stores();
  statistics_store_num();
  ASSERT_NE(get_store(4), nullptr);
  before.flags2 |= STO_CHECK;  // marked at start-up as a copy of a global store
  EXPECT_EQ(memcmp(get_store(4), &before, 64), 0);
  EXPECT_EQ(major_num.load(), 1);
  EXPECT_EQ(store_num.load(), 2);
  EXPECT_EQ(free_store_num, 65531);
  EXPECT_EQ(create_store(9, 0, STO_MAJOR, 0, 0, 0)->store_no, 5u);
}

// Replay of an emptied store and of saved counters: fields as the forward
// path leaves them, and an LSN counter that never goes back.
TEST_F(Stores, ZeroAndCounterRecordsReplayWithoutLoweringTheLsn) {
  Store* s = create_store(9, 0, STO_MAJOR, 0, 0, -1);
  s->row_num = 7;
  s->del_num = 2;
  s->hot_blk_no = 5;
  s->lsn = 100;
  uint8_t zero[20] = {};
  zero[0] = XT_ZERO_STORE;
  uint64_t lsn = 50;
  memcpy(zero + 8, &lsn, 8);
  memcpy(zero + 16, &s->store_no, 4);
  ASSERT_EQ(redo_zero_store(reinterpret_cast<XItem*>(zero)), 1);
  EXPECT_EQ(s->row_num, 0u);
  EXPECT_EQ(s->del_num, 0u);
  EXPECT_EQ(s->hot_blk_no, -1);
  EXPECT_EQ(s->lsn, 100u);

  uint8_t counters[36] = {};
  counters[0] = XT_STORE_LSN;
  uint32_t rows = 11, dels = 3;
  for (uint64_t l : {uint64_t{90}, uint64_t{300}}) {
    memcpy(counters + 16, &s->store_no, 4);
    memcpy(counters + 20, &l, 8);
    memcpy(counters + 28, &rows, 4);
    memcpy(counters + 32, &dels, 4);
    ASSERT_EQ(redo_store_lsn(reinterpret_cast<XItem*>(counters)), 1);
  }
  EXPECT_EQ(s->lsn, 300u);
  EXPECT_EQ(s->row_num, 11u);
  EXPECT_EQ(s->del_num, 3u);
  uint32_t absent = 70000 * 4;
  memcpy(counters + 16, &absent, 4);
  EXPECT_EQ(redo_store_lsn(reinterpret_cast<XItem*>(counters)), 0);
}

}  // namespace

// Media error handling: a failed data space (or, with ioerr_report_mode 0,
// one store of it) goes out of service for the run, once, while other spaces
// keep working; nothing is written to the store records, and the control
// file keeps the space for the next start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "server/config.h"
#include "server/event_center.h"
#include "server/log.h"
#include "storage/buffer_cache.h"
#include "storage/media_error.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/test_dir.h"

namespace {

int checkpoints;

class MediaErrors : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Events left by earlier tests name spaces that no longer exist, or
    // that a new space of this test now has the id of: dropped unhandled.
    for (int k : {EV_SPACE_ERROR, EV_STORE_ERROR, EV_DSYNC_ERROR, EV_BLOCK_ERROR}) g_event_hooks.handlers[k] = nullptr;
    process_events();
    init_media_error();
    reset_media_errors();
    saved_ckpt_ = g_wal.force_checkpoint;
    g_wal.force_checkpoint = [] { checkpoints++; };
    checkpoints = 0;
    saved_mode_ = g_ioerr_report_mode;
    make_store_db();
    d1_ = make_space("DATA1", DATA_SPACE, 256);
    d2_ = make_space("DATA2", DATA_SPACE, 256);
  }
  void TearDown() override {
    g_wal.force_checkpoint = saved_ckpt_;
    g_ioerr_report_mode = saved_mode_;
    reset_media_errors();
    if (d1_) d1_->media_error = 0;
    if (d2_) d2_->media_error = 0;
    DbTest::TearDown();
  }
  // Error number of a latch of block 0 of s, 0 when granted.
  int latch_error(Store* s) {
    return raised([&] {
      Buffer* b = latch_store_blk(s, 0, LOCK_S, 0);
      unlock_buff(b, REUSE_FIRST);
    });
  }
  Tablespace *d1_ = nullptr, *d2_ = nullptr;
  void (*saved_ckpt_)() = nullptr;
  int32_t saved_mode_ = 1;
};

TEST_F(MediaErrors, AReadErrorFailsItsWholeSpaceOnceAndOthersKeepWorking) {
  g_ioerr_report_mode = 1;
  Store* a = create_store(5, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store* b = create_store(6, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store* c = create_store(7, 0, STO_MAJOR, 0, 0, d2_->space_id);
  Store before = *a;
  // A block past the first chunk still fails the space in this mode.
  report_space_error(d1_->space_id, b->chunk_no * blks_per_chunk() + 3);
  process_events();
  EXPECT_EQ(d1_->media_error, 1);
  EXPECT_EQ(checkpoints, 1) << "a forced checkpoint follows";
  EXPECT_TRUE(store_media_failed(a));
  EXPECT_TRUE(store_media_failed(b));
  EXPECT_FALSE(store_media_failed(c));
  EXPECT_EQ(latch_error(a), 329);
  EXPECT_EQ(latch_error(c), 0) << "another space keeps working";
  EXPECT_EQ(memcmp(&before, a, sizeof before), 0) << "the record is not changed: the next start tries again";

  // A second event for the space changes nothing; a report for a failed
  // space is not even queued.
  on_space_error_batch(d1_->space_id, 0);
  report_space_error(d1_->space_id, 0);
  process_events();
  EXPECT_EQ(checkpoints, 1);
}

TEST_F(MediaErrors, BlockModeFailsOnlyTheStoreOfTheChunk) {
  g_ioerr_report_mode = 0;
  Store* a = create_store(5, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store* b = create_store(6, 0, STO_MAJOR, 0, 0, d1_->space_id);
  ASSERT_GT(a->chunk_no, 0) << "chunk 0 holds the space's bitmap";
  report_space_error(d1_->space_id, a->chunk_no * blks_per_chunk() + 7);
  process_events();
  EXPECT_EQ(d1_->media_error, 0);
  EXPECT_TRUE(store_media_failed(a));
  EXPECT_FALSE(store_media_failed(b));
  EXPECT_EQ(latch_error(a), 329);
  EXPECT_EQ(latch_error(b), 0);
  EXPECT_EQ(checkpoints, 0);
  // The same chunk again: no unmarked store is left there.
  on_block_error(d1_->space_id, a->chunk_no * blks_per_chunk() + 8);
  EXPECT_EQ(d1_->media_error, 0);
  EXPECT_FALSE(store_media_failed(b));

  // The first chunk of a space fails the space whatever the mode.
  report_space_error(d2_->space_id, 1);
  process_events();
  EXPECT_EQ(d2_->media_error, 1);
}

TEST_F(MediaErrors, AStoreOfNoGlobalStoreFailsItsSpace) {
  g_ioerr_report_mode = 0;
  Store* a = create_store(0, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store* b = create_store(6, 0, STO_MAJOR, 0, 0, d1_->space_id);
  on_block_error(d1_->space_id, a->chunk_no * blks_per_chunk());
  EXPECT_EQ(d1_->media_error, 1);
  EXPECT_TRUE(store_media_failed(b));
  EXPECT_EQ(checkpoints, 1);
}

TEST_F(MediaErrors, AStoreErrorIsTracedOnceAndKeepsTheOnlyCopyInService) {
  qvtest::TempDir logs;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(logs.path().c_str()), 0);
  init_err_mgr();
  Store* a = create_store(5, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store* b = create_store(6, 0, STO_MAJOR, 0, 0, d1_->space_id);
  Store before = *a;
  for (int i = 0; i < 3; i++) report_store_error(a->gsto_no, a->store_no, 0);
  // A copy the data sync could not bring up to date takes the same way.
  for (int i = 0; i < 2; i++) report_dsync_error(b->gsto_no, b->store_no, 1, 2);
  process_events();
  std::string trace = qvtest::read_file(logs / "QVLOG/TRACE.LOG");
  std::string events = qvtest::read_file(logs / "QVLOG/EVENT.LOG");
  ASSERT_EQ(chdir(cwd), 0);
  init_err_mgr();
  std::string line = "store(5," + std::to_string(a->store_no) + ") blk:0 cannot be had.";
  EXPECT_NE(trace.find(line), std::string::npos) << trace;
  EXPECT_EQ(trace.find(line), trace.rfind(line)) << "one line per copy\n" << trace;
  std::string synced = "store(6," + std::to_string(b->store_no) + ") blk:-1 cannot be had.";
  EXPECT_NE(trace.find(synced), std::string::npos) << trace;
  EXPECT_EQ(trace.find(synced), trace.rfind(synced)) << "one line per copy\n" << trace;
  EXPECT_EQ(events.find("No handler for event kind 3"), std::string::npos) << events;
  EXPECT_EQ(events.find("No handler for event kind 4"), std::string::npos) << events;
  EXPECT_NE(events.find("it is the only copy"), std::string::npos) << events;
  EXPECT_FALSE(store_media_failed(a));
  EXPECT_EQ(d1_->media_error, 0);
  EXPECT_EQ(latch_error(a), 0) << "the only copy stays in service";
  EXPECT_EQ(memcmp(&before, a, sizeof before), 0);
}

TEST_F(MediaErrors, ASystemSpaceFailureEndsTheProcessWithStatusThree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int lsys = sys_space->space_id;
  EXPECT_EXIT(on_space_error_batch(lsys, 0), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(on_block_error(lsys, 100), ::testing::ExitedWithCode(3), "");
}

}  // namespace

// Buffer cache, block I/O and flushing over a real space in a temporary
// directory, with the write-back thread running and faults injected.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <latch>
#include <thread>
#include <functional>
#include <vector>

#include "server/config.h"
#include "server/sga.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buff_flush.h"
#include "storage/backup_mark.h"
#include "storage/buffer_cache.h"
#include "storage/buffer_internal.h"
#include "storage/io_fault.h"
#include "server/thread.h"
#include "storage/datafile.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"

namespace {

// The cache's background work while a test's threads run: the memory pass
// in a loop and, when a pause is given, a flusher writing every dirty block.
class Background {
 public:
  explicit Background(int flush_pause_us = 0) {
    mem_ = std::thread([this] {
      ThdScope t;
      while (run_) buff_mem_pass();
    });
    if (flush_pause_us > 0)
      flusher_ = std::thread([this, flush_pause_us] {
        ThdScope t;
        while (run_) {
          flush_all_buffs();
          usleep(flush_pause_us);
        }
      });
  }
  ~Background() { stop(); }
  void stop() {
    run_ = false;
    if (mem_.joinable()) mem_.join();
    if (flusher_.joinable()) flusher_.join();
  }

 private:
  std::atomic<bool> run_{true};
  std::thread mem_, flusher_;
};

class BufferCache : public StorageTest {
 protected:
  // Writes a slotted block with one row through the cache and flushes it.
  void put_row_block(int blk, uint8_t fill) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_X, BUF_NEW);
    ASSERT_NE(b, nullptr);
    blk_format(b->block, 1, -1);
    std::vector<uint8_t> row(100, fill);
    blk_insert_tup(b->block, row.data(), 100);
    unlock_buff(b, REUSE_FIRST);
  }
  bool is_dirty(int blk) {
    Buffer* b = lock_cached_space_buff(space(), blk, LOCK_S);
    if (!b) return false;
    bool d = b->state & BS_DIRTY;
    unlock_buff(b, REUSE_FIRST);
    return d;
  }
  // A change counted in byte 200 of the block (held X): the count found must
  // be the last one written; `wrong` counts those that are not.
  static void bump_count(Buffer* b, uint32_t& last, std::atomic<int>& wrong) {
    uint32_t c;
    memcpy(&c, blk_bytes(b->block) + 200, 4);
    if (c != last) wrong++;
    c = ++last;
    memcpy(blk_bytes(b->block) + 200, &c, 4);
  }
  // A writer changing `changes` blocks picked at random from `seed`: each
  // change is counted (bump_count), after `check` when given; a block that
  // cannot be latched counts in `nulls`.
  void random_writes(unsigned seed, int changes, std::vector<uint32_t>& count, std::atomic<int>& wrong,
                     std::atomic<int>& nulls, const std::function<void(Buffer*, int)>& check = {}) {
    ThdScope t;
    for (int i = 0; i < changes; i++) {
      seed = seed * 1103515245u + 12345u;
      int blk = static_cast<int>((seed >> 12) % count.size());
      Buffer* b = lock_space_buff(space(), blk, LOCK_X, 0);
      if (!b) {
        nulls++;
        continue;
      }
      if (check) check(b, blk);
      bump_count(b, count[blk], wrong);
      unlock_buff(b, REUSE_SOONER);
    }
  }
  // Every block on disk, once flushed, holds its last count.
  void expect_counts_on_disk(const std::vector<uint32_t>& count) {
    flush_all_buffs();
    std::vector<uint8_t> img(g_blk_size, 0);
    for (size_t blk = 0; blk < count.size(); blk++) {
      ASSERT_EQ(read_blk(space(), static_cast<int>(blk), img.data(), g_blk_size), 1);
      uint32_t c;
      memcpy(&c, &img[200], 4);
      ASSERT_EQ(c, count[blk]) << "block " << blk;
    }
  }
};

// The backup mark an incremental system backup reads: set by every release
// of an X hold (whatever the caller says) and by an X to S change, kept by a
// shared hold, cleared only by unlock_buff_unmark.
TEST_F(BufferCache, EveryExclusiveHoldLeavesTheBackupMarkAndOnlyUnmarkClearsIt) {
  auto marked = [this](int blk) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
    EXPECT_NE(b, nullptr);
    if (!b) return false;
    bool m = blk_bytes(b->block)[BLK_KIND] & BLK_BACKUP_MARK;
    EXPECT_EQ(blk_kind(b->block), 1);
    unlock_buff(b, REUSE_FIRST);
    return m;
  };
  open_system({64});
  put_row_block(3, 7);
  EXPECT_TRUE(marked(3));
  Buffer* b = lock_space_buff(space(), 3, LOCK_X, 0);
  ASSERT_NE(b, nullptr);
  unlock_buff_unmark(b, REUSE_FIRST);
  EXPECT_FALSE(marked(3));
  EXPECT_FALSE(marked(3));
  b = lock_space_buff(space(), 3, LOCK_X, 0);
  ASSERT_NE(b, nullptr);
  chg_buff_lock(b, LOCK_S);
  unlock_buff(b, REUSE_FIRST);
  EXPECT_TRUE(marked(3));
  // The mark reaches the disk with the block.
  flush_all_buffs();
  yield_buff(space(), 3);
  EXPECT_TRUE(marked(3));
}

TEST_F(BufferCache, ConcurrentReadersShareOneLoadAndAFailedLoadFailsThemAll) {
  open_system({64});
  put_row_block(3, 7);
  flush_all_buffs();
  yield_buff(space(), 3);

  for (bool fail : {false, true}) {
    if (fail) yield_buff(space(), 3);
    // The one read is held long enough for all three requests to arrive:
    // whichever comes first loads, the others wait for its load.
    io_fault_add({IO_READ, fail ? FAULT_EIO : FAULT_DELAY, -1, nullptr, 3, 1, 500});
    uint64_t reads = disk_r_n;
    std::atomic<int> got{0}, nulls{0};
    auto reader = [&] {
      ThdScope t;
      Buffer* b = lock_space_buff(space(), 3, LOCK_S, 0);
      if (!b) {
        nulls++;
        return;
      }
      if (blk_bytes(b->block)[24] == 7) got++;
      unlock_buff(b, REUSE_FIRST);
    };
    std::thread a(reader), b(reader), c(reader);
    a.join(), b.join(), c.join();
    if (fail) {
      EXPECT_EQ(nulls, 3) << "every waiter of a failed load gets null";
    } else {
      EXPECT_EQ(got, 3);
      EXPECT_EQ(disk_r_n - reads, 1u) << "one read for three readers";
    }
    io_fault_clear();
  }
  Buffer* b = lock_space_buff(space(), 3, LOCK_S, 0);
  ASSERT_NE(b, nullptr) << "the failed load left nothing to hang on";
  unlock_buff(b, REUSE_FIRST);
}

TEST_F(BufferCache, SharedRequestsPassAQueuedExclusiveOne) {
  open_system({64});
  put_row_block(1, 1);
  std::vector<Buffer*> s;
  for (int i = 0; i < 3; i++) s.push_back(lock_space_buff(space(), 1, LOCK_S, BUF_NOSTACK));
  EXPECT_EQ(buff_mode(s[0]), LOCK_S) << "shared holders keep the mode shared";
  std::atomic<bool> x_granted{false};
  std::atomic<Thd*> x_thd{nullptr};
  std::thread xt([&] {
    ThdScope t;
    x_thd = curr_thd();
    Buffer* b = lock_space_buff(space(), 1, LOCK_X, 0);
    x_granted = true;
    unlock_buff(b, REUSE_FIRST);
  });
  ASSERT_TRUE(qvtest::eventually([&] { return x_thd && qvtest::wait_state_of(x_thd) == WAIT_LATCH; }))
      << "the exclusive request never queued";
  Buffer* fourth = lock_space_buff(space(), 1, LOCK_S, 0);
  EXPECT_EQ(buff_holders(fourth), 4) << "compatible request granted at once";
  EXPECT_FALSE(x_granted);
  unlock_buff(fourth, REUSE_FIRST);
  for (Buffer* b : s) nochk_unlock_buff(b, REUSE_FIRST);
  xt.join();
  EXPECT_TRUE(x_granted);

  Buffer* b = lock_space_buff(space(), 1, LOCK_S, 0);
  EXPECT_EQ(chg_buff_lock(b, LOCK_X), 0) << "alone: upgraded at once";
  EXPECT_EQ(chg_buff_lock(b, LOCK_S), 0);
  std::atomic<bool> other_holds{false};
  Thd* me = curr_thd();
  std::thread other([&] {
    ThdScope t;
    Buffer* o = lock_space_buff(space(), 1, LOCK_S, 0);
    other_holds = true;
    qvtest::eventually([&] { return qvtest::wait_state_of(me) == WAIT_LATCH; });  // the upgrade waits
    unlock_buff(o, REUSE_FIRST);
  });
  ASSERT_TRUE(qvtest::eventually([&] { return other_holds.load(); }));
  EXPECT_EQ(chg_buff_lock(b, LOCK_X), 1) << "had to wait for the other S holder";
  EXPECT_EQ(buff_mode(b), LOCK_X);
  other.join();
  unlock_buff(b, REUSE_FIRST);
  unlock_buff(b, REUSE_FIRST);  // not owned any more: ignored
  EXPECT_EQ(buff_holders(b), 0);
}

// A thread's semaphore is shared with its other waits (redo, locks), whose
// wakers may post after the thread has seen their state and gone on. Such a
// post left pending must not end a later latch wait before the latch is
// granted: the thread would run unlatched while still queued.
TEST_F(BufferCache, ALatchWaitOutlastsAPostLeftFromAnotherWait) {
  open_system({64});
  put_row_block(2, 1);
  struct Case {
    const char* what;
    LockT held, asked;
    bool convert;  // the waiter holds S and asks for X
  } cases[] = {
      {"X behind X", LOCK_X, LOCK_X, false},
      {"S behind X", LOCK_X, LOCK_S, false},
      {"S to X behind another S", LOCK_S, LOCK_X, true},
  };
  for (const Case& c : cases) {
    Buffer* mine = lock_space_buff(space(), 2, c.held, 0);
    ASSERT_NE(mine, nullptr);
    std::atomic<bool> still_held{true};
    std::atomic<bool> granted_early{false}, done{false};
    std::atomic<Thd*> waiter{nullptr};
    std::thread t([&] {
      ThdScope ts;
      Buffer* b = c.convert ? lock_space_buff(space(), 2, LOCK_S, 0) : nullptr;
      sem_post(&curr_thd()->wait_sema);  // left over from another wait
      waiter = curr_thd();
      if (c.convert)
        chg_buff_lock(b, LOCK_X);
      else
        b = lock_space_buff(space(), 2, c.asked, 0);
      granted_early = still_held.load();
      unlock_buff(b, REUSE_FIRST);
      done = true;
    });
    ASSERT_TRUE(qvtest::eventually([&] { return done || (waiter && qvtest::wait_state_of(waiter) == WAIT_LATCH); }));
    usleep(20000);  // time for a wrong return to show
    still_held = false;
    unlock_buff(mine, REUSE_FIRST);
    t.join();
    EXPECT_FALSE(granted_early) << c.what << ": the wait ended while the latch was still held";
    EXPECT_EQ(buff_holders(mine), 0) << c.what;
  }
}

// The same for a flush waiting for its writes: a post left from another wait
// must not let it return with a write still in flight.
TEST_F(BufferCache, AFlushWaitOutlastsAPostLeftFromAnotherWait) {
  open_system({64}, 8, false);
  put_row_block(4, 9);
  io_fault_add({IO_WRITE, FAULT_DELAY, -1, nullptr, -1, 1, 300});
  sem_post(&curr_thd()->wait_sema);
  flush_all_buffs();
  std::vector<uint8_t> img(g_blk_size);
  ASSERT_EQ(read_blk(space(), 4, img.data(), g_blk_size), 1);
  Buffer* b = lock_space_buff(space(), 4, LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memcmp(img.data(), b->block, g_blk_size), 0) << "the flush returned before its write ended";
  unlock_buff(b, REUSE_FIRST);
  io_fault_clear();
}

// A buffer another thread took off its dirty list (the memory thread's
// eviction, a second flusher's batch, a write-through) is neither on the
// lists nor in flight until its taker queues the write: a flush that went by
// meanwhile still returns only once that block is on disk, or a checkpoint
// could move the recovery start past changes that never reached the file.
TEST_F(BufferCache, AFlushWaitsForAWriteTakenOffTheDirtyListBeforeItIsQueued) {
  open_system({64});
  put_row_block(5, 2);
  Buffer* b = lock_cached_space_buff(space(), 5, LOCK_S);
  ASSERT_NE(b, nullptr);
  unlock_buff(b, REUSE_FIRST);
  uint32_t bucket;
  BuffGrp* g = buff_group(space(), 5, &bucket);
  // Taken for writing as a taker does it, the write not queued yet.
  WbClaim claim;
  open_wb_claim(claim);
  pthread_mutex_lock(&g->mutex);
  ASSERT_TRUE(take_write_hold(b));
  forget_dirty(g, b);
  b->state |= BS_WRITING;
  pthread_mutex_unlock(&g->mutex);

  std::atomic<Thd*> flusher{nullptr};
  std::atomic<bool> done{false};
  std::vector<uint8_t> seen(g_blk_size);
  std::thread f([&] {
    ThdScope t;
    flusher = curr_thd();
    flush_buffs(sys_clock);
    read_blk(space(), 5, seen.data(), g_blk_size);
    done = true;
  });
  // Either the flush ended at once (the fault) or it waits for the taker.
  while (!done && !(flusher.load() && wait_state_of(flusher.load()) == WAIT_WRITE_BACK)) sched_yield();
  ASSERT_TRUE(write_buff(b, false));
  close_wb_claim(claim);
  f.join();
  EXPECT_EQ(memcmp(seen.data(), b->block, g_blk_size), 0) << "the flush returned before the taken block was written";
}

// Claims opened and closed by many threads while others wait: a wait returns
// only after every claim its caller saw opened before the call has closed.
TEST_F(BufferCache, AWriteWaitOutlastsEveryClaimOpenedBeforeIt) {
  open_system({64});
  constexpr int kTakers = 6, kWaiters = 2, kWaits = 300;
  struct alignas(64) Gen {
    std::atomic<uint64_t> opened{0}, closed{0};
  };
  std::vector<Gen> gen(kTakers);
  std::atomic<bool> stop{false};
  std::atomic<int> early{0}, waits{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kTakers; i++)
    ts.emplace_back([&, i] {
      ThdScope t;
      for (uint64_t n = 1; !stop; n++) {
        WbClaim c;
        open_wb_claim(c);
        gen[i].opened = n;
        for (int k = 0; k < static_cast<int>(n % 4); k++) sched_yield();
        gen[i].closed = n;
        close_wb_claim(c);
      }
    });
  for (int w = 0; w < kWaiters; w++)
    ts.emplace_back([&] {
      ThdScope t;
      for (int k = 0; k < kWaits; k++) {
        uint64_t seen[kTakers];
        for (int i = 0; i < kTakers; i++) seen[i] = gen[i].opened;
        wait_wb_finish();
        for (int i = 0; i < kTakers; i++)
          if (gen[i].closed < seen[i]) early++;
        waits++;
      }
    });
  for (int w = 0; w < kWaiters; w++) ts[kTakers + w].join();
  stop = true;
  for (int i = 0; i < kTakers; i++) ts[i].join();
  EXPECT_EQ(waits, kWaiters * kWaits);
  EXPECT_EQ(early, 0) << "a wait returned before a claim opened ahead of it closed";
}

TEST_F(BufferCache, ChecksumCoversRowsAndSlotsButNotTheGap) {
  open_system({64});
  g_block_data_crc = true;
  put_row_block(2, 5);
  flush_all_buffs();
  yield_buff(space(), 2);
  int fd;
  int64_t pos = get_blk_fpos(space(), 2, fd);
  struct Case {
    int offset;
    bool loads;
  } cases[] = {{4000, true}, {8192 - 2, false}, {30, false}};
  for (const Case& c : cases) {
    uint8_t byte, flipped;
    ASSERT_EQ(pread(fd, &byte, 1, pos + c.offset), 1);
    flipped = byte ^ 0x5A;
    ASSERT_EQ(pwrite(fd, &flipped, 1, pos + c.offset), 1);
    Buffer* b = lock_space_buff(space(), 2, LOCK_S, 0);
    EXPECT_EQ(b != nullptr, c.loads) << "byte changed at offset " << c.offset;
    if (b) unlock_buff(b, REUSE_FIRST);
    yield_buff(space(), 2);
    ASSERT_EQ(pwrite(fd, &byte, 1, pos + c.offset), 1);
  }
  Buffer* b = lock_space_buff(space(), 2, LOCK_S, 0);
  EXPECT_NE(b, nullptr);
  unlock_buff(b, REUSE_FIRST);

  // Written through on release, as control records are: loads again.
  b = lock_space_buff(space(), 3, LOCK_X, BUF_NEW);
  blk_format(b->block, 1, -1);
  unlock_buff_wt(b, REUSE_FIRST);
  yield_buff(space(), 3);
  b = lock_space_buff(space(), 3, LOCK_S, 0);
  EXPECT_NE(b, nullptr) << "a block written through fails its checksum";
  if (b) unlock_buff(b, REUSE_FIRST);
}

// A new redo log (1 MB files) in dir for the lifetime of the object, in
// place of the program's shared log, which starts again afterwards.
struct RedoLogUp {
  explicit RedoLogUp(const std::string& dir) {
    qvtest::start_lock_runtime();
    ensure_shared_redo();
    close_redo_log();
    path = dir;
    g_redo_dir = qvtest::mount_dir(path);
    g_def_redo_file_size = 1;
    g_exit_when_redo_err = false;
    g_redofile_flag = 0;  // the writer syncs each cycle
    create_redo_log();
  }
  ~RedoLogUp() {
    close_redo_log();
    start_shared_redo();
  }
  std::string path;
};

int data_fd = -1;
uint64_t wrt_pos_at_write;
void record_redo(int fd, off_t) {
  if (fd == data_fd) wrt_pos_at_write = xlog_wrt_pos;
}

TEST_F(BufferCache, BlockOfTheFirstRecordOfANewLogIsWrittenAfterThatRecord) {
  for (bool aio : {true, false}) {
    SCOPED_TRACE(aio ? "aio" : "synchronous");
    qvtest::TempDir log_dir;
    RedoLogUp redo(log_dir.path());
    open_system({64}, 8, aio);
    data_fd = ts_->datafiles->fd;
    io_write_observer = record_redo;
    // The log writer's sync is held back (the block's sync comes only after
    // its write), so only the write-ahead wait lets the block write find the
    // record on disk.
    io_fault_add({IO_SYNC, FAULT_DELAY, -1, nullptr, -1, 1, 300});
    Buffer* b = lock_space_buff(space(), 4, LOCK_X, BUF_NEW);
    uint8_t rec[64] = {5};
    uint64_t lsn = reg_redo_item(rec, sizeof rec);
    EXPECT_EQ(lsn, XLOG_FIRST_POS);
    b->lsn = lsn;
    unlock_buff(b, REUSE_FIRST);
    wrt_pos_at_write = 0;
    flush_all_buffs();
    EXPECT_GT(wrt_pos_at_write, lsn) << "redo on disk when the block was written";
    uint64_t pos = lsn;
    XData* d = read_xdata(1, pos);
    ASSERT_NE(d, nullptr) << "the first record reads back from the log start";
    EXPECT_EQ(d->length, sizeof rec);
    mc_free(d);
    TearDown();
  }
}

TEST_F(BufferCache, TornWritesCountAsFailed) {
  for (bool aio : {true, false}) {
    open_system({64}, 8, aio);
    Buffer* b = lock_space_buff(space(), 4, LOCK_X, BUF_NEW);
    unlock_buff(b, REUSE_FIRST);
    flush_all_buffs();

    uint64_t failed = __atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED);
    uint64_t errs = __atomic_load_n(&g_space_io_errors, __ATOMIC_RELAXED);
    io_fault_add({IO_WRITE, FAULT_SHORT, -1, nullptr, 4, 1});
    b = lock_space_buff(space(), 4, LOCK_X, 0);
    unlock_buff(b, REUSE_FIRST);
    EXPECT_FALSE(flush_all_buffs()) << "a torn block is not in its file";
    EXPECT_EQ(__atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED), failed + 1) << "aio " << aio;
    EXPECT_EQ(__atomic_load_n(&g_space_io_errors, __ATOMIC_RELAXED), errs + 1);
    EXPECT_TRUE(is_dirty(4)) << "its change is only in the cache";
    EXPECT_EQ(failed_write_buffs(), 1);
    EXPECT_TRUE(flush_all_buffs()) << "written whole the next time";
    EXPECT_FALSE(is_dirty(4));
    EXPECT_EQ(failed_write_buffs(), 0);
    TearDown();
  }
}

int write_calls;
void count_write(int fd, off_t) {
  if (fd == data_fd) write_calls++;
}

// Dirty blocks in a row reach the disk in one joint write; a block whose
// write fails inside a run fails alone, its neighbours are written.
TEST_F(BufferCache, ConsecutiveDirtyBlocksAreWrittenInOneRunAndAFaultStaysWithItsBlock) {
  for (bool aio : {true, false}) {
    SCOPED_TRACE(aio ? "aio" : "synchronous");
    open_system({64}, 8, aio);
    data_fd = ts_->datafiles->fd;
    auto on_disk = [&](int blk) {
      std::vector<uint8_t> disk(g_blk_size);
      int fd;
      int64_t pos = get_blk_fpos(space(), blk, fd);
      EXPECT_EQ(pread(fd, disk.data(), g_blk_size, pos), g_blk_size);
      Buffer* b = lock_cached_space_buff(space(), blk, LOCK_S);
      bool same = b && memcmp(disk.data(), b->block, g_blk_size) == 0;
      if (b) unlock_buff(b, REUSE_FIRST);
      return same;
    };
    for (int blk = 10; blk < 40; blk++) put_row_block(blk, static_cast<uint8_t>(blk));
    io_write_observer = count_write;
    write_calls = 0;
    flush_all_buffs();
    EXPECT_EQ(write_calls, 1) << "30 blocks in a row";
    for (int blk = 10; blk < 40; blk++) EXPECT_TRUE(on_disk(blk)) << "block " << blk;

    for (int blk = 10; blk < 40; blk++) put_row_block(blk, static_cast<uint8_t>(blk + 100));
    int fd;
    int64_t bad = get_blk_fpos(space(), 25, fd) / g_blk_size;
    uint64_t failed = __atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED);
    io_fault_add({IO_WRITE, FAULT_EIO, -1, nullptr, bad, -1});
    EXPECT_FALSE(flush_all_buffs());
    EXPECT_EQ(__atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED), failed + 1);
    for (int blk = 10; blk < 40; blk++) {
      EXPECT_EQ(is_dirty(blk), blk == 25) << "block " << blk;
      if (blk != 25) {
        EXPECT_TRUE(on_disk(blk)) << "block " << blk;
      }
    }
    EXPECT_FALSE(on_disk(25));
    io_fault_clear();
    EXPECT_TRUE(flush_all_buffs());
    EXPECT_TRUE(on_disk(25)) << "the failed block is written once the file takes it";
    TearDown();
  }
}

TEST_F(BufferCache, TickFlushAndPacingFollowTheWrappingClock) {
  open_system({64});
  sys_clock = 0xFFFFFFF0u;
  put_row_block(5, 1);
  sys_clock = 0xFFFFFFF0u - 1;
  flush_buffs(sys_clock);
  EXPECT_TRUE(is_dirty(5)) << "younger than the tick: left";
  sys_clock = 20;  // wrapped
  flush_buffs(sys_clock);
  EXPECT_FALSE(is_dirty(5)) << "dirtied before the wrap, flushed after it";

  uint32_t start = 0xFFFF0000u;
  sys_clock = start;
  put_row_block(6, 1);
  sys_clock = start + 14 * 60000;
  EXPECT_EQ(buff_maint_pass(), 0);
  EXPECT_TRUE(is_dirty(6)) << "14 minutes: left alone";
  sys_clock = start + 15 * 60000;
  EXPECT_EQ(buff_maint_pass(), 1);
  wait_wb_finish();
  EXPECT_FALSE(is_dirty(6)) << "15 minutes: written";

  put_row_block(7, 1);
  sys_clock = sys_clock - 1;  // dirtied just after the pass read the clock
  EXPECT_EQ(buff_maint_pass(), 0);
  EXPECT_TRUE(is_dirty(7)) << "dirtied after the pass's clock: young, not 49 days old";
}

// A write that fails leaves its block dirty with the tick of its first
// change, at the head of its list: a checkpoint's flush tries it again (and,
// after a failure, every dirty block), and reports failure while one stays
// unwritten. A full disk is not
// a media error; the synchronous write-through raises 47 for it and 1299 for
// an I/O error, keeping the block dirty both ways.
TEST_F(BufferCache, AFailedWriteKeepsItsBlockDirtyUntilItIsWritten) {
  struct Case {
    const char* name;
    IoFaultKind kind;
    bool media;  // reported to media error handling
    int wt_err;  // what the write-through raises
  } cases[] = {{"I/O error", FAULT_EIO, true, 1299}, {"disk full", FAULT_ENOSPC, false, 47}};
  for (const Case& c : cases) {
    for (bool aio : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (aio ? ", aio" : ", synchronous"));
      open_system({64}, 8, aio);
      sys_clock = 1000;
      put_row_block(6, 1);
      sys_clock = 2000;
      put_row_block(7, 1);
      uint64_t errs = __atomic_load_n(&g_space_io_errors, __ATOMIC_RELAXED);
      io_fault_add({IO_WRITE, c.kind, -1, nullptr, -1, -1});
      EXPECT_FALSE(flush_buffs(1000));
      EXPECT_TRUE(is_dirty(6));
      EXPECT_TRUE(is_dirty(7)) << "after a failure every dirty block is tried, and fails too";
      uint64_t now_errs = __atomic_load_n(&g_space_io_errors, __ATOMIC_RELAXED);
      if (c.media) EXPECT_GT(now_errs, errs);
      else EXPECT_EQ(now_errs, errs) << "a full disk is no media error";
      sys_clock = 5000;
      EXPECT_FALSE(flush_buffs(1000)) << "tried again, failed again";
      EXPECT_FALSE(data_writes_settled());
      io_fault_clear();
      EXPECT_TRUE(flush_buffs(1000)) << "the blocks are found again and written";
      EXPECT_FALSE(is_dirty(6));
      EXPECT_FALSE(is_dirty(7));
      EXPECT_EQ(failed_write_buffs(), 0);
      sys_clock = 6000;
      put_row_block(7, 2);
      EXPECT_TRUE(flush_buffs(5000));
      EXPECT_TRUE(is_dirty(7)) << "without a failure a block younger than the tick waits";

      io_fault_add({IO_WRITE, c.kind, -1, nullptr, -1, -1});
      Buffer* b = lock_space_buff(space(), 8, LOCK_X, BUF_NEW);
      blk_format(b->block, 1, -1);
      EXPECT_EQ(raised([&] { unlock_buff_wt(b, REUSE_FIRST); }), c.wt_err);
      EXPECT_TRUE(is_dirty(8));
      EXPECT_EQ(failed_write_buffs(), 1);
      EXPECT_FALSE(flush_all_buffs());
      io_fault_clear();
      EXPECT_TRUE(flush_all_buffs());
      EXPECT_EQ(failed_write_buffs(), 0);
      EXPECT_TRUE(data_writes_settled());
      TearDown();
    }
  }
}

// A block whose write failed after it was taken from behind older ones (a
// store's flush) goes back at the head of its list no younger than them: a
// checkpoint's pass up to the older blocks' clock writes it and them on its
// own. Left with its own tick it would stop that pass at once, and only the
// full pass that a still failed block triggers would write the older ones;
// a writer settling the failed block in between would let the checkpoint
// pass them by.
TEST_F(BufferCache, AFailedBlockTakenFromBehindOlderOnesDoesNotHideThemFromTheTickFlush) {
  open_system({2048});
  int later = blks_per_chunk() + 1;  // another chunk: its store's flush takes it alone
  ASSERT_LT(later, 2048);
  sys_clock = 1000;
  put_row_block(1, 1);
  sys_clock = 2000;
  put_row_block(later, 2);
  sys_clock = 3000;
  put_row_block(2, 3);
  io_fault_add({IO_WRITE, FAULT_EIO, -1, nullptr, later, 1});
  flush_store_buffs(space(), 1);
  ASSERT_EQ(failed_write_buffs(), 1);
  EXPECT_TRUE(flush_buffs(1000));
  EXPECT_FALSE(is_dirty(1));
  EXPECT_FALSE(is_dirty(later));
  EXPECT_TRUE(is_dirty(2)) << "younger than the clock, and no failure left to flush everything for";
}

// After a failed sync the kernel may have dropped the pages it could not
// write: no later sync of this run vouches for them.
TEST_F(BufferCache, AFailedSyncFailsEveryLaterFlushOfTheRun) {
  open_system({64});
  put_row_block(3, 1);
  int fd = ts_->datafiles->fd;
  io_fault_add({IO_SYNC, FAULT_EIO, fd, nullptr, -1, 1});
  EXPECT_FALSE(flush_all_buffs());
  EXPECT_EQ(io_fault_hits(), 1);
  put_row_block(4, 1);
  EXPECT_FALSE(flush_all_buffs()) << "the sync succeeds now, the earlier writes stay unproven";
  EXPECT_FALSE(flush_space_buffs(ts_));
  EXPECT_FALSE(data_writes_settled());
  EXPECT_FALSE(is_dirty(4));
}

// With its redo not on disk a block is not written, and its change is not
// lost either: flushers and the memory thread leave it cached and dirty, and
// a thread queued on it during the refused write is granted.
TEST_F(BufferCache, ABlockWhoseRedoCannotBeWrittenStaysDirtyInTheCache) {
  qvtest::TempDir log_dir;
  RedoLogUp redo(log_dir.path());
  open_system({64}, 1);  // 128 blocks: the memory pass evicts all it can
  put_row_block(4, 7);
  flush_all_buffs();
  io_fault_add({IO_WRITE, FAULT_EIO, -1, nullptr, -1, -1});
  Buffer* b = lock_space_buff(space(), 4, LOCK_X, 0);
  blk_bytes(b->block)[24] = 9;
  uint8_t rec[64] = {5};
  b->lsn = reg_redo_item(rec, sizeof rec);
  unlock_buff(b, REUSE_FIRST);
  uint64_t failed = disk_w_failed;
  b = lock_space_buff(space(), 4, LOCK_S, 0);
  std::atomic<bool> granted{false};
  std::thread x([&] {
    ThdScope t;
    Buffer* o = lock_space_buff(space(), 4, LOCK_X, 0);
    granted = o && blk_bytes(o->block)[24] == 9;
    if (o) unlock_buff(o, REUSE_FIRST);
  });
  usleep(20000);
  flush_all_buffs();  // refused while held and queued on
  EXPECT_GT(disk_w_failed, failed);
  EXPECT_TRUE(b->state & BS_DIRTY) << "refused for its redo: still dirty";
  unlock_buff(b, REUSE_FIRST);
  x.join();
  EXPECT_TRUE(granted);
  buff_mem_pass();
  EXPECT_TRUE(is_dirty(4)) << "the memory thread dropped a block it could not write";
  b = lock_space_buff(space(), 5, LOCK_X, BUF_NEW);
  b->lsn = reg_redo_item(rec, sizeof rec);
  EXPECT_EQ(raised([&] { unlock_buff_wt(b, REUSE_FIRST); }), 855);
  EXPECT_TRUE(is_dirty(5)) << "refused on the write-through path: still dirty";
  io_fault_clear();
  TearDown();
}

// Write-throughs of a few shared blocks, as store records are saved, beside
// a flusher, the memory thread and a scan that makes it evict: the X hold
// goes before the redo wait, so other changes of the block come in between.
// When a write-through returns its change is in the file, the file never goes
// back to an older image, and some callers hold another latch (which keeps X
// to the end).
TEST_F(BufferCache, WriteThroughsOfSharedBlocksLeaveEachChangeInTheFileAndNeverAnOlderImage) {
  constexpr int kHot = 4, kBlocks = 256;
  qvtest::TempDir log_dir;
  RedoLogUp redo(log_dir.path());
  open_system({kBlocks}, 1);  // 128 blocks cached: the scan makes the memory pass evict
  std::vector<uint8_t> img(g_blk_size, 0);
  for (int blk = 0; blk < kBlocks; blk++) {
    memcpy(&img[100], &blk, 4);
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  auto count_on_disk = [&](int blk, std::vector<uint8_t>& buf) {
    uint32_t c = 0;
    if (read_blk(space(), blk, buf.data(), g_blk_size) != 1) return ~0u;
    memcpy(&c, &buf[200], 4);
    return c;
  };
  std::vector<std::atomic<uint32_t>> count(kHot);
  std::atomic<int> wrong{0}, nulls{0}, stale{0}, regress{0}, raised_n{0};
  std::atomic<bool> writing{true};
  auto writer = [&](unsigned seed) {
    ThdScope t;
    std::vector<uint8_t> buf(g_blk_size);
    for (int i = 0; i < 300; i++) {
      seed = seed * 1103515245u + 12345u;
      int blk = static_cast<int>((seed >> 12) % kHot);
      // Every fifth change holds a latch of another block first.
      BuffLatch other(i % 5 == 0 ? lock_space_buff(space(), kHot + static_cast<int>(seed % 8), LOCK_X, 0) : nullptr,
                      REUSE_LATER);
      Buffer* b = lock_space_buff(space(), blk, LOCK_X, 0);
      if (!b) {
        nulls++;
        continue;
      }
      uint32_t c;
      memcpy(&c, blk_bytes(b->block) + 200, 4);
      c++;
      memcpy(blk_bytes(b->block) + 200, &c, 4);
      if (c != count[blk].fetch_add(1) + 1) wrong++;
      uint8_t rec[64] = {5};
      b->lsn = reg_redo_item(rec, sizeof rec);
      try {
        unlock_buff_wt(b, REUSE_LAST);
      } catch (QVEx&) {
        raised_n++;
        continue;
      }
      uint32_t on_disk = count_on_disk(blk, buf);
      if (on_disk == ~0u || on_disk < c) stale++;
    }
  };
  auto watcher = [&] {
    ThdScope t;
    std::vector<uint8_t> buf(g_blk_size);
    std::vector<uint32_t> seen(kHot, 0);
    while (writing) {
      for (int blk = 0; blk < kHot; blk++) {
        uint32_t c = count_on_disk(blk, buf);
        if (c == ~0u || c < seen[blk]) regress++;
        else seen[blk] = c;
      }
    }
  };
  auto scanner = [&] {
    ThdScope t;
    for (int round = 0; writing && round < 200; round++)
      for (int blk = kHot + 8; blk < kBlocks; blk++) {
        Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
        if (!b) {
          nulls++;
          continue;
        }
        unlock_buff(b, REUSE_FIRST);
      }
  };
  Background bg(300);
  std::vector<std::thread> writers;
  for (unsigned w = 0; w < 6; w++) writers.emplace_back(writer, w + 3);
  std::thread watch(watcher), scan(scanner);
  for (auto& t : writers) t.join();
  writing = false;
  watch.join();
  scan.join();
  bg.stop();
  EXPECT_EQ(wrong, 0) << "two X holders at once";
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(raised_n, 0);
  EXPECT_EQ(stale, 0) << "a write-through returned before its change was in the file";
  EXPECT_EQ(regress, 0) << "an older image was written after a newer one";
  std::vector<uint8_t> buf(g_blk_size);
  for (int blk = 0; blk < kHot; blk++) {
    EXPECT_EQ(count_on_disk(blk, buf), count[blk].load()) << "block " << blk;
    EXPECT_FALSE(is_dirty(blk)) << "block " << blk << " written through but left dirty";
  }
  TearDown();
}

TEST_F(BufferCache, LatchesLeftByAFailedTaskAreReleasedWithItsResources) {
  open_system({1024});
  put_row_block(131, 3);
  Buffer* b = lock_space_buff(space(), 131, LOCK_X, 0);
  ASSERT_NE(b, nullptr);
  FreeAllRs(curr_thd());  // as the task pool does after a failed task
  std::atomic<bool> done{false};
  std::thread t([&] {
    ThdScope s;
    Buffer* again = lock_space_buff(space(), 131, LOCK_X, 0);
    EXPECT_NE(again, nullptr);
    if (again) unlock_buff(again, REUSE_FIRST);
    done = true;
  });
  for (int i = 0; i < 200 && !done; i++) usleep(10000);
  EXPECT_TRUE(done) << "the failed task's X latch was never released";
  if (!done) std::abort();
  t.join();
}

TEST_F(BufferCache, FailedPreloadReleasesItsBuffers) {
  open_system({1024});
  put_row_block(130, 9);
  flush_all_buffs();
  yield_buff(space(), 130);
  io_fault_add({IO_READ, FAULT_EIO, -1, nullptr, 130, 1});
  EXPECT_EQ(raised([&] { load_store_buffs(space(), 0, 256, 77); }), 329);
  int total, free0, dirty, lru;
  get_buffer_info(total, free0, dirty, lru);

  std::atomic<bool> done{false};
  std::thread t([&] {
    ThdScope s;
    Buffer* b = lock_space_buff(space(), 130, LOCK_S, 0);
    EXPECT_NE(b, nullptr);
    if (b) {
      EXPECT_EQ(blk_bytes(b->block)[24], 9);
      unlock_buff(b, REUSE_FIRST);
    }
    done = true;
  });
  for (int i = 0; i < 200 && !done; i++) usleep(10000);
  EXPECT_TRUE(done) << "look-up of a block of the failed batch hung";
  if (!done) std::abort();
  t.join();

  uint64_t reads = disk_r_n;
  load_store_buffs(space(), 0, 256, 77);
  uint64_t first = disk_r_n - reads;
  load_store_buffs(space(), 0, 256, 77);
  EXPECT_EQ(disk_r_n - reads, first) << "all cached: nothing read again";
}

TEST(BufferGroups, GroupAndBucketFollowTheHashFormula) {
  g_blk_size = 8192;
  for (int groups : {1, 3, 7, 32}) {
    for (int mb : {5, 8}) {
      g_cata_parti_num = groups;
      init_buff_mgr(mb);
      for (int space : {0, 1, 5, 1023}) {
        for (int blk : {0, 1, 2, 127, 1000003, 0x3fffffff, 0x7fffffff}) {
          int32_t h = static_cast<int32_t>(static_cast<uint32_t>(space) * 37u ^ static_cast<uint32_t>(blk));
          uint32_t u = static_cast<uint32_t>(h % 1315423911);
          uint32_t bucket;
          BuffGrp* g = buff_group(space, blk, &bucket);
          EXPECT_EQ(g - buff_grps, u % groups) << "groups " << groups << " space " << space << " blk " << blk;
          EXPECT_EQ(bucket, (u / groups) % (mb * 128u)) << "groups " << groups << " space " << space << " blk " << blk;
        }
      }
      exit_buff_mgr();
    }
  }
  g_cata_parti_num = 1;
}

// A fresh mapping reads as zeros: new blocks take its memory without the
// memory thread clearing it first.
TEST(BufferGroups, AFreshGroupHasEveryFreeBlockReadyForANewBlock) {
  g_blk_size = 8192;
  for (int groups : {1, 3}) {
    g_cata_parti_num = groups;
    init_buff_mgr(4);
    for (int i = 0; i < buff_grp_num; i++) {
      const BuffGrp& g = buff_grps[i];
      EXPECT_GT(g.free_blks, 0);
      EXPECT_EQ(g.zeroed, g.free_blks) << "group " << i << " of " << groups;
      const auto* top = static_cast<const uint8_t*>(g.free_list[g.free_blks - 1]);
      EXPECT_TRUE(std::all_of(top, top + g_blk_size, [](uint8_t v) { return v == 0; }));
    }
    exit_buff_mgr();
  }
  g_cata_parti_num = 1;
}

// Block images written straight into the files: byte i of block b is
// scan_byte(b), the key number left 0.
uint8_t scan_byte(int blk) { return static_cast<uint8_t>(blk % 251 + 1); }

TEST_F(BufferCache, SequentialScanReadsRunsWithinOneFileAndKeepsCachedChanges) {
  open_system({100, 60});
  std::vector<uint8_t> img(g_blk_size);
  for (int blk = 0; blk < 160; blk++) {
    std::fill(img.begin(), img.end(), scan_byte(blk));
    img[BLK_KEYNO] = 0;
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  Buffer* b = lock_space_buff(space(), 10, LOCK_X, 0);
  ASSERT_NE(b, nullptr);
  blk_bytes(b->block)[100] = 0xEE;  // a change only the cache has
  unlock_buff(b, REUSE_FIRST);

  io_fault_add({IO_READ, FAULT_DELAY, -1, nullptr, -1, -1, 0});  // counts read calls
  uint64_t reads = disk_r_n;
  for (int blk = 0; blk < 160; blk++) {
    b = lock_space_buff(space(), blk, LOCK_S, 0);
    ASSERT_NE(b, nullptr) << "block " << blk;
    int want = blk == 10 ? 0xEE : scan_byte(blk);
    EXPECT_EQ(blk_bytes(b->block)[100], want) << "block " << blk;
    EXPECT_EQ(blk_bytes(b->block)[g_blk_size - 1], scan_byte(blk)) << "block " << blk;
    unlock_buff(b, REUSE_FIRST);
  }
  EXPECT_EQ(disk_r_n - reads, 159u) << "every block but the cached one read once";
  EXPECT_LE(io_fault_hits(), 8) << "159 blocks in runs, not one call each";
  int total, free_blks, dirty, lru;
  get_buffer_info(total, free_blks, dirty, lru);
  EXPECT_EQ(lru, 160) << "run buffers are parked unheld";
}

// One group large enough that the memory thread refills it only well below
// its low mark (24 MB: 3,072 blocks, low mark 307, refilled under 179), with
// 250 blocks free, between the two levels, where the memory thread has no
// cause to run: a scan still reads in runs, not a block per call.
TEST_F(BufferCache, AScanReadsInRunsWhereTheMemoryThreadHasNoCauseToRefill) {
  open_system({4096}, 24);
  std::vector<uint8_t> img(g_blk_size);
  for (int blk = 0; blk < 128; blk++) {
    std::fill(img.begin(), img.end(), scan_byte(blk));
    img[BLK_KEYNO] = 0;
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  int total, free_blks, dirty, lru;
  get_buffer_info(total, free_blks, dirty, lru);
  ASSERT_EQ(total, 3072);
  for (int blk = 1024; free_blks > 250; blk++) {
    unlock_buff(lock_space_buff(space(), blk, LOCK_X, BUF_NEW), REUSE_LAST);
    get_buffer_info(total, free_blks, dirty, lru);
  }
  io_fault_add({IO_READ, FAULT_DELAY, -1, nullptr, -1, -1, 0});  // counts read calls
  for (int blk = 0; blk < 128; blk++) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
    ASSERT_NE(b, nullptr) << "block " << blk;
    EXPECT_EQ(blk_bytes(b->block)[g_blk_size - 1], scan_byte(blk)) << "block " << blk;
    unlock_buff(b, REUSE_FIRST);
  }
  EXPECT_LE(io_fault_hits(), 2) << "the first block alone, then one run";
  io_fault_clear();
}

// The work-area pool short of blocks takes back those the cache borrowed
// from it: free ones and those under clean, unheld blocks (which leave the
// cache, their image on disk), never one under a dirty or latched block nor
// one of the cache's own area.
TEST_F(BufferCache, ShrinkingGivesBackOnlyBorrowedBlocksFreeOrUnderCleanUnheldBlocks) {
  struct Saved {
    bool share = g_ena_share_sga;
    int32_t blk = g_block_size;
    int64_t (*clock)() = g_sga_clock;
    ~Saved() {
      g_ena_share_sga = share;
      g_block_size = blk;
      g_sga_clock = clock;
    }
  } saved;
  static int64_t now = 1000;
  g_ena_share_sga = true;
  g_block_size = 8192;
  g_sga_clock = [] { return now; };
  init_sga_mgr(64);
  now++;  // the start counts as a shortage just over
  open_system({256}, 1);
  BuffGrp* g = &buff_grps[0];
  auto own = [g](const void* mem) {
    auto* p = static_cast<const char*>(mem);
    return p >= g->area && p < g->area + int64_t{g->base_blks} * g_blk_size;
  };
  auto stamp = [](Buffer* b) {
    uint32_t v;
    memcpy(&v, blk_bytes(b->block) + 200, 4);
    return v;
  };
  auto free_left = [] {
    int total, free_blks, dirty, lru;
    get_buffer_info(total, free_blks, dirty, lru);
    return free_blks;
  };
  // Blocks in use (from 100 up) put the group below its refill mark: the
  // memory pass borrows.
  for (int blk = 100; blk < 256 && free_left() >= refill_mark(g); blk++)
    unlock_buff(lock_space_buff(space(), blk, LOCK_X, BUF_NEW), REUSE_FIRST);
  buff_mem_pass();
  int lent = g->total_blks - g->base_blks;
  ASSERT_GT(lent, 4);
  // New blocks until every borrowed one is taken; each carries its number.
  std::vector<int> on_lent;
  for (int blk = 10; blk < 100 && free_left() > 1 && static_cast<int>(on_lent.size()) < lent; blk++) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_X, BUF_NEW);
    ASSERT_NE(b, nullptr);
    uint32_t v = static_cast<uint32_t>(blk);
    memcpy(blk_bytes(b->block) + 200, &v, 4);
    if (!own(b->block)) on_lent.push_back(blk);
    unlock_buff(b, REUSE_FIRST);
  }
  // (A borrowed block may stay free: the last free block is not taken here.)
  ASSERT_GT(on_lent.size(), 4u);
  flush_all_buffs();
  // Two borrowed blocks changed again (dirty), two latched, the rest clean.
  std::vector<int> dirty(on_lent.begin(), on_lent.begin() + 2), latched(on_lent.begin() + 2, on_lent.begin() + 4);
  for (int blk : dirty) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_X, 0);
    uint32_t v = static_cast<uint32_t>(blk) + 1000;
    memcpy(blk_bytes(b->block) + 200, &v, 4);
    unlock_buff(b, REUSE_FIRST);
  }
  std::vector<Buffer*> held;
  for (int blk : latched) held.push_back(lock_space_buff(space(), blk, LOCK_S, 0));
  std::vector<void*> back;
  for (void* p; back.size() < 1000 && (p = shrink_buff_mem()) != nullptr;) back.push_back(p);
  EXPECT_EQ(static_cast<int>(back.size()), lent - 4);
  for (void* p : back) EXPECT_FALSE(own(p)) << "a block of the cache's own area was given away";
  EXPECT_EQ(g->total_blks, g->base_blks + 4);
  for (int blk : dirty) {
    EXPECT_TRUE(is_dirty(blk)) << blk;
    Buffer* b = lock_cached_space_buff(space(), blk, LOCK_S);
    ASSERT_NE(b, nullptr) << blk;
    EXPECT_EQ(stamp(b), static_cast<uint32_t>(blk) + 1000);
    unlock_buff(b, REUSE_FIRST);
  }
  for (size_t i = 0; i < held.size(); i++) {
    EXPECT_EQ(buff_mode(held[i]), LOCK_S);
    EXPECT_EQ(stamp(held[i]), static_cast<uint32_t>(latched[i]));
    unlock_buff(held[i], REUSE_FIRST);
  }
  // Checked before any is read back: a read brings its neighbours along.
  for (auto it = on_lent.begin() + 4; it != on_lent.end(); ++it) {
    Buffer* b = lock_cached_space_buff(space(), *it, LOCK_S);
    EXPECT_EQ(b, nullptr) << *it << " still cached";
    if (b) unlock_buff(b, REUSE_FIRST);
  }
  for (auto it = on_lent.begin() + 4; it != on_lent.end(); ++it) {
    if (free_left() < 2) buff_mem_pass();  // as the memory thread would
    Buffer* b = lock_space_buff(space(), *it, LOCK_S, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stamp(b), static_cast<uint32_t>(*it)) << "read back from disk";
    unlock_buff(b, REUSE_FIRST);
  }
  for (void* p : back) return_sga_blk(p);
}

// Turns borrowing from the work-area pool off for a test's scope.
struct SgaSharingOff {
  bool share = g_ena_share_sga;
  SgaSharingOff() { g_ena_share_sga = false; }
  ~SgaSharingOff() { g_ena_share_sga = share; }
};

// A group below its refill mark that can neither borrow (sharing off here,
// as during a shortage of the work-area pool) nor evict (its cached blocks
// held) has no work: the memory thread then waits, and sees its stop,
// instead of spinning.
TEST_F(BufferCache, AMemoryPassThatCanNeitherBorrowNorEvictHasNoWork) {
  SgaSharingOff sharing_off;
  open_system({256}, 1);
  BuffGrp* g = &buff_grps[0];
  std::vector<Buffer*> held;
  for (int blk = 1; blk < 256 && g->free_blks >= refill_mark(g); blk++) {
    held.push_back(lock_space_buff(space(), blk, LOCK_X, BUF_NEW));
    ASSERT_NE(held.back(), nullptr);
  }
  buff_mem_pass();  // fills the zero-filled reserve
  EXPECT_FALSE(buff_mem_pass());
  for (Buffer* b : held) unlock_buff(b, REUSE_FIRST);
}

// A group of 128 blocks (1 MB) keeps its clean cached blocks through the
// memory thread's passes while most of it is free: fixed marks of 128 had
// the pass evict every unheld block of it.
TEST_F(BufferCache, ASmallGroupKeepsItsCachedBlocksThroughMemoryPasses) {
  SgaSharingOff sharing_off;
  open_system({256}, 1);
  for (int blk = 0; blk < 20; blk++) put_row_block(blk, static_cast<uint8_t>(blk + 1));
  flush_all_buffs();
  for (int pass = 0; pass < 3; pass++) buff_mem_pass();
  int total = 0, free_blks = 0, dirty = 0, lru = 0;
  get_buffer_info(total, free_blks, dirty, lru);
  EXPECT_EQ(total, 128);
  EXPECT_EQ(lru, 20) << "free " << free_blks;
}

// Every lookup is counted once, by threads that own a counter and by those
// beyond the owned counters sharing one, also after their threads ended and
// others took their counters over.
TEST_F(BufferCache, LookupsAreCountedAcrossThreadsComingAndGoing) {
  open_system({64});
  put_row_block(3, 7);
  constexpr int kLookups = 200;
  auto lookups = [&](int threads) {
    std::latch started(threads), done(threads);
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; i++)
      ts.emplace_back([&] {
        ThdScope t;
        started.arrive_and_wait();
        for (int k = 0; k < kLookups; k++) unlock_buff(lock_space_buff(space(), 3, LOCK_S, 0), REUSE_FIRST);
        // All alive until all are done, so that none hands its counter on.
        done.arrive_and_wait();
      });
    for (auto& t : ts) t.join();
  };
  uint64_t before = get_buff_rn();
  lookups(100);
  for (int round = 0; round < 3; round++) lookups(50);
  EXPECT_EQ(get_buff_rn() - before, uint64_t{250} * kLookups);
}

TEST_F(BufferCache, AFaultInAReadRunStaysWithItsBlock) {
  for (bool eio : {true, false}) {
    SCOPED_TRACE(eio ? "read error" : "checksum mismatch");
    open_system({128});
    g_block_data_crc = true;
    for (int blk = 0; blk < 64; blk++) put_row_block(blk, static_cast<uint8_t>(blk + 1));
    flush_all_buffs();
    for (int blk = 0; blk < 64; blk++) yield_buff(space(), blk);
    if (eio) {
      io_fault_add({IO_READ, FAULT_EIO, -1, nullptr, 40, -1});
    } else {
      std::vector<uint8_t> img(g_blk_size);
      ASSERT_EQ(read_blk(space(), 40, img.data(), g_blk_size), 1);
      img[g_blk_size - 2] ^= 0x40;  // a slot word
      ASSERT_EQ(write_blk(space(), 40, img.data(), g_blk_size), 1);
    }
    for (int blk = 0; blk < 64; blk++) {
      Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
      if (blk == 40) {
        EXPECT_EQ(b, nullptr) << "the faulty block fails";
        continue;
      }
      ASSERT_NE(b, nullptr) << "block " << blk << " fails with its faulty neighbour";
      EXPECT_EQ(blk_bytes(b->block)[24], blk + 1) << "block " << blk;
      unlock_buff(b, REUSE_FIRST);
    }
    io_fault_clear();
    if (eio) {
      Buffer* b = lock_space_buff(space(), 40, LOCK_S, 0);
      EXPECT_NE(b, nullptr) << "a failed load is not cached";
      if (b) unlock_buff(b, REUSE_FIRST);
    }
    TearDown();
  }
}

// Sequential scans (their read runs parked and held while they load) beside
// random readers and a writer that ask for blocks of those runs, on a cache a
// quarter of the file with eviction running: every latch sees its block
// whole and its own, and no change is lost.
TEST_F(BufferCache, ReadRunsRacingReadersWritersAndEvictionKeepEveryBlockWhole) {
  constexpr int kBlocks = 512;
  open_system({kBlocks}, 1);
  std::vector<uint8_t> img(g_blk_size, 0);
  for (int blk = 0; blk < kBlocks; blk++) {
    memcpy(&img[100], &blk, 4);
    memcpy(&img[g_blk_size - 4], &blk, 4);
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  std::atomic<int> wrong{0}, nulls{0};
  auto check = [&](Buffer* b, int blk) {
    int head, tail;
    memcpy(&head, blk_bytes(b->block) + 100, 4);
    memcpy(&tail, blk_bytes(b->block) + g_blk_size - 4, 4);
    if (head != blk || tail != blk || b->blk_no != blk) wrong++;
  };
  auto read_checked = [&](int blk, BuffReuse cls) {
    Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
    if (!b) {
      nulls++;
      return;
    }
    check(b, blk);
    unlock_buff(b, cls);
  };
  auto scanner = [&](int start) {
    ThdScope t;
    for (int pass = 0; pass < 6; pass++)
      for (int i = 0; i < kBlocks; i++) read_checked((start + i) % kBlocks, REUSE_FIRST);
  };
  auto reader = [&](unsigned seed) {
    ThdScope t;
    for (int i = 0; i < 6000; i++) {
      seed = seed * 1103515245u + 12345u;
      read_checked(static_cast<int>((seed >> 12) % kBlocks), REUSE_LATER);
    }
  };
  std::vector<uint32_t> count(kBlocks, 0);
  auto writer = [&] { random_writes(7, 3000, count, wrong, nulls, check); };
  Background bg(300);
  std::vector<std::thread> ts;
  for (int s = 0; s < 3; s++) ts.emplace_back(scanner, s * 170);
  for (unsigned r = 0; r < 2; r++) ts.emplace_back(reader, r + 5);
  ts.emplace_back(writer);
  for (auto& t : ts) t.join();
  bg.stop();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nulls, 0);
  expect_counts_on_disk(count);
}

// Shared hits, exclusive changes and eviction at once on a cache four times
// smaller than the file: every hit sees its own block, whatever descriptor
// was recycled under it, and no change is lost through eviction and reload.
TEST_F(BufferCache, HitsChangesAndEvictionTogetherKeepEveryBlockItsOwn) {
  constexpr int kBlocks = 512;
  open_system({kBlocks}, 1);
  std::vector<uint8_t> img(g_blk_size, 0);
  for (int blk = 0; blk < kBlocks; blk++) {
    memcpy(&img[100], &blk, 4);
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  std::atomic<int> wrong{0}, nulls{0};
  auto reader = [&](unsigned seed) {
    ThdScope t;
    for (int i = 0; i < 20000; i++) {
      seed = seed * 1103515245u + 12345u;
      // Mostly a small hot set, now and then a block that has to be loaded.
      int blk = (seed >> 8) % 8 == 0 ? static_cast<int>((seed >> 12) % kBlocks) : static_cast<int>((seed >> 12) % 32);
      Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
      if (!b) {
        nulls++;
        continue;
      }
      int got;
      memcpy(&got, blk_bytes(b->block) + 100, 4);
      if (got != blk || b->blk_no != blk) wrong++;
      unlock_buff(b, i % 2 ? REUSE_FIRST : REUSE_LATER);
    }
  };
  std::vector<uint32_t> count(kBlocks, 0);
  auto writer = [&] { random_writes(99, 5000, count, wrong, nulls); };
  Background bg;
  std::vector<std::thread> ts;
  for (unsigned r = 0; r < 4; r++) ts.emplace_back(reader, r + 1);
  ts.emplace_back(writer);
  for (auto& t : ts) t.join();
  bg.stop();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nulls, 0);
  expect_counts_on_disk(count);
}

}  // namespace

// Many threads on overlapping blocks of a cache smaller than the file, with
// the memory thread evicting and clearing free blocks and a flusher writing
// back at the same time. A shared holder sees its image stay put and its own
// block (never a buffer taken for eviction or another block meanwhile); two
// writers never hold one block at once, so no increment is lost; a new block
// always comes zero-filled, whether from the cleared reserve or not; and
// every change reaches the file.
TEST_F(BufferCache, HitsWritersNewBlocksEvictionAndFlushesRaceSafely) {
  constexpr int kBlocks = 512, kNewBlocks = 64;
  open_system({kBlocks + kNewBlocks}, 2);
  std::vector<uint8_t> img(g_blk_size, 0);
  for (int blk = 0; blk < kBlocks; blk++) {
    memcpy(&img[100], &blk, 4);
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  std::atomic<int> wrong{0}, nulls{0}, not_zero{0};
  std::vector<std::atomic<uint32_t>> count(kBlocks);
  auto blk_of = [](unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 4 == 0 ? static_cast<int>((seed >> 12) % kBlocks) : static_cast<int>((seed >> 12) % 48);
  };
  auto reader = [&](unsigned seed) {
    ThdScope t;
    for (int i = 0; i < 8000; i++) {
      int blk = blk_of(seed);
      Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
      if (!b) {
        nulls++;
        continue;
      }
      uint32_t c0, c1;
      int id;
      memcpy(&c0, blk_bytes(b->block) + 200, 4);
      for (int k = 0; k < 200; k++) std::atomic_signal_fence(std::memory_order_seq_cst);
      memcpy(&id, blk_bytes(b->block) + 100, 4);
      memcpy(&c1, blk_bytes(b->block) + 200, 4);
      if (id != blk || c0 != c1 || b->blk_no != blk ||
          b->hash_key.load() != (uint64_t{static_cast<uint16_t>(space())} << 32 | static_cast<uint32_t>(blk)))
        wrong++;
      unlock_buff(b, i % 3 ? REUSE_FIRST : REUSE_LATER);
    }
  };
  auto writer = [&](unsigned seed) {
    ThdScope t;
    for (int i = 0; i < 3000; i++) {
      int blk = blk_of(seed);
      Buffer* b = lock_space_buff(space(), blk, LOCK_X, 0);
      if (!b) {
        nulls++;
        continue;
      }
      uint32_t c;
      memcpy(&c, blk_bytes(b->block) + 200, 4);
      if (i % 16 == 0) std::this_thread::yield();  // a second writer inside would be seen here
      c++;
      memcpy(blk_bytes(b->block) + 200, &c, 4);
      if (c != count[blk].fetch_add(1) + 1) wrong++;
      unlock_buff(b, REUSE_SOONER);
    }
  };
  auto new_blocks = [&] {
    ThdScope t;
    for (int i = 0; i < 3000; i++) {
      int blk = kBlocks + i % kNewBlocks;
      Buffer* b = lock_space_buff(space(), blk, LOCK_X, BUF_NEW);
      uint8_t* p = blk_bytes(b->block);
      if (std::any_of(p, p + g_blk_size, [](uint8_t v) { return v != 0; })) not_zero++;
      memset(p, 0x5A, g_blk_size);  // left in the memory when it is dropped
      unlock_buff(b, REUSE_FIRST);
      yield_buff(space(), blk);
    }
  };
  Background bg(500);
  std::vector<std::thread> ts;
  for (unsigned r = 0; r < 4; r++) ts.emplace_back(reader, r + 1);
  for (unsigned w = 0; w < 2; w++) ts.emplace_back(writer, w + 7);
  ts.emplace_back(new_blocks);
  for (auto& t : ts) t.join();
  bg.stop();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(not_zero, 0) << "a new block came with another block's bytes";
  flush_all_buffs();
  for (int blk = 0; blk < kBlocks; blk++) {
    ASSERT_EQ(read_blk(space(), blk, img.data(), g_blk_size), 1);
    uint32_t c;
    memcpy(&c, &img[200], 4);
    ASSERT_EQ(c, count[blk].load()) << "block " << blk;
  }
}

// Latch traffic on a few hot blocks as the undo writer and the undo-space
// allocator make it, beside readers, a flusher, the memory thread and a
// thread dropping read-only blocks: held S across many S-X-S conversions,
// two X latches in block order, mutex-free and queued holds and releases.
// No X hold overlaps another hold, a shared image stays put, every change
// reaches the file and every thread finishes (no lost wake-up, no leaked
// hold).
TEST_F(BufferCache, HotBlockLatchTrafficKeepsItsInvariantsAndEveryThreadFinishes) {
  constexpr int kHot = 6, kFixed = 8, kBlocks = 256;  // counted, read-only, file
  open_system({kBlocks}, 1);
  std::vector<uint8_t> img(g_blk_size, 0);
  for (int blk = 0; blk < kBlocks; blk++) {
    memcpy(&img[100], &blk, 4);
    ASSERT_EQ(write_blk(space(), blk, img.data(), g_blk_size), 1);
  }
  std::vector<std::atomic<int>> in_x(kHot), readers_in(kHot);
  std::vector<std::atomic<uint32_t>> count(kHot);
  std::atomic<int> wrong{0}, nulls{0}, finished{0}, workers{0};
  // X granted: nobody else inside; the block's counter moves by one.
  auto enter_x = [&](Buffer* b, int blk) {
    if (in_x[blk].exchange(1) != 0 || readers_in[blk].load() != 0) wrong++;
    uint32_t c;
    memcpy(&c, blk_bytes(b->block) + 200, 4);
    c++;
    memcpy(blk_bytes(b->block) + 200, &c, 4);
    if (c != count[blk].fetch_add(1) + 1) wrong++;
  };
  auto leave_x = [&](int blk) { in_x[blk] = 0; };
  auto worker = [&](auto body) {
    workers++;
    return std::thread([&, body] {
      ThdScope t;
      body();
      finished++;
    });
  };
  std::vector<std::thread> ts;
  for (unsigned k = 0; k < 3; k++)  // undo writers: S kept, turned X for each item
    ts.push_back(worker([&, k] {
      unsigned seed = k + 11;
      for (int round = 0; round < 60; round++) {
        int blk = static_cast<int>(k + round) % kHot;
        Buffer* b = lock_space_buff(space(), blk, LOCK_S, BUF_NOSTACK);
        if (!b) {
          nulls++;
          continue;
        }
        for (int i = 0; i < 20; i++) {
          chg_buff_lock(b, LOCK_X);
          enter_x(b, blk);
          seed = seed * 1103515245u + 12345u;
          if ((seed >> 16) % 8 == 0) std::this_thread::yield();
          leave_x(blk);
          chg_buff_lock(b, LOCK_S);
        }
        nochk_unlock_buff(b, REUSE_LATER);
      }
    }));
  for (unsigned k = 0; k < 2; k++)  // allocators: an anchor, then a second block, both X
    ts.push_back(worker([&, k] {
      unsigned seed = k + 31;
      for (int i = 0; i < 1500; i++) {
        seed = seed * 1103515245u + 12345u;
        int second = 1 + static_cast<int>((seed >> 12) % (kHot - 1));
        BuffLatch a(lock_space_buff(space(), 0, LOCK_X, 0), REUSE_LATER);
        if (!a.get()) {
          nulls++;
          continue;
        }
        enter_x(a.get(), 0);
        BuffLatch b(lock_space_buff(space(), second, LOCK_X, 0), REUSE_LATER);
        if (b.get()) {
          enter_x(b.get(), second);
          leave_x(second);
        } else {
          nulls++;
        }
        leave_x(0);
      }
    }));
  for (unsigned k = 0; k < 3; k++)  // readers of hot, read-only and cold blocks
    ts.push_back(worker([&, k] {
      unsigned seed = k + 51;
      for (int i = 0; i < 6000; i++) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 8) % 8;
        int blk = r < 4   ? static_cast<int>((seed >> 12) % kHot)
                  : r < 7 ? kHot + static_cast<int>((seed >> 12) % kFixed)
                          : static_cast<int>((seed >> 12) % kBlocks);
        Buffer* b = lock_space_buff(space(), blk, LOCK_S, 0);
        if (!b) {
          nulls++;
          continue;
        }
        bool hot = blk < kHot;
        if (hot) readers_in[blk]++;
        uint32_t c0, c1;
        int id;
        memcpy(&c0, blk_bytes(b->block) + 200, 4);
        std::this_thread::yield();
        memcpy(&id, blk_bytes(b->block) + 100, 4);
        memcpy(&c1, blk_bytes(b->block) + 200, 4);
        if (id != blk || c0 != c1 || (hot && in_x[blk].load() != 0)) wrong++;
        if (hot) readers_in[blk]--;
        unlock_buff(b, i % 2 ? REUSE_FIRST : REUSE_LATER);
      }
    }));
  ts.push_back(worker([&] {  // drops read-only blocks under the readers
    for (int i = 0; i < 3000; i++) {
      yield_buff(space(), kHot + i % kFixed);
      if (i % 4 == 0) std::this_thread::yield();
    }
  }));
  Background bg(200);
  // A hang fails here with the threads' wait states rather than at the
  // suite's time limit.
  bool all = true;
  for (int s = 0; s < 12 && finished < workers; s++) all = qvtest::eventually([&] { return finished == workers; });
  if (!all) {
    ADD_FAILURE() << finished.load() << " of " << workers.load() << " threads finished";
    std::abort();
  }
  for (auto& t : ts) t.join();
  bg.stop();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nulls, 0);
  flush_all_buffs();
  for (int blk = 0; blk < kHot; blk++) {
    ASSERT_EQ(read_blk(space(), blk, img.data(), g_blk_size), 1);
    uint32_t c;
    memcpy(&c, &img[200], 4);
    EXPECT_EQ(c, count[blk].load()) << "block " << blk;
  }
}


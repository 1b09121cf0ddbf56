// The large-block pool, temporary stores, temporary global stores and spill
// files over a small node database with temporary tablespaces.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/io_fault.h"
#include "storage/remote_call.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "storage/vfile.h"
#include "tests/support/runtime.h"
#include "tests/storage/db_fixture.h"
#include "types/qvvar.h"

namespace {

// Gives each test a database with one temporary tablespace and a large-block pool so small that
// spill data overflows it. Tests take and release blocks, stores and files as the current thread,
// then compare pool counts, stores in use and latches held with exact numbers. Limits and pool
// state are shared by all threads of a test, so helper threads are joined before the final counts
// are read. Work larger than the pool needs start_maint() first, because the maintenance thread
// writes dirty blocks back and frees them; other tests call single maintenance passes by hand to
// control the timing.
class TmpTest : public DbTest {
 protected:
  // The space comes before the managers, and the pool size is read here, so a derived fixture must
  // choose pool_mb_ in its constructor. The size limit is reset to -1 because some tests lower it.
  void SetUp() override {
    DbTest::SetUp();
    qvtest::start_lock_runtime();
    init_err_mgr();
    g_max_temp_space_size = -1;
    temp_ = make_space("TEMP", TEMP_SPACE, 64);
    ASSERT_NE(temp_, nullptr);
    init_lbuff_mgr(pool_mb_);
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
  }
  // The maintenance thread ends first and running write-backs finish next, since both work on pool
  // blocks. The managers then go in the reverse order of SetUp, with the pool after the stores
  // that use it.
  void TearDown() override {
    stop_maint();
    wait_wb_finish();
    reset_tmp_gstore_mgr();
    reset_tmp_store_mgr();
    exit_lbuff_mgr();
    g_max_temp_space_size = -1;
    DbTest::TearDown();
  }
  // The pool's maintenance thread, for work larger than the pool.
  void start_maint() {
    // The thread needs its own ThdScope because the storage calls work on curr_thd(). The handle
    // is kept in maint_ so that stop_maint() can join it.
    maint_ = std::thread([] {
      qvtest::ThdScope t;
      lbuff_maint_daem();
    });
  }
  // Does nothing in tests that never started the thread. Otherwise the stop request must come
  // before the join, and the join before maint_ is destroyed, as destroying a joinable std::thread
  // ends the process.
  void stop_maint() {
    if (!maint_.joinable()) return;
    stop_lbuff_thds();
    maint_.join();
  }
  std::string trace() { return qvtest::read_file(os("QVLOG/TRACE.LOG")); }
  // Counts latches of the calling thread, not of the fixture: called inside a helper thread it
  // reports that helper's holds.
  int held() { return curr_thd()->held_num; }

  // Kept smaller than one chunk, so writing a chunk to a spill file already forces write-back and
  // eviction.
  int pool_mb_ = 4;
  Tablespace* temp_ = nullptr;
  std::thread maint_;
};

// Turns large block k of a chunk into the number of its first small block, which is what the lock
// calls take. With 32 small blocks to a large one, lblk(3, 2) is 3 * blks_per_chunk() + 64.
int lblk(int chunk, int k) { return chunk * blks_per_chunk() + k * (g_lblk_size / g_blk_size); }

// For tests that need many blocks in memory at once. The constructor body runs after the base's
// default of 4 is set and before SetUp, so the pool is built with 64.
class LbuffPool64 : public TmpTest {
 protected:
  LbuffPool64() { pool_mb_ = 64; }
};

// The minimum is a tenth of the pool, 256 / 10 = 25, and nine tenths of that is 22 in whole
// numbers. With 22 blocks free nothing is evicted; with 21 free, eviction runs on until at least
// 25 are free.
TEST_F(LbuffPool64, EvictsBelowNineTenthsOfTheMinimumUntilTheMinimumIsFree) {
  LbuffInfo i = get_lbuff_info();
  ASSERT_EQ(i.total, 256);
  ASSERT_EQ(i.min_free, 25);
  int sp = temp_->space_id;
  // 234 released dirty blocks leave 22 free: no eviction yet.
  for (int k = 0; k < 234; k++) unlock_lbuff(lock_space_lbuff(sp, 32 + k * 32, LOCK_X, BUF_NEW), REUSE_FIRST);
  // Writes may start here, but no block may leave the pool: free stays at 22 and hashed at 234.
  lbuff_maint_pass();
  wait_wb_finish();
  EXPECT_EQ(get_lbuff_info().free, 22);
  EXPECT_EQ(get_lbuff_info().hashed, 234);
  // Block 235 takes the free count from 22 to 21, the first value below the threshold.
  unlock_lbuff(lock_space_lbuff(sp, 32 + 234 * 32, LOCK_X, BUF_NEW), REUSE_FIRST);
  EXPECT_EQ(get_lbuff_info().free, 21);
  while (lbuff_maint_pass()) wait_wb_finish();
  wait_wb_finish();
  i = get_lbuff_info();
  EXPECT_GE(i.free, 25);
  EXPECT_EQ(i.free + i.hashed, 256);
  EXPECT_EQ(i.dirty, 0);
}

// Dirty blocks are written in the order they became dirty. The older block is held X and cannot be
// written, so the pass stops there and leaves the younger one dirty too, though nobody holds it.
TEST_F(TmpTest, BlockHeldXAtTheDirtyHeadHoldsBackYoungerWrites) {
  int sp = temp_->space_id;
  Buffer* old = lock_space_lbuff(sp, lblk(1, 0), LOCK_X, BUF_NEW);
  unlock_lbuff(lock_space_lbuff(sp, lblk(1, 1), LOCK_X, BUF_NEW), REUSE_FIRST);
  // False means the pass started nothing, so both blocks still count as dirty.
  EXPECT_FALSE(lbuff_maint_pass());
  EXPECT_EQ(get_lbuff_info().dirty, 2);
  unlock_lbuff(old, REUSE_FIRST);
  EXPECT_TRUE(lbuff_maint_pass());
  wait_wb_finish();
  EXPECT_EQ(get_lbuff_info().dirty, 0);
  // Written raw at the block's position and read back alike.
  Buffer* b = lock_space_lbuff(sp, lblk(1, 1), LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  unlock_lbuff(b, REUSE_FIRST);
}

// The owner keeps its X latch while a second thread tries to release it. The attempt must leave
// the latch alone and write one trace line with the intruder's number, the space and the block.
TEST_F(TmpTest, ReleaseByAThreadThatDoesNotHoldTheBlockIsTracedAndIgnored) {
  int sp = temp_->space_id;
  Buffer* b = lock_space_lbuff(sp, lblk(1, 2), LOCK_X, BUF_NEW);
  int other_no = 0;
  std::thread([&] {
    qvtest::ThdScope t;
    // A number unlike the owner's makes the trace line unmistakable. It is read back through
    // curr_thd(), so the expected text uses what the release saw.
    curr_thd()->thd_no = 4711;
    other_no = curr_thd()->thd_no;
    unlock_lbuff(b, REUSE_FIRST);
  }).join();
  char want[128];
  snprintf(want, sizeof want, "Thd(%d) Not owned(space=%d blk=%d)", other_no, sp, lblk(1, 2));
  EXPECT_NE(trace().find(want), std::string::npos) << trace();
  EXPECT_EQ(buff_mode(b), LOCK_X) << "still held by its owner";
  unlock_lbuff(b, REUSE_FIRST);
  EXPECT_EQ(buff_mode(b), 0);
}

// Readers release shared holds while others dirty the blocks and the
// write-back takes them for writing: no holder is gained or lost, so every
// block ends free of holds and can be yielded.
TEST_F(TmpTest, HoldCountsSurviveReleasesRacingWriteBacks) {
  // Three readers share three blocks, so they meet on the same latches all the time. The
  // write-back is driven by a separate thread calling passes by hand, which makes it compete with
  // the readers without pause.
  int sp = temp_->space_id;
  constexpr int kBlocks = 3;
  for (int k = 0; k < kBlocks; k++) unlock_lbuff(lock_space_lbuff(sp, lblk(3, k), LOCK_X, BUF_NEW), REUSE_FIRST);
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++)
    readers.emplace_back([&, r] {
      qvtest::ThdScope t;
      for (int i = 0; i < 15000; i++) {
        // The block changes with each step, and the reader number shifts the start so that readers
        // are spread out. When (i + r) is a multiple of 7 the lock is X, which gives the writer
        // new work; the other six in seven are S.
        Buffer* b = lock_space_lbuff(sp, lblk(3, (i + r) % kBlocks), (i + r) % 7 ? LOCK_S : LOCK_X, 0);
        ASSERT_NE(b, nullptr);
        unlock_lbuff(b, (i & 1) ? REUSE_FIRST : REUSE_LAST);
      }
      done++;
    });
  std::thread writer([&] {
    qvtest::ThdScope t;
    while (!stop) {
      lbuff_maint_pass();
      wait_wb_finish();
    }
  });
  // A lost holder leaves the readers waiting for ever.
  for (int ms = 0; done < 3; ms += 10) {
    // Threads stuck on a latch cannot be joined, so the run is aborted rather than failed. The
    // loop adds 10 per 10 ms sleep, making 300000 about 300 seconds.
    if (ms > 300000) {
      fprintf(stderr, "readers still waiting for a latch after 300 s\n");
      abort();
    }
    usleep(10000);
  }
  for (auto& t : readers) t.join();
  // The writer stops only after the readers are joined, so write-backs compete with them to the
  // end. The wait after its join lets the last writes drop their holds before these are counted.
  stop = true;
  writer.join();
  wait_wb_finish();
  for (int k = 0; k < kBlocks; k++) {
    Buffer* b = lock_space_lbuff(sp, lblk(3, k), LOCK_X, 0);
    ASSERT_NE(b, nullptr);
    // The test's own X latch must be the sole holder. A higher count would mean that a reader or a
    // write-back never gave its hold back.
    EXPECT_EQ(buff_holders(b), 1) << "block " << k;
    unlock_lbuff(b, REUSE_FIRST);
    EXPECT_EQ(buff_holders(b), 0) << "block " << k;
  }
  // A bare record with space and chunk is enough for yielding, which finds the blocks by their
  // place on disk. A block with a leftover hold could not leave the pool, so hashed must drop to
  // 0.
  Store s{};
  s.space_id = static_cast<uint16_t>(sp);
  s.chunk_no = 3;
  yield_store_lbuffs(&s);
  EXPECT_EQ(get_lbuff_info().hashed, 0);
}

// A task can fail while holding blocks of both caches, so the one hook has to walk both kinds. The
// two blocks lie in different large blocks of chunk 2 and do not overlap.
TEST_F(TmpTest, FailedTaskReleasesLargeAndTableLatchesThroughOneHook) {
  int sp = temp_->space_id;
  Buffer* table = lock_space_buff(sp, lblk(2, 0) + 1, LOCK_X, BUF_NEW);
  Buffer* large = lock_space_lbuff(sp, lblk(2, 1), LOCK_X, BUF_NEW);
  release_failed_task(curr_thd());
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(buff_mode(large), 0);
  EXPECT_EQ(buff_mode(table), 0);
}

// Waits until done() holds; a wait that never ends aborts the run after two
// minutes instead of hanging it.
template <class F>
void await(F done, const char* what) {
  for (int ms = 0; !done(); ms += 10) {
    if (ms > 120000) {
      fprintf(stderr, "%s: still waiting after 120 s\n", what);
      abort();
    }
    usleep(10000);
  }
}

// Distinct large blocks of the temporary space.
int lb_at(int k) { return 32 + k * 32; }

// The claimer's own latches hold every block: none can come, so the claim
// fails with 64 and leaves no descriptor, and a claim after a release works.
// Large blocks a piece of work freed (its temporary stores dropped): under
// 16 MB they keep their pages; from 16 MB the pages go back when it ends.
TEST_F(LbuffPool64, APieceThatFreedMuchGivesTheBlocksPagesBack) {
  int sp = temp_->space_id;
  const int per_chunk = g_chunk_size / g_lblk_size;
  give_back_lblks_after_piece();  // what earlier work of this thread freed
  // Fills all chunks before yielding any, so that the noted addresses are distinct blocks.
  // Yielding chunk by chunk stands in for dropping one store per chunk.
  auto fill_and_drop = [&](int chunks) {
    std::vector<char*> mem;
    for (int c = 1; c <= chunks; c++) {
      for (int k = 0; k < per_chunk; k++) {
        Buffer* b = lock_space_lbuff(sp, lblk(c, k), LOCK_X, BUF_NEW);
        memset(b->block, 5, static_cast<size_t>(g_lblk_size));
        mem.push_back(reinterpret_cast<char*>(b->block));
        unlock_lbuff(b, REUSE_FIRST);
      }
    }
    for (int c = 1; c <= chunks; c++) {
      Store s{};
      s.space_id = sp;
      s.chunk_no = c;
      yield_store_lbuffs(&s);
    }
    return mem;
  };
  // Looks at the last byte of each block and counts those that still hold 5. The addresses stay
  // readable after the drop because the memory remains part of the pool.
  auto kept = [](const std::vector<char*>& mem) {
    int n = 0;
    for (char* m : mem) n += m[g_lblk_size - 1] == 5;
    return n;
  };
  // The most whole chunks that stay below the limit. If a chunk were 8 MB, (16 MB - 1) / 8 MB
  // gives 1, and the second round's two extra chunks make 24 MB, well past it.
  const int small_chunks = static_cast<int>((LBLK_GIVE_BACK_BYTES - 1) / g_chunk_size);
  std::vector<char*> few = fill_and_drop(small_chunks);
  give_back_lblks_after_piece();
  EXPECT_EQ(kept(few), static_cast<int>(few.size()));

  std::vector<char*> many = fill_and_drop(small_chunks + 2);
  ASSERT_GE(static_cast<int64_t>(many.size()) * g_lblk_size, LBLK_GIVE_BACK_BYTES);
  give_back_lblks_after_piece();
  EXPECT_EQ(kept(many), 0);
  // Giving pages back must not take blocks out of the pool: each is still either free or hashed.
  LbuffInfo i = get_lbuff_info();
  EXPECT_EQ(i.free + i.hashed, i.total) << "every block is still the pool's";
}

TEST_F(TmpTest, ClaimWhileTheClaimerHoldsEveryBlockFailsWith64) {
  start_maint();
  int sp = temp_->space_id;
  int total = get_lbuff_info().total;
  std::atomic<bool> done{false};
  // The claims run in a helper thread so that the main thread can time out if the claim waits
  // instead of failing.
  std::thread c([&] {
    qvtest::ThdScope t;
    std::vector<Buffer*> mine;
    for (int k = 0; k < total; k++) mine.push_back(lock_space_lbuff(sp, lb_at(k), LOCK_X, BUF_NEW));
    // Waiting would be hopeless, as the only thread able to free a block is the one that would
    // wait. The pool has to notice this and raise 64.
    EXPECT_EQ(raised([&] { lock_space_lbuff(sp, lb_at(total), LOCK_X, BUF_NEW); }), 64);
    LbuffInfo i = get_lbuff_info();
    EXPECT_EQ(i.hashed, total) << "the failed claim left no descriptor";
    EXPECT_EQ(i.free, 0);
    EXPECT_EQ(curr_thd()->held_num, total);
    // The released block is dirty and must be written before it can change owner. The maintenance
    // thread started above does that while the claim on the next line waits.
    unlock_lbuff(mine.back(), REUSE_FIRST);
    mine.pop_back();
    Buffer* b = lock_space_lbuff(sp, lb_at(total), LOCK_X, BUF_NEW);
    EXPECT_NE(b, nullptr) << "a released block is written back and handed over";
    mine.push_back(b);
    for (Buffer* m : mine) unlock_lbuff(m, REUSE_FIRST);
    done = true;
  });
  await([&] { return done.load(); }, "claim with every block held");
  c.join();
  LbuffInfo i = get_lbuff_info();
  EXPECT_EQ(i.free + i.hashed, total);
}

// A thread waiting for block memory while another holds a block: a kill
// ends its wait with 1 (the kill left pending), a thread queued on the
// abandoned claim claims the block itself, and its wait ends with the block
// once the other thread lets its own go.
TEST_F(TmpTest, KilledMemoryWaitGivesUpItsClaimAndOthersStillGetBlocks) {
  start_maint();
  int sp = temp_->space_id;
  int total = get_lbuff_info().total;
  std::atomic<Thd*> c_thd{nullptr}, s_thd{nullptr};
  std::atomic<bool> h_holds{false}, h_release{false}, c_release{false};
  // The value -1 means the call has not come back yet; raised() gives 0 for success, so 0 cannot
  // serve as the mark.
  std::atomic<int> c_err{-1}, s_err{-1};
  std::thread h([&] {
    qvtest::ThdScope t;
    Buffer* b = lock_space_lbuff(sp, lb_at(0), LOCK_X, BUF_NEW);
    h_holds = true;
    await([&] { return h_release.load(); }, "holder's release");
    unlock_lbuff(b, REUSE_FIRST);
  });
  await([&] { return h_holds.load(); }, "holder's block");
  std::thread c([&] {
    qvtest::ThdScope t;
    std::vector<Buffer*> mine;
    for (int k = 1; k < total; k++) mine.push_back(lock_space_lbuff(sp, lb_at(k), LOCK_X, BUF_NEW));
    // Published after the fill, so the memory wait seen by the main thread belongs to the extra
    // claim below.
    c_thd = curr_thd();
    c_err = raised([&] { lock_space_lbuff(sp, lb_at(total), LOCK_X, BUF_NEW); });
    EXPECT_EQ(__atomic_load_n(&curr_thd()->intr_code, __ATOMIC_ACQUIRE), 101) << "the kill stays pending";
    // Cleared by hand, since the kill stays pending and would otherwise reach later waits of this
    // thread.
    curr_thd()->intr_code = 0;
    await([&] { return c_release.load(); }, "claimer's release");
    for (Buffer* m : mine) unlock_lbuff(m, REUSE_FIRST);
  });
  await([&] { return c_thd.load() && wait_state_of(c_thd) == WAIT_BLOCK_MEM; }, "claimer's memory wait");
  std::thread s([&] {
    qvtest::ThdScope t;
    s_thd = curr_thd();
    s_err = raised([&] { unlock_lbuff(lock_space_lbuff(sp, lb_at(total), LOCK_X, BUF_NEW), REUSE_FIRST); });
  });
  await([&] { return s_thd.load() && wait_state_of(s_thd) == WAIT_LATCH; }, "second thread queued on the claim");
  // The kill is sent only once s is queued on c's claim, which is the case under test: the claim
  // vanishes under a waiter.
  __atomic_store_n(&c_thd.load()->intr_code, 101, __ATOMIC_RELEASE);
  await([&] { return c_err.load() != -1; }, "killed claimer");
  EXPECT_EQ(c_err, 1);
  // With c's claim gone, s has moved from waiting for a latch to claiming the block itself. It now
  // waits for memory, as c still holds its other blocks.
  await([&] { return wait_state_of(s_thd) == WAIT_BLOCK_MEM; }, "second thread's own memory wait");
  // Only h lets go here, and c keeps its blocks until c_release, so the block that s receives has
  // to come from h.
  h_release = true;
  await([&] { return s_err.load() != -1; }, "second thread's block");
  EXPECT_EQ(s_err, 0);
  c_release = true;
  for (std::thread* t : {&h, &c, &s}) t->join();
  LbuffInfo i = get_lbuff_info();
  EXPECT_EQ(i.free + i.hashed, total);
}

// A thread waiting for a large block's latch held by another: a kill or
// cancel ends its wait with 1 and takes it out of the queue; an S holder
// waiting to become X keeps its S latch. Once the holder lets go, the block
// is free for anyone.
TEST_F(TmpTest, AKilledLatchWaitEndsWith1AndLeavesTheQueue) {
  int sp = temp_->space_id;
  // In the first case the waiter has nothing and must end with nothing. In the second it has S,
  // and a failed change to X must leave exactly that S in place.
  struct Case {
    const char* what;
    LockT holder_mode;
    bool upgrade;  // the waiter holds S and asks for X
    int waiter_mode_after;
  } cases[] = {{"X wait behind X", LOCK_X, false, LOCK_NONE}, {"S to X behind another S", LOCK_S, true, LOCK_S}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int blk = lb_at(1);
    // Creates the block and releases it, so that the locks below can ask for it with flag 0.
    unlock_lbuff(lock_space_lbuff(sp, blk, LOCK_X, BUF_NEW), REUSE_FIRST);
    Buffer* h = lock_space_lbuff(sp, blk, c.holder_mode, 0);
    ASSERT_NE(h, nullptr);
    std::atomic<Thd*> w_thd{nullptr};
    std::atomic<int> w_err{-1}, w_mode{-1}, w_held{-1};
    std::thread w([&] {
      qvtest::ThdScope t;
      Buffer* mine = c.upgrade ? lock_space_lbuff(sp, blk, LOCK_S, 0) : nullptr;
      w_thd = curr_thd();
      w_err = raised([&] {
        if (c.upgrade) chg_lbuff_lock(mine, LOCK_X);
        else mine = lock_space_lbuff(sp, blk, LOCK_X, 0);
      });
      // When the X lock raises, the assignment to mine never happens and it stays null, giving
      // mode 0. In the upgrade case mine was set before the wait and shows the S latch.
      w_mode = mine ? buff_mode(mine) : 0;
      w_held = held();
      curr_thd()->intr_code = 0;
      if (mine) unlock_lbuff(mine, REUSE_FIRST);
    });
    await([&] { return w_thd.load() && wait_state_of(w_thd) == WAIT_LATCH; }, "waiter queued");
    __atomic_store_n(&w_thd.load()->intr_code, 101, __ATOMIC_RELEASE);
    // A bounded wait rather than await(), so a kill that had no effect shows as a failed check and
    // not as an abort.
    bool ended = qvtest::eventually([&] { return w_err.load() != -1; });
    // A wait the kill did not end is let go, so that the run goes on.
    unlock_lbuff(h, REUSE_FIRST);
    w.join();
    EXPECT_TRUE(ended) << "the kill did not end the wait";
    EXPECT_EQ(w_err, 1);
    EXPECT_EQ(w_mode, c.waiter_mode_after);
    EXPECT_EQ(w_held, c.upgrade ? 1 : 0);
    // The final X lock proves the queue is empty: a forgotten waiter or a leftover S latch would
    // keep this thread from getting it.
    Buffer* again = lock_space_lbuff(sp, blk, LOCK_X, 0);
    ASSERT_NE(again, nullptr) << "the block is free once both let go";
    EXPECT_EQ(buff_mode(again), LOCK_X);
    unlock_lbuff(again, REUSE_FIRST);
  }
}

// ---- Temporary stores.

TEST_F(TmpTest, NumberingAndReuse) {
  Store* a = create_tmp_store(0, 1, 0, 0, -1);
  ASSERT_EQ(a->store_no, 0xC0000000u);
  int space = a->space_id, chunk = a->chunk_no;
  EXPECT_EQ(space, temp_->space_id);
  EXPECT_TRUE(a->flags2 & STO_HEAD);
  EXPECT_EQ(a->head_no, a->store_no);
  struct Case {
    int ask;
    const char* what;
  } cases[] = {{-1, "any temporary space"}, {space, "the same space"}, {0, "no new chunk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drop_tmp_store(a->store_no);
    EXPECT_EQ(get_tmp_store(0xC0000000u), nullptr) << "a dropped number has no record";
    a = create_tmp_store(0, 1, 0, 0, c.ask);
    EXPECT_EQ(a->store_no, 0xC0000000u);
    EXPECT_EQ(a->space_id, space);
    EXPECT_EQ(a->chunk_no, chunk);
  }
  drop_tmp_store(0);  // ignored
  EXPECT_EQ(get_tmp_store(0xC0010000u), nullptr) << "group 1 not made yet";
  EXPECT_EQ(tmp_store_in_use(), 1);
  // Without chunks, so the groups cost no disk: the 65537th opens group 1.
  Store* last = nullptr;
  // Store 0xC0000000 is in use, so 65535 more fill the group up to 0xC000FFFF. The 65536th
  // creation of this loop therefore gets 0xC0010000, the first number of group 1.
  for (int i = 1; i <= 65536; i++) last = create_tmp_store(0, 1, 0, 0, 0);
  EXPECT_EQ(last->store_no, 0xC0010000u);
}

// Covers the two cases where a reused record must not keep its old chunk: the caller wants another
// space, or the chunk is damaged.
TEST_F(TmpTest, ChunkOfAnotherSpaceIsGivenBackAndMediaErrorChunkForgotten) {
  Tablespace* t2 = make_space("TEMP2", TEMP_SPACE, 64);
  ASSERT_NE(t2, nullptr);
  Store* a = create_tmp_store(0, 1, 0, 0, temp_->space_id);
  // Copied before the drop, because the record is overwritten when its number is used again.
  int u = a->space_id, c = a->chunk_no;
  drop_tmp_store(a->store_no);
  a = create_tmp_store(0, 1, 0, 0, t2->space_id);
  EXPECT_EQ(a->space_id, t2->space_id);
  EXPECT_EQ(is_used_unit(temp_, c), 0) << "the old chunk went back to its space";
  char want[96];
  snprintf(want, sizeof want, "free space chunk(%d,%d),want space %d", u, c, t2->space_id);
  EXPECT_NE(trace().find(want), std::string::npos) << trace();

  int bad_chunk = a->chunk_no;
  a->flags2 |= STO_MEDIA_ERROR;
  drop_tmp_store(a->store_no);
  a = create_tmp_store(0, 1, 0, 0, -1);
  EXPECT_FALSE(a->space_id == t2->space_id && a->chunk_no == bad_chunk) << "the damaged chunk is not reused";
  EXPECT_FALSE(a->flags2 & STO_MEDIA_ERROR);
  // The damaged chunk stays marked as used in its space, which keeps it from being handed to
  // another store.
  EXPECT_EQ(is_used_unit(t2, bad_chunk), 1) << "nor given back";
}

// The head's head_no names the tail, while each other member's head_no names the head. Appending
// from any member can so reach the tail in two steps: s5 is appended through s3 but lands behind
// s4.
TEST_F(TmpTest, AppendGoesAfterTheTailWhicheverMemberIsPassed) {
  Store* head = create_tmp_store(0, 1, 0, 0, -1);
  Store* s2 = append_store(head, -1);
  Store* s3 = append_store(s2, -1);
  Store* s4 = append_tmp_store(s3, -1);
  Store* s5 = append_tmp_store(s3, -1);
  EXPECT_EQ(s4->next_no, s5->store_no);
  EXPECT_EQ(s5->prev_no, s4->store_no);
  EXPECT_EQ(head->head_no, s5->store_no);
  EXPECT_EQ(s5->head_no, head->store_no);
  EXPECT_EQ(s3->next_no, s4->store_no);
  EXPECT_EQ(store_type(s5), 1);
  EXPECT_EQ(get_store(s5->store_no), s5) << "get_store hands temporary numbers on";
  drop_stores(head->store_no);
  EXPECT_EQ(tmp_store_in_use(), 0);
}

// The cached lookup shows whether creation left a formatted first block in memory. The spill store
// in the second round reuses the chunk just dropped, so a null result also needs the first store's
// block to have left the cache.
TEST_F(TmpTest, OnlyNonSpillStoresFormatTheirFirstBlock) {
  for (int type : {1, TMP_STO_SPILL}) {
    SCOPED_TRACE(type);
    Store* s = create_tmp_store(0, type, 0, 0, -1);
    Buffer* b = lock_cached_space_buff(s->space_id, s->chunk_no * blks_per_chunk(), LOCK_S);
    EXPECT_EQ(b != nullptr, type == 1);
    if (b) unlock_buff(b, REUSE_FIRST);
    drop_tmp_store(s->store_no);
  }
}

// Both spaces already have the size set as the limit, so creation fails once their chunks are used
// up. The bound of 100 stops the loop if the limit is not applied.
TEST_F(TmpTest, NoChunkGives47AndTheRecordIsNotLost) {
  Tablespace* small = make_space("SMALL", TEMP_SPACE, 64);
  ASSERT_NE(small, nullptr);
  g_max_temp_space_size = 64;  // neither space may grow
  std::vector<Store*> all;
  int err = 0;
  while (!err) {
    err = raised([&] { all.push_back(create_tmp_store(0, 1, 0, 0, -1)); });
    ASSERT_LT(all.size(), 100u);
  }
  EXPECT_EQ(err, 47);
  EXPECT_NE(trace().find("append temp dataspace failed,temp dataspace"), std::string::npos);
  EXPECT_EQ(tmp_store_in_use(), static_cast<int64_t>(all.size()));
  // Asking for space 0 needs no chunk, so this creation succeeds in full spaces and shows which
  // number comes next. With n stores made, numbers 0 to n - 1 are taken, and the failed creation
  // must have returned number n.
  uint32_t next = create_tmp_store(0, 1, 0, 0, 0)->store_no;
  EXPECT_EQ(next, 0xC0000000u + all.size()) << "the number of the failed creation is used again";
}

TEST_F(TmpTest, SpillWriteThatCannotGrowFailsWithoutLeavingAStore) {
  start_maint();  // a chunk is larger than the pool
  g_max_temp_space_size = 128;  // the space grows once, then no more
  std::vector<Store*> filler;
  while (!raised([&] { filler.push_back(create_tmp_store(0, 1, 0, 0, -1)); })) ASSERT_LT(filler.size(), 100u);
  ASSERT_GE(filler.size(), 2u);
  // Two records go back with their chunks: room for a file of two stores.
  drop_tmp_store(filler.back()->store_no);
  filler.pop_back();
  drop_tmp_store(filler.back()->store_no);
  filler.pop_back();
  int64_t others = tmp_store_in_use();

  VFile* f = create_vfile(false);
  std::vector<char> chunk(g_chunk_size, 'g');
  vf_write(f, chunk.data(), chunk.size());
  ASSERT_EQ(f->capacity, 2 * int64_t{g_chunk_size});
  ASSERT_EQ(tmp_store_in_use(), others + 2);
  // The file holds one chunk and has room for two. Another chunk would end exactly at the
  // capacity, which calls for a third store before any byte is copied, and there is none to be
  // had.
  int err = raised([&] { vf_write(f, chunk.data(), chunk.size()); });
  EXPECT_TRUE(err == 47 || err == 974) << err;
  EXPECT_NE(trace().find("append temp dataspace failed,temp dataspace"), std::string::npos);
  EXPECT_EQ(f->size, g_chunk_size) << "nothing written by the refused write";
  EXPECT_EQ(f->capacity, 2 * int64_t{g_chunk_size});
  EXPECT_EQ(tmp_store_in_use(), others + 2) << "the failed growth left no store";
  EXPECT_EQ(held(), 0);

  // The failing task's cleanup list deletes the file.
  release_failed_task(curr_thd());
  EXPECT_EQ(tmp_store_in_use(), others);
  for (Store* s : filler) drop_tmp_store(s->store_no);
  EXPECT_EQ(tmp_store_in_use(), 0);
}

// ---- Temporary global stores.

TEST_F(TmpTest, TempGlobalStoresNumberReuseAndTruncate) {
  uint32_t head = create_gstore(77, 1, 1);
  ASSERT_EQ(head, 0xC0000000u);
  uint32_t n2 = append_gstore(head, head, nullptr);
  uint32_t n3 = append_gstore(head, n2, nullptr);
  GStore r;
  ASSERT_TRUE(get_gstore(head, r));
  // The head's link_no names the tail, so appending does not have to walk the list.
  EXPECT_EQ(r.link_no, n3);
  EXPECT_TRUE(gsto_is_head(r));
  EXPECT_EQ(gsto_kind(r), 1);
  uint16_t node;
  uint32_t store, split;
  get_major_info(n2, node, store, split);
  EXPECT_EQ(node, my_node_id());
  EXPECT_NE(get_tmp_store(store), nullptr);

  drop_gstores(head);
  EXPECT_FALSE(get_gstore(n2, r)) << "a freed number has no record";
  EXPECT_EQ(tmp_store_in_use(), 0);
  uint32_t again[3];
  // Freed numbers are handed out last in, first out. The list was dropped from head to tail, so
  // the tail's number n3 comes back first and the head's last.
  for (uint32_t& n : again) n = create_gstore(78, 1, 1);
  EXPECT_EQ(again[0], n3);
  EXPECT_EQ(again[1], n2);
  EXPECT_EQ(again[2], head);
  EXPECT_EQ(get_tmp_gstore(0xC0000400u), nullptr) << "beyond the blocks made";

  // Truncating a list of one keeps the number and empties the store.
  GStore* one = get_tmp_gstore(again[0]);
  Store* s = get_tmp_store(one->store_no[0]);
  // Gives the store visible traces of use, a hot block number and 16 non-zero bytes. Truncation
  // must reset both while the number and its store stay the same.
  s->hot_blk_no = 5;
  Buffer* b = latch_store_blk(s, 0, LOCK_X);
  memset(reinterpret_cast<char*>(b->block) + 100, 0x5A, 16);
  unlock_buff(b, REUSE_FIRST);
  truncate_gstores(again[0]);
  ASSERT_EQ(get_tmp_gstore(again[0]), one);
  EXPECT_EQ(one->store_no[0], s->store_no);
  EXPECT_EQ(s->hot_blk_no, -1);
  b = latch_store_blk(s, 0, LOCK_S);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b->block)[100], 0);
  unlock_buff(b, REUSE_FIRST);
}

// ---- Spill files.

TEST_F(TmpTest, SeekClampsAndExactChunkWriteGrowsFirst) {
  start_maint();  // a chunk is larger than the pool
  VFile* f = create_vfile(false);
  vf_write(f, "0123456789", 10);
  struct Case {
    int64_t off;
    int whence;
    int64_t want;
  } cases[] = {{100, 0, 10}, {-100, 1, 0}, {-4, 2, 6}, {3, 1, 9}, {5, 7, 9}};
  // The seeks build on each other, so their order matters. With 10 bytes, 100 from the start is
  // clamped to 10, back 100 gives 0, 4 before the end is 6, and 3 further is 9. Whence 7 is
  // unknown and leaves the position at 9.
  for (const Case& c : cases) EXPECT_EQ(vf_seek(f, c.off, c.whence), c.want) << c.off << "," << c.whence;
  // Zeroed so that the 4 bytes read are followed by a terminator and can be compared as a string.
  char got[8] = {};
  vf_seek(f, -4, 2);
  EXPECT_EQ(vf_read(f, got, 8), 4);
  EXPECT_STREQ(got, "6789");
  EXPECT_EQ(vf_read(f, got, 8), 0);
  delete_vfile(f);

  f = create_vfile(false);
  std::vector<char> chunk(g_chunk_size, 'c');
  EXPECT_EQ(vf_write(f, chunk.data(), chunk.size()), g_chunk_size);
  // A write that ends exactly at the capacity already adds the next store, so one full chunk
  // leaves room for two.
  EXPECT_EQ(f->capacity, 2 * int64_t{g_chunk_size});
  EXPECT_EQ(f->size, g_chunk_size);
  EXPECT_EQ(held(), 0) << "no large block stays latched without the keep flag";
  delete_vfile(f);
  EXPECT_EQ(tmp_store_in_use(), 0);
}

// The test builds its own image of the file next to it, with each record as a 16-bit length, the
// bytes, and the length again. The trailing length is what lets a reader go backward.
TEST_F(TmpTest, RecordsPastTwoChunksReadForwardBackwardAndByPosition) {
  start_maint();  // the data is larger than the pool
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "release");
    VFile* f = create_vfile(keep);
    // Fixed seeds make a failing run repeatable, and the two rounds get different record lengths.
    std::mt19937 rnd(keep ? 7 : 8);
    std::vector<std::string> recs;
    std::vector<int64_t> at;
    std::string image;
    // More than two chunks plus three large blocks, so that records lie across the borders of
    // blocks and stores.
    while (static_cast<int64_t>(image.size()) < 2 * int64_t{g_chunk_size} + 3 * g_lblk_size) {
      std::string r(1 + rnd() % 9000, '\0');
      for (char& ch : r) ch = static_cast<char>(rnd());
      at.push_back(vf_write_rec(f, r.data(), static_cast<int>(r.size())));
      ASSERT_EQ(at.back(), static_cast<int64_t>(image.size()));
      uint16_t n = static_cast<uint16_t>(r.size());
      image.append(reinterpret_cast<char*>(&n), 2).append(r).append(reinterpret_cast<char*>(&n), 2);
      recs.push_back(r);
      if (!keep) {
        ASSERT_EQ(held(), 0);
      }
    }
    ASSERT_EQ(f->size, static_cast<int64_t>(image.size()));
    vf_release_buff(f);
    QVVar v{};
    vf_seek(f, 0, 0);
    for (const std::string& r : recs) {
      ASSERT_EQ(vf_read_row(f, &v), 1);
      ASSERT_EQ(std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v)), r);
    }
    EXPECT_EQ(vf_read_row(f, &v), 0);
    // The forward pass left the position at the end of the file, where the backward pass has to
    // begin. It returns the records in reverse until the start is reached.
    for (size_t i = recs.size(); i-- > 0;) {
      ASSERT_EQ(vf_back_read_row(f, &v), 1);
      ASSERT_EQ(std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v)), recs[i]);
    }
    EXPECT_EQ(vf_back_read_row(f, &v), 0);
    for (int k = 0; k < 200; k++) {
      size_t i = rnd() % recs.size();
      ASSERT_EQ(vf_pread_row(f, at[i], &v), 1);
      ASSERT_EQ(std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v)), recs[i]);
    }
    EXPECT_EQ(vf_skip_row(f, at[5], 1), at[6]);
    EXPECT_EQ(vf_skip_row(f, at[6], -1), at[5]);
    EXPECT_EQ(vf_skip_row(f, 0, -1), -1);
    std::string raw(image.size(), '\0');
    vf_seek(f, 0, 0);
    // Asks for 10 bytes more than the buffer holds, so the read must stop at the end of the file
    // and return the true size.
    EXPECT_EQ(vf_read(f, raw.data(), raw.size() + 10), static_cast<int64_t>(image.size()));
    EXPECT_TRUE(raw == image);
    // Writing in the middle overwrites in place.
    vf_seek(f, 5, 0);
    vf_write(f, "XY", 2);
    // The same change is made to the image, and the size check below shows that the overwrite did
    // not lengthen the file.
    image.replace(5, 2, "XY");
    vf_seek(f, 0, 0);
    vf_read(f, raw.data(), raw.size());
    EXPECT_TRUE(raw == image);
    EXPECT_EQ(f->size, static_cast<int64_t>(image.size()));
    delete_vfile(f);
    EXPECT_EQ(held(), 0);
  }
  EXPECT_EQ(tmp_store_in_use(), 0);
}

// The calls ending in 1 use a single length word before the data; the others repeat it behind.
// Both kinds must leave the caller's cell unchanged when no record can be returned.
TEST_F(TmpTest, RecordFramingEdges) {
  VFile* f = create_vfile(false);
  char five[5] = {1, 2, 3, 4, 5}, nine[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  vf_write_rec1(f, five, 5);
  vf_write_rec1(f, nine, 9);
  vf_seek(f, 0, 0);
  QVVar v{};
  ASSERT_EQ(vf_read_row1(f, &v), 1);
  EXPECT_FALSE(v.len & VAR_OUTLINE) << "five bytes stay in the cell";
  EXPECT_EQ(memcmp(var_bytes(&v), five, 5), 0);
  ASSERT_EQ(vf_read_row1(f, &v), 1);
  EXPECT_TRUE(v.len & VAR_OUTLINE) << "nine bytes use the cell's buffer";
  EXPECT_EQ(memcmp(var_bytes(&v), nine, 9), 0);
  uint32_t before = v.len;
  EXPECT_EQ(vf_read_row1(f, &v), 0);
  EXPECT_EQ(v.len, before) << "the cell is untouched at the end";
  // Two length bytes and five data bytes make 7, with no trailing word.
  EXPECT_EQ(vf_skip_row1(f, 0, 1), 7);
  delete_vfile(f);

  // A damaged trailing word ends the two-word sequence; the cell keeps its value.
  f = create_vfile(false);
  vf_write_rec(f, five, 5);
  int64_t second = vf_write_rec(f, nine, 9);
  // The first record takes 2 + 5 + 2 = 9 bytes, so the second starts at 9. Its trailing word lies
  // behind its own length word and nine bytes, at 9 + 2 + 9 = 20.
  vf_seek(f, second + 2 + 9, 0);
  uint16_t bad = 3;
  vf_write(f, &bad, 2);
  vf_seek(f, 0, 0);
  ASSERT_EQ(vf_read_row(f, &v), 1);
  before = v.len;
  EXPECT_EQ(vf_read_row(f, &v), 0);
  EXPECT_EQ(v.len, before);

  // A record longer than the 16-bit length word is refused before any byte.
  std::vector<char> big(65536, 'b');
  int64_t size = f->size;
  // The largest length that fits in 16 bits is 65535, so 65536 is one too many and would be stored
  // as 0.
  EXPECT_EQ(raised([&] { vf_write_rec(f, big.data(), 65536); }), 230);
  EXPECT_EQ(f->size, size);
  EXPECT_EQ(held(), 0);
  delete_vfile(f);
}

TEST_F(TmpTest, UnreadableOrUnwrittenLargeBlockRaises329) {
  start_maint();
  // A failed read, or a failed write-back whose block then left the pool:
  // the data at the start of the file is gone, and reading it must say so
  // rather than hand back what the disk holds.
  for (IoOp op : {IO_READ, IO_WRITE}) {
    SCOPED_TRACE(op == IO_READ ? "read fault" : "write fault");
    // The write fault must be in place before the data is written, while the read fault comes
    // after it, so that only the later read fails.
    if (op == IO_WRITE) io_fault_add(IoFault{IO_WRITE, FAULT_EIO});
    VFile* f = create_vfile(false);
    std::vector<char> data(3 * int64_t{g_chunk_size} / 2, 'd');
    vf_write(f, data.data(), data.size());  // more than the pool: the start is written and evicted
    // Running write-backs have to end before the fault is cleared, or the last of them could still
    // succeed.
    wait_wb_finish();
    io_fault_clear();
    if (op == IO_READ) io_fault_add(IoFault{IO_READ, FAULT_EIO});
    vf_seek(f, 0, 0);
    char c;
    int err = raised([&] { vf_read(f, &c, 1); });
    io_fault_clear();
    EXPECT_EQ(err, 329);
    EXPECT_EQ(held(), 0);
    delete_vfile(f);
    EXPECT_EQ(tmp_store_in_use(), 0);
    // The next file reuses the chunk, which reads back what it wrote.
    f = create_vfile(false);
    vf_write(f, "e", 1);
    vf_seek(f, 0, 0);
    EXPECT_EQ(vf_read(f, &c, 1), 1);
    EXPECT_EQ(c, 'e');
    delete_vfile(f);
  }
}

TEST_F(TmpTest, FailedTaskDeletesItsSpillFilesAndAHandedOnFileStays) {
  VFile* kept = create_vfile(true);
  VFile* handed = create_vfile(false);
  vf_write(kept, "abc", 3);
  vf_write(handed, "xyz", 3);
  ASSERT_EQ(held(), 1) << "the keep flag holds the block";
  // Takes the file off this thread's cleanup list, so the failure below deletes only kept. Until
  // another thread links it, no list will delete it.
  vf_unlink(handed);
  release_failed_task(curr_thd());
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(tmp_store_in_use(), 1) << "only the handed-on file is left";
  // The receiver claims it, then fails in turn.
  std::thread([&] {
    qvtest::ThdScope t;
    // Puts the file on the receiver's own list. Reading it first shows that the sender's failure
    // left its data alone, and the receiver's cleanup then removes it.
    vf_link(handed);
    char got[3];
    vf_seek(handed, 0, 0);
    vf_read(handed, got, 3);
    EXPECT_EQ(memcmp(got, "xyz", 3), 0);
    release_failed_task(curr_thd());
  }).join();
  EXPECT_EQ(tmp_store_in_use(), 0);
  LbuffInfo i = get_lbuff_info();
  EXPECT_EQ(i.hashed, 0) << "the dropped stores gave their large blocks back";
  EXPECT_EQ(i.free, i.total);
}

// Spill data goes through the large-block pool and not through the table cache. Two chunks of it
// must leave block 7 cached at the very same buffer, which the pointer comparison checks.
TEST_F(TmpTest, SpillTrafficLeavesTableBlocksCached) {
  start_maint();
  int sp = temp_->space_id;
  Buffer* t = lock_space_buff(sp, 7, LOCK_X, BUF_NEW);
  unlock_buff(t, REUSE_FIRST);
  VFile* f = create_vfile(false);
  std::vector<char> data(2 * int64_t{g_chunk_size}, 's');
  vf_write(f, data.data(), data.size());
  Buffer* again = lock_cached_space_buff(sp, 7, LOCK_S);
  EXPECT_EQ(again, t);
  if (again) unlock_buff(again, REUSE_FIRST);
  delete_vfile(f);
}

}  // namespace

// ---- Files kept for another node's request.

TEST_F(TmpTest, AKeptFileIsNamedByAKeyTakenOnceAndOffTheCleanupList) {
  VFile* f = create_vfile(false);
  vf_write(f, "rows", 4);
  int64_t used = tmp_store_in_use();
  uint64_t key = vf_keep(f);
  EXPECT_NE(key, 0u);
  // Kept, it is no longer the thread's: a failed task's cleanup leaves it.
  release_failed_task(curr_thd());
  EXPECT_EQ(tmp_store_in_use(), used);
  // The wrong keys are zero, the right key with its upper half changed, the right key with its
  // lowest bit flipped, and a bare table size. None may return the file or use up its entry.
  for (uint64_t wrong : {uint64_t{0}, key + (uint64_t{1} << 32), key ^ 1, uint64_t{VF_KEPT_MAX}})
    EXPECT_EQ(vf_take_kept(wrong), nullptr) << std::hex << wrong;
  EXPECT_EQ(vf_take_kept(key), f);
  EXPECT_EQ(vf_take_kept(key), nullptr) << "a key names its file once";
  // The taker's cleanup list holds it again.
  release_failed_task(curr_thd());
  EXPECT_LT(tmp_store_in_use(), used);

  // A full table refuses the next file (64), which stays the caller's.
  std::vector<uint64_t> keys;
  // The table stores pointers only, so empty records will do. The earlier file was already taken
  // out, which leaves all VF_KEPT_MAX entries for these.
  std::vector<VFile> recs(VF_KEPT_MAX + 1);
  for (int i = 0; i < VF_KEPT_MAX; i++) keys.push_back(vf_keep(&recs[i]));
  EXPECT_EQ(raised([&] { vf_keep(&recs[VF_KEPT_MAX]); }), 64);
  std::sort(keys.begin(), keys.end());
  // After sorting, equal keys would be neighbours and unique() would shorten the range, so
  // reaching the end proves all keys distinct.
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  for (uint64_t k : keys) {
    VFile* x = vf_take_kept(k);
    ASSERT_NE(x, nullptr);
    // Taking a file puts it on this thread's cleanup list. These records live in a local vector,
    // so they have to come off again before it is destroyed.
    vf_unlink(x);
  }
}

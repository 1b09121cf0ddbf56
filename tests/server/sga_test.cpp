// System global area: pool size, bump allocation inside blocks, the
// large-request bypass and its limit, reuse after reset, the cleanup list,
// and the borrowing rules of the buffer cache.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/sga.h"
#include "server/thd.h"

namespace {

int64_t fake_now = 1000;

class Sga : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(static_cast<void*>(&thd), 0, sizeof thd);
    thd.cleanup_list.next = thd.cleanup_list.prev = &thd.cleanup_list;
    thd.cur_mem = g_mem;
    pthread_setspecific(_curr_thd_key, &thd);
    fake_now = 1000;
    g_sga_clock = [] { return fake_now; };
    g_block_size = 8192;
    g_ena_share_sga = true;
    g_max_hash_mem = 32;
    g_shrink_buff_mem = nullptr;
    init_sga_mgr(64);
    init_sga_ctl(&ctl);
  }
  void TearDown() override {
    free_sga_mems(&ctl);
    pthread_setspecific(_curr_thd_key, nullptr);
  }
  int cleanup_len() const {
    int n = 0;
    for (CleanupEntry* e = thd.cleanup_list.next; e != &thd.cleanup_list; e = e->next) n++;
    return n;
  }
  struct Info {
    int32_t cur, free, peak, blk;
  };
  static Info info() {
    Info i;
    get_sga_mem_info(&i.cur, &i.free, &i.peak, &i.blk);
    return i;
  }
  Thd thd;
  SGACtl ctl;
};

TEST_F(Sga, PoolSizeAndDerivedBounds) {
  struct Case {
    bool share;
    int mb;
    int32_t blk, blocks, mlen, once;
  } cases[] = {
      {true, 128, 8192, 16384, 5461, 4096},
      {true, 100, 8192, 16384, 5461, 4096},
      {false, 64, 262144, 256, 174762, 128},
  };
  for (const Case& c : cases) {
    g_ena_share_sga = c.share;
    init_sga_mgr(c.mb);
    Info i = info();
    EXPECT_EQ(i.blk, c.blk) << c.mb;
    EXPECT_EQ(i.cur, c.blocks) << c.mb;
    EXPECT_EQ(i.free, c.blocks) << c.mb;
    EXPECT_EQ(max_sga_mlen, c.mlen);
    EXPECT_EQ(max_sga_once, c.once);
  }
}

TEST_F(Sga, SmallRequestsFillABlockBeforeTakingTheNext) {
  char* first = static_cast<char*>(alloc_sga_mem(&ctl, 5));  // rounded to 8
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < 1019; i++) ASSERT_EQ(alloc_sga_mem(&ctl, 8), first + 8 * i) << i;
  EXPECT_EQ(ctl.blk_num, 1);
  EXPECT_EQ(info().free, 8191);
  char* next = static_cast<char*>(alloc_sga_mem(&ctl, 8));
  EXPECT_EQ(ctl.blk_num, 2);
  EXPECT_NE(next, first + 8 * 1019);
  EXPECT_EQ(cleanup_len(), 2);

  free_sga_mems(&ctl);
  EXPECT_EQ(cleanup_len(), 0);
  Info i = info();
  EXPECT_EQ(i.free, 8192);
  EXPECT_EQ(i.peak, 2);
}

TEST_F(Sga, RequestsFromTwoThirdsOfABlockBypassTheBlocks) {
  EXPECT_NE(alloc_sga_mem(&ctl, 5456), nullptr);
  EXPECT_EQ(ctl.blk_num, 1);
  EXPECT_EQ(ctl.large_bytes, 0u);
  EXPECT_NE(alloc_sga_mem(&ctl, 5457), nullptr);  // 5464 after rounding
  EXPECT_EQ(ctl.blk_num, 1);
  EXPECT_EQ(ctl.large_bytes, 5464u);

  // Half of max_hash_mem (16 MB) ends large requests until a reset.
  reset_sga_mems(&ctl);
  EXPECT_NE(alloc_sga_mem(&ctl, 15u << 20), nullptr);
  EXPECT_EQ(alloc_sga_mem(&ctl, 1u << 20), nullptr);
  EXPECT_EQ(alloc_sga_mem(&ctl, 8000), nullptr);
  reset_sga_mems(&ctl);
  EXPECT_NE(alloc_sga_mem(&ctl, 8000), nullptr);
}

TEST_F(Sga, ResetReusesTheBlocksOldestFirst) {
  std::vector<void*> firsts;
  for (int b = 0; b < 3; b++) {
    firsts.push_back(alloc_sga_mem(&ctl, 5000));
  }
  ASSERT_EQ(ctl.blk_num, 3);
  int32_t free_before = info().free;
  reset_sga_mems(&ctl);
  for (int b = 0; b < 3; b++) EXPECT_EQ(alloc_sga_mem(&ctl, 5000), firsts[b]) << b;
  EXPECT_EQ(info().free, free_before);
  EXPECT_NE(alloc_sga_mem(&ctl, 5000), nullptr);
  EXPECT_EQ(info().free, free_before - 1);
}

// Blocks come in address order until every one was taken once; then the
// one freed longest ago comes first.
TEST_F(Sga, FreshBlocksInAddressOrderThenTheOldestFreed) {
  g_max_hash_mem = 64;  // one handle may take the whole pool of 8192 blocks
  init_sga_mgr(64);
  init_sga_ctl(&ctl);
  char* first = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < 8192; i++) ASSERT_EQ(alloc_sga_mem(&ctl, 5000), first + 8192 * i) << i;
  EXPECT_EQ(alloc_sga_mem(&ctl, 5000), nullptr);
  EXPECT_EQ(info().free, 0);
  free_sga_mems(&ctl);  // the first block taken goes back first
  EXPECT_EQ(info().free, 8192);
  EXPECT_EQ(alloc_sga_mem(&ctl, 5000), first);
  EXPECT_EQ(alloc_sga_mem(&ctl, 5000), first + 8192);
}

TEST_F(Sga, HandleLimitAndFailedTaskRelease) {
  g_max_hash_mem = 1;  // 128 blocks of 8 KB per handle
  init_sga_mgr(64);
  for (int i = 0; i < 128; i++) ASSERT_NE(alloc_sga_mem(&ctl, 5000), nullptr) << i;
  EXPECT_EQ(alloc_sga_mem(&ctl, 5000), nullptr);
  // A failed task runs the release functions of its cleanup list.
  int32_t free_before = info().free;
  while (thd.cleanup_list.next != &thd.cleanup_list) {
    CleanupEntry* e = thd.cleanup_list.next;
    thd.cleanup_list.next = e->next;
    e->next->prev = &thd.cleanup_list;
    e->release(e);
  }
  EXPECT_EQ(info().free, free_before + 128);
  init_sga_ctl(&ctl);  // the handle is abandoned with the task
}

TEST_F(Sga, BorrowingKeepsAReserveAndWaitsAfterAShortage) {
  g_max_hash_mem = 64;  // one handle may hold the whole pool
  init_sga_mgr(64);     // 8192 blocks
  EXPECT_EQ(borrow_sga_blk(), nullptr);  // start counts as a shortage 120 s ago
  fake_now++;
  void* b = borrow_sga_blk();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(info().cur, 8191);
  return_sga_blk(b);
  EXPECT_EQ(info().cur, 8192);

  // At most a quarter of the pool is lent at once.
  std::vector<void*> lent;
  while (void* p = borrow_sga_blk()) lent.push_back(p);
  EXPECT_EQ(lent.size(), size_t{8192 / SGA_LEND_DEN});
  for (void* p : lent) return_sga_blk(p);
  lent.clear();

  // Held down to 201 free blocks: one more may be lent, then none.
  while (info().free > 201) ASSERT_NE(alloc_sga_mem(&ctl, 5000), nullptr);
  lent.push_back(borrow_sga_blk());
  EXPECT_NE(lent.back(), nullptr);
  EXPECT_EQ(borrow_sga_blk(), nullptr);
  EXPECT_EQ(info().free, 200);

  // A shortage takes buffer blocks back while below the set-up count, and
  // blocks lending for 120 s.
  static std::vector<void*>* pool = &lent;
  g_shrink_buff_mem = [] {
    if (pool->empty()) return static_cast<void*>(nullptr);
    void* p = pool->back();
    pool->pop_back();
    return p;
  };
  for (int i = 0; i < 200; i++) ASSERT_NE(alloc_sga_mem(&ctl, 5000), nullptr);
  int32_t cur = info().cur;
  fake_now = 5000;
  EXPECT_NE(alloc_sga_mem(&ctl, 5000), nullptr);  // from the buffer cache
  EXPECT_EQ(info().cur, cur + 1);
  free_sga_mems(&ctl);
  EXPECT_EQ(borrow_sga_blk(), nullptr);
  fake_now = 5120;
  EXPECT_EQ(borrow_sga_blk(), nullptr);
  fake_now = 5121;
  EXPECT_NE(borrow_sga_blk(), nullptr);
}

// An idle pool gives its pages back: all of them when nothing is held or
// lent (blocks are then cut afresh, as after the start), else the pages of
// its free blocks past their headers; blocks taken afterwards work as before.
TEST_F(Sga, IdlePoolGivesItsPagesBack) {
  auto* p = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
  ASSERT_NE(p, nullptr);
  memset(p, 7, 5000);
  free_sga_mems(&ctl);
  int32_t free_before = info().free;
  give_back_idle_sga();
  EXPECT_EQ(info().free, free_before);
  auto* again = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
  EXPECT_EQ(again, p) << "the first block is cut afresh";
  EXPECT_EQ(again[4999], 0) << "its pages went back";
  again[4999] = 1;

  // A block held and one lent: a free block keeps its place on the list and
  // its header, and loses the pages past it.
  SGACtl second;
  init_sga_ctl(&second);
  auto* q = static_cast<char*>(alloc_sga_mem(&second, 5000));
  ASSERT_NE(q, nullptr);
  memset(q, 9, 5000);
  free_sga_mems(&second);
  fake_now++;
  void* lent = borrow_sga_blk();
  ASSERT_NE(lent, nullptr);
  int32_t free_now = info().free;
  give_back_idle_sga();
  EXPECT_EQ(info().free, free_now);
  EXPECT_EQ(q[4999], 0);
  EXPECT_EQ(again[4999], 1) << "a held block is not touched";
  return_sga_blk(lent);
}

// At the end of a piece of work: a small one gives nothing back; one that
// freed 16 MB of blocks gives their pages back, each block keeping its place
// in the count and its header, a held block untouched; with nothing held or
// lent the whole pool is cut afresh.
TEST_F(Sga, PieceThatFreedMuchGivesItsPagesBack) {
  give_back_sga_after_piece();  // what earlier tests freed on this thread
  auto* small = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
  ASSERT_NE(small, nullptr);
  memset(small, 7, 5000);
  free_sga_mems(&ctl);
  give_back_sga_after_piece();
  EXPECT_EQ(small[4999], 7) << "one block freed: kept as it is";

  SGACtl held;
  init_sga_ctl(&held);
  auto* h = static_cast<char*>(alloc_sga_mem(&held, 5000));
  ASSERT_NE(h, nullptr);
  memset(h, 3, 5000);
  const int kBlocks = static_cast<int>((16 << 20) / 8192) + 10;
  std::vector<char*> blocks;
  for (int i = 0; i < kBlocks; i++) {
    auto* p = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
    ASSERT_NE(p, nullptr) << i;
    memset(p, 9, 5000);
    blocks.push_back(p);
  }
  free_sga_mems(&ctl);
  int32_t free_before = info().free;
  give_back_sga_after_piece();
  EXPECT_EQ(info().free, free_before);
  int kept = 0;
  for (char* p : blocks) kept += p[4999] != 0;
  EXPECT_EQ(kept, 0) << "every freed block lost the pages past its header";
  EXPECT_EQ(h[4999], 3) << "a held block is not touched";
  // Each block is still free once and can be taken again.
  for (int i = 0; i < kBlocks; i++) ASSERT_NE(alloc_sga_mem(&ctl, 5000), nullptr) << i;
  free_sga_mems(&ctl);
  free_sga_mems(&held);

  // Nothing held or lent: the pool is cut afresh from its first block.
  give_back_sga_after_piece();
  auto* first = static_cast<char*>(alloc_sga_mem(&ctl, 5000));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[4999], 0);
  for (char* p : blocks) EXPECT_GE(p, first);
  EXPECT_EQ(info().free, info().cur - 1);
}

TEST_F(Sga, NoSharingMeansNoBufferBlocks) {
  g_ena_share_sga = false;
  g_max_hash_mem = 1024;
  init_sga_mgr(64);  // 256 blocks of 256 KB
  static int asked = 0;
  g_shrink_buff_mem = [] {
    asked++;
    return static_cast<void*>(nullptr);
  };
  for (int i = 0; i < 256; i++) ASSERT_NE(alloc_sga_mem(&ctl, 150000), nullptr);
  EXPECT_EQ(alloc_sga_mem(&ctl, 150000), nullptr);
  EXPECT_EQ(asked, 0);
}

}  // namespace

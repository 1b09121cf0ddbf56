// Memory contexts: bins and boundary tags of BinMem, big blocks, realloc
// rules, reset and clear, LinkMem, the owner-header helpers and the heap cap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/heap_trim.h"
#include "server/mem.h"
#include "server/mem_limit.h"
#include "tests/support/runtime.h"

namespace {

constexpr uint32_t kChunk = 64 * 1024;

struct ChunkWords {
  uint32_t prev_size, size_flags;
};
ChunkWords words(void* block) {
  ChunkWords w;
  memcpy(&w, static_cast<char*>(block) - 8, 8);
  return w;
}
uint32_t chunk_size(void* block) { return words(block).size_flags & ~7u; }

class BinMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::start_runtime();
    init_bin_mem(&m, kChunk, locked(), nullptr);
  }
  void TearDown() override { m.head.clear(&m.head); }
  virtual bool locked() const { return false; }
  void* alloc(uint32_t n) { return m.head.alloc(&m.head, n); }
  void* realloc(void* p, uint32_t n) { return m.head.realloc(&m.head, p, n); }
  void free(void* p) { m.head.free(&m.head, p); }
  void random_mix(bool with_realloc);
  BinMem m;
};

TEST(BinIndex, FollowsTheSizeTable) {
  struct Case {
    uint32_t size, bin;
  } cases[] = {{16, 2},      {504, 63},     {512, 64},     {2552, 95},    {2560, 96},
               {10744, 111}, {10752, 112},  {43512, 120},  {43520, 120},  {174584, 124},
               {174592, 124}, {698872, 126}, {698880, 126}, {1u << 30, 126}};
  for (const Case& c : cases) EXPECT_EQ(bin_mem_bin_index(c.size), c.bin) << "size " << c.size;
}

TEST_F(BinMemTest, ChunkSizesAndSplitting) {
  struct Case {
    uint32_t request, chunk;
  } cases[] = {{0, 24}, {1, 24}, {8, 24}, {9, 32}, {100, 120}, {488, 504}, {1000, 1016}};
  for (const Case& c : cases) {
    void* p = alloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunk_size(p), c.chunk) << "request " << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  }
  EXPECT_EQ(bin_mem_drawn(&m), kChunk);  // all from one arena block
}

TEST_F(BinMemTest, FreedChunkIsReusedFromItsExactBin) {
  void* a = alloc(100);
  void* guard = alloc(100);  // keeps a from merging with the arena's tail
  free(a);
  EXPECT_EQ(alloc(100), a);
  // One size class up is used whole (8 bytes larger).
  free(a);
  void* b = alloc(92);
  EXPECT_EQ(b, a);
  EXPECT_EQ(chunk_size(b), 120u);
  (void)guard;
}

TEST_F(BinMemTest, MergedChunkMovesToTheBinOfItsNewSize) {
  void* a = alloc(80);  // chunk 96, bin 12
  void* b = alloc(80);
  void* guard = alloc(100);
  free(a);
  free(b);  // a and b: one chunk of 192 bytes, bin 24
  EXPECT_NE(alloc(80), a) << "bin 12 should be empty";
  EXPECT_EQ(alloc(176), a) << "the merged chunk should be in bin 24";
  (void)guard;
}

TEST_F(BinMemTest, FreeMergesBothNeighboursAndKeepsLastArena) {
  void* a = alloc(1000);
  void* b = alloc(1000);
  void* c = alloc(1000);
  free(a);
  free(c);
  free(b);  // merges with a before and c (and the tail) after
  void* whole = alloc(kChunk - 64);
  EXPECT_EQ(whole, a) << "the arena block should be one free chunk again";
  EXPECT_EQ(bin_mem_drawn(&m), kChunk);
}

// With the exact bins and bin 0 empty, allocation scans the size bins upward
// and takes the first fit; bins emptied earlier or refilled later must not
// mislead the scan.
TEST_F(BinMemTest, BinScanTakesLowestFittingBin) {
  void* a = alloc(1000);  // chunk 1016, bin 71
  alloc(100);
  void* b = alloc(3000);  // chunk 3016, bin 96
  alloc(100);
  alloc(kChunk - 1016 - 120 - 3016 - 120 - 16);  // takes the rest of the arena whole
  free(a);
  free(b);
  EXPECT_EQ(alloc(200), a) << "scan from bin 29 should stop at bin 71";
  EXPECT_EQ(alloc(1500), b) << "scan from bin 80 should stop at bin 96";
  // a's tail (800 bytes) and b's tail (1496) cannot hold 1520 bytes: bin 96
  // is empty now and a new arena is drawn.
  void* c = alloc(1500);
  EXPECT_EQ(bin_mem_drawn(&m), 2ull * kChunk);
  alloc(kChunk - 1520 - 16);  // empties bin 0 again
  free(b);  // merges with its free tail: 3016 bytes back in bin 96
  EXPECT_EQ(alloc(1500), b) << "a refilled bin must be found again";
  EXPECT_EQ(bin_mem_drawn(&m), 2ull * kChunk);
  (void)c;
}

TEST_F(BinMemTest, SecondArenaIsReleasedWhenWhollyFree) {
  void* first = alloc(kChunk / 2);
  void* second = alloc(kChunk / 2);  // does not fit beside the first
  EXPECT_EQ(bin_mem_drawn(&m), 2ull * kChunk);
  free(second);
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk});
  free(first);  // the last arena block stays
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk});
}

TEST_F(BinMemTest, BigBlocksAtTheArenaLimit) {
  // Chunk size S = n + 16 rounded up; S >= C - 24 makes a big block.
  uint32_t big_n = kChunk - 24 - 16;
  void* big = alloc(big_n);
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk - 24});
  void* arena = alloc(big_n - 8);
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk - 24} + kChunk);
  memset(big, 0xab, big_n);
  void* grown = realloc(big, 4 * kChunk);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[big_n - 1], 0xab);
  free(grown);
  free(arena);
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk});
}

TEST_F(BinMemTest, ReallocRules) {
  void* a = alloc(200);
  void* b = alloc(200);
  void* guard = alloc(200);
  memset(b, 7, 200);
  // Shrinking by less than 24 bytes keeps the chunk; by more splits it.
  EXPECT_EQ(realloc(b, 190), b);
  EXPECT_EQ(chunk_size(b), 216u);
  EXPECT_EQ(realloc(b, 100), b);
  EXPECT_EQ(chunk_size(b), 120u);
  // Growing into a free predecessor moves the data down.
  free(a);
  void* moved = realloc(b, 250);
  EXPECT_EQ(moved, a);
  EXPECT_EQ(static_cast<char*>(moved)[99], 7);
  // Growing without room moves to a new block and keeps the data.
  void* far = realloc(moved, 5000);
  EXPECT_NE(far, moved);
  EXPECT_EQ(static_cast<char*>(far)[0], 7);
  EXPECT_EQ(static_cast<char*>(far)[99], 7);
  free(far);
  free(guard);
  EXPECT_EQ(realloc(nullptr, 10) != nullptr, true);
}

TEST_F(BinMemTest, ResetReleasesEverythingAndStaysUsable) {
  for (int i = 0; i < 100; ++i) alloc(3000);
  alloc(4 * kChunk);
  EXPECT_GT(bin_mem_drawn(&m), 4ull * kChunk);
  m.head.reset(&m.head);
  EXPECT_EQ(bin_mem_drawn(&m), 0u);
  EXPECT_NE(alloc(10), nullptr);
  EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk});
}

// A limited context refuses the arena, big block or growth that would take
// it past its limit with error 1251 at level 3, then lets an eighth more through before it refuses again; another
// context of the thread, and the context once the limit is lifted, draw
// freely.
TEST_F(BinMemTest, ALimitedContextRefusesDrawsPastItsLimit) {
  constexpr uint64_t kLimit = 1u << 20;  // 16 arenas
  struct Case {
    const char* draw;
    std::function<void()> past;
  };
  void* grown = nullptr;
  uint32_t grown_size = 0;
  const Case cases[] = {
      {"an arena", [this] { alloc(3000); }},
      {"a big block", [this] { alloc(2 * kChunk); }},
      {"a grown big block", [&] { grown = realloc(grown, grown_size += 2 * kChunk); }},
  };
  for (const Case& c : cases) {
    m.head.reset(&m.head);
    grown_size = kChunk;
    grown = alloc(grown_size);
    set_mem_limit(&m, kLimit);
    while (bin_mem_drawn(&m) + 2 * kChunk < kLimit) alloc(3000);
    int refused = 0;
    for (int i = 0; i < 200 && !refused; ++i) {
      try {
        c.past();
      } catch (const QVEx& e) {
        refused = e.err_no;
        EXPECT_EQ(e.level, 3) << c.draw;
      }
    }
    EXPECT_EQ(refused, 1251) << c.draw;
    EXPECT_LE(bin_mem_drawn(&m), kLimit) << c.draw;
    // The reserve after the refusal, then a second refusal.
    uint64_t after = 0;
    try {
      for (int i = 0; i < 200; ++i) alloc(3000);
      ADD_FAILURE() << c.draw << ": no second refusal";
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, 1251) << c.draw;
      after = bin_mem_drawn(&m);
    }
    EXPECT_GT(after, kLimit) << c.draw;
    EXPECT_LE(after, kLimit + kLimit / 8) << c.draw;
    BinMem other;
    init_bin_mem(&other, kChunk, false, nullptr);
    for (int i = 0; i < 400; ++i) other.head.alloc(&other.head, 3000);
    EXPECT_GT(bin_mem_drawn(&other), kLimit) << "another context of the thread";
    other.head.clear(&other.head);
    set_mem_limit(&m, 0);
    for (int i = 0; i < 400; ++i) alloc(3000);
    EXPECT_GT(bin_mem_drawn(&m), kLimit + kLimit / 8) << c.draw << ": lifted";
  }
}

TEST_F(BinMemTest, CorruptBoundaryTagsRaise65) {
  void* a = alloc(100);
  void* b = alloc(100);
  free(a);
  // Double free and a smashed header of a follower are both refused.
  try {
    free(a);
    ADD_FAILURE() << "double free accepted";
  } catch (QVEx& e) {
    EXPECT_EQ(e.err_no, 65);
    EXPECT_EQ(e.level, 3);
  }
  uint32_t bad = 48;
  memcpy(static_cast<char*>(b) - 8, &bad, 4);  // b's previous-size word
  try {
    free(b);
    ADD_FAILURE() << "broken boundary tag accepted";
  } catch (QVEx& e) {
    EXPECT_EQ(e.err_no, 65);
  }
}

// Without realloc, free always merges every free neighbour, so freeing all
// blocks leaves only the last arena; realloc may leave free neighbours
// unmerged by design, so there only the data is checked.
TEST_F(BinMemTest, RandomMixKeepsDataIntact) {
  for (bool with_realloc : {false, true}) {
    SCOPED_TRACE(with_realloc ? "with realloc" : "alloc and free only");
    random_mix(with_realloc);
    if (!with_realloc) {
      EXPECT_EQ(bin_mem_drawn(&m), uint64_t{kChunk});
    }
    m.head.reset(&m.head);
  }
}

void BinMemTest::random_mix(bool with_realloc) {
  std::vector<std::pair<unsigned char*, uint32_t>> live;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345; };
  for (int i = 0; i < 20000; ++i) {
    uint32_t r = next() >> 8;
    if (live.empty() || r % 3 != 0) {
      uint32_t n = 1 + (next() >> 8) % (r % 50 == 0 ? 100000 : 2000);
      auto* p = static_cast<unsigned char*>(alloc(n));
      memset(p, n & 0xff, n);
      live.push_back({p, n});
    } else {
      size_t k = (next() >> 8) % live.size();
      auto [p, n] = live[k];
      for (uint32_t j = 0; j < n; j += 97) ASSERT_EQ(p[j], n & 0xff) << "block of " << n;
      if (with_realloc && r % 2) {
        uint32_t nn = 1 + (next() >> 8) % 3000;
        auto* q = static_cast<unsigned char*>(realloc(p, nn));
        for (uint32_t j = 0; j < std::min(n, nn); j += 97) ASSERT_EQ(q[j], n & 0xff);
        memset(q, nn & 0xff, nn);
        live[k] = {q, nn};
      } else {
        free(p);
        live[k] = live.back();
        live.pop_back();
      }
    }
  }
  for (auto [p, n] : live) free(p);
}

TEST(LinkMem, BlocksAreListedAndReleasedByReset) {
  qvtest::start_runtime();
  LinkMem lm;
  init_link_mem(&lm, true, g_mem);
  void* a = lm.head.alloc(&lm.head, 100);
  void* b = lm.head.alloc(&lm.head, 100);
  memset(a, 1, 100);
  void* a2 = lm.head.realloc(&lm.head, a, 50000);
  EXPECT_EQ(static_cast<char*>(a2)[99], 1);
  lm.head.free(&lm.head, b);
  lm.head.free(&lm.head, nullptr);
  EXPECT_EQ(lm.blocks.next, lm.blocks.prev);  // only a2 left
  lm.head.reset(&lm.head);
  EXPECT_EQ(lm.blocks.next, &lm.blocks);
  lm.head.clear(&lm.head);
}

TEST(MemHelpers, OwnerHeaderAndStrdup) {
  qvtest::start_runtime();
  BinMem* ctx = create_bin_mem(nullptr, 8192, false);
  EXPECT_EQ(mc_owner(ctx), g_mem);
  auto* p = static_cast<uint32_t*>(mc_alloc(&ctx->head, 40));
  EXPECT_EQ(mc_owner(p), &ctx->head);
  EXPECT_EQ(p[0], 0u);
  char* s = mc_strdup(&ctx->head, "");
  EXPECT_EQ(chunk_size(reinterpret_cast<char*>(s) - 8), 32u);  // 2 + 8 header bytes
  EXPECT_STREQ(mc_strdup(&ctx->head, "abc"), "abc");
  EXPECT_EQ(mc_strdup(&ctx->head, nullptr), nullptr);
  auto* z = static_cast<unsigned char*>(mc_alloc0(&ctx->head, 300));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0);
  z = static_cast<unsigned char*>(mc_realloc(&ctx->head, z, 600));
  EXPECT_EQ(mc_owner(z), &ctx->head);
  mc_free(z);
  mc_free(p);
  ctx->head.clear(&ctx->head);
  mc_free(ctx);
  EXPECT_EQ(curr_mem(), g_mem);  // this thread has no Thd
}

// mc_alloc and mc_free clear a block's first word: on a heap block of
// fewer bytes that word ran over the tail guard ("GMemErr1" at free).
TEST(MemHelpers, BlocksSmallerThanAWordKeepTheHeapGuards) {
  qvtest::start_runtime();
  LinkMem* m = create_link_mem(nullptr, false);  // every block from the heap
  testing::internal::CaptureStdout();
  for (uint64_t n : {0, 1, 2, 3, 4}) {
    auto* p = static_cast<uint8_t*>(mc_alloc(&m->head, n));
    mc_free(p);
    p = static_cast<uint8_t*>(mc_alloc0(&m->head, n));
    p = static_cast<uint8_t*>(mc_realloc(&m->head, p, n ? n - 1 : 0));
    mc_free(p);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("GMemErr"), std::string::npos) << out;
  m->head.clear(&m->head);
  mc_free(m);
}

TEST(MemHelpers, ChildContextDrawsArenasFromParent) {
  qvtest::start_runtime();
  BinMem* parent = create_bin_mem(nullptr, 256 * 1024, false);
  BinMem* child = create_bin_mem(&parent->head, 8192, false);
  EXPECT_EQ(mc_owner(child), &parent->head);
  mc_alloc(&child->head, 100);
  mc_alloc(&child->head, 20000);  // big block of the child, arena chunk of the parent
  EXPECT_EQ(bin_mem_drawn(parent), 256u * 1024);
  child->head.clear(&child->head);
  mc_free(child);
  parent->head.clear(&parent->head);
  mc_free(parent);
}

TEST(HeapCap, MaxMallocOnceAndWrappingSizes) {
  qvtest::start_runtime();
  int32_t saved = g_max_malloc_once;
  g_max_malloc_once = 64;
  uint64_t cap = 64ull * 1048576;
  void* ok = top_mem_alloc(cap);
  ASSERT_NE(ok, nullptr);
  top_mem_free(ok);
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"one byte above the cap", [&] { top_mem_alloc(cap + 1); }},
      {"realloc above the cap", [&] { top_mem_realloc(nullptr, cap + 1); }},
      {"mc_alloc that would wrap 32 bits", [] { mc_alloc(g_mem, UINT32_MAX - 4); }},
      {"mc_alloc of 2^64-1", [] { mc_alloc(g_mem, UINT64_MAX); }},
      {"context request above the cap", [] { mc_alloc(g_mem, 100ull * 1048576); }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (QVEx& e) {
      EXPECT_EQ(e.err_no, 569) << c.what;
      EXPECT_EQ(e.level, 7) << c.what;
    }
  }
  g_max_malloc_once = saved;
  EXPECT_EQ(qv_malloc(UINT64_MAX), nullptr);
}

// What a piece of work (a request, a task) freed in blocks of 64 KB or more
// goes back to the kernel when the piece ends, once it reaches 16 MB; small
// blocks, a block the heap maps apart (freed to the kernel by its free) and
// the frees of earlier pieces do not count.
TEST(HeapGiveBack, AfterAPieceThatFreedLargeBlocks) {
  static int trims = 0;
  void (*saved)() = g_trim_heap;
  g_trim_heap = [] { ++trims; };
  auto draw_and_free = [](int n, uint64_t size) {
    std::vector<void*> blocks;
    for (int i = 0; i < n; i++) blocks.push_back(qv_malloc(size));
    for (void* b : blocks) qv_free(b);
  };
  give_back_after_large_frees();  // a piece starts
  struct Case {
    const char* what;
    int n;
    uint64_t size;
    int trims;
  };
  for (const Case& c : std::vector<Case>{{"16 blocks of 1 MB", 16, 1 << 20, 1},
                                         {"15 blocks of 1 MB", 15, 1 << 20, 0},
                                         {"300 blocks of 64 KB", 300, 64 << 10, 1},
                                         {"5000 blocks of 4 KB", 5000, 4 << 10, 0},
                                         {"one mapped block of 40 MB", 1, 40 << 20, 0}}) {
    trims = 0;
    draw_and_free(c.n, c.size);
    give_back_after_large_frees();
    EXPECT_EQ(trims, c.trims) << c.what;
  }
  trims = 0;
  draw_and_free(10, 1 << 20);
  give_back_after_large_frees();
  draw_and_free(10, 1 << 20);
  give_back_after_large_frees();
  EXPECT_EQ(trims, 0) << "each piece counts its own frees";
  g_trim_heap = saved;
}

TEST(HeapGuards, ResizeKeepsPayloadAndGuards) {
  auto* p = static_cast<char*>(qv_malloc(10));
  memcpy(p, "0123456789", 10);
  EXPECT_EQ(memcmp(p - 4, "MaZh", 4), 0);
  EXPECT_EQ(memcmp(p + 10, "mAzH", 4), 0);
  p = static_cast<char*>(qv_realloc(p, 1000));
  EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
  EXPECT_EQ(memcmp(p + 1000, "mAzH", 4), 0);
  qv_free(p);
}

}  // namespace

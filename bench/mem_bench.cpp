// Allocation speed of a thread-style BinMem (unlocked, 64 KB arenas) against
// glibc malloc on the same mixes of 16 B to 4 KB blocks, and the cost of
// releasing a context's work by reset instead of block by block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "server/mem.h"

namespace {

constexpr int kLive = 256;

std::vector<uint32_t> sizes(uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> s(4096);
  uint32_t seed = 7;
  for (auto& v : s) v = lo + (seed = seed * 1103515245 + 12345) % (hi - lo + 1);
  return s;
}

struct Ctx {
  Ctx() { init_bin_mem(&m, 64 * 1024, false, nullptr); }
  ~Ctx() { m.head.clear(&m.head); }
  BinMem m;
};

// Keeps kLive blocks alive and replaces one per step: alloc and free mixed.
void BM_BinMemMix(benchmark::State& st) {
  Ctx c;
  auto sz = sizes(st.range(0), st.range(1));
  std::vector<void*> live(kLive, nullptr);
  size_t i = 0;
  for (auto _ : st) {
    void*& slot = live[i % kLive];
    if (slot) c.m.head.free(&c.m.head, slot);
    slot = c.m.head.alloc(&c.m.head, sz[i % sz.size()]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
}

void BM_MallocMix(benchmark::State& st) {
  auto sz = sizes(st.range(0), st.range(1));
  std::vector<void*> live(kLive, nullptr);
  size_t i = 0;
  for (auto _ : st) {
    void*& slot = live[i % kLive];
    free(slot);
    slot = malloc(sz[i % sz.size()]);
    benchmark::DoNotOptimize(slot);
    ++i;
  }
  for (void* p : live) free(p);
}

// 1000 allocations then release: reset of the context vs freeing each block.
void BM_BinMemBatchReset(benchmark::State& st) {
  Ctx c;
  auto sz = sizes(st.range(0), st.range(1));
  for (auto _ : st) {
    for (int k = 0; k < 1000; ++k) benchmark::DoNotOptimize(c.m.head.alloc(&c.m.head, sz[k]));
    c.m.head.reset(&c.m.head);
  }
  st.SetItemsProcessed(st.iterations() * 1000);
}

void BM_MallocBatchFree(benchmark::State& st) {
  auto sz = sizes(st.range(0), st.range(1));
  std::vector<void*> blocks(1000);
  for (auto _ : st) {
    for (int k = 0; k < 1000; ++k) benchmark::DoNotOptimize(blocks[k] = malloc(sz[k]));
    for (void* p : blocks) free(p);
  }
  st.SetItemsProcessed(st.iterations() * 1000);
}

#define MIXES ->Args({16, 64})->Args({16, 512})->Args({16, 4096})->Args({1024, 4096})
BENCHMARK(BM_BinMemMix) MIXES;
BENCHMARK(BM_MallocMix) MIXES;
BENCHMARK(BM_BinMemBatchReset) MIXES;
BENCHMARK(BM_MallocBatchFree) MIXES;

}  // namespace

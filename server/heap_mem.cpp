// Heap blocks with guard words and the heap source of parentless contexts.
// qv_malloc frames each block as {u32 length, "MaZh", payload, "mAzH"} so a
// resize or free can report an overrun; top_mem_alloc adds the per-request cap
// (max_malloc_once) and the single retry before the memory error.
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/heap_trim.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mem_internal.h"

namespace {

// Contexts draw and return arena blocks in bursts: a reset hands back every
// block and the next piece of work draws them again. With glibc's start-up
// thresholds the freed heap top is trimmed above 128 KB, so every burst
// returns its pages to the kernel and faults them in afresh. A fixed mmap
// threshold keeps blocks below 32 MB on the heap, a sort's key array of a
// million rows included. The trim threshold stays well below the 64 MB
// heaps of glibc's per-thread arenas: their free top is trimmed only on a
// free that leaves it above the threshold (malloc_trim trims the main
// arena's top alone), so a higher one would leave every worker's arena
// holding up to 64 MB after each large statement, for good. 8 MB is what
// a worker keeps of its own context between tasks.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 8 << 20;
struct HeapTuning {
  HeapTuning() {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  }
};
const HeapTuning heap_tuning;

}  // namespace

// The thresholds above keep freed blocks for the next burst; once the server
// has been idle a while they go back to the kernel, in every arena.
void give_back_free_heap() { malloc_trim(0); }
void (*g_trim_heap)() = give_back_free_heap;

namespace {

// Bytes of blocks from 64 KB (a context's arena block) up to the mmap
// threshold that the thread freed in its current piece of work: a
// statement's work areas, arrays and context blocks, which the heap keeps
// scattered over the thread's arena where the trim of its top does not
// reach.
constexpr uint64_t kLargeFree = 64 << 10;
constexpr uint64_t kGiveBackAfter = 16 << 20;
thread_local uint64_t t_large_freed = 0;
std::atomic<bool> trimming{false};

}  // namespace

void give_back_after_large_frees() {
  bool large = t_large_freed >= kGiveBackAfter;
  t_large_freed = 0;
  if (!large) return;
  // One trim at a time: a second thread's would find the heap just trimmed.
  if (trimming.exchange(true, std::memory_order_acquire)) return;
  g_trim_heap();
  trimming.store(false, std::memory_order_release);
}

namespace {

constexpr char kHeadGuard[4] = {'M', 'a', 'Z', 'h'};
constexpr char kTailGuard[4] = {'m', 'A', 'z', 'H'};
constexpr uint64_t kFrame = 12;  // length word, two guards

char* frame_of(void* block) { return static_cast<char*>(block) - 8; }

// Writes length and guards around a raw heap block; returns the payload.
void* seal(char* raw, uint64_t size) {
  uint32_t len = static_cast<uint32_t>(size);
  memcpy(raw, &len, 4);
  memcpy(raw + 4, kHeadGuard, 4);
  memcpy(raw + 8 + size, kTailGuard, 4);
  return raw + 8;
}

// A broken guard is reported and the operation goes on: the block is still
// the caller's, and refusing would leak it.
void check_guards(void* block) {
  char* raw = frame_of(block);
  uint32_t len;
  memcpy(&len, raw, 4);
  if (memcmp(raw + 4, kHeadGuard, 4) != 0 || memcmp(raw + 8 + len, kTailGuard, 4) != 0) {
    printf("GMemErr1[%p] ", static_cast<void*>(raw));
    fflush(stdout);
    reg_sys_trace("MEM_ERR", "GMem %p", static_cast<void*>(raw));
  }
}

}  // namespace

void* qv_malloc(uint64_t size) {
  // The length word holds 32 bits; larger requests are refused like a heap
  // refusal rather than wrapped.
  if (size > UINT32_MAX - kFrame) return nullptr;
  char* raw = static_cast<char*>(malloc(size + kFrame));
  if (!raw) return nullptr;
  return seal(raw, size);
}

void* qv_realloc(void* block, uint64_t size) {
  if (!block) return qv_malloc(size);
  if (size > UINT32_MAX - kFrame) return nullptr;
  check_guards(block);
  char* raw = static_cast<char*>(realloc(frame_of(block), size + kFrame));
  if (!raw) return nullptr;
  return seal(raw, size);
}

void qv_free(void* block) {
  check_guards(block);
  uint32_t len;
  memcpy(&len, frame_of(block), 4);
  if (len >= kLargeFree && len < static_cast<uint64_t>(kMmapThreshold)) t_large_freed += len;
  free(frame_of(block));
}

void refuse_oversize() {
  qv_raise(ERR_SYSEX, err::MALLOC_ONCE, g_max_malloc_once);
  throw_ex(ERR_SYSEX, err::MALLOC_ONCE);  // qv_raise returns only for level 1
}

// The cap is computed in 64 bits, so no setting can make it wrap.
static void check_cap(uint64_t size) {
  if (size > static_cast<uint64_t>(static_cast<uint32_t>(g_max_malloc_once)) * 1048576u) refuse_oversize();
}

void* top_mem_alloc(uint64_t size) {
  check_cap(size);
  void* p = qv_malloc(size);
  if (!p) p = qv_malloc(size);
  if (!p) raise_mem_err(err::MEM_ALLOC);
  return p;
}

void* top_mem_realloc(void* block, uint64_t size) {
  check_cap(size);
  void* p = qv_realloc(block, size);
  if (!p) p = qv_realloc(block, size);
  if (!p) raise_mem_err(err::MEM_ALLOC);
  return p;
}

void top_mem_free(void* block) {
  if (block) qv_free(block);
}

void* map_zeroed_area(uint64_t bytes) {
  void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) raise_mem_err(err::MEM_ALLOC);
  return p;
}

void free_zeroed_area(void* area, uint64_t bytes) {
  if (area) munmap(area, bytes ? bytes : 1);
}

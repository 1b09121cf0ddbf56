// Weak stand-ins for runtime symbols whose owners build them elsewhere
// (memory contexts, the thread key). A real definition linked into the test
// replaces them; until then blocks come from malloc with the 8-byte owner
// header and stay reachable so that leak checks see no loss.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "server/mem.h"

__attribute__((weak)) pthread_key_t _curr_thd_key;
extern __attribute__((weak)) MemCtx* const g_mem = nullptr;
extern __attribute__((weak)) MemCtx* const cata_mem = nullptr;

namespace {
std::mutex blocks_mutex;
std::unordered_set<void*>& live_blocks() {
  static auto* set = new std::unordered_set<void*>;
  return *set;
}
}  // namespace

__attribute__((weak)) void* mc_alloc(MemCtx* ctx, uint64_t size) {
  char* p = static_cast<char*>(malloc(size + 8));
  memcpy(p, &ctx, sizeof ctx);
  std::lock_guard<std::mutex> g(blocks_mutex);
  live_blocks().insert(p);
  return p + 8;
}

__attribute__((weak)) void* mc_alloc0(MemCtx* ctx, uint64_t size) {
  void* p = mc_alloc(ctx, size);
  memset(p, 0, size);
  return p;
}

__attribute__((weak)) char* mc_strdup(MemCtx* ctx, const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  return static_cast<char*>(memcpy(mc_alloc(ctx, n), text, n));
}

__attribute__((weak)) void mc_free(void* block) {
  char* p = static_cast<char*>(block) - 8;
  {
    std::lock_guard<std::mutex> g(blocks_mutex);
    live_blocks().erase(p);
  }
  free(p);
}

namespace {
void no_reset(MemCtx*) {}
}  // namespace

// Blocks of the stand-in stay tracked until mc_free; reset frees nothing.
__attribute__((weak)) void init_link_mem(LinkMem* ctx, bool, MemCtx* parent) {
  memset(ctx, 0, sizeof *ctx);
  ctx->head.reset = no_reset;
  ctx->head.clear = no_reset;
  ctx->head.parent = parent;
  ctx->blocks.next = ctx->blocks.prev = &ctx->blocks;
}

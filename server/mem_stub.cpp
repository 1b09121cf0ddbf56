// Temporary memory contexts over the C heap, so that the first layers build
// and run before their owner lands: every context keeps its blocks on one list
// and counts the bytes it holds as drawn. Replaced by the real implementation.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

// Each context gets a table of operations that put blocks on the C heap behind a small header and
// link them into a circular list. The mc_ functions work through that table: they keep the owning
// context in eight bytes ahead of the caller's data and raise an error where the table returns
// null. A context must go through its init function first, which fills the table and makes the
// lists empty.
constexpr int ERR_NO_MEMORY = 64;

// The link must stay the first member, because the reset functions cast a list node straight back
// to its StubBlock. The caller's bytes start right behind the struct, and size counts only those.
struct StubBlock {
  MemLink link;
  uint64_t size;
};

BinMem* as_bin(MemCtx* ctx) { return reinterpret_cast<BinMem*>(ctx); }

// Copies the lock flag at construction, so that the destructor unlocks exactly when the
// constructor locked.
struct Guard {
  BinMem* m;
  bool locked;
  explicit Guard(BinMem* ctx) : m(ctx), locked(ctx->top_bin != 0) {
    if (locked) pthread_mutex_lock(&m->mutex);
  }
  ~Guard() {
    if (locked) pthread_mutex_unlock(&m->mutex);
  }
};

void link_block(BinMem* m, StubBlock* b) {
  b->link.next = m->bigs.next;
  b->link.prev = &m->bigs;
  m->bigs.next->prev = &b->link;
  m->bigs.next = &b->link;
  m->drawn += b->size;
}

void unlink_block(BinMem* m, StubBlock* b) {
  b->link.prev->next = b->link.next;
  b->link.next->prev = b->link.prev;
  m->drawn -= b->size;
}

// Takes no lock: for a locked context the caller must already hold the mutex, as stub_alloc does
// through Guard.
void* unlocked_alloc(MemCtx* ctx, uint32_t size) {
  auto* b = static_cast<StubBlock*>(std::malloc(sizeof(StubBlock) + size));
  if (!b) return nullptr;
  b->size = size;
  link_block(as_bin(ctx), b);
  return b + 1;
}

void* stub_alloc(MemCtx* ctx, uint32_t size) {
  Guard g(as_bin(ctx));
  return unlocked_alloc(ctx, size);
}

void stub_free(MemCtx* ctx, void* block) {
  if (!block) return;
  Guard g(as_bin(ctx));
  auto* b = static_cast<StubBlock*>(block) - 1;
  unlink_block(as_bin(ctx), b);
  std::free(b);
}

void* stub_realloc(MemCtx* ctx, void* block, uint32_t size) {
  // Comes before the Guard because stub_alloc takes the same mutex, and a default pthread mutex
  // locked twice by one thread can deadlock.
  if (!block) return stub_alloc(ctx, size);
  Guard g(as_bin(ctx));
  auto* b = static_cast<StubBlock*>(block) - 1;
  // Unlinked first, since realloc may move the block and leave its neighbours pointing at freed
  // memory. Growing 100 bytes to 300 takes drawn down by 100, then up by 300. If realloc fails,
  // the old block is still valid and is linked again.
  unlink_block(as_bin(ctx), b);
  auto* nb = static_cast<StubBlock*>(std::realloc(b, sizeof(StubBlock) + size));
  if (!nb) {
    link_block(as_bin(ctx), b);
    return nullptr;
  }
  nb->size = size;
  link_block(as_bin(ctx), nb);
  return nb + 1;
}

void stub_reset(MemCtx* ctx) {
  BinMem* m = as_bin(ctx);
  Guard g(m);
  // Does not go through stub_free, which would lock the held mutex again. The list is empty once
  // its head points to itself.
  while (m->bigs.next != &m->bigs) {
    auto* b = reinterpret_cast<StubBlock*>(m->bigs.next);
    unlink_block(m, b);
    std::free(b);
  }
}

// LinkMem: the same block list on `blocks`, without a drawn count.
void* link_alloc(MemCtx* ctx, uint32_t size) {
  auto* m = reinterpret_cast<LinkMem*>(ctx);
  auto* b = static_cast<StubBlock*>(std::malloc(sizeof(StubBlock) + size));
  if (!b) return nullptr;
  b->size = size;
  pthread_mutex_lock(&m->mutex);
  b->link.next = m->blocks.next;
  b->link.prev = &m->blocks;
  m->blocks.next->prev = &b->link;
  m->blocks.next = &b->link;
  pthread_mutex_unlock(&m->mutex);
  return b + 1;
}

void link_free(MemCtx* ctx, void* block) {
  if (!block) return;
  auto* m = reinterpret_cast<LinkMem*>(ctx);
  auto* b = static_cast<StubBlock*>(block) - 1;
  pthread_mutex_lock(&m->mutex);
  b->link.prev->next = b->link.next;
  b->link.next->prev = b->link.prev;
  pthread_mutex_unlock(&m->mutex);
  std::free(b);
}

void* link_realloc(MemCtx* ctx, void* block, uint32_t size) {
  void* p = link_alloc(ctx, size);
  if (!p || !block) return p;
  auto* old = static_cast<StubBlock*>(block) - 1;
  // Copies the smaller of the two sizes: shrinking 100 bytes to 40 copies 40. The old block is
  // freed only afterwards, and stays untouched when the allocation fails.
  std::memcpy(p, block, old->size < size ? old->size : size);
  link_free(ctx, block);
  return p;
}

void link_reset(MemCtx* ctx) {
  auto* m = reinterpret_cast<LinkMem*>(ctx);
  while (m->blocks.next != &m->blocks) link_free(ctx, reinterpret_cast<StubBlock*>(m->blocks.next) + 1);
}

}  // namespace

void init_link_mem(LinkMem* ctx, bool, MemCtx* parent) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->head = {link_alloc, link_realloc, link_free, link_reset, link_reset, link_alloc, parent};
  pthread_mutex_init(&ctx->mutex, nullptr);
  ctx->blocks.next = ctx->blocks.prev = &ctx->blocks;
}

void init_bin_mem(BinMem* ctx, uint32_t chunk_size, bool locked, MemCtx* parent) {
  std::memset(ctx, 0, sizeof *ctx);
  // The sixth entry is the allocation without a lock, for callers that already hold the mutex.
  ctx->head = {stub_alloc, stub_realloc, stub_free, stub_reset, stub_reset, unlocked_alloc, parent};
  pthread_mutex_init(&ctx->mutex, nullptr);
  ctx->chunk_size = chunk_size;
  ctx->top_bin = locked ? 1 : 0;  // the stub's lock flag
  ctx->arenas.next = ctx->arenas.prev = &ctx->arenas;
  ctx->bigs.next = ctx->bigs.prev = &ctx->bigs;
}

BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx;
MemCtx* const g_mem = &g_mem_ctx.head;
MemCtx* const cata_mem = &cata_mem_ctx.head;
MemCtx* const tran_mem = &tran_mem_ctx.head;

void init_mem_mgr() {
  init_bin_mem(&g_mem_ctx, 65536, true, nullptr);
  init_bin_mem(&cata_mem_ctx, 65536, true, nullptr);
  init_bin_mem(&tran_mem_ctx, 65536, true, nullptr);
}

namespace {
// The global contexts are usable before start-up runs init_mem_mgr.
[[maybe_unused]] const bool g_stub_ready = (init_mem_mgr(), true);
}  // namespace

extern "C" MemCtx* curr_mem() {
  Thd* thd = curr_thd();
  return thd && thd->cur_mem ? thd->cur_mem : g_mem;
}

extern "C" void raise_mem_err(int number) {
  qv_raise(ERR_MEMER, number);
  throw_ex(ERR_MEMER, number);
}

void* mc_alloc(MemCtx* ctx, uint64_t size) {
  // The eight header bytes must still fit in 32 bits: 4294967287 is the largest size let through
  // and becomes 4294967295, while one more would wrap to 0.
  if (size > UINT32_MAX - 8) raise_mem_err(ERR_NO_MEMORY);
  auto* p = static_cast<char*>(ctx->alloc(ctx, static_cast<uint32_t>(size + 8)));
  if (!p) raise_mem_err(ERR_NO_MEMORY);
  *reinterpret_cast<MemCtx**>(p) = ctx;
  if (size >= 4) std::memset(p + 8, 0, 4);
  return p + 8;
}

void* mc_alloc0(MemCtx* ctx, uint64_t size) {
  void* p = mc_alloc(ctx, size);
  std::memset(p, 0, size);
  return p;
}

void* mc_realloc(MemCtx* ctx, void* block, uint64_t size) {
  if (!block) return mc_alloc(ctx, size);
  if (size > UINT32_MAX - 8) raise_mem_err(ERR_NO_MEMORY);
  auto* p = static_cast<char*>(
      ctx->realloc(ctx, static_cast<char*>(block) - 8, static_cast<uint32_t>(size + 8)));
  if (!p) raise_mem_err(ERR_NO_MEMORY);
  *reinterpret_cast<MemCtx**>(p) = ctx;
  return p + 8;
}

char* mc_strdup(MemCtx* ctx, const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(mc_alloc(ctx, n));
  std::memcpy(p, text, n);
  return p;
}

void mc_free(void* block) {
  if (!block) return;
  MemCtx* owner = mc_owner(block);
  std::memset(block, 0, 4);
  // The context knows the block by the address its alloc returned, eight bytes below the caller's
  // pointer.
  owner->free(owner, static_cast<char*>(block) - 8);
}

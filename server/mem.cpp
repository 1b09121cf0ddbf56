// The global memory contexts, context creation, the allocation helpers with
// their 8-byte owner header, and the current context of a thread.
#include <cstdio>
#include <cstring>

#include "server/error.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/mem_internal.h"
#include "server/thd.h"

BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx;
MemCtx* const g_mem = &g_mem_ctx.head;
MemCtx* const cata_mem = &cata_mem_ctx.head;
MemCtx* const tran_mem = &tran_mem_ctx.head;

constexpr uint32_t kGlobalChunk = 2 * 1024 * 1024;

namespace {

// The first bytes of a block, cleared when it is handed out and when it is
// freed.
constexpr uint64_t kClearedWord = 4;

// Helpers add the owner header; a size that cannot carry it in the 32-bit
// slots is refused with the cap error instead of wrapping. The payload is
// at least the word that mc_alloc and mc_free clear: a smaller block would
// have it spill past its end (over a heap block's tail guard).
uint32_t with_header(uint64_t size) {
  if (size > UINT32_MAX - 8) refuse_oversize();
  return static_cast<uint32_t>((size < kClearedWord ? kClearedWord : size) + 8);
}

void* own(MemCtx* ctx, void* raw) {
  if (!raw) raise_mem_err(err::MEM_ALLOC);
  *static_cast<MemCtx**>(raw) = ctx;
  return static_cast<char*>(raw) + 8;
}

}  // namespace

void* mc_alloc(MemCtx* ctx, uint64_t size) {
  void* p = own(ctx, ctx->alloc(ctx, with_header(size)));
  memset(p, 0, kClearedWord);
  return p;
}

void* mc_alloc0(MemCtx* ctx, uint64_t size) {
  void* p = own(ctx, ctx->alloc(ctx, with_header(size)));
  memset(p, 0, size);
  return p;
}

void* mc_realloc(MemCtx* ctx, void* block, uint64_t size) {
  void* raw = block ? static_cast<char*>(block) - 8 : nullptr;
  return own(ctx, ctx->realloc(ctx, raw, with_header(size)));
}

char* mc_strdup(MemCtx* ctx, const char* text) {
  if (!text) return nullptr;
  size_t len = strlen(text);
  auto* p = static_cast<char*>(mc_alloc(ctx, len + 2));
  memcpy(p, text, len + 1);
  return p;
}

void mc_free(void* block) {
  MemCtx* owner = mc_owner(block);
  memset(block, 0, kClearedWord);
  owner->free(owner, static_cast<char*>(block) - 8);
}

BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locked) {
  auto* m = static_cast<BinMem*>(mc_alloc0(parent ? parent : g_mem, sizeof(BinMem)));
  init_bin_mem(m, chunk_size, locked, parent);
  return m;
}

LinkMem* create_link_mem(MemCtx* parent, bool locked) {
  if (!parent) {
    printf("create_link_mem no parent.\r\n");
    fflush(stdout);
  }
  auto* m = static_cast<LinkMem*>(mc_alloc0(parent ? parent : g_mem, sizeof(LinkMem)));
  init_link_mem(m, locked, parent);
  return m;
}

namespace {
// The global contexts are usable from program load on (tests and tools use
// them without start-up); no static constructor elsewhere may allocate.
struct GlobalContexts {
  GlobalContexts() {
    init_bin_mem(&g_mem_ctx, kGlobalChunk, true, nullptr);
    init_bin_mem(&cata_mem_ctx, kGlobalChunk, true, nullptr);
    init_bin_mem(&tran_mem_ctx, kGlobalChunk, true, nullptr);
  }
};
const GlobalContexts global_contexts;
}  // namespace

void init_mem_mgr() {
  // Each global context starts with one arena block.
  mc_free(mc_alloc(g_mem, 1024));
  mc_free(mc_alloc(cata_mem, 1024));
  mc_free(mc_alloc(tran_mem, 4));
}

extern "C" MemCtx* curr_mem() {
  Thd* thd = curr_thd();
  return thd ? thd->cur_mem : g_mem;
}

extern "C" void raise_mem_err(int number) {
  qv_raise(ERR_MEMER, number);
  throw_ex(ERR_MEMER, number);
}

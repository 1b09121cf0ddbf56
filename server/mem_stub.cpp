// Temporary heap-backed stand-ins for the memory-context helpers, so that the
// first layers build and run before the memory manager lands. Blocks carry the
// 8-byte owner header like the real ones. Replaced by the real implementation.
#include <cstdlib>
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx;
MemCtx* const g_mem = &g_mem_ctx.head;
MemCtx* const cata_mem = &cata_mem_ctx.head;
MemCtx* const tran_mem = &tran_mem_ctx.head;

extern "C" MemCtx* curr_mem() {
  Thd* thd = curr_thd();
  return thd && thd->cur_mem ? thd->cur_mem : g_mem;
}

extern "C" void raise_mem_err(int number) {
  qv_raise(9, number);
  abort();
}

void* mc_alloc(MemCtx* ctx, uint64_t size) {
  char* p = static_cast<char*>(malloc(size + 8));
  if (!p) raise_mem_err(64);
  *reinterpret_cast<MemCtx**>(p) = ctx;
  if (size >= 4) memset(p + 8, 0, 4);
  return p + 8;
}

void* mc_alloc0(MemCtx* ctx, uint64_t size) {
  void* p = mc_alloc(ctx, size);
  memset(p, 0, size);
  return p;
}

void* mc_realloc(MemCtx* ctx, void* block, uint64_t size) {
  if (!block) return mc_alloc(ctx, size);
  char* p = static_cast<char*>(realloc(static_cast<char*>(block) - 8, size + 8));
  if (!p) raise_mem_err(64);
  return p + 8;
}

char* mc_strdup(MemCtx* ctx, const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* p = static_cast<char*>(mc_alloc(ctx, n + 2));
  memcpy(p, text, n + 1);
  return p;
}

void mc_free(void* block) {
  if (!block) return;
  memset(block, 0, 4);
  free(static_cast<char*>(block) - 8);
}

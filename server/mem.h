// Memory contexts: every allocation of the server goes through one.
// A context begins with a table of six operations and its parent; BinMem is a
// size-binned allocator over fixed arena blocks, LinkMem keeps a list of its
// blocks. Blocks handed out by the mc_* helpers carry an 8-byte header naming
// their owner, so mc_free needs no context. Work is released wholesale by
// resetting or clearing the context it was allocated in.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include "server/dlist.h"

struct MemCtx;

using MemAllocFn = void* (*)(MemCtx* ctx, uint32_t size);
using MemReallocFn = void* (*)(MemCtx* ctx, void* block, uint32_t size);
using MemFreeFn = void (*)(MemCtx* ctx, void* block);
using MemResetFn = void (*)(MemCtx* ctx);

// The head shared by all context kinds. Slots in this order (a "third
// operation" elsewhere counts from 1: free). Operations work on raw blocks and
// neither write nor expect the owner header.
struct MemCtx {
  MemAllocFn alloc;             // 0: block or null
  MemReallocFn realloc;         // 1: moved block or null; null block allocates
  MemFreeFn free;               // 2
  MemResetFn reset;             // 3: every block released, context usable
  MemResetFn clear;             // 4: every block released, mutex destroyed
  MemAllocFn unlocked_alloc;    // 5: alloc without taking the mutex
  MemCtx* parent;               // source of arena blocks, or null for the heap
};

using MemLink = DLink;

constexpr int BIN_MEM_BINS = 127;

// Size-binned allocator. Guarded by `mutex` only when created locked.
// A request of n bytes takes a chunk of n + 16 bytes rounded up to 8, at
// least 24 (room for the bin links of a free chunk).
struct BinMem {
  MemCtx head;
  pthread_mutex_t mutex;
  uint32_t chunk_size;   // C: bytes of chunk space per arena block
  uint32_t top_bin;      // bin index of C; bin scans stop there
  uint64_t drawn;        // C per arena block + S per big block held
  MemLink arenas;        // circular list of arena blocks
  MemLink bigs;          // circular list of big blocks
  MemLink bins[BIN_MEM_BINS];  // 0: remainder bin, 1..126 size bins
  uint64_t bin_map[2];   // bit i clear: bin i is empty (set bits may be stale)
};

// Allocator that links each block on one list.
struct LinkMem {
  MemCtx head;
  pthread_mutex_t mutex;
  MemLink blocks;
};

// Global contexts (BinMem, locked, no parent); set up by init_mem_mgr.
extern BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx;
extern MemCtx* const g_mem;
extern MemCtx* const cata_mem;
extern MemCtx* const tran_mem;

// Heap blocks with guard words ("MaZh" before, "mAzH" after the payload).
void* qv_malloc(uint64_t size);
void* qv_realloc(void* block, uint64_t size);
void qv_free(void* block);  // REQUIRES: block != null

// Heap source of parentless contexts: caps one request at max_malloc_once MB
// (error 569, level 7) and retries once before raising error 64 (level 9).
void* top_mem_alloc(uint64_t size);
void* top_mem_realloc(void* block, uint64_t size);
void top_mem_free(void* block);

// Large tables made once (per process, or per owner that frees them): mapped
// from the kernel, whose fresh pages read as zeros, so nothing is written
// before the table is used and only the pages used are ever taken. Raises
// error 64 (level 9) when the map fails. free_zeroed_area takes the size
// the area was made with.
void* map_zeroed_area(uint64_t bytes);
void free_zeroed_area(void* area, uint64_t bytes);

// Bin of a free chunk of `size` bytes (a multiple of 8); 0 is the remainder bin.
uint32_t bin_mem_bin_index(uint32_t size);

// In-place initialisation; chunk_size is a multiple of 8.
void init_bin_mem(BinMem* ctx, uint32_t chunk_size, bool locked, MemCtx* parent);
void init_link_mem(LinkMem* ctx, bool locked, MemCtx* parent);
// Contexts allocated in `parent` (g_mem when null; the new context then draws
// from the heap). Deleted by its clear operation followed by mc_free(record).
BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locked);
LinkMem* create_link_mem(MemCtx* parent, bool locked);

void init_mem_mgr();

extern "C" {
// The calling thread's current context (Thd::cur_mem).
MemCtx* curr_mem();
// Raises error `number` at level 9. Does not return.
[[noreturn]] void raise_mem_err(int number);
}

// Helpers. None returns null (except mc_strdup of null): failures raise error
// 64 at level 9. The block lives in `ctx` until freed or the context is reset.
void* mc_alloc(MemCtx* ctx, uint64_t size);
void* mc_alloc0(MemCtx* ctx, uint64_t size);
// REQUIRES: block is null or owned by ctx.
void* mc_realloc(MemCtx* ctx, void* block, uint64_t size);
char* mc_strdup(MemCtx* ctx, const char* text);
void mc_free(void* block);
// The context that owns a block made by the helpers.
inline MemCtx* mc_owner(const void* block) {
  return *reinterpret_cast<MemCtx* const*>(static_cast<const char*>(block) - 8);
}
// Bytes drawn by a BinMem from its parent or the heap.
inline uint64_t bin_mem_drawn(const BinMem* ctx) { return ctx->drawn; }
// Bytes of the chunks and big blocks a BinMem has handed out and not taken
// back (headers included): 0 once every block is freed. Walks every arena
// block; REQUIRES: no other thread uses the context.
uint64_t bin_mem_in_use(const BinMem* ctx);

// Memory stores: the in-memory image of one store that the parallel importer
// fills row by row (insert_mem_heap: no locks, no logging, no mirroring) and
// then writes to each copy of its global store, the local one directly
// (repli_local_memory_store) and the others through the cluster
// (replicate_memory_store). The blocks have the layout of heap blocks.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "storage/heap_block.h"

struct MemCtx;
struct Row;

// One store's image. Filled by one thread; the copies read it concurrently
// once it is complete. `mutex` guards only finished and failed.
struct MStore {
  int32_t blk_num;    // blocks it may hold: one chunk
  uint8_t** blocks;   // blk_num entries of g_blk_size bytes, null until used
  // The store's control values.
  BlkNo hot_blk_no; // last block in use, -1 when empty
  uint64_t lsn;       // raised by every slot insert and stamped on its block
  uint32_t row_num;
  MemCtx* mem;        // owns blocks and the record
  pthread_mutex_t mutex;
  int32_t finished;   // copies written or given up
  int32_t failed;     // copies given up
  uint64_t writer;    // every row's writer: 1 (committed), or an importing transaction
};

// An empty image of blks_per_chunk() blocks in ctx, writer 1. Raises 64 when memory
// cannot be had. Freed with free_mem_store (or with the context).
MStore* new_mem_store(MemCtx* ctx);
void free_mem_store(MStore* m);

// Inserts a heap row built by make_heap_row into the image: undo position -1,
// writer and row lock id m->writer (the caller's row is changed so), the last block
// with the free percentage, long rows cut into pieces in the following
// blocks. Returns 0 with the new row count in m->row_num, or 47 when the
// image has no room (nothing changed); rid is not filled. Raises 230 for a
// row above 65,536 bytes.
int insert_mem_heap(MStore* m, Row* row, int pct, ROWID& rid);

// Writes the image's blocks into local store `store` of global store gstore
// (each written through, then the datafiles synced) and only then its control
// values (last block, row count, an LSN not below any block's) into the
// store's control record, logged and written through. Returns the store
// number, or 0 when the store is absent or belongs to another global store.
// Raises 329 when a block cannot be latched. REQUIRES: no latch held; the
// caller holds the global store's locks (kinds 11 and 5).
uint32_t repli_local_memory_store(MStore* m, uint32_t gstore, uint32_t store);

// Streams the image to store `store` of the node (through the cluster's
// g_remote): the remote acceptance (nonzero) once the blocks are on the
// target's disk before its control record, or 0 when refused or failed.
uint32_t replicate_memory_store(MStore* m, uint32_t gstore, uint16_t node, uint32_t store);

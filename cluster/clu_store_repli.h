// Store replication: a local store copied whole, block by block, over a
// pipe to another node, into a new or an existing store (service 3), into a
// duplicate, a temporary read-only copy (service 4), or a memory store's
// image into an existing store (service 44). The sending side runs on the
// node of the source; the receiving side is the pipe's service.
//
// Block stream (send_store / receive_store), for each block i of the chunk
// in order: the block image (g_blk_size bytes); for a heap store's heap
// blocks up to the last block in use, one entry per row whose body goes on
// in another store's overflow chain: u16 length L (1..65535), u16 slot, L
// bytes of the body; then u16 0. The receiver puts each body into a chain
// of its own store and the row's position to it, and stamps the rows of a
// copy as written by transaction 1 without undo (storage/store_copy.h).
//
// Service 3: -> u32 target store (0: a new one), the 80-byte Store record
// of the source; <- i32 go (1: send the blocks); -> the block stream when go
// is 1; <- u32 the target store, 0 failed.
// Service 4: -> the 80-byte Store record of the major copy; <- i32 1 when a
// duplicate was made; -> the block stream then.
// Service 44: -> MemStoreHead; <- u32 the target store when it accepts, 0
// not; -> the blocks 0 to the last in use when accepted.
//
// The source's structure lock (kind 6) and rows lock (kind 7) are held X
// during a copy, each taken with a 5 s time-out.
#pragma once

#include <cstdint>

struct MStore;
struct RpcPipe;
struct Store;

enum StoreRepliPipe : uint16_t {
  RPC_REPLI_STORE = 3,
  RPC_BUILD_STORE_DUP = 4,
  RPC_REPLI_MEM_STORE = 44,
};

#pragma pack(push, 1)
struct MemStoreHead {
  uint32_t store;   // target store
  uint32_t gstore;  // the global store the target must belong to
  int16_t hot_blk;  // last block of the image, -1 none
  int32_t row_num;
  uint64_t lsn;
};
#pragma pack(pop)
static_assert(sizeof(MemStoreHead) == 22);

// Copies store (of this node) to target_node: into target_store when it is
// a current copy of the same global store there, else into a new store of
// role 2. Returns the target store number, 0 when nothing was copied or the
// copy failed (a lock time-out traced under "REPGSTO"); sent tells whether
// the blocks went. During the copy the source is a replica; it keeps that
// role after a success and gets its own back after a failure. Errors up to
// any level are not passed on, but a kill or deadlock while waiting for the
// locks is.
uint32_t replicate_store(uint32_t store, uint16_t target_node, uint32_t target_store, bool& sent);

// Builds a duplicate of store (a major copy of this node) on dup_node; on
// success the store's duplicate mask gets the node's bit. 1 built, 0 not.
int build_store_dup(uint32_t store, uint16_t dup_node);

// Streams a memory store's image into store `store` of node; the target's
// acceptance (its number) once the blocks are on its disk and its control
// record saved, 0 when refused or failed.
uint32_t replicate_memory_store_to(MStore* m, uint32_t gstore, uint16_t node, uint32_t store);

// The block stream of a store; each raises what fails (329 for a block that
// cannot be latched, 23 for an overflow body that cannot travel). kill_at:
// the kill point passed half way through the blocks, or none.
void send_store(RpcPipe* p, Store* s, const char* kill_at = nullptr);
void receive_store(RpcPipe* p, Store* s, const char* kill_at = nullptr);

// Installs services 3, 4 and 44.
void register_store_repli();

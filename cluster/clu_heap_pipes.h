// Bulk heap operations over pipes: a stream of rows imported into one copy
// of a store of a node (each live copy of a store gets its own stream, so
// that every copy is written directly rather than mirrored), and the
// rebuild of heap stores with recomputed columns.
//
// Requests after the u16 code (integers little-endian, back to back):
//   43 i32 store, i32 free percentage, then per row u16 length L (never 0)
//      and the L bytes of the row (prefix and serialised row, without the
//      spare bytes), u16 0 at the end. Answer: i32 rows stored, i32 bytes
//      of those rows; after the first row the copy could not store (47 a
//      full store) the rest is read and dropped, so the counts are those of
//      the stream's first rows. No transaction: the store is locked X in
//      the serving thread's own, for the stream (waited for at most the
//      server's lock time-out, then 33).
//   51 i32 k, k x (expression, i32 cell length: 0 keeps the computed one),
//      i32 n, n x u32 local store. Answer: none (the closing zero once every
//      store is rebuilt); a store the node does not have is skipped.
// A row that is not one well-formed heap row, and counts out of range, are
// refused with 1138.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cluster/clu_pipe.h"

struct RpcPipe;
struct Row;
struct Eval;
struct Tablet;

enum HeapPipeRpc : uint16_t {
  RPC_IMPORT_ROWS = 43,
  RPC_REBUILD_HEAP = 51,
};

// The fixed parts of 43, written and read whole by both ends.
struct ImportHead {
  int32_t store;
  int32_t pct;
};
struct ImportCounts {
  int32_t rows;
  int32_t bytes;
};
static_assert(sizeof(ImportHead) == 8 && sizeof(ImportCounts) == 8);


// One row frame of 43 appended to out: u16 length and the row's bytes
// (prefix and serialised row). 1138 for a row no frame carries.
void put_import_frame(std::vector<uint8_t>& out, const Row* row);
// The head of the next frame: its length, 0 at the end of the stream.
uint16_t get_import_frame_len(const WireRead& read);
// The row of a frame of len bytes into a buffer of len + the heap's spare
// bytes from curr_mem(); 1138 for bytes that are not one heap row.
Row* get_import_frame(const WireRead& read, uint16_t len);

// The store list closing a rebuild request: i32 n, n x u32 local store of
// tablets[first .. first + n - 1].
void put_rebuild_stores(std::vector<uint8_t>& out, const Tablet* tablets, int first, int n);
// Reads one; 1138 for a count out of range.
std::vector<uint32_t> get_rebuild_stores(const WireRead& read);

// Expressions a rebuild carries at most.
constexpr int32_t REBUILD_EXPR_MAX = 4096;
// Stores a rebuild names at most.
constexpr int32_t REBUILD_STORE_MAX = 1 << 20;

// ---- The import stream (client), an open pipe. Raises 1125 (level 3) for
// a node not alive, the serving node's errors at the next read (at the
// latest in rpc_import_end).
// Opens the stream into local store `store` of node.
RpcPipe* rpc_import_begin(uint16_t node, uint32_t store, int pct);
// Queues one row; 1138 for a row longer than a frame carries.
void rpc_import_row(RpcPipe* p, const Row* row);
// Ends the stream and reads the counts; the pipe is freed, raised or not.
void rpc_import_end(RpcPipe* p, int32_t& rows, int32_t& bytes);
// Ends the stream early and frees it; raises nothing.
void rpc_import_abort(RpcPipe* p);

// Starts the rebuild of the stores of tablets[first .. first + n - 1] on
// node with the k expressions (sent with their computed constants against
// ws) and cell lengths: the open pipe, which the caller ends with rpc_stop
// (waiting for the rebuild's end) or rpc_abort; null when the node is not
// alive or the pipe failed while written (an error above level 3 is raised).
RpcPipe* rpc_rebuild_heap(char* ws, uint16_t node, int k, Eval** exprs, const int* lens, const Tablet* tablets,
                          int first, int n);

// Installs the services.
void register_heap_pipes();

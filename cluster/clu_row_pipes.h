// Heap row operations over pipes: the same operations, answers and rules
// as the single-node row calls (clu_row_calls.h), each on a pipe of its
// own. The table layer uses the single calls; these are served for peers
// that open pipes instead.
//
// Requests after the u16 code (integers little-endian, back to back), each
// starting with the caller's transaction in its pipe form (u64 0 without
// an active one: the server then runs without a proxy):
//   45, 46, 47  PipeRowAt                       -> cell image
//   48  i32 store, i32 L, L row bytes (prefix and serialised row, no spare
//       bytes), i16 free percentage, i16 flags  -> sync nodes, ROWID, i32 rc
//   49  PipeRowAt, i16 flags, i16 cell count c, i16 items s, s change items
//                                               -> sync nodes, i32 rc
//   50  PipeRowAt, i16 flags                    -> sync nodes, cell image, i32 rc
// Sync nodes take their pipe form (clu_row_calls.h). A cell image is the
// 24-byte cell without the sender's addresses (CellWire), then, for a
// present value held out of line, its bytes. A change item (for each cell
// with the changed mark, in column order): i16 column, then u8 1 and u16
// the low 16 bits of the length word (a NULL) or u8 0 and the cell image.
// Counts, lengths and rows that do not agree with the request are refused
// with 1138; a store the node does not have raises 847 (level 7).
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_heap_pipes.h"
#include "storage/row_pos.h"

struct QVVar;
struct Record;
struct Row;
struct ROWID;

enum RowPipeRpc : uint16_t {
  RPC_COPY_HEAP_VI = 45,
  RPC_COPY_HEAP_AI = 46,
  RPC_COPY_HEAP_BI = 47,
  RPC_INSERT_HEAP_ROW = 48,
  RPC_UPDATE_HEAP_ROW = 49,
  RPC_COPY_DELETE_HEAP_ROW = 50,
};

#pragma pack(push, 1)
struct PipeRowAt {
  int32_t store;
  int16_t blk;
  int16_t slot;
};
// A value cell on the wire: length and capacity words, the inline bytes
// (zeros for a value held out of line) and a zero where the buffer was.
struct CellWire {
  uint32_t len;
  uint32_t cap;
  uint8_t data[8];
  uint64_t buf;
};
#pragma pack(pop)
static_assert(sizeof(PipeRowAt) == 8 && sizeof(CellWire) == 24);

// Longest value a cell image carries, as a row image of the single calls.
constexpr uint32_t CELL_WIRE_MAX = 65535;

// The cell image of v (a reference followed) appended to out; 1138 for a
// value object or a value longer than CELL_WIRE_MAX.
void put_cell_image(std::vector<uint8_t>& out, const QVVar* v);
// Reads one into v, whose old value is released: the capacity keeps its
// deleted and changed marks only (never the ownership of an object); a
// present out-of-line value above 8 bytes gets a buffer of exactly its
// length from curr_mem(), a shorter one goes inline. 1138 for the object or
// reference bits, an inline value over 8 bytes or a length over
// CELL_WIRE_MAX.
void get_cell_image(const WireRead& read, QVVar* v);

// The change items of rec (its count, the items sent, the items).
void put_pipe_changes(std::vector<uint8_t>& out, const Record* rec);
// A record of c cells in curr_mem(), absent and unmarked but those
// received; free it with free_pipe_changes. 1138 for counts out of range or
// columns not rising below c.
Record* get_pipe_changes(const WireRead& read);
void free_pipe_changes(Record* rec);

// ---- Clients (node and store: the major copy), as the single-call stubs.
void rpc_copy_heap_vi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
void rpc_copy_heap_ai(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
void rpc_copy_heap_bi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
int rpc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags);
int rpc_update_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, const Record* rec, int flags);
int rpc_copy_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell, int flags);

// Installs the services.
void register_row_pipes();

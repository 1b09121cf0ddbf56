// Unit scans of another node: a store-level scan whose store (or virtual
// table) lives on another node opens a pipe there; the serving node runs the
// same scan locally and streams the target rows back (exec/uscan_link.h is
// the executor's side). Also the wire key, the form of an index key on a
// pipe.
//
// Requests after the u16 code (integers little-endian, back to back;
// expressions in the pipe form of clu_eval_wire.h, absent = tag 0):
//   18 transaction (pipe form, rtrans_wire.h), i32 character set id,
//      u32 store, i16 n, n targets, filter, u8 lock, u8 latch, u8 newest
//   19 transaction, i32 character set id, u32 store, i16 n, n targets,
//      i32 m, m x 8-byte LPos, filter, u8 lock, u8 latch, u8 newest
//   20 transaction, i32 character set id, u32 store, i16 n, n targets,
//      filter, u8 lock                    (an index-organised tablet)
//   21 transaction, i32 character set id, u32 store, i16 key columns,
//      i16 n, n targets, low wire key, high wire key, filter, u8 lock
//   23 i32 character set id, u32 store, i16 n, n targets, u64 low, u64 high
//      (changed rows of a heap store; 24 the same of an index-organised
//      tablet)
//   35 i32 character set id, i32 table id, i32 kind (0 a virtual table),
//      i16 n, n targets, filter
// 18 and 19 answer u8 1 and the rows, or u8 0 and the refusal (18: i32
// error; 19: u32 global store, i32 error); 20 to 24 and 35 answer the rows
// at once, 22 to 24 each frame followed by u64 writer id and u8 delete mark
// (for a changed row returned in an older version, the writer that
// replaced it).
// Rows: frames of u16 length L (never 0) and an L-byte serialised row of the
// targets (no targets: the 6-byte image 00 00 04 00 00 00); u16 0 ends them.
// The only refusal is 1148 for a locking scan of a store that is not the
// major copy; 19 with no position is refused with store 0 and error 0.
//
// Wire key: i16 count (at most 32), then per item i16 type id, i16 bound
// mark, the 24-byte value cell (length word: bit 31 present, bit 29 out of
// line; addresses zero) and, for a present value out of line, its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/qvvar.h"

struct RpcPipe;
struct Key;
struct UScanRows;

enum UnitScanRpc : uint16_t {
  RPC_USEQ_SCAN = 18,
  RPC_UIDX_SCAN = 19,
  RPC_UIOT_SCAN = 20,
  RPC_UIOT_ISCAN = 21,
  RPC_UISRC_SCAN = 22,
  RPC_USYNC_SCAN = 23,
  RPC_UISYNC_SCAN = 24,
  RPC_VTAB_USCAN = 35,
};

// Items a wire key carries at most.
constexpr int WIRE_KEY_MAX = 32;
// The zero-column row image of a scan without targets.
constexpr uint8_t USCAN_EMPTY_ROW[6] = {0, 0, 4, 0, 0, 0};

// The head of 22 to 24 before their targets, and the window 23 and 24 send
// after them; each end writes and reads them whole.
struct SrcScanHead {
  int32_t cset;
  uint32_t store;
};
struct SyncWindow {
  uint64_t low;
  uint64_t high;
};
static_assert(sizeof(SrcScanHead) == 8 && sizeof(SyncWindow) == 16);
// What follows each frame of 22 to 24: u64 writer id, u8 delete mark.
constexpr size_t SRC_MARK_SIZE = 9;
void put_src_mark(std::vector<uint8_t>& out, uint64_t writer, bool deleted);
// Reads one from SRC_MARK_SIZE bytes; 1138 for a delete mark not 0 or 1.
void get_src_mark(const uint8_t* bytes, uint64_t& writer, bool& deleted);

// The frame of one row of n values: u16 length and the image.
void uscan_frame_row(const QVVar* vals, int n, std::vector<uint8_t>& out);
// Reads one frame into rows; false at the end mark, after which the pipe is
// stopped (its closing zero read) and *pipe cleared. Raises 1138 for a
// frame longer than a row can be.
bool uscan_read_row(void** pipe, UScanRows& rows);

// Wire keys over a byte sink / source.
void put_wire_key(std::vector<uint8_t>& out, const Key* key);
// The same onto a pipe.
void send_wire_key(RpcPipe* p, const Key* key);
// Reads a wire key into key, which has room for WIRE_KEY_MAX items; bytes
// of items out of line go to curr_mem(). 1138 for more items or a
// malformed cell.
void get_wire_key(RpcPipe* p, Key* key);
// The same over a byte buffer (tests): bytes read, or raises 1138.
size_t get_wire_key(const uint8_t* bytes, size_t len, Key* key);

// One value cell in the form a wire key item carries it: the 24-byte image
// (addresses zero) and, held out of line, its bytes.
void put_wire_cell(std::vector<uint8_t>& out, const QVVar* cell);
// Reads one into cell, which holds nothing yet; bytes out of line go to a
// buffer of the cell's own (var_release frees it). 1138 for a malformed
// image.
void get_wire_cell(RpcPipe* p, QVVar* cell);

// Installs the services and fills the executor's hooks.
void register_unit_scans();
// Fills the executor's hooks only.
void fill_uscan_ops();

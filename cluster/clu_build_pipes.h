// Tablet build streams: the leaf entries of a B-tree, bitmap, full-text or
// R-tree tablet sent in order over a pipe to the node of an empty store's
// copy, which builds the tablet from them (the half of a split whose major
// copy is on another node).
//
// Requests after the u16 code (integers little-endian, back to back):
//   25 B-tree, 28 bitmap: u32 store, u8 key columns n (1..32), u8 log
//   27 full-text, 26 R-tree: u32 store, u8 log
// then per entry i16 length L (> 0) and the entry's L bytes as the leaf
// keeps them (B-tree, bitmap: the first may be the minus-infinity entry) (R-tree: per leaf i16 count n, 1 to a leaf's capacity, and n
// 40-byte entries; each frame one leaf of the new tablet), i16 0 at the
// end. Answer: i16 0 once every level of the
// tablet is built. log 1: every finished leaf is also a block image in the
// redo log, flushed before the answer (the leaves are mirrored to the store's copies either way; a
// temporary store gets neither). A store the node does not have raises
// 847 at level 7; a head or an entry out of range (an entry whose own
// length or key offsets disagree with L) is refused with 1138.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_pipe.h"
#include "storage/remote_call.h"

enum BuildPipeRpc : uint16_t {
  RPC_BUILD_BT = 25,
  RPC_BUILD_RT = 26,
  RPC_BUILD_FT = 27,
  RPC_BUILD_BMP = 28,
};

struct BuildHead {
  uint32_t store = 0;
  uint8_t n = 0;  // key columns; 0 for full-text
  uint8_t log = 0;
};

uint16_t build_pipe_code(LetFamily family);
// The head as the family sends it, appended to out; read back (1138 for a
// key-column count or log byte out of range).
void put_build_head(std::vector<uint8_t>& out, LetFamily family, const BuildHead& h);
BuildHead get_build_head(const WireRead& read, LetFamily family);
// One entry frame (R-tree: one leaf's entries) appended to out (1138 for a
// length no frame carries).
void put_build_entry(std::vector<uint8_t>& out, LetFamily family, const uint8_t* e, int len);
// The next frame: its entry into a zeroed buffer of curr_mem() (null at
// the end mark), len its length; 1138 for a frame that is not one entry of
// the family with n key columns (or, first frame only, its minus-infinity
// entry).
uint8_t* get_build_entry(const WireRead& read, LetFamily family, int n, int& len, bool first = false);

// ---- The client: an open pipe. Raises 1125 (level 3) for a node not
// alive, the serving node's errors at the next read (at the latest in the
// end).
namespace clu {
RpcPipe* rpc_build_let_begin(LetFamily family, uint16_t node, uint32_t store, int n, bool log);
void rpc_build_let_row(RpcPipe* p, LetFamily family, const uint8_t* e, int len);
// Sends the end mark and waits for the built tablet; the pipe is freed,
// raised or not.
void rpc_build_let_end(RpcPipe* p);
// Raises nothing.
void rpc_build_let_abort(RpcPipe* p);
}  // namespace clu

void register_build_pipes();

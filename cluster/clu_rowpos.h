// Row positions from index tablets of another node, and tablet descriptors:
// each request is one exchange on its own pipe; the serving node runs the
// tablet function on its store and answers the positions it found.
//
// Requests after the u16 code (keys in the wire key form of
// clu_unit_scan.h; expressions in the pipe form of clu_eval_wire.h):
//    9 i32 character set, u32 store, low key, high key, i16 key columns,
//      entry filter (absent = tag 0)           B-tree range
//   10 i32 character set, u32 store, key, i16 key columns, i64 stop
//      position                                 B-tree equal key
//   11 i32 character set, u32 store, i16 key columns, i32 k, k keys
//   12 i32 character set, i16 key columns, then (u32 store != 0, key)
//      repeated, ended by u32 0                 runs of keys of one node
//   13 i32 kind (1 index-organised, else B-tree), i32 key columns, i32 s,
//      s x u32 store                            tablet descriptors
//   14 i32 s, s x u32 store                     full-text descriptors
//   15 i32 character set, u32 store, low key, high key, i16 key columns
//      bitmap range
//   16 transaction (pipe form), u32 store, i32 r, r x 4 doubles (low x,
//      low y, high x, high y)                   R-tree rectangles
//   17 transaction, i32 character set, u32 store, i16 w, w bytes
//      full-text word
// Answers: i32 p and p x u64 global row positions; 10 adds u8 1 when it met
// the stop position; 13 and 14 answer per store u32 d and the d descriptor
// bytes, then u32 0. A store the node does not hold raises 847.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct Key;
struct Rect;
struct EntryFilter;

enum RowPosRpc : uint16_t {
  RPC_GET_BT_ROWPOSS = 9,
  RPC_GET_BT_ROWPOSS1 = 10,
  RPC_GET_BT_ROWPOSS2 = 11,
  RPC_GET_BT_ROWPOSS3 = 12,
  RPC_LOAD_BTLETS = 13,
  RPC_LOAD_FTLETS = 14,
  RPC_GET_BMP_ROWPOSS = 15,
  RPC_GET_RT_ROWPOSS = 16,
  RPC_GET_FT_ROWPOSS = 17,
};

// Keys one request of code 11 or 12 carries at most, rectangles of 16.
constexpr int32_t ROWPOS_KEYS_MAX = 65536;
constexpr int32_t ROWPOS_RECTS_MAX = 65536;

namespace clu {
// Each appends the positions found to out.
void rpc_get_bt_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                        const EntryFilter* filter, XVector1K<long long>& out);
// Returns whether an entry carrying the stop position was met.
bool rpc_get_bt_rowposs1(uint16_t node, uint32_t store, const Key* key, int key_columns, long long stop,
                         XVector1K<long long>& out);
// The n (store, key) entries of node, in order.
void rpc_get_bt_rowposs3(uint16_t node, const uint32_t* stores, Key* const* keys, int n, int key_columns,
                         XVector1K<long long>& out);
void rpc_get_bmp_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                         XVector1K<long long>& out);
void rpc_get_rt_rowposs(uint16_t node, uint32_t store, int count, const Rect* rects, XVector1K<long long>& out);
void rpc_get_ft_rowposs(uint16_t node, uint32_t store, const char* word, int length, XVector1K<long long>& out);
}  // namespace clu

// Installs the services and the storage layer's entries.
void register_rowpos_calls();

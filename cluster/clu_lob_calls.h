// Large-object tablet operations on a store whose major copy lives on
// another node: control and index steps as single-node calls, large block
// allocations and the data itself over pipes. Each stub takes the arguments
// of the local tablet operation (storage/lob_tablet.h) with the store named
// by its node and local number there, and returns what that operation
// returned there (0, 1132 not the major copy); the serving node's errors
// come back raised (847 at level 7 for a store it does not have).
//
// Bodies (clu_body.h; head: the 28-byte transaction record of rtrans_wire.h;
// poss: u16 8k and k u64 positions, u16 0 for none):
//   109 head, u32 store, i64 LOB id, u8 for change
//                                      -> i32 result, the 120-byte LobCtl
//   110 head, u32 store, i32 flags, u16 120 + LobCtl
//                                      -> i32 result, when 0 SyncNodes
//   111 u32 store, i32 count           -> i32 result, when 0 i32 m, poss (m)
//   112 u32 store, i64 position        -> i32 result
//   113 u32 store, i64 index page, i32 entry -> i32 result, i64 entry
//   114 u32 store, i64 index page, i32 first, i32 k, poss (k) -> i32 result
//   115 u32 store, i64 index page, i32 first, i32 k
//                                      -> i32 result, when 0 poss (k)
//   116 u32 store, i32 k, poss (k)     -> i32 result
// Pipes (pipe head: u64 0 without an active transaction, else the record):
//   30  u32 store, i32 count           -> i32 result, when 0 i32 m, m u64
//   31  pipe head, i32 flags, u32 store, i32 k, k u64, i32 n, n bytes
//                                      -> i32 result, i32 written, when 0
//                                         SyncNodes in the pipe form
//   32  pipe head, u32 store, i32 k, k u64, i32 n
//                                      -> chunks of i16 L (1..page data) and
//                                         L bytes, one a page, then i16 0
// 109 also runs without a transaction (a record of zeros) when not for
// change; 110 needs one. A count, length or position number that does not
// agree with the body, the tablet's pages or the bytes asked is refused with
// 1138, before anything is allocated for it.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"

struct LobCtl;
struct RpcPipe;
class BodyWriter;
class BodyReader;

enum LobCallRfc : int16_t {
  RFC_LOBLET_OPEN_LOB = 109,
  RFC_LOBLET_SAVE_LOB_CTL = 110,
  RFC_LOBLET_ALLOC_BLKS = 111,
  RFC_LOBLET_INIT_META = 112,
  RFC_LOBLET_GET_LOB_META_IDX = 113,
  RFC_LOBLET_REG_LOB_IDX = 114,
  RFC_LOBLET_GET_LOB_IDX = 115,
  RFC_LOBLET_FREE_BLKS = 116,
};
enum LobCallRpc : uint16_t {
  RPC_LOBLET_ALLOC_BLKS = 30,
  RPC_LOBLET_WRITE_DATA = 31,
  RPC_LOBLET_READ_DATA = 32,
};

// ---- Wire pieces (each written and read by one pair of functions)

// The fixed heads of the requests (host order, packed), each followed by
// what the comment above names.
#pragma pack(push, 1)
struct LobOpenAt {  // 109, after the record
  uint32_t store;
  int64_t id;
  uint8_t for_change;
};
struct LobSaveAt {  // 110, after the record; then the LobCtl block
  uint32_t store;
  int32_t flags;
};
struct LobBlksAt {  // 111, 30; 116 (then poss)
  uint32_t store;
  int32_t count;
};
struct LobPageAt {  // 112
  uint32_t store;
  int64_t pos;
};
struct LobEntryAt {  // 113
  uint32_t store;
  int64_t page;
  int32_t entry;
};
struct LobIdxAt {  // 114 (then poss), 115
  uint32_t store;
  int64_t page;
  int32_t first;
  int32_t count;
};
struct LobWriteAt {  // 31, after the pipe head; then k u64, i32 n, n bytes
  int32_t flags;
  uint32_t store;
  int32_t count;
};
struct LobReadAt {  // 32, after the pipe head; then k u64, i32 n
  uint32_t store;
  int32_t count;
};
#pragma pack(pop)

// poss: u16 8k and the k positions (k 0: u16 0 alone).
void put_lob_poss(BodyWriter& out, const uint64_t* pos, int k);
// Exactly k positions into out; refuses (1138) a length other than 8k.
void get_lob_poss(BodyReader& in, uint64_t* out, int k);
// u16 120 and the record as it lies in memory, u16 0 for none.
void put_lob_ctl(BodyWriter& out, const LobCtl* ctl);
// False for u16 0; refuses any other length than 120.
bool get_lob_ctl(BodyReader& in, LobCtl& ctl);

// ---- Client stubs (node and store: the major copy). Each raises 1125
// (level 3) for node 0 or a node not alive, sending nothing.

int rfc_loblet_open_lob(uint16_t node, uint32_t store, int64_t id, LobCtl& ctl, bool for_change);
int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t store, LobCtl* ctl, int flags);
int rfc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t* out, int n, int& got);
int rfc_loblet_init_meta(uint16_t node, uint32_t store, uint64_t pos);
int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t store, uint64_t pos, int i, int64_t& out);
int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int i, const uint64_t* in, int n);
int rfc_loblet_get_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int i, uint64_t* out, int n);
int rfc_loblet_free_blks(uint16_t node, uint32_t store, const uint64_t* pos, int n);
int rpc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t* out, int n, int& got);
int rpc_loblet_write_data(uint16_t node, uint32_t store, const uint64_t* pos, int n, const char* bytes, int len,
                          int& written, int flags);
int rpc_loblet_read_data(uint16_t node, uint32_t store, const uint64_t* pos, int n, char* out, int len);

// Installs the servers of the codes above (single-node calls and pipes).
void register_lob_calls();

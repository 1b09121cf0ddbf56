// Index-organised tablet build streams: the rows of a split's half sent
// by the old tablet's node to every live copy of the half, each of which
// builds the tablet from them. A row whose writer was still running at
// the split carries the writer and the row's undo items; the receiving
// node writes those items into the undo logs of its own proxies of the
// writers and stamps the row with the proxy, so that a rollback of the
// writer on its home node reaches the moved row there.
//
// Request after the u16 code 29 (integers little-endian, back to back):
//   u32 store, u8 key columns n (1..32), n bytes of key types
// then per row an i16 marker:
//   -1  a row whose writer is visible to every reader: i16 length L, L bytes
//   > 0 the home node of the row's running writer: the rest of its
//       transaction record (u64 home id, i16 savepoint level, i16
//       isolation, i32 command), the undo chain (i16 count 0..4096, per
//       item u16 length, the item, the record of its writer and, for a
//       delete mark (112), the record of the writer it replaced), then
//       i16 L and the row
//   0   the end.
// Items come oldest first. Answer: i16 0 once every level is built. The
// store is rebuilt from empty; the rows are not sent to its copies (each
// copy has its own stream). A store the node does not have raises 847 at
// level 7; a head, row, record or item out of range is refused with 1138.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_pipe.h"
#include "storage/gstore.h"

struct Store;

constexpr uint16_t RPC_BUILD_IOT = 29;
constexpr int16_t IOT_ROW_END = 0, IOT_ROW_VISIBLE = -1;
// Undo items of one row a stream carries at most.
constexpr int IOT_MOVED_UNDO_MAX = 4096;

struct IotBuildHead {
  uint32_t store = 0;
  uint8_t n = 0;
  std::vector<uint8_t> types;
};

// A writer as its home node knows it (node 0: no longer running).
#pragma pack(push, 1)
struct MovedTransRec {
  int16_t node;
  uint64_t id;
  int16_t sp_num;
  int16_t iso;
  int32_t cmd_no;
};
#pragma pack(pop)
static_assert(sizeof(MovedTransRec) == 18);

void put_iot_build_head(std::vector<uint8_t>& out, const IotBuildHead& h);
IotBuildHead get_iot_build_head(const WireRead& read);
void put_moved_trans(std::vector<uint8_t>& out, const MovedTransRec& r);
// 1138 for a node or isolation out of range.
MovedTransRec get_moved_trans(const WireRead& read);
void check_moved_trans(const MovedTransRec& r);

// Where the receiver puts a moved undo item: its store, the global store
// of its tail, and the chain link and writer of the version before it
// (link -1 and writer 1 when that version is visible to everyone).
struct MovedUndoBase {
  uint32_t store;
  uint32_t gsto;
  uint64_t link;
  uint64_t link_writer;
};
// Whether len bytes form one index-organised undo item (110-112) with its
// key tail inside.
bool moved_undo_ok(const uint8_t* item, uint32_t len);
// The item pointed at the new store (block 0, slot 0: the row is found by
// its row id from the first leaf on) and its version chain at the base.
// REQUIRES: moved_undo_ok.
void rebase_moved_undo(uint8_t* item, uint32_t len, const MovedUndoBase& base);

namespace clu {
// The half's rows to every live copy of it (see the head comment).
void rpc_send_iot_half(Store* from, const int16_t* blks, int nblk, const GStore& half, int n, const uint8_t* types);
}  // namespace clu

void register_iot_build_pipe();

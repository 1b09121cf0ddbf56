// The B-tree index build of a partitioned table whose stores lie on several
// nodes, coordinated by the node that runs the statement: the partition
// slots are built on the processing elements (PE_TAB), one slot per element
// at a time, asked by message 62 and answered by message 63. A local index
// has each element's node build its slot from the rows of every node (each
// node sorting its own); a global one has every node holding table stores
// first route its rows to the slots of a batch and keep them in spill files
// (pipe 52), which the building node then reads (pipe 42, form 2).
//
// The builds run in proxies of the coordinator's transaction, which opens
// the index its statement created (and has not committed) there; its nodes
// are the transaction's participants. A failure of any slot, or the death
// of a node the build uses, fails the statement with the worst error (1125
// for a death); the nodes that opened the uncommitted index then drop their
// cached descriptor of the table, so that nothing of the index stays.
#pragma once

#include <cstdint>

#include "cluster/rtrans_wire.h"
#include "trans/glock_msg.h"

// The spill files a preparation answers at most (a batch's slots), and the
// sources one slot's build reads at most.
constexpr int BLD_BATCH_MAX = 256;
constexpr int BLD_SOURCES_MAX = 256;

#pragma pack(push, 1)
// Message 62, the request to build one partition slot on processing element
// j. A global index's request is followed by m source elements
// (BldSourcePe) and then m u64 file keys in the source nodes' tables of kept
// files, in the same order.
struct MsgBldIdx {
  MsgHead h;          // type 62, length sizeof(MsgBldIdx) + 12 m
  uint64_t ctl;       // the coordinator's handle, returned in the answer
  int32_t pe_slot;    // j
  int32_t unused;
  RTransHead trans;   // the coordinator's transaction, on the sending node
  int32_t db;
  int32_t table;
  int32_t index;
  int32_t charset;
  int32_t slot;       // partition slot to build
  int32_t scans;      // source scans per node
  int32_t m;          // spill-file sources; 0 for a local index
  int32_t cursor;     // 0 as sent
  uint8_t announce;   // the index's tablet-announcement flag
};
struct BldSourcePe {
  uint16_t node;
  uint8_t unit;
  uint8_t pad;
};
// Message 63, the answer.
struct MsgIdxFin {
  MsgHead h;  // type 63
  uint64_t ctl;
  int32_t pe_slot;
  int32_t err_level;  // 0 on success
  int32_t err_no;
  int32_t unused;
};
// The head of a pipe 52 request, after the caller's transaction (pipe form,
// which the request needs: the index may exist only in it); then `stores`
// u32 global stores whose major copies are on the serving node. The answer
// is `count` u64 file keys, one per slot first .. first + count - 1.
struct BldPrepHead {
  int32_t charset;
  int32_t db;
  int32_t table;
  int32_t index;
  int32_t first;
  int32_t count;   // 1..BLD_BATCH_MAX
  int32_t stores;  // 0..1 << 20
};
#pragma pack(pop)
static_assert(sizeof(MsgBldIdx) == 101 && sizeof(BldSourcePe) == 4 && sizeof(MsgIdxFin) == 48);
static_assert(sizeof(BldPrepHead) == 28);

enum : uint16_t { RPC_PREPARE_IDX_DATA = 52 };

// A message 62 read back: 1138 unless it holds its fields and exactly m
// sources (m at most BLD_SOURCES_MAX), a slot, scan count and m not
// negative.
struct BldIdxReq {
  MsgBldIdx head{};
  BldSourcePe pes[BLD_SOURCES_MAX];
  uint64_t keys[BLD_SOURCES_MAX];
};
void get_bld_idx_req(const unsigned char* msg, uint32_t len, BldIdxReq& out);

// Installs the handlers of 62 and 63, the server of 52 and the storage hook
// (g_btidx_build_net).
void register_index_build();

// Local-store calls: the master of a global store and the store maintenance
// act on the copies (local stores) of other nodes. A call to this node runs
// its operation here (a single node has no transport); any other node gets
// the single-node call below.
//
// Bodies (clu_body.h; empty where none is named):
//   29 u32 store                        -> empty      (delayed drop)
//   39 u32 global store, i32 kind, i32 role -> u32 new store (0 none)
//   40 u32 store                        -> empty      (drop)
//   41 u32 store                        -> empty      (empty it)
//   42 u32 store                        -> u64 log sequence number, 0 absent
//   43 u32 store, i32 role              -> empty
//   44 u32 store, i32 copy states, data block: 3 x u16 nodes, data block:
//      3 x u32 stores, u64 duplicate mask -> empty   (1138 without both blocks)
//   45 u32 source store, u16 target node, u32 target store (0: a new one)
//                                       -> u8 blocks sent, u32 target store
//                                          (0 failed)       (replication)
//   46 u32 store                        -> the 80-byte Store record, all zero
//                                          when not in use
//   47 u32 store, u16 node              -> u8 1 when a duplicate was built
//   48 u32 store, u16 node              -> u8 1 when the store exists
//   49 u32 global store                 -> empty      (this node's duplicate
//                                          of it dropped)
//   50 StoreTransRef, u32 store         -> u32 row count, 0 absent
// Rfc 39 is answered once the serving node's start-up has opened its stores
// (my_proc_stage 2). Rfc 29 to node 0 or a node not alive returns without
// sending; Rfc 44, 45 and 46 swallow every error up to level 3 (44 answers
// false, 45 0 with nothing sent, 46 an all-zero record), Rfc 49 every error.
// The replication behind 45 and 47 is clu_store_repli.h; its answer comes
// once the whole copy is done.
#pragma once

#include <cstdint>

#include "cluster/clu_body.h"
#include "storage/store.h"

enum StoreCallRfc : int16_t {
  RFC_DELAY_DROP_STORE = 29,
  RFC_CREATE_STORE = 39,
  RFC_DROP_STORE = 40,
  RFC_ZERO_STORE = 41,
  RFC_GET_STORE_LSN = 42,
  RFC_SET_STORE_STATE = 43,
  RFC_SET_STORE_MIRROR = 44,
  RFC_REPLICATE_STORE = 45,
  RFC_GET_STORE = 46,
  RFC_BUILD_STORE_DUP = 47,
  RFC_REMOVE_DUP_MASK = 48,
  RFC_DROP_DUP_STORE = 49,
  RFC_GET_STORE_ROW_NUM = 50,
};

// The transaction Rfc 50 counts in: the caller's root transaction (its id
// on its root node; 0 for none), savepoints, command, isolation and its
// read-only states. The server binds the root's proxy only when one exists
// (or the root itself on its own node) and creates none.
#pragma pack(push, 1)
struct StoreTransRef {
  uint64_t root_id;
  uint16_t root_node;
  int16_t sp_num;
  uint32_t cmd_no;
  int16_t iso_level;
  uint8_t read_only;
  uint8_t cmd_read_only;
};
#pragma pack(pop)
static_assert(sizeof(StoreTransRef) == 20);
// The reference of the calling thread's current transaction.
StoreTransRef store_trans_ref_of_caller();

// The Store control record travels whole, in the layout of storage/store.h.
void put_store_rec(BodyWriter& w, const Store& s);
Store get_store_rec(BodyReader& in);

// (Namespace clu: storage/remote_call.h names the table's entries alike.)
namespace clu {
void rfc_delay_drop_store(uint16_t node, uint32_t store);
uint32_t rfc_create_store(uint16_t node, uint32_t gsto_no, int kind, int role);
void rfc_drop_store(uint16_t node, uint32_t store);
void rfc_zero_store(uint16_t node, uint32_t store);
uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store);
void rfc_set_store_state(uint16_t node, uint32_t store, int role);
bool rfc_set_store_mirror(uint16_t node, uint32_t store, int states, const uint16_t nodes[3], const uint32_t stores[3],
                          uint64_t dup_mask);
void rfc_get_store(uint16_t node, uint32_t store, Store& out);
bool rfc_remove_dup_mask(uint16_t node, uint32_t store, uint16_t dup_node);
uint32_t rfc_replicate_store(uint16_t node, uint32_t store, uint16_t target_node, uint32_t target_store, bool& sent);
int rfc_build_store_dup(uint16_t node, uint32_t store, uint16_t dup_node);
void rfc_drop_dup_store(uint16_t node, uint32_t gsto_no);
uint32_t rfc_get_store_row_num(uint16_t node, uint32_t store);
}  // namespace clu

// Installs the handlers of this file's calls and the replication pipes.
void register_store_calls();

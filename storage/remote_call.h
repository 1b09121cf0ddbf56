// The cluster as the storage code sees it: the membership words and the
// remote-call interface the global-store code uses. The cluster layer fills
// both (cluster/local_cluster.cpp: the single-node cluster, node 1 with the
// master and store roles, one master group, no mirror, node 1 alive) from its
// register function, before start-up.
//
// The membership fields are written only at start-up (and by tests) and
// read without a lock; nid_sel_spin of the global-store code guards sto_sel_seed.
#pragma once

#include <atomic>

#include <cstdint>

#include "server/xvector.h"
#include "storage/gstore.h"
#include "storage/store.h"

struct MStore;
struct QVVar;
struct Row;
struct Record;
struct ROWID;
struct Key;
struct Rect;
struct EntryFilter;
struct LobCtl;
struct BRow;

constexpr int MAX_NODE_ID = 256;
constexpr int MAX_MASTER_GRPS = 255;

// Node flags: M member of a master group, the standby bit of the member of a
// master pair that is not serving, S store server, Q client access, W worker
// (its processing units run query steps), G modification-log server.
constexpr uint16_t NODE_MASTER = 1, NODE_SPARE = 2, NODE_STORE = 4, NODE_QUERY = 8, NODE_WORKER = 0x10,
                   NODE_MODI = 0x20;
// Node states: expected and not yet seen, alive, death being handled, absent
// or dead.
constexpr uint8_t NODE_DETECT = 0, NODE_ALIVE = 2, NODE_DYING = 3, NODE_INVALID = 4;
constexpr int MAX_NODE_GATES = 4;

// One UDP gate of a node: address and port in network byte order, the probe
// miss counter and whether the gate answers.
struct CluGate {
  uint64_t addr;  // the 32-bit network-order IPv4 address
  uint16_t port;  // network byte order
  uint8_t miss;
  uint8_t alive;
};

struct CluNode {
  int32_t node_id;    // 0: unused slot
  uint16_t flags;
  uint8_t state;      // NODE_DETECT .. NODE_INVALID
  int8_t weight;      // store weight, 1..10
  uint8_t roll_mark;  // 1: rolled its redo log forward at this start
  uint8_t rack;       // 1..3
  uint8_t lpu;        // processing units
  int8_t heart_miss;  // heartbeat checks missed
  CluGate gates[MAX_NODE_GATES];
  uint32_t load[3];   // stores, major copies, processor load
};
struct MasterPair {
  uint16_t first, second;
};

extern CluNode clu_nodes[MAX_NODE_ID + 1];  // by node id, entry 0 unused
extern MasterPair masters[MAX_MASTER_GRPS + 1];  // entry g - 1 for group g
extern int32_t master_grp_num;
extern int32_t clu_node_num, max_node_num;
extern uint16_t stosrvs[MAX_NODE_ID];
extern int32_t stosrv_num, stosrv_rnum;
extern int32_t cluster_fault_level;
extern uint16_t mirror_nid;  // the other master of this node's groups, 0 for none

// Nodes under dead-node processing; read without a lock.
extern int32_t deading_num;
// Set while the start-up's crash repair runs, before this node has joined
// its cluster: no master or other node answers then, so nothing waits for
// one.
extern std::atomic<bool> repairing_alone;

uint16_t my_node_id();
bool node_alive(uint16_t nid);
// For a caller that found no live major copy: pauses 100 ms and answers
// true while a node's death is being settled (its store switch makes the
// replicas major), within a bound counted in rounds; false when no death
// is under way, the process is stopping or the bound ran out.
bool wait_death_settled(int& rounds);
// Whether an error says a store's major copy cannot be reached now: its
// switch to a replica is under way, or its node died under the call.
bool major_away(int err_no);
// The crash repair before the join keeps to this node's tablets: whether a
// tablet walk ends at a tablet whose major copy lies on `node`, or whose
// read raised err_no with the major copy away.
bool walk_ends_alone(uint16_t node);
bool walk_ends_alone_after(int err_no);
// The node that serves group g (1..master_grp_num): the first master unless
// it carries the spare-master flag. 0 for a group out of range.
uint16_t serving_master(int g);
// Whether this node is either master of group g.
bool serves_group(int g);

struct BtLRow;
struct BmpLRow;
struct RtLRow;
struct QVVar;

// The tablet families whose descriptors a node reads from another node.
enum class LetFamily : uint8_t { btree, bitmap, iot, fulltext, rtree };
// One tablet to read: the major copy's node and local store; first: the
// tablet heads its chain (an index-organised tablet's descriptor differs).
struct LetFetch {
  uint16_t node;
  uint32_t store;
  bool first;
};

// ---- Remote calls, answered by the cluster layer (cluster/local_cluster.cpp
// on a single node), which fills g_remote from its register function. Each
// raises 1125 (level 3) when the node is 0, not alive or not reachable; the
// remote side's errors pass through unchanged.
struct RemoteCalls {
  // Global-store operations on the serving master.
  void (*rfc_init_gstore)(uint16_t master, uint64_t obj_key, uint32_t n, int copies, int kind);
  uint32_t (*rfc_create_gstore)(uint16_t master, uint64_t obj_key, int copies, int kind);
  GStore (*rfc_append_gstore)(uint16_t master, uint32_t head, uint32_t after);
  GStore (*rfc_append_imp_gstore)(uint16_t master, uint32_t head);
  void (*rfc_drop_gstores)(uint16_t master, uint32_t head);
  void (*rfc_trunc_gstores)(uint16_t master, uint32_t head);
  GStore (*rfc_get_gstore)(uint16_t master, uint32_t n);
  GStore (*rfc_reget_gstore)(uint16_t master, uint32_t n);
  bool (*rfc_check_store_used)(uint16_t master, uint32_t n, uint32_t store);

  // Changes sent to the mirror master; nothing when there is none alive.
  void (*rfc_sync_create_gstore)(const GStore& free_head, const GStore& rec);
  void (*rfc_sync_drop_gstores)(uint32_t head);
  void (*rfc_sync_save_gstore)(const GStore& rec);
  void (*rfc_sync_dupli_gstore)(uint32_t n, uint64_t mask);
  // Pending system operations on the mirror master: 0 when there is none.
  uint32_t (*rfc_reg_append_gstore)(const GStore& free_head, const GStore& head, const GStore& tail, const GStore& rec);
  void (*rfc_unreg_sys_oper)(uint32_t id);
  // A tablet split registered on the spare master: 0 when there is none.
  uint32_t (*rfc_reg_split_btlet)(int db, int table, int index, int slot, uint32_t gsto_no, const void* btlet, const GStore& first, const GStore& second);
  uint32_t (*rfc_reg_split_bmplet)(int db, int table, int index, int slot, uint32_t gsto_no, const void* bmplet, const GStore& first, const GStore& second);
  uint32_t (*rfc_reg_split_ftlet)(int db, int table, int index, int slot, uint32_t gsto_no, const void* ftlet, const GStore& first, const GStore& second);
  uint32_t (*rfc_reg_split_rtlet)(int db, int table, int index, int slot, uint32_t gsto_no, const void* rtlet, const GStore& first, const GStore& second);

  // Local-store operations on a node.
  uint32_t (*rfc_create_store)(uint16_t node, uint32_t gsto_no, int kind, int role);
  void (*rfc_get_store)(uint16_t node, uint32_t store, Store& out);
  void (*rfc_drop_store)(uint16_t node, uint32_t store);
  void (*rfc_zero_store)(uint16_t node, uint32_t store);
  void (*rfc_delay_drop_store)(uint16_t node, uint32_t store);
  void (*rfc_set_store_mirror)(uint16_t node, uint32_t store, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t dup_mask);
  void (*rfc_drop_dup_store)(uint16_t node, uint32_t gsto_no);
  bool (*rfc_append_sys_space)(uint16_t node, int space);

  // Notices to the nodes listening on an object; none on a single node.
  void (*rnt_append_gstore)(const GStore& head, const GStore& tail, const GStore& rec);
  void (*rnt_alter_gstore)(const GStore& rec);
  void (*rnt_clr_gstores)(uint32_t head, uint64_t obj_key);
  // A tablet split of an index: every node with the index open inserts the
  // descriptor of the second half (btlet) after g's item, this node too.
  void (*rnt_split_btlet)(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* btlet,
                          const GStore& first, const GStore& second);
  // The same for a bitmap index (bmplet: the second half's descriptor).
  void (*rnt_split_bmplet)(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* bmplet,
                           const GStore& first, const GStore& second);
  // The same for a full-text index (ftlet: an Ftlet).
  void (*rnt_split_ftlet)(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* ftlet,
                          const GStore& first, const GStore& second);
  // A tablet appended to the slot's chain: every node with the index open
  // puts its descriptor (Btlet, Bmplet, Ftlet, Rtlet) at the list's end.
  void (*rnt_append_btlet)(uint32_t db, uint32_t table, uint32_t index, int slot, const void* btlet);
  void (*rnt_append_bmplet)(uint32_t db, uint32_t table, uint32_t index, int slot, const void* bmplet);
  void (*rnt_append_ftlet)(uint32_t db, uint32_t table, uint32_t index, int slot, const void* ftlet);
  void (*rnt_append_rtlet)(uint32_t db, uint32_t table, uint32_t index, int slot, const void* rtlet);

  // A full tablet split by the serving master of its group (master): runs
  // the family's sys_split_* there and returns once the split is done or
  // found done already (n and types: B-tree, bitmap and index-organised
  // only).
  void (*rfc_sys_split_let)(LetFamily family, uint16_t master, uint32_t db, uint32_t table, uint32_t index, int slot,
                            uint32_t head, uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types);
  // The copy of a split on the node of the old tablet's major copy (its
  // local store there) into the major copies of first and second (split_let_here):
  // the second's descriptor in the current memory context (null when the
  // node answered none).
  void* (*rfc_split_let)(LetFamily family, uint16_t node, uint32_t store, const GStore& first, const GStore& second,
                         int n, const uint8_t* types);
  // A tablet's leaf entries streamed in key order into the empty local
  // store `store` of node, which builds the tablet from them (a split's
  // half whose major copy is there): begun, fed entry by entry, ended once
  // the node has built every level. log: block images in the redo log.
  // Raises 1125 (level 3) for a node not alive, the node's errors at the
  // next read (at the latest in the end). The abort raises nothing.
  void* (*rpc_build_let_begin)(LetFamily family, uint16_t node, uint32_t store, int n, bool log);
  // An R-tree stream is fed leaf by leaf: e the leaf's entries.
  void (*rpc_build_let_row)(void* stream, LetFamily family, const uint8_t* e, int len);
  void (*rpc_build_let_end)(void* stream);
  void (*rpc_build_let_abort)(void* stream);
  // An index-organised split's half whose major copy is on another node:
  // the rows of the leaves blks (of from, in key order, low-boundary rows
  // left out) sent to every live copy of half, each of which builds the
  // tablet from them; rows of writers still running carry their undo
  // history, which the copy's node keeps under its proxies of them.
  // Raises 1125 (level 3) for a node not alive, a copy's errors.
  void (*rpc_send_iot_half)(Store* from, const int16_t* blks, int nblk, const GStore& half, int n,
                            const uint8_t* types);

  // Index tablets whose major copy is on another node: the tablet
  // operation runs there on its local store and its answer comes back (0,
  // 47 full, 1132 not the major copy, 802 no such entry); a store the node
  // does not have raises 847 at level 7. The B-tree insert also carries
  // by_pos and answers alone as btlet_insert does (alone may be null).
  int (*rfc_btlet_insert)(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n, bool by_pos,
                          bool* alone);
  int (*rfc_btlet_delete)(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n);
  int (*rfc_bmplet_insert)(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n);
  int (*rfc_bmplet_delete)(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n);
  // One item (word, pos) of a word met count times in its text.
  int (*rfc_ftlet_insert_item)(uint16_t node, uint32_t store, const char* word, int len, uint16_t count, int64_t pos);
  int (*rfc_ftlet_delete)(uint16_t node, uint32_t store, const char* word, int len, int64_t pos);
  int (*rfc_rtlet_insert)(uint16_t node, uint32_t store, const RtLRow* e);
  // The live entries of a B-tree tablet, checked there; its smallest and
  // greatest key into cells[0..n) (the caller's, released first by it).
  int (*rfc_check_btlet)(uint16_t node, uint32_t store, const uint8_t* types, uint8_t n);
  void (*rfc_btlet_get_min_val)(uint16_t node, uint32_t store, QVVar* cells, int n);
  void (*rfc_btlet_get_max_val)(uint16_t node, uint32_t store, QVVar* cells, int n);
  // The descriptors of tablets on other nodes, one batch for all: out[i]
  // gets fetch[i]'s descriptor in the current memory context, null when its
  // answer failed. Raises the batch's first error (1125 for a node not
  // alive or lost).
  void (*rbc_get_lets)(LetFamily family, int key_n, const LetFetch* fetch, int count, void** out);
  // One tablet's descriptor from its node, in the current memory context.
  void* (*rfc_get_let_info)(LetFamily family, uint16_t node, uint32_t store, int key_n);
  // A memory store's image streamed into store `store` of node: the target's
  // acceptance once its blocks are on disk and its record saved, 0 when
  // refused or failed (never raises).
  uint32_t (*replicate_memory_store)(MStore* m, uint32_t gstore, uint16_t node, uint32_t store);
  // Row positions of a tablet (local store `store`) of another node,
  // appended to out: a B-tree key range whose entries pass filter (null:
  // all); the entries equal to one key, true when one carried position stop
  // (-1: none); n (store, key) entries of one node; a bitmap key range; the
  // R-tree entries meeting any of the rectangles; a full-text word.
  void (*rpc_get_bt_rowposs)(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                             const EntryFilter* filter, XVector1K<long long>& out);
  bool (*rpc_get_bt_rowposs1)(uint16_t node, uint32_t store, const Key* key, int key_columns, long long stop,
                              XVector1K<long long>& out);
  void (*rpc_get_bt_rowposs3)(uint16_t node, const uint32_t* stores, Key* const* keys, int n, int key_columns,
                              XVector1K<long long>& out);
  void (*rpc_get_bmp_rowposs)(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                              XVector1K<long long>& out);
  void (*rpc_get_rt_rowposs)(uint16_t node, uint32_t store, int count, const Rect* rects, XVector1K<long long>& out);
  void (*rpc_get_ft_rowposs)(uint16_t node, uint32_t store, const char* word, int length, XVector1K<long long>& out);
  // Heap row operations on a store whose major copy is on another node,
  // named by that node and its local store number there: the arguments and
  // result codes of the local operations (storage/heap_block.h,
  // storage/row_version.h), so that callers retry 47 and 1132 alike. All but
  // the import work in the caller's current transaction, whose proxy on the
  // node they enter. Null where no cluster layer is linked (245 then).
  void (*rfc_copy_heap_vi)(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
  void (*rfc_copy_heap_ai)(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
  int (*rfc_heap_chk_uk)(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to,
                         const Key* key, const int* cols);
  int (*rfc_heap_chk_fk)(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to,
                         const Key* key, const int* cols);
  int (*rfc_import_heap_row)(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags);
  // A stream of rows imported into one copy of a store (local store `store`
  // of node), written into that copy alone, without the major-copy test or
  // mirroring: begun, fed row by row and ended with the counts (rows, their
  // bytes) of the stream's first rows the copy stored; a full store (47)
  // drops the rest. Outside the caller's transaction. The abort ends a
  // stream early and raises nothing.
  void* (*rpc_import_begin)(uint16_t node, uint32_t store, int pct);
  void (*rpc_import_row)(void* stream, const Row* row);
  void (*rpc_import_end)(void* stream, int32_t& rows, int32_t& bytes);
  void (*rpc_import_abort)(void* stream);
  int (*rfc_insert_heap_row)(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags);
  int (*rfc_update_heap_row)(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, const Record* rec, int flags);
  // The row's latest image into cell, then its delete.
  int (*rfc_copy_delete_heap_row)(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell, int flags);
  // Large-object tablet operations on a store whose major copy is on another
  // node: the arguments and results of the local ones (storage/lob_tablet.h:
  // 0, 1132 or raised), so that the LOB layer refreshes and repeats alike; a
  // store the node does not have raises 847 at level 7. The open, the save
  // and the data calls work in the caller's current transaction (the open
  // and the data calls also without one), whose proxy on the node they
  // enter; the others run outside it. Allocation takes the single call
  // below LOB_PIPE_ALLOC blocks and the pipe from there on; the read
  // returns the bytes received. Null where no cluster layer is linked (245
  // then).
  int (*rfc_loblet_open_lob)(uint16_t node, uint32_t store, int64_t id, LobCtl& ctl, bool for_change);
  int (*rfc_loblet_save_lob_ctl)(uint16_t node, uint32_t store, LobCtl* ctl, int flags);
  int (*rfc_loblet_alloc_blks)(uint16_t node, uint32_t store, uint64_t* out, int n, int& got);
  int (*rpc_loblet_alloc_blks)(uint16_t node, uint32_t store, uint64_t* out, int n, int& got);
  int (*rfc_loblet_init_meta)(uint16_t node, uint32_t store, uint64_t pos);
  int (*rfc_loblet_get_lob_meta_idx)(uint16_t node, uint32_t store, uint64_t pos, int i, int64_t& out);
  int (*rfc_loblet_reg_lob_idx)(uint16_t node, uint32_t store, uint64_t pos, int i, const uint64_t* in, int n);
  int (*rfc_loblet_get_lob_idx)(uint16_t node, uint32_t store, uint64_t pos, int i, uint64_t* out, int n);
  int (*rfc_loblet_free_blks)(uint16_t node, uint32_t store, const uint64_t* pos, int n);
  int (*rpc_loblet_write_data)(uint16_t node, uint32_t store, const uint64_t* pos, int n, const char* bytes, int len,
                               int& written, int flags);
  int (*rpc_loblet_read_data)(uint16_t node, uint32_t store, const uint64_t* pos, int n, char* out, int len);
  // Index-organised row operations on a tablet whose major copy is on
  // another node, in the same manner (storage/iot.h): a row is named by the
  // block and slot it was last seen at and by its row id, by which the node
  // finds it again. The key checks count as iot_check_ukey / iot_check_fkey
  // over the first n key items. Null where no cluster layer is linked.
  void (*rfc_copy_iot_vi)(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell);
  void (*rfc_copy_iot_ai)(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell);
  int (*rfc_iot_chk_uk)(uint16_t node, uint32_t store, const Key* key, int n);
  int (*rfc_iot_chk_fk)(uint16_t node, uint32_t store, const Key* key, int n);
  int (*rfc_import_iot_row)(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                            ROWID& rid);
  int (*rfc_insert_iot_row)(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                            ROWID& rid, int flags);
  int (*rfc_update_iot_row)(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id,
                            const Record* rec, int flags);
  // The row's latest image into cell (present and empty when the row is
  // gone), then its delete.
  int (*rfc_copy_delete_iot_row)(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id,
                                 QVVar* cell, int flags);
  int (*rfc_delete_iot_row)(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, int flags);
  // Tells the serving master of the global store's group that node's copy
  // in its local store is invalid; not answered. Raises 1125 when that
  // master is not alive. Null where no cluster layer is linked.
  void (*rnt_invalid_copy)(uint32_t gsto_no, uint16_t node, uint32_t store);
  // Takes dup_node (0: every node) out of the duplicate mask of store on
  // node; false when node has no such store. Null where no cluster layer is
  // linked.
  bool (*rfc_remove_dup_mask)(uint16_t node, uint32_t store, uint16_t dup_node);
  // Asks the serving master of n's group to forget node's duplicate of n
  // (the major copy's mask and the record's bit). Null as above.
  bool (*rfc_remove_gstore_dup)(uint32_t n, uint16_t node);
  // On the serving master, under the caller's table-data and group locks:
  // moves copy i of r (read under those locks) to target, its state kept;
  // 0 when moved, 1125 when it could not be. Null as above.
  int (*migrate_gstore)(GStore& r, int i, uint16_t target);
};
// Block allocations of this many blocks or more on another node go over a
// pipe, smaller ones as one call.
constexpr int LOB_PIPE_ALLOC = 100;
extern RemoteCalls g_remote;

// The calls under the names the storage code uses.
inline void rfc_init_gstore(uint16_t master, uint64_t obj_key, uint32_t n, int copies, int kind) { g_remote.rfc_init_gstore(master, obj_key, n, copies, kind); }
inline uint32_t rfc_create_gstore(uint16_t master, uint64_t obj_key, int copies, int kind) { return g_remote.rfc_create_gstore(master, obj_key, copies, kind); }
inline GStore rfc_append_gstore(uint16_t master, uint32_t head, uint32_t after) { return g_remote.rfc_append_gstore(master, head, after); }
inline GStore rfc_append_imp_gstore(uint16_t master, uint32_t head) { return g_remote.rfc_append_imp_gstore(master, head); }
inline void rfc_drop_gstores(uint16_t master, uint32_t head) { g_remote.rfc_drop_gstores(master, head); }
inline void rfc_trunc_gstores(uint16_t master, uint32_t head) { g_remote.rfc_trunc_gstores(master, head); }
inline GStore rfc_get_gstore(uint16_t master, uint32_t n) { return g_remote.rfc_get_gstore(master, n); }
inline GStore rfc_reget_gstore(uint16_t master, uint32_t n) { return g_remote.rfc_reget_gstore(master, n); }
inline bool rfc_check_store_used(uint16_t master, uint32_t n, uint32_t store) { return g_remote.rfc_check_store_used(master, n, store); }
inline void rfc_sync_create_gstore(const GStore& free_head, const GStore& rec) { g_remote.rfc_sync_create_gstore(free_head, rec); }
inline void rfc_sync_drop_gstores(uint32_t head) { g_remote.rfc_sync_drop_gstores(head); }
inline void rfc_sync_save_gstore(const GStore& rec) { g_remote.rfc_sync_save_gstore(rec); }
inline void rfc_sync_dupli_gstore(uint32_t n, uint64_t mask) { g_remote.rfc_sync_dupli_gstore(n, mask); }
inline uint32_t rfc_reg_append_gstore(const GStore& free_head, const GStore& head, const GStore& tail, const GStore& rec) { return g_remote.rfc_reg_append_gstore(free_head, head, tail, rec); }
inline void rfc_unreg_sys_oper(uint32_t id) { g_remote.rfc_unreg_sys_oper(id); }
inline uint32_t rfc_reg_split_btlet(int db, int table, int index, int slot, uint32_t gsto_no, const void* btlet, const GStore& first, const GStore& second) { return g_remote.rfc_reg_split_btlet(db, table, index, slot, gsto_no, btlet, first, second); }
inline uint32_t rfc_reg_split_bmplet(int db, int table, int index, int slot, uint32_t gsto_no, const void* bmplet, const GStore& first, const GStore& second) { return g_remote.rfc_reg_split_bmplet(db, table, index, slot, gsto_no, bmplet, first, second); }
inline uint32_t rfc_reg_split_ftlet(int db, int table, int index, int slot, uint32_t gsto_no, const void* ftlet, const GStore& first, const GStore& second) { return g_remote.rfc_reg_split_ftlet(db, table, index, slot, gsto_no, ftlet, first, second); }
inline uint32_t rfc_reg_split_rtlet(int db, int table, int index, int slot, uint32_t gsto_no, const void* rtlet, const GStore& first, const GStore& second) { return g_remote.rfc_reg_split_rtlet(db, table, index, slot, gsto_no, rtlet, first, second); }
inline void rfc_sys_split_let(LetFamily family, uint16_t master, uint32_t db, uint32_t table, uint32_t index, int slot,
                              uint32_t head, uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types) {
  g_remote.rfc_sys_split_let(family, master, db, table, index, slot, head, g, gen, copies, n, types);
}
inline void* rfc_split_let(LetFamily family, uint16_t node, uint32_t store, const GStore& first, const GStore& second,
                           int n, const uint8_t* types) {
  return g_remote.rfc_split_let(family, node, store, first, second, n, types);
}
inline void* rpc_build_let_begin(LetFamily family, uint16_t node, uint32_t store, int n, bool log) {
  return g_remote.rpc_build_let_begin(family, node, store, n, log);
}
inline void rpc_build_let_row(void* stream, LetFamily family, const uint8_t* e, int len) {
  g_remote.rpc_build_let_row(stream, family, e, len);
}
inline void rpc_build_let_end(void* stream) { g_remote.rpc_build_let_end(stream); }
inline void rpc_build_let_abort(void* stream) { g_remote.rpc_build_let_abort(stream); }
inline void rpc_send_iot_half(Store* from, const int16_t* blks, int nblk, const GStore& half, int n,
                              const uint8_t* types) {
  g_remote.rpc_send_iot_half(from, blks, nblk, half, n, types);
}
inline uint32_t rfc_create_store(uint16_t node, uint32_t gsto_no, int kind, int role) { return g_remote.rfc_create_store(node, gsto_no, kind, role); }
inline void rfc_get_store(uint16_t node, uint32_t store, Store& out) { g_remote.rfc_get_store(node, store, out); }
inline void rfc_drop_store(uint16_t node, uint32_t store) { g_remote.rfc_drop_store(node, store); }
inline void rfc_zero_store(uint16_t node, uint32_t store) { g_remote.rfc_zero_store(node, store); }
inline void rfc_delay_drop_store(uint16_t node, uint32_t store) { g_remote.rfc_delay_drop_store(node, store); }
inline void rfc_set_store_mirror(uint16_t node, uint32_t store, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t dup_mask) { g_remote.rfc_set_store_mirror(node, store, states, nodes, stores, dup_mask); }
inline void rfc_drop_dup_store(uint16_t node, uint32_t gsto_no) { g_remote.rfc_drop_dup_store(node, gsto_no); }
inline bool rfc_append_sys_space(uint16_t node, int space) { return g_remote.rfc_append_sys_space(node, space); }
inline void rnt_append_gstore(const GStore& head, const GStore& tail, const GStore& rec) { g_remote.rnt_append_gstore(head, tail, rec); }
inline void rnt_alter_gstore(const GStore& rec) { g_remote.rnt_alter_gstore(rec); }
inline void rnt_clr_gstores(uint32_t head, uint64_t obj_key) { g_remote.rnt_clr_gstores(head, obj_key); }
inline void rnt_split_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* btlet,
                            const GStore& first, const GStore& second) {
  g_remote.rnt_split_btlet(db, table, index, slot, g, btlet, first, second);
}
inline void rnt_split_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* bmplet,
                             const GStore& first, const GStore& second) {
  g_remote.rnt_split_bmplet(db, table, index, slot, g, bmplet, first, second);
}
inline void rnt_split_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* ftlet,
                            const GStore& first, const GStore& second) {
  g_remote.rnt_split_ftlet(db, table, index, slot, g, ftlet, first, second);
}
inline void rnt_append_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* btlet) {
  g_remote.rnt_append_btlet(db, table, index, slot, btlet);
}
inline void rnt_append_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* bmplet) {
  g_remote.rnt_append_bmplet(db, table, index, slot, bmplet);
}
inline void rnt_append_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* ftlet) {
  g_remote.rnt_append_ftlet(db, table, index, slot, ftlet);
}
inline void rnt_append_rtlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* rtlet) {
  g_remote.rnt_append_rtlet(db, table, index, slot, rtlet);
}
inline int rfc_btlet_insert(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n, bool by_pos,
                            bool* alone) {
  return g_remote.rfc_btlet_insert(node, store, e, types, n, by_pos, alone);
}
inline int rfc_btlet_delete(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n) {
  return g_remote.rfc_btlet_delete(node, store, e, types, n);
}
inline int rfc_bmplet_insert(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n) {
  return g_remote.rfc_bmplet_insert(node, store, e, types, n);
}
inline int rfc_bmplet_delete(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n) {
  return g_remote.rfc_bmplet_delete(node, store, e, types, n);
}
inline int rfc_ftlet_insert_item(uint16_t node, uint32_t store, const char* word, int len, uint16_t count, int64_t pos) {
  return g_remote.rfc_ftlet_insert_item(node, store, word, len, count, pos);
}
inline int rfc_ftlet_delete(uint16_t node, uint32_t store, const char* word, int len, int64_t pos) {
  return g_remote.rfc_ftlet_delete(node, store, word, len, pos);
}
inline int rfc_rtlet_insert(uint16_t node, uint32_t store, const RtLRow* e) { return g_remote.rfc_rtlet_insert(node, store, e); }
inline int rfc_check_btlet(uint16_t node, uint32_t store, const uint8_t* types, uint8_t n) {
  return g_remote.rfc_check_btlet(node, store, types, n);
}
inline void rfc_btlet_get_min_val(uint16_t node, uint32_t store, QVVar* cells, int n) {
  g_remote.rfc_btlet_get_min_val(node, store, cells, n);
}
inline void rfc_btlet_get_max_val(uint16_t node, uint32_t store, QVVar* cells, int n) {
  g_remote.rfc_btlet_get_max_val(node, store, cells, n);
}
inline void rbc_get_lets(LetFamily family, int key_n, const LetFetch* fetch, int count, void** out) {
  g_remote.rbc_get_lets(family, key_n, fetch, count, out);
}
inline void* rfc_get_let_info(LetFamily family, uint16_t node, uint32_t store, int key_n) {
  return g_remote.rfc_get_let_info(family, node, store, key_n);
}
// Raises 245: a remote call no cluster layer serves.
[[noreturn]] void remote_call_unset();
// The remote form of an operation, f itself; 245 where no cluster layer
// filled it.
template <class F>
F remote_op(F f) {
  if (!f) remote_call_unset();
  return f;
}
// The row-position calls; 245 without a cluster layer that serves them.
inline void rpc_get_bt_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                               const EntryFilter* filter, XVector1K<long long>& out) {
  if (!g_remote.rpc_get_bt_rowposs) remote_call_unset();
  g_remote.rpc_get_bt_rowposs(node, store, low, high, key_columns, filter, out);
}
inline bool rpc_get_bt_rowposs1(uint16_t node, uint32_t store, const Key* key, int key_columns, long long stop,
                                XVector1K<long long>& out) {
  if (!g_remote.rpc_get_bt_rowposs1) remote_call_unset();
  return g_remote.rpc_get_bt_rowposs1(node, store, key, key_columns, stop, out);
}
inline void rpc_get_bt_rowposs3(uint16_t node, const uint32_t* stores, Key* const* keys, int n, int key_columns,
                                XVector1K<long long>& out) {
  if (!g_remote.rpc_get_bt_rowposs3) remote_call_unset();
  g_remote.rpc_get_bt_rowposs3(node, stores, keys, n, key_columns, out);
}
inline void rpc_get_bmp_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                                XVector1K<long long>& out) {
  if (!g_remote.rpc_get_bmp_rowposs) remote_call_unset();
  g_remote.rpc_get_bmp_rowposs(node, store, low, high, key_columns, out);
}
inline void rpc_get_rt_rowposs(uint16_t node, uint32_t store, int count, const Rect* rects,
                               XVector1K<long long>& out) {
  if (!g_remote.rpc_get_rt_rowposs) remote_call_unset();
  g_remote.rpc_get_rt_rowposs(node, store, count, rects, out);
}
inline void rpc_get_ft_rowposs(uint16_t node, uint32_t store, const char* word, int length,
                               XVector1K<long long>& out) {
  if (!g_remote.rpc_get_ft_rowposs) remote_call_unset();
  g_remote.rpc_get_ft_rowposs(node, store, word, length, out);
}

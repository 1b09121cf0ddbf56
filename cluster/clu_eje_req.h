// The requests that create ejectors on another node: one ejector on one
// processing element (single-node call), or one on every element of a range
// of the placement table (multi-node call, one request per node of the
// range, each node building the ejectors of its own elements). The serving
// node reads the request into a memory context of the new ejector's own,
// constructs, registers and answers; the ejector then waits to be fired.
//
// Body: the common head (EjeArgs; its layout in head_fields), the kind's own
// fields (EjeReq, laid out by one description per kind in clu_eje_req.cpp
// for writer and reader alike) and the plan part: the operator the ejector
// runs a copy of, with the child whose output row its input rows fill, the
// store share it reads itself, and the caller's transaction for kinds whose
// fields carry none. The expressions of the head and fields reference the
// shipped operators through the ship table (clu_eval_wire.h), so an
// ejector's trees read the rows of its own copy of the plan.
//
// Readers check every count and length against the body and refuse what
// does not fit with 1138 (level 3); a sort or link type with no compare
// routine is refused with 237.
#pragma once

#include <cstdint>

#include "cluster/rtrans_wire.h"
#include "exec/eje_ops.h"

class BodyWriter;
class BodyReader;
class DataEj;
class SeqScan;
class IotScan;
class BtIdxScan;
struct CmpItem;
struct WindGrp;

enum EjeCreRfc : int16_t {
  RFC_CRE_BT_SCAN_EJ = 122,
  RFC_CRE_FILT_EJ = 123,
  RFC_CRE_HASHGRP_EJ = 124,
  RFC_CRE_GRPING_EJ = 126,
  RFC_CRE_AGGR_EJ = 127,
  RFC_CRE_DISTINCT_EJ = 128,
  RFC_CRE_HASHJOIN_EJ = 129,
  RFC_CRE_IDXJOIN_EJ = 130,
  RFC_CRE_HASHLINK_EJ = 131,
  RFC_CRE_IDXLINK_EJ = 132,
  RFC_CRE_SORT_GRP_EJ = 125,
  RFC_CRE_NESTJOIN_EJ = 134,
  RFC_CRE_SETOPER_EJ = 135,
  RFC_CRE_ORDER_EJ = 133,
  RFC_CRE_WINDOW_EJ = 136,
  RFC_CRE_LTREE_EJ = 137,
  RFC_CRE_SUBQRY_EJ = 138,
  RFC_CRE_SUBQRY_CHAIN = 139,
};
enum EjeCreRmc : int16_t {
  RMC_CRE_BT_SCAN_EJ = 5,
  RMC_CRE_FILT_EJ = 6,
  RMC_CRE_HASHGRP_EJ = 7,
  RMC_CRE_GRPING_EJ = 9,
  RMC_CRE_AGGR_EJ = 10,
  RMC_CRE_DISTINCT_EJ = 11,
  RMC_CRE_HASHJOIN_EJ = 12,
  RMC_CRE_IDXJOIN_EJ = 13,
  RMC_CRE_HASHLINK_EJ = 14,
  RMC_CRE_IDXLINK_EJ = 15,
  RMC_CRE_SORT_GRP_EJ = 8,
  RMC_CRE_NESTJOIN_EJ = 17,
  RMC_CRE_SETOPER_EJ = 18,
  RMC_CRE_ORDER_EJ = 16,
  RMC_CRE_WINDOW_EJ = 19,
  RMC_CRE_LTREE_EJ = 20,
  RMC_CRE_SUBQRY_EJ = 21,
  RMC_CRE_SUBQRY_CHAIN = 22,
  RMC_CRE_WITH_QRY_EJ = 23,
  RMC_PREPARE_WITH_QRY_EJ = 24,
  RMC_CLEAN_WITH_QRY_EJ = 25,
  RMC_CRE_WITH_REF_EJ = 26,
  RMC_CANCEL_EJECTOR = 27,
};

enum EjeKind : uint8_t {
  EK_FILT,
  EK_HASHGRP,
  EK_GRPING,
  EK_AGGR,
  EK_DISTINCT,
  EK_HASHJOIN,
  EK_IDXJOIN,
  EK_HASHLINK,
  EK_IDXLINK,
  EK_SORTGRP,
  EK_NESTJOIN,
  EK_SETOPER,
  EK_ORDER,
  EK_WINDOW,
  EK_LTREE,
  EK_SUBQRY,
  EK_WITHREF,  // multi-node form only
  EK_BTSCAN,   // an index scan fetching the rows of the positions it is sent
  EK_KIND_NUM
};

// Bytes of the common head before the route count.
constexpr int EJE_HEAD_RFC = 32, EJE_HEAD_RMC = 31;

// The kind's own fields; each kind's description names those it sends.
// Arrays read by the server live in the reading memory context.
struct EjeReq {
  EjeKind kind = EK_FILT;
  int32_t producers = 0;   // of input 1 (hash join, hash link: see below)
  int32_t producers2 = 0;  // of input 2 (hash join, hash link)
  // grouping and aggregation
  int32_t key_num = 0;
  int32_t aggr_num = 0;
  int32_t* aggr_nos = nullptr;  // numbers of the built-in aggregates
  uint8_t* distinct = nullptr;  // aggregation: one flag per target
  int32_t* key_types = nullptr; // grouping sets
  int32_t chain_num = 0;
  GroupingCore* chains = nullptr;
  uint32_t buckets = 0;
  int32_t phase = 0;
  // joins and links
  Eval* cond = nullptr;  // join condition, match condition
  int32_t join_type = 0;
  Eval** keys2 = nullptr;  // hash join: keys of input 2, then of input 1
  Eval** keys1 = nullptr;
  int32_t link_kind = 0, cmp_op = 0;
  int32_t left_num = 0;
  Eval** left = nullptr;
  int32_t* cols = nullptr;
  int32_t* types = nullptr;
  int32_t hkey_num = 0;  // hash link and index link keys
  Eval** hkeys = nullptr;
  int32_t res_a = 0, res_b = 0;  // carried, not used
  int32_t build = 0;             // hash link: stores input 1
  int32_t idx_key_num = 0;       // index join and index link
  Eval** idx_keys = nullptr;
  int32_t hash_num = 0;  // index join
  Eval** outer_hash = nullptr;
  Eval** inner_hash = nullptr;
  int32_t link_option = 0;
  int32_t drive = 0;  // index link: the outer rows are routed (input 1)
  // sort grouping and ordering: the sort keys (48 bytes each on the wire),
  // relinked and given their compare routines by the reader
  CmpItem* sort_keys = nullptr;
  // set operation
  int32_t set_op = 0;
  uint8_t all = 0;
  uint8_t hashed = 0;  // the producers route by the rows' hash
  // ordering: DISTINCT, the sort option, the row limit of WITH TIES (0 none)
  uint8_t distinct_rows = 0, sort_option = 0;
  int32_t row_limit = 0;
  // hierarchy: the kept columns, the key pairs (PRIOR side, plain side),
  // CONNECT BY, START WITH, KEEP, NOCYCLE
  int32_t kept_num = 0;
  Eval** kept = nullptr;
  int32_t pair_num = 0;
  Eval** prior_keys = nullptr;
  Eval** plain_keys = nullptr;
  Eval *connect_by = nullptr, *start_with = nullptr, *keep_cond = nullptr;
  uint8_t nocycle = 0;
  // window: the base columns and the window groups
  int32_t base_num = 0;
  Eval** base = nullptr;
  int32_t grp_num = 0;
  WindGrp* grps = nullptr;
  // subquery: the stop condition; WITH reference: the item's step
  Eval* stop_cond = nullptr;
  uint16_t with_step = 0;
  // index scan by row positions: the index whose rows it fetches (cond:
  // a condition on each row before it is emitted; the shipped scan holds
  // the conditions, so this build sends none and refuses one)
  int32_t db_id = 0, table_id = 0, index_id = 0;
  // The plan part.
  Scan* op = nullptr;     // the operator the ejector runs (null: none)
  Scan* input = nullptr;  // whose output row its input rows fill
  int32_t store_num = -1; // >= 0: it reads these stores itself
  uint32_t* stores = nullptr;
  uint16_t store_node = 0;
  RTransHead trans{};  // trans_id 0: none
};

// The single-node and multi-node codes of a kind.
int16_t eje_rfc_code(EjeKind k);
int16_t eje_rmc_code(EjeKind k);

// Writes the body of a request of q.kind: the common head of a, the fields,
// the plan part; multi: the multi-node form. The caller owns the ship
// table's scope (ShipScope). REQUIRES: a.route_num routes or null routes.
void put_eje_req(char* ws, BodyWriter& w, const EjeArgs& a, const EjeReq& q, bool multi);
// Reads what put_eje_req wrote into a and q (arrays and trees in
// curr_mem()); for the multi-node form the position after the common head
// (and the transaction) is where each local ejector's read starts: the
// head part and the rest are therefore read apart.
void get_eje_head(BodyReader& r, EjeKind kind, EjeArgs& a, EjeReq& q, bool multi);
// serving: the index a fetching index scan names (EK_BTSCAN) is checked
// before its scan is read, 1126 for the table, 1127 for the index.
void get_eje_rest(BodyReader& r, EjeArgs& a, EjeReq& q, bool multi, bool serving = false);

// Refuses a type id without a compare routine (237): a built-in type below
// 48 or 1008.
void eje_check_types(const int32_t* types, int32_t n);

// Constructs the ejector a request describes (not registered).
DataEj* make_requested_ej(const EjeArgs& a, EjeReq& q);

// Clients: one ejector on pe (raising 1125 before anything is sent when its
// node is 0 or not alive), or one on every element first + i (mod the
// table's size) of a.start, a.count, all nodes of the range alive. They
// return once every target answered and raise a target's error.
// REQUIRES (rfc_cre_ej): a kind with a single-node form (not EK_WITHREF).
void rfc_cre_ej(char* ws, PE pe, const EjeArgs& a, const EjeReq& q);
void rmc_cre_ej(char* ws, const EjeArgs& a, const EjeReq& q);
// The multi-node form to the listed nodes only (each alive, else 1125
// before anything is sent), each building the ejectors of its elements.
void rmc_cre_ej_on(char* ws, const uint16_t* nodes, int n, const EjeArgs& a, const EjeReq& q);

// The cancel of a run across nodes: every listed node (alive ones) cancels
// its ejectors of tid and answers how many receipts will follow (a u16 at
// body byte 0 of the 8 answer bytes); counts[i] gets node i's (0 for a node
// that failed or died). Never raises for a target.
void rmc_cancel_ejector(const uint16_t* nodes, int n, uint64_t tid, uint64_t receipt, uint16_t* counts);

// The pipe that creates sequential-scan ejectors on the node of the stores.
// Stream: the common head in its multi-node order (no processing unit),
// the routes, targets and filter in the pipe form, the caller's
// transaction (pipe form), i32 n and n u32 local store numbers, then the
// scan operator the ejectors read with (the plan form), whose row the
// targets name. The serving node splits the stores among
// para_eje_seqscan_num ejectors at most (units 0..t-1, each a slice in list
// order, the last taking what is left; one with no store for n = 0), each
// with copies of its own of the scan and every tree, and answers u32 t.
enum EjeCreRpc : uint16_t { RPC_CRE_SEQSCAN_EJ = 36 };
int rpc_cre_seqscan_ej(char* ws, uint16_t node, const EjeArgs& a, const uint32_t* stores, int n, SeqScan* op);

// The pipe that creates the scan ejector of a virtual table (kind 0) or a
// file table (1 heap file, 2 text file) on another node. Stream: the
// common head in its multi-node order, the routes, targets and filter of
// the scan (pipe form), i32 table id, i32 kind; no transaction. The
// serving node builds its own scan of that table with those targets and
// filter (a virtual table: its own rows only; a file table: opened by id,
// 1126 when it does not open as a file table of that kind) and one ejector
// of unit 0 over it, and answers u32 1. op is the planned scan the trees
// were built for.
enum EjeScanRpc : uint16_t { RPC_CRE_VTSCAN_EJ = 41 };
// The pipes that create the scan ejector of an index-organised table over
// the tablets of the serving node: 39 for a scan of key ranges, 40 for a
// whole scan. Stream: the common head in its multi-node order, the routes,
// targets and filter (pipe form), the caller's transaction (pipe form),
// i32 n (1..SEQ_STORES_MAX) and n u32 local store numbers, then the scan
// (the plan form, of the code's kind), whose row the targets name. The
// serving node builds one ejector of unit 0 reading each listed tablet with
// its own copy of the scan, and answers u8 1.
enum EjeIotRpc : uint16_t { RPC_CRE_IOTISCAN_EJ = 39, RPC_CRE_IOTSSCAN_EJ = 40 };
int rpc_cre_iotscan_ej(char* ws, uint16_t node, const EjeArgs& a, const uint32_t* stores, int n, IotScan* op);
// The pipes that create the ejectors of an index scan (a BtIdxScan of a
// heap table) on another node. 37, a row-position producer over the index
// tablets of the serving node: the common head in its multi-node order,
// the routes, targets and filter (pipe form), no transaction; i32 n
// (1..SEQ_STORES_MAX) and n u32 local store numbers; i32 database, table
// and index id; then the scan (the plan form), which must split by row
// positions. 38, the reader of the rows of local positions of the serving
// node: the head, routes, targets and filter, the caller's transaction
// (pipe form); i32 n (1..IDX_POS_MAX) and n 8-byte local positions (LPos),
// each of the serving node; the three ids; then the scan. The server
// refuses a list out of bounds (1138) and answers 1126 or 1127 for a table
// or index it no longer has before the scan is read; it builds one ejector
// of unit 0 and answers u32 1 (37) or u8 1 (38).
enum EjeIdxRpc : uint16_t { RPC_CRE_BT_RPOS_EJ = 37, RPC_CRE_IDXSCAN_EJ = 38 };
constexpr int32_t IDX_POS_MAX = 1 << 24;
int rpc_cre_bt_rpos_ej(char* ws, uint16_t node, const EjeArgs& a, const uint32_t* stores, int n, BtIdxScan* op);
// Positions from .. from + n - 1 of pos. REQUIRES: 0 < n <= IDX_POS_MAX.
void rpc_cre_idxscan_ej(char* ws, uint16_t node, const EjeArgs& a, const XVector1K<LPos>& pos, int from, int n,
                        BtIdxScan* op);
enum : int32_t { VTSCAN_VTAB = 0, VTSCAN_HEAP_FILE = 1, VTSCAN_TEXT_FILE = 2 };
int rpc_cre_vtscan_ej(char* ws, uint16_t node, const EjeArgs& a, int32_t table_id, int32_t kind, Scan* op);
// The WITH items of a run on the elements of other nodes (those of this
// node are the caller's): create (with the item's columns, the producers
// feeding each element and the plan whose output row they name), prepare
// (returns once every element of the range on those nodes holds its share)
// and drop (nothing for an element without one). Each raises 1125 before
// anything is sent when a node of the range is 0 or not alive.
// Body of create: i32 first, i32 count, u64 tid, u16 step, i32 n, n
// expressions, i32 producers, then the plan. Prepare and drop: u64 tid,
// u16 step, i32 first, i32 count.
void rmc_cre_with_qry_ej(char* ws, const uint16_t* nodes, int n, int first, int count, uint64_t tid, uint16_t step,
                         int col_num, Eval** cols, int producers, Scan* plan);
void rmc_prepare_with_qry_ej(const uint16_t* nodes, int n, int first, int count, uint64_t tid, uint16_t step);
void rmc_clean_with_qry_ej(const uint16_t* nodes, int n, int first, int count, uint64_t tid, uint16_t step);
// The chain of a subquery ejector (its head, routes, targets and filter in
// a) onto the host ejector (a.tid, host_step) at host: every row the host
// sends goes through the chained ejector's targets, filter and routing.
// Body: u64 tid, u16 step and byte unit of the host, then the chained
// ejector's head (single-node form), routes, targets and filter. The
// several-host form (code 22) has u16 host step, byte host unit, then the
// multi-node head and the rest. No host of the sender's run under the key:
// 1155, DEBUG_PRINT first printing the key.
void rfc_cre_subqry_chain(char* ws, PE host, uint16_t host_step, const EjeArgs& a);

// Installs the servers of the codes above.
void register_eje_reqs();

// What the operators of a parallel plan call of the ejector layer (cluster/),
// which sits above exec and registers these entry points at start-up
// (register_eje). Unset (`valid` false) the collector and every `run` raise
// 245.
//
// The creation entry points take the arguments that the creation requests
// carry (the common arguments first, in EjeArgs, then the kind's own) and
// construct an ejector of this node directly; one of another node is
// created by a request that ships what the constructor takes. Two
// things travel only between threads of one node and are what the transport
// replaces by shipped expressions: EjeLocal (the plan whose trees the
// ejector evaluates in a workspace of its own) and the operator an ejector
// runs or feeds.
#pragma once

#include <cstdint>
#include <vector>

#include "query/scan.h"

struct Aggre;
struct SRow;
struct WithQry;

// Arguments every ejector constructor takes first, in this order.
struct EjeArgs {
  uint64_t tid = 0;
  uint16_t step = 0;
  uint16_t aim_step = 0;
  uint8_t lpu = 0;
  uint8_t input_no = 1;
  uint8_t eje_mode = 6;
  int16_t charset_id = 0;
  int start = 0;         // processing-element range of the outputs
  int count = 0;
  uint16_t pe_node = 0;  // the one output of mode 6
  uint8_t pe_unit = 0;
  int route_num = 0;
  Eval** routes = nullptr;
  int target_num = 0;
  Eval** targets = nullptr;
  Eval* filter = nullptr;
};

// The plan an ejector of this node evaluates: its trees read the operators'
// regions of a workspace laid out as the plan's (wksp_size bytes), into which
// input rows are unpacked where `input` keeps its output row.
struct EjeLocal {
  int32_t wksp_size = 0;
  Scan* input = nullptr;
  // With store_num >= 0 the ejector reads these local stores itself,
  // through the store scan of `input` (a SeqScan), instead of rows on its
  // input 1: no row travels between tasks. The ejector keeps a copy.
  int32_t store_num = -1;
  const uint32_t* stores = nullptr;
  uint16_t store_node = 0;  // the stores' node; 0: the ejector's own
};

// The aggregation phases of AggrEj. Partial-routed is partial over rows
// routed by the hash of the one DISTINCT aggregate's argument, which may
// then run partially: every copy of a value meets on one unit.
enum : int { AGGR_COMPLETE = 1, AGGR_PARTIAL = 2, AGGR_MERGE = 3, AGGR_PARTIAL_ROUTED = 4 };
// The phases of the grouping ejectors: complete (the rows routed by the
// group keys, final values), partial (the rows as they come, partial
// states), merge (partial rows routed by their key columns, final values).
// Phase 3 works as 1; phase 4 is partial over rows routed by the keys.
enum : int { EJE_GRP_COMPLETE = 0, EJE_GRP_PARTIAL = 1, EJE_GRP_MERGE = 2, EJE_GRP_PARTIAL3 = 3,
             EJE_GRP_PARTIAL_ROUTED = 4 };

struct EjeOps {
  bool valid = false;
  // A fresh run id: this node's id << 48 | the node's 48-bit run counter.
  uint64_t (*new_tid)() = nullptr;
  // The processing elements of a plan of the given degree, from the
  // placement table (the elements of every live node): count = min(its
  // size, degree) from first (random when count is less, else 0); 245 when
  // it is empty. here_only: this node's elements alone (245 when it has
  // none), in the range indices that keep every ejector of the run, and
  // every output of one, on this node; the scan ejectors of such a run
  // are made here and read other nodes' stores through their streams.
  void (*place)(int degree, int& first, int& count, bool here_only) = nullptr;
  // The processing element `first + k` of the range (modulo its size).
  PE (*pe_at)(int index) = nullptr;
  // This node with unit 0: the collector's own consumer.
  PE (*my_pe)() = nullptr;

  // The receiving end of a plan's rows at `step` (not registered yet); the
  // plan's fired list and range are what node death checks.
  void* (*new_result)(uint64_t tid, uint16_t step, const XVector<EjeNode>* fired, int first, int count) = nullptr;
  // Sets its producer count and started flag and registers it.
  void (*start_result)(void* r, int producers) = nullptr;
  // The next row (read in place, valid until the next call); null at the
  // end. Waits; raises the error of any ejector of the plan.
  SRow* (*result_row)(void* r) = nullptr;
  // Whether an ejector of the plan ended without reading all its input.
  bool (*result_early_end)(void* r) = nullptr;
  // Unregisters (when registered), clears and frees it.
  void (*drop_result)(void* r, bool registered) = nullptr;
  void (*fire)(XVector<EjeNode>& list, uint64_t tid) = nullptr;
  // Cancels every ejector of the run and waits until each has stopped.
  void (*cancel)(XVector<EjeNode>& list, int first, int count, uint64_t tid) = nullptr;

  // Sequential-scan ejectors on `node` over the n local stores: the node
  // splits them among para_eje_seqscan_num ejectors (units 0..t-1, each a
  // consecutive slice) reading with `scan`'s targets and filter; each is
  // recorded in ejes. Returns t.
  int (*cre_seqscan_ej)(char* ws, uint16_t node, const EjeArgs& a, const uint32_t* stores, int n, const EjeLocal& l,
                        Scan* op, XVector<EjeNode>& ejes) = nullptr;
  // One filter ejector on `pe` reading `producers` producers on input 1.
  void (*cre_filt_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l) = nullptr;
  // One aggregation ejector on `pe`: aggregate i over target i, phase as
  // above (a DISTINCT aggregate in phases 1 and 4).
  void (*cre_aggr_ej)(char* ws, PE pe, const EjeArgs& a, Aggre** aggrs, const bool* distinct, int producers,
                      int phase, const EjeLocal& l, Scan* op) = nullptr;
  // One ordering ejector on `pe` running a copy of `op` (an OrderBy) over
  // the rows of input 1: each unit's own top-N (the per-unit copy), or the
  // whole order of every row of the step.
  void (*cre_order_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) = nullptr;
  // One DISTINCT ejector on `pe` running the operator `op` over its input.
  void (*cre_distinct_ej)(char* ws, PE pe, const EjeArgs& a, int producers, uint32_t slots, const EjeLocal& l,
                          Scan* op) = nullptr;
  // One hash join ejector on `pe` running the join `op` over its inputs:
  // input 2 the inner rows from producers2 producers, input 1 the outer rows
  // from producers1, both routed by the hash of their keys; a.targets are
  // the join's targets.
  void (*cre_hash_join_ej)(char* ws, PE pe, const EjeArgs& a, int key_num, Eval** outer_keys, Eval** inner_keys,
                           Eval* join_cond, int join_type, int producers2, int producers1, const EjeLocal& l,
                           Scan* op) = nullptr;
  // One hash link ejector on `pe` running the sublink join `op`: input 1
  // the outer rows, input 2 the rows of the subquery's child (the SubQry
  // runs in the ejector); reverse when `op` stores the outer rows.
  void (*cre_hash_link_ej)(char* ws, PE pe, const EjeArgs& a, int producers1, int producers2, int reverse,
                           const EjeLocal& l, Scan* op) = nullptr;
  // One hash grouping ejector on `pe` running the grouping `op` (a
  // HashGroup) over input 1 in `phase` with `slots` buckets; a.targets are
  // the keys, then one argument per aggregate.
  void (*cre_hash_grp_ej)(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                          int producers, uint32_t slots, int phase, const EjeLocal& l, Scan* op) = nullptr;
  // One grouping-sets ejector on `pe` running `op` (a HashGrouping) over
  // input 1: partial groups by all keys (phase 1), or the sets over merged
  // partial rows (2) or over the rows themselves (0).
  void (*cre_grouping_ej)(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                          int producers, int chain_num, GroupingCore* chains, uint32_t slots, int phase,
                          const EjeLocal& l, Scan* op) = nullptr;
  // One index join ejector on `pe` running the join `op` (an IndexJoin)
  // over the driving rows of input 2 from `producers` producers; only the
  // forms that keep the driving rows (inner, right).
  void (*cre_idx_join_ej)(char* ws, PE pe, const EjeArgs& a, int key_num, Eval** key_exprs, int hash_num,
                          Eval** index_hash, Eval* join_cond, int join_type, int producers, const EjeLocal& l,
                          Scan* op) = nullptr;
  // One index link ejector on `pe` running the sublink `op` (an IndexLink):
  // reverse, the outer rows gathered from input 1; else the subquery
  // child's rows from input 2 (the SubQry runs in the ejector).
  void (*cre_idx_link_ej)(char* ws, PE pe, const EjeArgs& a, int producers, int reverse, const EjeLocal& l,
                          Scan* op) = nullptr;
  // One scan ejector on `pe` reading the whole of the source `op` (an
  // external file, table function, database link, virtual table,
  // index-organised table or index scan) through its own copy of it.
  void (*cre_source_ej)(char* ws, PE pe, const EjeArgs& a, const EjeLocal& l, Scan* op) = nullptr;
  // Whether a run from `first` is placed on every node (not on this
  // node's elements alone).
  bool (*spread)(int first) = nullptr;
  // A row-position split of the index scan `op` (a BtIdxScan): a producer
  // on `node`, unit `unit` (0 on another node), sending the positions of
  // its n local stores (the entries of every key range) to the a.count
  // outputs; and one fetching ejector on `pe` reading the rows of the
  // positions that its `producers` producers send on input 1.
  void (*cre_rowpos_ej)(char* ws, uint16_t node, uint8_t unit, const EjeArgs& a, const uint32_t* stores, int n,
                        const EjeLocal& l, Scan* op) = nullptr;
  // The index scan `op` (a BtIdxScan) not split so, in a run placed on
  // every node: its row positions collected here, one ejector (unit 0) on
  // each node holding rows reads those there, entered in ejes; their
  // number, at least 1 (one here when there is no row, or a node's share
  // is too long for a request: it then reads the scan whole).
  int (*cre_idx_pos_ejs)(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) = nullptr;
  void (*cre_idx_fetch_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) = nullptr;
  // The scan ejectors of the cluster-wide virtual table `op` (a VTScan) in
  // a run placed on every node: one on each live node reading that node's
  // rows, entered in ejes; their number, 0 when the run is not spread so
  // (one ejector then reads the whole table).
  int (*cre_vtscan_ejs)(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) = nullptr;
  // The scan ejectors of the index-organised table scan `op` in a run
  // placed on every node: one on each node holding tablets of the table,
  // reading those, entered in ejes; their number, 0 when the run is not
  // spread so (one ejector then reads the table whole).
  int (*cre_iot_ejs)(char* ws, const EjeArgs& a, const EjeLocal& l, Scan* op, XVector<EjeNode>& ejes) = nullptr;
  // One nested-loop join ejector on `pe` running the join `op` (a
  // materialised NestJoin): input 2 the inner rows from producers2
  // producers (every inner row reaches every instance), input 1 the outer
  // rows from producers1 (each outer row reaches one instance).
  void (*cre_nest_join_ej)(char* ws, PE pe, const EjeArgs& a, Eval* join_cond, int join_type, int producers2,
                           int producers1, const EjeLocal& l, Scan* op) = nullptr;
  // One set-operation ejector on `pe` running `op` (a SetOper) over input 1
  // (the left rows) and input 2 (the right rows); hashed when the producers
  // route by the rows' values, so that equal rows meet here.
  void (*cre_set_oper_ej)(char* ws, PE pe, const EjeArgs& a, int set_op, bool all, int producers1, int producers2,
                          bool hashed, const EjeLocal& l, Scan* op) = nullptr;
  // One sort-grouping ejector on `pe` running `op` (a SortGroup) over the
  // rows of input 1, routed by the hash of the group keys; a.targets are the
  // keys, then one argument per aggregate; a.filter the HAVING.
  void (*cre_sort_grp_ej)(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                          const bool* distinct, int producers, const EjeLocal& l, Scan* op) = nullptr;
  // One ejector on `pe` running a copy of `op` over every row of input 1
  // from `producers` producers: the window functions (a Window), the
  // hierarchy (a LevelTree) or a subquery (a SubQry: its ROWNUM counts the
  // rows it reads, and a failed stop condition ends it early).
  void (*cre_window_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) = nullptr;
  void (*cre_ltree_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) = nullptr;
  void (*cre_subqry_ej)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) = nullptr;
  // A WITH item on the processing elements first .. first + count - 1 of a
  // run: one WITH-query ejector per element keeping the rows of its input
  // 1 (`producers` producers of the item's plan, l.input its top operator),
  // with the item's columns computed; prepare reads them all (every element
  // at once) and returns when each holds its share; clean drops them
  // (nothing for an element without one). A reference: one ejector on `pe`
  // sending the rows of its element's WITH-query ejector of step with_step
  // through the WithRef `op`'s filter and targets.
  void (*cre_with_qry_ej)(char* ws, int first, int count, uint64_t tid, uint16_t step, int producers,
                          const EjeLocal& l, WithQry* item) = nullptr;
  void (*prepare_with_qry_ej)(int first, int count, uint64_t tid, uint16_t step) = nullptr;
  void (*clean_with_qry_ej)(int first, int count, uint64_t tid, uint16_t step) = nullptr;
  void (*cre_with_ref_ej)(char* ws, PE pe, const EjeArgs& a, uint16_t with_step, const EjeLocal& l,
                          Scan* op) = nullptr;
};

extern EjeOps g_eje_ops;

// Raises 245 unless the ejector layer is registered.
void check_eje_ops();
// The shares of `count` ejectors that read `child`'s stores themselves
// (EjeLocal::stores): child a sequential scan that SeqScan::deal_local_stores
// deals. Empty when it cannot be dealt (the rows then come through its run).
std::vector<std::vector<uint32_t>> deal_scan_stores(const Scan* child, char* ws, int count);
// l with the store share `stores` (the vector must outlive the creation).
EjeLocal with_stores(const EjeLocal& l, const std::vector<uint32_t>& stores);
// The workspace size of the plan whose run the calling thread's collector
// is in (0 outside one).
int32_t eje_plan_wksp();
// The tablets of every partition of the table an index-organised table
// scan reads (the copies a serial scan of the whole table would read).
// REQUIRES: s->index, and s not limited to one tablet.
std::vector<Tablet> iot_all_tablets(const IotScan* s);
// A step that no operator of the calling thread's collector plan uses, for
// ejectors that exist only in a parallel run (0 outside a run or when the
// steps are used up); each call gives another.
uint16_t eje_spare_step();
// The registry id of the calling thread's character set (0 without one).
int16_t eje_charset_id();
// The arguments of the ejectors of one run: step `step` on units first ..
// first + count - 1, sending to input input_no of aim_step in `mode` (to
// aim_pe in mode 6) routed by `routes`; the thread's character set.
EjeArgs eje_run_args(uint64_t tid, uint16_t step, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                     int input_no, int route_num, Eval** routes);
// Whether a scan of a source other than a heap table's stores has a
// parallel run (g_plan_ops.parallel_leaf).
bool parallel_leaf_scan(const Scan* s);
// The one ejector of an operator that reads its whole input on one
// processing element (the first of the range): its child runs toward it
// (mode 6), `cre` creates it sending to aim_step as asked; returns 1.
using EjeCreOne = void (*)(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op);
int eje_run_single(Scan* op, Scan* child, char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe,
                   int mode, int route_num, Eval** routes, XVector<EjeNode>& ejes, int input_no, EjeCreOne cre);

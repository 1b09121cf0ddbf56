// Operators of a query plan: the base class Scan, the region header every
// operator's run state starts with, the table-level scan base TabScan, the
// sequential table scan SeqScan and its store-level scan USeqScan, the
// B-tree index scan BtIdxScan and its store-level scan UIdxScan. The
// planner builds operators once per statement, zero-filled in the plan's
// memory context (new_scan), and they stay immutable: every execution passes
// its own zero-filled workspace, in which each operator keeps its run state
// at the offset its constructor took from Thd::ws_counter. Operators are
// never freed one by one and have no destructor. The lifecycle every
// operator keeps is written above class Scan. The implementations live in
// exec/ (query/README.md says why the planner declares them).
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "query/jtype.h"
#include "query/set_op_kind.h"
#include "server/lock_wait.h"
#include "server/mem.h"
#include "server/xvector.h"
#include "storage/pos_list.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

struct Eval;
struct Table;
struct Store;
struct Buffer;
struct Row;
struct Index;
struct Key;
struct CmpItem;
struct Aggre;
struct SRow;
struct XString;
struct WithQry;
struct List;

// Address of one ejector instance and a processing element.
struct EjeNode {
  uint16_t node;
  uint16_t step;
  uint8_t lpu;
};
struct PE {
  uint16_t node;
  uint8_t lpu;
};

// Names an operator's EXPLAIN line needs that the operator does not keep:
// the WITH items of the statement with their names.
struct PlanNames {
  const WithQry* const* withs = nullptr;
  const char* const* names = nullptr;
  int num = 0;
  // The item's name, "" when unknown.
  const char* with_name(const WithQry* w) const;
};

// Head of every operator's region in the workspace: a parent or a column
// node reads any operator's current row through it.
struct ScanWksp {
  int64_t row_num;    // rows of the current pass (ROWNUM reads the low 32 bits)
  uint8_t null_row;   // set: every column of the operator reads NULL
  uint8_t end;        // no more rows
  uint16_t pad;
  int32_t err_no;     // store-level scans: why begin returned false
  QVVar* out_row;     // col_num cells, allocated by init
};
static_assert(sizeof(ScanWksp) == 24);

enum ScanTag : int32_t {
  ST_USEQ_SCAN = 800, ST_UIDX_SCAN = 801, ST_UA_SRC_SCAN = 807, ST_SEQ_SCAN = 808, ST_BTIDX_SCAN = 810,
  ST_IOT_SEQ_SCAN = 815, ST_RTIDX_SCAN = 812, ST_TID_SCAN = 813, ST_FTIDX_SCAN = 814, ST_IOT_IDX_SCAN = 816,
  ST_BMPIDX_SCAN = 819, ST_USYNC_SCAN = 805, ST_UISYNC_SCAN = 806, ST_UISRC_SCAN = 802, ST_ISRC_SCAN = 809,
  // The synchronising table scans have no tag of their own in any plan form;
  // a free number tells them apart for their drivers.
  ST_SYNC_SCAN = 841,
  ST_SUB_QRY = 827, ST_SORT_GROUP = 830, ST_HASH_GROUP = 831, ST_AGGR = 832, ST_ORDER_BY = 833, ST_DISTINCT = 834,
  ST_WINDOW = 842, ST_LEVEL_TREE = 843, ST_EJ_COLLECTOR = 844,
};

// The operator contract. A driver owns one execution of a plan: a cursor
// (stmt/qv_cursor.cpp: SELECT, DML row sources, procedural cursors), the
// foreign-key scan of a row change (stmt/qv_constraints.cpp) or a catalog
// scan (g_cata_scan_ops). It allocates the workspace zero-filled, calls the
// root's methods, and each operator calls the same method of its children;
// no one else calls them. One thread uses a workspace at a time; operators
// themselves are shared read-only by every execution of the plan, so a
// method changes only the regions of the workspace (its own and, through
// their methods, its children's) and memory it allocated there, never the
// operator. Order per execution:
//
//   init  (begin  next*  [pause  next*]*  stop)*  clean
//
// Every method may raise (qv_raise) but stop and clean, which drivers call
// while unwinding (a cursor's close drops what they raise). After a raise
// anywhere in the tree, or after a driver gives up early, the driver calls
// stop and then clean on the root (cursor close, the catch of the key scan),
// so both must work on a region in any state: never begun, mid-pass, already
// stopped, or zero-filled because init raised before reaching it. Cancel:
// operators that run long between rows (joins, sorts, grouping, hash builds,
// store scans) poll Thd::intr_code in next and while they build; on a kill
// they stop themselves and raise error 1022 at level 4 (ERR_ABORT), and the
// driver's stop and clean follow as after any error.
class Scan {
 public:
  // Once per execution, before the first begin: allocates what lives for the
  // whole execution in curr_mem() (the output cells out_row, sort and hash
  // structures) into the region, then inits the children. Reads no rows.
  virtual void init(char* ws);
  // Starts a pass: opens the children it reads first and computes what the
  // pass needs (a sort or hash join reads its whole input here). False: the
  // pass has no rows (next would return false); true says nothing about the
  // first row. Called again after stop for each new pass (the inner side of
  // a nested loop is begun once per outer row, after reading the outer
  // row's values). Begun again without stop, it starts a new pass over what
  // it built (a sort or grouping operator rereads its sorted rows or groups
  // instead of reading its input again); only stop drops that. The base
  // answers false.
  virtual bool begin(char* ws);
  // The next row of the pass into region(ws)->out_row (and whatever the
  // parent's column nodes read through the region). False at the end, and
  // again on every later call until the next begin. REQUIRES: begin returned
  // true. The base answers false.
  virtual bool next(char* ws);
  // Row marks and a saved read position, for a parent that reads its input
  // twice. Only OrderBy built with marks answers them, and no operator of
  // this build calls them yet. REQUIRES: next returned true (a current row).
  // marked: whether mark was called on the current row (base: false). mark:
  // flags it. label: saves the current read position. rewind: reads from the
  // position label saved (next returns the row after it). The base ignores
  // mark, label and rewind.
  virtual bool marked(char* ws);
  virtual void mark(char* ws);
  virtual void label(char* ws);
  virtual void rewind(char* ws);
  // Between two nexts, when the driver returns to the client (a cursor's
  // fetch): releases block latches, buffer pins and spill-file buffers,
  // keeping the read position, so nothing is held while the client thinks.
  // The next next carries on where the pass stood. Any number of times.
  virtual void pause(char* ws);
  // Ends the pass: releases latches, row-span locks, sort runs, hash tables
  // and other pass state, and stops the children it began. Does nothing for
  // an operator not begun or already stopped. Raises nothing it can avoid.
  virtual void stop(char* ws);
  // Once per execution, last, after stop: frees what init allocated, then
  // cleans the children. Works on a zero-filled region. Raises nothing it
  // can avoid.
  virtual void clean(char* ws);
  // Whether the operator is a TabScan (reads a table or index directly).
  virtual bool is_tab_scan();
  // Parallel execution: called by the parent (the collector at the root)
  // once per run; creates the subtree's ejectors on the processing elements
  // first_pe .. first_pe + pe_num - 1 (the ejectors of step `step` and, for
  // a second phase, step + 1), whose rows go to input 1 of aim_step by
  // eje_mode (6: the one aim_pe; 1: hash of routes), records each in ejes
  // and returns how many will send rows to aim_step. ws is the caller's
  // workspace (plan_wksp bytes of the collector's plan). The base raises
  // 245: the planner wraps only plans whose every operator overrides it
  // (parallel_shape). input_no is the input (from 1) of aim_step that the
  // rows feed: 2 for the build side of a join or a sublink's subquery.
  virtual int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
                  int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no);
  // EXPLAIN: appends the operator's line text and puts its children in
  // printed order (at most two) into kids; returns their number. Kinds
  // without a line append nothing and return 0.
  virtual int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const;

  ScanWksp* region(char* ws) const { return reinterpret_cast<ScanWksp*>(ws + wksp_off); }

  int32_t node_tag;
  int32_t wksp_off;
  int32_t col_num;
  int16_t para_num = 0;
  uint16_t step = 0;
  uint8_t side = 0;
  uint8_t keep_latch = 0;
  uint8_t lock_rows = 0;
  uint8_t read_current = 0;
  // With read_current, in the store-level heap scans and the
  // index-organised table scans: a row whose stored
  // image, or image before the change, passes the filter while another
  // active transaction's insert, change or delete of it is pending is
  // waited for (that transaction's row lock, the session's lock time-out)
  // and read again. Key checks that must
  // not decide on uncommitted rows set it.
  uint8_t wait_writers = 0;
  // With lock_rows: the statement's wait clause for other transactions' row
  // locks (server/lock_wait.h), set by the planner (set_row_lock_wait).
  int32_t lock_wait = LOCK_WAIT_NO_CLAUSE;
  double result_num = 0;
  double cost = 0;
  void* path = nullptr;
  Eval** targets;

 protected:
  // Takes region_size bytes (rounded to 8) of the workspace from the
  // thread's counter; 0 records the offset without taking any.
  Scan(int tag, Eval** targets, int col_num, int region_size);
  // The counter's value, advanced by size rounded to 8.
  static int32_t take_wksp(int size);
};

// Builds an operator zero-filled in ctx; its constructor receives ctx first.
template <class T, class... A>
T* new_scan(MemCtx* ctx, A... args) {
  return new (mc_alloc0(ctx, sizeof(T))) T(ctx, args...);
}

// Key bound lists of a plan (catalog/cata_scan_ops.h): per key set, an
// evaluation node or the marker -1 / 1 (minus / plus infinity) per leading
// key column.
struct IKey;

// Region of every table-level scan, after the header.
struct TabScanWksp : ScanWksp {
  Table* table;
  int32_t parti_ranges;
  int32_t subparti_ranges;
  // Bit p set: partition (subpartition) p may hold rows of the evaluated
  // key ranges; null reads every one.
  unsigned char* parti_map;
  void* parti_highs;
  unsigned char* subparti_map;
  void* subparti_highs;
  int32_t parti_no;
  int32_t subparti_no;
  uint32_t gsto_no;
};

class TabScan : public Scan {
 public:
  bool is_tab_scan() override;
  // True when the current row is a deleted row (snapshot change scans).
  virtual bool isdel(char* ws);

  Eval* filter = nullptr;
  int32_t db_id = 0;
  int32_t table_id = 0;
  int32_t index_id = 0;
  Table* table = nullptr;

 protected:
  TabScan(int tag, Eval** targets, int col_num, int region_size) : Scan(tag, targets, col_num, region_size) {}
};

// Rows of one local store of a heap table: the owner writes the node and
// local store into the region (useq_target) before each begin.
class USeqScan : public Scan {
 public:
  USeqScan(Eval** targets, int col_num, Eval* filter, bool lock_rows, bool keep_latch);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // The node and local store to read at the next begin.
  void set_target(char* ws, uint16_t node, uint32_t store) const;
  // Locks the current row for the transaction (called by next); false
  // rejects the row, with the block latch released either way.
  bool lock_row(char* ws);

  Eval* filter;

 protected:
  USeqScan(int tag, int region_size, Eval** targets, int col_num, Eval* filter, bool lock_rows, bool keep_latch);
};

// A sample of the rows of one local heap store for statistics: on average
// one row (mode 1) or one block (any other mode) in sample_dist, by the gap
// pattern of exec/sample_scan.h. No filter and no snapshot: the committed
// state of the rows. The owner writes the node and local store (set_target)
// before each begin; a store on another node raises 847. Each taken row is
// published in Thd::cur_srow and its targets computed into out_row;
// next_rows instead returns up to cap taken rows of one block at once, valid
// until the next call, pause or stop (0 at the end; no targets computed).
// REQUIRES: sample_dist >= 1.
class UASrcScan : public Scan {
 public:
  UASrcScan(Eval** targets, int col_num, int32_t sample_dist, int32_t mode);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  int next_rows(char* ws, const SRow** rows, int cap);
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  void set_target(char* ws, uint16_t node, uint32_t store) const;

  int32_t sample_dist;
  int32_t mode;
};

// Every stored row image of one local heap store, in block and slot order,
// for index builds: no snapshot and no row locks. Rows of running
// transactions come as they stand (an uncommitted insert included); a
// delete-marked row comes with its mark unless its deleter's id lies below
// the horizon (the oldest active transaction id when begin ran), for then
// the deletion is final for everybody. Free and overflow-piece slots, empty
// blocks and blocks of another kind are passed over. Each row is published
// (Thd::cur_srow, cur_rowpos, cur_rowver), filtered and its targets computed
// into out_row; writer and deleted tell its writer id and delete mark. The
// block stays latched shared until the next call, pause (which copies the
// row out first) or stop; long rows are always copied. The owner writes the
// node and local store (set_target) before each begin; a store on another
// node raises 245, a local store without a record 847.
class UISrcScan : public Scan {
 public:
  UISrcScan(Eval** targets, int col_num, Eval* filter);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  void set_target(char* ws, uint16_t node, uint32_t store) const;
  // The current row's writer transaction id and delete mark.
  uint64_t writer(char* ws) const;
  bool deleted(char* ws) const;
  // The current row (valid until the next call, pause or stop) and its
  // global position.
  const Row* row(char* ws) const;
  int64_t row_pos(char* ws) const;

  Eval* filter;
  // For a store on another node, row() is built from the targets from this
  // one on (the table's columns in order) and row_pos() is target 0's value
  // (ROWPOS); 0: the remote rows give targets only.
  int image_from = 0;
};

// Every stored row of a table for an index build: each global store of each
// partition and subpartition in turn (a store's chain in order), read on its
// major copy by an embedded UISrcScan with the same targets. The index form
// builds its targets: the row position (ROWPOS), then the index's partition
// key columns, its subpartition key columns and its key columns (a function
// key's expression). partition -1 reads the whole table; p >= 0 only the
// slots of partition p. A table without stores gives no rows (begin false).
// init raises 1126 when the table is not given.
class ISrcScan : public TabScan {
 public:
  ISrcScan(MemCtx* ctx, Table* t, Index* x, int partition);
  ISrcScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, int partition);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // The current row's writer id and delete mark (copied from the store scan).
  uint64_t writer(char* ws) const;
  bool deleted(char* ws) const;
  // The partition slot (partition * subpartitions + subpartition) of the
  // store the current row comes from.
  int slot(char* ws) const;

  int32_t partition;
  UISrcScan store_scan;
};

// Rows at the positions of one range of an owner's sorted list of local row
// positions; the range lies on one node (with lock_rows: in one local
// store). The owner writes the list and the range (set_range) before each
// begin. Rows are decided as USeqScan decides them; a slot that is no row
// any more is skipped. An embedded scan retries a moving store by itself
// (1148 after 1000 tries, the list's entries rewritten to the new copy).
class UIdxScan : public USeqScan {
 public:
  UIdxScan(Eval** targets, int col_num, Eval* filter, bool lock_rows, bool keep_latch);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void set_range(char* ws, XVector1K<LPos>* list, int first, int last) const;
  // The list index of the range's last entry.
  int range_last(char* ws) const;

  // Set: a moving store ends begin with 1148 in the region instead of a retry.
  bool report_migration = false;
};

class SeqScan : public TabScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // Catalog scans, key checks and DDL checks: no partition ranges; keep_latch
  // is clear under read_current, else not lock_rows.
  SeqScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, Eval* post_filter, bool update_flag,
          bool internal);
  // The planner's form: partition and subpartition key ranges (parti_num
  // and subparti_num low and high bound lists, evaluated at each begin: a
  // partition none of whose ranges it can hold is not read; 0 reads every
  // partition), the filter evaluated on the table row,
  // the second filter on the scan's own output row, FOR UPDATE row locking,
  // the plan step and the input position.
  SeqScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, IKey* parti_lows, IKey* parti_highs, int parti_num,
          IKey* subparti_lows, IKey* subparti_highs, int subparti_num, Eval* filter, Eval* post_filter,
          bool lock_rows, uint16_t step, uint8_t side);
  // Export of table data: no filters; with a value, add_key(column, value).
  SeqScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, QVVar* value, int column, bool lock_rows,
          bool read_current);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  bool isdel(char* ws) override;
  // Scan ejectors over the table's stores (grouped by node, each node's
  // stores split among its ejectors) at step, then, with a post filter,
  // filter ejectors at step + 1 on every processing element.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  // Adds "column = value" to the filter of the scan and its store scan and
  // returns the new filter. Raises 564 when the column's type has no "=".
  Eval* add_key(int column, QVVar* value);
  // For an ejector that reads the stores itself (no rows through messages):
  // the local stores this scan reads, dealt in turn into `parts` lists of
  // out (store i to list i % parts, each list's stores in table order,
  // the lists in out[0 .. parts - 1]). False, nothing dealt, when it
  // cannot: a post filter, row locks, or a store on another node. A
  // constant filter that is not TRUE deals no store.
  bool deal_local_stores(char* ws, int parts, XVector<uint32_t>* out) const;

  Eval* post_filter = nullptr;
  IKey* parti_lows = nullptr;
  IKey* parti_highs = nullptr;
  IKey* subparti_lows = nullptr;
  IKey* subparti_highs = nullptr;
  int32_t parti_num = 0;
  int32_t subparti_num = 0;
  USeqScan store_scan;
};

// The window of a synchronising scan: rows written by transactions with ids
// in [low, high) are returned; high 0 means "every finished transaction"
// (the oldest active id when the scan starts). pos is carried for the
// caller and not read by the scans.
struct SyncCtl {
  uint64_t low;
  uint64_t high;
  uint64_t pos;
};

// Rows of one local heap store changed inside a window of writer ids, each
// in its version at the window's close, with its delete mark: a row whose
// newest version lies in the window as stored (a deleted one with the
// values it had), a row changed again at or above the window's end in the
// older version its undo history keeps inside the window; other rows are
// passed over; a row whose version at the close its undo history no longer
// holds raises 565. Reads no snapshot and takes no lock. The owner writes
// the node, local store (set_target) and window (set_window) before each
// begin; a store of another node is read there, which streams the targets.
class USyncScan : public USeqScan {
 public:
  USyncScan(Eval** targets, int col_num);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void set_window(char* ws, uint64_t low, uint64_t high) const;
  // The delete mark of the row next returned last.
  bool deleted(char* ws) const;
  // The writer of that row's newest version (for a row returned in an older
  // version, the later writer that replaced it).
  uint64_t writer(char* ws) const;
};

// Rows of one local index-organised tablet changed inside a window of
// writer ids, as USyncScan decides them, leaf by leaf in key order. The
// row position it publishes is the row id. No latch is kept between two
// rows: a leaf that changed meanwhile is searched again for the last row
// by its row id. The owner writes the node, tablet store (set_target) and
// window (set_window) before each begin; a tablet on another node is read
// there, which streams the targets.
class UISyncScan : public Scan {
 public:
  UISyncScan(Eval** targets, int col_num);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  void set_target(char* ws, uint16_t node, uint32_t store) const;
  void set_window(char* ws, uint64_t low, uint64_t high) const;
  // The delete mark of the row next returned last.
  bool deleted(char* ws) const;
  // The writer of that row's newest version.
  uint64_t writer(char* ws) const;
};

// Region head of the synchronising table scans: their window.
struct SyncWksp : TabScanWksp {
  uint64_t low;
  uint64_t high;
  // The end asked for (no bound: all ones): a store of another node is
  // read with it, its node lowering it to its own oldest active id.
  uint64_t asked_high;
};

// The synchronising table scans, SyncScan and ISyncScan, as their
// consumers read them. Targets built here: the row position (BIGINT),
// then every column not marked deleted, in order.
class SyncTabScan : public TabScan {
 public:
  // The window in force for this execution (valid after init): high is
  // the ctl's, lowered to the oldest active transaction id so that no
  // unfinished change is returned.
  uint64_t window_low(char* ws) const;
  uint64_t window_high(char* ws) const;

  SyncCtl ctl;

 protected:
  SyncTabScan(MemCtx* ctx, Table* t, const SyncCtl& c);
  // The window of this execution into the region (init).
  void open_window(char* ws) const;
  static int live_columns(const Table* t);
};

// The changed rows of a heap table (USyncScan over every global store of
// every partition, on its major copy).
class SyncScan : public SyncTabScan {
 public:
  SyncScan(MemCtx* ctx, Table* t, const SyncCtl& ctl);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  bool isdel(char* ws) override;

  USyncScan store_scan;
};

// The changed rows of an index-organised table (UISyncScan over every
// tablet of every partition slot, on its major copy).
class ISyncScan : public SyncTabScan {
 public:
  ISyncScan(MemCtx* ctx, Table* t, const SyncCtl& ctl);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  bool isdel(char* ws) override;

  Index* index = nullptr;
  UISyncScan store_scan;
};

// A synchronising scan of the table's kind: ISyncScan for an
// index-organised table, SyncScan for a heap table.
SyncTabScan* new_sync_scan(MemCtx* ctx, Table* t, const SyncCtl& ctl);

// Rows of an index-organised table in key order: every row (IotSeqScan,
// no key sets) or the rows of the key ranges (IotIdxScan), which begin
// merges into disjoint ranges sorted by low key so that no row is read
// twice. Each tablet of the range is read leaf by leaf on its major copy;
// a row is taken as the transaction sees it (its before image when the
// writer is not visible; with read_current as stored). No latch is held
// between two rows: a page that changed meanwhile is searched again for the
// last row by its row id.
class IotScan : public TabScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  IotScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, IKey* lows, IKey* highs, int key_sets, Eval* filter,
          Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* post_filter = nullptr;
  IKey* lows = nullptr;
  IKey* highs = nullptr;
  int32_t key_sets = 0;
  Index* index = nullptr;
  // One tablet of this node read alone, without table or index (the server
  // of another node's stream): its local store, key column count and key
  // range (null: every row), set before begin.
  uint32_t tablet_store = 0;
  int16_t tablet_keys = 0;
  const Key* tablet_low = nullptr;
  const Key* tablet_high = nullptr;
};

// Rows of a table through one of its B-tree indexes: per key set the
// positions of the index entries between the low and the high key (both
// inclusive) over every partition and tablet are collected at begin, mapped
// to the copies to read, sorted by node, store, block and slot without
// duplicates, and fetched range by range through the embedded UIdxScan. The
// index filter, a condition on the key columns, is tested on each entry of
// the scan's own index before its position is collected; the row filter
// still holds every condition. Tablets on other nodes are not read yet.
class BtIdxScan : public TabScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // Internal look-ups (catalog scans, key checks): bounds already in the
  // table's character set; n key sets of low and high bounds.
  BtIdxScan(MemCtx* ctx, Index* index, Eval** targets, int col_num, IKey* lows, IKey* highs, int key_sets,
            Eval* index_filter, Eval* filter, Eval* post_filter, bool lock_rows, bool read_current);
  // ST_BTIDX_SCAN only (245 for the kinds built on it): split by row
  // positions when splits_by_rowpos() (producers at a spare step of the
  // run on the nodes of the tablets, one fetching ejector per processing
  // element at step); a run on this node alone needs every tablet here.
  // Otherwise one ejector reading the scan whole, or, in a run on every
  // node, one on each node of its rows reading those.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  void init(char* ws) override;
  // The planned bounds; returns true at once (reading nothing) when the
  // bounds are placeholders or the scan was begun with keys (below).
  bool begin(char* ws) override;
  // Begins with search keys supplied by an index join or index link: every
  // table row whose entry equals one of the keys on their leading columns,
  // once, in row-position order; a key holding a NULL equals no entry.
  // Sorts the list in place (NULLs first) and reads the keys only during
  // the call; may be called again for the next batch. False when nothing
  // matches or a constant row filter is not TRUE. Raises 1 (level 4) on a
  // kill found every 64 keys or after a tablet.
  bool begin(char* ws, XVector<Key*>& keys);
  // Keeps the positions of begin(ws, keys) for the plain begin of the plan
  // above this scan; cleared by stop.
  void set_begun_with_keys(char* ws) const;
  // Whether a parallel run splits the scan by row positions: a plain range
  // scan of one index that neither locks rows nor reads the current state.
  bool splits_by_rowpos() const;
  // REQUIRES (these three): splits_by_rowpos().
  // The tablets (node, local store) of every key range, each once; none
  // when a constant row filter is not TRUE. Leaves the scan's region alone.
  std::vector<Tablet> rowpos_tablets(char* ws);
  // REQUIRES (these two): init.
  // Appends the global row positions of the entries of every key range in
  // the local store (the index filter applied); nothing when the store is
  // not on this node.
  void collect_store(char* ws, uint32_t store, XVector1K<long long>& out);
  // Begins over the given positions (taken over; any order, repeats
  // allowed) instead of its bounds; positions of a global store that no
  // longer exists are skipped. False when none remains.
  bool begin_rowpos(char* ws, XVector1K<long long>& gpos);
  // REQUIRES: ST_BTIDX_SCAN. The local positions of the rows a plain begin
  // would read (every key set, the index filter applied), sorted and
  // distinct, in curr_mem(); none for placeholder bounds or a constant row
  // filter that is not TRUE. Leaves the scan's region alone.
  XVector1K<LPos> row_positions(char* ws);
  // REQUIRES: init. Begins over the given local positions (taken over; any
  // order, repeats allowed) instead of its bounds; positions of a local
  // store of this node that no longer exists are skipped. False when none
  // remains.
  bool begin_lpos(char* ws, XVector1K<LPos>& list);
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;

  Index* index = nullptr;
  Eval* post_filter = nullptr;
  Eval* index_filter = nullptr;
  // The analysed index filter (Expr), kept for EXPLAIN VERBOSE; null when
  // the scan has none or was received from another node.
  void* index_filter_expr = nullptr;
  // The first key column's planned bounds are both infinite: keys come from
  // the caller, a plain begin reads nothing.
  int32_t placeholder = 0;
  int32_t key_sets = 0;
  IKey* lows = nullptr;
  IKey* highs = nullptr;
  // A union over several B-tree indexes of the table: key set k ranges over
  // set_indexes[k] (null: every set over `index`); the positions of all
  // ranges are united, each row read once.
  Index** set_indexes = nullptr;
  Index* set_index(int k) const { return set_indexes ? set_indexes[k] : index; }
  uint8_t internal = 0;
  UIdxScan idx_scan;

 protected:
  // Fills the region's position list for begin: the entries of every key
  // set, mapped to the copies to read, sorted and distinct.
  virtual void collect(char* ws);
};

// A bitmap set: the row positions of a key range on one bitmap index
// (BmpRange), or of its two children united (BmpRangeSet op '|'),
// intersected ('&') or subtracted ('-': left minus right). Built by the
// planner in the plan's memory.
enum BmpSetTag : int32_t { BMP_RANGE_SET = 817, BMP_RANGE = 818 };
struct BmpRange {
  int32_t tag;  // BMP_RANGE
  int32_t index_id;
  Index* index;
  IKey* low;  // one bound per key column, open slots kNoLowBound
  IKey* high;  // kNoHighBound
};
struct BmpRangeSet {
  int32_t tag;  // BMP_RANGE_SET
  char op;
  void* left;
  void* right;
};

// Rows of a table through its bitmap indexes: the bitmap set is evaluated
// once at begin into a sorted, distinct list of positions (a range bound
// that computes to NULL finds nothing), mapped to the copies to read and
// fetched as the B-tree index scan fetches them; the row filter (the whole
// condition) is evaluated on every row.
class BmpIdxScan : public BtIdxScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // `index`: the index of the set's first range.
  BmpIdxScan(MemCtx* ctx, Index* index, Eval** targets, int col_num, void* set, Eval* filter, Eval* post_filter,
             bool lock_rows);
  void* bmp_set = nullptr;

 protected:
  void collect(char* ws) override;
};

// Rows of a table through its full-text index: at begin the pattern is
// computed (NULL or empty: no row, nothing parsed), parsed as a text
// pattern (90 when it does not parse), each word looked up as the index
// splits texts, the positions combined by the pattern's '&', '|' and '^'
// ('[w]' on the right of '&' is ignored when it finds nothing), mapped and
// fetched as the bitmap index scan does, in row-position order.
class FtIdxScan : public BtIdxScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  FtIdxScan(MemCtx* ctx, Index* index, Eval** targets, int col_num, Eval* pattern, Eval* filter, Eval* post_filter,
            bool lock_rows);
  Eval* pattern = nullptr;

 protected:
  void collect(char* ws) override;
};

// The planned search key of an R-tree index scan (query/qv_ikey.h RKey):
// a leaf's value is computed at begin.
struct RtSearch {
  int32_t relation;  // leaf: search kind 1-5; inner: 5 AND, 6 OR
  RtSearch* left;
  RtSearch* right;
  Eval* value;
  const Operator* op;
  bool col_right;
};

// Rows of a table through its R-tree index: at begin each leaf value gives
// a search rectangle (a NULL value none), AND intersects the lists, OR
// unites them; the positions whose entries pass are fetched as the bitmap
// index scan does, in row-position order. The entries are candidates only:
// the scan's filter holds the exact predicate.
class RtIdxScan : public BtIdxScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  RtIdxScan(MemCtx* ctx, Index* index, Eval** targets, int col_num, RtSearch* key, Eval* filter, Eval* post_filter,
            bool lock_rows);
  RtSearch* key = nullptr;

 protected:
  void collect(char* ws) override;
};

// Rows of a heap table at given row positions (the ROWID constants of the
// query): the positions are sorted and made distinct at construction; at
// begin those outside the table's own stores, blocks and slots are dropped
// (they name no row of it), the rest mapped to the major copies and fetched
// as the bitmap index scan fetches them. The row filter keeps the ROWID
// conditions.
class TidScan : public BtIdxScan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // positions: global row positions, n of them, in any order, copied.
  TidScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, const int64_t* positions, int n, Eval* filter,
          Eval* post_filter, bool lock_rows);
  int64_t* positions = nullptr;  // ascending, distinct
  int32_t position_num = 0;

 protected:
  void collect(char* ws) override;
};

// ORDER BY (and DISTINCT by sort): reads the whole input at the first begin,
// sorts the rows of `columns` on `keys` with the external sort and hands
// them out in order. DISTINCT drops a row byte-identical to the one returned
// before it; a ties limit n > 0 ends the output at the first row after the
// n-th that does not tie with the row before it on every key. A later begin
// without stop rereads the sorted rows; stop forgets them. With marks the
// operator keeps a bitmap of marked rows (mark, marked); label and rewind
// save and restore the reading position. Work memory is the sort's; the
// handle lives in the execution's context (init) and goes in clean.
class OrderBy : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  OrderBy(MemCtx* ctx, Scan* child, int col_num, Eval** columns, CmpItem* keys, int ties_limit, bool distinct,
          bool option, bool marks, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  bool marked(char* ws) override;
  void mark(char* ws) override;
  void label(char* ws) override;
  void rewind(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Each unit's first top_n rows (the planner gives this form only to an
  // ORDER BY ... LIMIT below a collector): one ordering ejector per unit at
  // step over the child's rows as they come, or over its share of the
  // stores when the child is a table scan.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  CmpItem* keys;
  Eval** columns;
  int32_t ties_limit;
  bool distinct;
  bool option;
  bool marks;
  const TType** vkeys;  // DISTINCT: the columns matched by value, or null
  // ORDER BY ... LIMIT: only the first top_n rows of the order are kept
  // (0: all); set by the planner after construction.
  int64_t top_n = 0;
  // Set by the planner on the copy below a collector whose units each keep
  // their first top_n rows; otherwise a parallel run sorts every row in one
  // ordering ejector.
  uint8_t per_unit = 0;
};

// GROUP BY by sorting: rows of the k key values and the a aggregate
// arguments are sorted on the keys; each run of rows whose keys are
// byte-identical (NULLs equal) is one group, returned as its keys and the
// aggregates' results when HAVING (set after construction) is true.
class SortGroup : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  SortGroup(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** columns, CmpItem* keys, Aggre** aggrs,
            bool* distinct, double groups, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Reads and sorts the input; the number of rows read.
  int64_t prepare(char* ws);
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  int32_t key_num;
  int32_t aggr_num;
  Eval** columns;
  CmpItem* keys;
  Aggre** aggrs;
  bool* distinct;
  Eval* having = nullptr;
  const TType** vkeys;  // the keys matched by value (value_keys), or null
};

// Aggregates over the whole input, no grouping: begin reads every row and
// next returns exactly one row of results, also over an empty input.
class Aggr : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  Aggr(MemCtx* ctx, Scan* child, Eval** args, int aggr_num, Aggre** aggrs, bool* distinct, uint16_t step,
       uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  void prepare(char* ws);
  // Partial aggregates (phase 2) at step on every processing element, fed in
  // turn, merged (phase 3) at step + 1 on the first. With one DISTINCT
  // aggregate the rows are routed by its argument instead, so each element
  // sees all copies of its values; with more, or one that cannot merge, the
  // aggregation runs complete (phase 1) on the first alone.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;
  // The DISTINCT aggregate the rows of a parallel run may be routed by: -1
  // for none, -2 when they cannot be (several, or a type whose equal values
  // may route apart).
  int routed_distinct() const;

  Scan* child;
  int32_t aggr_num;
  Eval** args;
  Aggre** aggrs;
  bool* distinct;
};

// What a grouping operator does with its groups. The operators of a plan
// complete them; the copies that grouping ejectors run may hand out each
// group's keys and partial aggregate states instead (partial, no HAVING),
// or read such rows (the child's first key_num + aggr_num columns) and
// merge them into groups (merge).
enum GrpPhase : int8_t { GRP_COMPLETE = 0, GRP_PARTIAL = 1, GRP_MERGE = 2 };

// GROUP BY by hashing: one group record per distinct key combination (keys
// equal by their types' comparisons, NULLs equal; with empty_str_as_null a
// key of length 0 is NULL) in the work area, holding the key values and the
// aggregate slots, updated row by row. begin groups the input once; later
// begins without stop hand out the same groups again. The groups live in the
// work area (max_hash_mem): when it refuses one, 1040; a group record above
// 32768 bytes raises 230. The table starts with slot_num slots and doubles
// them while its groups pass two per slot, up to max_hash_size slots and an
// eighth of the work area. HAVING (set after construction) passes only TRUE.
class HashGroup : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  HashGroup(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types, CmpFn* key_cmps,
            double groups, Aggre** aggrs, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  void prepare(char* ws);
  // Slots of the table the last begin grouped into (0 before it and after
  // stop).
  uint32_t table_slots(char* ws) const;
  // Two steps when every aggregate merges and there is more than one unit:
  // partial groupings at step on every unit over the child's rows as they
  // come, their rows routed by the group keys to final groupings (merge) at
  // step + 1; else one complete grouping per unit at step over the child's
  // rows routed by the group keys.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  int32_t key_num;
  int32_t aggr_num;
  int32_t state_size;  // bytes of one group's aggregate slots
  Eval** exprs;        // the keys, then one argument per aggregate
  TypeID* key_types;
  CmpFn* key_cmps;
  Aggre** aggrs;
  Eval* having = nullptr;
  uint32_t slot_num;  // the table's first slots, from the estimate
  int8_t grp_phase = GRP_COMPLETE;
};

// One chain of grouping sets: each set is made of the first keys of the
// next larger one. The fine groups are sorted by sort_keys (key numbers);
// level j is the set of the first prefix[j] sort keys, from the largest set
// down (0: the grand total).
struct GroupingCore {
  int32_t sort_key_num;
  int32_t level_num;
  int32_t* sort_keys;
  int32_t* prefix;
};

// The grouping bits of a row are one 32-bit word: at most 32 keys.
constexpr int32_t HASH_GROUPING_KEYS_MAX = 32;

// GROUP BY with several grouping sets (ROLLUP, CUBE, GROUPING SETS): the
// child's rows are grouped once by all keys into fine groups with unfinished
// aggregate states (as HashGroup does, 1040 when the work area refuses a
// group); each chain then sorts the fine groups by its keys and merges them
// into one running state per level, returning a level's row when its key
// prefix changes (a subtotal after its details, the grand total last). The
// last column holds the grouping bits: bit (key_num - 1 - j) is set when key
// j is not in the row's set. HAVING applies to every row of every set. An
// empty input gives no row; a later begin starts again from the first row.
class HashGrouping : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  HashGrouping(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types,
               CmpFn* key_cmps, double groups, Aggre** aggrs, int chain_num, GroupingCore* chains, uint16_t step,
               uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Groups the child's rows; returns the number of fine groups.
  int prepare(char* ws);
  // Slots the fine groups' table reached in the last begin (0 before it and
  // after stop); it starts with slot_num and grows as HashGroup's does.
  uint32_t table_slots(char* ws) const;
  // Starts the next chain; false after the last.
  bool next_core(char* ws);
  // Partial groupings by all keys at step on every unit over the child's
  // rows as they come, all sending to one grouping ejector at step + 1 that
  // merges them and computes the sets; with one unit or a DISTINCT
  // aggregate, one complete grouping over every row.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  int32_t key_num;
  int32_t aggr_num;
  int32_t state_size;
  Eval** exprs;  // the keys, then one argument per aggregate
  TypeID* key_types;
  CmpFn* key_cmps;
  Aggre** aggrs;
  Eval* having = nullptr;
  uint32_t slot_num;
  int32_t chain_num;
  int32_t max_level_num;
  GroupingCore* chains;
  int8_t grp_phase = GRP_COMPLETE;
  // Per aggregate, whether it is DISTINCT; null for none. Written after
  // construction. A DISTINCT argument is also a hidden key of the fine
  // groups, so that a set's level meets each of its values once per fine
  // group and its DISTINCT sort keeps one of equal values.
  const bool* distinct = nullptr;
};

// DISTINCT by hashing: keeps the first of each set of rows whose columns are
// byte for byte equal (NULLs equal). The first 2000 kept rows come from the
// current memory context, later ones from the work area; when it refuses a
// row, every row goes to one of hash_parti_num partitions of spill files and
// each partition is made distinct on its own (64 when its distinct rows do
// not fit). A begin over an empty input returns false; a later begin without
// stop hands out the same rows again from the first.
class Distinct : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  Distinct(MemCtx* ctx, Scan* child, Eval** exprs, int col_num, uint32_t slot_num, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  bool prepare(char* ws);
  // Whether the rows went to partitions (tests and statistics).
  bool parti_mode(char* ws) const;
  // One DISTINCT ejector per processing element at step, the child's rows
  // hash-partitioned on the DISTINCT expressions.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  uint32_t slot_num;
  Scan* child;
  Eval** exprs;
  const TType** vkeys;  // the columns matched by value (value_keys), or null
};

// Runs its child on the processing elements as ejectors (the child's run
// creates them) and hands out the rows of the child's step one per next;
// the child is never opened as a local scan. exec/qv_ej_collector.cpp says
// how a run starts and ends.
class EjCollector : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  EjCollector(MemCtx* ctx, int col_num, Eval** targets, Scan* child);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;

  Scan* child;
  // Bytes of workspace the whole plan takes (the planner sets it): each
  // ejector of this node evaluates the plan's trees in one of that size.
  int32_t plan_wksp = 0;
  // The statement's WITH items (WithQry, in WITH order) when its plan reads
  // them: prepared for the collector's run before its plan runs, dropped
  // with it.
  List* with_list = nullptr;
};

// ---- Window functions.

enum WindKind : int32_t {
  WK_ROW_NUMBER = 1, WK_RANK = 2, WK_DENSE_RANK = 3, WK_NTILE = 4, WK_LEAD = 5, WK_LAG = 6,
  WK_FIRST_VALUE = 7, WK_LAST_VALUE = 8, WK_AGGR = 9,
};
// Frame clause bits; 0 (no clause) is computed as ROWS with the offsets.
enum WindFrame : uint32_t {
  WF_RANGE = 0x2, WF_ROWS = 0x4, WF_START_UNBOUNDED = 0x20, WF_END_UNBOUNDED = 0x100, WF_START_CURRENT = 0x200,
  WF_END_CURRENT = 0x400, WF_START_PRECEDING = 0x800, WF_END_PRECEDING = 0x1000, WF_START_FOLLOWING = 0x2000,
  WF_END_FOLLOWING = 0x4000,
};
constexpr int32_t WIND_UNBOUNDED = 2147483647;

// One window function. ROWS offsets: start rows before the current row
// (negative: after), end rows after it (negative: before); 0 is CURRENT ROW
// or an offset given by the bound expression; -WIND_UNBOUNDED and
// WIND_UNBOUNDED are the partition's edges. RANGE bound expressions compute
// the order key minus or plus the offset; for a descending key the planner
// stores them exchanged.
struct WindFun {
  int32_t arg_col;          // column of the argument in the group row; 0: none
  int32_t first_order_col;  // P + 1
  int32_t kind;             // WindKind
  int32_t aggr_no;          // WK_AGGR: number of the built-in aggregate
  int32_t start_off;
  int32_t end_off;
  uint8_t peers;            // move the frame end over the end row's peers
  int32_t lag_off;
  int32_t buckets;
  QVVar lag_default;        // absent when not given
  Eval* start_expr;
  Eval* end_expr;
  uint8_t distinct;
  uint32_t frame;           // WindFrame bits
};

// The window functions sharing one PARTITION BY list and ORDER BY items.
// Group row: column 0 the input row's ordinal (INTEGER), columns 1..E the
// expressions: P partition keys, O order keys, then the arguments. keys:
// P + O items (columns 1..P + O), partition keys ascending, nulls last.
struct WindGrp {
  Eval** exprs;
  CmpItem* keys;
  WindFun* funs;
  int32_t expr_num;
  int32_t fun_num;
  int32_t parti_num;
  int32_t key_num;
};

// Window functions of one block: reads the whole input into memory, sorts a
// copy per group, computes every function for every row and hands out one
// row per input row: the functions of group 0, group 1, ..., then the
// carried columns. One group: rows in the group's sort order; several: the
// child's order.
class Window : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  Window(MemCtx* ctx, Scan* child, int in_num, Eval** in_exprs, int grp_num, WindGrp* grps, uint16_t step,
         uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // One window ejector over all the child's rows.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  int32_t in_num;
  int32_t grp_num;
  Eval** in_exprs;
  WindGrp* grps;
};

// START WITH ... CONNECT BY: reads the whole input, then builds each
// root's tree depth first (children in input order) and hands out the trees
// in root order. Hierarchy row: 0 parent link, 1 LEVEL, 2 CONNECT_BY_ISCYCLE,
// 3 CONNECT_BY_ISLEAF, 4 CONNECT_BY_SIBLINGS (INTEGERs), 5 work link, then
// the stored columns. The current row is Thd::second_row and its PRIOR row
// Thd::first_row while conditions, keys and targets are computed. A row met
// twice in one tree is a loop: 1152, or with NOCYCLE the parent's
// CONNECT_BY_ISCYCLE set to 1; a level above 1024 raises 1153. A later
// begin starts again from the first row.
class LevelTree : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  LevelTree(MemCtx* ctx, Scan* child, Eval** stored, int stored_num, Eval** prior_keys, Eval** child_keys,
            int key_num, Eval* connect_by, Eval* start_with, Eval* further, Eval** targets, int col_num,
            bool nocycle, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // One hierarchy ejector over all the child's rows.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Scan* child;
  int32_t stored_num;
  int32_t key_num;
  Eval** stored;
  Eval* start_with;
  Eval** prior_keys;
  Eval** child_keys;
  Eval* connect_by;
  Eval* further;
  bool nocycle;
};

// ---- Set operations and WITH items.

enum SetWithTag : int32_t { ST_WITH_REF = 820, ST_SET_OPER = 826 };

// UNION, INTERSECT and EXCEPT of two children with the same columns. UNION
// ALL hands out the left rows, then the right ones. The other forms keep the
// distinct left rows (UNION: and right rows) in a hash table, rows equal
// when byte for byte equal (NULLs equal; a column of a value-keyed type,
// such as NUMERIC, equal by value); INTERSECT keeps those met on the
// right, EXCEPT those not met (ALL is honoured only for UNION). When the work
// area refuses a row, the left rows go to hash_parti_num partitions of
// spill files and the right rows beside them, handled one partition at a
// time (64 when a partition's distinct left rows do not fit).
class SetOper : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  // col_types: the types of the columns, or null (every column by bytes).
  SetOper(MemCtx* ctx, Scan* left, Scan* right, SetOpT op, bool all, const TypeID* col_types, uint16_t step,
          uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Whether the rows went to partitions (tests and statistics).
  bool parti_mode(char* ws) const;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  bool all;
  SetOpT op;
  Scan* left;
  Scan* right;
  TypeID* col_types;    // col_num, or null
  const TType** vkeys;  // the columns matched by value (value_keys), or null
  // One typed column per column (tag 0): the routes of a parallel run,
  // which hash each row's values as the operator matches them.
  Eval** col_routes = nullptr;
};

// One WITH item: its operator tree runs once per execution and its rows
// are kept as row images in work memory (max_hash_mem), all of them moved
// to one spill file, in arrival order, once work memory refuses a row.
// prepare is idempotent until clean; every WithRef reads the same rows.
struct WithQry {
  WithQry(MemCtx* ctx, int col_num, Eval** columns, Scan* child, uint16_t step);
  void prepare(char* ws);
  // Raises 245 until parallel execution lands.
  void prepare(char* ws, uint64_t tid, int first_pe, int pe_num);
  // The row after *pos (advanced), or null at the end. A spilled row is read
  // into cell.
  SRow* next_row(char* ws, QVVar& cell, int64_t& pos);
  void clean(char* ws);
  void clean(uint64_t tid, int first_pe, int pe_num);
  // Rows materialised, and whether they went to the spill file.
  int64_t row_count(char* ws) const;
  bool spilled(char* ws) const;

  uint16_t step;
  int32_t wksp_off;
  int32_t col_num;
  Scan* child;
  Eval** columns;
};

// Reads a WITH item row by row: its filter and targets see the item's row as
// the thread's current row image.
class WithRef : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  WithRef(MemCtx* ctx, int col_num, Eval** targets, WithQry* with, Eval* filter, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // One reference ejector per processing element, each reading its
  // element's share of the item (WithQry::prepare for the run first).
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* filter;
  WithQry* with;
};

// ---- Joins.

// Join type (query/jtype.h) of every join operator, its plan path and its
// ejectors.

enum JoinTag : int32_t { ST_NEST_JOIN = 822, ST_HASH_JOIN = 823, ST_IDX_JOIN = 824, ST_MERGE_JOIN = 825 };

// Equality join through a hash table: the inner child (build side) is read
// into a table of stored rows in the operator's work area, the outer child
// (probe side) looked up row by row by the hash of its keys. When the work
// area refuses a row, both inputs are split into hash_parti_num partitions
// of spill files and joined partition by partition; a partition whose build
// side does not fit raises 64. Only hashes are compared: the join condition
// must hold the key equalities. The filter applies to joined and
// NULL-extended rows of outer joins; the inner join never reads it.
class HashJoin : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  HashJoin(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, int key_num, Eval** outer_keys,
           Eval** inner_keys, Eval* join_cond, Eval* filter, JType type, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;

  // Whether the last build went to partition mode (tests and statistics).
  bool parti_mode(char* ws) const;
  // One hash join ejector per processing element at step; the inner child
  // feeds input 2 and the outer child input 1, each routed by the hash of
  // its join keys.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  Scan* outer;
  Scan* inner;
  Eval** outer_keys;
  Eval** inner_keys;
  int32_t key_num;
};

// Sort-merge join of two inputs sorted ascending on their keys by cmps
// (inner, left and full outer joins; another type returns no rows). Each
// pair with equal keys is tested against join_cond, every returned row
// against filter. Serial only: run is the base's.
class MergeJoin : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  MergeJoin(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, int key_num, Eval** outer_keys,
            Eval** inner_keys, CmpFn* cmps, Eval* join_cond, Eval* filter, JType type, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  Scan* outer;
  Scan* inner;
  int32_t key_num;
  Eval** outer_keys;
  Eval** inner_keys;
  CmpFn* cmps;  // (inner value, outer value) per key
};

// General join: every inner row is tried against each outer row. The
// materialised form reads the inner side once into a row cache (the first
// 1000 rows in memory, the rest in a spill file); the other form begins the
// inner side again for every outer row (after stopping it), so an inner side
// reading the outer row's values sees each row's own. A right join is kept
// as a left join with the inputs exchanged. A full join needs the
// materialised form; the constructor makes it so.
class NestJoin : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  NestJoin(MemCtx* ctx, int col_num, Eval** targets, Scan* first, Scan* second, Eval* join_cond, Eval* filter,
           JType type, bool materialised, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  uint8_t materialised;
  Scan* outer;
  Scan* inner;
};

// Join of a driving input with a table reached through one of its B-tree
// indexes, in batches: up to 10000 driving rows are stored in the work area
// (max_hash_mem: 1040 when it refuses one; nothing spills), one search key
// per row (key_exprs) drives a single index scan for the batch, and each
// index row is paired with the stored rows of its hash whose hash key values
// (index_hash against driving_hash) are present and byte-equal and for
// which the join condition holds; with no hash keys the condition alone
// decides. An index row matching several driving rows pairs with each, in
// reading order. Inner join (0), or right outer join (3), which keeps every
// driving row: a batch's unmatched rows, with the index side's columns
// NULL, follow its matches; a pair that fails only the filter still counts
// as a match. The forms that keep index rows (left, full) are refused at
// begin (245): the batches' keys reach only the index rows they match. The
// filter applies to every row about to be returned.
class IndexJoin : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  IndexJoin(MemCtx* ctx, int col_num, Eval** targets, BtIdxScan* index_side, Scan* driving, int key_num,
            Eval** key_exprs, int hash_num, Eval** index_hash, Eval** driving_hash, Eval* join_cond, Eval* filter,
            JType type, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Reads the next batch, builds its table and begins the index scan with
  // its keys; false when the driving side had no further row.
  bool prepare(char* ws);
  // Index scans begun in this execution (tests and statistics).
  int64_t batches(char* ws) const;
  // One index join ejector per unit at step, each probing the index with
  // its batches of the driving rows, which arrive on input 2 routed by the
  // hash of their hash keys.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  BtIdxScan* index_side;
  Scan* driving;
  int32_t key_num;
  int32_t hash_num;
  Eval** key_exprs;
  Eval** index_hash;
  Eval** driving_hash;
};

// ---- Subqueries in FROM.

enum SubQryTag : int32_t { ST_HASH_LINK = 828, ST_IDX_LINK = 829 };

// IndexLink's batch sides.
enum IdxLinkSide : int32_t { IL_SUBQUERY_BATCHED = 0, IL_OUTER_BATCHED = 1 };

// A query block's rows seen from above (a derived table, a view, the
// ROWNUM step of a block, the subquery side of a sublink join): pulls its
// child's rows, ends at the first row failing the stop condition, computes
// its targets and applies its filter, which may read the output row. The row
// counter counts calls to next since begin, so a condition reading it sees
// the number the candidate row would get. A constant filter that is not
// TRUE returns nothing without beginning the child. single_instance: a
// parallel plan runs it as one ejector (ROWNUM, correlated sublinks).
class SubQry : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  SubQry(MemCtx* ctx, int col_num, Eval** targets, Scan* child, Eval* filter, Eval* stop_cond, uint16_t step,
         uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Single instance, with a stop condition or over a subquery: one
  // subquery ejector over all the child's rows, counting them for ROWNUM;
  // otherwise one per processing element over the rows each is dealt.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* filter;
  Scan* child;
  Eval* stop_cond;
  uint8_t single_instance = 0;
};

// A WHERE sublink evaluated as a join: the outer rows (the enclosing query)
// for which the sublink of `kind` (SubLkT) is TRUE against the inner rows
// (the subquery) paired by byte-equal keys. The inner input is stored in a
// hash table, or, when the planner expects more than 1.5 times as many inner
// rows as outer rows (swapped), the outer input is stored and marked by the
// inner rows. A stored side outgrowing the work area splits both inputs into
// hash_parti_num partitions of spill files (64 when one does not fit). An
// outer row whose key holds a NULL has no candidate; with `not_in` (the
// planner's uncorrelated NOT IN) it is returned only over an empty subquery,
// and nothing is returned once the subquery yields a row of NULLs.
class HashLink : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  HashLink(MemCtx* ctx, int kind, int op, Scan* outer, Scan* inner, int left_num, Eval** left, int32_t* col_map,
           TypeID* type_ids, CmpFn* cmps, int key_num, Eval** key_evals, Eval* filter, Eval* residual, int attr,
           int mode, bool not_in, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  bool parti_mode(char* ws) const;
  // One hash link ejector per processing element at step; the outer child
  // feeds input 1 routed by the hash of the keys, the subquery's child
  // input 2 routed by the hash of the subquery's key columns (the SubQry
  // runs in the ejector).
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* filter;
  uint8_t attr_flag;
  int8_t attr_low;
  int8_t mode_byte;
  int32_t swapped;
  uint8_t not_in;  // NOT IN's NULL rule applies
  int32_t kind;
  int32_t op;
  Scan* outer;
  Scan* inner;
  int32_t left_num;
  Eval** left;
  TypeID* type_ids;
  CmpFn* cmps;
  int32_t* col_map;
  int32_t key_num;
  Eval** key_evals;
  Eval* residual;
};

// A WHERE sublink of `kind` (SubLkT) decided for many outer rows at once
// through a B-tree index; returns the outer rows, unchanged, for which it
// holds. A pair of an outer row and a subquery row counts when the outer
// hash key values and the subquery's first hash_num columns are present
// and byte-equal (a NULL never pairs) and the residual condition holds;
// kinds 3 to 6 then compare the left values with the columns col_map names.
// Outer-batched: up to 10000 outer rows are stored (max_hash_mem, 1040
// when full), their search keys begin the B-tree index scan inside the
// subquery's plan (its root, or under SubQry / DISTINCT), the subquery runs
// once and marks the stored rows, which are then returned by their marks in
// slot order. Subquery-batched: up to 10000 subquery rows are stored and
// their keys begin the outer side, itself a BtIdxScan; each outer row it
// finds is decided at once, and one found again for a later batch is
// returned once (a second candidate of kinds 1, 5 and 6 in a later batch
// still raises 960). That form only sees outer rows some key finds, so the
// anti-join kinds 2, 3 and 8 always run outer-batched. 960 for a second
// candidate of kinds 1, 5, 6; kind 7 returns nothing.
class IndexLink : public Scan {
 public:
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  IndexLink(MemCtx* ctx, int kind, int op, Scan* outer, Scan* subquery, int key_num, Eval** key_exprs,
            int left_num, Eval** left, int32_t* col_map, TypeID* left_types, CmpFn* cmps, int hash_num,
            Eval** outer_hash, Eval* residual, int attr, int mode, int batch_side, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Loads the next batch; false when the batch side had no further row.
  bool prepare(char* ws);
  // Batches loaded in this execution (tests and statistics).
  int64_t batches(char* ws) const;
  // One index link ejector per unit at step. Outer-batched (reverse): the
  // outer rows arrive on input 1 routed by the hash of the outer hash keys
  // and the subquery's plan runs in the ejector; subquery-batched (normal):
  // the rows of the subquery's child arrive on input 2 routed by the hash
  // of the subquery's key columns (its SubQry runs in the ejector) and the
  // outer index scan runs in the ejector.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  Eval* residual;
  uint8_t attr_flag;
  int8_t attr_low;
  int8_t mode_byte;
  int32_t kind;
  int32_t op;
  Scan* outer;
  Scan* subquery;
  int32_t left_num;
  Eval** left;
  TypeID* left_types;
  CmpFn* cmps;
  int32_t* col_map;
  int32_t hash_num;
  Eval** outer_hash;
  int32_t batch_side;
  int32_t key_num;
  Eval** key_exprs;
};

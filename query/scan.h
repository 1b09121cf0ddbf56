// Operators of a query plan: the base class Scan, the region header every
// operator's run state starts with, the table-level scan base TabScan, the
// sequential table scan SeqScan and its store-level scan USeqScan, the
// B-tree index scan BtIdxScan and its store-level scan UIdxScan. The
// planner builds operators once per statement, zero-filled in the plan's
// memory context (new_scan), and they stay immutable: every execution passes
// its own zero-filled workspace, in which each operator keeps its run state
// at the offset its constructor took from Thd::ws_counter. Operators are
// never freed one by one and have no destructor. Operations raise with
// qv_raise; a driver that catches an error calls stop on the root.
// The implementations live in exec/.
#pragma once

#include <cstdint>
#include <new>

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
  ST_USEQ_SCAN = 800, ST_UIDX_SCAN = 801, ST_SEQ_SCAN = 808, ST_BTIDX_SCAN = 810,
  ST_SORT_GROUP = 830, ST_HASH_GROUP = 831, ST_AGGR = 832, ST_ORDER_BY = 833, ST_DISTINCT = 834,
};

class Scan {
 public:
  virtual void init(char* ws);
  virtual bool begin(char* ws);
  virtual bool next(char* ws);
  virtual bool marked(char* ws);
  virtual void mark(char* ws);
  virtual void label(char* ws);
  virtual void rewind(char* ws);
  virtual void pause(char* ws);
  virtual void stop(char* ws);
  virtual void clean(char* ws);
  virtual bool is_tab_scan();
  // Parallel execution: creates the subtree's ejectors and returns how many
  // will send rows to the consumer; the default creates none and returns 0.
  virtual int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
                  int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders);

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
// key column. Partition key lists are not taken yet.
struct IKey;

// Region of every table-level scan, after the header.
struct TabScanWksp : ScanWksp {
  Table* table;
  int32_t parti_ranges;
  int32_t subparti_ranges;
  void* parti_lows;
  void* parti_highs;
  void* subparti_lows;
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
  // Catalog scans, key checks and DDL checks: no partition ranges; keep_latch
  // is clear under read_current, else not lock_rows.
  SeqScan(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, Eval* post_filter, bool update_flag,
          bool internal);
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
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

  // Adds "column = value" to the filter of the scan and its store scan and
  // returns the new filter. Raises 564 when the column's type has no "=".
  Eval* add_key(int column, QVVar* value);

  Eval* post_filter = nullptr;
  USeqScan store_scan;
};

// Rows of a table through one of its B-tree indexes: per key set the
// positions of the index entries between the low and the high key (both
// inclusive) over every partition and tablet are collected at begin, mapped
// to the copies to read, sorted by node, store, block and slot without
// duplicates, and fetched range by range through the embedded UIdxScan. An
// index filter is not supported yet (245); nor are tablets on other nodes.
class BtIdxScan : public TabScan {
 public:
  // Internal look-ups (catalog scans, key checks): bounds already in the
  // table's character set; n key sets of low and high bounds.
  BtIdxScan(MemCtx* ctx, Index* index, Eval** targets, int col_num, IKey* lows, IKey* highs, int key_sets,
            Eval* index_filter, Eval* filter, Eval* post_filter, bool lock_rows, bool read_current);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

  Index* index = nullptr;
  Eval* post_filter = nullptr;
  Eval* index_filter = nullptr;
  // The first key column's planned bounds are both infinite: keys come from
  // the caller, a plain begin reads nothing.
  int32_t placeholder = 0;
  int32_t key_sets = 0;
  IKey* lows = nullptr;
  IKey* highs = nullptr;
  uint8_t internal = 0;
  UIdxScan idx_scan;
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
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

  Scan* child;
  CmpItem* keys;
  Eval** columns;
  int32_t ties_limit;
  bool distinct;
  bool option;
  bool marks;
};

// GROUP BY by sorting: rows of the k key values and the a aggregate
// arguments are sorted on the keys; each run of rows whose keys are
// byte-identical (NULLs equal) is one group, returned as its keys and the
// aggregates' results when HAVING (set after construction) is true.
class SortGroup : public Scan {
 public:
  SortGroup(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** columns, CmpItem* keys, Aggre** aggrs,
            bool* distinct, double groups, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;
  // Reads and sorts the input; the number of rows read.
  int64_t prepare(char* ws);

  Scan* child;
  int32_t key_num;
  int32_t aggr_num;
  Eval** columns;
  CmpItem* keys;
  Aggre** aggrs;
  bool* distinct;
  Eval* having = nullptr;
};

// Aggregates over the whole input, no grouping: begin reads every row and
// next returns exactly one row of results, also over an empty input.
class Aggr : public Scan {
 public:
  Aggr(MemCtx* ctx, Scan* child, Eval** args, int aggr_num, Aggre** aggrs, bool* distinct, uint16_t step,
       uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;
  void prepare(char* ws);

  Scan* child;
  int32_t aggr_num;
  Eval** args;
  Aggre** aggrs;
  bool* distinct;
};

// GROUP BY by hashing: one group record per distinct key combination (keys
// equal by their types' comparisons, NULLs equal; with empty_str_as_null a
// key of length 0 is NULL) in the work area, holding the key values and the
// aggregate slots, updated row by row. begin groups the input once; later
// begins without stop hand out the same groups again. The groups live in the
// work area (max_hash_mem): when it refuses one, 1040; a group record above
// 32768 bytes raises 230. HAVING (set after construction) passes only TRUE.
class HashGroup : public Scan {
 public:
  HashGroup(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types, CmpFn* key_cmps,
            double groups, Aggre** aggrs, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;
  void prepare(char* ws);

  Scan* child;
  int32_t key_num;
  int32_t aggr_num;
  int32_t state_size;  // bytes of one group's aggregate slots
  Eval** exprs;        // the keys, then one argument per aggregate
  TypeID* key_types;
  CmpFn* key_cmps;
  Aggre** aggrs;
  Eval* having = nullptr;
  uint32_t slot_num;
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
  Distinct(MemCtx* ctx, Scan* child, Eval** exprs, int col_num, uint32_t slot_num, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;
  bool prepare(char* ws);
  // Whether the rows went to partitions (tests and statistics).
  bool parti_mode(char* ws) const;

  uint32_t slot_num;
  Scan* child;
  Eval** exprs;
};

// ---- Joins.

// Join type of every join operator, its plan path and its ejectors.
enum JType : int32_t { JT_INNER = 0, JT_LEFT = 1, JT_FULL = 2, JT_RIGHT = 3 };

enum JoinTag : int32_t { ST_NEST_JOIN = 822, ST_HASH_JOIN = 823 };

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
  HashJoin(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, int key_num, Eval** outer_keys,
           Eval** inner_keys, Eval* join_cond, Eval* filter, JType type, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

  // Whether the last build went to partition mode (tests and statistics).
  bool parti_mode(char* ws) const;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  Scan* outer;
  Scan* inner;
  Eval** outer_keys;
  Eval** inner_keys;
  int32_t key_num;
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
  NestJoin(MemCtx* ctx, int col_num, Eval** targets, Scan* first, Scan* second, Eval* join_cond, Eval* filter,
           JType type, bool materialised, uint16_t step, uint8_t side);

  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

  Eval* join_cond;
  Eval* filter;
  JType join_type;
  uint8_t materialised;
  Scan* outer;
  Scan* inner;
};

// ---- Subqueries in FROM.

enum SubQryTag : int32_t { ST_SUBQRY = 827, ST_HASH_LINK = 828 };

// A derived table: pulls its child's rows, ends at the first row failing the
// stop condition, computes its targets and applies its filter. A constant
// filter that is not TRUE returns nothing without beginning the child.
class SubQry : public Scan {
 public:
  SubQry(MemCtx* ctx, int col_num, Eval** targets, Scan* child, Eval* filter, Eval* stop_cond, uint16_t step,
         uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;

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
// outer row whose key holds a NULL has no candidate; NOT IN (kind 3 whose
// left evaluations are the keys) returns it only over an empty subquery and
// returns nothing once the subquery yields a row of NULLs.
class HashLink : public Scan {
 public:
  HashLink(MemCtx* ctx, int kind, int op, Scan* outer, Scan* inner, int left_num, Eval** left, int32_t* col_map,
           TypeID* type_ids, CmpFn* cmps, int key_num, Eval** key_evals, Eval* filter, Eval* residual, int attr,
           int mode, uint16_t step, uint8_t side);
  void init(char* ws) override;
  bool begin(char* ws) override;
  bool next(char* ws) override;
  void pause(char* ws) override;
  void stop(char* ws) override;
  void clean(char* ws) override;
  // Raises 245 until parallel execution lands.
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode,
          int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders) override;
  bool parti_mode(char* ws) const;

  Eval* filter;
  uint8_t attr_flag;
  int8_t attr_low;
  int8_t mode_byte;
  int32_t swapped;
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

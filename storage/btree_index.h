// B-tree indexes above the tablets: a table row becomes an index entry, the
// entry is routed to its partition slot and to the tablet whose key range
// holds it, inserted on the tablet's major copy (a full tablet is split and
// the insert routed again), removed at the transaction's commit, and checked
// for unique and foreign keys. Also the tablet lists of the slots (loaded
// once per open, grown by splits and appends) and the serial index build.
//
// Concurrency: any thread may route, insert, delete and pick at once. A
// slot's tablet list is guarded by its own read-write lock (shared to read,
// exclusive to change), held only while the list is read or edited; the
// tablet operation runs after it is released and answers 1132 when its copy
// stopped being the major one, and the caller routes again.
//
// Transactions: every entry change writes an undo item first (types 114 and
// 115), so entries of a rolled-back statement, savepoint or transaction go
// and a deletion whose commit record never reached disk comes back, also at
// restart (the appliers need no catalog).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "server/xvector.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"
#include "storage/remote_call.h"

struct BtLoad;
struct BtLRow;
struct Btlet;
struct Rtlet;
struct Key;
struct MemCtx;
struct GStore;
struct QVVar;

// The tablet list of one partition slot, ordered by low key; item 0 normally
// has no low key. Items live in the index's memory context.
struct BtletList {
  pthread_rwlock_t lock;  // shared: readers of the list; exclusive: changes
  uint32_t head;          // first global store of the slot's chain
  int count;
  int cap;                // a multiple of 128
  Btlet** items;
};

// Partition slot of a record or stored row (exactly one non-null) for the
// index: 0 unpartitioned. Raises 1142 / 1143 at level 3.
int btidx_slot(Index* x, const Record* rec, const Row* row);

// The entry of a record or a stored row at pos, in mem; null when the first
// key column (a plain column) is NULL. Raises 15 above 1024 bytes and 245
// for an expression key column (no evaluator yet).
BtLRow* make_bt_irow(Index* x, const Record* rec, uint64_t pos, MemCtx* mem);
BtLRow* make_bt_irow(Index* x, const Row* row, uint64_t pos, MemCtx* mem);

// Node (bits 0-15) and local store (bits 32-63) of the major copy of the
// tablet that takes the entry; its global store and split count in gsto
// and split. Raises 56 for a slot whose list is empty (failed load). sole
// (when given): no other tablet's low key is the entry's key, so every entry
// of its key lives in that tablet.
uint64_t get_ins_btlet(Index* x, int slot, const BtLRow* e, uint32_t& gsto, uint32_t& split, bool refresh,
                       bool* sole = nullptr);
// The major copies of every tablet that may hold the entry, from the last
// one with a low key strictly below its key to the last one at most it.
std::vector<Tablet> get_del_btlets(Index* x, int slot, const BtLRow* e, bool refresh, std::vector<uint32_t>* gstos = nullptr);

// Inserts the entry of the record (or stored row) at pos; a primary or
// unique valid index then checks the key and raises 12 after removing the
// entry again. Raises 15, 47 after 100 splits for one entry, 847, 56.
// REQUIRES: a current read-write transaction.
void insert_btidx(Index* x, const Record* rec, uint64_t pos);
void insert_btidx(Index* x, const Row* row, uint64_t pos);
// The same without the key check: the caller checks the key later (an
// update's keys under delay_check_unique, at the end of the command).
void insert_btidx_unchecked(Index* x, const Record* rec, uint64_t pos);
// insert_btidx for every row the current transaction sees in the given
// global stores (each the major copy's local store), in key order: the
// entries are sorted in runs of at most g_btidx_run_entries, so that the
// inserts of a run walk the leaves in order. Raises as insert_btidx (12 for
// a key a unique index holds, or holds twice now).
void insert_btidx_rows(Index* x, const std::vector<uint32_t>& stores);
extern int64_t g_btidx_run_entries;

// While a hold is open on the thread, the entries that inserts of its
// transaction give an unpartitioned, non-unique, valid B-tree index of its
// table wait in the hold (btidx_hold_entry), and flush() stores them sorted
// by index, key and row position: each then meets the leaf the one before
// it went into instead of a descent into a random leaf. Rows whose entries wait are found by a
// read through such an index only after the flush. A hold closed without
// flush() drops what waits: its statement failed and its rows are undone.
class BtidxHold {
 public:
  explicit BtidxHold(const Table* t);
  ~BtidxHold();
  BtidxHold(const BtidxHold&) = delete;
  BtidxHold& operator=(const BtidxHold&) = delete;
  // Stores what waits (raises as insert_btidx); the hold stays open.
  void flush();

 private:
  void* mine_;
  void* outer_;  // the enclosing hold's, waiting until this one closes
};
// Whether the entry of rec at pos waits in the thread's open hold (made in
// the current memory context); false when no hold is open or x takes its
// entries at once.
bool btidx_hold_entry(Index* x, const Record* rec, uint64_t pos);
// Registers the removal of the entry for the commit (dropped when the
// command fails); a temporary table's entry goes at once. At the commit the
// entry of a permanent table waits for purge_btidx_entries.
void delete_btidx(Index* x, const Record* rec, uint64_t pos);
void delete_btidx(Index* x, const Row* row, uint64_t pos);
// The commit run by this thread: begin drops what an earlier one left
// (it failed before its end); ended, called once the committed transaction
// has left the active set, puts the entries its commit registered in the
// queue of purge_btidx_entries.
void btidx_commit_begin();
void btidx_commit_ended();
// Removes the waiting entries whose deleting transaction ended before every
// active transaction but self began; oldest_other(self) answers the oldest
// active transaction id but self's, or the next id when there is none.
// Called at a transaction's end, with that transaction current; a pass
// takes a bounded share of the waiting entries. Never raises.
void purge_btidx_entries(uint64_t self, uint64_t (*oldest_other)(uint64_t self));
// The number of entries waiting for their removal.
size_t btidx_purge_backlog();
// Start-up, once recovery has rolled back what did not commit: removes the
// entries marked gone from every tablet noted to hold some (no snapshot
// survives a restart).
void sweep_gone_btidx_entries();
// Removes the entry at once.
void delete_btidx_immediate(Index* x, const Record* rec, uint64_t pos);
// Removes the entry from whichever candidate tablet holds it; nothing when
// none does.
void btidx_del_irow(Index* x, int slot, const BtLRow* e);

// Tablets for scans and key checks (copy mode: 3 a readable copy, others
// the major copy). Range: low..high, both inclusive by their bound marks.
std::vector<Tablet> pick_btlets(Index* x, int slot, const Key* low, const Key* high, int mode);
// One key: the start tablet and every later one whose low key is at most it.
std::vector<Tablet> pick_btlets(Index* x, int slot, const Key* key, int mode, bool take_lock);
// The global stores of those tablets, in the same order.
std::vector<uint32_t> pick_btlet_gstos(Index* x, int slot, const Key* key, bool take_lock);
std::vector<Tablet> pick_btlets(Index* x, int slot, int mode);

// The error that ended one part of a build (a helper thread, a node's
// share), raised again on the builder's thread.
struct Thd;
struct BuildFailure {
  bool failed = false;
  int32_t err_level = 0, err_no = 0, err_code = 0;
  char err_text[256] = {};
  void capture(const Thd* thd);
  void no_thd();
  [[noreturn]] void raise(Thd* me) const;
};
// The failure the client gets of a build's parts: the one of the highest
// level (of a level-3 and a level-4 failure the level-4 one), the first of
// equal levels; null when none failed.
const BuildFailure* worst_failure(const std::vector<const BuildFailure*>& parts);

// Loads the slot's tablet list from its store chain: 1 loaded (an empty
// chain gives an empty list), 0 failed (empty list, trace "OpenIdxErr").
// The first slot opened makes the index findable by its ids for split
// announcements (find_open_btidx) until close_btidx.
int open_btidx_parti(Index* x, int slot, uint32_t head);
// The same over full-text tablets (items are Ftlet descriptors).
int open_ftidx_parti(Index* x, int slot, uint32_t head);
// The same over R-tree tablets (items are Rtlet descriptors).
int open_rtlet_list(Index* x, int slot, uint32_t head);
// Whether every failed load of a slot on this thread since
// note_idx_open_failure(0) failed for a cause that passes (a node that did
// not answer, a store being moved): such a failure must not be kept in the
// catalog. note_idx_open_failure also adds the causes met outside the
// loaders.
bool idx_open_failure_transient();
void note_idx_open_failure(int err_no);
// A tablet's descriptor, read here for a copy of this node, else from the
// copy's node; in the current memory context.
void* let_info_at(LetFamily family, uint16_t node, uint32_t store, int key_n);
// Adds the descriptor of a tablet just appended to the slot's store chain
// (nothing when the list holds it already).
void append_new_rtlet(Index* x, int slot, const Rtlet* d);
// Every open list holding tablet d->gsto_no widens its rectangle to hold
// d->cover (an entry put back by an undo).
void widen_open_rtlet(const Rtlet* d);
// Calls fn with every row an index build takes from the table's source
// scan (storage/table_source.h) in its stores (one partition slot only when
// only_slot >= 0) and its position: the rows of running transactions as they
// stand, not those whose deletion is committed or the caller's own. The row
// is a copy that lives until fn returns; no latch is held meanwhile.
void visit_table_rows(Table* t, int only_slot, const std::function<void(const Row*, uint64_t)>& fn);
// The same over the rows of the given global stores (each the major copy's
// local store) only.
void visit_store_rows(const std::vector<uint32_t>& stores, const std::function<void(const Row*, uint64_t)>& fn);
// Frees every slot's list and forgets the index.
void close_btidx(Index* x);
Index* find_open_btidx(uint32_t db, uint32_t table, uint32_t index);

// Key checks: the number of live rows other than own holding the key
// (unique), or holding it at all (foreign key). Raise 56 for an index that
// is not valid, 1142 / 1143 for a key outside the partitioning. Under an
// index with function keys the key holds the computed values, a row holds
// it by its computed key, and a record's key is computed by the index
// (key_cols and cols unread).
int btidx_check_unique(Index* x, const Key* key, const int* cols, long long own);
int btidx_check_unique(Index* x, const Record* rec, const int* key_cols, const int* cols, int count);
int btidx_check_fkey(Index* x, const Key* key, const int* cols);
int btidx_check_fkey(Index* x, const Record* rec, const int* key_cols, const int* cols, int count);

// ---- Split and append (storage/btree_split.cpp).
// Splits the full tablet g when its split count is still `gen`: A keeps g
// on fresh stores with the first half, a new global store B after it takes
// the rest; the lists of this node learn B. The old copies stay closed to
// changes (store lock X) until they are no longer major, so late changes
// answer 1132 and route again. Runs on the group's serving master.
void sys_split_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies, int n, const uint8_t* types);
// The same split of a full index-organised tablet: its rows are copied as
// they are stored (split_iotlet), and the old store's rows lock X keeps
// row changes out until the switch.
void sys_split_iotlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                      int copies, int n, const uint8_t* types);
// Copies the entries of the old local store into A's and B's major copies,
// split at a leaf boundary near the middle; B's descriptor (current
// memory context). REQUIRES: the old store's lock X held by the caller.
Btlet* split_btlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types);
// The cut of a leaf chain whose leaves hold these entry counts: the first
// half ends with the leaf that brings it to half the entries (integer
// division), the second keeps at least one leaf; 0 when the chain cannot
// be divided.
size_t split_cut(const std::vector<int>& counts);
// The bulk load of an emptied tablet store of a B-tree, bitmap or
// full-text family (a half streamed from another node), and the length a
// leaf entry of the family gives itself.
void let_load_begin(LetFamily family, BtLoad& L, Store* s, int n, bool log);
int let_entry_len(LetFamily family, const uint8_t* e);
// The split of a full tablet of any family (n and types: B-tree, bitmap
// and index-organised only) on this node, the serving master of g's group.
void sys_split_let(LetFamily family, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g,
                   uint32_t gen, int copies, int n, const uint8_t* types);
// The requester's side: the split runs on the serving master of g's group,
// here or through the remote call; returns when it is done or found done.
void request_split(LetFamily family, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head,
                   uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types);
// The copy of a split on the node of the old tablet's major copy, asked by
// a master elsewhere: under the old store's lock X (rows lock for an
// index-organised tablet) the family's copy into the local major copies
// of a and b, then the old store becomes a replica, so that changes answer
// 1132 until the master has saved the halves. Returns b's descriptor
// (current memory context).
void* split_let_here(LetFamily family, uint32_t old_store, const GStore& a, const GStore& b, int n,
                     const uint8_t* types);
// The announcement of a split: B's descriptor after g's item; nothing when
// g is not in the list or B already follows it.
void add_new_split_btlet(Index* x, int slot, uint32_t g, const Btlet* d, const GStore& a, const GStore& b);
// The split of a temporary table's full tablet g, on this node alone: g
// gets a fresh temporary store with the first half, a new temporary global
// store linked after it takes the rest, the list learns it and the old store
// is dropped. A failure leaves g as it was.
enum class TabletFamily : uint8_t { btree, bitmap, fulltext, rtree };
void split_tmp_tablet(Index* x, int slot, uint32_t g, TabletFamily family);
// The announcement of an append: the descriptor after the last item;
// nothing when it is the slot's head or already last.
void append_new_btlet(Index* x, int slot, const Btlet* d);

// Build: every row of the table's stores that the source scan hands an
// index build (visit_table_rows; the serial build reads through it, the
// parallel sources by their own walk) gets its entry; a unique build over duplicates raises
// 12. The index becomes valid only when the build succeeded. With only_slot
// at 0 or above, only the rows of that table partition slot are read (a
// local index without subpartitions: the index slot of the same number).
// Into an empty slot the sorted entries are bulk-loaded (no undo item per
// entry: the index's stores go with the failed statement); a table of more
// than g_btidx_serial_rows rows is read by `scans` sources in parallel
// (para_eje_seqscan_num when 0 or less), their sorted runs merged by key
// ranges, each range loaded into tablets of its own by a thread. A kill
// of the statement (Thd::intr_code 101) stops it with ABORT; no source
// thread outlives a failed build.
//
// A table with stores on other nodes has each node read and sort its own
// rows (g_key_pick_net); the builder merges those sorted runs with its own
// (sorting again only a run out of its order) and stores them slot by slot,
// each slot's line "%s.%s(part:%d) built,index rows: %ld" printed and traced
// (BUILD_GIDX for a global partitioned index, else BUILD_LIDX). Its slots go
// in batches of `degree` (max_parallel when 0 or less, at most 256), the
// empty slots of a batch loaded side by side, a thread each; a global
// index traces each batch under BldGIdx with the slots built.
void build_btree_index(Index* x, int only_slot = -1, int scans = 0, int degree = 0);
extern int64_t g_btidx_serial_rows;

// The build of a partitioned index over a table with stores on other nodes
// by the processing elements of the cluster, filled by the cluster layer:
// coordinate builds every slot of x at the degree and scans given (0: the
// settings) and answers true, or answers false when it leaves the build to
// this node (build_btree_index then builds it here). Raises the worst error
// of the slots' builds.
struct BtidxBuildNet {
  bool (*coordinate)(Index* x, int degree, int scans) = nullptr;
};
extern BtidxBuildNet g_btidx_build_net;
// Builds slot of x, empty, from the entries next hands out (each a leaf
// entry of x checked by the caller, in curr_mem(); null at the end), in any
// order: sorted, bulk-loaded (12 for a unique index over equal keys), the
// slot's line printed and traced under BUILD_GIDX or BUILD_LIDX.
void build_btidx_slot_entries(Index* x, int slot, const std::function<const uint8_t*(int& len)>& next);
// Builds slot of x (a local or unpartitioned index), empty, from `runs`
// streams of rows, each ascending by the index's keys (one out of that
// order is sorted first): next(run, values, pos) gives the run's next row,
// its key values in key order and its row position, or false at the run's
// end. A row outside the slot's table stores raises 1138. The runs are
// merged by key and bulk-loaded, the slot's line printed and traced as
// above.
void build_btidx_slot_runs(Index* x, int slot, int runs,
                           const std::function<bool(int run, const QVVar*& values, int64_t& pos)>& next);

// Undo appliers of the entry items; registered at start-up.
void init_btidx_undo();

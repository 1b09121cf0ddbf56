// Table-level entry into heap storage: inserts, imports and updates of table
// rows over the table's global stores. A row goes to its partition slot's
// store list: the list's last store (or the next insertion store of a hotspot
// table), on the store's major copy, a full store followed by a new one
// appended to the list. An update that changes the partition key moves the
// row to its new slot. Only the fields of the table descriptor these
// operations read are declared here; the table catalog fills them.
#pragma once

#include <cstdint>
#include <vector>

#include "server/dlist.h"
#include "server/xvector.h"
#include "storage/heap_block.h"

struct Field;
struct Record;
struct Row;
struct MStore;
struct Store;
struct MemCtx;
struct List;
struct Key;
struct Index;
struct Name2Fn;
struct LobStore;
struct Expr;
struct Eval;
struct Node;
struct QVVar;
struct BtletList;

// The common head of every cached catalog object (tables, views, routines,
// packages, sequences, object types, synonyms). The catalog cache reads it
// from any object it indexes.
struct QVDBObj {
  int32_t obj_id;
  int32_t db_id;             // with obj_id, the id of the lock of kind 12
  int32_t schema_id;
  int32_t owner_id;
  int64_t row_ver;           // ROWVERSION of the catalog row it was loaded from
  char* name;
  int32_t obj_type;          // 5 table, 7 routine, 8 sequence, 9 view, 18 package, 19 type
  uint8_t is_sys;
  int64_t def_time;          // microseconds; set anew when the name changes
  MemCtx* mem;               // the object's own context (tables, views)
};

// Round-robin insertion stores of one slot's store list (hotspot number
// >= 2). Each inserting thread keeps its own turn, started from the counter
// (taken atomically) at its first insert through the control; the stores are
// replaced under the catalog operation mutex of the slot's first global
// store (__op_mutex2, its low 7 bits) and read atomically.
struct InsertCtl {
  int n;                // number of insertion stores
  uint32_t counter;     // next thread's starting position, taken mod n
  uint32_t gstores[8];  // the last n stores of the list
};

// Partition slot of a row: partition number * SUBPARTI_NUM + subpartition
// number; 0 for an unpartitioned table. The catalog keeps the descriptor
// stable while it is used (an automatically partitioned table changes it only
// under the X lock of kind 12 on the table).
struct Table : QVDBObj {
  int AUTO_PARTI_TYPE;       // nonzero: range partitions added automatically
  int PARTI_TYPE;            // 0: not partitioned
  int PARTI_NUM;
  int SUBPARTI_TYPE;         // 0: no subpartitions
  int SUBPARTI_NUM;          // subpartitions per partition, >= 1
  const int16_t* parti_keys; // partition key column numbers, parti_key_num of them
  int parti_key_num;
  const uint8_t* online_map; // bit p (byte p / 8, bit p % 8): partition p online; null: all
  const char* const* parti_names;  // PARTI_NUM names (null: none known)
  const uint32_t* slot_gstores;    // first global store per slot; null: first_gstore
  uint32_t first_gstore;     // the only list of a table without slot_gstores
  int HOTSPOT_NUM;           // >= 1
  InsertCtl* ins_ctl;        // one per slot when HOTSPOT_NUM >= 2, else null
  int PCTFREE;               // 0..99
  const Field* fields;       // column definitions, field_num of them
  int field_num;

  // Catalog descriptor: what the table catalog, the planner and the row layer
  // read beside the storage fields above (same meaning for the shared ones:
  // slot_gstores / first_gstore are the stores of the slots, online_map the
  // online partitions, ins_ctl the insert controls).
  int64_t stmt_refs;         // prepared statements scanning this session temporary table
  int32_t tab_kind;          // 0 heap, 1 index-organised, 2 file, 3 virtual, 4 table function, 5 remote
  int32_t temp_type;         // 0 ordinary, 1 session temporary, 2 global temporary
  uint32_t charset_id;
  uint32_t acl_mask;         // 2 update, 4 insert, 8 delete allowed
  int32_t copy_num;
  int32_t lob_num;
  int32_t xls_pid;           // label-security policy, 0 none
  int32_t xls_col_no;
  int32_t xls_col_opt;
  Name2Fn* name2fno;         // sorted column names; system tables of more than 8 columns only
  LobStore* lob_stores;      // lob_num of them, in column order
  int64_t record_num;
  int64_t* parti_rows;       // per slot; &record_num without partitions
  uint8_t on_commit_del;
  uint8_t local_tab;         // declared inside a procedural unit
  uint8_t local_tab_opt;
  uint8_t slow_modify;
  uint8_t modi_flags;        // 1 registered, 2 schema traced, 4 database traced
  uint8_t file_layout;       // file table: 1 heap file, else text
  uint8_t all_db_visible;    // visible from every database
  uint8_t need_access_lock;  // inserts and counts hold the table-access lock
  uint8_t reopen_by_id;      // plans keep ids and reopen the table each execution
  int32_t mkey_num;          // modify-key columns, 0 until built
  int32_t* mkey_cols;
  Key** parti_bounds;        // PARTI_NUM bound keys
  int32_t subparti_key_num;
  const int16_t* subparti_keys;
  const char* const* subparti_names;
  Key** subparti_bounds;
  DLink opened_link;         // in the opened-tables list; unlinked: both null
  List* indexes;             // Index*; the row upkeep skips invalid ones
  Index* iot_index;          // the row-holding index of an index-organised table
  List* constraints;
  List* triggers;
  int32_t auto_parti_no;
  int32_t auto_parti_span;
  int32_t parti_cap;         // room of the per-partition arrays; 0: PARTI_NUM
  int32_t ana_policy;
  int32_t ana_period;
  int32_t ana_threshold;
  int32_t ana_level;
  int32_t split_num;
  List* split_cache;         // tablet splits announced while the table was opening
};

// Sorted column-name map entry; name is the Field's, not copied.
struct Name2Fn {
  const char* name;
  int32_t fno;
};

// Large-object store of one column.
struct LobStore {
  int32_t field_no;
  uint8_t in_use;
  uint32_t gsto_no;          // the store of a table without partitions
  uint32_t* gstores;         // per slot; &gsto_no without partitions
};

// Index descriptor: catalog fields and the B-tree's tablet lists. One
// zero-filled block from the table's mem: this head and then field_num
// IdxKey elements. key_types[i] is what the tablets compare by: the low 7
// bits of keys[i].type_id (built-in ids are below 128), bit 7 set when
// keys[i].desc; idx_key_type_byte gives it.
struct IdxKey {
  int32_t field_no;          // table column; 0 for a function key
  int32_t type_id;
  int (*cmp_func)(const void* a, int alen, const void* b, int blen);  // the type's CmpFn
  Expr* func_expr;           // null for a column key: the analysed call
  Eval* func_eval;           // its planned form, computed per row
  Node* func_call;           // the call as written (parser node), printed as KEYS
  int8_t desc;
  uint8_t arg_num;           // column arguments of a function key, 1..8
  int16_t arg_fields[8];
};

// Computes a function key (its func_eval) over a record, or over a stored
// row when rec is null. The executor fills it at registration; storage never
// includes the evaluator.
extern void (*g_func_key_eval)(Eval* e, const Record* rec, const Row* row, QVVar* out);

struct Index {
  // Catalog descriptor.
  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  int32_t index_type;        // 0 BTREE, 1 RTREE, 2 FULLTEXT, 3 BITMAP
  int32_t temp_type;         // the table's; nonzero: temporary table
  char* index_name;          // named by error 56
  Table* table;
  MemCtx* mem;               // the index's context: tablet lists and their items
  uint8_t* key_types;        // field_num bytes: idx_key_type_byte of each key
  int32_t field_num;
  bool valid;
  bool is_local;             // partitioned like its table
  bool is_primary;
  bool is_unique;
  bool enable_trans;
  int32_t parti_type;
  int32_t parti_num;
  int32_t parti_key_num;
  const int16_t* parti_keys;
  const char* const* parti_names;
  Key** parti_bounds;
  int32_t subparti_type;
  int32_t subparti_num;      // >= 1 when partitioned
  int32_t subparti_key_num;
  const int16_t* subparti_keys;
  const char* const* subparti_names;
  Key** subparti_bounds;
  BtletList* btlets;         // one tablet list per partition slot, parti_num * subparti_num
  int32_t copy_num;
  int32_t word_len;
  void* vocable;
  void* filter;
  void* lexer;
  uint8_t build_flag;
  bool clip_flag;
  IdxKey keys[];             // field_num of them
};

// The byte key_types holds for a key: its type id and the descending flag.
inline uint8_t idx_key_type_byte(const IdxKey& k) {
  return static_cast<uint8_t>((k.type_id & 0x7F) | (k.desc ? 0x80 : 0));
}


// The local store of the global store's major copy. Raises 245 when the
// copy is on another node (callers that work on whole stores have no remote
// form) and 847 (level 7) when its store is not loaded.
Store* heap_major_store(uint32_t gsto);

// Where a global store's major copy is: its local store on this node, or
// the node and the local store number there (local null). The row
// operations below run locally or as remote row calls (g_remote) alike and
// answer the local operations' result codes. The index-organised tables
// find their tablets' major copies the same way.
struct HeapMajor {
  uint16_t node = 0;
  uint32_t store = 0;
  Store* local = nullptr;
  uint32_t split = 0;  // the record's split count
};
// Raises 847 (level 7) when the copy is here but its store is not loaded.
HeapMajor heap_major(uint32_t gsto);
// The control record of gsto's major copy, read here or from its node (all
// zero when that node has no such store).
Store heap_major_record(uint32_t gsto);
// The row image at (blk, slot) of gsto's major copy: the version the
// current transaction may see (visible), else the latest; absent when none.
void copy_heap_major_row(uint32_t gsto, BlkNo blk, SlotNo slot, QVVar* out, bool visible);
// The key checks of the row positions [from, to) of one global store
// (heap_check_ukey, or heap_check_fkey when fkey) on its major copy.
int heap_major_check_key(uint32_t gsto, XVector1K<long long>& poss, int from, int to, const Key* key,
                         const int* cols, bool fkey);

// A scan's copy choice: bit 0 when it may read a copy other than the major
// (no row locks, no current read), bit 1 for a slowly modified table, whose
// plain reads (3) always take a near copy and ask for a local duplicate.
inline int copy_choice(const Table* t, bool may_read_copy) {
  return (may_read_copy ? 1 : 0) | (t && t->slow_modify ? 2 : 0);
}

// The slot of a record (rec) or a row image (row, when rec is null). Raises
// 1142 / 1143 when no (sub)partition fits and 429 for an offline partition.
int heap_table_slot(Table* t, Record* rec, Row* row);
// The record's slot, an automatically partitioned table's access lock (kind
// 12) held in S while it is found; the same errors.
int heap_table_slot_held(Table* t, Record* rec);

// Inserts the record as a new row and returns its address. For a table with
// automatic partitions, holds the table's lock of kind 12 in S meanwhile.
// Raises the slot errors, 47 when a full store cannot be followed by a new
// one, 847 (level 7) when the major copy is here but its store is not loaded,
// 1132 after 100 refreshes that still find no major copy, the remote call's
// errors (1125 for a node that failed) when the copy is on another node, and
// the row builders' errors (134, 230, 1212). A store answered full or moved,
// locally or by another node, is followed or looked up again and the row
// stored once. REQUIRES: a current read-write transaction.
ROWID insert_heap_table(Table* t, Record* rec, int flags);

// After an insert or import at rid every valid index of the table gets the
// row's entry (from rec, else from the row image), each with its undo item.
// Raises the indexes' errors (56 for a duplicate unique key) after the
// entries of the indexes before the failing one are in.
void index_upkeep_after_insert(Table* t, const Record* rec, const Row* row, ROWID rid);
// The same for every row the current transaction sees in the given global
// stores of the table (rows an import stored without entries): B-tree
// entries in key order (insert_btidx_rows), the other kinds row by row.
void index_upkeep_after_import(Table* t, const std::vector<uint32_t>& stores);

// Inserts a row image the caller built (importers pass flags 64) into the
// last store of its slot's list through import_heap_row; the same handling
// of 1132 and 47 and the same errors as insert_heap_table. The row is not
// changed or freed. REQUIRES: a current transaction.
void import_heap_table(Table* t, Row* row, int flags);

// Updates the row at rid with the changed cells of rec (check_update_record
// first; an in-place update when it allows) and returns the row's address.
// old holds the row's values before the update (for index upkeep; may be
// null while the table has no index). Indexes with a changed key column get
// the new entry now and lose the old one at the commit; a moved row's
// entries all move. When a partition key column changed,
// or the new version does not fit, the row moves: its current image is
// copied, the row deleted (a failing delete is raised before anything is
// inserted, so the row is never duplicated) and the completed record
// inserted; the new address is returned. rec is not changed by a move.
// Raises 1132 after 100 tries without a major copy, and any other positive
// result of the row update or delete at level 3 (802 when the row is gone);
// on a major copy of another node also the remote call's errors (1125).
ROWID update_heap_table_row(Table* t, ROWID rid, Record* old, Record* rec, int flags);

// Deletes the row at rid (delete mark, its image to undo) and registers the
// removal of its index entries for the commit (dropped when the command
// fails, so a rollback keeps them). Raises 802 when the row is gone, 1132
// after 100 tries without a major copy, the delete's other answers and, on
// a major copy of another node, the remote call's errors (1125).
// REQUIRES: a current read-write transaction.
void delete_heap_table_row(Table* t, ROWID rid, int flags);

// The task record of a stream copy (task type 12): one copy of a memory
// store image, the copy of global store `gstore` on `node` as local store
// `store`. Owned by the importer, which waits for image->finished.
struct StreamSync {
  MStore* image;
  uint32_t gstore;
  uint16_t node;
  uint32_t store;
};

// Writes the image to the copy under the global-store group lock (kind 11,
// IX) and the global store lock (kind 5, IX); then, under the image's
// mutex, counts the copy finished and, when it was not written (or an error
// was raised, which is caught here), failed. Never raises.
// REQUIRES: a current transaction (task workers have one).
void do_stream_sync(StreamSync* s);

// Registers do_stream_sync as the task pool's handler of task type 12.
void init_heap_table_tasks();

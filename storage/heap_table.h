// Table-level entry into heap storage: inserts, imports and updates of table
// rows over the table's global stores. A row goes to its partition slot's
// store list: the list's last store (or the next insertion store of a hotspot
// table), on the store's major copy, a full store followed by a new one
// appended to the list. An update that changes the partition key moves the
// row to its new slot. Only the fields of the table descriptor these
// operations read are declared here; the table catalog fills them.
#pragma once

#include <cstdint>

#include "storage/heap_block.h"

struct Field;
struct Record;
struct Row;
struct MStore;
struct MemCtx;
struct Eval;
struct Index;
struct BtletList;

// Round-robin insertion stores of one slot's store list (hotspot number
// >= 2). Guarded by the catalog operation mutex of the slot's first global
// store (__op_mutex2, its low 7 bits).
struct InsertCtl {
  int n;                // number of insertion stores
  uint32_t counter;     // next position, taken mod n
  uint32_t gstores[8];  // the last n stores of the list
};

// Partition slot of a row: partition number * SUBPARTI_NUM + subpartition
// number; 0 for an unpartitioned table. The catalog keeps the descriptor
// stable while it is used (an automatically partitioned table changes it only
// under the X lock of kind 12 on the table).
struct Table {
  uint32_t db_id;            // with table_id, the id of the lock of kind 12
  uint32_t table_id;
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
  // ---- Index upkeep: the table's indexes, kept by the catalog.
  Index** indexes;           // index_num of them; entries of invalid ones are skipped
  int index_num;
};

// ---- B-tree index routing, key checks, split and build (storage/btree_index.h).
struct Index {
  uint32_t db_id;
  uint32_t table_id;
  uint32_t index_id;
  const char* name;          // named by error 56
  Table* table;
  MemCtx* mem;               // the index's context: tablet lists and descriptors
  int TMP_TYPE;              // the table's temporary type; nonzero: temporary table
  bool VALID;
  bool IS_LOCAL;             // partitioned like its table
  bool IS_PRIMARY;
  bool IS_UNIQUE;
  int PARTI_TYPE;            // 0: not partitioned
  int PARTI_NUM;
  int SUBPARTI_TYPE;
  int SUBPARTI_NUM;          // >= 1
  int COPY_NUM;
  int key_num;
  const uint8_t* key_types;  // key_num type ids (bit 7: descending)
  const int16_t* key_cols;   // table column of each key column
  Eval* const* key_exprs;    // per key column, null for a plain column; null: none
  BtletList* btlets;         // one tablet list per partition slot
};


// The slot of a record (rec) or a row image (row, when rec is null). Raises
// 1142 / 1143 when no (sub)partition fits and 429 for an offline partition.
int heap_table_slot(Table* t, Record* rec, Row* row);

// Inserts the record as a new row and returns its address. For a table with
// automatic partitions, holds the table's lock of kind 12 in S meanwhile.
// Raises the slot errors, 47 when a full store cannot be followed by a new
// one, 847 (level 7) when the major copy is here but its store is not loaded,
// 245 when the major copy is on another node, and the row builders' errors
// (134, 230, 1212). REQUIRES: a current read-write transaction.
ROWID insert_heap_table(Table* t, Record* rec, int flags);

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
// result of the row update or delete at level 3 (802 when the row is gone).
ROWID update_heap_table_row(Table* t, ROWID rid, Record* old, Record* rec, int flags);

// Deletes the row at rid (delete mark, its image to undo) and registers the
// removal of its index entries for the commit (dropped when the command
// fails, so a rollback keeps them). Raises 802 when the row is gone, 1132
// after 100 tries without a major copy, and the delete's other answers.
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

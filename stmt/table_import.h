// Table importers: row sinks for bulk loading. The caller hands complete
// records to insert, one after another, and calls flush once at the end;
// each row goes to its partition slot (1142 / 1143 when none fits) and is
// stored through storage's import paths, which write neither undo nor row
// redo and maintain no index:
//
// - TableImport1 (synchronous): rings of 8192 rows per slot, each full ring
//   stored in one transfer into the slot's current store;
// - TableImport2 (asynchronous): one bounded queue (1000 rows) served by 10
//   task workers, each storing through the table-level import, which keeps
//   the indexes;
// - TableImport3 (direct path): whole blocks formatted in chunk-sized memory
//   images, three per slot, each full image written into a store that held
//   no block before, by stream-copy tasks.
//
// A row stored stays stored: making an import undoable and durable is the
// caller's (the IMPORT statement gives the table fresh stores its
// transaction drops again on a rollback, and checkpoints before it commits).
// The record passed to insert is only read. flush comes before destruction;
// nothing is inserted after it. Errors: 1142, 1143, 429, 230 and the row
// builders' (134, 1212) from insert, before anything of that row is kept;
// 47 from a store or image that cannot be followed.
#pragma once

#include <cstdint>

#include "storage/heap_table.h"

struct MStore;
struct Table;
struct Record;
struct Row;

class TableImport {
 public:
  virtual ~TableImport() = default;
  virtual void insert(Record* rec) = 0;
  virtual void flush() = 0;
};

// The importer of kind 1, 2 or 3 for a heap table, from curr_mem().
// REQUIRES: a current read-write transaction.
TableImport* new_table_import(int kind, Table* t);

// The importer that appends to a table holding rows so that the statement's
// transaction can take the rows back: each slot's list gets stores of the
// import's own after its present tail, preceded by the undo item that cuts
// the list back to that tail (a rollback, or the start-up after a crash,
// drops them); every row carries the transaction as its writer (an
// uncommitted insert to every other reader) and is stored by its insert,
// then gets its index entries through the logged index upkeep. An index
// that refuses the row (a duplicate key) raises its error from insert with
// the row taken back (marked deleted); the entries the row got before are
// the caller's to undo (it runs each row as a command). A TableImport1
// without the import lock.
// REQUIRES: a current read-write transaction that keeps every other writer
// off the table until it ends (the table locked SIX), and the major copy of
// each slot's list served here.
TableImport* new_append_import(Table* t);

// ---- One slot of TableImport1; the parallel loader drives it directly.
constexpr int IMPORT_RING = 8192;

struct PartiImport1 {
  uint32_t head = 0;     // the slot's first global store
  uint32_t current = 0;  // the store receiving rows
  Row** ring = nullptr;  // IMPORT_RING rows, each from curr_mem() and freed once stored
  uint32_t first = 0;    // ring index of the oldest row
  uint32_t count = 0;
  int pctfree = 0;
  int64_t transfers = 0;  // transfers run, for the loader's statistics
  Table* upkeep = nullptr;  // set: each stored row gets its index entries
};

// exclusive: the caller holds the table's import lock, and the slot's last
// store takes rows; otherwise a store of the slot's own is appended.
void parti_import1_init(PartiImport1* p, uint32_t head, bool exclusive, int pctfree);
// Queues the row (the ring takes it over); a full ring is transferred.
void parti_import1_add(PartiImport1* p, Row* row);
// Stores the ring's rows in order into the current store until it is full;
// a full store is followed by a new one. Returns the rows stored.
uint32_t parti_import1_transfer(PartiImport1* p);
// Transfers until the ring is empty.
void parti_import1_flush(PartiImport1* p);
// Frees the rows still queued (after a failure) and the ring.
void parti_import1_free(PartiImport1* p);

// ---- One slot of TableImport3; the parallel loader drives it directly.
constexpr int IMPORT_IMAGES = 3;

// A chunk image and the stream copies of it posted.
struct ImportImage {
  MStore* m = nullptr;
  int posted = 0;
  StreamSync syncs[3]{};
};

struct PartiImport3 {
  uint32_t head = 0;
  uint32_t current = 0;  // the store the image in use goes to
  int pctfree = 0;
  int in_use = 0;        // images filled so far; in_use % IMPORT_IMAGES is filled now
  bool shared = false;   // other importers append to the slot's list as well
  uint64_t writer = 1;   // the rows' writer (1: committed)
  ImportImage images[IMPORT_IMAGES];
};

// tail: the slot's last store takes the first image when it holds no block;
// otherwise (and for every later image) a store is appended. shared: other
// importers append to the same list at the same time, so that each new
// store is appended unconditionally. writer: the rows' writer, 1 or the
// importing transaction (its rows are uncommitted inserts until it ends).
// Images come from curr_mem(). Raises 47 when no store can be had, 64.
void parti_import3_init(PartiImport3* p, uint32_t head, bool tail, bool shared, int pctfree, uint64_t writer);
// Places the row (its writer and undo position set) in the image in use;
// a full image is shipped to the copies of its store and a new store
// started, waiting for the oldest image's copies when all are in flight.
// Raises 47, 230.
void parti_import3_add(PartiImport3* p, Row* row);
// Ships the image in use and waits for every copy; 47 when one failed or
// the wait ran out.
void parti_import3_flush(PartiImport3* p);
// Waits for the copies still running (without limit: they read the images)
// and frees the images. Never raises.
void parti_import3_free(PartiImport3* p);

// Worker tasks of TableImport2 (task type 9); the statement layer's
// registration calls it.
void init_table_import_tasks();

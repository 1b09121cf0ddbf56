// The node database of the heap tests: the lock runtime, the store records,
// a 64 MB data space DATA1 whose stores are a few blocks long, the calling
// thread's own transaction begun and one local store; and the helpers that
// copy store blocks and read the redo records back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/heap_table.h"
#include "storage/store.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/test_index.h"
#include "trans/trans_ctl.h"

class HeapDbTest : public DbTest {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override;
  void TearDown() override;
  // Managers a test needs over the database: run once DATA1 exists and the
  // own transaction block is bound, before it begins.
  virtual void set_up_managers() {}
  // Cleans and gives back the own transaction block (once).
  void end_own_trans();

  // A new local store numbered gsto_ in DATA1.
  Store* new_store();
  // Space block number of block blk of store s.
  static int space_blk(Store* s, int blk);
  // Copy of block blk of store s, and writing one back (dirty).
  Bytes block(Store* s, int blk);
  void put_block(Store* s, int blk, const Bytes& v);
  uint64_t blk_lsn_of(Store* s, int blk);
  // The redo records registered from pos on, read back from the log.
  std::vector<Bytes> records_since(uint64_t pos);

  // Set-up choices, set by a test's constructor.
  int chunk_blocks_ = 16;     // blocks per store
  bool single_node_ = false;  // the single-node cluster set up first
  bool gsys_ = false;         // the global store space GSYS1 made first
  bool own_trans_ = true;     // the calling thread's transaction, begun
  uint32_t gsto_ = 7;         // number of the store made as store_; 0 none

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  uint64_t redo_start_ = 0;  // the log's end once set up

 private:
  int32_t saved_chunk_ = 0;
};

// A single node whose global stores are kept in GSYS1, with no store made up
// front: the set-up of tests that create global stores of their own.
class GstoreDbTest : public HeapDbTest {
 protected:
  explicit GstoreDbTest(int chunk_blocks) {
    chunk_blocks_ = chunk_blocks;
    single_node_ = true;
    gsys_ = true;
    gsto_ = 0;
  }
  void set_up_managers() override;
};

// A table of the single node (database 1, object 50, its first global store
// made) with B-tree indexes, heap and index undo set up. A test's SetUp
// calls this one, then gives the table its columns and index list, takes a
// checkpoint and starts the background checkpoints; TearDown stops them and
// closes the indexes.
class IndexedTableTest : public GstoreDbTest {
 protected:
  explicit IndexedTableTest(int chunk_blocks) : GstoreDbTest(chunk_blocks) {}
  void set_up_managers() override;
  void SetUp() override;
  void TearDown() override;
  // A valid index of the table over one column, numbered after the ones
  // made before, kept until TearDown: `shape` (when given) adjusts it before
  // its partition slots 0..parts-1 open, each in a new global store (the
  // tablets of the index type: B-tree, R-tree 1, bitmap 3 or full-text 2).
  Index* add_index(const char* name, bool unique, int col, uint8_t type, int parts = 1,
                   const std::function<void(Index*)>& shape = nullptr);

  Table table_{};
  std::vector<qvtest::IndexPtr> idx_;
};

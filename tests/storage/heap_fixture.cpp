// Heap test database.
#include "tests/storage/heap_fixture.h"

#include <cstring>

#include "cluster/local_cluster.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_redo.h"
#include "storage/rt_index.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "tests/support/runtime.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"

// Builds the database around one heap test and takes it down again. Set-up runs from the base
// database through the spaces and the thread's transaction block to the virtual set_up_managers,
// so a derived fixture's managers are ready before the transaction begins and the store is made.
// Tear-down ends the transaction while the database still stands and restores the global chunk
// size last. The block helpers lock one buffer at a time and hand out copies.
void HeapDbTest::SetUp() {
  qvtest::start_lock_runtime();
  saved_chunk_ = g_chunk_size;
  DbTest::SetUp();
  g_chunk_size = chunk_blocks_ * g_blk_size;
  if (single_node_) set_single_node_cluster();
  if (gsys_) make_space("GSYS1", GSYS_SPACE, 64);
  make_store_db();
  data_ = make_space("DATA1", DATA_SPACE, 64);
  ASSERT_NE(data_, nullptr);
  if (own_trans_) {
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
  }
  set_up_managers();
  // A fatal assertion in set_up_managers leaves only that function, so the failure has to be
  // checked here.
  if (HasFatalFailure()) return;
  if (own_trans_) begin_trans(false);
  if (gsto_) {
    store_ = new_store();
    ASSERT_NE(store_, nullptr);
  }
  // Taken last, so that records_since(redo_start_) leaves out what set-up itself logged.
  redo_start_ = xlog_put_pos.load();
}

// Clearing ctl_ makes a second call do nothing, so a test may end the transaction early and
// TearDown can still call this.
void HeapDbTest::end_own_trans() {
  if (!ctl_) return;
  clean_trans(ctl_);
  give_back_trans_ctl(ctl_);
  ctl_ = nullptr;
}

void HeapDbTest::TearDown() {
  end_own_trans();
  DbTest::TearDown();
  g_chunk_size = saved_chunk_;
}

Store* HeapDbTest::new_store() { return create_store(gsto_, 0, STO_MAJOR, 0, 0, data_->space_id); }

// With 16 blocks per chunk, block 2 of a store in chunk 3 is space block 2 + 3 * 16 = 50.
int HeapDbTest::space_blk(Store* s, int blk) { return blk + store_chunk(s) * blks_per_chunk(); }

HeapDbTest::Bytes HeapDbTest::block(Store* s, int blk) {
  Buffer* b = lock_space_buff(store_space(s), space_blk(s, blk), LOCK_S, 0);
  Bytes v(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
  unlock_buff(b, REUSE_LAST);
  return v;
}

void HeapDbTest::put_block(Store* s, int blk, const Bytes& v) {
  Buffer* b = lock_space_buff(store_space(s), space_blk(s, blk), LOCK_X, 0);
  memcpy(b->block, v.data(), g_blk_size);
  unlock_buff(b, REUSE_SOONER);
}

uint64_t HeapDbTest::blk_lsn_of(Store* s, int blk) {
  Buffer* b = lock_space_buff(store_space(s), space_blk(s, blk), LOCK_S, 0);
  uint64_t l = blk_lsn(b->block);
  unlock_buff(b, REUSE_LAST);
  return l;
}

// The flush comes first because the records are read back from the log. The loop relies on
// read_xdata moving pos on and ends at its first null; each record is copied, then freed.
std::vector<HeapDbTest::Bytes> HeapDbTest::records_since(uint64_t pos) {
  flush_redo_log(0);
  std::vector<Bytes> out;
  while (XData* d = read_xdata(1, pos)) {
    out.emplace_back(d->bytes, d->bytes + d->length);
    mc_free(d);
  }
  return out;
}

void GstoreDbTest::set_up_managers() {
  init_gstore_mgr();
  sys_init_gstores();
}

void IndexedTableTest::set_up_managers() {
  GstoreDbTest::set_up_managers();
  init_heap_undo();
  init_btidx_undo();
}

void IndexedTableTest::SetUp() {
  HeapDbTest::SetUp();
  if (HasFatalFailure()) return;
  table_.db_id = 1;
  table_.obj_id = 50;
  table_.HOTSPOT_NUM = 1;
  // Database 1 goes in the high 32 bits and object 50 in the low ones, matching table_.
  table_.first_gstore = create_gstore(uint64_t{1} << 32 | 50, 1, 0);
}

void IndexedTableTest::TearDown() {
  stop_checkpoints();
  for (auto& x : idx_) close_btidx(x.get());
  freeList(table_.indexes);
  table_.indexes = nullptr;
  clear_gstore_mgr();
  HeapDbTest::TearDown();
}

// The returned pointer stays good while idx_ grows, since the vector moves the owning pointers and
// not the indexes.
Index* IndexedTableTest::add_index(const char* name, bool unique, int col, uint8_t type, int parts,
                                   const std::function<void(Index*)>& shape) {
  uint32_t id = static_cast<uint32_t>(idx_.size()) + 1;
  qvtest::IndexPtr x = qvtest::make_test_index(g_mem, &table_, id, name, unique, {{col, type}});
  if (shape) shape(x.get());
  // The tablet family follows the index type the shape set.
  auto open = x->index_type == 3   ? open_bmpidx_parti
              : x->index_type == 2 ? open_ftidx_parti
              : x->index_type == 1 ? open_rtidx_parti
                                   : open_btidx_parti;
  for (int slot = 0; slot < parts; slot++)
    EXPECT_EQ(open(x.get(), slot, create_gstore(uint64_t{1} << 32 | 50, 1, 0)), 1);
  x->valid = true;
  idx_.push_back(std::move(x));
  return idx_.back().get();
}

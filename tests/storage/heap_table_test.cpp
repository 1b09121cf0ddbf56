// Table inserts over global stores on a single node: a full store gets a
// new store appended to the table's list and the inserts continue there;
// hotspot tables spread inserts over their insertion stores.
#include <cstring>
#include <string>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/db_fixture.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

Record* text_record(const std::string& s) {
  Record* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar)));
  r->kind = TYPE_RECORD;
  r->count = 1;
  char* p = static_cast<char*>(mc_alloc(curr_mem(), s.size()));
  memcpy(p, s.data(), s.size());
  r->cells[0].data.ptr = p;
  r->cells[0].len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
  return r;
}

uint32_t gsto_of(const ROWID& r) { return static_cast<uint32_t>(static_cast<uint64_t>(r.pos) >> 32); }

class HeapTableTest : public DbTest {
 protected:
  void SetUp() override {
    ensure_lock_runtime();
    DbTest::SetUp();
    saved_chunk_ = g_chunk_size;
    g_chunk_size = 4 * g_blk_size;  // 4 blocks per store
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    set_single_node_cluster();
    make_space("GSYS1", GSYS_SPACE, 64);
    make_store_db();
    make_space("DATA1", DATA_SPACE, 64);
    init_gstore_mgr();
    sys_init_gstores();
    begin_trans(false);
    table_.first_gstore = create_gstore(21, 1, 0);
    table_.HOTSPOT_NUM = 1;
    checkpoint();
  }
  void TearDown() override {
    clear_gstore_mgr();
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  TransCtl* ctl_ = nullptr;
  int32_t saved_chunk_ = 0;
  Table table_{};
};

TEST_F(HeapTableTest, FullStoreAppendsAGlobalStoreAndTheNextInsertLandsThere) {
  std::string big(3000, 'x');
  uint32_t first = table_.first_gstore;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 12; i++) {
    ROWID r = insert_heap_table(&table_, text_record(big), 0);
    if (seen.empty() || seen.back() != gsto_of(r)) seen.push_back(gsto_of(r));
  }
  // Two 3000-byte rows per 8 KB block, 4 blocks per store: 8 rows each.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], first);
  EXPECT_EQ(get_tail_gstore(first, nullptr), seen[1]);
  EXPECT_EQ(get_next_gstore(first, nullptr), seen[1]);
  ROWID r = insert_heap_table(&table_, text_record("small"), 0);
  EXPECT_EQ(gsto_of(r), seen[1]) << "inserts keep to the new last store";
}

TEST_F(HeapTableTest, HotspotInsertsTakeTheInsertionStoresInTurn) {
  uint32_t a = table_.first_gstore;
  uint32_t b = append_gstore(a, a, nullptr), c = append_gstore(a, b, nullptr);
  InsertCtl ctl{3, 0, {a, b, c}};
  table_.HOTSPOT_NUM = 3;
  table_.ins_ctl = &ctl;
  std::vector<uint32_t> got;
  for (int i = 0; i < 4; i++) got.push_back(gsto_of(insert_heap_table(&table_, text_record("r"), 0)));
  EXPECT_EQ(got, (std::vector<uint32_t>{a, b, c, a}));
}

}  // namespace

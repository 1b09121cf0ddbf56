// Insert controls over real store lists on a single node: a short list gets
// stores appended, a long one hands its last stores to the control.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cata_table.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_table.h"
#include "tests/storage/heap_fixture.h"

namespace {

class InsertCtlTest : public GstoreDbTest {
 protected:
  InsertCtlTest() : GstoreDbTest(4) {}
  void TearDown() override {
    if (mem_) {
      mem_->head.clear(&mem_->head);
      mc_free(mem_);
    }
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }
  // A store list of n stores; its numbers in list order.
  std::vector<uint32_t> list_of(int n) {
    std::vector<uint32_t> v{create_gstore(21, 1, 0)};
    while (static_cast<int>(v.size()) < n) v.push_back(append_gstore(v[0], v.back(), nullptr));
    return v;
  }
  static std::vector<uint32_t> walk(uint32_t head) {
    std::vector<uint32_t> v;
    for (uint32_t n = head; n; n = get_next_gstore(n, nullptr)) v.push_back(n);
    return v;
  }
  LinkMem* mem_ = nullptr;
};

TEST_F(InsertCtlTest, ShortListsGrowLongListsGiveTheirLastStores) {
  mem_ = create_link_mem(cata_mem, true);
  struct Case {
    int stores, hotspot;
    int want_list;  // stores in the list afterwards
  } cases[] = {{1, 3, 3}, {5, 3, 5}, {3, 3, 3}};
  std::vector<uint32_t> heads;
  std::vector<std::vector<uint32_t>> lists;
  for (const Case& c : cases) {
    lists.push_back(list_of(c.stores));
    heads.push_back(lists.back()[0]);
  }
  // One table partitioned three ways, one case a partition.
  Table t{};
  t.mem = &mem_->head;
  t.PARTI_NUM = 3;
  t.SUBPARTI_NUM = 1;
  t.slot_gstores = heads.data();
  t.HOTSPOT_NUM = 3;
  build_insert_ctls(&t);
  ASSERT_NE(t.ins_ctl, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    std::vector<uint32_t> now = walk(heads[i]);
    EXPECT_EQ(static_cast<int>(now.size()), cases[i].want_list) << i;
    const InsertCtl& c = t.ins_ctl[i];
    ASSERT_EQ(c.n, 3) << i;
    EXPECT_EQ(c.counter, 0u);
    std::vector<uint32_t> got(c.gstores, c.gstores + c.n);
    EXPECT_EQ(got, std::vector<uint32_t>(now.end() - 3, now.end())) << "the last three, in list order";
  }
  // Reloaded stores: the controls are rewritten, the counters kept.
  t.ins_ctl[0].counter = 7;
  append_gstore(heads[0], walk(heads[0]).back(), nullptr);
  rebuild_insert_ctls(&t);
  std::vector<uint32_t> now = walk(heads[0]);
  EXPECT_EQ(t.ins_ctl[0].counter, 7u);
  EXPECT_EQ(std::vector<uint32_t>(t.ins_ctl[0].gstores, t.ins_ctl[0].gstores + 3),
            std::vector<uint32_t>(now.end() - 3, now.end()));
  // Hotspot 1: no controls.
  Table plain{};
  plain.mem = &mem_->head;
  plain.HOTSPOT_NUM = 1;
  plain.first_gstore = heads[2];
  build_insert_ctls(&plain);
  EXPECT_EQ(plain.ins_ctl, nullptr);
}

}  // namespace

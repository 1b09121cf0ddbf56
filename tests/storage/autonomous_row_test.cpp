// A row inserted by an autonomous transaction and committed with it stays
// when the enclosing transaction rolls back; the enclosing transaction's own
// row goes; an abort of the autonomous level undoes its row alone.
#include <string>
#include <vector>

#include "server/mem.h"
#include "storage/block.h"
#include "storage/heap_block.h"
#include "storage/heap_redo.h"
#include "storage/row_image.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/value_obj.h"

namespace {

using cells::int_cell;
using cells::record_of;
using cells::text_cell;

class AutonomousRowTest : public HeapDbTest {
 protected:
  void set_up_managers() override { init_heap_undo(); }
  ROWID insert(int k) {
    ROWID rid{};
    Row* r = make_heap_row(curr_mem(), record_of({int_cell(k), text_cell("row-" + std::to_string(k))}));
    EXPECT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0);
    return rid;
  }
  // Whether slot n of block 0 is delete-marked, and its writer.
  bool deleted(int n, uint64_t* writer) {
    Bytes b = block(store_, 0);
    uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), n);
    const Row* r = reinterpret_cast<const Row*>(b.data() + slot_off(w));
    *writer = row_writer(r);
    return srow_head(row_srow(r)) & SROW_DELETED;
  }
};

TEST_F(AutonomousRowTest, CommittedAutonomousRowSurvivesTheOuterRollback) {
  insert(1);
  begin_autonomous_trans();
  uint64_t auto_id = curr_thd()->curr_trans->id;
  insert(2);
  ASSERT_TRUE(pop_autonomous_trans());
  ASSERT_EQ(curr_thd()->curr_trans, ctl_);
  rollback_trans(ctl_);

  uint64_t writer = 0;
  EXPECT_TRUE(deleted(0, &writer));
  EXPECT_FALSE(deleted(1, &writer));
  EXPECT_EQ(writer, auto_id);
}

TEST_F(AutonomousRowTest, AbortOfTheAutonomousLevelUndoesOnlyItsOwnRow) {
  insert(1);
  begin_autonomous_trans();
  TransCtl* own = curr_thd()->curr_trans;
  insert(2);
  abort_trans(own);
  EXPECT_FALSE(own->active);
  ASSERT_TRUE(pop_autonomous_trans());
  ASSERT_EQ(curr_thd()->curr_trans, ctl_);
  EXPECT_TRUE(ctl_->active);

  uint64_t writer = 0;
  EXPECT_FALSE(deleted(0, &writer));
  EXPECT_EQ(writer, ctl_->id);
  EXPECT_TRUE(deleted(1, &writer));
}

}  // namespace

// Autonomous transactions: nesting and popping in reverse order, their own
// ids and locks, and an abort that ends its own level and those above it.
#include <gtest/gtest.h>

#include "tests/support/trans_env.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace {

TEST(AutonomousTest, NestedLevelsPopInReverseAndKeepTheirOwnLocks) {
  ThdScope scope;
  TransCtl* first = curr_thd()->curr_trans;
  begin_trans(false);
  uint64_t outer_lock = obj_lock_id(LK_TAB_DATA, 9, 1), inner_lock = obj_lock_id(LK_TAB_DATA, 9, 2);
  ASSERT_EQ(lock(outer_lock, LOCK_X, -1), LOCK_GRANTED);

  begin_autonomous_trans();
  TransCtl* middle = curr_thd()->curr_trans;
  EXPECT_NE(middle, first);
  EXPECT_EQ(middle->outer, first);
  EXPECT_EQ(first->inner, middle);
  EXPECT_TRUE(middle->active);
  EXPECT_FALSE(middle->read_only);
  EXPECT_NE(middle->id, first->id);
  // The enclosing transaction's lock covers it; its own lock is its own.
  EXPECT_EQ(lock(outer_lock, LOCK_S, -1), LOCK_HELD);
  ASSERT_EQ(lock(inner_lock, LOCK_X, -1), LOCK_GRANTED);
  EXPECT_EQ(middle->owner_num, 2);  // its row lock and inner_lock

  begin_autonomous_trans();
  TransCtl* top = curr_thd()->curr_trans;
  EXPECT_EQ(top->outer, middle);

  EXPECT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, middle);
  EXPECT_EQ(middle->inner, nullptr);
  EXPECT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, first);
  EXPECT_EQ(first->inner, nullptr);
  EXPECT_FALSE(pop_autonomous_trans());
  // Its commit released the inner lock; the outer one stays.
  EXPECT_EQ(trans_held_mode(inner_lock), LOCK_NONE);
  EXPECT_EQ(trans_held_mode(outer_lock), LOCK_X);
  commit_trans(nullptr);
}

TEST(AutonomousTest, AbortEndsItsLevelAndTheLevelsAboveOnly) {
  ThdScope scope;
  TransCtl* first = curr_thd()->curr_trans;
  begin_trans(false);
  begin_autonomous_trans();
  TransCtl* middle = curr_thd()->curr_trans;
  begin_autonomous_trans();
  TransCtl* top = curr_thd()->curr_trans;

  // The top level alone ends; it stays current for its owner to pop.
  abort_trans(top);
  EXPECT_EQ(curr_thd()->curr_trans, top);
  EXPECT_FALSE(top->active);
  EXPECT_TRUE(middle->active);
  EXPECT_TRUE(first->active);
  EXPECT_EQ(middle->inner, top);
  ASSERT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(curr_thd()->curr_trans, middle);

  // An abort of the first transaction unwinds the level still above it.
  abort_trans(first);
  EXPECT_EQ(curr_thd()->curr_trans, first);
  EXPECT_FALSE(first->active);
  EXPECT_EQ(first->inner, nullptr);
}

}  // namespace

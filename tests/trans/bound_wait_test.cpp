// Waits for a transaction block to be free of other threads: the owner's
// bind, the give-back of the block and a kill all end within their limits
// when a bound thread never lets go, and go on at once when none is bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "tests/trans/glock_env.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"

namespace {

bool bound_to(const TransCtl* ctl) { return curr_thd()->curr_trans == ctl; }

class BoundWaitTest : public ::testing::Test {
 protected:
  ThdScope scope;
  GlockThreads threads{100};
  ShortBoundLimits limits;
};

}  // namespace

TEST_F(BoundWaitTest, BindAloneEndsWithinItsLimit) {
  struct Case {
    const char* what;
    int tasks;             // threads bound besides the caller
    bool heeds_interrupt;  // they let go once interrupted
    bool binds;
  };
  const Case cases[] = {
      {"no other thread: bound at once", 0, false, true},
      {"tasks that stop at the interrupt", 2, true, true},
      {"a task that never lets go", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransCtl* own = scope.trans();
    TransCtl* ctl = take_trans_ctl();
    std::vector<std::unique_ptr<BoundTask>> tasks;
    for (int i = 0; i < c.tasks; ++i) tasks.push_back(std::make_unique<BoundTask>(ctl, c.heeds_interrupt));
    EXPECT_EQ(try_bind_trans_alone(ctl), c.tasks == 0);
    if (c.tasks) {
      EXPECT_TRUE(bound_to(own)) << "a refused try keeps the binding";
      bind_trans(ctl);
      EXPECT_FALSE(try_bind_trans_alone(ctl)) << "bound itself beside others";
      EXPECT_TRUE(bound_to(ctl));
    }
    bind_trans(own);
    EXPECT_EQ(bind_trans_alone(ctl), c.binds);
    EXPECT_EQ(bound_to(ctl), c.binds);
    if (!c.binds) {
      EXPECT_EQ(curr_thd()->curr_trans, nullptr) << "given up, bound to none";
    }
    for (auto& t : tasks) {
      EXPECT_TRUE(t->interrupted) << "interrupted once the nudge was due";
      t->let_go();
    }
    bind_trans(own);
    give_back_trans_ctl(ctl);
  }
}

// A killer at work is neither interrupted nor timed: the owner waits for its
// end, and only the parallel task beside it is stopped.
TEST_F(BoundWaitTest, KillerAtWorkIsWaitedFor) {
  TransCtl* own = scope.trans();
  TransCtl* ctl = take_trans_ctl();
  BoundTask killer(ctl, false);
  {
    MutexGuard op(trans_op_lock_of(ctl));
    Thd* k = nullptr;
    for (ThdLink* l = ctl->thd_list.next; l != &ctl->thd_list; l = l->next)
      k = reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, trans_link));
    ctl->killer = k;
  }
  BoundTask task(ctl, true);
  std::atomic<int> bound{-1};
  std::thread owner = server_thread([&](ThdScope&) { bound = bind_trans_alone(ctl) ? 1 : 0; });
  // Well past the limit of a timed wait, the owner still waits.
  ASSERT_TRUE(eventually([&] { return task.interrupted.load(); }));
  task.let_go();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(bound.load(), -1);
  EXPECT_FALSE(killer.interrupted);
  {
    MutexGuard op(trans_op_lock_of(ctl));
    ctl->killer = nullptr;
  }
  killer.let_go();
  owner.join();
  EXPECT_EQ(bound.load(), 1);
  bind_trans(own);
  give_back_trans_ctl(ctl);
}

// A block given back while a thread stays bound is held out of the pool,
// and pooled by the reaper once the thread has let go.
TEST_F(BoundWaitTest, BlockGivenBackInUseIsHeldUntilReaped) {
  TransCtl* ctl = take_trans_ctl();
  int held = held_trans_ctl_count();
  auto task = std::make_unique<BoundTask>(ctl, false);
  give_back_trans_ctl(ctl);
  EXPECT_EQ(held_trans_ctl_count(), held + 1);
  reap_held_trans_ctls();
  EXPECT_EQ(held_trans_ctl_count(), held + 1) << "still in use";
  task->let_go();
  reap_held_trans_ctls();
  EXPECT_EQ(held_trans_ctl_count(), held);
  pthread_mutex_lock(&trans_pool_spin);
  bool pooled = false;
  for (MemLink* l = free_trans_list.next; l != &free_trans_list && !pooled; l = l->next)
    pooled = l == &ctl->pool_link;
  pthread_mutex_unlock(&trans_pool_spin);
  EXPECT_TRUE(pooled);
}

// A kill whose victim's thread never lets go gives up within its limit,
// leaves the abort to the owner and keeps kills usable; the owner then
// aborts once it has the block alone.
TEST_F(BoundWaitTest, KillGivesUpAndLeavesTheAbortToTheOwner) {
  TransCtl* own = scope.trans();
  TransCtl* ctl = take_trans_ctl();
  bind_trans(ctl);
  begin_trans(false);
  uint64_t id = ctl->id;
  bind_trans(own);
  auto stuck = std::make_unique<BoundTask>(ctl, false);
  std::atomic<int> err{-1};
  std::thread killer = server_thread([&](ThdScope&) { err = error_of([&] { kill_root_trans(id); }, ERR_ERROR); });
  killer.join();
  EXPECT_EQ(err.load(), err::TRANS_NOT_KILLABLE);
  EXPECT_TRUE(ctl->active) << "not aborted under a thread still using it";
  EXPECT_EQ(ctl->kill_left, 1);
  EXPECT_TRUE(stuck->interrupted);
  {
    MutexGuard op(trans_op_lock_of(ctl));
    EXPECT_EQ(ctl->killer, nullptr);
  }
  stuck->let_go();
  ASSERT_TRUE(bind_trans_alone(ctl));
  abort_trans(ctl);
  EXPECT_FALSE(ctl->active);
  bind_trans(own);
  give_back_trans_ctl(ctl);
}

// Global deadlock detection on a single node: sessions (threads with their
// own transactions) that wait for each other's rows are found by the check
// thread and the jury; one victim per cycle gets the deadlock error and the
// others complete once it has rolled back. Chains without a cycle pick none.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "tests/trans/glock_env.h"
#include "trans/commit.h"
#include "trans/dlock.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/trans_deps.h"
#include "trans/transaction.h"

namespace {

std::atomic<uint32_t> next_key{1};
uint64_t fresh_id() { return obj_lock_id(LK_TAB_DATA, 3, next_key++); }

// A session: its thread begins a writing transaction (which holds its row
// lock), takes `own`, says it is ready, waits for `go`, then waits for the
// row of `wait_for`'s transaction (or for lock `want`). A victim rolls back.
struct Session {
  std::atomic<uint64_t> trans_id{0};
  std::atomic<int> err{-1};  // the error number its wait ended with, 0 none
  std::thread t;
};

class DeadlockTest : public ::testing::Test {
 protected:
  ThdScope scope;
  GlockThreads threads{100};
};

// Runs n sessions; session i waits for the row of session (i + 1) % n.
void run_row_cycle(int n, std::vector<Session>& s) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < n; ++i) {
    s[i].t = server_thread([&, i](ThdScope&) {
      begin_trans(false);
      s[i].trans_id = curr_thd()->curr_trans->id;
      ready++;
      while (!go) std::this_thread::yield();
      uint64_t peer = s[(i + 1) % n].trans_id;
      s[i].err = error_of([&] { wait_unlock(trans_row_lock_id(peer), -1); }, ERR_DLOCK);
      // A victim's statement failed: its transaction rolls back, which
      // releases its row; the others then see theirs released.
      abort_trans(curr_thd()->curr_trans);
    });
  }
  while (ready < n) std::this_thread::yield();
  go = true;
  for (int i = 0; i < n; ++i) s[i].t.join();
}

// Exactly one session of a cycle lost as the deadlock victim, the others
// went through, and no wait is left registered.
void expect_one_victim(const std::vector<Session>& s, uint64_t aborted_before) {
  int victims = 0;
  for (auto& x : s) {
    EXPECT_TRUE(x.err == 0 || x.err == err::DEADLOCK) << x.err;
    victims += x.err == err::DEADLOCK;
  }
  EXPECT_EQ(victims, 1);
  EXPECT_EQ(dead_lock_n.load() - aborted_before, 1u);
  ASSERT_TRUE(eventually([] { return gdl_waiter_count() == 0; }));
}

TEST_F(DeadlockTest, CyclesOfTwoAndThreeSessionsLoseExactlyOneVictim) {
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    uint64_t aborted_before = dead_lock_n.load();
    std::vector<Session> s(n);
    run_row_cycle(n, s);
    expect_one_victim(s, aborted_before);
  }
}

// Sessions that each hold X on their own lock, asked for twice (the second
// answer comes from the transaction's own owners), then want the next
// session's lock: the check sees those holds and breaks the cycle.
TEST_F(DeadlockTest, CycleOfLocksAskedForAgainIsFound) {
  constexpr int n = 3;
  uint64_t aborted_before = dead_lock_n.load();
  uint64_t ids[n];
  for (uint64_t& id : ids) id = fresh_id();
  std::vector<Session> s(n);
  std::atomic<int> ready{0};
  for (int i = 0; i < n; ++i)
    s[i].t = server_thread([&, i](ThdScope&) {
      begin_trans(false);
      EXPECT_EQ(lock(ids[i], LOCK_X, -1), LOCK_GRANTED);
      EXPECT_EQ(lock(ids[i], LOCK_S, -1), LOCK_HELD);
      ready++;
      while (ready < n) std::this_thread::yield();
      s[i].err = error_of([&] { lock(ids[(i + 1) % n], LOCK_X, -1); }, ERR_DLOCK);
      abort_trans(curr_thd()->curr_trans);
    });
  for (auto& x : s) x.t.join();
  expect_one_victim(s, aborted_before);
}

// A global lock edge closes the cycle as well: session A holds global G and
// waits for B's row; B waits for G.
TEST_F(DeadlockTest, CycleThroughAGlobalLockIsFound) {
  uint64_t g = fresh_id();
  std::atomic<uint64_t> b_trans{0};
  std::atomic<int> a_err{-1}, b_err{-1};
  std::atomic<bool> a_holds{false};
  std::thread b;
  std::thread a = server_thread([&](ThdScope&) {
    begin_trans(false);
    glock(g, LOCK_X, -1);
    a_holds = true;
    while (!b_trans) std::this_thread::yield();
    a_err = error_of([&] { wait_unlock(trans_row_lock_id(b_trans), -1); }, ERR_DLOCK);
    abort_trans(curr_thd()->curr_trans);
  });
  while (!a_holds) std::this_thread::yield();
  b = server_thread([&](ThdScope&) {
    begin_trans(false);
    b_trans = curr_thd()->curr_trans->id;
    b_err = error_of([&] { glock(g, LOCK_X, -1); }, ERR_DLOCK);
    abort_trans(curr_thd()->curr_trans);
  });
  a.join();
  b.join();
  EXPECT_EQ((a_err == err::DEADLOCK) + (b_err == err::DEADLOCK), 1) << a_err << " " << b_err;
  EXPECT_TRUE(a_err == 0 || b_err == 0);
}

// A waits for B's row, B waits for a lock that C holds, C does not wait:
// both waiters are reported, and no pass picks a victim.
TEST_F(DeadlockTest, ChainWithoutCycleChoosesNoVictim) {
  uint64_t held = fresh_id();
  std::atomic<uint64_t> b_trans{0};
  std::atomic<int> a_err{-1}, b_err{-1};
  std::atomic<bool> c_holds{false}, release{false};
  std::thread c = server_thread([&](ThdScope&) {
    begin_trans(false);
    lock(held, LOCK_X, -1);
    c_holds = true;
    while (!release) std::this_thread::yield();
    commit_trans(nullptr);
  });
  while (!c_holds) std::this_thread::yield();
  std::thread b = server_thread([&](ThdScope&) {
    begin_trans(false);
    b_trans = curr_thd()->curr_trans->id;
    b_err = error_of([&] { lock(held, LOCK_X, -1); }, ERR_DLOCK);
    commit_trans(nullptr);
  });
  while (!b_trans) std::this_thread::yield();
  std::thread a = server_thread([&](ThdScope&) {
    begin_trans(false);
    a_err = error_of([&] { wait_unlock(trans_row_lock_id(b_trans), -1); }, ERR_DLOCK);
    commit_trans(nullptr);
  });
  ASSERT_TRUE(eventually([] { return gdl_waiter_count() == 2; }));
  drain_glock_msgs();
  EXPECT_EQ(global_dead_lock_check(get_sys_time() + 100), 0);
  release = true;
  c.join();
  b.join();
  a.join();
  EXPECT_EQ(a_err.load(), 0);
  EXPECT_EQ(b_err.load(), 0);
}

// The jury alone, fed reports as the check thread sends them: a thread whose
// own transaction chain holds the lock it waits for (an autonomous
// transaction waiting for its outer one) is a cycle by itself, and a report
// made in the second of the pass is not chosen until a later one. The check
// thread stays idle: passes are run here.
class JuryTest : public ::testing::Test {
 protected:
  ThdScope scope;
  GlockThreads threads{600000};
};

TEST_F(JuryTest, SelfWaitIsAVictimOnlyAfterItsReportSecond) {
  constexpr int kTid = 99999901;  // no such thread here: the kill finds nothing
  uint64_t outer_lock = fresh_id();
  int64_t now = get_sys_time();
  report_own_resrc(1, kTid, 1, {outer_lock, fresh_id()});
  report_wait_resrc(1, kTid, 1, outer_lock);
  drain_glock_msgs();
  ASSERT_EQ(gdl_waiter_count(), 1);
  EXPECT_EQ(global_dead_lock_check(now - 1), 0);  // reported "now": not yet
  EXPECT_EQ(gdl_waiter_count(), 1);
  EXPECT_EQ(global_dead_lock_check(now + 2), 1);
  EXPECT_EQ(gdl_waiter_count(), 0);
  drain_glock_msgs();
}

}  // namespace

// The local lock manager: grants by the mode tables between transactions,
// conversions, FIFO queues, time-outs, conversion conflicts, kills and waits
// for a release, with real waiting threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "server/error.h"
#include "server/err_no.h"
#include "server/lock_wait.h"
#include "tests/support/trans_env.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace {

std::atomic<uint64_t> next_key{1000};
uint64_t fresh_id() { return obj_lock_id(LK_CATA_OBJ, 1, static_cast<uint32_t>(next_key++)); }

// Extra transactions for one thread: bind one, lock, bind another.
class LockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    bind_trans(scope.trans());
    for (TransCtl* t : extra) {
      clean_trans(t);
      give_back_trans_ctl(t);
    }
  }
  TransCtl* new_trans() {
    extra.push_back(take_trans_ctl());
    return extra.back();
  }
  LockT held_mode(TransCtl* t, uint64_t id) {
    TransCtl* cur = curr_thd()->curr_trans;
    bind_trans(t);
    LockOwner* o = trans_get_owner(id);
    bind_trans(cur);
    return o ? o->mode : LOCK_NONE;
  }
  int lock_as(TransCtl* t, uint64_t id, LockT m, int timeout) {
    bind_trans(t);
    return lock(id, m, timeout);
  }
  ThdScope scope;
  std::vector<TransCtl*> extra;
};

// Expects an error of that level and number from fn.
template <class F>
void expect_error(F fn, int level, int number) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << number << " at level " << level;
  } catch (QVEx& e) {
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.err_no, number);
  }
}

TEST_F(LockTest, SecondTransactionIsGrantedExactlyTheCompatibleModes) {
  for (LockT held = 1; held <= 5; ++held)
    for (LockT req = 1; req <= 5; ++req) {
      uint64_t id = fresh_id();
      TransCtl* a = new_trans();
      TransCtl* b = new_trans();
      ASSERT_EQ(lock_as(a, id, held, 0), LOCK_GRANTED);
      int expected = lock_compatible(held, req) ? LOCK_GRANTED : LOCK_REFUSED;
      EXPECT_EQ(lock_as(b, id, req, 0), expected) << lockt_name(held) << " then " << lockt_name(req);
      bind_trans(a);
      unlock(id, held);
      // Released: the refused mode is now granted.
      if (expected == LOCK_REFUSED) {
        EXPECT_EQ(lock_as(b, id, req, 0), LOCK_GRANTED);
      }
    }
}

TEST_F(LockTest, OwnRequestsCoverOrConvertToTheMergedMode) {
  for (LockT held = 1; held <= 5; ++held)
    for (LockT req = 1; req <= 5; ++req) {
      uint64_t id = fresh_id();
      TransCtl* a = new_trans();
      ASSERT_EQ(lock_as(a, id, held, 0), LOCK_GRANTED);
      EXPECT_EQ(lock_as(a, id, req, 0), LOCK_HELD);
      EXPECT_EQ(held_mode(a, id), lock_merge(held, req)) << lockt_name(held) << " then " << lockt_name(req);
      EXPECT_EQ(a->owner_num, 1);
    }
}

TEST_F(LockTest, ConversionAtOnceCountsTheOwnMode) {
  uint64_t id = fresh_id();
  TransCtl* a = new_trans();
  TransCtl* b = new_trans();
  ASSERT_EQ(lock_as(b, id, LOCK_IS, 0), LOCK_GRANTED);
  ASSERT_EQ(lock_as(a, id, LOCK_IS, 0), LOCK_GRANTED);
  EXPECT_EQ(lock_as(a, id, LOCK_IX, 0), LOCK_HELD);  // IX fits beside both IS
  EXPECT_EQ(held_mode(a, id), LOCK_IX);
  // SIX does not fit beside a's own IX, so S cannot be added at once.
  EXPECT_EQ(lock_as(a, id, LOCK_S, 0), LOCK_REFUSED);
  EXPECT_EQ(held_mode(a, id), LOCK_IX);
}

TEST_F(LockTest, RefusedConversionWithoutWaitKeepsTheHeldMode) {
  uint64_t id = fresh_id();
  TransCtl* a = new_trans();
  TransCtl* b = new_trans();
  ASSERT_EQ(lock_as(a, id, LOCK_S, 0), LOCK_GRANTED);
  ASSERT_EQ(lock_as(b, id, LOCK_S, 0), LOCK_GRANTED);
  EXPECT_EQ(lock_as(a, id, LOCK_X, 0), LOCK_REFUSED);
  EXPECT_EQ(held_mode(a, id), LOCK_S);
  EXPECT_EQ(a->owner_num, 1);
  // b cannot take X either: a's S is still counted.
  EXPECT_EQ(lock_as(b, id, LOCK_X, 0), LOCK_REFUSED);
  EXPECT_EQ(lock_as(new_trans(), id, LOCK_X, 0), LOCK_REFUSED);
}

TEST_F(LockTest, ShortTimeOutOnABusyLockLeavesNothingQueued) {
  uint64_t id = fresh_id();
  TransCtl* a = new_trans();
  TransCtl* b = new_trans();
  ASSERT_EQ(lock_as(a, id, LOCK_X, 0), LOCK_GRANTED);
  EXPECT_EQ(lock_as(b, id, LOCK_S, 1), LOCK_REFUSED);
  EXPECT_EQ(wait_state_of(scope.thd()), WAIT_RUNNING);
  EXPECT_EQ(scope.thd()->wait_obj, 0u);
  EXPECT_EQ(lock_waiters(), 0);
  bind_trans(a);
  unlock(id, LOCK_X);
  // A waiter left behind would be granted instead and block this.
  EXPECT_EQ(lock_as(new_trans(), id, LOCK_X, 0), LOCK_GRANTED);
}

TEST_F(LockTest, ConversionThatTimesOutRaisesAndLosesTheMode) {
  uint64_t id = fresh_id();
  TransCtl* a = new_trans();
  TransCtl* b = new_trans();
  ASSERT_EQ(lock_as(a, id, LOCK_S, 0), LOCK_GRANTED);
  ASSERT_EQ(lock_as(b, id, LOCK_S, 0), LOCK_GRANTED);
  bind_trans(a);
  expect_error([&] { lock(id, LOCK_X, 1); }, ERR_DLOCK, err::LOCK_TIMEOUT);
  EXPECT_EQ(held_mode(a, id), LOCK_NONE);
  EXPECT_EQ(a->owner_num, 0);
  EXPECT_EQ(lock_as(b, id, LOCK_X, 0), LOCK_HELD);  // b is the only owner now
}

TEST_F(LockTest, EntryWithAKillPendingRaisesAbort) {
  scope.thd()->intr_code = INTR_KILLED;
  expect_error([&] { lock(fresh_id(), LOCK_S, 0); }, ERR_ABORT, err::ABORT);
  EXPECT_EQ(scope.thd()->intr_code, 0);
  scope.thd()->intr_code = INTR_DEADLOCK;  // only cleared on entry
  EXPECT_EQ(lock(fresh_id(), LOCK_S, 0), LOCK_GRANTED);
  EXPECT_EQ(scope.thd()->intr_code, 0);
}

// A holder on the test thread and waiters on their own threads.
TEST_F(LockTest, NewRequestWaitsBehindANonEmptyQueue) {
  uint64_t id = fresh_id();
  ASSERT_EQ(lock(id, LOCK_S, 0), LOCK_GRANTED);
  std::atomic<int> x_result{-1};
  std::thread writer = server_thread([&](ThdScope&) { x_result = lock(id, LOCK_X, -1); });
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  // S is compatible with the granted S, but the queue holds a writer.
  std::atomic<int> s_now{-1}, s_timed{-1};
  server_thread([&](ThdScope&) {
    s_now = lock(id, LOCK_S, 0);
    s_timed = lock(id, LOCK_S, 20);
  }).join();
  EXPECT_EQ(s_now, LOCK_REFUSED);
  EXPECT_EQ(s_timed, LOCK_REFUSED);
  EXPECT_EQ(x_result, -1);
  unlock(id, LOCK_S);
  writer.join();
  EXPECT_EQ(x_result, LOCK_WAITED);
}

TEST_F(LockTest, QueueIsServedInArrivalOrder) {
  uint64_t id = fresh_id();
  ASSERT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.push_back(server_thread([&, i](ThdScope&) {
      EXPECT_EQ(lock(id, LOCK_X, -1), LOCK_WAITED);
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      unlock(id, LOCK_X);
    }));
    ASSERT_TRUE(eventually([&] { return lock_waiters() == i + 1; }));
  }
  unlock(id, LOCK_X);
  for (auto& t : ts) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(LockTest, SecondUpgradeAmongThreeSharersIsRefusedAndKeepsS) {
  uint64_t id = fresh_id();
  TransCtl* b = new_trans();
  TransCtl* c = new_trans();
  std::atomic<int> first{-1};
  std::atomic<bool> holds{false}, go{false}, release{false};
  std::thread t1 = server_thread([&](ThdScope&) {
    EXPECT_EQ(lock(id, LOCK_S, 0), LOCK_GRANTED);
    holds = true;
    while (!go) usleep(100);
    first = lock(id, LOCK_X, -1);
    while (!release) usleep(100);
  });
  ASSERT_TRUE(eventually([&] { return holds.load(); }));
  ASSERT_EQ(lock_as(b, id, LOCK_S, 0), LOCK_GRANTED);
  ASSERT_EQ(lock_as(c, id, LOCK_S, 0), LOCK_GRANTED);
  go = true;
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  bind_trans(b);
  expect_error([&] { lock(id, LOCK_X, -1); }, ERR_ERROR, err::LOCK_TIMEOUT);
  EXPECT_EQ(held_mode(b, id), LOCK_S);
  EXPECT_EQ(first, -1);
  bind_trans(c);
  unlock(id, LOCK_S);
  bind_trans(b);
  unlock(id, LOCK_S);
  ASSERT_TRUE(eventually([&] { return first.load() != -1; }));
  EXPECT_EQ(first, LOCK_CONVERTED);
  release = true;
  t1.join();
}

TEST_F(LockTest, WithTwoSharersTheSecondUpgradeIsGrantedAtOnce) {
  uint64_t id = fresh_id();
  TransCtl* b = new_trans();
  std::atomic<int> first{-1};
  std::atomic<bool> holds{false}, go{false};
  std::thread t1 = server_thread([&](ThdScope&) {
    EXPECT_EQ(lock(id, LOCK_S, 0), LOCK_GRANTED);
    holds = true;
    while (!go) usleep(100);
    first = lock(id, LOCK_X, -1);
  });
  ASSERT_TRUE(eventually([&] { return holds.load(); }));
  ASSERT_EQ(lock_as(b, id, LOCK_S, 0), LOCK_GRANTED);
  go = true;
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  EXPECT_EQ(lock_as(b, id, LOCK_X, -1), LOCK_HELD);
  EXPECT_EQ(first, -1);
  unlock(id, LOCK_X);
  t1.join();
  EXPECT_EQ(first, LOCK_CONVERTED);
}

TEST_F(LockTest, ConversionGrantedAfterWaitingHoldsTheRequestedMode) {
  uint64_t id = fresh_id();
  TransCtl* b = new_trans();
  ASSERT_EQ(lock_as(b, id, LOCK_IX, 0), LOCK_GRANTED);
  std::atomic<LockT> mode{LOCK_NONE};
  std::atomic<int> result{-1};
  std::atomic<bool> holds{false};
  std::thread t1 = server_thread([&](ThdScope&) {
    EXPECT_EQ(lock(id, LOCK_IX, 0), LOCK_GRANTED);
    holds = true;
    result = lock(id, LOCK_S, -1);
    mode = trans_get_owner(id)->mode;
  });
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  unlock(id, LOCK_IX);
  t1.join();
  EXPECT_EQ(result, LOCK_CONVERTED);
  EXPECT_EQ(mode, LOCK_S);
}

TEST_F(LockTest, AbortedWaiterRaisesByItsCode) {
  struct Case {
    int code, level, number;
  } cases[] = {{INTR_KILLED, ERR_ABORT, err::ABORT}, {INTR_DEADLOCK, ERR_DLOCK, err::DEADLOCK}};
  for (const Case& c : cases)
    for (int timeout : {-1, 60000}) {
      uint64_t id = fresh_id();
      ASSERT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
      std::atomic<int> tid{0};
      std::atomic<int> level{0}, number{0};
      std::thread t = server_thread([&](ThdScope& s) {
        tid = s.thd()->os_tid;
        try {
          lock(id, LOCK_S, timeout);
        } catch (QVEx& e) {
          level = e.level;
          number = e.err_no;
        }
      });
      ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
      abort_lock_waiter(tid, c.code);
      t.join();
      EXPECT_EQ(level, c.level) << "code " << c.code << " timeout " << timeout;
      EXPECT_EQ(number, c.number) << "code " << c.code << " timeout " << timeout;
      EXPECT_EQ(lock_waiters(), 0);
      unlock(id, LOCK_X);
      EXPECT_EQ(lock_as(new_trans(), id, LOCK_X, 0), LOCK_GRANTED);  // nothing left queued
    }
}

TEST_F(LockTest, DegradeLetsCompatibleWaitersIn) {
  uint64_t id = fresh_id();
  ASSERT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
  std::atomic<int> result{-1};
  std::thread t = server_thread([&](ThdScope&) { result = lock(id, LOCK_S, -1); });
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  degrade_lock(id, LOCK_S);
  t.join();
  EXPECT_EQ(result, LOCK_WAITED);
  EXPECT_EQ(trans_get_owner(id)->mode, LOCK_S);
}

TEST_F(LockTest, WaitForReleaseTakesNothing) {
  uint64_t id = fresh_id();
  EXPECT_EQ(wait_unlock(id, 0), 1);  // free
  ASSERT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
  EXPECT_EQ(wait_unlock(id, 0), 1);  // own
  TransCtl* inner = new_trans();
  inner->outer = scope.trans();
  bind_trans(inner);
  EXPECT_EQ(wait_unlock(id, 0), 1);  // held by the enclosing transaction
  bind_trans(scope.trans());
  inner->outer = nullptr;

  std::atomic<int> busy{9}, timed{9}, waited{9};
  std::thread t = server_thread([&](ThdScope&) {
    busy = wait_unlock(id, 0);
    timed = wait_unlock(id, 1);
    waited = wait_unlock(id, -1);
    EXPECT_EQ(trans_get_owner(id), nullptr);
  });
  ASSERT_TRUE(eventually([&] { return timed != 9 && lock_waiters() == 1; }));
  unlock(id, LOCK_X);
  t.join();
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(timed, 0);
  EXPECT_EQ(waited, -1);
}

// The row-lock wait from inside autonomous levels: a row lock of a level the
// current one suspends is refused at once (the wait would never end), the
// current level's own and a free one pass, another transaction's ends at the
// session's time-out; none leaves a waiter queued.
TEST_F(LockTest, RowLockWaitRefusesALockItsSuspendedCallersHold) {
  TransCtl* base = new_trans();
  TransCtl* mid = new_trans();
  TransCtl* top = new_trans();
  TransCtl* other = new_trans();
  mid->outer = base;
  top->outer = mid;
  struct Case {
    const char* what;
    TransCtl* holder;
    int err_no;  // 0: returns 1
  } cases[] = {
      {"free", nullptr, 0},
      {"the current level's own", top, 0},
      {"its caller", mid, err::DEADLOCK},
      {"its caller's caller", base, err::DEADLOCK},
      {"another transaction", other, err::RES_BUSY},
  };
  t_session_lock_timeout = 1;
  for (const Case& c : cases) {
    uint64_t h = 0x600000 + next_key++;
    if (c.holder) {
      EXPECT_EQ(lock_as(c.holder, trans_row_lock_id(h), LOCK_X, 0), LOCK_GRANTED) << c.what;
    }
    bind_trans(top);
    if (c.err_no) {
      SCOPED_TRACE(c.what);
      expect_error([&] { wait_row_lock(h); }, ERR_ERROR, c.err_no);
    } else {
      EXPECT_EQ(wait_row_lock(h), 1) << c.what;
    }
    EXPECT_EQ(lock_waiters(), 0) << c.what;
    if (c.holder) {
      EXPECT_EQ(held_mode(c.holder, trans_row_lock_id(h)), LOCK_X) << c.what;
      bind_trans(c.holder);
      unlock(trans_row_lock_id(h), LOCK_X);
    }
  }
  t_session_lock_timeout = 0;
  top->outer = nullptr;
  mid->outer = nullptr;
}

// A statement's wait clause, not the session's time-out, limits its waits
// for row locks: NOWAIT (WAIT 0) refuses another transaction's lock at once
// even where the session would wait without end; WAIT n counts seconds.
TEST_F(LockTest, RowLockWaitFollowsTheStatementClause) {
  struct Case {
    int32_t clause;
    int32_t session_ms;
    int limit_ms;
  } cases[] = {
      {LOCK_WAIT_NO_CLAUSE, 0, -1}, {LOCK_WAIT_NO_CLAUSE, 300, 300}, {0, 0, 0},    {0, 300, 0},
      {-1, 300, -1},                {2, 300, 2000},                  {2, 0, 2000}, {INT32_MAX, 0, INT32_MAX},
  };
  for (const Case& c : cases) {
    t_session_lock_timeout = c.session_ms;
    EXPECT_EQ(row_lock_wait_ms(c.clause), c.limit_ms) << "clause " << c.clause << ", session " << c.session_ms;
  }
  t_session_lock_timeout = 0;
  TransCtl* holder = new_trans();
  TransCtl* me = new_trans();
  uint64_t h = 0x700000 + next_key++;
  ASSERT_EQ(lock_as(holder, trans_row_lock_id(h), LOCK_X, 0), LOCK_GRANTED);
  bind_trans(me);
  expect_error([&] { wait_row_lock(h, 0); }, ERR_ERROR, err::RES_BUSY);
  EXPECT_EQ(lock_waiters(), 0);
  bind_trans(holder);
  unlock(trans_row_lock_id(h), LOCK_X);
  bind_trans(me);
  EXPECT_EQ(wait_row_lock(h, 0), 1) << "a free row lock passes";
}

TEST_F(LockTest, ExclusiveLockSerialisesManyThreads) {
  uint64_t id = fresh_id();
  constexpr int kThreads = 8, kRounds = 300;
  long counter = 0;  // guarded by the X lock only
  std::atomic<long> granted{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.push_back(server_thread([&](ThdScope&) {
      for (int r = 0; r < kRounds; ++r) {
        int res = lock(id, LOCK_X, r % 3 == 0 ? 50 : -1);
        if (res == LOCK_REFUSED) continue;
        long v = counter;
        usleep(0);
        counter = v + 1;
        ++granted;
        unlock(id, LOCK_X);
      }
    }));
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, granted.load());
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(lock_waiters(), 0);
  EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
}

// A span lock on an idle id is granted without the transaction's list: the
// transaction does not see it as held, other transactions meet it, and its
// release frees the id.
TEST_F(LockTest, SpanLockOnAnIdleIdStaysOutOfTheTransaction) {
  uint64_t id = fresh_id();
  TransCtl* a = new_trans();
  int32_t x_before = lock_granted_count(LOCK_X);
  bind_trans(a);
  LockOwner* o = lock_span(id, LOCK_X);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(held_mode(a, id), LOCK_NONE);
  EXPECT_EQ(a->owner_num, 0);
  EXPECT_EQ(lock_granted_count(LOCK_X), x_before + 1);
  EXPECT_EQ(lock_as(new_trans(), id, LOCK_S, 0), LOCK_REFUSED);
  bind_trans(a);
  unlock_span(id, LOCK_X, o);
  EXPECT_EQ(lock_granted_count(LOCK_X), x_before);
  EXPECT_EQ(lock_as(new_trans(), id, LOCK_X, 0), LOCK_GRANTED);
}

// A span lock that cannot be granted at once is taken and let go as lock()
// and unlock() take them: over a mode the transaction holds, behind another
// transaction's lock, and with a kill pending.
TEST_F(LockTest, SpanLockOverAHeldOrBusyIdGoesThroughTheTransaction) {
  {
    SCOPED_TRACE("held by the transaction");
    uint64_t id = fresh_id();
    ASSERT_EQ(lock(id, LOCK_IX, 0), LOCK_GRANTED);
    EXPECT_EQ(lock_span(id, LOCK_X), nullptr);
    EXPECT_EQ(held_mode(scope.trans(), id), LOCK_X);
    unlock_span(id, LOCK_X, nullptr);
    EXPECT_EQ(held_mode(scope.trans(), id), LOCK_NONE);
    EXPECT_EQ(lock_as(new_trans(), id, LOCK_X, 0), LOCK_GRANTED);
    bind_trans(scope.trans());
  }
  {
    SCOPED_TRACE("held by another transaction");
    uint64_t id = fresh_id();
    ASSERT_EQ(lock(id, LOCK_S, 0), LOCK_GRANTED);
    std::atomic<int> step{0};
    std::thread t = server_thread([&](ThdScope& s) {
      LockOwner* o = lock_span(id, LOCK_X);
      EXPECT_EQ(o, nullptr) << "granted from the queue: the transaction's";
      EXPECT_EQ(trans_get_owner(id) ? trans_get_owner(id)->mode : LOCK_NONE, LOCK_X);
      step = 1;
      unlock_span(id, LOCK_X, o);
      EXPECT_EQ(trans_get_owner(id), nullptr);
      EXPECT_EQ(s.trans()->owner_num, 0);
    });
    ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
    EXPECT_EQ(step, 0);
    unlock(id, LOCK_S);
    t.join();
    EXPECT_EQ(step, 1);
    EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
  }
  {
    SCOPED_TRACE("kill pending");
    scope.thd()->intr_code = INTR_KILLED;
    expect_error([&] { lock_span(fresh_id(), LOCK_X); }, ERR_ABORT, err::ABORT);
    EXPECT_EQ(scope.thd()->intr_code, 0);
  }
}

// A contender for a span lock held as a span tries again before it queues:
// let go at once, the lock is its own as a span (outside its transaction);
// a kill ends its tries, and a wait that did queue, with the kill's error.
TEST_F(LockTest, SpanContenderTriesAgainBeforeItQueues) {
  {
    SCOPED_TRACE("let go while it tries");
    uint64_t id = fresh_id();
    LockOwner* held = lock_span(id, LOCK_X);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> started{false};
    std::thread t = server_thread([&](ThdScope& s) {
      started = true;
      auto t0 = std::chrono::steady_clock::now();
      LockOwner* o = lock_span(id, LOCK_X);
      auto waited = std::chrono::steady_clock::now() - t0;
      // Only a contender past its 2 ms of tries queues and is granted
      // through its transaction.
      if (o) {
        EXPECT_EQ(s.trans()->owner_num, 0);
      } else {
        EXPECT_GE(waited, std::chrono::milliseconds(2)) << "queued before its tries ran out";
      }
      unlock_span(id, LOCK_X, o);
    });
    while (!started) std::this_thread::yield();
    unlock_span(id, LOCK_X, held);
    t.join();
    EXPECT_EQ(lock_waiters(), 0);
    EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
    unlock(id, LOCK_X);
  }
  {
    SCOPED_TRACE("killed while it tries");
    uint64_t id = fresh_id();
    LockOwner* held = lock_span(id, LOCK_X);
    ASSERT_NE(held, nullptr);
    std::atomic<Thd*> thd{nullptr};
    std::atomic<int> tid{0}, level{0}, number{0};
    std::atomic<bool> done{false};
    std::thread t = server_thread([&](ThdScope& s) {
      tid = s.thd()->os_tid;
      thd = s.thd();
      try {
        lock_span(id, LOCK_X);
      } catch (QVEx& e) {
        level = e.level;
        number = e.err_no;
      }
      done = true;
    });
    while (!thd) std::this_thread::yield();
    __atomic_store_n(&thd.load()->intr_code, INTR_KILLED, __ATOMIC_RELEASE);
    // Past its tries it waits in the queue, where a kill must wake it.
    ASSERT_TRUE(eventually([&] { return done || lock_waiters() == 1; }));
    if (!done) abort_lock_waiter(tid, INTR_KILLED);
    t.join();
    EXPECT_EQ(level, ERR_ABORT);
    EXPECT_EQ(number, err::ABORT);
    unlock_span(id, LOCK_X, held);
    EXPECT_EQ(lock_waiters(), 0);
    EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
    unlock(id, LOCK_X);
  }
}

// Span locks and transaction locks of one id from many threads: one holder
// at a time, nothing left granted or queued.
TEST_F(LockTest, SpanLocksSerialiseManyThreadsBesideTransactionLocks) {
  uint64_t id = fresh_id();
  constexpr int kThreads = 8, kRounds = 400;
  long counter = 0;  // guarded by the X lock only
  std::atomic<long> granted{0};
  int32_t x_before = lock_granted_count(LOCK_X);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.push_back(server_thread([&, i](ThdScope& s) {
      for (int r = 0; r < kRounds; ++r) {
        bool span = (r + i) % 4 != 0;
        LockOwner* o = nullptr;
        if (span) o = lock_span(id, LOCK_X);
        else ASSERT_NE(lock(id, LOCK_X, -1), LOCK_REFUSED);
        long v = counter;
        if (r % 8 == 0) usleep(0);
        counter = v + 1;
        ++granted;
        if (span) unlock_span(id, LOCK_X, o);
        else unlock(id, LOCK_X);
        EXPECT_EQ(s.trans()->owner_num, 0);
      }
    }));
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, granted.load());
  EXPECT_EQ(granted.load(), long{kThreads * kRounds});
  EXPECT_EQ(lock_waiters(), 0);
  EXPECT_EQ(lock_granted_count(LOCK_X), x_before);
  EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
}

// Holders of a few ids in every mode at once, with conversions, time-outs of
// all kinds and waiters aborted as deadlock victims: the modes held at any
// moment stay compatible, and nothing is left granted or queued.
TEST_F(LockTest, ConcurrentHoldersStayCompatibleThroughWaitsAndAborts) {
  constexpr int kIds = 4, kThreads = 8, kRounds = 400;
  uint64_t ids[kIds];
  for (uint64_t& id : ids) id = fresh_id();
  struct Held {
    std::mutex m;
    int n[LOCK_MODE_NUM + 1] = {};
  } held[kIds];
  std::atomic<int> clashes{0}, waited{0}, done{0};
  int32_t granted_before[LOCK_MODE_NUM + 1];
  for (LockT m = LOCK_S; m <= LOCK_SIX; ++m) granted_before[m] = lock_granted_count(m);
  auto hold = [&](int i, LockT m) {
    std::lock_guard<std::mutex> g(held[i].m);
    for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
      if (held[i].n[k] && !lock_compatible(k, m)) ++clashes;
    ++held[i].n[m];
  };
  auto drop = [&](int i, LockT m) {
    std::lock_guard<std::mutex> g(held[i].m);
    --held[i].n[m];
  };
  std::atomic<int> tids[kThreads] = {};
  std::atomic<int> started{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < kThreads; ++w)
    ts.push_back(server_thread([&, w](ThdScope& s) {
      tids[w] = s.thd()->os_tid;
      // All start together: a thread done before the next one starts meets
      // no holder and never waits.
      ++started;
      while (started < kThreads) std::this_thread::yield();
      std::mt19937 rnd(w);
      for (int r = 0; r < kRounds; ++r) {
        int mine[2] = {static_cast<int>(rnd() % kIds), 0};
        mine[1] = (mine[0] + 1 + static_cast<int>(rnd() % (kIds - 1))) % kIds;
        LockT modes[2] = {};
        try {
          for (int k = 0; k < 2; ++k) {
            LockT m = static_cast<LockT>(LOCK_S + rnd() % LOCK_MODE_NUM);
            int timeout = static_cast<int>(rnd() % 3) - 1;  // -1, 0 or 1 ms
            int res = lock(ids[mine[k]], m, timeout * 5);
            if (res == LOCK_REFUSED) break;
            if (res == LOCK_WAITED) ++waited;
            hold(mine[k], modes[k] = m);
          }
          // Holding a while now and then makes holders meet even when a
          // loaded host runs the threads one after another.
          if (r % 8 == 0) usleep(100);
          if (modes[0] == LOCK_S && rnd() % 2) {  // the held mode may be let go while converting
            drop(mine[0], LOCK_S);
            modes[0] = LOCK_NONE;
            int res = lock(ids[mine[0]], LOCK_X, -1);
            EXPECT_TRUE(res == LOCK_HELD || res == LOCK_CONVERTED) << res;
            hold(mine[0], modes[0] = LOCK_X);
          }
        } catch (QVEx& e) {
          EXPECT_TRUE(e.err_no == err::DEADLOCK || e.err_no == err::LOCK_TIMEOUT) << e.err_no;
        }
        for (int k = 0; k < 2; ++k)
          if (modes[k]) drop(mine[k], modes[k]);
        free_trans_locks(s.trans());
      }
      ++done;
    }));
  // Breaks the cycles the random orders make, as the deadlock check would.
  for (int w = 0; done < kThreads; w = (w + 1) % kThreads) {
    usleep(50);
    if (int tid = tids[w]) abort_lock_waiter(tid, INTR_DEADLOCK);
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(clashes, 0);
  EXPECT_GT(waited, 0);
  EXPECT_EQ(lock_waiters(), 0);
  for (LockT m = LOCK_S; m <= LOCK_SIX; ++m) EXPECT_EQ(lock_granted_count(m), granted_before[m]) << lockt_name(m);
  for (uint64_t id : ids) EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_GRANTED);
}

// Every way a transaction lets a lock go leaves no answer behind for its next
// request of that id (the table decides again), while a lock it still holds
// is answered by the transaction itself even with a waiter queued.
TEST_F(LockTest, LetGoLockIsAskedOfTheTableAgain) {
  enum How { UNLOCK, TRANS_END, CONVERSION_TIMED_OUT, GRANTED_TO_WAITER };
  for (How how : {UNLOCK, TRANS_END, CONVERSION_TIMED_OUT, GRANTED_TO_WAITER}) {
    SCOPED_TRACE(how);
    uint64_t id = fresh_id();
    TransCtl* a = new_trans();
    TransCtl* b = new_trans();
    LockT held = how == CONVERSION_TIMED_OUT ? LOCK_S : LOCK_X;
    ASSERT_EQ(lock_as(a, id, held, 0), LOCK_GRANTED);
    ASSERT_EQ(lock_as(a, id, held, 0), LOCK_HELD);
    switch (how) {
      case UNLOCK:
        unlock(id, held);
        break;
      case TRANS_END:
        free_trans_locks(a);
        break;
      case CONVERSION_TIMED_OUT: {
        TransCtl* c = new_trans();
        ASSERT_EQ(lock_as(c, id, LOCK_S, 0), LOCK_GRANTED);
        bind_trans(a);
        expect_error([&] { lock(id, LOCK_X, 5); }, ERR_DLOCK, err::LOCK_TIMEOUT);
        bind_trans(c);
        unlock(id, LOCK_S);
        break;
      }
      case GRANTED_TO_WAITER: {
        std::atomic<int> res{-1};
        std::thread w = server_thread([&](ThdScope& ws) {
          bind_trans(b);
          res = lock(id, LOCK_X, -1);
          bind_trans(ws.trans());
        });
        ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
        EXPECT_EQ(lock_as(a, id, LOCK_S, 0), LOCK_HELD);  // covered: the queue is not consulted
        EXPECT_EQ(lock_as(a, id, LOCK_X, -1), LOCK_HELD);
        unlock(id, LOCK_X);
        w.join();
        EXPECT_EQ(res, LOCK_WAITED);
        EXPECT_EQ(held_mode(b, id), LOCK_X);
        bind_trans(b);
        unlock(id, LOCK_X);
        break;
      }
    }
    EXPECT_EQ(held_mode(a, id), LOCK_NONE);
    EXPECT_EQ(lock_as(b, id, LOCK_X, 0), LOCK_GRANTED);
    EXPECT_EQ(lock_as(a, id, LOCK_S, 0), LOCK_REFUSED);
    EXPECT_EQ(held_mode(a, id), LOCK_NONE);
    EXPECT_EQ(a->owner_num, 0);
  }
}

// One transaction with fewer and more locks than it can answer for without
// walking its list, let go in a scrambled order by id and by owner record:
// at every step each held lock is found with its mode, and each released one
// is gone and free for another transaction.
TEST_F(LockTest, OwnLocksAreFoundAsTheyComeAndGo) {
  auto mode_of = [](int i) { return static_cast<LockT>(LOCK_S + i % LOCK_MODE_NUM); };
  for (int n : {12, 48, 49, 120}) {
    SCOPED_TRACE(n);
    TransCtl* a = new_trans();
    TransCtl* b = new_trans();
    // Scattered ids, so that some share their first place in the index.
    std::mt19937_64 rnd(n);
    std::vector<uint64_t> ids(n);
    for (uint64_t& id : ids) id = fresh_id() | (rnd() & 0xffff00000000ULL);
    for (int i = 0; i < n; ++i) ASSERT_EQ(lock_as(a, ids[i], mode_of(i), 0), LOCK_GRANTED);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(n));
    std::vector<bool> gone(n);
    for (int k = 0; k <= n; ++k) {
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(held_mode(a, ids[i]), gone[i] ? LOCK_NONE : mode_of(i)) << "step " << k << ", lock " << i;
      if (k == n) break;
      int i = order[k];
      bind_trans(a);
      ASSERT_EQ(lock(ids[i], mode_of(i), 0), LOCK_HELD);
      if (k % 2) {
        unlock(ids[i], LOCK_X);
      } else {
        LockOwner* o = trans_remove_owner(ids[i]);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(trans_remove_owner(ids[i]), nullptr);
        unlock(o);
      }
      gone[i] = true;
      EXPECT_EQ(lock_as(b, ids[i], LOCK_X, 0), LOCK_GRANTED);
    }
    EXPECT_EQ(a->owner_num, 0);
    // Whole again once empty: a new lock is found, a foreign one is not.
    uint64_t id = fresh_id();
    ASSERT_EQ(lock_as(a, id, LOCK_IX, 0), LOCK_GRANTED);
    EXPECT_EQ(held_mode(a, id), LOCK_IX);
    EXPECT_EQ(held_mode(a, ids[0]), LOCK_NONE);
    EXPECT_EQ(lock_as(a, ids[0], LOCK_S, 0), LOCK_REFUSED);
    free_trans_locks(b);
  }
}

// Threads bound to one transaction: one takes and lets go of locks all the
// time while the others look up locks the transaction holds throughout and
// locks it never takes. Look-ups never miss a held lock nor find a foreign
// one, whatever the changes they overlap.
TEST_F(LockTest, LookUpsOverlappingChangesOfTheSameTransaction) {
  constexpr int kStable = 8, kChurn = 64, kReaders = 3, kRounds = 20000;
  TransCtl* a = new_trans();
  std::vector<uint64_t> stable(kStable), churn(kChurn), foreign(kStable);
  for (uint64_t& id : stable) id = fresh_id();
  for (uint64_t& id : churn) id = fresh_id();
  for (uint64_t& id : foreign) id = fresh_id();
  for (uint64_t id : stable) ASSERT_EQ(lock_as(a, id, LOCK_X, 0), LOCK_GRANTED);
  std::atomic<bool> stop{false};
  std::atomic<long> misses{0}, strays{0}, looks{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.push_back(server_thread([&](ThdScope& rs) {
      bind_trans(a);
      while (!stop) {
        for (uint64_t id : stable) {
          LockOwner* o = trans_get_owner(id);
          if (!o || o->item->id != id) ++misses;
        }
        for (uint64_t id : foreign)
          if (trans_get_owner(id)) ++strays;
        ++looks;
      }
      bind_trans(rs.trans());
    }));
  bind_trans(a);
  std::mt19937 rnd(7);
  std::vector<bool> mine(kChurn);
  int held = 0;
  for (int r = 0; r < kRounds && !HasFailure(); ++r) {
    int i = static_cast<int>(rnd() % kChurn);
    // Stays below what the index takes, so the look-ups use it throughout.
    if (!mine[i] && held < 30) {
      EXPECT_EQ(lock(churn[i], LOCK_X, 0), LOCK_GRANTED);
      mine[i] = true;
      ++held;
    } else if (mine[i]) {
      EXPECT_EQ(held_mode(a, churn[i]), LOCK_X);
      unlock(churn[i], LOCK_X);
      mine[i] = false;
      --held;
    }
  }
  EXPECT_TRUE(eventually([&] { return looks > 100; }));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(strays, 0);
  bind_trans(a);
  for (int i = 0; i < kChurn; ++i) EXPECT_EQ(held_mode(a, churn[i]), mine[i] ? LOCK_X : LOCK_NONE);
}

}  // namespace

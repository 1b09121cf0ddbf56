// Killing transactions from another thread: a session blocked on a row lock
// and one running a long scan are stopped, rolled back and their locks
// released; the refusals (unknown id, autonomous transaction on top, no
// right); and the corpse job, which acts only on its second run over the
// same oldest transaction.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "tests/trans/glock_env.h"
#include "server/mutex_guard.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"

namespace {

std::atomic<uint32_t> next_key{1};
uint64_t fresh_id() { return obj_lock_id(LK_TAB_DATA, 5, next_key++); }

bool active(uint64_t id) {
  MutexGuard g(trans_hash_stripe(id));
  return find_active_trans(id) != nullptr;
}

class KillTest : public ::testing::Test {
 protected:
  ThdScope scope;
  GlockThreads threads{100};
};

// The session's thread works in a transaction of its own (as a request
// handler binds a session's), and unbinds from it when its statement ends.
struct Session {
  std::atomic<uint64_t> trans_id{0};
  std::atomic<int> err{-1};
  std::atomic<bool> started{false};
  std::atomic<bool> may_leave{false};  // set once the kill has returned
  std::thread t;
  template <class F>
  void run(F work) {
    t = server_thread([this, work](ThdScope& s) {
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      trans_id = ctl->id;
      started = true;
      err = error_of(work, ERR_ABORT);
      bind_trans(s.trans());
      // The killer aborts it; the block goes back only after that.
      while (!may_leave) std::this_thread::yield();
      give_back_trans_ctl(ctl);
    });
    while (!started) std::this_thread::yield();
  }
};

TEST_F(KillTest, BlockedAndScanningSessionsStopRollBackAndReleaseTheirLocks) {
  uint64_t row = fresh_id();
  ASSERT_EQ(lock(row, LOCK_X, -1), LOCK_GRANTED);
  begin_trans(false);

  Session blocked;
  uint64_t mine = fresh_id();
  blocked.run([&] {
    lock(mine, LOCK_X, -1);
    lock(row, LOCK_S, -1);  // waits for this thread's lock
  });
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));

  Session scanning;
  std::atomic<long> rows{0};
  scanning.run([&] {
    for (;;) {  // a scan taking a lock per row, as long as it is let run
      uint64_t r = obj_lock_id(LK_TAB_DATA, 6, static_cast<uint32_t>(rows++ % 1000));
      lock(r, LOCK_S, -1);
      unlock(r, LOCK_S);
    }
  });
  ASSERT_TRUE(eventually([&] { return rows > 100; }));

  for (Session* s : {&blocked, &scanning}) {
    uint64_t id = s->trans_id;
    kill_root_trans(id);
    s->may_leave = true;
    s->t.join();
    EXPECT_EQ(s->err.load(), err::ABORT);
    EXPECT_FALSE(active(id));
  }
  // The blocked session's own lock went with its rollback.
  TransCtl* other = take_trans_ctl();
  TransCtl* me = curr_thd()->curr_trans;
  bind_trans(other);
  EXPECT_EQ(lock(mine, LOCK_X, 0), LOCK_GRANTED);
  clean_trans(other);
  bind_trans(me);
  give_back_trans_ctl(other);
  commit_trans(nullptr);
}

// A commit waiting for its remote acknowledgement ends at its wake (here the
// kill's), not at a post some earlier wait left on the thread's semaphore.
TEST_F(KillTest, SyncAckWaitEndsOnlyAtItsWake) {
  std::atomic<Thd*> waiter{nullptr};
  std::atomic<int> result{-1};
  Session s;
  s.run([&] {
    TransCtl* ctl = curr_thd()->curr_trans;
    {
      MutexGuard g(trans_op_lock_of(ctl));
      ctl->want_sync = 1;
    }
    sem_post(&curr_thd()->wait_sema);
    waiter = curr_thd();
    result = wait_sync_finish(ctl);
  });
  ASSERT_TRUE(eventually([&] {
    Thd* t = waiter;
    int posts = 1;
    if (t) sem_getvalue(&t->wait_sema, &posts);
    return t && posts == 0 && wait_state_of(t) == WAIT_SYNC_ACK;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  kill_root_trans(s.trans_id);
  s.may_leave = true;
  s.t.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(s.err.load(), 1);  // the kill's abort, raised by the ended wait
}

// The owner of a transaction ends it or gives its block back while a kill
// of it is bound (a session closing as it is killed). The block stays out of
// the pool until the kill lets go, and the kill aborts only a transaction
// that still runs: one its owner committed first is left as committed.
TEST_F(KillTest, KillRacingTheOwnersEndNeverActsOnABlockGivenBack) {
  struct Case {
    const char* what;
    bool owner_commits;  // the owner ends it before giving the block back
    int aborts;          // the transaction's abort callbacks run
  };
  const Case cases[] = {
      {"open transaction given back", false, 1},
      {"committed by its owner first", true, 0},
  };
  struct Pause {
    ~Pause() { g_kill_bound_hook = nullptr; }
  } pause;
  static std::atomic<int> stage;  // 1 the killer is bound, 2 it may go on
  g_kill_bound_hook = [] {
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stage = 0;
    std::atomic<uint64_t> id{0};
    std::atomic<int> aborts{0};
    std::atomic<bool> owner_bound{false}, given_back{false};
    std::thread owner = server_thread([&](ThdScope& own) {
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      on_trans_abort([](void* n, bool) { ++*static_cast<std::atomic<int>*>(n); }, &aborts);
      id = ctl->id;
      owner_bound = true;
      while (stage != 1) std::this_thread::yield();
      if (c.owner_commits) commit_trans(ctl);
      bind_trans(own.trans());
      give_back_trans_ctl(ctl);
      given_back = true;
    });
    while (!owner_bound) std::this_thread::yield();
    std::atomic<int> kill_err{-1};
    std::thread killer = server_thread([&](ThdScope&) { kill_err = error_of([&] { kill_root_trans(id); }, ERR_ERROR); });
    // The killer binds first (a later stage 1 would overwrite the 2 below
    // and spin forever); the owner then has a while to try giving back.
    for (int i = 0; i < 2000 && stage != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stage.load(), 1) << "the kill never bound";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(given_back) << "pooled while the kill is bound to it";
    stage = 2;
    killer.join();
    owner.join();
    EXPECT_EQ(kill_err.load(), 0);
    EXPECT_FALSE(active(id));
    EXPECT_EQ(aborts.load(), c.aborts);
  }
}

TEST_F(KillTest, RefusalsLeaveTheTransactionRunning) {
  EXPECT_EQ(error_of([] { kill_root_trans(uint64_t{987654321}); }, ERR_ERROR), err::NOT_ROOT_TRANS);

  std::atomic<bool> pushed{false}, done{false};
  std::atomic<uint64_t> outer_id{0};
  std::thread t = server_thread([&](ThdScope&) {
    begin_trans(false);
    outer_id = curr_thd()->curr_trans->id;
    begin_autonomous_trans();
    pushed = true;
    while (!done) std::this_thread::yield();
    pop_autonomous_trans();
    commit_trans(nullptr);
  });
  while (!pushed) std::this_thread::yield();
  EXPECT_EQ(error_of([&] { kill_root_trans(outer_id.load()); }, ERR_ERROR), err::TRANS_NOT_KILLABLE);
  EXPECT_EQ(error_of([&] { kill_trans_checked(outer_id.load()); }, ERR_ERROR), err::NO_AUTH);
  EXPECT_TRUE(active(outer_id));
  done = true;
  t.join();
}

TEST_F(KillTest, RightCheckGuardsTheStatementEntry) {
  struct Reset {
    ~Reset() { g_kill_right_check = nullptr; }
  } reset;
  Session s;
  s.run([] {
    for (;;) {
      uint64_t id = fresh_id();
      lock(id, LOCK_S, -1);
      unlock(id, LOCK_S);
    }
  });
  g_kill_right_check = [] { return false; };
  EXPECT_EQ(error_of([&] { kill_trans_checked(s.trans_id); }, ERR_ERROR), err::NO_AUTH);
  EXPECT_TRUE(active(s.trans_id));
  g_kill_right_check = [] { return true; };
  kill_trans_checked(s.trans_id);
  s.may_leave = true;
  s.t.join();
  EXPECT_EQ(s.err.load(), err::ABORT);
}

TEST_F(KillTest, AnOldTransactionEventKillsIt) {
  init_trans_events();
  Session s;
  s.run([] {
    for (;;) {
      uint64_t id = fresh_id();
      lock(id, LOCK_S, -1);
      unlock(id, LOCK_S);
    }
  });
  uint64_t id = s.trans_id;
  report_old_trans(id);
  process_events();
  bool killed = !active(id);
  if (!killed) kill_root_trans(id);  // the session ends either way
  s.may_leave = true;
  s.t.join();
  EXPECT_TRUE(killed);
  EXPECT_EQ(s.err.load(), err::ABORT);
}

TEST_F(KillTest, CorpseJobEndsTooOldTransactionsOnItsSecondRun) {
  // An abandoned transaction: active, no thread bound.
  TransCtl* me = curr_thd()->curr_trans;
  TransCtl* old = take_trans_ctl();
  bind_trans(old);
  begin_trans(false);
  uint64_t old_id = old->id;
  bind_trans(me);
  // Ids move on past the limit, and a young transaction begins.
  save_trans_id_base(get_trans_id_base() + 0x8000001);
  begin_trans(false);
  uint64_t young = me->id;

  clear_corpse_trans(nullptr);  // sees the oldest for the first time
  EXPECT_TRUE(active(old_id));
  clear_corpse_trans(nullptr);
  EXPECT_FALSE(active(old_id));
  EXPECT_TRUE(active(young));
  commit_trans(nullptr);
  give_back_trans_ctl(old);
}

}  // namespace

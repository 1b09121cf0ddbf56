// Global locks on a single node: the node's cache of grants from the lock
// centre, local grants from it, revokes for another node's request, and
// withdrawn requests; the centre's answers to this node are applied by the
// calling thread, another node's messages arrive on the message thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "tests/trans/glock_env.h"
#include "trans/dlock.h"
#include "trans/glock.h"
#include "trans/glock_centre.h"
#include "trans/glock_msg.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace {

constexpr uint16_t kMe = 1;
constexpr uint16_t kOther = 2;  // a node that only speaks through messages here

std::atomic<uint32_t> next_key{1};
uint64_t fresh_gid() { return obj_lock_id(LK_CATA_OBJ, 7, next_key++); }

uint16_t bit(LockT m) { return static_cast<uint16_t>(1u << m); }

// The modes the centre granted to node on gid.
uint16_t centre_modes(uint16_t node, uint64_t gid) {
  drain_glock_msgs();
  GLockCentreInfo info;
  glock_centre_info(node, gid, &info);
  return info.node_modes;
}

// A message of another node to the centre.
void from_other(GlMsgType type, uint64_t gid, LockT mode) {
  MsgGLock m;
  memset(&m, 0, sizeof m);
  m.h.type = type;
  m.h.src_node = kOther;
  m.h.length = sizeof m;
  m.lock_id = gid | LOCK_GLOBAL_BIT;
  m.mode = mode;
  deliver_glock_msg(&m.h);
  drain_glock_msgs();
}

class GlockTest : public ::testing::Test {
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
  int glock_as(TransCtl* t, uint64_t gid, LockT m, int timeout) {
    bind_trans(t);
    return glock(gid, m, timeout);
  }
  void gunlock_as(TransCtl* t, uint64_t gid, LockT m) {
    bind_trans(t);
    gunlock(gid, m);
  }
  ThdScope scope;
  GlockThreads threads;
  std::vector<TransCtl*> extra;
};

// What one request answers, by what the node caches and what another local
// transaction holds, and how many requests it sent to the centre.
TEST_F(GlockTest, RequestsAreAnsweredFromTheNodesCacheOfGrants) {
  struct Case {
    const char* what;
    LockT cached;  // taken and released by another transaction first
    LockT held;    // held by another local transaction meanwhile
    LockT ask;
    int timeout;
    int expect;
    int requests;
    int centre_after;  // this node's modes at the centre afterwards
  };
  const Case cases[] = {
      {"first S asks the centre", 0, 0, LOCK_S, -1, LOCK_WAITED, 1, bit(LOCK_S)},
      {"S stays cached after release", LOCK_S, 0, LOCK_S, -1, LOCK_GRANTED, 0, bit(LOCK_S)},
      {"second local S needs no request", 0, LOCK_S, LOCK_S, -1, LOCK_GRANTED, 0, bit(LOCK_S)},
      {"cached S does not cover IS", LOCK_S, 0, LOCK_IS, -1, LOCK_WAITED, 1, bit(LOCK_S) | bit(LOCK_IS)},
      {"X went back at its release", LOCK_X, 0, LOCK_X, -1, LOCK_WAITED, 1, bit(LOCK_X)},
      {"local X blocks S without a request", 0, LOCK_X, LOCK_S, 0, LOCK_REFUSED, 0, bit(LOCK_X)},
      {"local S blocks X without a request", 0, LOCK_S, LOCK_X, 20, LOCK_REFUSED, 0, bit(LOCK_S)},
      {"IX stays cached after release", LOCK_IX, 0, LOCK_IX, -1, LOCK_GRANTED, 0, bit(LOCK_IX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t gid = fresh_gid();
    if (c.cached) {
      TransCtl* p = new_trans();
      ASSERT_EQ(glock_as(p, gid, c.cached, -1), LOCK_WAITED);
      gunlock_as(p, gid, c.cached);
    }
    TransCtl* h = new_trans();
    if (c.held) {
      ASSERT_GE(glock_as(h, gid, c.held, -1), LOCK_GRANTED);
    }
    drain_glock_msgs();
    uint64_t before = glock_requests_sent();
    TransCtl* q = new_trans();
    EXPECT_EQ(glock_as(q, gid, c.ask, c.timeout), c.expect);
    EXPECT_EQ(glock_requests_sent() - before, static_cast<uint64_t>(c.requests));
    EXPECT_EQ(centre_modes(kMe, gid), c.centre_after);
    if (c.expect != LOCK_REFUSED) gunlock_as(q, gid, c.ask);
    if (c.held) gunlock_as(h, gid, c.held);
  }
}

// The centre's answers to this node need no message: with the message
// thread stopped, X is granted, goes back at its release, and a second
// local transaction waiting for X gets it after the holder's release.
TEST_F(GlockTest, ThisNodesRequestsAreAnsweredWithoutTheMessageThread) {
  stop_glock_msg_thd();
  uint64_t delivered = glock_msgs_delivered();
  uint64_t gid = fresh_gid();
  auto modes_here = [&] {
    GLockCentreInfo info;
    glock_centre_info(kMe, gid, &info);
    return info.node_modes;
  };
  TransCtl* a = new_trans();
  EXPECT_EQ(glock_as(a, gid, LOCK_X, -1), LOCK_WAITED);
  EXPECT_EQ(modes_here(), bit(LOCK_X));
  std::atomic<int> got{-1};
  std::thread b = server_thread([&](ThdScope&) { got = glock(gid, LOCK_X, -1); });
  ASSERT_TRUE(eventually([&] { return lock_waiters() == 1; }));
  gunlock_as(a, gid, LOCK_X);
  ASSERT_TRUE(eventually([&] { return got.load() >= 0; }));
  b.join();
  EXPECT_EQ(got.load(), LOCK_WAITED);
  EXPECT_EQ(modes_here(), 0);  // b's transaction ended with its thread
  EXPECT_EQ(glock_msgs_delivered(), delivered);
  start_glock_msg_thd();
}

TEST_F(GlockTest, RevokeWaitsForLocalOwnersAndHoldsBackNewRequests) {
  uint64_t gid = fresh_gid();
  TransCtl* a = new_trans();
  ASSERT_EQ(glock_as(a, gid, LOCK_S, -1), LOCK_WAITED);
  // Another node asks for X: it is queued and this node is asked to give
  // back S, which its transaction still holds.
  from_other(MSG_GLOCK_REQ, gid, LOCK_X);
  EXPECT_EQ(centre_modes(kMe, gid), bit(LOCK_S));
  EXPECT_EQ(centre_modes(kOther, gid), 0);
  // While the revoke waits, a new local S request waits too.
  std::atomic<int> got{-1};
  std::thread b = server_thread([&](ThdScope&) { got = glock(gid, LOCK_S, -1); });
  ASSERT_TRUE(eventually([&] { return lock_waiters() == 1; }));
  // The holder releases: S goes back, the other node gets X, and this
  // node's S request is queued behind it at the centre.
  gunlock_as(a, gid, LOCK_S);
  EXPECT_EQ(centre_modes(kOther, gid), bit(LOCK_X));
  EXPECT_EQ(centre_modes(kMe, gid), 0);
  EXPECT_EQ(got.load(), -1);
  // The other node returns X: this node is granted S and its waiter wakes.
  from_other(MSG_GLOCK_RETURN, gid, LOCK_X);
  b.join();
  EXPECT_EQ(got.load(), LOCK_WAITED);
  EXPECT_EQ(centre_modes(kMe, gid), bit(LOCK_S));
}

// NOWAIT (time-out 0) refuses at once, without entering a wait, when
// another local transaction holds a conflicting mode; a refused conversion
// keeps the mode it held.
TEST_F(GlockTest, NoWaitAgainstALocalHolderRefusesWithoutWaiting) {
  struct Case {
    const char* what;
    LockT held;  // by another local transaction
    LockT own;   // held by the asking one first
    LockT ask;
  } cases[] = {
      {"X held, S asked", LOCK_X, LOCK_NONE, LOCK_S},
      {"S held, X asked", LOCK_S, LOCK_NONE, LOCK_X},
      {"IS held, IS converted to X", LOCK_IS, LOCK_IS, LOCK_X},
      {"IX held, IS converted to S", LOCK_IX, LOCK_IS, LOCK_S},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t gid = fresh_gid();
    TransCtl* h = new_trans();
    ASSERT_GE(glock_as(h, gid, c.held, -1), LOCK_GRANTED);
    TransCtl* q = new_trans();
    if (c.own) {
      ASSERT_GE(glock_as(q, gid, c.own, -1), LOCK_GRANTED);
    }
    bind_trans(q);
    curr_thd()->lock_wait_start = -1;  // a wait stamps its start here
    EXPECT_EQ(error_of([&] { EXPECT_EQ(glock(gid, c.ask, 0), LOCK_REFUSED); }, ERR_DLOCK), 0);
    EXPECT_EQ(curr_thd()->lock_wait_start, -1) << "a wait was entered";
    EXPECT_EQ(trans_held_mode(gid | LOCK_GLOBAL_BIT), c.own);
    if (c.own) gunlock(gid, c.own);
    gunlock_as(h, gid, c.held);
  }
}

// A compatible NOWAIT request behind a queued one is refused at once too:
// it would wait for the queue.
TEST_F(GlockTest, NoWaitBehindAQueuedRequestRefusesWithoutWaiting) {
  uint64_t gid = fresh_gid();
  TransCtl* h = new_trans();
  ASSERT_EQ(glock_as(h, gid, LOCK_S, -1), LOCK_WAITED);
  std::atomic<int> got{-1};
  std::thread b = server_thread([&](ThdScope&) { got = glock(gid, LOCK_X, -1); });
  ASSERT_TRUE(eventually([&] { return lock_waiters() == 1; }));
  TransCtl* q = new_trans();
  bind_trans(q);
  curr_thd()->lock_wait_start = -1;
  EXPECT_EQ(glock(gid, LOCK_IS, 0), LOCK_REFUSED);
  EXPECT_EQ(curr_thd()->lock_wait_start, -1) << "a wait was entered";
  gunlock_as(h, gid, LOCK_S);
  b.join();
  EXPECT_EQ(got.load(), LOCK_WAITED);
}

TEST_F(GlockTest, TimedOutRequestIsWithdrawnFromTheCentre) {
  uint64_t gid = fresh_gid();
  from_other(MSG_GLOCK_REQ, gid, LOCK_X);
  ASSERT_EQ(centre_modes(kOther, gid), bit(LOCK_X));
  TransCtl* a = new_trans();
  EXPECT_EQ(glock_as(a, gid, LOCK_S, 0), LOCK_REFUSED);  // waits 10 ms
  drain_glock_msgs();
  GLockCentreInfo info;
  ASSERT_TRUE(glock_centre_info(kOther, gid, &info));
  EXPECT_EQ(info.queued, 0);
  EXPECT_EQ(a->owner_num, 0);
  from_other(MSG_GLOCK_RETURN, gid, LOCK_X);
  EXPECT_FALSE(glock_centre_info(kOther, gid, &info));
}

TEST_F(GlockTest, ConversionKeepsTheHeldModeAndReleaseByUnknownIdChangesNothing) {
  uint64_t gid = fresh_gid();
  TransCtl* a = new_trans();
  ASSERT_EQ(glock_as(a, gid, LOCK_IS, -1), LOCK_WAITED);
  EXPECT_EQ(glock_as(a, gid, LOCK_S, -1), LOCK_CONVERTED);
  EXPECT_EQ(trans_held_mode(gid | LOCK_GLOBAL_BIT), LOCK_S);
  EXPECT_EQ(glock_as(a, gid, LOCK_IS, -1), LOCK_HELD);
  EXPECT_EQ(a->owner_num, 1);
  gunlock(fresh_gid(), LOCK_S);  // not owned: traced only
  EXPECT_EQ(a->owner_num, 1);
  gunlock_as(a, gid, LOCK_X);    // any mode releases the owner
  EXPECT_EQ(a->owner_num, 0);
  EXPECT_EQ(centre_modes(kMe, gid), bit(LOCK_IS) | bit(LOCK_S));
}

// A centre that took over after the old one died knows the grants (its
// mirror copy) but not the requests queued at the dead one: the death
// handling asks every request still unanswered again, and the waiter that
// would otherwise wait for ever is granted.
TEST_F(GlockTest, ARequestTheCentreLostIsAskedAgainAfterANodeDeath) {
  uint64_t gid = fresh_gid();
  from_other(MSG_GLOCK_REQ, gid, LOCK_X);
  ASSERT_EQ(centre_modes(kOther, gid), bit(LOCK_X));
  std::atomic<int> got{-1};
  std::thread b = server_thread([&](ThdScope&) {
    got = glock(gid, LOCK_S, 30000);
    if (got.load() == LOCK_WAITED) gunlock(gid, LOCK_S);
  });
  ASSERT_TRUE(eventually([&] { return lock_waiters() == 1; }));
  drain_glock_msgs();
  release_node_glocks(kMe);  // the queue at the centre is gone
  from_other(MSG_GLOCK_RETURN, gid, LOCK_X);
  usleep(200000);
  EXPECT_EQ(got.load(), -1) << "nothing asks the centre for the waiter's S";
  lock_on_node_dead();
  drain_glock_msgs();
  b.join();
  EXPECT_EQ(got.load(), LOCK_WAITED);
}

// Many threads convert and release the same global ids through the cache
// and the centre; every request ends granted and the table ends balanced.
TEST_F(GlockTest, ConcurrentUseEndsWithNothingHeld) {
  uint64_t ids[3] = {fresh_gid(), fresh_gid(), fresh_gid()};
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int k = 0; k < 6; ++k)
    ts.push_back(server_thread([&, k](ThdScope& s) {
      for (int i = 0; i < 200; ++i) {
        uint64_t id = ids[(i + k) % 3];
        LockT m = (i + k) % 4 == 0 ? LOCK_X : LOCK_S;
        if (glock(id, m, -1) == LOCK_REFUSED) bad++;
        gunlock(id, m);
      }
      if (s.trans()->owner_num != 0) bad++;
    }));
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (uint64_t id : ids) EXPECT_EQ(centre_modes(kMe, id) & bit(LOCK_X), 0);
}

}  // namespace

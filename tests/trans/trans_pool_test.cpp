// The pool of transaction blocks beside the active list: a block given back
// with its transaction still open, or given back twice, leaves both lists
// sound, and blocks taken and given back by many threads while others begin
// and end transactions and walk the active list are never handed to two
// holders at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "server/mutex_guard.h"
#include "tests/support/trans_env.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

TransCtl* of_link(MemLink* l, size_t offset) { return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offset); }

// Walks a circular list from its head, checking each back link; the walk is
// bounded so that a list looping past its head fails instead of hanging.
std::vector<TransCtl*> walk(MemLink* head, size_t offset) {
  std::vector<TransCtl*> out;
  for (MemLink* l = head->next; l != head; l = l->next) {
    if (!l || !l->next || l->next->prev != l) {
      ADD_FAILURE() << "broken link after block " << out.size();
      break;
    }
    if (out.size() == 100000) {
      ADD_FAILURE() << "the list loops without reaching its head";
      break;
    }
    out.push_back(of_link(l, offset));
  }
  return out;
}

std::vector<TransCtl*> pooled_blocks() {
  pthread_mutex_lock(&trans_pool_spin);
  std::vector<TransCtl*> out = walk(&free_trans_list, offsetof(TransCtl, pool_link));
  EXPECT_EQ(out.size(), static_cast<size_t>(free_ctl_num));
  pthread_mutex_unlock(&trans_pool_spin);
  return out;
}

std::vector<TransCtl*> active_blocks() {
  MutexGuard act(trans_act_lock);
  std::vector<TransCtl*> out = walk(&active_trans_list, offsetof(TransCtl, act_link));
  EXPECT_EQ(out.size(), static_cast<size_t>(act_trans_num));
  return out;
}

size_t count_of(const std::vector<TransCtl*>& v, const TransCtl* c) {
  size_t n = 0;
  for (const TransCtl* x : v) n += x == c;
  return n;
}

// Both lists sound and disjoint: no block is pooled twice, nor pooled and
// active at once.
void expect_lists_sound() {
  std::vector<TransCtl*> pool = pooled_blocks(), act = active_blocks();
  std::set<TransCtl*> seen;
  for (TransCtl* c : pool)
    if (!seen.insert(c).second) {
      ADD_FAILURE() << "block " << c->ctl_no << " pooled twice";
      break;
    }
  for (TransCtl* c : act)
    if (seen.count(c)) {
      ADD_FAILURE() << "block " << c->ctl_no << " pooled and active";
      break;
    }
}

enum class Left { Idle, ReadOnly, ReadWrite };

TEST(TransPool, ABlockGivenBackOpenOrTwiceLeavesBothListsSound) {
  struct Case {
    const char* name;
    Left left;
    bool twice;
  };
  const Case cases[] = {
      {"idle, given back twice", Left::Idle, true},
      {"read-only transaction left open", Left::ReadOnly, false},
      {"read-write transaction left open, given back twice", Left::ReadWrite, true},
  };
  ThdScope scope;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TransCtl* b = take_trans_ctl();
    bind_trans(b);
    if (k.left != Left::Idle) begin_trans(k.left == Left::ReadOnly);
    uint64_t id = b->id;
    bind_trans(scope.trans());
    int32_t before = free_ctl_num;
    give_back_trans_ctl(b);
    if (k.twice) give_back_trans_ctl(b);
    EXPECT_EQ(free_ctl_num, before + 1);
    EXPECT_EQ(count_of(active_blocks(), b), 0u);
    EXPECT_EQ(count_of(pooled_blocks(), b), 1u);
    if (id) {
      EXPECT_EQ(get_trans_ctl(id), nullptr);
    }
    expect_lists_sound();

    // Every pooled block, this one among them, serves a transaction again.
    std::vector<TransCtl*> taken;
    for (int32_t n = free_ctl_num; n > 0; n--) taken.push_back(take_trans_ctl());
    EXPECT_EQ(count_of(taken, b), 1u);
    size_t active_before = active_blocks().size();
    for (TransCtl* t : taken) {
      bind_trans(t);
      begin_trans(false);
    }
    EXPECT_EQ(active_blocks().size(), active_before + taken.size());
    for (TransCtl* t : taken) {
      bind_trans(t);
      clean_trans(t);
    }
    bind_trans(scope.trans());
    for (TransCtl* t : taken) give_back_trans_ctl(t);
    expect_lists_sound();
  }
}

TEST(TransPool, BlocksRacingThroughThePoolAreNeverHeldTwice) {
  constexpr int kThreads = 6, kRounds = 300;
  std::mutex held_mu;
  std::set<TransCtl*> held;
  std::atomic<int> twice{0};
  std::atomic<bool> done{false};
  auto hold = [&](TransCtl* c) {
    std::lock_guard<std::mutex> g(held_mu);
    if (!held.insert(c).second) twice++;
  };
  auto release = [&](TransCtl* c) {
    std::lock_guard<std::mutex> g(held_mu);
    held.erase(c);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.push_back(server_thread([&, t](ThdScope& scope) {
      for (int i = 0; i < kRounds; i++) {
        TransCtl* c = take_trans_ctl();
        hold(c);
        bind_trans(c);
        // A read-write transaction holds its row lock: it is ended before
        // the block goes back. A read-only one is also left open for the
        // pool to end.
        bool write = (i + t) % 3 == 0;
        begin_trans(!write);
        bind_trans(scope.trans());
        if (write || i % 2 == 0) {
          bind_trans(c);
          clean_trans(c);
          bind_trans(scope.trans());
        }
        release(c);
        give_back_trans_ctl(c);
      }
    }));
  }
  // Readers of the active list meanwhile, as the transaction views are.
  std::thread viewer = server_thread([&](ThdScope&) {
    while (!done.load()) {
      MemCtx* mem = curr_mem();
      SysTransRow* rows = nullptr;
      sys_trans_rows_maker(mem, &rows);
      if (rows) mc_free(rows);
      int64_t begin_time = 0;
      get_trans_min_xpos(begin_time);
    }
  });
  for (std::thread& th : threads) th.join();
  done = true;
  viewer.join();
  EXPECT_EQ(twice.load(), 0);
  expect_lists_sound();
  for (TransCtl* c : active_blocks()) ADD_FAILURE() << "block " << c->ctl_no << " left active, id " << c->id;
}

}  // namespace

// A major copy and its replica on one node: the changes the major copy's
// senders post are recorded and delivered to this node's apply lines, which
// the test steps itself (drain_lines) or a LineStepper thread steps while a
// wait for the copies runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "cluster/local_cluster.h"
#include "storage/dsync.h"
#include "storage/store.h"
#include "storage/remote_call.h"
#include "tests/support/test_thd.h"
#include "trans/dsync_apply.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace mirror_loop {

struct Sent {
  uint16_t node;
  std::vector<uint8_t> bytes;
  const MsgSync* head() const { return reinterpret_cast<const MsgSync*>(bytes.data()); }
  int code() const { return sync_code_of(head()); }
  bool answer() const { return sync_answer_wanted(head()); }
};

inline std::vector<Sent>& sent() {
  static std::vector<Sent> v;
  return v;
}

inline void record_post(uint16_t node, const uint8_t* msg, uint32_t len) {
  sent().push_back({node, std::vector<uint8_t>(msg, msg + len)});
  if (node == my_node_id()) deliver_dsync_data(msg, len);
}

// Applies everything queued, line by line.
inline void drain_lines() {
  for (bool any = true; any;) {
    any = false;
    for (int i = 0; i < dsync_line_num(); i++)
      while (dsync_line_step(i, 0)) any = true;
  }
}

// Makes this node a one-node cluster whose apply lines (4, not stepped)
// receive the changes of `major` for its replica `rep`, applied outside the
// major copy's mutexes as a copy node applies them. Returns the hooks the
// caller gives back (and clears major->mirror_nid[0]) when done.
inline DsyncHooks follow_on_this_node(Store* major, Store* rep) {
  set_single_node_cluster();
  init_dsync_lines(4, false);
  DsyncHooks saved = g_dsync_hooks;
  g_dsync_hooks = DsyncHooks{};
  g_dsync_hooks.post = [](uint16_t, const uint8_t* msg, uint32_t len) { deliver_dsync_data(msg, len); };
  major->mirror_nid[0] = my_node_id();
  major->mirror_sto[0] = store_number(rep);
  return saved;
}

// A thread stepping every apply line, with a transaction of its own as an
// apply thread has, until it is destroyed.
class LineStepper {
 public:
  LineStepper()
      : t_([this] {
          qvtest::ThdScope scope;
          TransCtl* own = take_trans_ctl();
          scope.thd().own_trans = own;
          bind_trans(own);
          while (!stop_.load())
            for (int i = 0; i < dsync_line_num(); i++) dsync_line_step(i, 1);
          bind_trans(nullptr);
          clean_trans(own);
          give_back_trans_ctl(own);
        }) {}
  ~LineStepper() {
    stop_ = true;
    t_.join();
  }
  LineStepper(const LineStepper&) = delete;
  LineStepper& operator=(const LineStepper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// Posts to the loop and this node's lines (not stepped) for one test.
class Loop {
 public:
  Loop() {
    register_dsync_hooks();
    saved_ = g_dsync_hooks;
    g_dsync_hooks.post = record_post;
    init_dsync_lines(32, false);
    sent().clear();
  }
  ~Loop() {
    g_dsync_hooks = saved_;
    sent().clear();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

 private:
  DsyncHooks saved_{};
};

}  // namespace mirror_loop

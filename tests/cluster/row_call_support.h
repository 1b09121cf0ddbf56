// Pieces of the row call tests: a thread context with its own transaction
// block, bound as current (the heap fixture names qvtest::ThdScope as
// ThdScope, so the transaction tests' scope cannot be used beside it),
// probe keys of CHAR items, the remote-transaction lines of a process and
// call bodies written as bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "cluster/clu_body.h"
#include "tests/cluster/body_bytes.h"
#include "trans/trans_proxy.h"

#include "storage/index_key.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/type_ids.h"

class TransThd {
 public:
  TransThd() {
    qvtest::start_lock_runtime();
    ensure_shared_redo();
    ctl_ = take_trans_ctl();
    scope_.thd().own_trans = ctl_;
    bind_trans(ctl_);
  }
  ~TransThd() {
    bind_trans(ctl_);
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
  }
  TransThd(const TransThd&) = delete;
  TransThd& operator=(const TransThd&) = delete;
  TransCtl* trans() { return ctl_; }

 private:
  qvtest::ThdScope scope_;
  TransCtl* ctl_;
};

struct ProbeKey {
  std::vector<uint8_t> mem;
  Key* key;
  explicit ProbeKey(const std::vector<QVVar>& vals) : mem(sizeof(Key) + sizeof(KeyItem) * vals.size()) {
    key = reinterpret_cast<Key*>(mem.data());
    key->count = static_cast<int32_t>(vals.size());
    for (size_t i = 0; i < vals.size(); i++) key->items[i] = KeyItem{TYPE_CHAR, 0, vals[i]};
  }
};

// Runs the remote-transaction lines of this process until it goes.
class RtransLines {
 public:
  RtransLines() {
    init_trans_proxy(64, 2, false);
    for (int i = 0; i < rtrans_line_num(); i++)
      threads_.emplace_back([this, i] {
        TransThd thd;
        while (!stop_) rtrans_line_step(i, 20);
      });
  }
  ~RtransLines() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  RtransLines(const RtransLines&) = delete;
  RtransLines& operator=(const RtransLines&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

using wire_bytes::body_of;

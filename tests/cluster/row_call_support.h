// Pieces of the row call tests: a thread context with its own transaction
// block, bound as current (the heap fixture names qvtest::ThdScope as
// ThdScope, so the transaction tests' scope cannot be used beside it), and
// probe keys of CHAR items.
#pragma once

#include <cstdint>
#include <vector>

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

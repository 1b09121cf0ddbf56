// A thread context with its own transaction block, bound as current, for the
// row call tests (whose heap fixture names qvtest::ThdScope as ThdScope, so
// the transaction tests' scope cannot be used beside it).
#pragma once

#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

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

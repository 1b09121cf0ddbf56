// A transaction lock held for a scope, for storage code that must not keep
// a lock to the transaction's end. Raises what the lock call raises.
#pragma once

#include <cstdint>

#include "storage/trans_hooks.h"

// Waits without limit. On leaving, the mode the transaction held before
// comes back (nothing held: released), so a lock the transaction keeps to
// its end is never dropped here.
class ScopedTransLock {
 public:
  ScopedTransLock(uint64_t id, LockT mode) : id_(id) {
    prev_ = trans_held_mode(id_);
    lock(id_, mode, -1);
  }
  ~ScopedTransLock() {
    LockT held = trans_held_mode(id_);
    if (held == LOCK_NONE) return;
    if (prev_ == LOCK_NONE)
      unlock(id_, held);
    else if (held != prev_)
      degrade_lock(id_, prev_);
  }
  ScopedTransLock(const ScopedTransLock&) = delete;
  ScopedTransLock& operator=(const ScopedTransLock&) = delete;

 private:
  uint64_t id_;
  LockT prev_;
};

// Scoped hold of a pthread mutex: locked for the guard's lifetime (or until
// release), unlocked on every exit, exceptions included. The hold counts as
// shared for the fault policy (server/fault.h).
#pragma once

#include <pthread.h>

#include "server/fault.h"

class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_(m) {
    pthread_mutex_lock(m_);
    ++shared_holds;
  }
  ~MutexGuard() {
    if (m_) unlock();
  }
  // Unlocks before the end of the scope; the destructor then does nothing.
  void release() {
    if (m_) unlock();
    m_ = nullptr;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  void unlock() {
    --shared_holds;
    pthread_mutex_unlock(m_);
  }
  pthread_mutex_t* m_;
};

// Scoped hold of a pthread read-write lock, shared or exclusive.
class RwLockGuard {
 public:
  enum Mode { READ, WRITE };
  RwLockGuard(pthread_rwlock_t* l, Mode mode) : l_(l) {
    if (mode == WRITE) pthread_rwlock_wrlock(l_);
    else pthread_rwlock_rdlock(l_);
    ++shared_holds;
  }
  ~RwLockGuard() {
    --shared_holds;
    pthread_rwlock_unlock(l_);
  }
  RwLockGuard(const RwLockGuard&) = delete;
  RwLockGuard& operator=(const RwLockGuard&) = delete;

 private:
  pthread_rwlock_t* l_;
};

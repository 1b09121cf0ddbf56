// Mutexes and their one scoped guard. MutexGuard holds a pthread mutex for
// its lifetime (or until release), unlocking on every exit, exceptions
// included; the hold counts as shared for the fault policy (server/fault.h).
// QvMutex is a pthread mutex that clang's thread-safety analysis knows:
// fields it guards are declared QV_GUARDED_BY, functions that need it
// QV_REQUIRES, and clang -Wthread-safety checks every access.
#pragma once

#include <pthread.h>

#include <mutex>

#include "server/fault.h"

#if defined(__clang__)
#define QV_TSA(x) __attribute__((x))
#else
#define QV_TSA(x)
#endif
#define QV_CAPABILITY(name) QV_TSA(capability(name))
#define QV_SCOPED_CAPABILITY QV_TSA(scoped_lockable)
#define QV_GUARDED_BY(m) QV_TSA(guarded_by(m))
#define QV_ACQUIRE(...) QV_TSA(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_TSA(release_capability(__VA_ARGS__))
#define QV_REQUIRES(...) QV_TSA(requires_capability(__VA_ARGS__))
// Code the analysis cannot follow (start-up before any other thread runs).
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_TSA(no_thread_safety_analysis)

class QV_CAPABILITY("mutex") QvMutex {
 public:
  void lock() QV_ACQUIRE() { pthread_mutex_lock(&m_); }
  void unlock() QV_RELEASE() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t* native() { return &m_; }

 private:
  pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// Stands for the plain pthread mutexes in the analysis, which does not
// track them; declared only, never locked.
extern QvMutex untracked_mutex;

class QV_SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) QV_TSA(locks_excluded(untracked_mutex)) : m_(m) {
    pthread_mutex_lock(m_);
    ++shared_holds;
  }
  explicit MutexGuard(QvMutex& m) QV_ACQUIRE(m) : MutexGuard(m.native()) {}
  // Takes over a hold the caller already has (a pthread_mutex_trylock that
  // succeeded).
  MutexGuard(pthread_mutex_t* m, std::adopt_lock_t) QV_TSA(locks_excluded(untracked_mutex)) : m_(m) { ++shared_holds; }
  ~MutexGuard() QV_RELEASE() {
    if (m_) unlock();
  }
  // Unlocks before the end of the scope; the destructor then does nothing.
  // (The analysis counts a QvMutex held until the scope ends.)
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

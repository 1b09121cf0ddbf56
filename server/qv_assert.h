// QV_ASSERT(cond): a stated precondition or state rule checked in the
// checked builds (sanitizers, QV_CHECKED defined) and compiled away in
// release. A failed check writes the condition and its place to stderr and
// aborts: a broken invariant is a bug, never an error for the caller.
#pragma once

#include <pthread.h>
#include <unistd.h>

[[noreturn]] void qv_assert_fail(const char* cond, const char* file, int line);

#ifdef QV_CHECKED
#define QV_ASSERT(cond) ((cond) ? (void)0 : qv_assert_fail(#cond, __FILE__, __LINE__))
#else
#define QV_ASSERT(cond) ((void)sizeof(!(cond)))
#endif

// Whether the calling thread holds m (glibc records the owner of every mutex
// kind). Only for checks. The thread id is read once per thread: the checks
// sit on hot latch paths.
inline bool mutex_held_by_me(const pthread_mutex_t* m) {
  static thread_local const pid_t me = gettid();
  return m->__data.__owner == me;
}

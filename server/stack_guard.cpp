// Per-thread stack floor for check_stack().
#include "server/stack_guard.h"

#include <pthread.h>

#include "server/err_no.h"
#include "server/error.h"

namespace stack_guard {

thread_local constinit uintptr_t t_floor = kUnset;

const char* floor_of(const char* low, size_t size) {
  size_t reserve = size / 8 > RESERVE_MIN ? size / 8 : RESERVE_MIN;
  if (reserve > size / 2) reserve = size / 2;
  return low + reserve;
}

namespace {

// The calling thread's floor from its stack base and size. pthread_getattr_np
// reports the main thread's stack too (from its mapping and the stack
// limit); a thread whose stack cannot be read gets no guard (floor 0).
uintptr_t thread_floor() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attr);
  }
  return low != nullptr && size != 0 ? reinterpret_cast<uintptr_t>(floor_of(static_cast<const char*>(low), size)) : 0;
}

}  // namespace

void below_floor(uintptr_t here) {
  if (t_floor == kUnset) t_floor = thread_floor();
  if (here >= t_floor) return;
  qv_raise(ERR_ERROR, err::FUNC_STACK_OV);
  throw_ex(ERR_ERROR, err::FUNC_STACK_OV);  // qv_raise at level 3 always throws
}

}  // namespace stack_guard

// Per-thread stack floor for check_stack().
#include "server/stack_guard.h"

#include <pthread.h>

#include "server/err_no.h"
#include "server/error.h"

namespace stack_guard {

thread_local const char* t_floor = nullptr;

const char* floor_of(const char* low, size_t size) {
  size_t reserve = size / 8 > RESERVE_MIN ? size / 8 : RESERVE_MIN;
  if (reserve > size / 2) reserve = size / 2;
  return low + reserve;
}

void init_floor() {
  // pthread_getattr_np reports the main thread's stack too (from its mapping
  // and the stack limit); a thread whose stack cannot be read gets no guard.
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attr);
  }
  t_floor = low != nullptr && size != 0 ? floor_of(static_cast<const char*>(low), size)
                                        : reinterpret_cast<const char*>(1);
}

void raise_overflow() {
  qv_raise(ERR_ERROR, err::FUNC_STACK_OV);
  throw_ex(ERR_ERROR, err::FUNC_STACK_OV);  // qv_raise at level 3 always throws
}

}  // namespace stack_guard

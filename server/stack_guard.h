// Stack depth guard for recursive walks over user-built trees (expressions,
// query blocks, set-operation trees, plans). Each recursive step calls
// check_stack(): one pointer compare against the calling thread's floor,
// which lies a reserve above the real end of its stack, so that raising the
// error, unwinding and the non-recursive work below the last check still fit.
// The floor is computed once per thread from the thread's stack base and
// size (main thread and launched threads alike; see stack_floor_init).
#pragma once

#include <cstddef>

namespace stack_guard {
// Lowest frame address a recursive step may run at; null until computed.
extern thread_local const char* t_floor;
// Bytes kept free below the floor (at least; an eighth of a large stack).
constexpr size_t RESERVE_MIN = 256 * 1024;
// Computes t_floor for the calling thread from its stack base and size.
void init_floor();
// Raises error 6 (ERR_FUNC_STACK_OV, "运行栈溢出"), level 3.
[[noreturn]] void raise_overflow();
// The floor of a stack of `size` bytes whose lowest address is `low`.
const char* floor_of(const char* low, size_t size);
}  // namespace stack_guard

// Raises error 6 (level 3) when the calling thread is near the end of its
// stack. Stacks grow downwards on every platform the server builds for.
inline void check_stack() {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (stack_guard::t_floor == nullptr) [[unlikely]]
    stack_guard::init_floor();
  if (here < stack_guard::t_floor) [[unlikely]]
    stack_guard::raise_overflow();
}

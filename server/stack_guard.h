// Stack depth guard for recursive walks over user-built trees (expressions,
// query blocks, set-operation trees, plans). Each recursive step calls
// check_stack(): one compare of the frame address against the calling
// thread's floor, which lies a reserve above the real end of its stack, so
// that raising the error, unwinding and the non-recursive work below the
// last check still fit. The floor is computed on a thread's first check
// from its stack base and size (main thread and launched threads alike);
// until then it is kUnset, above every address, so that the one compare
// also finds the thread without a floor. The evaluator checks once per
// node per row: the check is kept to a thread-local load and a compare
// (the floor is constant-initialised, so no thread-local initialiser is
// looked up on the way).
#pragma once

#include <cstddef>
#include <cstdint>

namespace stack_guard {
// A floor not yet computed.
inline constexpr uintptr_t kUnset = UINTPTR_MAX;
// Lowest frame address a recursive step may run at; kUnset until computed.
extern thread_local constinit uintptr_t t_floor;
// Bytes kept free below the floor (at least; an eighth of a large stack).
constexpr size_t RESERVE_MIN = 256 * 1024;
// A frame at `here` below t_floor: computes the floor when it is unset,
// then raises error 6 (ERR_FUNC_STACK_OV, "运行栈溢出", level 3) when
// `here` is below it.
void below_floor(uintptr_t here);
// The floor of a stack of `size` bytes whose lowest address is `low`.
const char* floor_of(const char* low, size_t size);
}  // namespace stack_guard

// Raises error 6 (level 3) when the calling thread is near the end of its
// stack. Stacks grow downwards on every platform the server builds for. The
// stack pointer is read directly where the platform allows: asking for the
// frame address would make every checking function set up a frame pointer.
inline void check_stack() {
  uintptr_t here;
#if defined(__x86_64__)
  asm("mov %%rsp, %0" : "=r"(here));
#elif defined(__aarch64__)
  asm("mov %0, sp" : "=r"(here));
#else
  here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  if (here < stack_guard::t_floor) [[unlikely]]
    stack_guard::below_floor(here);
}

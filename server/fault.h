// The fault policy's view of a thread. A hardware fault (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE) ends the process after its trace, so that the watchdog
// restarts it and recovery repairs what the faulting thread left half done;
// it becomes an error only inside a fault fence while the thread holds
// nothing shared. The crash handler reads the counters below, so every field
// is a plain thread-local word written only by its own thread.
#pragma once

#include <csetjmp>
#include <utility>

// Shared things the calling thread holds or is changing beyond its
// held-resource stack (Thd::held): mutexes taken through MutexGuard and
// changes of shared state marked by SharedChange.
extern thread_local int shared_holds;

// Marks a change of shared state that a fault must not leave half done.
struct SharedChange {
  SharedChange() { ++shared_holds; }
  ~SharedChange() { --shared_holds; }
  SharedChange(const SharedChange&) = delete;
  SharedChange& operator=(const SharedChange&) = delete;
};

// A return point for a fault of the calling thread.
struct FaultFence {
  sigjmp_buf env;
  FaultFence* outer;
};
extern thread_local FaultFence* fault_fence;

// Raises the level-7 error of a fault caught by a fence (2, or 3 for SIGILL)
// and records the event; called after the jump, outside the handler.
[[noreturn]] void raise_fault_error(int sig);

// Runs f so that a fault inside it raises a level-7 error instead of ending
// the process, provided the thread then holds nothing shared: an empty
// held-resource stack and no shared hold. f works on memory of its own and
// takes shared mutexes only through MutexGuard; the signal mask is restored
// by the jump, so the fault's signal is armed again afterwards.
template <class F>
void run_fenced(F&& f) {
  FaultFence fence;
  fence.outer = fault_fence;
  if (int sig = sigsetjmp(fence.env, 1)) {
    fault_fence = fence.outer;
    raise_fault_error(sig);
  }
  fault_fence = &fence;
  try {
    std::forward<F>(f)();
  } catch (...) {
    fault_fence = fence.outer;
    throw;
  }
  fault_fence = fence.outer;
}

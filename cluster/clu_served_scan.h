// A scan that a pipe service runs for one request: built in the request's
// memory, its workspace there too, measured from the thread's workspace
// counter that reading the request's expressions advanced.
#pragma once

#include <cstddef>
#include <new>

#include "query/scan.h"
#include "server/mem.h"
#include "server/thd.h"

namespace pipe_serve {

constexpr int WORKSPACE_ALIGN = 16;

// The scan's workspace and its init; stop and clean run however the
// service ends.
class ServedScan {
 public:
  explicit ServedScan(Scan* s) : s_(s) {
    auto size = static_cast<size_t>(curr_thd()->ws_counter + 8 + WORKSPACE_ALIGN - 1) & ~size_t{WORKSPACE_ALIGN - 1};
    ws_ = static_cast<char*>(mc_alloc0(curr_mem(), size));
    try {
      s_->init(ws_);
    } catch (...) {
      s_->stop(ws_);
      s_->clean(ws_);
      throw;
    }
  }
  ~ServedScan() {
    s_->stop(ws_);
    s_->clean(ws_);
  }
  ServedScan(const ServedScan&) = delete;
  ServedScan& operator=(const ServedScan&) = delete;
  char* ws() const { return ws_; }

 private:
  Scan* s_;
  char* ws_ = nullptr;
};

// An object of the request's memory, freed with it (its destructor never
// runs).
template <class T, class... A>
T* build_in(MemCtx* m, A... args) {
  return new (mc_alloc0(m, sizeof(T))) T(args...);
}

}  // namespace pipe_serve

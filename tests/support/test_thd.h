// A thread context for unit tests: a zeroed Thd installed as the calling
// thread's curr_thd() for the lifetime of the object, with its own 64 KB
// context (thd_mem) as current memory context.
#pragma once

#include "server/thd.h"

namespace qvtest {

class ThdScope {
 public:
  ThdScope();
  ~ThdScope();
  ThdScope(const ThdScope&) = delete;
  ThdScope& operator=(const ThdScope&) = delete;
  Thd& thd() { return *thd_; }

 private:
  Thd* thd_;
  Thd* saved_;
};

}  // namespace qvtest

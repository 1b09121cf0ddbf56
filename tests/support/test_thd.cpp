// Installs a zeroed Thd as the calling thread's context for a test.
#include "tests/support/test_thd.h"

#include <new>

namespace qvtest {

ThdScope::ThdScope() {
  saved_ = curr_thd();
  thd_ = new Thd{};
  init_bin_mem(&thd_->thd_mem, 64 * 1024, false, nullptr);
  thd_->cur_mem = &thd_->thd_mem.head;
  thd_->cleanup_list.next = thd_->cleanup_list.prev = &thd_->cleanup_list;
  pthread_setspecific(_curr_thd_key, thd_);
}

ThdScope::~ThdScope() {
  pthread_setspecific(_curr_thd_key, saved_);
  thd_->thd_mem.head.clear(&thd_->thd_mem.head);
  delete thd_;
}

}  // namespace qvtest

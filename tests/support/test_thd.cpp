// Installs a zeroed Thd as the calling thread's context for a test.
#include "tests/support/test_thd.h"

#include <new>

namespace qvtest {

namespace {
pthread_once_t key_once = PTHREAD_ONCE_INIT;
void make_key() {
  // The server creates the key at start-up; a test binary has to do it itself.
  if (pthread_getspecific(_curr_thd_key) == nullptr) pthread_key_create(&_curr_thd_key, nullptr);
}
}  // namespace

ThdScope::ThdScope() {
  pthread_once(&key_once, make_key);
  saved_ = curr_thd();
  thd_ = new Thd{};
  thd_->cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, thd_);
}

ThdScope::~ThdScope() {
  pthread_setspecific(_curr_thd_key, saved_);
  delete thd_;
}

}  // namespace qvtest

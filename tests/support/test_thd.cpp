// Installs a zeroed Thd as the calling thread's context for a test.
#include "tests/support/test_thd.h"

#include <new>

namespace qvtest {

namespace {
pthread_once_t key_once = PTHREAD_ONCE_INIT;
void make_key() {
  // The server creates the key at start-up; a test binary has to do it itself.
  // Never test an uncreated key: key 0 may belong to a library (the sanitizer
  // runtime), whose value setspecific would then overwrite.
  pthread_key_create(&_curr_thd_key, nullptr);
}
}  // namespace

ThdScope::ThdScope() {
  pthread_once(&key_once, make_key);
  saved_ = curr_thd();
  thd_ = new Thd{};
  // Like a server thread's context: its own context is usable (error code
  // queues parse errors there), the current one is the global context.
  init_bin_mem(&thd_->thd_mem, 65536, false, nullptr);
  thd_->cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, thd_);
}

ThdScope::~ThdScope() {
  pthread_setspecific(_curr_thd_key, saved_);
  thd_->thd_mem.head.clear(&thd_->thd_mem.head);
  delete thd_;
}

}  // namespace qvtest

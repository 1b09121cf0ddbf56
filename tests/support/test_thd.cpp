// Installs a zeroed Thd as the calling thread's context for a test.
#include "tests/support/test_thd.h"

#include <unistd.h>

#include <chrono>
#include <new>

namespace qvtest {

ThdScope::ThdScope() {
  // Kept so that scopes can nest: the destructor reinstalls whatever context the thread had
  // before.
  saved_ = curr_thd();
  thd_ = new Thd{};
  init_bin_mem(&thd_->thd_mem, 64 * 1024, false, nullptr);
  thd_->cur_mem = &thd_->thd_mem.head;
  // An empty circular list points at itself; the zeroed Thd would leave null links.
  thd_->cleanup_list.next = thd_->cleanup_list.prev = &thd_->cleanup_list;
  pthread_mutex_init(&thd_->wait_mutex, nullptr);
  sem_init(&thd_->wait_sema, 0, 0);
  pthread_setspecific(_curr_thd_key, thd_);
}

ThdScope::~ThdScope() {
  // Uninstalled first, so curr_thd() no longer returns this Thd while it is torn down.
  pthread_setspecific(_curr_thd_key, saved_);
  thd_->thd_mem.head.clear(&thd_->thd_mem.head);
  sem_destroy(&thd_->wait_sema);
  pthread_mutex_destroy(&thd_->wait_mutex);
  delete thd_;
}

bool eventually(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    usleep(1000);
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

int wait_state_of(Thd* t) {
  pthread_mutex_lock(&t->wait_mutex);
  // The :: matters: unqualified, this would call itself with wait_mutex already held.
  int s = ::wait_state_of(t);
  pthread_mutex_unlock(&t->wait_mutex);
  return s;
}

}  // namespace qvtest

// A server thread with its own transaction block, for tests that need
// several concurrent transactions: steps posted to it run in order on that
// thread under its transaction.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace qvtest {

// A server thread with its own transaction block that runs posted steps in
// order; run() waits for the step, post() does not.
class Session {
 public:
  explicit Session(int iso = ISO_READ_COMMITTED) : iso_(iso), t_([this] { loop(); }) {}
  ~Session() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  std::future<void> post(std::function<void()> f) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(f));
    auto fut = task->get_future();
    {
      std::lock_guard<std::mutex> g(m_);
      q_.push_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return fut;
  }
  void run(std::function<void()> f) { post(std::move(f)).get(); }
  void begin() {
    run([this] {
      ctl_->iso_level = iso_;
      begin_trans(false);
    });
  }
  void commit() {
    run([] { commit_trans(nullptr); });
  }
  uint64_t id() const { return ctl_->id; }

 private:
  void loop() {
    qvtest::ThdScope scope;
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return stop_ || !q_.empty(); });
        if (q_.empty()) break;
        f = std::move(q_.front());
        q_.pop_front();
      }
      f();
    }
    if (ctl_->active) clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
  }

  int iso_;
  TransCtl* ctl_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::thread t_;
};

}  // namespace qvtest

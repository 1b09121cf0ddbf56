// Ends the test program when not disarmed within two minutes: a stall then
// fails the suite instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qvtest {

class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : dog_([this, what] {
          std::unique_lock<std::mutex> g(mu_);
          if (!cv_.wait_for(g, std::chrono::minutes(2), [this] { return done_; })) {
            fprintf(stderr, "%s: still running after 120 s\n", what);
            abort();
          }
        }) {}
  ~Watchdog() { disarm(); }
  void disarm() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_one();
    if (dog_.joinable()) dog_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread dog_;
};

}  // namespace qvtest

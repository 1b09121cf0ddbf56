// Every type test runs with a thread context installed, as code on a server
// thread does: errors are recorded in it and cells grow in its context.
#include <gtest/gtest.h>

#include "tests/support/test_thd.h"

namespace {

class ThdEnv : public ::testing::Environment {
 public:
  void SetUp() override { scope_ = new qvtest::ThdScope; }
  void TearDown() override { delete scope_; }

 private:
  qvtest::ThdScope* scope_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const thd_env =
    ::testing::AddGlobalTestEnvironment(new ThdEnv);

}  // namespace

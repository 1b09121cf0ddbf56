// Every test of the value routines runs on a thread with a context, as
// server code always does: the routines find curr_mem() through it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_thd.h"

namespace {

class ThdEnv : public ::testing::Environment {
 public:
  void SetUp() override { scope_ = std::make_unique<qvtest::ThdScope>(); }
  void TearDown() override { scope_.reset(); }

 private:
  std::unique_ptr<qvtest::ThdScope> scope_;
};

[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new ThdEnv);

}  // namespace

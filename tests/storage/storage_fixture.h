// Shared set-up of the storage tests: a Thd for every test thread, and a
// small real system (temporary directory, one space of datafiles, the buffer
// cache and the write-back with its thread).
#pragma once

#include "tests/support/test_thd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/error.h"
#include "server/thd.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"

// Gives the calling thread a zeroed Thd for its lifetime.
using qvtest::ThdScope;

// Error number of what f raised, or 0.
using cells::raised;

class StorageTest : public ::testing::Test {
 protected:
  // One space of files of the given block counts; cache of cache_mb MB in one group.
  void open_system(std::vector<int> file_blocks, int cache_mb = 8, bool aio = true);
  void TearDown() override;
  // Space id of the test space.
  int space() const { return space_id_; }
  // A file of the test's folder, named by its path, which is also the
  // database path storage is given (the folder is mapped as itself).
  std::string path(const std::string& rel) const {
    qvtest::mount_dir(dir_.path());
    return dir_ / rel;
  }

  ThdScope thd_;
  qvtest::TempDir dir_;
  Tablespace* ts_ = nullptr;
  int space_id_ = 5;
  std::thread wb_;
  std::atomic<bool> wb_run_{false};
  bool up_ = false;
};

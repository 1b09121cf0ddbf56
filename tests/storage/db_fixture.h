// A small real node database for the control-file, tablespace, store and
// heap tests: a temporary working directory with the logical folders, the
// buffer cache with a write-back thread, a fresh control file and the
// program's shared redo log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "storage/datafile.h"
#include "tests/support/test_dir.h"
#include "tests/storage/storage_fixture.h"  // raised()
#include "tests/support/test_thd.h"

struct Tablespace;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // One-file space of mb MB at /<folder>/<name>.DBF; max_mb -1 unlimited.
  Tablespace* make_space(const char* name, int kind, int mb, int max_mb = -1);
  // LSYS1 (64 MB) and the store records of a new database, then a checkpoint.
  void make_store_db();
  // Every dirty block written; the redo start moves to the end of the log,
  // so the log's barrier counts from here.
  void checkpoint();
  // A thread that checkpoints whenever the small test log reaches its
  // barrier, as the server's system thread does, until stop_checkpoints()
  // (TearDown stops it too; a fixture that frees what the thread's
  // checkpoints touch stops it first).
  void start_checkpoints();
  void stop_checkpoints();
  std::string os(const std::string& rel) const { return dir_ / rel; }

  qvtest::ThdScope thd_;
  qvtest::TempDir dir_;
  std::string old_cwd_;
  std::thread wb_;
  std::atomic<bool> wb_run_{false};
  std::thread ckpt_;
  std::atomic<bool> ckpt_run_{false};
};

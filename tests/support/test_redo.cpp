// A shared redo log for test programs.
#include "tests/support/test_redo.h"

#include <cstdlib>
#include <mutex>

#include "server/config.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"
#include "trans/redo_log.h"

void start_shared_redo() {
  // Lives as long as the program; its folder goes at exit, so that every
  // test process does not leave its log behind.
  static qvtest::TempDir* dir = [] {
    auto* d = new qvtest::TempDir;
    atexit([] { delete dir; });
    return d;
  }();
  g_redo_dir = qvtest::mount_dir(dir->path());
  g_def_redo_file_size = 1;
  g_log_archive_mode = 0;
  g_exit_when_redo_err = false;
  create_redo_log();
}

void ensure_shared_redo() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_xlog_buff_mem = 2;
    init_redo_mgr();
    start_shared_redo();
  });
}

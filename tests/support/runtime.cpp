// One-time runtime set-up of test and benchmark programs.
#include "tests/support/runtime.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <deque>
#include <mutex>

#include "catalog/cata_dir.h"
#include "server/mem.h"
#include "server/thread.h"
#include "tests/support/test_dir.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace qvtest {

void init_runtime() {
  init_thd_keys();
  init_thd_mgr();
  init_spins();
  init_mem_mgr();
  load_test_mounts();
}

void init_lock_runtime(int lock_slots) {
  init_runtime();
  init_trans_mgr(0);
  init_lock_mgr(lock_slots);
}

void start_runtime() {
  static std::once_flag once;
  std::call_once(once, [] { init_runtime(); });
}

void start_lock_runtime(int lock_slots) {
  static std::once_flag once;
  std::call_once(once, [lock_slots] {
    start_runtime();
    init_trans_mgr(0);
    init_lock_mgr(lock_slots);
  });
}

namespace {
std::atomic<bool> mounts_loaded{false};
}  // namespace

void load_test_mounts() {
  {
    // A test folder: should the process die before it goes, the next test
    // process removes it.
    TempDir top;
    mkdir((top / "BIN").c_str(), 0700);
    mkdir((top / "SETUP").c_str(), 0700);
    // An existing, empty file replaces whatever map an earlier test loaded; a
    // file made by the load itself would leave that map in place.
    if (FILE* f = fopen((top / "SETUP/mount.ini").c_str(), "wb")) fclose(f);
    load_mount_info((top / "BIN").c_str());
  }
  // The file is gone: these mappings, and later ones, stay in memory only.
  for (int i = 0; i < kStdDirNum; i++) add_mount(kStdDirs[i].db_path, kStdDirs[i].default_folder);
  mounts_loaded = true;
}

const char* mount_dir(const std::string& folder) {
  static std::mutex lock;
  static std::deque<std::string> names;
  std::lock_guard<std::mutex> g(lock);
  if (!mounts_loaded) load_test_mounts();
  char buf[PATH_MAX];
  const char* abs = folder.c_str();
  if (folder[0] != '/' && !(abs = realpath(folder.c_str(), buf))) abort();
  // A forked child reloads the map: the mapping is checked there, not here.
  if (char* os = find_path_map(abs))
    mc_free(os);
  else
    add_mount(abs, abs);
  for (const std::string& n : names)
    if (n == abs) return n.c_str();
  return names.emplace_back(abs).c_str();
}

}  // namespace qvtest

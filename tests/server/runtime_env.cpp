// One-time runtime set-up for the server tests.
#include "tests/server/runtime_env.h"

#include <mutex>

#include "server/mem.h"
#include "server/thread.h"

void ensure_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_thd_keys();
    init_thd_mgr();
    init_spins();
    init_mem_mgr();
  });
}

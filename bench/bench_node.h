// Set-up shared by the benchmarks that run over a node database
// (tests/support/node_db.h) in a folder of their own: the folder, the
// maintenance thread that stands in for the server's system thread, and a
// benchmark thread's node context.
#pragma once

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "catalog/cata_aggr.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "server/thd.h"
#include "tests/support/node_db.h"
#include "trans/checkpoint.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"

namespace bench_node {

// Makes "./<prefix>.XXXXXX" and returns its absolute path; aborts when it
// cannot.
inline std::string make_dir(const char* prefix) {
  std::string tmpl = std::string("./") + prefix + ".XXXXXX";
  char* made = mkdtemp(tmpl.data());
  char abs[PATH_MAX];
  if (!made || !realpath(made, abs)) abort();
  return abs;
}

// The catalog's process-wide tables: the cache, the type and conversion
// tables and the operators.
inline void start_catalog_tables() {
  init_catalog_cache(8192);
  init_dtype_tab();
  init_converts_map();
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
}

inline std::atomic<bool> maint_run{false};
inline std::atomic<int64_t> checkpoints{0};  // taken by the maintenance thread
inline std::thread maint;
inline std::string dir_to_remove;

// A checkpoint whenever the redo log runs too far ahead of the last one,
// which releases waiting writers.
inline void maintenance() {
  Thd* t = bind_node_thd();
  while (maint_run.load()) {
    if (xlog_barriar.load()) {
      forcibly_checkpoint(true);
      checkpoints++;
    }
    usleep(10000);
  }
  release_node_thd(t);
}

inline void at_exit() {
  if (maint_run.exchange(false)) maint.join();
  std::error_code ec;
  std::filesystem::remove_all(dir_to_remove, ec);
}

// The folder goes at exit, after the maintenance thread, when started, stops.
inline void remove_at_exit(const std::string& dir) {
  dir_to_remove = dir;
  atexit(at_exit);
}

// Starts the maintenance thread; it stops at exit before the folder goes.
inline void start_maintenance() {
  maint_run = true;
  maint = std::thread(maintenance);
}

}  // namespace bench_node

// A benchmark thread's node context, with its own transaction block unless
// asked otherwise; the context the thread had before comes back at the end.
struct NodeThd {
  Thd* saved;
  Thd* thd;
  bool own_trans;
  explicit NodeThd(bool with_trans = true) : own_trans(with_trans) {
    saved = curr_thd();
    thd = bind_node_thd();
    if (own_trans) {
      thd->own_trans = take_trans_ctl();
      bind_trans(thd->own_trans);
    }
  }
  ~NodeThd() {
    if (own_trans) give_back_trans_ctl(thd->own_trans);
    release_node_thd(thd);
    pthread_setspecific(_curr_thd_key, saved);
  }
  NodeThd(const NodeThd&) = delete;
  NodeThd& operator=(const NodeThd&) = delete;
};

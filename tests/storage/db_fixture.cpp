// Node database fixture.
#include "tests/storage/db_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "server/config.h"
#include "server/error.h"
#include "storage/block_io.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/io_fault.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "storage/redo_ctl.h"
#include "trans/redo_item.h"

// Builds a small node database around each test and takes it down again. SetUp() changes into the
// temporary directory, sets the globals and starts the buffer cache, write-back thread, redo log
// and control file in that order; TearDown() stops checkpoints before closing what they use. The
// working directory and the globals belong to the whole process, so only one such database can
// exist at a time.
void DbTest::SetUp() {
  // The thread list and managers first: the redo writer and the flusher
  // thread below link themselves into that list.
  qvtest::start_lock_runtime();
  char buf[4096];
  old_cwd_ = getcwd(buf, sizeof buf) ? buf : ".";
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (const char* d : {"QHOME", "QHOME/CATA", "QHOME/DATA", "QHOME/TEMP"}) mkdir(d, 0770);
  g_blk_size = 8192;
  g_cata_parti_num = 1;
  g_datafile_use_aio = false;
  g_block_data_crc = false;
  g_catalog_write_through = 1;
  g_def_temp_space_size = 64;
  all_space_num = 1;
  init_buff_mgr(64);
  init_buff_io();
  // Set before the thread starts, or its loop could end at once.
  wb_run_ = true;
  wb_ = std::thread([this] {
    qvtest::ThdScope t;
    while (wb_run_) sync_wb_step(20);
  });
  ensure_shared_redo();
  init_ctl_mgr();
  ASSERT_FALSE(load_ctl());
  // The shared log runs on across tests: this database's log starts here.
  ctl_set_redo_start(get_redo_put_pos());
}

void DbTest::TearDown() {
  stop_checkpoints();
  io_fault_clear();
  close_all_space();
  clear_stores();
  if (ctl_is_open()) close_ctl();
  // Waits while the write-back thread still runs; wb_run_ is cleared only afterwards.
  wait_wb_finish();
  wb_run_ = false;
  wb_.join();
  exit_buff_io();
  exit_buff_mgr();
  all_space_num = 1;
  chdir(old_cwd_.c_str());
}

Tablespace* DbTest::make_space(const char* name, int kind, int mb, int max_mb) {
  std::string path = std::string(kind == TEMP_SPACE ? "/TEMP/" : kind == LSYS_SPACE ? "/CATA/" : "/DATA/") +
                     name + (kind == LSYS_SPACE ? ".SYS" : ".DBF");
  // -1 is passed on unscaled as the mark for unlimited.
  TFile f{const_cast<char*>(path.c_str()), max_mb < 0 ? -1 : max_mb * QV_MB, mb * QV_MB, 64 * QV_MB};
  return create_tablespace(name, &f, 1, kind);
}

void DbTest::make_store_db() {
  make_space("LSYS1", LSYS_SPACE, 64, 64);
  init_stores();
  checkpoint();
}

void DbTest::checkpoint() {
  // The blocks must be written before the redo start moves. Replay begins at that start, so an
  // older change held only in memory would be lost.
  flush_all_buffs();
  ctl_set_redo_start(get_redo_put_pos());
}

void DbTest::start_checkpoints() {
  ckpt_run_ = true;
  ckpt_ = std::thread([this] {
    qvtest::ThdScope scope;
    while (ckpt_run_) {
      if (xlog_barriar.load()) checkpoint();
      usleep(5000);
    }
  });
}

void DbTest::stop_checkpoints() {
  ckpt_run_ = false;
  // The test for joinable() allows a second call, or one without a start.
  if (ckpt_.joinable()) ckpt_.join();
}

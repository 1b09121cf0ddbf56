// Node database set-up inside one process: runtime, creation or opening, and
// the start-up's recovery, as the server's start-up does them for one node.
#include "tests/support/node_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "cluster/local_cluster.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/clock.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/ov_store.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "storage/lob_redo.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/support/runtime.h"
#include "trans/checkpoint.h"
#include "trans/lock_mgr.h"
#include "storage/redo_ctl.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "trans/undo_space.h"

namespace {

// Set by open_node_db and handed out by node_main_thd; null before that.
Thd* main_thd = nullptr;

void make_space(const char* name, int kind, const char* path, int mb) {
  // Widening mb first keeps the product in 64 bits, so 4096 MB does not overflow an int. The last
  // field is 64 MB or one chunk, whichever is larger: chunks of 256 MB make it 256 MB.
  TFile f{const_cast<char*>(path), -1, int64_t{mb} * QV_MB, std::max<int64_t>(64 * QV_MB, g_chunk_size)};
  create_tablespace(name, &f, 1, kind);
}

}  // namespace

Thd* bind_node_thd() {
  Thd* t = new Thd;
  // The zeroing must come before the semaphore, mutex and memory set-up below, which it would
  // otherwise wipe out.
  memset(static_cast<void*>(t), 0, sizeof *t);
  sem_init(&t->wait_sema, 0, 0);
  pthread_mutex_init(&t->wait_mutex, nullptr);
  t->os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  set_wait_state(t, WAIT_RUNNING);
  pthread_setspecific(_curr_thd_key, t);
  init_bin_mem(&t->thd_mem, 64 * 1024, false, nullptr);
  t->cur_mem = &t->thd_mem.head;
  return t;
}

void release_node_thd(Thd* t) {
  // The thread's key is cleared first so that nothing can reach the context through it while it is
  // taken apart. The memory goes before the delete because its head lies inside t.
  pthread_setspecific(_curr_thd_key, nullptr);
  t->thd_mem.head.clear(&t->thd_mem.head);
  sem_destroy(&t->wait_sema);
  pthread_mutex_destroy(&t->wait_mutex);
  delete t;
}

Thd* node_main_thd() { return main_thd; }

// dir must be an absolute path: after the chdir a relative one would be looked up below itself
// when the redo folder is mounted.
bool open_node_db(const std::string& dir, const NodeDbKind& kind) {
  if (chdir(dir.c_str()) != 0) _exit(6);
  // The paths are relative to the folder just entered. On a reopened database the folders exist
  // already and mkdir's failure is ignored.
  for (const char* d : {"QHOME", "QHOME/CATA", "QHOME/DATA", "QHOME/UNDO", "REDO"}) mkdir(d, 0770);
  init_err_mgr();
  qvtest::init_lock_runtime(kind.lock_table);
  // Has to follow init_lock_runtime, which sets up the thread keys that the binding stores
  // through.
  main_thd = bind_node_thd();
  g_blk_size = 8192;
  g_cata_parti_num = kind.groups;
  g_datafile_use_aio = false;
  g_block_data_crc = false;
  g_catalog_write_through = 1;
  g_def_undo_space_size = 64;
  g_def_file_step_size = 64;
  g_use_undo_space = true;
  g_undo_delay_free = 0;
  all_space_num = 1;
  init_buff_mgr(kind.buffer_mb);
  init_buff_io();
  // Runs until the process ends, so its context is never released. It needs one of its own because
  // a context belongs to a single thread.
  std::thread([] {
    bind_node_thd();
    for (;;) sync_wb_step(20);
  }).detach();
  // As in the server: without it a table larger than the cache waits for
  // block memory that nobody frees.
  std::thread([] {
    bind_node_thd();
    buff_mem_maintd();
  }).detach();
  g_xlog_buff_mem = kind.redo_buff_mb;
  g_redo_write_through = kind.redo_dsync;
  g_redofile_flag = kind.redo_dsync ? O_DSYNC : 0;
  init_redo_mgr();
  static std::string redo = dir + "/REDO";
  // mount_dir returns a pointer to a name it keeps for the life of the process, so the global
  // stays valid after this function returns.
  g_redo_dir = qvtest::mount_dir(redo);
  g_def_redo_file_size = kind.redo_mb;
  g_log_archive_mode = 0;
  g_exit_when_redo_err = true;
  init_ctl_mgr();
  if (kind.heap) {
    set_single_node_cluster();
    init_gstore_mgr();
  }
  TransCtl* own = take_trans_ctl();
  main_thd->own_trans = own;
  bind_trans(own);
  // The control file decides between creating and opening. Both branches set up the redo log
  // before any tablespace and the stores after them.
  bool existed = load_ctl();
  if (!existed) {
    create_redo_log();
    if (kind.heap) make_space("GSYS1", GSYS_SPACE, "/CATA/GSYS1.SYS", 64);
    make_space("LSYS1", LSYS_SPACE, "/CATA/LSYS1.SYS", 64);
    make_space("UNDO_SYS", USYS_SPACE, "/UNDO/UNDO_SYS.DBF", 64);
    make_space("UNDO1", UNDO_SPACE, "/UNDO/UNDO1.DBF", 64);
    // At least the chunks a data space needs when a caller made them large.
    if (kind.heap) make_space("DATA1", DATA_SPACE, "/DATA/DATA1.DBF", static_cast<int>(min_space_bytes() / QV_MB));
    ctl_set_run_state(1);
    save_ctl_all();
    init_stores();
    init_ov_mgr();
    if (kind.heap) sys_init_gstores();
  } else {
    open_redo_log(ctl_redo_start());
    open_all_tablespace();
    load_stores();
    init_ov_mgr();
    if (kind.heap) sys_load_all_gstores();
  }
  return existed;
}

void recover_node_db(bool existed, const NodeDbKind& kind) {
  // The undo appliers must be in place before repair_database runs, as recovery may need them to
  // roll back heap, LOB and index changes.
  if (kind.heap) {
    init_heap_undo();
    init_lob_undo();
    init_btidx_undo();
  }
  // A new database passes -1 in place of a saved run state. The state left by the last run has to
  // be read here, before the line below that sets it to 1 overwrites it.
  repair_database(existed ? ctl_run_state() : -1);
  if (kind.heap) sweep_gone_btidx_entries();
  ctl_set_run_state(1);
  advance_trans_ids_at_start();
  save_ctl();
  open_undo_spaces();  // the start-up step: resets the spaces and writes them
  if (kind.heap) mount_all_gstores();
  init_checkpoint();
}

// Crash-test child processes: runtime set-up, database creation or opening,
// the start-up's recovery, and running a child to its end or to a kill.
#include "tests/recov/crash_harness.h"

#include <poll.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "cluster/local_cluster.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/runtime_thds.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/ov_store.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/heap_redo.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "trans/checkpoint.h"
#include "trans/lock_mgr.h"
#include "trans/redo_ctl.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "trans/undo_space.h"

namespace {

Thd* main_thd = nullptr;

void make_space(const char* name, int kind, const char* path, int mb) {
  TFile f{const_cast<char*>(path), -1, int64_t{mb} * QV_MB, 64 * QV_MB};
  create_tablespace(name, &f, 1, kind);
}

}  // namespace

Thd* bind_child_thd() {
  Thd* t = new Thd;
  memset(static_cast<void*>(t), 0, sizeof *t);
  sem_init(&t->wait_sema, 0, 0);
  pthread_mutex_init(&t->wait_mutex, nullptr);
  t->os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  t->wait_state = 1;
  pthread_setspecific(_curr_thd_key, t);
  init_bin_mem(&t->thd_mem, 64 * 1024, false, nullptr);
  t->cur_mem = &t->thd_mem.head;
  return t;
}

Thd* child_thd() { return main_thd; }

bool open_child_db(const std::string& dir, ChildDbKind kind) {
  if (chdir(dir.c_str()) != 0) _exit(6);
  for (const char* d : {"QHOME", "QHOME/CATA", "QHOME/DATA", "QHOME/UNDO", "REDO"}) mkdir(d, 0770);
  init_err_mgr();
  init_thd_keys();
  init_thd_mgr();
  init_spins();
  init_mem_mgr();
  init_trans_mgr(0);
  init_lock_mgr(64);
  main_thd = bind_child_thd();
  g_blk_size = 8192;
  g_cata_parti_num = 1;
  g_datafile_use_aio = false;
  g_block_data_crc = false;
  g_catalog_write_through = 1;
  g_def_undo_space_size = 64;
  g_def_file_step_size = 64;
  g_use_undo_space = true;
  g_undo_delay_free = 0;
  all_space_num = 1;
  init_buff_mgr(64);
  init_buff_io();
  std::thread([] {
    bind_child_thd();
    for (;;) sync_wb_step(20);
  }).detach();
  g_xlog_buff_mem = 2;
  init_redo_mgr();
  static std::string redo = dir + "/REDO";
  g_redo_dir = redo.c_str();
  g_def_redo_file_size = 1;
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
  bool existed = load_ctl();
  if (!existed) {
    create_redo_log();
    if (kind.heap) make_space("GSYS1", GSYS_SPACE, "/CATA/GSYS1.SYS", 64);
    make_space("LSYS1", LSYS_SPACE, "/CATA/LSYS1.SYS", 64);
    make_space("UNDO_SYS", USYS_SPACE, "/UNDO/UNDO_SYS.DBF", 64);
    make_space("UNDO1", UNDO_SPACE, "/UNDO/UNDO1.DBF", 64);
    if (kind.heap) make_space("DATA1", DATA_SPACE, "/DATA/DATA1.DBF", 64);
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

void recover_child_db(bool existed, ChildDbKind kind) {
  if (kind.heap) init_heap_undo();
  repair_database(existed ? ctl_run_state() : -1);
  ctl_set_run_state(1);
  advance_trans_ids_at_start();
  save_ctl();
  open_undo_spaces();  // the start-up step: resets the spaces and writes them
  if (kind.heap) mount_all_gstores();
  init_checkpoint();
}

namespace {
int ready_fd = -1;  // write end of the ready pipe in a child, -1 elsewhere
}  // namespace

void child_ready() {
  if (ready_fd < 0) return;
  char c = 'r';
  if (write(ready_fd, &c, 1) != 1) _exit(5);
  close(ready_fd);
  ready_fd = -1;
}

int run_child_after_ready(const std::function<void()>& body, int kill_after_us) {
  int p[2];
  if (pipe(p) != 0) return 200;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    ready_fd = p[1];
    try {
      body();
    } catch (QVEx&) {
      Thd* t = curr_thd();
      fprintf(stderr, "child raised %d: %s\n", t ? t->err_no : 0, t ? t->err_text : "");
      _exit(7);
    }
    _exit(0);
  }
  close(p[1]);
  pollfd pf{p[0], POLLIN, 0};
  if (poll(&pf, 1, 60000) == 1) {
    char c;
    if (read(p[0], &c, 1) == 1) usleep(kill_after_us);
  }
  close(p[0]);
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

int run_child(const std::function<void()>& body, int kill_after_us) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (QVEx&) {
      Thd* t = curr_thd();
      fprintf(stderr, "child raised %d: %s\n", t ? t->err_no : 0, t ? t->err_text : "");
      _exit(7);
    }
    _exit(0);
  }
  if (kill_after_us > 0) {
    usleep(kill_after_us);
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

void append_line(int fd, const std::string& line) {
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
}

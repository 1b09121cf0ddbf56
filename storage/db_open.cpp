// Start-up and shutdown of the storage layer's database state.
#include "storage/db_open.h"

#include <sys/random.h>
#include <unistd.h>

#include <ctime>

#include "storage/redo_ctl.h"
#include "storage/wal.h"

#include "server/err_no.h"
#include "storage/remote_call.h"
#include "server/error.h"
#include "server/log.h"
#include "storage/ctl_file.h"
#include "storage/buff_flush.h"
#include "storage/datafile.h"
#include "storage/runtime_hooks.h"
#include "storage/gstore_master.h"
#include "storage/ov_store.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/trans_hooks.h"

namespace {
int32_t loaded_run_state = -1;

// Whether the control file's list names a tablespace with a datafile.
bool ctl_lists_spaces() {
  ctl_seek_space_info();
  CtlSpaceInfo info;
  return load_space_info(info);
}
}

uint64_t new_db_ident() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v) || v == 0)
    v = static_cast<uint64_t>(time(nullptr)) * 6364136223846793005ull + static_cast<uint64_t>(getpid());
  return v ? v : 1;
}

int32_t opened_run_state() { return loaded_run_state; }

void open_database() {
  loaded_run_state = -1;
  bool exists = load_ctl();
  // A creation that did not complete left its list, whatever run state it
  // saved: its files (and only those) are removed and the database made again.
  bool redone = creation_list_left();
  if (redone) {
    reg_sys_event("SYS_START", "SYSTEM", "", "removing the files of an interrupted database creation");
    undo_left_creation();
    reset_ctl_header();
    exists = false;
  }
  if (exists) {
    loaded_run_state = ctl_run_state();
    settle_space_files();
    open_redo_log(ctl_redo_start());
    open_all_tablespace();
    if (!sys_space) {
      reg_sys_event("SYS_START", "SYSTEM", "", "local system space LSYS1 cannot be opened");
      qv_raise(ERR_ERROR, err::SPACE_NO_EXIST, "LSYS1");
    }
    load_stores();
    statistics_store_num();
    init_ov_mgr();
    if (clu_nodes[my_node_id()].flags & NODE_MASTER) sys_load_all_gstores();
    return;
  }
  // Run state 0 over a tablespace list no creation of ours left: a damaged
  // header of a live database, never written over.
  if (!redone && ctl_lists_spaces()) {
    reg_sys_event("SYS_START", "SYSTEM", "", "%s says no database but lists tablespaces: not created again",
                  ctl_db_path());
    qv_raise(ERR_ERROR, err::FILE_HEAD, ctl_db_path());
  }
  begin_creation_list();
  // The log first: the spaces' bitmap changes are logged as they are made,
  // and the saved header carries the new log's start.
  create_redo_log();
  create_basic_tablespaces();
  g_ctl_var.run_state = CTL_OPEN;
  if (!g_ctl_var.db_ident) g_ctl_var.db_ident = new_db_ident();
  save_ctl_all();
  init_stores();
  init_ov_mgr();
  if (clu_nodes[my_node_id()].flags & NODE_MASTER) sys_init_gstores();
}

void finish_db_creation() {
  if (!creation_list_open()) return;
  // The creation's blocks went out without double-write entries and its
  // commits without waiting for the disk. From here on they are guarded;
  // every block is written and synced and the recovery start moved past the
  // creation before the list goes.
  guard_new_db();
  if (!flush_all_buffs()) qv_raise(ERR_ERROR, err::CKPT_FAILED);
  if (g_wal.force_checkpoint) g_wal.force_checkpoint();
  end_creation_list();
}

void mark_database_open() {
  g_ctl_var.run_state = CTL_OPEN;
  advance_trans_ids_at_start();
  save_ctl();
}

void settle_dropped_stores() {
  if (!sys_space) return;
  drop_delay_stores(true);
  free_droped_stores(true);
}

void close_database() {
  if (ctl_is_open()) close_ctl();
}

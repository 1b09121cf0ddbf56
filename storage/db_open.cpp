// Start-up and shutdown of the storage layer's database state.
#include "storage/db_open.h"

#include "trans/redo_ctl.h"
#include "trans/redo_log.h"

#include "cluster/local_cluster.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "storage/ctl_file.h"
#include "storage/runtime_hooks.h"
#include "storage/gstore_master.h"
#include "storage/ov_store.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "trans/transaction.h"

namespace {
int32_t loaded_run_state = -1;
}

int32_t opened_run_state() { return loaded_run_state; }

void open_database() {
  loaded_run_state = -1;
  if (load_ctl()) {
    loaded_run_state = ctl_run_state();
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
  create_basic_tablespaces();
  // The saved header carries the new log's start; the store records are
  // logged as they are written.
  create_redo_log();
  g_ctl_var.run_state = CTL_OPEN;
  save_ctl_all();
  init_stores();
  init_ov_mgr();
  if (clu_nodes[my_node_id()].flags & NODE_MASTER) sys_init_gstores();
}

void mark_database_open() {
  g_ctl_var.run_state = CTL_OPEN;
  advance_trans_ids_at_start();
  save_ctl();
}

void settle_dropped_stores() {
  if (!sys_space) return;
  drop_delay_stores(true);
  free_droped_stores(0xFFFFFFFFu, true);
}

void close_database() {
  if (ctl_is_open()) close_ctl();
}

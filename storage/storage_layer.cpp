// Storage's named start-up and shutdown steps.
#include "storage/storage_layer.h"

#include "server/boot.h"
#include "server/config.h"
#include "server/sga.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/block_io.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/db_open.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "storage/iot.h"
#include "storage/heap_table.h"
#include "storage/lob.h"
#include "storage/lob_redo.h"
#include "storage/lbuff.h"
#include "storage/media_error.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"

namespace {

void start_buffer_thds() {
  set_thd_body(THD_BUFF_MEM, [](Thd*) { buff_mem_maintd(); });
  set_thd_body(THD_BUFF_MAINT, [](Thd*) { buff_maint_daem(); });
  set_thd_body(THD_LBUFF_MAINT, [](Thd*) { lbuff_maint_daem(); });
  if (g_datafile_use_aio) set_thd_body(THD_DISK_WRITER, [](Thd*) { async_wb_daem(); });
  else set_thd_body(THD_DISK_WRITER, [](Thd*) { sync_wb_daem(); });
  start_buff_thds();
}

// Store counters first, so the blocks written after them never carry an LSN
// above their store's saved counter.
void flush_stores_and_buffs() {
  save_dirty_stores();
  flush_all_buffs();
}

void stop_buffer_thds() {
  stop_lbuff_thds();
  stop_buff_thds();
}

// A latch on the held-resource stack goes back to the pool it came from.
void release_any_buffer(Buffer* b) {
  if (b->large) nochk_unlock_lbuff(b, REUSE_FIRST);
  else nochk_unlock_buff(b, REUSE_FIRST);
}

}  // namespace

void register_storage_layer() {
  register_lob_store();
  release_held_buffer = release_any_buffer;
  g_shrink_buff_mem = shrink_buff_mem;
  g_give_back_lent = give_back_lent_buffs;
  g_give_back_after_piece = [] {
    give_back_lent_after_piece();
    give_back_lblks_after_piece();
  };
  init_media_error();
  set_boot_step("control file", [] { init_ctl_mgr(); });
  set_boot_step("tablespaces", [] { init_space_mgr(); });
  set_boot_step("data buffers", [] { init_buff_mgr(g_data_buff_mem); });
  set_boot_step("buffer I/O", [] { init_buff_io(); });
  set_boot_step("datafiles", [] { init_datafile_mgr(); });
  set_boot_step("swap buffers", [] { init_lbuff_mgr(g_swap_buff_mem); });
  set_boot_step("global and temporary stores", [] {
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
  });
  set_boot_step("buffer threads", start_buffer_thds);
  set_boot_step("control file, redo log, tablespaces and stores", [] { open_database(); });
  // The heap's undo appliers must be in place before recovery rolls back.
  set_boot_step("redo flush and overflow stores", [] {
    init_heap_undo();
    init_btidx_undo();
    init_lob_undo();
    init_iot_undo();
    init_heap_table_tasks();
  });
  set_boot_step("run state and transaction ids", [] { mark_database_open(); });
  set_boot_step("delayed store drops", [] { settle_dropped_stores(); });
  set_boot_step("global stores", [] {
    if ((clu_nodes[my_node_id()].flags & (NODE_MASTER | NODE_SPARE)) == NODE_MASTER) {
      mount_all_gstores();
      drop_recovered_gstores();
    }
    // Once the node has joined, its unfinished transactions are rolled back
    // and every copy knows its role: the copies hear what the sweep changes.
    sweep_gone_btidx_entries();
  });
  set_boot_step("all services started", advise_huge_blk_areas);

  // Every dirty block reaches its datafile before the log marks the database
  // closed cleanly; the log is still open for the write-ahead rule.
  set_exit_step("dirty buffers", flush_stores_and_buffs);
  set_exit_step("buffer threads", stop_buffer_thds);
  set_exit_step("write-back threads", stop_wb_thds);
  set_exit_step("control file", close_database);
}

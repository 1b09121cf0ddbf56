// The transaction layer's registration: the redo log, locks, transactions and
// undo as storage reaches them, the thread hooks of the runtime, and the
// named start-up and shutdown steps of the redo log, checkpoints, recovery
// and undo.
#include "trans/trans_layer.h"

#include <unistd.h>

#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/db_open.h"
#include "trans/undo_bi.h"
#include "server/config.h"
#include "trans/checkpoint.h"
#include "trans/dlock.h"
#include "trans/glock_centre.h"
#include "trans/lock_mgr.h"
#include "trans/commit.h"
#include "trans/dsync_apply.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/trans_ctl.h"
#include "trans/trans_maint.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "trans/tx.h"
#include "trans/undo_log.h"
#include "trans/undo_maint.h"
#include "trans/undo_space.h"

namespace {

// A checkpoint that fails at shutdown leaves recovery to the next start.
void shutdown_checkpoint() {
  try {
    // Only QVEx is caught here, so a raised checkpoint error does not leave the exit step.
    forcibly_checkpoint(true);
  } catch (QVEx&) {
  }
}

// A session's statement or rollback still running when the sessions were
// stopped gets a bounded time to end before the checkpoint; what is still
// active after it is left to the next start's recovery.
void wait_writing_trans_done() {
  // The limit counts sleeps, not clock time: 60000 ms in steps of 10 is at most 6000 polls, and
  // the real wait runs somewhat longer because each poll and wake-up adds to it.
  constexpr int kWaitMs = 60 * 1000;
  for (int ms = 0; ms < kWaitMs && writing_trans_active(); ms += 10) usleep(10 * 1000);
  // Asked again because the loop ends in two ways, and the last writer may finish during the final
  // sleep. The event is only a notice, and the exit step then returns normally.
  if (writing_trans_active())
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Active transactions left to recovery at the next start");
}

}  // namespace

void register_trans_layer() {
  // The whole struct is assigned, so a member not named here goes back to its default, and a hook
  // put into g_wal earlier would be lost. The same holds for g_trans_hooks below.
  g_wal = WalHooks{
      .reg_redo_item = xlog_reg_item,
      .flush_redo_log = xlog_flush,
      .get_redo_put_pos = xlog_put_position,
      .create_redo_log = xlog_create,
      .open_redo_log = xlog_open,
      .get_max_chk_no = checkpoint_max_no,
      .reg_xgroup = reg_xgroup,
      .get_redo_reserved_pos = [] { return xlog_put_pos.load(); },
      .force_checkpoint = [] { forcibly_checkpoint(true); },
  };
  g_trans_hooks = TransHooks{
      .lock = tx::lock,
      .degrade_lock = tx::degrade_lock,
      .unlock = tx::unlock,
      .wait_row_lock = tx::wait_row_lock,
      .held_mode = tx::held_mode,
      .trans_op_mutex = tx::trans_op_mutex,
      .trans_id = tx::trans_id,
      .trans_cmd_no = tx::trans_cmd_no,
      .get_trans_ctl = tx::get_trans_ctl,
      .trans_sees = tx::trans_sees,
      .advance_trans_ids_at_start = tx::advance_trans_ids_at_start,
      .trans_count_rows = tx::trans_count_rows,
      .trans_row_delta = tx::trans_row_delta,
      .write_heap_undo = tx::write_heap_undo,
      .set_undo_applier = tx::set_undo_applier,
      .undo_read_bi_row = tx::undo_read_bi_row,
      .undo_read_bi_row_window = tx::undo_read_bi_row_window,
      .on_cmd_idx_delay = on_cmd_idx_delay,
      .newest_idx_delay = newest_idx_delay,
      .trans_mem = tx::trans_mem,
      .trans_idx_pending = [](TransCtl* ctl) { return &ctl->idx_pending; },
      .undo_item_at = fetch_undo_item,
      .trans_iso_level = tx::trans_iso_level,
      .lock_span = tx::lock_span,
      .unlock_span = tx::unlock_span,
      .undo_read_bi_brow = [](uint64_t p, uint64_t w, QVVar* cell) { return undo_read_bi_brow(p, w, cell); },
      .undo_read_bi_brow_window = [](uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell) {
        // The low and high arguments select the five-argument overload; the hook above uses the
        // three-argument one.
        return undo_read_bi_brow(p, w, low, high, cell);
      },
      .oldest_trans = [] { return oldest_trans_but(0); },
  };
  register_dsync_hooks();
  g_thd_hooks.take_trans = bind_own_trans;
  g_thd_hooks.give_back_trans = give_back_own_trans;

  set_boot_step("redo log", [] { init_redo_mgr(); });
  // The lambda captures nothing, so g_lock_hash_size is read when the step runs, not at
  // registration. One setting sizes all three.
  set_boot_step("local locks, global locks and deadlock checker", [] {
    init_lock_mgr(g_lock_hash_size);
    init_glock_mgr(g_lock_hash_size);
    init_global_dead_lock_checker(g_lock_hash_size);
  });
  set_boot_step("global-lock server", start_glock_msg_thd);
  set_boot_step("deadlock server", start_dlock_check_thd);
  set_boot_step("transactions, remote-transaction proxy and checkpoints", [] {
    init_trans_mgr(0);
    init_trans_proxy(8192, g_rtran_thd_num, true);
    init_dsync_lines(g_rsync_thd_num, false);
    init_checkpoint();
    // Hooked up after init_checkpoint, so that an event cannot ask for a checkpoint before its
    // state exists.
    g_event_hooks.smooth_checkpoint = smoothly_checkpoint;
    // Installs the EV_OLD_TRANS handler, which looks up the event's transaction id among the
    // active transactions and kills its root. It therefore relies on init_trans_mgr having run.
    init_trans_events();
  });
  set_boot_step("main thread transaction and character sets", [] { take_thd_trans(curr_thd()); });
  // Crash recovery happens in this step, whatever its name suggests. The run state is fetched
  // inside the lambda because registration comes before start-up has loaded the control file. An
  // item that cannot be replayed or undone can end the process here with status 3.
  set_boot_step("redo flush and overflow stores", [] { repair_database(opened_run_state()); });
  set_boot_step("undo spaces", [] {
    open_undo_spaces();
    start_undo_maint();
  });
  // Unlike shutdown_checkpoint, this step lets a raised error through to its caller.
  set_boot_step("checkpoint and node stage", [] { forcibly_checkpoint(true); });

  set_exit_step("task queue empty", wait_writing_trans_done);
  set_exit_step("checkpoint", shutdown_checkpoint);
  set_exit_step("lock threads", [] {
    // Stopped in the reverse of the order in which their start steps are registered above.
    stop_dlock_check_thd();
    stop_glock_msg_thd();
  });
  set_exit_step("redo log", close_redo_log);
}

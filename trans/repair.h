// Crash recovery: roll-forward of the redo stream from the checkpoint
// position, then rollback of the transactions that neither committed nor
// finished rolling back (from the undo heads, or from the redo stream when
// undo went there). Runs in the start-up thread before data-changing
// services start; the tables below are touched by that thread only, except
// the commit marks (cmt_tab_lock).
#pragma once

#include <cstdint>
#include <vector>

struct XItem;

// An unfinished or committed transaction met by recovery.
struct Trans {
  int16_t root_node;
  uint64_t root_id;
  uint64_t id;
};

// Replays redo from the control file's redo start to the end of the log (or
// to a begin record at or after stop_time, or of an id above stop_tid; 0:
// no limit). The end of the log becomes the first position that could not
// be read, where a torn or incomplete record or group also ends it. A record
// that cannot be applied: event "REPAIR_ERR" and, with exit_when_redo_err,
// exit status 3; a replay that raises: "REPAIR_CRASH" and status 3.
void xlog_rollforward(int64_t stop_time, uint64_t stop_tid);
// Bookkeeping and replay of one record: nonzero when applied or not needed.
int do_redo_item(XItem* rec);
// Rolls back the unfinished transactions and moves the redo start to the end
// of the log. When an item cannot be undone the redo start and the undo heads
// stay as they are (a later start replays and retries), event "REPAIR_ERR"
// is posted and the process ends with status 3.
void xlog_rollback();
// Commit marks of distributed transactions.
void set_mtrans_commit(uint64_t root_id);
int chk_mtrans_commit(uint64_t root_id);
void remove_act_trans(uint64_t tid);
void clean_repair();
// The start-up step: recovery when the database was not closed cleanly.
// run_state is the control file's run state as loaded (-1: new database).
void repair_database(int32_t run_state);
// Limits of the next repair_database's roll-forward (a system restore's
// UNTIL TIME / transaction); 0: none.
void set_repair_limits(int64_t stop_time, uint64_t stop_tid);
// What recovery found (for the start-up report and tests).
int64_t repair_uncommit_num();
uint64_t get_max_repair_tid();

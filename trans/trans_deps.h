// What the transaction layer calls of other parts: the control file's
// transaction-id counter (storage/redo_ctl.h), checkpoints, undo dropping,
// and of parts not built yet the server clock, whose weak stand-in lives in
// trans_deps_stub.cpp until the owner's definition replaces it.
#pragma once

#include <cstdint>

#include "server/config.h"  // g_cata_parti_num, g_lock_hash_size, g_sys_timez
#include "storage/lock_mode.h"
#include "storage/redo_ctl.h"

struct LockOwner;
struct TransCtl;
struct UndoLog;

// get_trans_id_base and save_trans_id_base: storage/redo_ctl.h.

// Forced checkpoint (trans/checkpoint.h) and delayed undo dropping
// (trans/undo_maint.h).
void forcibly_checkpoint(bool now);
void delay_drop_undo(UndoLog* undo);

// Server time in whole seconds (sys_time, in the server's time zone).
int64_t get_sys_time();

// Session settings of a connection (null: none): auto-commit and
// synchronous commit.
struct DBC;
bool dbc_auto_commit(DBC* conn);
bool dbc_sync_commit(DBC* conn);
// The connection's transaction (the outermost level); null when unknown.
TransCtl* dbc_trans(DBC* conn);
// Empties the connection's temporary tables whose rows end with the
// transaction; run by every commit and rollback of a session's transaction.
// Installed by the statement layer at start-up; null until then (nothing is
// emptied). Raises nothing of level 3 or below.
extern void (*g_truncate_trans_temp_tables)(DBC* conn);

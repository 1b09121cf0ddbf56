// What the transaction layer calls of parts that are not built yet: the
// control file's transaction-id counter (storage), remote commits and
// checkpoints, undo dropping, global locks and the cluster deadlock checker,
// the server clock and two settings. Temporary weak stand-ins live in trans_id_stub.cpp and
// trans_deps_stub.cpp; the owners' definitions replace them at link time.
#pragma once

#include <cstdint>

#include "trans/lock_mode.h"

struct LockOwner;
struct TransCtl;
struct UndoLog;

// The next-transaction-id counter of the control-file header (byte 32).
// Called under trans_act_lock only; neither does I/O (save_ctl writes it).
int64_t get_trans_id_base();
void save_trans_id_base(int64_t next);

// Finishes a remote transaction's commit once its commit record is on disk
// (called by the redo writer).
void on_rtrans_commited(TransCtl* ctl);
// Forced checkpoint; with now, up to the current end of the redo log.
void forcibly_checkpoint(bool now);

// Hands an undo log to delayed dropping.
void delay_drop_undo(UndoLog* undo);

// Global lock client: release by id (the id carries the global bit) or owner.
void gunlock(uint64_t id, LockT mode);
void gunlock(LockOwner* owner);

// Withdraws a wait reported to the cluster deadlock checker.
void cancel_gdl_check(int thread_id);

// Server time in whole seconds (sys_time).
int64_t get_sys_time();

// Settings: cata_parti_num (stripes, 4..64) and lock_hash_size.
extern int32_t g_cata_parti_num;
extern int32_t g_lock_hash_size;
// Seconds east of UTC added to the wall clock for stored times.
extern int32_t g_sys_timez;

// Session settings of a connection (null: none): auto-commit, synchronous
// commit, and emptying the temporary tables marked for transaction end.
struct DBC;
bool dbc_auto_commit(DBC* conn);
bool dbc_sync_commit(DBC* conn);
void truncate_trans_temp_tables(DBC* conn);
// Ends the current autonomous transaction; false when there is none.
bool pop_autonomous_trans();

// Opening and closing the node's database at start-up and shutdown: the
// control file, the tablespaces and the local stores, the run state, and the
// settling of delayed and dropped stores.
#pragma once

#include <cstdint>

// Existing database: tablespaces from the control file, then the stores.
// New one: the redo log, basic tablespaces, run state 1, the full control
// file, the store records, with the creation list open until
// finish_db_creation. A creation list left by an interrupted creation is
// undone first (its files removed) and the database made again. Raises when
// the control file or a space cannot be made, and 835 when the control file
// says no database but lists tablespaces (nothing is written then).
void open_database();
// The creation of a new database is complete (undo spaces and the system
// database with its initialisation script included): the writes are guarded
// again (making_new_db), every dirty block is written and synced, a
// checkpoint is taken, and the creation list goes. Nothing for an opened
// database. Raises 1300 when a block cannot be written or synced, what the
// checkpoint raises, and 47 when the list cannot be removed; the list stays
// then, and the next start makes the database again.
void finish_db_creation();
// A fresh random database identity (never 0): a restore continues the live
// redo only of the database that carries the backup's identity.
uint64_t new_db_ident();
// The control file's run state as open_database found it; -1 for a new database.
int32_t opened_run_state();
// After recovery: run state 1 and the transaction ids moved on by 1000, saved.
void mark_database_open();
// Drops every delayed store and frees every dropped one.
void settle_dropped_stores();
// Clean stop: run state 3, saved and closed. REQUIRES: buffers written.
void close_database();

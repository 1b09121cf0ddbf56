// Commands and savepoints of a transaction: start and end of a statement,
// command-begin and savepoint undo items, and rollback of one command, back
// to a savepoint, or of the whole transaction (which stays active).
// All run on the thread bound to the transaction.
#pragma once

#include <cstdint>

struct TransCtl;

constexpr int SP_LEVEL_MAX = 32767;
constexpr int SP_NAME_MAX = 64;

// Starts a statement; raises 849 for a writing command in a READ ONLY or
// declared read-only transaction, before anything is logged.
void begin_command(bool read_only);
// Ends a statement: callbacks, auto-commit, row counts.
void end_command();
// Undoes the statement cmd of the current transaction.
void rollback_cmd(uint32_t cmd);
// SAVEPOINT name (raises 34, 69).
void create_savepoint(const char* name);
// ROLLBACK TO name; an unknown name records notice 36 and changes nothing.
void rollback_trans_to(const char* name);
void rollback_trans_to(int level);
// Undoes the whole transaction (null: current); it stays active.
void rollback_trans(TransCtl* ctl);
uint64_t undo_reg_cmd_begin(TransCtl* ctl);
uint64_t undo_reg_savepoint(TransCtl* ctl);

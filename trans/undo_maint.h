// Undo maintenance: the undo units of a finished transaction stay readable
// for undo_delay_free ms (readers may still need its before images) and are
// then freed by the undo maintenance thread (type 27).
#pragma once

#include <cstdint>

struct Thd;
struct UndoLog;

// Start-up, after the undo spaces are reset; nothing without undo spaces.
void start_undo_maint();
// End of a transaction, after which the caller lets the log go: as
// delay_free_undo.
void delay_drop_undo(UndoLog* log);
// The log's owner goes away: head freed at once, the log freed, its units
// queued (or freed at once with undo_delay_free < 1).
void delay_free_undo(UndoLog* log);
// One cycle of the thread: frees the entries due at now_ms; returns how many.
int undo_maint_pass(int64_t now_ms);
// Entries queued and not yet freed.
int delay_undo_count();
void undo_maint_daem(Thd* thd);

// Redo records: the common header (XItem), the table of record types with
// the routine recovery calls for each, group sizes, and registration of
// single records, atomic groups and commit records. Registration is ordered
// by x_reg_lock: a record's position, stamp and frame are fixed under it, so
// stream order is registration order and a group is contiguous.
#pragma once

#include <cstdint>

#include "storage/wal.h"

struct List;
struct TransCtl;

// The routine recovery calls for `type`: null for types without action (5,
// 9, 17, 47, 49, 50, 79-81, 83, 84, 95-113), for types out of range, and for
// owners whose routine is not linked into this program.
RedoApply redo_applier(int type);
// Replaces the routine of `type` for the rest of the program (null: back to
// the built-in one). For test programs that log records of their own.
void set_redo_applier(int type, RedoApply fn);

// Length of a group member from its type and body; 0 for a type that cannot
// travel in a group.
uint32_t get_xsize(const XItem* rec);

// The redo log's definitions of reg_redo_item and get_redo_put_pos
// (storage/wal.h), which storage reaches through g_wal.
uint64_t xlog_reg_item(void* rec, uint32_t len);
uint64_t xlog_put_position();

// Registers head (83), the members of `list` (data: pointers to complete
// records, stamps written into them) and tail (84) contiguously and wakes
// the writer. Returns the head's position; 0, registering nothing, when the
// writer does not run or a member's type has no group size (event "XGRP").
uint64_t reg_xgroup(List* list);
// Commit record (80) of ctl. With wait, returns only after the writer wrote
// it; raises error 855 (level 7) when the log could not be written.
void xlog_reg_trans_commit(TransCtl* ctl, bool wait);
// Commit record of a remote transaction; with queue, the writer calls
// on_rtrans_commited(ctl) once the record is on disk. Never waits.
void xlog_reg_rtrans_commit(TransCtl* ctl, bool queue);

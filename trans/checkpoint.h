// Checkpoints: the ring of recorded redo positions that the periodic
// checkpoint applies once they are checkpoint_delay minutes old, and the
// forced checkpoint. Applying a position writes the redo log, the dirty
// buffers up to a flush clock and the control file's redo start.
#pragma once

#include "storage/wal.h"

#include <cstdint>

constexpr int CHKPT_RING = 120;

// One ring record; an applied record is zero.
struct ChkptCtl {
  uint32_t clock;   // buffers first changed before this clock must be written
  uint32_t minute;  // sys_time / 60 when recorded
  uint64_t xpos;    // the recovery start once applied
};

// Start-up: empty ring, numbers 1, chkpt_op_lock initialised, and the redo
// writer's checkpoint request (event kind 5) handled by a forced checkpoint.
void init_checkpoint();
// The periodic checkpoint (every 60th round of the system maintenance
// thread). Takes chkpt_op_lock; raises what flushing or saving raises, with
// the lock released.
void smoothly_checkpoint();
// Forced checkpoint; with now, up to the current end of the log (or the
// oldest open transaction's first record without undo spaces).
void forcibly_checkpoint(bool now);
// Forced checkpoint on every live node (a single node runs it directly).
void sys_checkpoint();
// Ring numbers: oldest unapplied record, next record to be made.
uint32_t get_min_chk_no();
// get_max_chk_no (storage/wal.h) is checkpoint_max_no.
uint32_t checkpoint_max_no();
// Holds the recovery start at or below pos until released (0): recovery
// whose rollback did not finish keeps the work it could not undo replayable.
void hold_checkpoint_at(uint64_t pos);

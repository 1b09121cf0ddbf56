// Checkpoints: the ring of recorded redo positions that the periodic
// checkpoint applies once they are checkpoint_delay minutes old, and the
// forced checkpoint. Applying a position writes the redo log, the dirty
// buffers up to a flush clock and the control file's redo start.
#pragma once

#include "storage/wal.h"

#include <atomic>
#include <cstdint>

constexpr int CHKPT_RING = 120;

// One ring record; an applied record is zero.
struct ChkptCtl {
  uint32_t clock;   // buffers first changed before this clock must be written
  uint32_t minute;  // sys_time / 60 when recorded
  uint64_t xpos;    // the recovery start once applied
};

// Redo past the recovery start, in parts of x_file_size, at which the redo
// writer asks for an early checkpoint: half a file leaves the checkpoint
// five sixths of a file of redo to finish in before the barrier (4/3).
constexpr uint64_t CKPT_EARLY_NUM = 1, CKPT_EARLY_DEN = 2;

// What the checkpoints and the redo barrier did since start-up.
struct CheckpointStats {
  std::atomic<int64_t> early_asked{0};     // early requests made
  std::atomic<int64_t> early_done{0};      // early requests served
  std::atomic<int64_t> written{0};         // checkpoints that moved the recovery start
  std::atomic<int64_t> failed{0};          // checkpoints refused by failed datafile writes or syncs
  std::atomic<int64_t> kept{0};            // checkpoints that moved on keeping the saved start and its redo
  std::atomic<int64_t> write_ns{0};        // time spent writing them
  std::atomic<int64_t> barrier_raised{0};  // times the redo barrier went up
  std::atomic<uint64_t> peak_fill{0};      // most redo seen past the recovery start, bytes
};
extern CheckpointStats g_ckpt_stats;

// Start-up: empty ring, numbers 1, chkpt_op_lock initialised, and the redo
// writer's checkpoint request (event kind 5) handled by a forced checkpoint.
void init_checkpoint();
// The periodic checkpoint (every 60th round of the system maintenance
// thread). Takes chkpt_op_lock; raises what flushing or saving raises, with
// the lock released. Its writes are paced (flush_buffs_paced): due by half
// the period, or by half the redo room left before the barrier, and flat out
// while a forced checkpoint waits for the lock or the barrier is up.
void smoothly_checkpoint();
// Forced checkpoint; with now, up to the current end of the log (or the
// oldest open transaction's first record without undo spaces).
// While changes are not all in the datafiles (a block whose write failed is
// still dirty after its flush, a datafile sync failed or a space went
// offline in this run), a checkpoint keeps the saved recovery start and the
// redo from there (keep_redo_from) and moves only the start that redo space
// counts from (redo_space_start); it raises 1300 (level 3) unless the only
// cause is an offline space, or, keeping nothing when the redo could not be
// kept, moving nothing.
void forcibly_checkpoint(bool now);
// Called by the redo writer after each write with the recovery start and
// the put position: past start + x_file_size * CKPT_EARLY_NUM /
// CKPT_EARLY_DEN, asks once per recovery start for an early checkpoint
// (report_checkpoint_due), which writers do not wait for.
void note_redo_fill(uint64_t start, uint64_t put);
// Whether an early checkpoint was asked for and not yet taken.
bool early_checkpoint_wanted();
// Serves an early request (none pending: nothing): a checkpoint up to the
// current end of the log (or the oldest open transaction's first record
// without undo spaces), taking the ring records it passes. Never kills.
// Paced as the periodic checkpoint.
void early_checkpoint();
// The checkpoint the release of dropped stores asks for (report_drops_due):
// the same, not paced, whether or not an early request waits.
void drops_checkpoint();
// Forced checkpoint on every live node (a single node runs it directly).
void sys_checkpoint();
// Ring numbers: oldest unapplied record, next record to be made.
uint32_t get_min_chk_no();
// get_max_chk_no (storage/wal.h) is checkpoint_max_no.
uint32_t checkpoint_max_no();
// The recovery start that redo space counts from: the saved one, or past it
// the last checkpoint's while the saved one stays behind unwritten changes.
uint64_t redo_space_start();
// Holds the recovery start at or below pos until released (0): recovery
// whose rollback did not finish keeps the work it could not undo replayable.
void hold_checkpoint_at(uint64_t pos);

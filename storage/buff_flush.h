// Writing dirty buffers back: the flushers of checkpoints, start-up,
// shutdown and space or store maintenance, the write-back pacing thread that
// writes buffers dirty for longer than checkpoint_delay, the stop of the
// buffer threads, and the preload of a store's blocks in 1 MB reads.
// Flushers hold one group mutex at a time and release it around every write
// and every wait for an X holder.
#pragma once

#include <cstdint>

struct Tablespace;

// Writes every buffer dirty since tick or earlier (32-bit wrap-around
// order), waits for the writes and syncs every datafile (flush_space_buffs:
// the space's). False when a block whose write failed is still dirty
// (failed_write_buffs) or a sync failed in this run: the caller may not
// count on the changes being in the files.
bool flush_buffs(uint32_t tick);
// Spreads a checkpoint's writes: after each step of writes (PACE_STEP
// blocks) the flusher starts their write-back and sleeps, 10 ms at a time,
// while the share of its buffers written is ahead of due(arg), the share of
// its allowance (time, redo room) used so far, which reaches 1 when the
// flush must be done; at or past 1 it writes flat out. due may be called
// from the flusher only.
struct FlushPace {
  double (*due)(void* arg);
  void* arg;
};
constexpr int PACE_STEP = 128;
// As flush_buffs, paced.
bool flush_buffs_paced(uint32_t tick, const FlushPace& pace);
bool flush_all_buffs();
bool flush_space_buffs(Tablespace* ts);
// No block whose write failed is still dirty, no datafile sync failed and
// no space went offline in this run: the clean close may mark the database
// closed.
bool data_writes_settled();
// Writes the dirty buffers of one store's chunk (space, chunk number) in
// runs and waits for them, no sync. False when one of them is still dirty
// (its write failed).
bool flush_store_buffs(int space, int chunk_no);

// Pacing thread (type 5). buff_maint_pass is one cycle: the buffers written.
int buff_maint_pass();
void buff_maint_daem();
// Stops the pacing thread (which writes every dirty buffer on its way out)
// and then the memory thread; polls every 10 ms.
void stop_buff_thds();

// Reads the used blocks [first_blk, first_blk + used_blks) of a store's chunk
// into the cache in 1 MB batches; cached blocks only get reuse class 1.
// Raises 329 at level 7 (after posting the store error) when a batch read
// fails; the buffers claimed for that batch are released as a failed load.
void load_store_buffs(int space, int first_blk, int used_blks, uint32_t store_no);

// What the redo registration calls of the stream (private to trans/).
#pragma once

#include <pthread.h>

#include <cstdint>

enum WaitState : int16_t;  // server/thd.h

struct TransCtl;

// x_reg_lock orders registration (stream order = order of taking it);
// x_buff_lock guards the buffer pool, its hash and lists and the wait lists.
// Order: x_reg_lock, then x_buff_lock.
extern pthread_mutex_t x_reg_lock;
extern pthread_mutex_t x_buff_lock;

// Writes one frame of len bytes (1..65535) at pos. REQUIRES: x_reg_lock held,
// pos == xlog_put_pos; the caller then advances xlog_put_pos by len + 4. May
// wait for a free buffer (the writer frees them).
void put_xdata(uint64_t pos, const void* bytes, uint32_t len);
// Posts the writer's semaphore.
void wake_xlog_writer();
// Waits until every byte up to and including target is in the files, with
// wait-state code `code` (10 commit, 12 flush). With reg_held the caller
// holds x_reg_lock, released first. With no write in flight the calling
// thread writes and syncs all that is registered itself; else it waits for
// the write in flight and is woken when a write covers target, or handed
// the next write. Raises error 855 (level 7) when the log failed or the
// writer stopped before target was written.
void wait_xlog_written(uint64_t target, WaitState code, bool reg_held);
// Appends a remote-transaction commit to the writer's queue.
// REQUIRES: x_reg_lock held (takes x_buff_lock).
void queue_rtrans_commit(TransCtl* ctl);

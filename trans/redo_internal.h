// What the redo registration calls of the stream (private to trans/).
#pragma once

#include <cstdint>

enum WaitState : int16_t;  // server/thd.h

struct TransCtl;

// A registration in progress. Registration reserves its bytes with one atomic
// step on the put position and copies them into the buffers outside any lock;
// while it copies it holds a copy slot that publishes the position up to
// which its copies are done, and the writer writes and syncs only below the
// lowest such position. Stream order is reservation order.
struct XInsert {
  int slot;
  uint64_t pos;        // where the next frame goes
  uint64_t end;        // end of the reservation
  uint64_t buff_no;    // buffer last copied into, with its data
  uint8_t* buff_data;
};

// Claims a copy slot and reserves bytes at the put position. With group_id,
// also draws the next group number: numbers follow stream order.
XInsert begin_xinsert(uint32_t bytes, uint32_t* group_id = nullptr);
// Copies one frame of len bytes (1..65535) at ins.pos and advances ins.pos by
// len + 4. May wait for a free buffer (the writer frees them); its progress
// is published first, so the writer can write everything copied before it.
void put_xdata(XInsert& ins, const void* bytes, uint32_t len);
// Every byte of the reservation is copied: frees the slot.
void end_xinsert(XInsert& ins);
// The position below which every reserved byte is copied: the put position
// when no registration is copying.
uint64_t xlog_copied_upto();
// Posts the writer's semaphore.
void wake_xlog_writer();
// Waits until every byte up to and including target is in the files, with
// wait-state code `code` (10 commit, 12 flush). With no write in flight the
// calling thread writes and syncs all that is copied itself; else it polls
// the write in flight until a write covers target or the flush is free to
// take, and after a while sleeps until woken by a write that covers target,
// or handed the next write. Raises error 855 (level 7) when the log failed or the
// writer stopped before target was written. REQUIRES: no copy slot held.
void wait_xlog_written(uint64_t target, WaitState code);
// Appends a remote-transaction commit to the writer's queue; its record is
// already reserved.
void queue_rtrans_commit(TransCtl* ctl);

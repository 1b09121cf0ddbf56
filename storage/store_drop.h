// The end of a local store in three stages, under the system space's mutex:
// a delayed drop keeps the copy readable for store_drop_delay minutes on a
// 120-minute wheel, a drop puts the record on the dropped list with the
// current checkpoint number, and the release after a later checkpoint whose
// recovery start is past the drop, once no transaction older than the drop
// is active, puts it on the free list keeping its chunk (unless the chunk
// had a media error). The clock thread empties the wheel slot that the next
// minute files into.
#pragma once

#include "storage/wal.h"

#include <cstdint>

constexpr int DELAY_DROP_SLOTS = 120;
// One entry per minute: the last store delay-dropped to become due then, or
// 0. Written by the clock thread and, under the system space's mutex, here.
extern int32_t delay_drop_slots[DELAY_DROP_SLOTS];

// Dropped stores waiting for their release at which one checkpoint is asked
// for (report_drops_due), once until the next release: their chunks (8 MB
// each by default) are the space table churn holds beyond the live stores',
// so it reuses them within a bounded count of drops rather than on the
// periodic checkpoint's clock. 64 (tests lower it).
extern int32_t drops_per_checkpoint;

// Millisecond clock of the wheel (my_sys_tick by default; tests set their own).
extern int64_t (*store_drop_tick)();
// get_max_chk_no (the checkpoint number) comes from storage/wal.h.

// Returns the new delay_drop_num. Raises 328 when a record cannot be written.
int32_t delay_drop_store(uint32_t no);
// Drops the delayed stores due this minute, or all of them.
void drop_delay_stores(bool all);
void drop_store(uint32_t no);
void drop_stores(uint32_t first);
// Frees dropped stores in drop order while the saved recovery start is past
// the drop and no transaction that began before it is active, or all of
// them with force. Run after each checkpoint.
void free_droped_stores(bool force);

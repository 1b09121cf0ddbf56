// The global lock centre: on the serving master, per lock id the modes
// granted to each node and a first-come queue of node requests. It grants
// what fits, revokes cached modes that block the head of a queue, copies
// every change of its grant table to the mirror master, and releases what a
// dead node held. Nodes reach it by message; this node's own requests,
// returns and withdrawals run the centre's work directly under its one
// mutex, glock_tab_spin, which is taken after a lock-table stripe and never
// before one. Its answers to this node wait in a queue until the caller holds
// no stripe and applies them (apply_glock_answers).
//
// The global-lock message thread (type 19) serves every message of types 21
// to 34 in arrival order, lock messages first, deadlock reports after.
#pragma once

#include <cstdint>

#include "storage/lock_mode.h"

struct MsgHead;
struct Thd;

// Once at start-up after init_lock_mgr: table, mutexes, queues.
void init_glock_mgr(int table_size);

// Client entry points (ids with the global bit): run the centre's work
// here when this node is the centre, else send 22, 23 or 27 to it.
// REQUIRES: the stripe of id; the caller applies the answers after its
// release (the lock table's Woken::post does).
void request_glock(uint64_t id, LockT mode);
void cancel_glock(uint64_t id, LockT mode);
void revert_glock(uint64_t id, LockT mode);
// A request answered in the caller when this node is the centre and no
// earlier answer to it waits: GLOCK_GRANTED_NOW when the centre granted
// mode at once (the caller applies the grant), GLOCK_ASKED when the request
// went to the centre and its answer comes later, GLOCK_NOT_ASKED when the
// caller must use request_glock. REQUIRES: the stripe of id.
enum GlockAsk { GLOCK_NOT_ASKED, GLOCK_ASKED, GLOCK_GRANTED_NOW };
GlockAsk ask_glock_now(uint64_t id, LockT mode);

// Centre operations. REQUIRES: glock_tab_spin.
void sys_glock_i(uint16_t node, uint64_t id, LockT mode);
void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT mode);
void sys_gunlock_i(uint16_t node, uint64_t id, LockT mode);
// Everything a dead node held or asked for (the centre and its mirror).
void release_node_glocks(uint16_t node);

// Applies the centre's queued answers to this node (grants, revokes, cancelled
// revokes) in the centre's order, taking each one's stripe, one thread at a
// time; nothing when the calling thread is applying already. REQUIRES: no
// stripe held.
void apply_glock_answers();
// Requests this node made of the centre so far.
uint64_t glock_requests_sent();

// Queues a copy of a received message for the message thread.
void deliver_glock_msg(const MsgHead* msg);
// Body of the global-lock message thread; returns once stop_glock_msg_thd
// was called. start_glock_msg_thd launches it (thread type 19);
// stop_glock_msg_thd waits for it to end (5 s at most).
void glock_msg_handle_daem(Thd* thd);
void start_glock_msg_thd();
void stop_glock_msg_thd();

// What the centre holds for (node, id): the mask of granted modes, the
// number of nodes granted each mode, and of requests queued. For the lock
// views and tests.
struct GLockCentreInfo {
  uint16_t node_modes;
  int16_t counts[LOCK_MODE_NUM];
  int queued;
};
bool glock_centre_info(uint16_t node, uint64_t id, GLockCentreInfo* out);
// Messages handled by the message thread, and queued for it, so far.
uint64_t glock_msgs_handled();
uint64_t glock_msgs_delivered();

// The global lock client: cluster-wide locks cached per node. The modes the
// lock centre (glock_centre.h) granted to this node are kept in the local
// lock table (item id = lock id | LOCK_GLOBAL_BIT, masks g_granted,
// g_requested, g_revoking) and granted to local transactions with the
// owners, queues and wait rules of the local lock manager. A transaction
// talks to the centre only when the node lacks the mode; S, IS and IX stay
// cached after release, X and SIX go back as soon as no local owner holds
// them.
//
// Mutex order: the applier's lock (apply_glock_answers), a lock-table stripe,
// then the centre's mutex (when this node is the centre), then the message
// queue's. The centre answers other nodes by message and queues its answers
// to this node, applied once the caller released its stripe, so it never
// takes a stripe.
#pragma once

#include <cstdint>

#include "storage/lock_mode.h"

struct LockItem;
struct LockOwner;
struct Thd;
namespace lockt { struct Woken; }

// Takes the global lock id (without the global bit) for the current
// transaction. Results as lock(): LOCK_GRANTED (also mode 0), LOCK_HELD,
// LOCK_WAITED, LOCK_CONVERTED, LOCK_REFUSED (timed out). Time-out 0 refuses
// at once when another transaction of this node holds a conflicting mode or
// others queue for the lock (a conversion keeps its held mode); a request
// that waits for the centre's answer counts a time-out of 0 to 9 ms as
// 10 ms; negative waits without limit. A conversion that cannot be granted
// at once gives up its held mode and waits for the merged one. Raises 1 at
// level 4 (killed), 32 at level 5 (deadlock victim), 33 at level 5
// (conversion timed out; the held mode is lost).
int glock(uint64_t id, LockT mode, int timeout_ms);
// Sets the current transaction's owner of the global lock to mode and lets
// waiters and revokes proceed; nothing for mode 0, the held mode or no owner.
void degrade_glock(uint64_t id, LockT mode);
// Releases the current transaction's global lock id (with or without the
// global bit) whatever its mode; without an owner, or with mode 0, writes the
// trace "UNGLK" and changes nothing.
void gunlock(uint64_t id, LockT mode);
// Releases one owner record. REQUIRES: the caller took it off its
// transaction's list.
void gunlock(LockOwner* owner);

// Handlers of the centre's answers (the global-lock message thread, or
// apply_glock_answers on the centre's node); ids with the global bit.
void on_grant_glock(uint64_t id, LockT mode, int flag);
void on_revoke_glock(uint64_t id, LockT mode);
void on_cancel_revoke_glock(uint64_t id, LockT mode);

// Internal to the lock table, called with the item's stripe held.
void wakeup_gwaiters(LockItem* item, lockt::Woken& woken);
void request_node_glocks(LockItem* item);
void revert_conflict_glocks(LockItem* item, LockT mode);
void revert_all_glocks(LockItem* item);
// Withdraws the thread's request from the centre when it heads the queue.
void cancel_glock_req(LockItem* item, Thd* thd);

// The global lock client: node-level caching of the modes the lock centre
// granted, local grants to transactions from that cache in the local lock
// table, requests, returns and withdrawals to the centre, and the handlers
// of its grants and revokes. Local owners of a global lock are granted only
// in a mode the node holds; while a revoke is pending nothing new is granted.
#include "trans/glock.h"

#include "server/log.h"
#include "server/err_no.h"
#include "server/error.h"
#include "trans/glock_centre.h"
#include "trans/lock_table.h"
#include "trans/trans_ctl.h"

using namespace lockt;

namespace {

uint16_t bit(LockT m) { return static_cast<uint16_t>(1u << m); }

// REQUIRES: the stripe. Gives up the owner's held mode before a wait: its
// counts go, it leaves the item and its transaction, and waits with mode 0.
void release_held(LockItem* item, LockOwner* own, Woken& woken) {
  if (own->mode) count_down(item, own->mode);
  unlink(&own->item_link);
  unlink_from_trans(own);
  own->mode = LOCK_NONE;
  wakeup_gwaiters(item, woken);
}

// REQUIRES: the stripe. X and SIX go back once no local owner holds them.
void return_exclusive(LockItem* item) {
  for (LockT m : {LOCK_X, LOCK_SIX}) {
    if ((item->g_granted & bit(m)) && item->granted[m - 1] == 0) {
      item->g_granted &= static_cast<uint16_t>(~bit(m));
      revert_glock(item->id, m);
    }
  }
}

// REQUIRES: the stripe. The node lacks m and may ask the centre for it now:
// not asked yet, no local owner in the way (asked when it releases), no
// conflicting request outstanding.
bool can_request(const LockItem* item, LockT m) {
  if ((item->g_granted | item->g_requested) & bit(m)) return false;
  if (!fits(item, m)) return false;
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
    if ((item->g_requested & bit(k)) && !lock_compatible(k, m)) return false;
  return true;
}

// REQUIRES: the stripe. Whether an owner other than own holds a mode that
// conflicts with m.
bool others_hold_conflict(LockItem* item, const LockOwner* own, LockT m) {
  for (MemLink* l = item->owners.next; l != &item->owners; l = l->next) {
    const LockOwner* o = owner_of_item(l);
    if (o != own && o->mode && !lock_compatible(o->mode, m)) return true;
  }
  return false;
}

void release_global_owner(LockOwner* o) {
  LockItem* item = o->item;
  Woken woken;
  MutexGuard guard(stripe_of(bucket_of(item->id)));
  if (o->mode) count_down(item, o->mode);
  unlink(&o->item_link);
  free_lock_owner(o);
  wakeup_gwaiters(item, woken);
  return_exclusive(item);
  free_item_if_idle(item);
}

}  // namespace

void revert_conflict_glocks(LockItem* item, LockT m) {
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k) {
    if (!(item->g_granted & bit(k)) || item->granted[k - 1] != 0 || lock_compatible(k, m)) continue;
    item->g_granted &= static_cast<uint16_t>(~bit(k));
    revert_glock(item->id, k);
  }
}

void revert_all_glocks(LockItem* item) {
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
    if (item->g_requested & bit(k)) cancel_glock(item->id, k);
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
    if (item->g_granted & bit(k)) revert_glock(item->id, k);
  item->g_requested = item->g_granted = item->g_revoking = 0;
}

void request_node_glocks(LockItem* item) {
  if (list_empty(&item->waiters)) return;
  LockT m = thd_of_item(item->waiters.next)->lock_req_mode;
  if (item->g_granted & bit(m)) return;
  if (item->g_granted) revert_conflict_glocks(item, m);
  if (!can_request(item, m)) return;
  item->g_requested |= bit(m);
  request_glock(item->id, m);
}

void wakeup_gwaiters(LockItem* item, Woken& woken) {
  for (;;) {
    // Revokes first: nothing is granted or asked while one waits for owners.
    while (item->g_revoking) {
      bool cleared = false;
      for (LockT r = LOCK_S; r <= LOCK_SIX; ++r) {
        if (!(item->g_revoking & bit(r)) || !fits(item, r)) continue;
        if (item->g_granted) revert_conflict_glocks(item, r);
        item->g_revoking &= static_cast<uint16_t>(~bit(r));
        cleared = true;
      }
      if (!cleared) return;
    }
    if (list_empty(&item->waiters)) {
      request_node_glocks(item);
      return;
    }
    Thd* t = thd_of_item(item->waiters.next);
    LockT m = t->lock_req_mode;
    if (!(item->g_granted & bit(m)) || !fits(item, m)) {
      request_node_glocks(item);
      return;
    }
    unlink(&t->lock_item_link);
    LockOwner* o = t->lock_conv_owner;
    t->lock_conv_owner = nullptr;
    if (o) o->mode = m;
    else o = make_lock_owner(t->curr_trans, item, m);
    attach_owner(item, o);
    wake_thread(t, woken);
  }
}

void cancel_glock_req(LockItem* item, Thd* thd) {
  if (list_empty(&item->waiters) || thd_of_item(item->waiters.next) != thd) return;
  LockT m = thd->lock_req_mode;
  if (!m || !(item->g_requested & bit(m))) return;
  cancel_glock(item->id, m);
  item->g_requested &= static_cast<uint16_t>(~bit(m));
}

int glock(uint64_t id, LockT m, int timeout_ms) {
  if (m == LOCK_NONE) return LOCK_GRANTED;
  Thd* thd = curr_thd();
  check_entry_interrupt(thd);
  uint64_t g = id | LOCK_GLOBAL_BIT;
  LockOwner* own = trans_get_owner(g);
  if (own && lock_covers(own->mode, m)) return LOCK_HELD;

  uint32_t bucket = bucket_of(g);
  pthread_mutex_t* stripe = stripe_of(bucket);
  Woken woken;  // posted after the stripe is released
  MutexGuard guard(stripe);
  count_request(bucket);
  LockItem* item = find_lock_item(bucket, g);
  if (!item) item = make_lock_item(bucket, g);

  // A conversion waits for the merged mode, so that its grant never loses
  // what the owner held before.
  LockT want = own ? lock_merge(own->mode, m) : m;
  bool node_has = !item->g_revoking && (item->g_granted & bit(want));
  if (node_has && !own) {
    if (list_empty(&item->owners) || (list_empty(&item->waiters) && fits(item, m))) {
      attach_owner(item, make_lock_owner(thd->curr_trans, item, m));
      return LOCK_GRANTED;
    }
  } else if (node_has && (sole_owner(item, own) || fits(item, want))) {
    count_down(item, own->mode);
    count_up(item, want);
    own->mode = want;
    return LOCK_HELD;
  }
  // No wait asked for (NOWAIT): a mode another transaction of this node
  // holds, or a queue ahead, refuses at once, and a conversion keeps what
  // it held. Only an answer the centre owes (another node's grant stands in
  // the way) is waited for, at least 10 ms.
  if (timeout_ms == 0 && (!list_empty(&item->waiters) || others_hold_conflict(item, own, want))) {
    free_item_if_idle(item);
    return LOCK_REFUSED;
  }
  if (timeout_ms >= 0 && timeout_ms < 10) timeout_ms = 10;
  if (own) release_held(item, own, woken);

  // Alone at the head of the queue with a request the node would send now:
  // the centre on this node may grant it at once, with no wait.
  GlockAsk asked = GLOCK_NOT_ASKED;
  if (!own && list_empty(&item->waiters) && !item->g_revoking && can_request(item, m)) {
    if (item->g_granted) revert_conflict_glocks(item, m);
    asked = ask_glock_now(item->id, m);
    if (asked == GLOCK_GRANTED_NOW) {
      item->g_granted |= bit(m);
      attach_owner(item, make_lock_owner(thd->curr_trans, item, m));
      return LOCK_WAITED;
    }
    if (asked == GLOCK_ASKED) item->g_requested |= bit(m);
  }
  queue_waiter(thd, item, want, own, timeout_ms > 0 ? WAIT_GLOCK_TIMED : WAIT_GLOCK);
  if (asked == GLOCK_NOT_ASKED && item->waiters.next == &thd->lock_item_link && !item->g_revoking)
    request_node_glocks(item);
  bool granted = wait_in_queue(thd, stripe, guard, woken, timeout_ms);
  raise_interrupt(thd);
  if (own) {
    if (!granted) qv_raise(ERR_DLOCK, err::LOCK_TIMEOUT);
    return LOCK_CONVERTED;
  }
  return granted ? LOCK_WAITED : LOCK_REFUSED;
}

void degrade_glock(uint64_t id, LockT m) {
  if (m == LOCK_NONE) return;
  uint64_t g = id | LOCK_GLOBAL_BIT;
  LockOwner* own = trans_get_owner(g);
  if (!own || own->mode == m) return;
  LockItem* item = own->item;
  Woken woken;
  MutexGuard guard(stripe_of(bucket_of(g)));
  if (own->mode) count_down(item, own->mode);
  count_up(item, m);
  own->mode = m;
  wakeup_gwaiters(item, woken);
}

void gunlock(uint64_t id, LockT m) {
  uint64_t g = id | LOCK_GLOBAL_BIT;
  LockOwner* o = m == LOCK_NONE ? nullptr : trans_remove_owner(g);
  if (!o) {
    reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", static_cast<long>(g), m);
    return;
  }
  release_global_owner(o);
}

void gunlock(LockOwner* owner) { release_global_owner(owner); }

void on_grant_glock(uint64_t g, LockT m, int) {
  uint32_t bucket = bucket_of(g);
  Woken woken;
  MutexGuard guard(stripe_of(bucket));
  LockItem* item = find_lock_item(bucket, g);
  if (!item) {
    // Its last transaction gave up meanwhile.
    revert_glock(g, m);
    return;
  }
  item->g_granted |= bit(m);
  item->g_requested &= static_cast<uint16_t>(~bit(m));
  wakeup_gwaiters(item, woken);
}

void on_revoke_glock(uint64_t g, LockT r) {
  uint32_t bucket = bucket_of(g);
  Woken woken;
  MutexGuard guard(stripe_of(bucket));
  LockItem* item = find_lock_item(bucket, g);
  if (!item || (item->g_revoking & bit(r))) return;
  item->g_revoking |= bit(r);
  wakeup_gwaiters(item, woken);
  free_item_if_idle(item);
}

void on_cancel_revoke_glock(uint64_t g, LockT r) {
  uint32_t bucket = bucket_of(g);
  Woken woken;
  MutexGuard guard(stripe_of(bucket));
  LockItem* item = find_lock_item(bucket, g);
  if (!item || !(item->g_revoking & bit(r))) return;
  item->g_revoking &= static_cast<uint16_t>(~bit(r));
  wakeup_gwaiters(item, woken);
}

// The pool of transaction control blocks that server threads take at start
// and give back at exit. A transaction left open on a returned block is
// ended before the block is pooled; lock owners still attached to it are
// released by the next taker, with a trace line each.
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/dlist.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"

MemLink free_trans_list = {&free_trans_list, &free_trans_list};
int32_t free_ctl_num = 0;
int32_t trans_lock_id = 0;
pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

TransCtl* ctl_of(MemLink* l) {
  return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, pool_link));
}
LockOwner* owner_of(MemLink* l) {
  return reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(l) - offsetof(LockOwner, trans_link));
}

// The block is idle and owned by the caller alone (see release_left_owners).
bool has_owners(const TransCtl* c) QV_NO_THREAD_SAFETY_ANALYSIS {
  return c->owners.next && c->owners.next != &c->owners;
}

void trace_owner(const TransCtl* c, const LockOwner* o, const char* what) {
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld %s", static_cast<int>(c->ctl_no),
                static_cast<long>(c->id), o->ref_count, o->mode, static_cast<long>(o->item->id), what);
}

// Owners a previous user left behind. The block is idle and owned by the
// caller alone, so its list needs no mutex.
void release_left_owners(TransCtl* c) QV_NO_THREAD_SAFETY_ANALYSIS {
  if (!has_owners(c)) return;
  trace_owner(c, owner_of(c->owners.next), "lock_owner_list not null on creating");
  while (has_owners(c)) {
    MemLink* l = c->owners.next;
    dl_unlink(l);
    --c->owner_num;
    LockOwner* o = owner_of(l);
    trace_owner(c, o, "unlock on creating");
    unlock(o);
  }
}

// A transaction its owner left open (an error path that only rolled it
// back) ends here: the active list must not reach a block that its next
// taker zeroes and reuses. Membership is read under the active list's
// mutex, so a block between its linking and its marking as active counts
// too.
void end_left_trans(TransCtl* c) {
  bool open;
  {
    MutexGuard act(trans_act_lock);
    open = c->active || c->act_link.next;
  }
  if (!open) return;
  reg_sys_trace("TRANS", "id %d,trans %ld given back active", static_cast<int>(c->ctl_no), static_cast<long>(c->id));
  inactive_trans(c);
}

// Blocks given back while threads still used them (under trans_pool_spin).
std::vector<TransCtl*> held_ctls;

// The give-back once no other thread uses the block.
void pool_block(TransCtl* c) {
  end_left_trans(c);
  c->mem.head.clear(&c->mem.head);
  if (has_owners(c)) {
    reg_sys_trace("TRANS", "id %d,trans %ld lock_owner_list not null on deleting", static_cast<int>(c->ctl_no),
                  static_cast<long>(c->id));
    sleep(2);
  }
  pthread_mutex_lock(&trans_pool_spin);
  dl_push_front(&free_trans_list, &c->pool_link);
  ++free_ctl_num;
  pthread_mutex_unlock(&trans_pool_spin);
}

// Whether a thread other than the caller and the block's own thread (ending
// with it) is bound to the block.
bool others_bound(TransCtl* c) {
  const Thd* self = curr_thd();
  MutexGuard op(trans_op_lock_of(c));
  for (ThdLink* l = c->thd_list.next; l != &c->thd_list; l = l->next) {
    const Thd* t = reinterpret_cast<const Thd*>(reinterpret_cast<const char*>(l) - offsetof(Thd, trans_link));
    if (t != self && t->own_trans != c) return true;
  }
  return false;
}

}  // namespace

TransCtl* take_trans_ctl() {
  TransCtl* c = nullptr;
  pthread_mutex_lock(&trans_pool_spin);
  if (free_trans_list.prev != &free_trans_list) {
    MemLink* l = free_trans_list.prev;
    dl_unlink(l);
    --free_ctl_num;
    c = ctl_of(l);
  }
  pthread_mutex_unlock(&trans_pool_spin);
  if (!c) {
    c = static_cast<TransCtl*>(mc_alloc0(g_mem, sizeof(TransCtl)));
    pthread_mutex_lock(&trans_pool_spin);
    c->ctl_no = static_cast<uint32_t>(++trans_lock_id);
    pthread_mutex_unlock(&trans_pool_spin);
  } else {
    release_left_owners(c);
  }
  uint32_t no = c->ctl_no;
  uint32_t gen = c->gen + 1;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->ctl_no = no;
  c->gen = gen;
  c->iso_level = ISO_READ_COMMITTED;
  c->read_only = 1;
  c->root_node = static_cast<uint16_t>(g_my_node_id);
  init_link_mem(&c->mem, false, tran_mem);
  dl_init(&c->owners);
  dl_init(&c->thd_list);
  c->last_undo = ~uint64_t{0};
  return c;
}

void give_back_trans_ctl(TransCtl* c) {
  // Claimed first, under the pool's mutex: of two racing give-backs only
  // one goes on, and the second never touches a block another thread may
  // have taken meanwhile.
  pthread_mutex_lock(&trans_pool_spin);
  if (c->pooled) {
    pthread_mutex_unlock(&trans_pool_spin);
    reg_sys_trace("TRANS", "id %d given back twice", static_cast<int>(c->ctl_no));
    return;
  }
  c->pooled = 1;
  pthread_mutex_unlock(&trans_pool_spin);
  // A killer or a parallel task bound to the block unbinds once its work
  // ends; one that does not in time keeps the block out of the pool.
  if (!wait_trans_unbound(c, true)) {
    reg_sys_trace("TRANS", "id %d,trans %ld given back with threads bound, held", static_cast<int>(c->ctl_no),
                  static_cast<long>(c->id));
    pthread_mutex_lock(&trans_pool_spin);
    held_ctls.push_back(c);
    pthread_mutex_unlock(&trans_pool_spin);
    return;
  }
  pool_block(c);
}

void reap_held_trans_ctls() {
  std::vector<TransCtl*> held;
  pthread_mutex_lock(&trans_pool_spin);
  held.swap(held_ctls);
  pthread_mutex_unlock(&trans_pool_spin);
  std::vector<TransCtl*> left;
  for (TransCtl* c : held) {
    if (others_bound(c)) {
      left.push_back(c);
      continue;
    }
    reg_sys_trace("TRANS", "id %d held block pooled", static_cast<int>(c->ctl_no));
    pool_block(c);
  }
  if (left.empty()) return;
  pthread_mutex_lock(&trans_pool_spin);
  held_ctls.insert(held_ctls.end(), left.begin(), left.end());
  pthread_mutex_unlock(&trans_pool_spin);
}

int held_trans_ctl_count() {
  pthread_mutex_lock(&trans_pool_spin);
  int n = static_cast<int>(held_ctls.size());
  pthread_mutex_unlock(&trans_pool_spin);
  return n;
}

ScratchTrans::ScratchTrans() : ctl(take_trans_ctl()), saved(nullptr), thd(curr_thd()) {
  ctl->last_undo = UNDO_NONE;
  saved = thd->curr_trans;
  thd->curr_trans = ctl;
}

ScratchTrans::~ScratchTrans() {
  thd->curr_trans = saved;
  free_trans_locks(ctl);
  give_back_trans_ctl(ctl);
}

void give_back_own_trans(TransCtl* own) {
  Thd* thd = curr_thd();
  if (thd && thd->own_trans == own && thd->curr_trans != own) bind_trans(own);
  give_back_trans_ctl(own);
}

void bind_own_trans(Thd* thd) {
  TransCtl* ctl = take_trans_ctl();
  thd->own_trans = thd->curr_trans = ctl;
  dl_push_front(&ctl->thd_list, &thd->trans_link);
}

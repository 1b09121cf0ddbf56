// Kills of root transactions, the wake-up of their threads, the kills of old
// transactions for the redo space, and the corpse job. On this node a kill
// binds the killer to the victim, wakes the victim's threads until none is
// bound, and aborts it; participant nodes are asked through
// g_trans_maint_net.
#include "trans/trans_maint.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/trans_deps.h"
#include "trans/transaction.h"

bool (*g_kill_right_check)() = nullptr;
TransMaintNet g_trans_maint_net{};

namespace {

constexpr uint64_t kCorpseRecent = 0x500000;
constexpr uint64_t kCorpseTooOld = 0x8000000;
constexpr int64_t kCorpseYoungSec = 30;

// The corpse job's oldest active id at its previous run; its one thread
// alone uses it.
uint64_t corpse_last_oldest = 0;

uint16_t my_node() { return static_cast<uint16_t>(g_my_node_id); }

Thd* thd_of_trans(ThdLink* l) { return reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, trans_link)); }

// The wait of a killed thread: lock waits are aborted by thread id (also
// those with a time limit, so that a kill never lasts as long as a lock
// time-out); a mirroring wait is ended through its transaction; a remote
// call or pipe wait through the cluster layer.
void wake_for_kill(int os_tid, WaitState s, uint64_t id) {
  if (s >= WAIT_GLOCK && s <= WAIT_RELEASE_TIMED) {
    abort_lock_waiter(os_tid, INTR_KILLED);
    return;
  }
  if (s == WAIT_RFC || s == WAIT_RPC_READ || s == WAIT_RPC_SEND || (s >= WAIT_EJE_DATA && s <= WAIT_EJE_CANCEL)) {
    if (g_trans_maint_net.abort_remote_waiter) g_trans_maint_net.abort_remote_waiter(os_tid, s, id);
    return;
  }
  if (s != WAIT_SYNC_ACK) return;
  pthread_mutex_t* stripe = trans_hash_stripe(id).native();
  MutexGuard h(stripe);
  TransCtl* ctl = find_active_trans(id);
  if (!ctl) return;
  MutexGuard op(trans_op_lock_of(ctl));
  Thd* w = ctl->sync_waiter;
  if (!w || w->os_tid != os_tid) return;
  ctl->ack_err = 1;
  set_wait_state(w, WAIT_RUNNING);
  ctl->sync_waiter = nullptr;
  sem_post(&w->wait_sema);
}

// The killer bound to its victim: marked, so that bind_trans_alone neither
// interrupts nor times it. Leaving clears the mark before the killer binds
// its own context back, since the block may be pooled once it is let go.
class KillerBinding {
 public:
  KillerBinding(TransCtl* ctl, Thd* thd, TransCtl* saved) : ctl_(ctl), saved_(saved) {
    MutexGuard op(trans_op_lock_of(ctl_));
    ctl_->killer = thd;
  }
  ~KillerBinding() { leave(); }
  void leave() {
    if (!ctl_) return;
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      ctl_->killer = nullptr;
    }
    ctl_ = nullptr;
    bind_trans(saved_);
  }
  KillerBinding(const KillerBinding&) = delete;
  KillerBinding& operator=(const KillerBinding&) = delete;

 private:
  TransCtl* ctl_;
  TransCtl* saved_;
};

// Threads that did not let go in time still use the transaction: the abort
// is left to its owner's thread, which finds the kill when its statement
// stops (or at its next request) and aborts once it has the block alone.
[[noreturn]] void give_up_kill(TransCtl* ctl) {
  ctl->kill_left = 1;
  qv_raise(ERR_ERROR, err::TRANS_NOT_KILLABLE);
}

void kill_event(uint64_t id) {
  reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", static_cast<long>(id));
}

// Kills a root on its node: here, or through the cluster.
void kill_at_root(uint16_t root_node, uint64_t root_id) {
  if (root_node == 0) return;
  if (root_node == my_node()) return kill_root_trans(root_id);
  if (!g_trans_maint_net.rfc_kill_root_trans) qv_raise(ERR_ERROR, err::NODE_FAILED);
  g_trans_maint_net.rfc_kill_root_trans(root_node, root_id);
}

}  // namespace

void kill_trans_thd(Thd* thd, uint64_t id) {
  wake_for_kill(thd->os_tid, wait_state_of(thd), id);
}

void wake_trans_waiter(int os_tid, WaitState s, uint64_t id) { wake_for_kill(os_tid, s, id); }

bool interrupt_trans_thds(uint64_t id, uint64_t req_no) {
  Thd* self = curr_thd();
  struct Victim {
    int os_tid;
    WaitState state;
  };
  std::vector<Victim> victims;
  {
    MutexGuard h(trans_hash_stripe(id));
    if (TransCtl* ctl = find_active_trans(id)) {
      MutexGuard op(trans_op_lock_of(ctl));
      // Checked under the operation mutex, which the next request's thread
      // takes to bind after it has set its own number.
      bool aimed = req_no == 0 || __atomic_load_n(&ctl->req_no, __ATOMIC_ACQUIRE) == req_no;
      for (ThdLink* l = ctl->thd_list.next; aimed && l != &ctl->thd_list; l = l->next) {
        Thd* t = thd_of_trans(l);
        if (t == self) continue;
        __atomic_store_n(&t->intr_code, INTR_KILLED, __ATOMIC_RELEASE);
        victims.push_back({t->os_tid, wait_state_of(t)});
      }
    }
  }
  for (const Victim& v : victims) wake_for_kill(v.os_tid, v.state, id);
  return !victims.empty();
}

int kill_wait_ms = KILL_WAIT_MS;

bool kill_trans_thds(uint64_t id) {
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  while (interrupt_trans_thds(id)) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t waited = (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
    if (waited >= kill_wait_ms) {
      reg_sys_trace("KILL_TRANS", "trans %ld: threads still bound after %ld ms, kill left to its owner",
                    static_cast<long>(id), static_cast<long>(waited));
      return false;
    }
    usleep(static_cast<useconds_t>(std::min<int64_t>(500, kill_wait_ms - waited)) * 1000);
  }
  return true;
}

void (*g_kill_bound_hook)() = nullptr;

void kill_root_trans(uint64_t id) {
  Thd* thd = curr_thd();
  TransCtl* saved = thd->curr_trans;
  MutexGuard maint(&trans_maint_lock);
  pthread_mutex_t* stripe = trans_hash_stripe(id).native();
  pthread_mutex_lock(stripe);
  TransCtl* ctl = find_active_trans(id);
  if (!ctl || ctl->root_id != id) {
    pthread_mutex_unlock(stripe);
    maint.release();
    qv_raise(ERR_ERROR, err::NOT_ROOT_TRANS);
  }
  if (ctl->inner) {
    pthread_mutex_unlock(stripe);
    maint.release();
    qv_raise(ERR_ERROR, err::TRANS_NOT_KILLABLE);
  }
  ctl->killed = 1;
  // Bound while the transaction is found active: the block is not pooled
  // until this thread lets go, and its owner's thread binds it back only
  // then (bind_trans_alone), so the abort below has it alone.
  bind_trans(ctl);
  pthread_mutex_unlock(stripe);
  KillerBinding binding(ctl, thd, saved);
  if (g_kill_bound_hook) g_kill_bound_hook();
  if (!kill_trans_thds(id)) give_up_kill(ctl);
  // The owner may have ended the transaction meanwhile (its session's
  // close): the block is aborted only while it still runs this one.
  // Participants' workers and proxies are stopped by the cluster layer;
  // a transaction of this node alone has none.
  bool still_ours;
  {
    MutexGuard h(trans_hash_stripe(id));
    still_ours = find_active_trans(id) == ctl;
  }
  if (still_ours) abort_trans(ctl);
  else reg_sys_trace("KILL_TRANS", "trans %ld ended before its kill", static_cast<long>(id));
  binding.leave();
  kill_event(id);
}

void kill_root_trans(TransCtl* ctl) {
  Thd* thd = curr_thd();
  TransCtl* saved = thd->curr_trans;
  MutexGuard maint(&trans_maint_lock);
  bind_trans(ctl);
  uint64_t id = ctl->id;
  ctl->killed = 1;
  if (id == 0 || ctl->inner) {
    bind_trans(saved);
    return;
  }
  KillerBinding binding(ctl, thd, saved);
  if (!kill_trans_thds(id)) give_up_kill(ctl);
  if (!ctl->inner && ctl->id == id) {
    MutexGuard op(trans_op_lock_of(ctl));
    ctl->done_sync = ctl->want_sync;
    ctl->ctl_acked = ctl->ctl_sent;
  }
  if (!ctl->inner && ctl->id == id) abort_trans(ctl);
  binding.leave();
  kill_event(id);
}

void kill_old_trans(uint64_t id) {
  uint16_t root_node = 0;
  uint64_t root_id = 0;
  {
    MutexGuard h(trans_hash_stripe(id));
    if (TransCtl* ctl = find_active_trans(id)) {
      root_node = ctl->root_node;
      root_id = ctl->root_id;
    }
  }
  try {
    kill_at_root(root_node, root_id);
  } catch (QVEx&) {
  }
}

void init_trans_events() {
  g_event_hooks.handlers[EV_OLD_TRANS] = [](const Event* ev) {
    uint64_t id;
    memcpy(&id, ev->payload, sizeof id);
    kill_old_trans(id);
  };
}

void kill_old_transs(uint64_t xpos) {
  uint64_t failed = 0;
  for (;;) {
    uint16_t root_node;
    uint64_t root_id;
    {
      MutexGuard act(trans_act_lock);
      if (active_trans_list.prev == &active_trans_list) return;
      TransCtl* oldest = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(active_trans_list.prev) -
                                                     offsetof(TransCtl, act_link));
      if (oldest->first_xpos > xpos) return;
      root_id = oldest->root_id;
      root_node = oldest->root_node;
    }
    if (root_id == 0) return;
    try {
      kill_at_root(root_node, root_id);
    } catch (QVEx& e) {
      if (e.level > ERR_ERROR) throw;
      // Refused or left to its owner: a retry would meet the same oldest
      // again at once. One that ended meanwhile lets the next be tried.
      if (root_id == failed) return;
      failed = root_id;
    }
  }
}

void clear_corpse_trans(void*) {
  reap_held_trans_ctls();
  uint64_t next = static_cast<uint64_t>(get_trans_id_base());
  uint64_t oldest;
  {
    MutexGuard act(trans_act_lock);
    oldest = min_act_trans_id ? min_act_trans_id : next;
  }
  if (oldest != corpse_last_oldest) {
    corpse_last_oldest = oldest;
    return;
  }
  int64_t now = get_sys_time();
  std::vector<uint64_t> ids;
  {
    MutexGuard act(trans_act_lock);
    for (MemLink* l = active_trans_list.prev; l != &active_trans_list; l = l->prev) {
      TransCtl* c = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
      if (next - c->id < kCorpseRecent && c->begin_time <= now && now - c->begin_time <= kCorpseYoungSec) break;
      ids.push_back(c->id);
    }
  }
  for (uint64_t id : ids) {
    uint16_t root_node;
    uint64_t root_id;
    {
      MutexGuard h(trans_hash_stripe(id));
      TransCtl* ctl = find_active_trans(id);
      if (!ctl) continue;
      root_node = ctl->root_node;
      root_id = ctl->root_id;
    }
    // Proxies of roots elsewhere and waits for dead participants are the
    // cluster layer's; on this node only the too old are ended.
    if (next - id <= kCorpseTooOld) continue;
    try {
      kill_at_root(root_node, root_id);
    } catch (QVEx&) {
      reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", root_node,
                    static_cast<long>(root_id));
    }
  }
  MutexGuard act(trans_act_lock);
  corpse_last_oldest = min_act_trans_id ? min_act_trans_id : next;
}

void kill_trans_checked(uint64_t id) {
  if (!g_kill_right_check || !g_kill_right_check()) qv_raise(ERR_ERROR, err::NO_AUTH);
  kill_root_trans(id);
}

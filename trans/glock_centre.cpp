// The global lock centre's grant table (one mutex over everything), its
// operations on node requests, returns and withdrawals, the mirror side, and
// the global-lock message thread with its two queues. Other nodes get the
// centre's answers by message. Answers to this node are queued in the
// centre's order under its mutex and applied by the calling thread once it
// holds no stripe (apply_glock_answers), one applier at a time, as the one
// receiving thread of a remote node would: the centre never reaches into the
// local lock table while a client holds a stripe, and no thread hop is paid.
#include "trans/glock_centre.h"

#include <errno.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>

#include "server/config.h"
#include "server/dlist.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/row_image.h"
#include "storage/view_row.h"
#include "trans/dlock.h"
#include "trans/glock.h"
#include "trans/glock_msg.h"
#include "trans/lock_mgr.h"
#include "trans/lock_views.h"

// live_mirror may stay null, which turns mirroring off, but send and serving_master are called
// without a test and so must be set before the first request.
GlockNet g_glock_net{};

namespace {

struct GLockItem {
  uint64_t id;
  MemLink bucket_link;
  MemLink waiters;  // GLockWaiter, arrival order
  MemLink owners;   // GLockOwner, creation order
  // Indexed by mode - 1, so a mode must pass valid_mode before it gets here; mode 0 would index
  // -1. Entry k - 1 equals the number of owners records with bit k set. Both change together under
  // glock_tab_spin.
  int16_t counts[LOCK_MODE_NUM];  // nodes granted each mode
};
struct GLockOwner {
  MemLink link;
  // One record holds all modes of a node and is freed when its last bit goes. With S = 1 and IX =
  // 4, a node granted both has 2 + 16 = 18.
  uint16_t modes;  // bit m for mode m
  uint16_t node;
};
struct GLockWaiter {
  MemLink link;
  int32_t mode;
  uint16_t node;
};

// glock_table, its items and entries: guarded by glock_tab_spin.
pthread_mutex_t glock_tab_spin = PTHREAD_MUTEX_INITIALIZER;
MemLink* glock_table = nullptr;
uint32_t glock_tab_size = 0;
BinMem glock_mem;  // unlocked: every use holds glock_tab_spin

// The centre's answers to this node (grant, revoke, cancel revoke), in the
// centre's order: guarded by glock_tab_spin; applied under self_apply_lock.
struct SelfAnswer {
  uint64_t id;
  LockT mode;
  GlMsgType type;
};
std::deque<SelfAnswer> self_answers;
// Length of self_answers, changed under glock_tab_spin but read without it, so that
// apply_glock_answers costs one atomic load when nothing is queued.
std::atomic<int> self_pending{0};
pthread_mutex_t self_apply_lock = PTHREAD_MUTEX_INITIALIZER;
// Set while this thread is inside apply_glock_answers. A nested call then returns at once instead
// of locking self_apply_lock a second time and blocking on itself.
thread_local bool self_applying = false;
std::atomic<uint64_t> gl_requests{0};

// The message thread's queues: guarded by gl_msg_spin.
struct QueuedMsg {
  QueuedMsg* next;
  uint32_t len;
  alignas(8) uint8_t data[];
};
pthread_mutex_t gl_msg_spin = PTHREAD_MUTEX_INITIALIZER;
QueuedMsg* gl_msg_head = nullptr;
QueuedMsg* gl_msg_tail = nullptr;
// Second queue, for the message types MSG_OWN_RES to MSG_CANCEL_GDL. It is served only while the
// first queue is empty.
QueuedMsg* gl_msg_res_head = nullptr;
QueuedMsg* gl_msg_res_tail = nullptr;
sem_t gl_msg_sema;
BinMem gl_msg_mem;  // locked
std::atomic<bool> gl_msg_stop{false};
std::atomic<int> gl_msg_running{0};
std::atomic<uint64_t> gl_msg_handled{0};
std::atomic<uint64_t> gl_msg_delivered{0};

template <class T>
T* of_link(MemLink* l) { return reinterpret_cast<T*>(reinterpret_cast<char*>(l) - offsetof(T, link)); }
GLockItem* item_of(MemLink* l) {
  return reinterpret_cast<GLockItem*>(reinterpret_cast<char*>(l) - offsetof(GLockItem, bucket_link));
}

uint16_t bit(LockT m) { return static_cast<uint16_t>(1u << m); }
uint16_t my_node() { return static_cast<uint16_t>(g_my_node_id); }

void fill_head(MsgHead& h, GlMsgType type, uint32_t len) {
  memset(&h, 0, sizeof h);
  h.type = type;
  h.src_node = my_node();
  h.length = len;
}

bool is_answer(GlMsgType t) { return t == MSG_GLOCK_GRANT || t == MSG_GLOCK_REVOKE || t == MSG_GLOCK_CANCEL_REVOKE; }

// REQUIRES: glock_tab_spin for an answer to this node.
void send_glock(uint16_t node, GlMsgType type, uint64_t id, LockT mode) {
  if (node == my_node() && is_answer(type)) {
    self_answers.push_back(SelfAnswer{id, mode, type});
    self_pending.fetch_add(1, std::memory_order_release);
    return;
  }
  MsgGLock m;
  fill_head(m.h, type, sizeof m);
  m.lock_id = id;
  m.mode = mode;
  // The receiver's on_grant_glock takes this flag but does not use it.
  m.flag = type == MSG_GLOCK_GRANT ? 1 : 0;
  g_glock_net.send(node, &m.h);
}

void send_mirror(GlMsgType type, uint16_t node, uint64_t id, LockT mode) {
  // Node 0 means that there is no live mirror. Only granted and released modes are mirrored;
  // requests still waiting in the queue are not.
  uint16_t mirror = g_glock_net.live_mirror ? g_glock_net.live_mirror() : 0;
  if (mirror == 0) return;
  MsgMirrorGLock m;
  memset(&m, 0, sizeof m);
  fill_head(m.h, type, sizeof m);
  m.node = node;
  m.lock_id = id;
  m.mode = mode;
  g_glock_net.send(mirror, &m.h);
}

// Asked again on each call, because the serving master can differ from one call to the next.
bool centre_is_here() { return g_glock_net.serving_master() == my_node(); }

// Ids here carry LOCK_GLOBAL_BIT, as the client's item ids do. A lookup without the bit would miss
// the item.
MemLink* bucket(uint64_t id) { return &glock_table[lock_hash(id, glock_tab_size)]; }

GLockItem* find_item(uint64_t id) {
  MemLink* head = bucket(id);
  for (MemLink* l = head->next; l != head; l = l->next)
    if (item_of(l)->id == id) return item_of(l);
  return nullptr;
}

GLockItem* find_or_make_item(uint64_t id) {
  // The memory comes zeroed, so a new item starts with all counts at 0; only the two list heads
  // need setting up.
  if (GLockItem* it = find_item(id)) return it;
  auto* it = static_cast<GLockItem*>(mc_alloc0(&glock_mem.head, sizeof(GLockItem)));
  it->id = id;
  dl_init(&it->waiters);
  dl_init(&it->owners);
  dl_push_back(bucket(id), &it->bucket_link);
  return it;
}

void free_item_if_empty(GLockItem* it) {
  if (!dl_empty(&it->owners) || !dl_empty(&it->waiters)) return;
  dl_remove(&it->bucket_link);
  mc_free(it);
}

GLockOwner* owner_of_node(GLockItem* it, uint16_t node) {
  for (MemLink* l = it->owners.next; l != &it->owners; l = l->next)
    if (of_link<GLockOwner>(l)->node == node) return of_link<GLockOwner>(l);
  return nullptr;
}

GLockWaiter* waiter_of(GLockItem* it, uint16_t node, LockT m) {
  for (MemLink* l = it->waiters.next; l != &it->waiters; l = l->next) {
    GLockWaiter* w = of_link<GLockWaiter>(l);
    if (w->node == node && w->mode == m) return w;
  }
  return nullptr;
}

GLockWaiter* head_of(GLockItem* it) {
  return dl_empty(&it->waiters) ? nullptr : of_link<GLockWaiter>(it->waiters.next);
}

// Tests the grants of all nodes, the asking one included: a node holding IS does not fit for X
// until it has returned the IS. The client therefore returns its idle conflicting modes before it
// asks.
bool fits(const GLockItem* it, LockT m) {
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
    if (it->counts[k - 1] && !lock_compatible(k, m)) return false;
  return true;
}

bool conflicts(uint16_t modes, LockT m) {
  for (LockT k = LOCK_S; k <= LOCK_SIX; ++k)
    if ((modes & bit(k)) && !lock_compatible(k, m)) return true;
  return false;
}

void add_glock_owner(GLockItem* it, uint16_t node, LockT m) {
  GLockOwner* o = owner_of_node(it, node);
  if (!o) {
    o = static_cast<GLockOwner*>(mc_alloc0(&glock_mem.head, sizeof(GLockOwner)));
    o->node = node;
    dl_push_back(&it->owners, &o->link);
  }
  // Sets the bit only. The caller raises counts, and must do so just once for each bit newly set.
  o->modes |= bit(m);
}

// One revoke per holder node whose modes block the head of the queue.
void revoke_for_head(GLockItem* it, GlMsgType type = MSG_GLOCK_REVOKE, GLockWaiter* head = nullptr) {
  // The mode sent is the one the waiter wants, not the one the holder has, so the holder can work
  // out which of its modes conflict. The waiter's own node is skipped. A caller may pass a waiter
  // already taken off the queue as head.
  GLockWaiter* h = head ? head : head_of(it);
  if (!h) return;
  for (MemLink* l = it->owners.next; l != &it->owners; l = l->next) {
    GLockOwner* o = of_link<GLockOwner>(l);
    if (o->node != h->node && conflicts(o->modes, h->mode)) send_glock(o->node, type, it->id, h->mode);
  }
}

// Grants the head of the queue while it fits; true when any was granted.
bool grant_from_queue(GLockItem* it) {
  bool any = false;
  while (GLockWaiter* h = head_of(it)) {
    // Strict arrival order: a later request that would fit still waits behind a head that does
    // not. Otherwise a steady flow of S requests could hold off an X for ever.
    if (!fits(it, h->mode)) break;
    dl_remove(&h->link);
    ++it->counts[h->mode - 1];
    add_glock_owner(it, h->node, h->mode);
    send_mirror(MSG_GLOCK_OWN, h->node, it->id, h->mode);
    send_glock(h->node, MSG_GLOCK_GRANT, it->id, h->mode);
    mc_free(h);
    any = true;
  }
  return any;
}

void grant_new(GLockItem* it, uint16_t node, LockT m) {
  ++it->counts[m - 1];
  add_glock_owner(it, node, m);
  send_glock(node, MSG_GLOCK_GRANT, it->id, m);
  send_mirror(MSG_GLOCK_OWN, node, it->id, m);
}

bool valid_mode(LockT m) { return m >= LOCK_S && m <= LOCK_SIX; }

void on_msg_glock(const MsgGLock* m, void (*op)(uint16_t, uint64_t, LockT)) {
  {
    // The operation needs the centre's mutex, but the answers must be applied after it is
    // released, since their handlers take a stripe and the stripe comes before this mutex in the
    // lock order.
    MutexGuard g(&glock_tab_spin);
    op(m->h.src_node, m->lock_id, m->mode);
  }
  apply_glock_answers();
}

void on_msg_own_glock(const MsgMirrorGLock* m) {
  if (!valid_mode(m->mode)) return;
  MutexGuard g(&glock_tab_spin);
  GLockItem* it = find_or_make_item(m->lock_id);
  GLockOwner* o = owner_of_node(it, m->node);
  // The centre mirrors a repeated grant again (sys_glock_i). Counting it twice would leave a count
  // that no release brings back to 0.
  if (o && (o->modes & bit(m->mode))) return;
  add_glock_owner(it, m->node, m->mode);
  ++it->counts[m->mode - 1];
}

void on_msg_rel_glock(const MsgMirrorGLock* m) {
  if (!valid_mode(m->mode)) return;
  MutexGuard g(&glock_tab_spin);
  GLockItem* it = find_item(m->lock_id);
  GLockOwner* o = it ? owner_of_node(it, m->node) : nullptr;
  // A release of a mode not recorded here changes nothing, so counts and owner bits stay in step.
  if (!o || !(o->modes & bit(m->mode))) return;
  o->modes &= static_cast<uint16_t>(~bit(m->mode));
  --it->counts[m->mode - 1];
  if (!o->modes) {
    dl_remove(&o->link);
    mc_free(o);
  }
  free_item_if_empty(it);
}

void push(QueuedMsg*& head, QueuedMsg*& tail, QueuedMsg* q) {
  q->next = nullptr;
  if (tail) tail->next = q;
  else head = q;
  tail = q;
}

QueuedMsg* pop(QueuedMsg*& head, QueuedMsg*& tail) {
  QueuedMsg* q = head;
  if (q) {
    head = q->next;
    // The tail must be cleared with the last message, or the next push would link onto a message
    // already freed.
    if (!head) tail = nullptr;
  }
  return q;
}

// A message shorter than its type's layout is dropped.
void dispatch(const QueuedMsg* q) {
  const auto* h = reinterpret_cast<const MsgHead*>(q->data);
  auto glk = [&] { return q->len >= sizeof(MsgGLock) ? reinterpret_cast<const MsgGLock*>(q->data) : nullptr; };
  auto mir = [&] {
    return q->len >= sizeof(MsgMirrorGLock) ? reinterpret_cast<const MsgMirrorGLock*>(q->data) : nullptr;
  };
  auto thd_msg = [&] { return q->len >= sizeof(MsgThread) ? reinterpret_cast<const MsgThread*>(q->data) : nullptr; };
  switch (h->type) {
    // The three centre operations check the mode themselves. For the answers below the check is
    // made here, as their handlers turn the mode into a bit without testing it.
    case MSG_GLOCK_REQ: if (auto* m = glk()) on_msg_glock(m, sys_glock_i); break;
    case MSG_GLOCK_CANCEL: if (auto* m = glk()) on_msg_glock(m, sys_cancel_glock_i); break;
    case MSG_GLOCK_RETURN: if (auto* m = glk()) on_msg_glock(m, sys_gunlock_i); break;
    case MSG_GLOCK_GRANT: if (auto* m = glk(); m && valid_mode(m->mode)) on_grant_glock(m->lock_id, m->mode, m->flag); break;
    case MSG_GLOCK_REVOKE: if (auto* m = glk(); m && valid_mode(m->mode)) on_revoke_glock(m->lock_id, m->mode); break;
    case MSG_GLOCK_CANCEL_REVOKE:
      if (auto* m = glk(); m && valid_mode(m->mode)) on_cancel_revoke_glock(m->lock_id, m->mode);
      break;
    case MSG_GLOCK_OWN: if (auto* m = mir()) on_msg_own_glock(m); break;
    case MSG_GLOCK_REL: if (auto* m = mir()) on_msg_rel_glock(m); break;
    case MSG_OWN_RES:
      if (q->len >= sizeof(MsgOwnRes)) {
        const auto* m = reinterpret_cast<const MsgOwnRes*>(q->data);
        // The array of n entries of 8 bytes must lie inside the message: n = 3 needs 24 bytes
        // after the fixed part. The product is taken in 64 bits, since 8 * n can exceed 32 bits,
        // and a negative n is refused before the cast.
        if (m->n >= 0 && q->len >= sizeof(MsgOwnRes) + uint64_t{8} * static_cast<uint32_t>(m->n)) on_msg_own_res(m);
      }
      break;
    case MSG_WAIT_RES:
      if (q->len >= sizeof(MsgWaitRes)) on_msg_wait_res(reinterpret_cast<const MsgWaitRes*>(q->data));
      break;
    case MSG_CANCEL_GDL: if (auto* m = thd_msg()) on_msg_cancel_gdl(m); break;
    case MSG_KILL_WAITER: if (auto* m = thd_msg()) abort_lock_waiter(m->thread_id, INTR_DEADLOCK); break;
    default: break;
  }
}

}  // namespace

void init_glock_mgr(int table_size) {
  // At least one bucket, so that a size of 0 or less still gives a usable table.
  glock_tab_size = static_cast<uint32_t>(std::max(table_size, 1));
  init_bin_mem(&glock_mem, 1024 * 1024, false, nullptr);
  glock_table = static_cast<MemLink*>(mc_alloc(&glock_mem.head, sizeof(MemLink) * glock_tab_size));
  for (uint32_t b = 0; b < glock_tab_size; ++b) dl_init(&glock_table[b]);
  // Locked, unlike glock_mem, because deliver_glock_msg allocates before it takes gl_msg_spin and
  // the message thread frees after releasing it.
  init_bin_mem(&gl_msg_mem, 64 * 1024, true, nullptr);
  sem_init(&gl_msg_sema, 0, 0);
  gl_msg_head = gl_msg_tail = gl_msg_res_head = gl_msg_res_tail = nullptr;
}

// The client calls this with its stripe held. When the centre is here, the answer is only queued
// and is applied after the stripe is released.
void request_glock(uint64_t id, LockT m) {
  gl_requests.fetch_add(1, std::memory_order_relaxed);
  if (!centre_is_here()) return send_glock(g_glock_net.serving_master(), MSG_GLOCK_REQ, id, m);
  MutexGuard g(&glock_tab_spin);
  sys_glock_i(my_node(), id, m);
}

GlockAsk ask_glock_now(uint64_t id, LockT m) {
  if (!centre_is_here()) return GLOCK_NOT_ASKED;
  MutexGuard g(&glock_tab_spin);
  // An answer granted at once is applied by the caller in place only when
  // nothing older waits to be applied, so that the centre's order holds.
  if (!self_answers.empty()) return GLOCK_NOT_ASKED;
  // Counted only from here on: after GLOCK_NOT_ASKED the client may come back through
  // request_glock, which counts the request itself.
  gl_requests.fetch_add(1, std::memory_order_relaxed);
  sys_glock_i(my_node(), id, m);
  // The queue was empty and the mutex has been held since, so a single answer can only stem from
  // this request. It is taken back out, and the caller, who still holds the stripe, records the
  // grant itself; left in the queue it would be applied twice.
  if (self_answers.size() == 1) {
    const SelfAnswer& a = self_answers.front();
    if (a.type == MSG_GLOCK_GRANT && a.id == id && a.mode == m) {
      self_answers.pop_front();
      self_pending.fetch_sub(1, std::memory_order_relaxed);
      return GLOCK_GRANTED_NOW;
    }
  }
  return GLOCK_ASKED;
}

void cancel_glock(uint64_t id, LockT m) {
  if (!centre_is_here()) return send_glock(g_glock_net.serving_master(), MSG_GLOCK_CANCEL, id, m);
  MutexGuard g(&glock_tab_spin);
  sys_cancel_glock_i(my_node(), id, m);
}

void revert_glock(uint64_t id, LockT m) {
  if (m == LOCK_NONE) return;
  if (!centre_is_here()) return send_glock(g_glock_net.serving_master(), MSG_GLOCK_RETURN, id, m);
  MutexGuard g(&glock_tab_spin);
  sys_gunlock_i(my_node(), id, m);
}

// REQUIRES: glock_tab_spin, as do the two operations below. A request ends as a grant, as a queue
// entry, or as nothing when the same node already waits for the same mode.
void sys_glock_i(uint16_t node, uint64_t id, LockT m) {
  if (!valid_mode(m)) return;
  GLockItem* it = find_or_make_item(id);
  // Without owners all counts are 0 and nobody waits, because grant_from_queue would already have
  // granted a head that nothing blocks. So no further check is needed.
  if (dl_empty(&it->owners)) return grant_new(it, node, m);
  GLockOwner* own = owner_of_node(it, node);
  if (own && (own->modes & bit(m))) {
    // A repeated request (after a node death): the grant again, counts unchanged.
    send_glock(node, MSG_GLOCK_GRANT, id, m);
    send_mirror(MSG_GLOCK_OWN, node, id, m);
    return;
  }
  // A request that fits still queues when others wait, so it cannot overtake them.
  if (fits(it, m) && dl_empty(&it->waiters)) return grant_new(it, node, m);
  if (waiter_of(it, node, m)) return;
  auto* w = static_cast<GLockWaiter*>(mc_alloc0(&glock_mem.head, sizeof(GLockWaiter)));
  w->node = node;
  w->mode = m;
  dl_push_back(&it->waiters, &w->link);
  // Only the head has revokes sent for it. A waiter further back gets its revokes when it reaches
  // the head.
  if (head_of(it) == w) revoke_for_head(it);
}

void sys_gunlock_i(uint16_t node, uint64_t id, LockT m) {
  if (!valid_mode(m)) return;
  GLockItem* it = find_item(id);
  GLockOwner* o = it ? owner_of_node(it, node) : nullptr;
  // Ignores a return of a mode the node does not hold, so that a repeated return cannot push a
  // count below the real number of holders.
  if (!o || !(o->modes & bit(m))) return;
  o->modes &= static_cast<uint16_t>(~bit(m));
  --it->counts[m - 1];
  if (!o->modes) {
    dl_remove(&o->link);
    mc_free(o);
  }
  send_mirror(MSG_GLOCK_REL, node, id, m);
  if (dl_empty(&it->waiters)) return free_item_if_empty(it);
  // Revokes go out only when the head changed; for an unchanged head they were sent before, and no
  // holder was added while it waited. Example: node 2 returns X while node 3 (S), node 4 (S) and
  // node 5 (X) wait. Nodes 3 and 4 are granted, node 5 becomes head, and nodes 3 and 4 are asked
  // to give way to X.
  if (grant_from_queue(it) && !dl_empty(&it->waiters)) revoke_for_head(it);
}

void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT m) {
  if (!valid_mode(m)) return;
  GLockItem* it = find_item(id);
  GLockWaiter* w = it ? waiter_of(it, node, m) : nullptr;
  // The grant may have been sent before the withdrawal arrived. Nothing is undone here then; a
  // client that no longer has the item returns the mode in on_grant_glock.
  if (!w) return;
  bool was_head = head_of(it) == w;
  // Unlinked first so that grant_from_queue cannot grant it, but freed last, because the
  // cancel-revoke below still reads its node and mode.
  dl_remove(&w->link);
  if (was_head) {
    // Example: node 2 holds S, node 3 heads the queue with X, node 4 waits for S. When node 3
    // withdraws, node 2 is told to forget the revoke for X, and node 4 now fits and is granted S.
    revoke_for_head(it, MSG_GLOCK_CANCEL_REVOKE, w);
    grant_from_queue(it);
    // The head is a new one even if nothing was granted, so its revokes have not been sent yet.
    if (!dl_empty(&it->waiters)) revoke_for_head(it);
  }
  mc_free(w);
  free_item_if_empty(it);
}

void release_node_glocks(uint16_t node) {
  {
    MutexGuard g(&glock_tab_spin);
    for (uint32_t b = 0; b < glock_tab_size; ++b) {
      MemLink* head = &glock_table[b];
      for (MemLink* l = head->next; l != head;) {
        GLockItem* it = item_of(l);
        // Step on before working on the item, which may be freed below.
        l = l->next;
        if (GLockOwner* o = owner_of_node(it, node)) {
          for (LockT k = LOCK_S; k <= LOCK_SIX; ++k) {
            if (!(o->modes & bit(k))) continue;
            --it->counts[k - 1];
            send_mirror(MSG_GLOCK_REL, node, it->id, k);
          }
          dl_remove(&o->link);
          mc_free(o);
        }
        for (MemLink* wl = it->waiters.next; wl != &it->waiters;) {
          GLockWaiter* w = of_link<GLockWaiter>(wl);
          wl = wl->next;
          if (w->node != node) continue;
          dl_remove(&w->link);
          mc_free(w);
        }
        // Run for each item, as the node's grants or its place at the head may have been what held
        // the queue up. A revoke repeated to a holder is harmless: on_revoke_glock ignores a mode
        // already being revoked.
        grant_from_queue(it);
        if (dl_empty(&it->owners) && dl_empty(&it->waiters)) free_item_if_empty(it);
        else if (!dl_empty(&it->waiters)) revoke_for_head(it);
      }
    }
  }
  apply_glock_answers();
}

void apply_glock_answers() {
  // On a nested call the loop further up this thread's stack picks up whatever was queued
  // meanwhile.
  if (self_pending.load(std::memory_order_acquire) == 0 || self_applying) return;
  struct Applying {
    Applying() { self_applying = true; }
    ~Applying() { self_applying = false; }
  } applying;
  // Held over the whole loop, so that two threads cannot take answers in order and then apply them
  // out of order, such as a revoke before the grant it follows.
  MutexGuard a(&self_apply_lock);
  for (;;) {
    SelfAnswer s;
    {
      // Released before the handler runs: the handler takes a stripe and may call back into the
      // centre, for example through revert_glock, which locks this mutex again. Answers queued by
      // such a call are found on the next turn.
      MutexGuard g(&glock_tab_spin);
      if (self_answers.empty()) return;
      s = self_answers.front();
      self_answers.pop_front();
      self_pending.fetch_sub(1, std::memory_order_relaxed);
    }
    // Each takes the stripe of s.id; the Woken it posts finds self_applying set.
    switch (s.type) {
      case MSG_GLOCK_GRANT: on_grant_glock(s.id, s.mode, 1); break;
      case MSG_GLOCK_REVOKE: on_revoke_glock(s.id, s.mode); break;
      default: on_cancel_revoke_glock(s.id, s.mode); break;
    }
  }
}

uint64_t glock_requests_sent() { return gl_requests.load(std::memory_order_relaxed); }

bool glock_centre_info(uint16_t node, uint64_t id, GLockCentreInfo* out) {
  MutexGuard g(&glock_tab_spin);
  // Accepts the id with or without the global bit. For an unknown lock the result is all zero and
  // the return value false.
  GLockItem* it = find_item(id | LOCK_GLOBAL_BIT);
  *out = GLockCentreInfo{};
  if (!it) return false;
  if (GLockOwner* o = owner_of_node(it, node)) out->node_modes = o->modes;
  std::copy(it->counts, it->counts + LOCK_MODE_NUM, out->counts);
  for (MemLink* l = it->waiters.next; l != &it->waiters; l = l->next) ++out->queued;
  return true;
}

void deliver_glock_msg(const MsgHead* msg) {
  // The length in the header is used for the copy, so the caller must have that many bytes
  // readable at msg. Whether they suffice for the type is checked later, in dispatch.
  uint32_t len = msg->length;
  if (len < sizeof(MsgHead)) return;
  auto* q = static_cast<QueuedMsg*>(mc_alloc(&gl_msg_mem.head, sizeof(QueuedMsg) + len));
  q->len = len;
  memcpy(q->data, msg, len);
  // Relies on the order of the enum values: a type placed between these two goes to the second
  // queue.
  bool res = msg->type >= MSG_OWN_RES && msg->type <= MSG_CANCEL_GDL;
  {
    MutexGuard g(&gl_msg_spin);
    if (res) push(gl_msg_res_head, gl_msg_res_tail, q);
    else push(gl_msg_head, gl_msg_tail, q);
    gl_msg_delivered.fetch_add(1, std::memory_order_relaxed);
  }
  // One post for each message, after it is linked, so a woken thread finds it.
  sem_post(&gl_msg_sema);
}

void glock_msg_handle_daem(Thd* thd) {
  gl_msg_running.fetch_add(1);
  uint64_t n = 0;
  while (!gl_msg_stop.load(std::memory_order_acquire)) {
    thd->thd_state = 0;
    if (sem_wait(&gl_msg_sema) != 0) continue;  // signal: retry
    QueuedMsg* q;
    {
      MutexGuard g(&gl_msg_spin);
      q = pop(gl_msg_head, gl_msg_tail);
      if (!q) q = pop(gl_msg_res_head, gl_msg_res_tail);
    }
    // Happens after the extra post of stop_glock_msg_thd; the loop condition then ends the thread.
    if (!q) continue;
    thd->thd_state = 1;
    // Clears what an earlier message left, so that an old interrupt code does not hit the handling
    // of this one.
    __atomic_store_n(&thd->wait_obj, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&thd->intr_code, 0, __ATOMIC_RELEASE);
    thd->loop_num++;
    try {
      dispatch(q);
    } catch (QVEx&) {
      // A message that raises an error is given up, but still freed and counted as handled, and
      // the thread goes on.
      thd->thd_mem.head.reset(&thd->thd_mem.head);
    }
    mc_free(q);
    // Release, paired with the acquire in glock_msgs_handled: a thread that sees the new count
    // also sees what the message changed.
    gl_msg_handled.fetch_add(1, std::memory_order_release);
    // Handlers may leave memory in the thread's context, so it is emptied every 1000 messages to
    // keep it from growing without end.
    if (++n % 1000 == 0) thd->thd_mem.head.reset(&thd->thd_mem.head);
  }
  gl_msg_running.fetch_sub(1);
}

void start_glock_msg_thd() {
  gl_msg_stop.store(false);
  set_thd_body(THD_GLOCK_MSG, glock_msg_handle_daem);
  start_glock_server_thd();
}

void stop_glock_msg_thd() {
  gl_msg_stop.store(true, std::memory_order_release);
  // Wakes the thread if it sleeps in sem_wait, where it could not see the flag.
  sem_post(&gl_msg_sema);
  // Waits about 5 s at most (5000 times 1 ms) and then returns even if the thread still runs.
  // Messages still queued stay unhandled.
  for (int i = 0; i < 5000 && gl_msg_running.load() > 0; ++i) usleep(1000);
}

uint64_t glock_msgs_handled() { return gl_msg_handled.load(std::memory_order_acquire); }
uint64_t glock_msgs_delivered() { return gl_msg_delivered.load(std::memory_order_relaxed); }

namespace {

constexpr uint64_t GLV_KIND_SHIFT = 60;
constexpr uint64_t GLV_KEY_MASK = (uint64_t{1} << GLV_KIND_SHIFT) - 1;

struct GlockViewWalk {
  MemCtx* ctx;
  XVector<SRow*>* rows;
};

void glock_id_cells(QVVar* v, uint64_t id) {
  // The top 4 bits go to the first cell and the low 60 to the second: id 0x3000000000000005 gives
  // 3 and 5.
  var_set<int32_t>(&v[0], static_cast<int32_t>(id >> GLV_KIND_SHIFT));
  var_set<int64_t>(&v[1], static_cast<int64_t>(id & GLV_KEY_MASK));
}

// Every centre item in bucket order, under glock_tab_spin.
template <class F>
void walk_centre_items(F&& each) {
  // Held for the whole walk, so the rows show one moment of the table, while requests to the
  // centre wait. The callback must not call anything that takes this mutex.
  MutexGuard g(&glock_tab_spin);
  for (uint32_t b = 0; b < glock_tab_size; b++) {
    MemLink* head = &glock_table[b];
    for (MemLink* l = head->next; l != head; l = l->next) each(item_of(l));
  }
}

}  // namespace

void sys_glocks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<3> b;
  walk_centre_items([&](const GLockItem* it) {
    QVVar* v = b.clear();
    glock_id_cells(v, it->id);
    char ref[96];
    // S on two nodes and IS on one gives "[S]2,[X]0,[IS]1,[IX]0,[SIX]0". Five 16-bit counts need
    // at most 53 characters, well within ref.
    snprintf(ref, sizeof ref, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", it->counts[0], it->counts[1], it->counts[2],
             it->counts[3], it->counts[4]);
    var_set_text(&v[2], ref);
    rows.add(make_srow(ctx, b.rec()));
  });
}

void sys_gowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<4> b;
  walk_centre_items([&](GLockItem* it) {
    // One row for each node holding the lock, with all its modes in one cell.
    for (MemLink* l = it->owners.next; l != &it->owners; l = l->next) {
      const GLockOwner* o = of_link<GLockOwner>(l);
      QVVar* v = b.clear();
      glock_id_cells(v, it->id);
      var_set<int32_t>(&v[2], o->node);
      char modes[16];
      lock_mode_list(o->modes, modes);
      var_set_text(&v[3], modes);
      rows.add(make_srow(ctx, b.rec()));
    }
  });
}

void sys_gwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<4> b;
  walk_centre_items([&](GLockItem* it) {
    // One row for each waiting request, in arrival order within a lock. A node waiting for two
    // modes of the same lock appears twice.
    for (MemLink* l = it->waiters.next; l != &it->waiters; l = l->next) {
      const GLockWaiter* w = of_link<GLockWaiter>(l);
      QVVar* v = b.clear();
      glock_id_cells(v, it->id);
      var_set<int32_t>(&v[2], w->node);
      LockT m = static_cast<LockT>(w->mode);
      var_set_text(&v[3], m >= LOCK_S && m <= LOCK_SIX ? lockt_name(m) : "");
      rows.add(make_srow(ctx, b.rec()));
    }
  });
}

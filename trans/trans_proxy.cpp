// The proxy table (buckets of TransCtl::commit_link under striped mutexes),
// the remote-transaction lines and their threads, the participant stubs and
// the acknowledgement counting, and the node-death steps of transactions.
#include "trans/trans_proxy.h"
#include "trans/dsync_apply.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/trans_maint.h"
#include "trans/trans_row_num.h"
#include "server/kill_point.h"
#include "trans/transaction.h"

RTransNet g_rtrans_net = {};

namespace {

constexpr int MAX_LINES = 32;
constexpr int MAX_PARA = 64;

int proxy_size = 0;
MemLink* proxy_tab = nullptr;
pthread_mutex_t proxy_locks[MAX_PARA];
int para_num = 1;

struct QueuedMsg {
  QueuedMsg* next;
  MsgRTransCtl msg;
};

struct RTransLine {
  sem_t sema;             // one post per queued entry
  pthread_mutex_t mutex;  // both queues
  QueuedMsg* msg_head;
  QueuedMsg* msg_tail;
  MemLink commits;        // proxies through commit_link, oldest first
};
RTransLine lines[MAX_LINES];
int line_num = 0;
std::atomic<int> line_gen{0};

TransStub* free_stub_list = nullptr;  // under stub_pool_spin (transaction.h)

uint32_t bucket_of(uint16_t node, uint64_t id) {
  uint32_t h = static_cast<uint32_t>(node) + static_cast<uint32_t>(id) + static_cast<uint32_t>(id >> 32);
  return h % static_cast<uint32_t>(proxy_size);
}
pthread_mutex_t* bucket_lock(uint32_t b) { return &proxy_locks[b % static_cast<uint32_t>(para_num)]; }

TransCtl* of_commit_link(MemLink* l) {
  return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, commit_link));
}

// REQUIRES: the bucket's mutex.
TransCtl* search(uint32_t b, uint16_t node, uint64_t id) {
  MemLink* h = &proxy_tab[b];
  for (MemLink* l = h->next; l != h; l = l->next) {
    TransCtl* c = of_commit_link(l);
    if (c->root_node == node && c->root_id == id) return c;
  }
  return nullptr;
}

// The proxy taken out of the table, or null.
TransCtl* unlink_proxy(uint16_t node, uint64_t id) {
  uint32_t b = bucket_of(node, id);
  MutexGuard g(bucket_lock(b));
  TransCtl* p = search(b, node, id);
  if (p) dl_unlink_self(&p->commit_link);
  return p;
}

TransCtl* lookup(uint16_t node, uint64_t id) {
  uint32_t b = bucket_of(node, id);
  MutexGuard g(bucket_lock(b));
  return search(b, node, id);
}

void bind_own() { bind_trans(curr_thd()->own_trans); }

// Makes the thread's own transaction current again whatever the work under
// the proxy raised.
struct OwnAgain {
  ~OwnAgain() { bind_own(); }
};

void trace_owner(TransCtl* p, const char* what) {
  MutexGuard g(trans_op_lock_of(p));
  if (dl_empty(&p->owners)) return;
  auto* o = reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(p->owners.next) - offsetof(LockOwner, trans_link));
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on %s",
                static_cast<int>(p->ctl_no), static_cast<long>(p->id), o->ref_count, static_cast<int>(o->mode),
                static_cast<long>(o->item ? o->item->id : 0), what);
}

// A proxy out of the table, ended, goes back to the pool.
void release_proxy(TransCtl* p) {
  bind_own();
  trace_owner(p, "deleting");
  give_back_trans_ctl(p);
}

void ack_root(uint16_t root_node, uint64_t root_id) { send_rtrans_ctl(root_node, root_id, RT_ACK, 1, 0); }

void wake(Thd* t) {
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_RUNNING);
  t->wait_obj = 0;
  pthread_mutex_unlock(&t->wait_mutex);
  sem_post(&t->wait_sema);
}

TransStub* find_stub(TransStub* s, uint16_t node) {
  for (; s; s = s->next)
    if (s->node == node) return s;
  return nullptr;
}

TransStub* new_stub(uint16_t node) {
  TransStub* s = nullptr;
  {
    MutexGuard g(&stub_pool_spin);
    s = free_stub_list;
    if (s) free_stub_list = s->next;
  }
  if (!s) s = static_cast<TransStub*>(mc_alloc(g_mem, sizeof(TransStub)));
  s->next = nullptr;
  s->node = node;
  s->state = 0;
  return s;
}

// An acknowledgement of code 10 (modi false) or 11 from node for the root
// transaction id: counted once per stub with a control outstanding.
void count_ack(uint64_t id, uint16_t node, bool modi) {
  Thd* waiter = nullptr;
  {
    MutexGuard h(trans_hash_stripe(id));
    TransCtl* t = find_active_trans(id);
    if (!t) return;
    MutexGuard op(trans_op_lock_of(t));
    TransStub* s = find_stub(modi ? t->modi_stubs : t->stubs, node);
    if (!s || s->state != 1) return;
    s->state = 2;
    int32_t& acked = modi ? t->modi_acked : t->ctl_acked;
    int32_t sent = modi ? t->modi_sent : t->ctl_sent;
    Thd*& w = modi ? t->modi_waiter : t->ctl_waiter;
    if (++acked >= sent && w) {
      waiter = w;
      w = nullptr;
    }
  }
  if (waiter) wake(waiter);
}

// Code 6 from a proxy's node: answered with 7 when the root is gone or does
// not list that node.
void answer_root_alive(uint64_t id, uint16_t node) {
  {
    MutexGuard h(trans_hash_stripe(id));
    TransCtl* t = find_active_trans(id);
    if (t) {
      MutexGuard op(trans_op_lock_of(t));
      if (find_stub(t->stubs, node)) return;
    }
  }
  send_rtrans_ctl(node, id, RT_ABORT, 0, 0);
}

// A root posts its commit to every participant before it writes its own
// record; dying in between, it leaves some of its proxies committed and the
// others not. Each survivor holding a proxy of the dead root asks the other
// live nodes before it aborts, and commits when one of them committed: all
// or nothing, on every copy. The last commits of each root node are kept
// for those questions (a dead root starts no new ones).
constexpr int kRecentCommits = 256;
constexpr int kOutcomeWaitMs = 30000;
constexpr int kOutcomeAskAgainMs = 500;

struct RecentCommits {
  uint64_t ids[kRecentCommits] = {};
  uint32_t next = 0;
};
std::mutex recent_mtx;
std::unordered_map<uint16_t, RecentCommits> recent_commits;

void remember_commit(uint16_t root_node, uint64_t id) {
  std::lock_guard<std::mutex> g(recent_mtx);
  RecentCommits& r = recent_commits[root_node];
  r.ids[r.next++ % kRecentCommits] = id;
}

bool committed_here(uint16_t root_node, uint64_t id) {
  std::lock_guard<std::mutex> g(recent_mtx);
  auto it = recent_commits.find(root_node);
  if (it == recent_commits.end()) return false;
  for (uint64_t x : it->second.ids)
    if (x == id && id != 0) return true;
  return false;
}

struct OutcomeAsk {
  uint16_t root_node;
  uint64_t id;
  std::vector<bool> answered = std::vector<bool>(MAX_NODE_ID + 1, false);
  bool committed = false;
};
std::mutex outcome_mtx;
std::condition_variable outcome_cv;
std::vector<OutcomeAsk*> outcome_asks;

void count_outcome(const MsgRTransCtl& m) {
  std::lock_guard<std::mutex> g(outcome_mtx);
  for (OutcomeAsk* a : outcome_asks)
    if (a->root_node == m.arg1 && a->id == m.trans_id) {
      if (m.h.src_node <= MAX_NODE_ID) a->answered[m.h.src_node] = true;
      if (m.arg2 == 1) a->committed = true;
    }
  outcome_cv.notify_all();
}

// Whether a live node other than this one and the dead root's committed the
// root's transaction id. The question goes again to each live node that has
// not answered (a datagram may be lost, a loaded node late); a node that
// dies meanwhile counts as no, and so does one still silent at `end` (one
// bound for all the proxies of a death, so a silent node costs it once).
bool committed_elsewhere(uint16_t dead, uint64_t id, std::chrono::steady_clock::time_point end) {
  OutcomeAsk a{dead, id};
  std::unique_lock<std::mutex> g(outcome_mtx);
  outcome_asks.push_back(&a);
  auto owes = [&](int n) {
    return n != dead && n != g_my_node_id && !a.answered[n] && node_alive(static_cast<uint16_t>(n));
  };
  auto settled = [&] {
    if (a.committed) return true;
    for (int n = 1; n <= MAX_NODE_ID; n++)
      if (owes(n)) return false;
    return true;
  };
  // Each proxy's question goes out at least once, also past the bound.
  for (int round = 0; !settled() && (round == 0 || std::chrono::steady_clock::now() < end); round++) {
    std::vector<uint16_t> nodes;
    for (int n = 1; n <= MAX_NODE_ID; n++)
      if (owes(n)) nodes.push_back(static_cast<uint16_t>(n));
    g.unlock();
    for (uint16_t n : nodes) send_rtrans_ctl(n, id, RT_OUTCOME_ASK, dead, 0);
    g.lock();
    outcome_cv.wait_for(g, std::chrono::milliseconds(kOutcomeAskAgainMs), settled);
  }
  for (auto it = outcome_asks.begin(); it != outcome_asks.end(); ++it)
    if (*it == &a) {
      outcome_asks.erase(it);
      break;
    }
  return a.committed;
}

void handle_msg(const MsgRTransCtl& m) {
  uint16_t src = m.h.src_node;
  uint64_t id = m.trans_id;
  switch (m.code) {
    case RT_COMMIT: commit_proxy_trans(src, id, m.arg1 != 0 ? ProxyCommit::queued : ProxyCommit::plain); break;
    case RT_SAVEPOINT: proxy_create_savepoint(src, id, m.arg1); break;
    case RT_ROLLBACK: rollback_proxy_trans(src, id); break;
    case RT_ROLLBACK_TO: rollback_proxy_trans_to(src, id, m.arg1); break;
    case RT_ROLLBACK_CMD: rollback_proxy_trans_cmd(src, id, static_cast<uint32_t>(m.arg1)); break;
    case RT_ROOT_ALIVE: answer_root_alive(id, src); break;
    case RT_ABORT:
      abort_proxy_trans(src, id);
      printf("Clear dead rtrans(nid=%d trans_id=%ld)\r\n", src, static_cast<long>(id));
      fflush(stdout);
      break;
    case RT_ACK: count_ack(id, src, false); break;
    case RT_MODI_ACK: count_ack(id, src, true); break;
    case RT_OUTCOME_ASK:
      send_rtrans_ctl(src, id, RT_OUTCOME_RES, m.arg1, committed_here(static_cast<uint16_t>(m.arg1), id) ? 1 : 0);
      break;
    case RT_OUTCOME_RES: count_outcome(m); break;
    default: break;  // 8 and 9 belong to the global deadlock search
  }
}

// A proxy whose durable commit record is on disk: ended and acknowledged.
void finish_committed(TransCtl* p) {
  bind_trans(p);
  inactive_trans(p);
  free_trans_locks(p);
  uint16_t node = p->root_node;
  uint64_t id = p->root_id;
  reset_trans_ctl(p);
  release_proxy(p);
  ack_root(node, id);
}

void rtrans_proc_daem(Thd* thd) {
  int line = line_gen.fetch_add(1) % (line_num > 0 ? line_num : 1);
  for (uint32_t n = 1;; n++) {
    if (thd) thd->thd_state = 0;
    rtrans_line_step(line, 1000);
    if (thd && n % 100 == 0) thd->thd_mem.head.reset(&thd->thd_mem.head);
  }
}

}  // namespace

void init_trans_proxy(int size, int nlines, bool start_threads) {
  proxy_size = size > 0 ? size : 8192;
  para_num = g_cata_parti_num < 1 ? 1 : g_cata_parti_num > MAX_PARA ? MAX_PARA : g_cata_parti_num;
  for (int i = 0; i < para_num; i++) pthread_mutex_init(&proxy_locks[i], nullptr);
  proxy_tab = static_cast<MemLink*>(mc_alloc(g_mem, sizeof(MemLink) * static_cast<size_t>(proxy_size)));
  for (int i = 0; i < proxy_size; i++) dl_init(&proxy_tab[i]);
  line_num = nlines < 1 ? 1 : nlines > MAX_LINES ? MAX_LINES : nlines;
  for (int i = 0; i < line_num; i++) {
    RTransLine& l = lines[i];
    sem_init(&l.sema, 0, 0);
    pthread_mutex_init(&l.mutex, nullptr);
    l.msg_head = l.msg_tail = nullptr;
    dl_init(&l.commits);
  }
  line_gen = 0;
  if (!start_threads) return;
  set_thd_body(THD_RTRANS, rtrans_proc_daem);
  for (int i = 0; i < line_num; i++) make_rtrans_thd(i);
}

int rtrans_line_num() { return line_num; }

void touch_proxy_trans(uint16_t root_node, uint64_t root_id, uint64_t outer_id, int level, uint32_t command,
                       int isolation, bool read_only, bool command_read_only) {
  if (root_node == g_my_node_id) {
    if (TransCtl* t = get_trans_ctl(root_id)) bind_trans(t);
    return;
  }
  uint32_t b = bucket_of(root_node, root_id);
  TransCtl* p;
  {
    MutexGuard g(bucket_lock(b));
    p = search(b, root_node, root_id);
    if (!p) {
      p = take_trans_ctl();
      p->root_node = root_node;
      p->root_id = root_id;
      p->read_only = read_only;
      p->cmd_read_only = command_read_only;
      dl_push_front(&proxy_tab[b], &p->commit_link);
    }
    bind_trans(p);
    p->iso_level = isolation;
    begin_trans(read_only, true);
    p->sp_num = level;
    if (p->cmd_no != command) {
      {
        MutexGuard op(trans_op_lock_of(p));
        for (TransRowNum* r = p->row_nums; r; r = r->next) {
          row_num_at(p, r->ins_by_level, r->ins_cap, level) += r->ins_pending;
          row_num_at(p, r->del_by_level, r->del_cap, level) += r->del_pending;
          r->ins_pending = r->del_pending = 0;
        }
      }
      p->cmd_no = command;
      begin_command(command_read_only);
    }
  }
  if (outer_id == 0) return;
  uint32_t ob = bucket_of(root_node, outer_id);
  MutexGuard g(bucket_lock(ob));
  p->read_only = 0;
  p->cmd_read_only = 0;
  if (TransCtl* o = search(ob, root_node, outer_id)) {
    p->outer = o;
    o->inner = p;
  }
}

bool try_touch_proxy_trans(uint16_t root_node, uint64_t root_id, int level, uint32_t command, int isolation,
                           bool read_only, bool command_read_only) {
  if (root_node == g_my_node_id) {
    TransCtl* t = get_trans_ctl(root_id);
    if (t) bind_trans(t);
    return t != nullptr;
  }
  uint32_t b = bucket_of(root_node, root_id);
  MutexGuard g(bucket_lock(b));
  TransCtl* p = search(b, root_node, root_id);
  if (!p) return false;
  bind_trans(p);
  p->iso_level = isolation;
  begin_trans(read_only, true);
  p->sp_num = level;
  if (p->cmd_no != command) {
    p->cmd_no = command;
    begin_command(command_read_only);
  }
  return true;
}

TransCtl* find_proxy_trans(uint16_t root_node, uint64_t root_id) { return lookup(root_node, root_id); }

void commit_proxy_trans(uint16_t root_node, uint64_t root_id, ProxyCommit how) {
  TransCtl* p = unlink_proxy(root_node, root_id);
  if (!p) {
    ack_root(root_node, root_id);
    return;
  }
  remember_commit(root_node, root_id);
  try {
    bind_trans(p);
    if (commit_proxy_trans(p, how) == 0) return;  // acknowledged from the line
    release_proxy(p);
    ack_root(root_node, root_id);
  } catch (QVEx& e) {
    // Dropped: no acknowledgement, the root learns of it by its own means.
    bind_own();
    if (e.level > ERR_ERROR) qv_raise0();
  }
}

void proxy_create_savepoint(uint16_t root_node, uint64_t root_id, int level) {
  if (TransCtl* p = lookup(root_node, root_id)) {
    OwnAgain own;
    bind_trans(p);
    p->sp_num = level;
    undo_reg_savepoint(p);
  }
  ack_root(root_node, root_id);
}

void rollback_proxy_trans(uint16_t root_node, uint64_t root_id) {
  if (TransCtl* p = lookup(root_node, root_id)) {
    OwnAgain own;
    bind_trans(p);
    rollback_trans(p);
  }
  ack_root(root_node, root_id);
}

void rollback_proxy_trans_to(uint16_t root_node, uint64_t root_id, int level) {
  if (TransCtl* p = lookup(root_node, root_id)) {
    OwnAgain own;
    bind_trans(p);
    rollback_trans_to(level);
  }
  ack_root(root_node, root_id);
}

void rollback_proxy_trans_cmd(uint16_t root_node, uint64_t root_id, uint32_t command) {
  TransCtl* p = lookup(root_node, root_id);
  if (p && !p->read_only) {
    OwnAgain own;
    bind_trans(p);
    rollback_cmd(command);
  }
  ack_root(root_node, root_id);
}

void abort_proxy_trans(uint16_t root_node, uint64_t root_id) {
  TransCtl* p = unlink_proxy(root_node, root_id);
  if (!p) return;
  {
    OwnAgain own;
    bind_trans(p);
    rollback_trans(p);
    commit_trans(p);
  }
  release_proxy(p);
}

bool kill_xtrans_thds(uint16_t root_node, uint64_t root_id) {
  uint64_t id = 0;
  {
    uint32_t b = bucket_of(root_node, root_id);
    MutexGuard g(bucket_lock(b));
    if (TransCtl* p = search(b, root_node, root_id)) id = p->id;
  }
  return id == 0 || kill_trans_thds(id);
}

void send_rtrans_ctl(uint16_t node, uint64_t id, int code, int value1, int value2) {
  MsgRTransCtl m{};
  m.h.type = MSG_RTRANS_CTL;
  m.h.src_node = static_cast<uint16_t>(g_my_node_id);
  m.h.dst_node = node;
  m.h.length = sizeof m;
  m.code = code;
  m.arg1 = value1;
  m.arg2 = value2;
  m.trans_id = id;
  if (g_rtrans_net.send) g_rtrans_net.send(node, &m.h);
}

int send_rtrans_ctls(TransCtl* root, int code, int value1) {
  MutexGuard op(trans_op_lock_of(root));
  root->ctl_sent = root->ctl_acked = 0;
  for (TransStub* s = root->stubs; s; s = s->next) {
    s->state = 0;
    if (s->node == 0 || !node_alive(s->node)) continue;
    s->state = 1;
    root->ctl_sent++;
    send_rtrans_ctl(s->node, root->id, code, value1, 0);
    if (code == RT_COMMIT && s->next) kill_point_after("commit_sent_to_one", 300);
  }
  return root->ctl_sent;
}

namespace {

// How often a waiting root looks whether a stop ends its wait.
constexpr int kAckCheckMs = 200;

// Waits until root's acknowledgements reach the controls sent (count_ack
// and the death handling wake the waiter). A stop asked during the start-up
// ends the wait: the masters that would declare a silent participant dead
// may be stopping too, and the start-up stops at its step.
void wait_counted(TransCtl* root, int32_t TransCtl::*acked, int32_t TransCtl::*sent, Thd* TransCtl::*waiter) {
  Thd* thd = curr_thd();
  trans_op_lock_of(root).lock();
  while (root->*acked < root->*sent) {
    root->*waiter = thd;
    set_wait_state(thd, WAIT_SYNC_ACK);
    trans_op_lock_of(root).unlock();
    bool woken = sleep_until_ms(thd, WAIT_SYNC_ACK, kAckCheckMs);
    trans_op_lock_of(root).lock();
    if (woken) continue;
    if (root->*waiter != thd) {
      // A waker took the waiter meanwhile: its wake is taken here, so that
      // it cannot end a later wait of this thread.
      trans_op_lock_of(root).unlock();
      sleep_until(thd, WAIT_SYNC_ACK);
      trans_op_lock_of(root).lock();
    } else if (start_up_stopping()) {
      set_wait_state(thd, WAIT_RUNNING);
      break;
    }
  }
  root->*waiter = nullptr;
  trans_op_lock_of(root).unlock();
}

}  // namespace

void wait_rtrans_acks(TransCtl* root) { wait_counted(root, &TransCtl::ctl_acked, &TransCtl::ctl_sent, &TransCtl::ctl_waiter); }

namespace {

// Adds node at the front of root's list unless it is there or root no
// longer runs expect_id (0: any); the entry is taken outside the mutex.
void add_stub_to(TransCtl* root, TransStub* TransCtl::*list, uint16_t node, uint64_t expect_id) {
  auto present = [&] { return find_stub(root->*list, node) || (expect_id != 0 && root->id != expect_id); };
  {
    MutexGuard op(trans_op_lock_of(root));
    if (present()) return;
  }
  TransStub* s = new_stub(node);
  MutexGuard op(trans_op_lock_of(root));
  if (present()) {
    MutexGuard g(&stub_pool_spin);
    s->next = free_stub_list;
    free_stub_list = s;
    return;
  }
  s->next = root->*list;
  root->*list = s;
}

}  // namespace

void add_rtrans_stub(TransCtl* root, uint16_t node, uint64_t expect_id) {
  add_stub_to(root, &TransCtl::stubs, node, expect_id);
}

ModiCtlNet g_modi_ctl_net{};

void add_modi_stub(TransCtl* root, uint16_t node) { add_stub_to(root, &TransCtl::modi_stubs, node, 0); }

void add_modi_srv_stub(uint16_t node) {
  // Entries are taken before the lists are walked: no allocation happens
  // under the active-list mutex.
  std::vector<TransStub*> spare;
  {
    MutexGuard act(trans_act_lock);
    spare.reserve(static_cast<size_t>(act_trans_num) + 1);
  }
  for (size_t i = 0; i < spare.capacity(); i++) spare.push_back(new_stub(node));
  {
    MutexGuard act(trans_act_lock);
    for (MemLink* l = active_trans_list.next; l != &active_trans_list && !spare.empty(); l = l->next) {
      TransCtl* t = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
      if (t->root_node != g_my_node_id || !t->active) continue;
      MutexGuard op(trans_op_lock_of(t));
      if (find_stub(t->modi_stubs, node)) continue;
      TransStub* s = spare.back();
      spare.pop_back();
      s->next = t->modi_stubs;
      t->modi_stubs = s;
    }
  }
  MutexGuard g(&stub_pool_spin);
  for (TransStub* s : spare) {
    s->next = free_stub_list;
    free_stub_list = s;
  }
}

void on_modi_ack(uint64_t id, uint16_t node) { count_ack(id, node, true); }

namespace {

bool has_modi_stubs(TransCtl* root) {
  if (!g_modi_ctl_net.send_ctls) return false;
  MutexGuard op(trans_op_lock_of(root));
  return root->modi_stubs != nullptr;
}

}  // namespace

void modi_trans_ctl(TransCtl* root, int code, int value) {
  if (!has_modi_stubs(root)) return;
  g_modi_ctl_net.send_ctls(root, code, value);
  if (code == 1) modi_commit_wait(root);
}

void modi_commit_send(TransCtl* root) {
  if (has_modi_stubs(root)) g_modi_ctl_net.send_ctls(root, 1, 0);
}

void modi_commit_wait(TransCtl* root) {
  // A proxy runs on a line, which must not wait: the servers answer its
  // root, which does not count them.
  if (root->root_node != g_my_node_id || !has_modi_stubs(root)) return;
  wait_counted(root, &TransCtl::modi_acked, &TransCtl::modi_sent, &TransCtl::modi_waiter);
}

void free_rtrans_stubs(TransCtl* root) {
  for (TransStub** list : {&root->stubs, &root->modi_stubs}) {
    TransStub* s = *list;
    *list = nullptr;
    while (s) {
      TransStub* next = s->next;
      MutexGuard g(&stub_pool_spin);
      s->next = free_stub_list;
      free_stub_list = s;
      s = next;
    }
  }
}

int rtrans_stub_state(TransCtl* root, uint16_t node) {
  MutexGuard op(trans_op_lock_of(root));
  TransStub* s = find_stub(root->stubs, node);
  return s ? s->state : -1;
}

bool rtrans_has_stubs(TransCtl* root) {
  MutexGuard op(trans_op_lock_of(root));
  return root->stubs != nullptr;
}

bool rtrans_lost_participant(TransCtl* root) {
  MutexGuard op(trans_op_lock_of(root));
  if (root->proxy_dead) return true;
  for (TransStub* s = root->stubs; s; s = s->next)
    if (s->node != 0 && !node_alive(s->node)) return true;
  return false;
}

// A proxy sends nothing: it runs on a line, which must not wait for answers
// that lines deliver.
RTransCtls::RTransCtls(TransCtl* root, int code, int value1)
    : root_(root), sent_(root->root_node == g_my_node_id && rtrans_has_stubs(root)) {
  if (sent_) send_rtrans_ctls(root, code, value1);
}

void RTransCtls::wait() {
  if (!sent_) return;
  sent_ = false;
  wait_rtrans_acks(root_);
}

void deliver_rtrans_msg(const MsgHead* msg) {
  if (line_num == 0 || msg->length < sizeof(MsgRTransCtl)) return;
  auto* q = static_cast<QueuedMsg*>(malloc(sizeof(QueuedMsg)));
  if (!q) return;  // lost like a dropped datagram: the root asks again or learns of the death
  q->next = nullptr;
  memcpy(&q->msg, msg, sizeof q->msg);
  RTransLine& l = lines[q->msg.trans_id % static_cast<uint64_t>(line_num)];
  pthread_mutex_lock(&l.mutex);
  (l.msg_tail ? l.msg_tail->next : l.msg_head) = q;
  l.msg_tail = q;
  pthread_mutex_unlock(&l.mutex);
  sem_post(&l.sema);
}

void on_rtrans_commited(TransCtl* proxy) {
  RTransLine& l = lines[proxy->id % static_cast<uint64_t>(line_num)];
  pthread_mutex_lock(&l.mutex);
  dl_push_back(&l.commits, &proxy->commit_link);
  pthread_mutex_unlock(&l.mutex);
  sem_post(&l.sema);
}

int rtrans_line_step(int line, int timeout_ms) {
  RTransLine& l = lines[line];
  if (timeout_ms <= 0) {
    if (sem_trywait(&l.sema) != 0) return 0;
  } else {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += timeout_ms / 1000;
    ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec++;
      ts.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = sem_timedwait(&l.sema, &ts)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return 0;
  }
  TransCtl* committed = nullptr;
  QueuedMsg* q = nullptr;
  pthread_mutex_lock(&l.mutex);
  if (!dl_empty(&l.commits)) {
    MemLink* c = l.commits.next;
    dl_unlink_self(c);
    committed = of_commit_link(c);
  } else if ((q = l.msg_head)) {
    l.msg_head = q->next;
    if (!l.msg_head) l.msg_tail = nullptr;
  }
  pthread_mutex_unlock(&l.mutex);
  if (!committed && !q) return 0;
  Thd* thd = curr_thd();
  if (thd) set_wait_state(thd, WAIT_RUNNING);
  try {
    if (committed) finish_committed(committed);
    else handle_msg(q->msg);
  } catch (QVEx& e) {
    free(q);
    bind_own();
    if (e.level > ERR_ERROR) qv_raise0();
    return 1;
  }
  free(q);
  if (thd && thd->own_trans) {
    MutexGuard op(trans_op_lock_of(thd->own_trans));
    if (dl_empty(&thd->own_trans->owners)) return 1;
  }
  if (thd && thd->own_trans) free_trans_locks(thd->own_trans);
  return 1;
}

void mark_dead_proxy(uint16_t node) {
  MutexGuard act(trans_act_lock);
  for (MemLink* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
    TransCtl* t = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
    if (t->root_node != g_my_node_id) continue;
    MutexGuard op(trans_op_lock_of(t));
    if (find_stub(t->stubs, node)) t->proxy_dead = 1;
  }
}

void trans_on_node_dead(uint16_t node) {
  struct Root {
    uint16_t node;
    uint64_t id;
  };
  std::vector<Root> proxies;
  {
    MutexGuard act(trans_act_lock);
    for (MemLink* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
      TransCtl* t = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
      if (t->root_node != g_my_node_id) proxies.push_back({t->root_node, t->root_id});
      MutexGuard op(trans_op_lock_of(t));
      // Only controls still outstanding count: an answer that came before
      // the death was counted then.
      auto settle = [&](TransStub* stubs, int32_t& acked, int32_t sent, Thd*& waiter) {
        if (acked >= sent) return;
        for (TransStub* s = stubs; s; s = s->next)
          if (s->node == node && s->state == 1) {
            s->state = 2;
            acked++;
          }
        if (acked >= sent && waiter) {
          wake(waiter);
          waiter = nullptr;
        }
      };
      settle(t->stubs, t->ctl_acked, t->ctl_sent, t->ctl_waiter);
      settle(t->modi_stubs, t->modi_acked, t->modi_sent, t->modi_waiter);
    }
  }
  auto live_root = [node](uint16_t n) { return n != node && n != 0 && node_alive(n); };
  const auto outcome_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutcomeWaitMs);
  for (const Root& r : proxies) {
    if (live_root(r.node)) send_rtrans_ctl(r.node, r.id, RT_ROOT_ALIVE, 0, 0);
    // Written before the death is settled: a reader after it sees the
    // dead root's transaction whole on every node.
    else if (r.node == node && committed_elsewhere(node, r.id, outcome_end))
      commit_proxy_trans(r.node, r.id, ProxyCommit::written_here);
    else abort_proxy_trans(r.node, r.id);
  }
  for (const Root& r : proxies)
    if (live_root(r.node)) send_rtrans_ctl(r.node, r.id, RT_ROOT_ALIVE, 0, 0);
  // Roots still short of mirror answers: drained, then failed with 1125.
  dsync_on_node_dead(node);
}

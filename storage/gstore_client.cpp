// Global store client calls: routing to the serving master of the group,
// the reads from this node's cache with refresh from the master, the search
// for the major copy while a master switches copies, and the thread's
// queue of lists to drop at the end of a DDL statement.
#include "storage/gstore_client.h"
#include "storage/tmp_gstore.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "server/boot.h"
#include "server/err_no.h"
#include "storage/remote_call.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/store_drops.h"
#include "server/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/trans_hooks.h"
#include "storage/lock_mode.h"
#include "storage/store.h"

void (*gstore_sleep_ms)(int ms) = [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); };

namespace {

constexpr int MAJOR_ATTEMPTS = 22;

int group_of(uint32_t n) { return gsto_group(n, gsto_grp_num()); }

// A failed master is waited out for at most this many pauses of 100 ms (a
// master switch takes well under a minute); a stop signal ends it at once.
constexpr int MASTER_WAIT_ROUNDS = 3000;

// Waits out a failed master: 100 ms, then while nodes are being declared
// dead. False when the caller is to give up instead: the process is asked
// to stop, or *rounds ran out.
bool wait_master_change(int* rounds) {
  if (repairing_alone.load()) return false;
  do {
    if (exit_signal || ++*rounds > MASTER_WAIT_ROUNDS) return false;
    gstore_sleep_ms(100);
  } while (deading_num > 0);
  return true;
}

// Runs local() on the serving master of group g, else remote(master);
// a remote 1125 waits and asks the master found anew, within the bound of
// wait_master_change, and is raised when the wait gives up.
template <class Local, class Remote>
auto route(int g, Local local, Remote remote, const char* retry_trace = nullptr, uint32_t n = 0) {
  int rounds = 0;
  for (;;) {
    uint16_t m = serving_master(g);
    if (m == my_node_id()) return local();
    try {
      return remote(m);
    } catch (const QVEx& e) {
      if (e.err_no != err::NODE_FAILED) throw;
      if (retry_trace) reg_sys_trace("GSTO", retry_trace, n);
      if (!wait_master_change(&rounds)) throw;
    }
  }
}

bool is_master_of(uint32_t n) { return serving_master(group_of(n)) == my_node_id(); }

// Offers a record from the master to the cache; the newer of the two wins.
bool take_answer(const GStore& got, GStore& out) {
  if (got.gsto_no == 0) {
    memset(&out, 0, sizeof out);
    return false;
  }
  if (cache_renew_gstore(got)) out = got;
  else if (!cache_get_gstore(got.gsto_no, out)) out = got;
  return out.gsto_no != 0;
}

// The thread's last answers of get_major_info (copies on this node only) and
// get_tail_gstore, kept while the cache's epoch stays the one they were read
// under: every change of a cached record raises it, so a remembered answer
// is the one the cache would give. Inserts look both up for every row.
struct LookupMemo {
  static constexpr int N = 16;
  struct Major {
    uint32_t n, store, split;
  };
  struct Tail {
    uint32_t n, tail;
  };
  uint64_t epoch = 0;
  Major major[N]{};
  Tail tail[N]{};
};
thread_local LookupMemo memo;

int memo_slot(uint32_t n) { return static_cast<int>((n * 0x9E3779B1u) >> 28); }

// Whether a copy (node, store) may be read as the one a record names: not a
// store of this node left behind by a move (a record cached before the move
// still names it, and it lacks the rows written since). A store this node
// does not hold is left to the reader, which raises 847.
bool copy_serves(uint16_t node, uint32_t store) {
  return node != my_node_id() || !get_copy_store(store).moved;
}

// The memo, emptied first when the cache changed since it was filled.
LookupMemo& memo_at(uint64_t epoch) {
  if (memo.epoch != epoch) {
    memset(memo.major, 0, sizeof memo.major);
    memset(memo.tail, 0, sizeof memo.tail);
    memo.epoch = epoch;
  }
  return memo;
}

}  // namespace

void init_gstore(uint64_t obj_key, uint32_t n, int copies, int kind) {
  if (is_tmp_gstore(n)) return;
  route(group_of(n), [&] { sys_init_gstore(obj_key, n, copies, kind); },
        [&](uint16_t m) { rfc_init_gstore(m, obj_key, n, copies, kind); });
}

uint32_t create_gstore(uint64_t obj_key, int copies, int kind) {
  // Temporary global stores live on this node only.
  if (kind & 1) return create_tmp_gstore(obj_key, 0, kind)->gsto_no;
  int g = gsto_obj_group(obj_key, gsto_grp_num());
  return route(
      g,
      [&] {
        uint64_t id = make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(g));
        lock(id, LOCK_IX, -1);
        try {
          uint32_t n = sys_create_gstore(0, obj_key, 0, copies, kind, nullptr);
          unlock(id, LOCK_IX);
          return n;
        } catch (...) {
          unlock(id, LOCK_IX);
          throw;
        }
      },
      [&](uint16_t m) { return rfc_create_gstore(m, obj_key, copies, kind); });
}

uint32_t create_gstore_undone(uint64_t obj_key, int copies, int kind) {
  if (kind & 1) {
    uint32_t n = create_gstore(obj_key, copies, kind);
    undo_reg_new_gstos(n, true);
    return n;
  }
  int g = gsto_obj_group(obj_key, gsto_grp_num());
  return route(
      g,
      [&] {
        uint64_t id = make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(g));
        lock(id, LOCK_IX, -1);
        try {
          uint32_t n = sys_create_gstore(0, obj_key, 0, copies, kind, nullptr, true);
          unlock(id, LOCK_IX);
          return n;
        } catch (...) {
          unlock(id, LOCK_IX);
          throw;
        }
      },
      [&](uint16_t m) {
        uint32_t n = rfc_create_gstore(m, obj_key, copies, kind);
        undo_reg_new_gstos(n, true);
        return n;
      });
}

bool check_store_used(uint32_t n, uint16_t node, uint32_t store) {
  return route(
      group_of(n),
      [&] {
        GStore r;
        if (!cache_get_gstore(n, r)) return false;
        for (int i = 0; i < gsto_copy_num(r); i++)
          if (r.node_id[i] == node && r.store_no[i] == store) return true;
        return false;
      },
      [&](uint16_t m) { return rfc_check_store_used(m, n, store); });
}

bool reget_gstore(uint32_t n, GStore& out) {
  if (is_tmp_gstore(n) || n == 0) {
    GStore* r = get_tmp_gstore(n);
    if (r) out = *r;
    else memset(&out, 0, sizeof out);
    return r != nullptr;
  }
  if (is_master_of(n)) {
    if (cache_get_gstore(n, out)) return true;
    memset(&out, 0, sizeof out);
    return false;
  }
  GStore got = route(
      group_of(n), [&] { GStore r{}; lock_cache_get_gstore(n, r); return r; },
      [&](uint16_t m) { return rfc_reget_gstore(m, n); });
  return take_answer(got, out);
}

bool get_gstore(uint32_t n, GStore& out) {
  if (!is_tmp_gstore(n) && n != 0 && !is_master_of(n) && cache_get_gstore(n, out)) return true;
  return reget_gstore(n, out);
}

void reget_gstore(uint32_t n) {
  GStore r;
  reget_gstore(n, r);
}

void renew_gstore(uint32_t n) {
  if (n == 0 || is_tmp_gstore(n) || is_master_of(n)) return;
  int rounds = 0;
  for (;;) {
    try {
      // Found anew each round: the other master takes over a dead one.
      GStore got = rfc_reget_gstore(serving_master(group_of(n)), n);
      // The master no longer knows the store: this node forgets it too.
      if (got.gsto_no == 0) cache_clear_gstore(n);
      else cache_renew_gstore(got);
      return;
    } catch (const QVEx& e) {
      if (e.err_no != err::NODE_FAILED) throw;
      if (!wait_master_change(&rounds)) throw;
    }
  }
}

void get_major_info(uint32_t n, uint16_t& node, uint32_t& store, uint32_t& split) {
  LookupMemo::Major* kept = nullptr;
  uint64_t epoch = 0;
  if (n != 0 && !is_tmp_gstore(n)) {
    // The epoch is read before the record: a change in between leaves an
    // answer tagged older than it is, never the reverse.
    epoch = gstore_cache_epoch();
    kept = &memo_at(epoch).major[memo_slot(n)];
    if (kept->n == n && node_alive(my_node_id()) && copy_serves(my_node_id(), kept->store)) {
      node = my_node_id();
      store = kept->store;
      split = kept->split;
      return;
    }
  }
  for (int attempt = 1;; attempt++) {
    int count = 0, states = 0, sp = 0;
    uint16_t nodes[3] = {};
    uint32_t stores[3] = {};
    if (!is_tmp_gstore(n)) {
      cache_pick_copy_info(n, count, states, nodes, stores, sp);
    } else if (GStore* r = get_tmp_gstore(n)) {
      node = r->node_id[0];
      store = r->store_no[0];
      split = static_cast<uint32_t>(gsto_split(*r));
      return;
    }
    for (int i = 0; i < 3; i++) {
      if (((states >> (2 * i)) & 3) == GCPY_MAJOR && nodes[i] && node_alive(nodes[i]) &&
          copy_serves(nodes[i], stores[i])) {
        node = nodes[i];
        store = stores[i];
        split = static_cast<uint32_t>(sp);
        if (kept && attempt == 1 && node == my_node_id() && memo.epoch == epoch) *kept = {n, store, split};
        return;
      }
    }
    if (attempt == MAJOR_ATTEMPTS) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
    gstore_sleep_ms(50);
    reget_gstore(n);
  }
}

namespace {
// The duplicate requests, oldest first.
std::mutex dup_req_mtx;
std::deque<uint32_t> dup_reqs;
}  // namespace

void build_gstore_dup(uint32_t n) {
  if (n == 0 || is_tmp_gstore(n)) return;
  std::lock_guard<std::mutex> g(dup_req_mtx);
  if (dup_reqs.size() >= DUP_REQ_MAX || std::find(dup_reqs.begin(), dup_reqs.end(), n) != dup_reqs.end()) return;
  dup_reqs.push_back(n);
}

uint32_t take_gstore_dup_req() {
  std::lock_guard<std::mutex> g(dup_req_mtx);
  if (dup_reqs.empty()) return 0;
  uint32_t n = dup_reqs.front();
  dup_reqs.pop_front();
  return n;
}

void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& store, int mode) {
  uint32_t dup = get_cache_store_no(n);
  if (dup != 0 && dup != 0xFFFFFFFFu) {
    node = my_node_id();
    store = dup;
    return;
  }
  int count = 0, states = 0, sp = 0;
  uint16_t nodes[3] = {};
  uint32_t stores[3] = {};
  cache_pick_copy_info(n, count, states, nodes, stores, sp);
  bool major = false;
  for (int i = 0; i < 3; i++) {
    int st = (states >> (2 * i)) & 3;
    // A local copy serves only while it follows its major copy here too: a
    // replica that could not repeat a change has marked itself invalid.
    CopyLookup c = nodes[i] == my_node_id() ? get_copy_store(stores[i]) : CopyLookup{};
    Store* here = c.moved ? nullptr : c.store;
    bool live_here = here && store_gsto_no(here) == n &&
                     (store_state(here) == STO_MAJOR || store_state(here) == STO_REPLICA);
    if (live_here && (st == GCPY_MAJOR || st == GCPY_REPLICA)) {
      node = nodes[i];
      store = stores[i];
      return;
    }
    if (st == GCPY_MAJOR && nodes[i]) {
      node = nodes[i];
      store = stores[i];
      major = true;
    }
  }
  // The major copy a stale record names here was moved: the record anew.
  if (major && !copy_serves(node, store)) {
    uint32_t split;
    get_major_info(n, node, store, split);
  }
  if (mode == 3 && max_node_num > 1) build_gstore_dup(n);
}

uint32_t get_next_gstore(uint32_t n, GStore* out) {
  GStore r;
  if (n == 0 || !get_gstore(n, r)) return 0;
  if (r.next_no && out) get_gstore(r.next_no, *out);
  return r.next_no;
}

uint32_t reget_next_gstore(uint32_t n, GStore* out) {
  GStore r;
  if (n == 0 || !reget_gstore(n, r)) return 0;
  if (r.next_no && out) reget_gstore(r.next_no, *out);
  return r.next_no;
}

uint32_t get_head_gstore(uint32_t n, GStore* out) {
  GStore r;
  if (n == 0 || !get_gstore(n, r)) return 0;
  if (gsto_is_head(r)) {
    if (out) *out = r;
    return n;
  }
  if (out) get_gstore(r.link_no, *out);
  return r.link_no;
}

uint32_t get_tail_gstore(uint32_t n, GStore* out) {
  LookupMemo::Tail* kept = nullptr;
  uint64_t epoch = 0;
  if (!out && n != 0 && !is_tmp_gstore(n)) {
    epoch = gstore_cache_epoch();
    kept = &memo_at(epoch).tail[memo_slot(n)];
    if (kept->n == n) return kept->tail;
  }
  GStore r;
  if (n == 0 || !get_gstore(n, r)) return 0;
  if (!gsto_is_head(r) && !get_gstore(r.link_no, r)) return 0;
  uint32_t tail = r.link_no ? r.link_no : r.gsto_no;
  if (out) get_gstore(tail, *out);
  if (kept && memo.epoch == epoch) *kept = {n, tail};
  return tail;
}

uint32_t append_gstore(uint32_t head, uint32_t after, GStore* out) {
  if (is_tmp_gstore(head)) {
    GStore* r = append_tmp_gstore(head, after);
    if (r && out) *out = *r;
    return r ? r->gsto_no : 0;
  }
  GStore got = route(
      group_of(head),
      [&] {
        GStore r{};
        sys_append_gstore(head, after, &r, true);
        return r;
      },
      [&](uint16_t m) { return rfc_append_gstore(m, head, after); });
  if (got.gsto_no == 0) return 0;
  if (!is_master_of(head)) cache_renew_gstore(got);
  if (out) *out = got;
  return got.gsto_no;
}

uint32_t append_imp_gstore(uint32_t head, GStore* out) {
  if (is_tmp_gstore(head)) return 0;
  GStore got = route(
      group_of(head),
      [&] {
        GStore r{};
        sys_append_imp_gstore(head, &r, true);
        return r;
      },
      [&](uint16_t m) { return rfc_append_imp_gstore(m, head); });
  if (got.gsto_no == 0) return 0;
  if (!is_master_of(head)) cache_renew_gstore(got);
  if (out) *out = got;
  return got.gsto_no;
}

void load_gstores(uint32_t head) {
  if (head == 0 || is_tmp_gstore(head) || is_master_of(head)) return;
  for (uint32_t n = head; n;) {
    GStore r;
    if (!reget_gstore(n, r)) return;
    n = r.next_no;
  }
}

void drop_gstores(uint32_t head) {
  if (head == 0) return;
  if (is_tmp_gstore(head)) return drop_tmp_gstores(head);
  route(
      group_of(head),
      [&] {
        sys_drop_gstores_dups(head);
        sys_drop_gstores(head);
      },
      [&](uint16_t m) { rfc_drop_gstores(m, head); }, "retry drop gstores %d", head);
}

void truncate_gstores(uint32_t head) {
  if (head == 0) return;
  if (is_tmp_gstore(head)) return truncate_tmp_gstores(head);
  route(
      group_of(head),
      [&] {
        sys_drop_gstores_dups(head);
        sys_trunc_gstores(head);
      },
      [&](uint16_t m) { rfc_trunc_gstores(m, head); }, "retry truncate gstores %d", head);
}

namespace {
// Bound of the walk over a list's members (a list is far shorter).
constexpr int kListWalkMax = 1 << 20;

// The members of head's list after its member after, emptied on every live
// copy (as a truncation empties its head): no call cuts a list on another
// node, so they stay in the list, holding none of the rows written there.
void empty_gstores_after(uint32_t head, uint32_t after) {
  GStore a;
  if (!reget_gstore(after, a) || !gsto_in_use(a)) return;
  if (after != head && a.link_no != head) return;
  int walked = 0;
  for (uint32_t n = a.next_no; n && walked < kListWalkMax; walked++) {
    GStore r;
    if (!reget_gstore(n, r) || !gsto_in_use(r) || r.link_no != head) return;
    sys_zero_gstore_copys(r);
    n = r.next_no;
  }
}
}  // namespace

void cut_gstores(uint32_t head, uint32_t after) {
  if (head == 0 || after == 0 || is_tmp_gstore(head)) return;
  route(
      group_of(head), [&] { sys_cut_gstores(head, after); }, [&](uint16_t) { empty_gstores_after(head, after); });
}

uint32_t begin_gstores_trunc(const uint32_t* heads, int n) {
  uint32_t anchor = 0;
  for (int i = 0; i < n; i++) {
    if (heads[i] == 0) continue;
    // No remote call marks lists: a list served elsewhere is emptied unmarked.
    if (is_tmp_gstore(heads[i]) || !is_master_of(heads[i])) return 0;
    if (!anchor) anchor = heads[i];
  }
  if (!anchor) return 0;
  for (int i = 0; i < n; i++)
    if (heads[i]) sys_mark_gstores_trunc(heads[i], anchor, false);
  // Logged after every list's mark: a start-up that finds it finds them all.
  sys_mark_gstores_trunc(anchor, anchor, true);
  return anchor;
}

void end_gstores_trunc(uint32_t anchor) {
  if (anchor) sys_mark_gstores_trunc(anchor, 0, false);
}

GStoresTruncScope::~GStoresTruncScope() {
  try {
    end_gstores_trunc(anchor_);
  } catch (const QVEx&) {
  }
}

void GStoresTruncScope::end() {
  uint32_t anchor = anchor_;
  anchor_ = 0;
  end_gstores_trunc(anchor);
}

void delay_drop_gstores(uint32_t head) {
  if (head == 0) return;
  if (is_tmp_gstore(head)) {
    drop_gstores(head);
    return;
  }
  Thd* thd = curr_thd();
  for (int i = 0; i < thd->gsto_drop_num; i++)
    if (thd->gsto_drops[i] == head) return;
  if (thd->gsto_drop_num == thd->gsto_drop_cap) {
    // In g_mem: the queue is the thread's, not the request's, whose memory
    // may be turned over before the queue is emptied.
    int cap = thd->gsto_drop_cap + 256;
    thd->gsto_drops = static_cast<uint32_t*>(mc_realloc(g_mem, thd->gsto_drops, sizeof(uint32_t) * cap));
    thd->gsto_drop_cap = cap;
  }
  thd->gsto_drops[thd->gsto_drop_num++] = head;
  // The queue dies with the process; the mark, logged in the transaction,
  // lets the start-up finish the drop once the transaction committed. Its
  // undo comes first, so that no mark outlives a rollback. A list served
  // by another node keeps the queue only (no remote call marks lists).
  // Only a running server marks: the rollback of item 103 acts only then.
  if (sys_state == 1 && is_master_of(head) && undo_reg_drop_mark(head)) sys_mark_gstores_drop(head, true);
}

void unmark_gstores_drop(uint32_t head) {
  if (head == 0 || is_tmp_gstore(head) || !is_master_of(head)) return;
  sys_mark_gstores_drop(head, false);
}

void drop_delay_gstores() {
  Thd* thd = curr_thd();
  if (!thd || !thd->gsto_drops) return;
  // Each list leaves the queue only once dropped: a failure keeps the rest
  // queued, for a later DDL of the same request to drop; a failed or a new
  // request forgets them, and their drop marks let the next start-up finish
  // the drops.
  while (thd->gsto_drop_num > 0) {
    drop_gstores(thd->gsto_drops[0]);
    thd->gsto_drop_num--;
    memmove(thd->gsto_drops, thd->gsto_drops + 1, sizeof(uint32_t) * thd->gsto_drop_num);
  }
  forget_store_drops(thd);
}

Store* major_local_store(uint32_t n) {
  uint16_t node;
  uint32_t store, split;
  get_major_info(n, node, store, split);
  if (node != my_node_id()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Store* s = get_store(store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

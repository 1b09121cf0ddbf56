// Global-store calls (see clu_gstore_calls.h).
#include "cluster/clu_gstore_calls.h"

#include <cstdio>
#include <functional>
#include <cstring>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_store_calls.h"
#include "cluster/sys_oper.h"
#include "server/err_no.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/buff_flush.h"
#include "storage/gstore_master.h"
#include "storage/lock_mode.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store_copy.h"
#include "storage/trans_lock.h"

namespace {

bool is_me(uint16_t node) { return node != 0 && node == my_node_id() && node_alive(node); }

int group_of(uint32_t n) { return gsto_group(n, gsto_grp_num()); }

// A request reaches the node that served the group when it was sent; one
// that no longer does (the other master took over) sends the caller on to
// the new one. A temporary number never travels.
void check_serving(int g) {
  if (serving_master(g) != my_node_id()) qv_raise(ERR_ERROR, err::NODE_FAILED);
}
uint32_t served_no(BodyReader& in) {
  uint32_t n = in.ui4();
  if (n == 0 || is_tmp_gstore(n)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  check_serving(group_of(n));
  return n;
}

// ---- The serving master's operations, run for a caller on node `node`
// (this node for a local request).

uint32_t create_here(uint16_t node, uint64_t obj_key, int copies, int kind, GStore* out) {
  ScopedTransLock gl(make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(gsto_obj_group(obj_key, gsto_grp_num()))),
                     LOCK_IX);
  return sys_create_gstore(node, obj_key, 0, copies, kind, out);
}

GStore append_here(uint32_t head, uint32_t after) {
  GStore r{};
  sys_append_gstore(head, after, &r, true);
  return r;
}

GStore append_imp_here(uint32_t head) {
  GStore r{};
  sys_append_imp_gstore(head, &r, true);
  return r;
}

void drop_here(uint32_t head) {
  sys_drop_gstores_dups(head);
  sys_drop_gstores(head);
}

void trunc_here(uint32_t head) {
  sys_drop_gstores_dups(head);
  sys_trunc_gstores(head);
}

// A copy of the record under the group's read lock; all zero when absent.
GStore read_here(uint32_t n) {
  GStore r{};
  if (!lock_cache_get_gstore(n, r)) memset(&r, 0, sizeof r);
  return r;
}

bool store_used_here(uint32_t n, uint16_t node, uint32_t store) {
  GStore r = read_here(n);
  for (int i = 0; i < gsto_copy_num(r); i++)
    if (r.node_id[i] == node && r.store_no[i] == store) return true;
  return false;
}

// ---- Servers

void on_init(uint16_t, BodyReader& in, BodyWriter&) {
  uint64_t obj = in.ui8();
  uint32_t n = served_no(in);
  int copies = in.i4();
  int kind = in.i4();
  sys_init_gstore(obj, n, copies, kind);
}

void on_create(uint16_t src, BodyReader& in, BodyWriter& out) {
  uint64_t obj = in.ui8();
  int copies = in.i4();
  int kind = in.i4();
  // A temporary store is made by its own node and never asked for.
  if (kind & 1) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  check_serving(gsto_obj_group(obj, gsto_grp_num()));
  GStore r{};
  uint32_t n = create_here(src, obj, copies, kind, &r);
  put_gstore_rec(out, r);
  out.put_ui4(n);
}

void on_append(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t head = served_no(in);
  put_gstore_rec(out, append_here(head, in.ui4()));
}

void on_append_imp(uint16_t, BodyReader& in, BodyWriter& out) { put_gstore_rec(out, append_imp_here(served_no(in))); }
void on_drop(uint16_t, BodyReader& in, BodyWriter&) { drop_here(served_no(in)); }
void on_drop_dup(uint16_t, BodyReader& in, BodyWriter&) { sys_drop_gstores_dups(served_no(in)); }
void on_trunc(uint16_t, BodyReader& in, BodyWriter&) { trunc_here(served_no(in)); }
void on_reget(uint16_t, BodyReader& in, BodyWriter& out) { put_gstore_rec(out, read_here(served_no(in))); }

void on_check_used(uint16_t src, BodyReader& in, BodyWriter& out) {
  uint32_t n = served_no(in);
  out.put_ui4(store_used_here(n, src, in.ui4()) ? 1 : 0);
}

void on_build_dup(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t n = served_no(in);
  out.put_ui1(static_cast<uint8_t>(sys_build_gstore_dup(n, in.ui2())));
}

void on_remove_dup(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t n = served_no(in);
  out.put_bool(sys_remove_gstore_dup(n, in.ui2()));
}

// The spare master's appliers. Only the node that serves the record's
// group, this node's partner, changes its records here; anything else
// (another node, a temporary number) is refused.
uint32_t mirrored_no(uint16_t src, uint32_t n) {
  if (n == 0 || is_tmp_gstore(n) || src == my_node_id() || serving_master(group_of(n)) != src)
    qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return n;
}
void on_sync_create(uint16_t src, BodyReader& in, BodyWriter&) {
  GStore h = get_gstore_rec(in), r = get_gstore_rec(in);
  mirrored_no(src, r.gsto_no);
  if (group_of(h.gsto_no) != group_of(r.gsto_no)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  on_sync_create_gstore(h, r);
}
void on_sync_drop(uint16_t src, BodyReader& in, BodyWriter&) { on_sync_drop_gstores(mirrored_no(src, in.ui4())); }
void on_sync_save(uint16_t src, BodyReader& in, BodyWriter&) {
  GStore r = get_gstore_rec(in);
  mirrored_no(src, r.gsto_no);
  sys_save_gstore(r, false);
}
void on_sync_dupli(uint16_t src, BodyReader& in, BodyWriter&) {
  uint32_t n = mirrored_no(src, in.ui4());
  on_sync_dupli_gstore(n, in.ui8());
}

// ---- Batched sub-calls: the 16-byte head, then the arguments; each
// answers with the head only.

// Drop-duplicate: u16 action at 16, u16 node at 18, u32 value at 20.
struct DropDupArg {
  unsigned char head[RBC_HEAD];
  uint16_t action;
  uint16_t node;
  uint32_t value;
};
static_assert(sizeof(DropDupArg) == 24);
constexpr uint16_t DROP_DUP_STORE = 1, DROP_DUP_MASK = 2, DROP_DUP_BIT = 3;

// Sync and renew: a record at 16.
struct GstoArg {
  unsigned char head[RBC_HEAD];
  GStore rec;
};
static_assert(sizeof(GstoArg) == RBC_HEAD + 72);

template <class T>
T rbc_arg(const unsigned char* arg, int len) {
  if (len < static_cast<int>(sizeof(T))) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  T a;
  memcpy(&a, arg, sizeof a);
  return a;
}

int on_rbc_drop_dup(uint16_t, const unsigned char* arg, int len, unsigned char*) {
  auto a = rbc_arg<DropDupArg>(arg, len);
  if (a.node > 64) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  switch (a.action) {
    case DROP_DUP_STORE:
      if (a.value != 0 && !is_tmp_gstore(a.value)) sys_drop_dup_store(a.value);
      break;
    case DROP_DUP_MASK:
      clu::rfc_remove_dup_mask(my_node_id(), a.value, a.node);
      break;
    case DROP_DUP_BIT: {
      if (a.value == 0 || is_tmp_gstore(a.value)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
      GStore r;
      if (!cache_get_gstore(a.value, r)) break;
      r.dup_mask = a.node ? r.dup_mask & ~(uint64_t{1} << (a.node - 1)) : 0;
      cache_update_gstore(r);
      break;
    }
    default:
      qv_raise(ERR_ERROR, ERR_RFC_ARG);
  }
  return RBC_HEAD;
}

// From the serving master to its spare only.
int on_rbc_sync_gstore(uint16_t src, const unsigned char* arg, int len, unsigned char*) {
  auto a = rbc_arg<GstoArg>(arg, len);
  mirrored_no(src, a.rec.gsto_no);
  sys_save_gstore(a.rec, false);
  return RBC_HEAD;
}

// To a listening node; a master keeps its own records.
int on_rbc_renew_gstore(uint16_t, const unsigned char* arg, int len, unsigned char*) {
  auto a = rbc_arg<GstoArg>(arg, len);
  if (a.rec.gsto_no == 0 || is_tmp_gstore(a.rec.gsto_no)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  if (!serves_group(group_of(a.rec.gsto_no)) && gsto_in_use(a.rec)) cache_renew_gstore(a.rec);
  return RBC_HEAD;
}

// A mirroring call: sent only to a live spare master, whatever fails is
// dropped (the serving master's operation goes on).
template <class Put>
void mirror(int16_t code, Put put) {
  uint16_t spare = live_spare_master();
  if (!spare) return;
  try {
    RfcCall c(spare, code);
    put(c.args());
    c.call();
  } catch (const QVEx&) {
  }
}

using pipe_serve::read_val;
using pipe_serve::send_val;

// ---- Pipe service 5: the records of one group for a master that starts.
// In: u32 group index (group - 1); out: u32 chunk count of the group's
// system space, every numbered 72-byte slot (free ones too: the free list
// travels), one with number 0; in: u16 99.
constexpr uint16_t SYNC_END_MARK = 99;
// Bound of the records one group sends (far above any group's count).
constexpr uint64_t SYNC_RECS_MAX = uint64_t{GSTO_PAGE} * 256;
// Bound of the system-space chunks a sender may ask this node to grow to
// (32 GB: far above what SYNC_RECS_MAX records take).
constexpr int32_t SYNC_CHUNKS_MAX = 4096;

Tablespace* group_space(int g) {
  return g >= 1 && g <= gsto_grp_num() && g < MAX_SPACE_NUM && serves_group(g) ? all_spaces[g] : nullptr;
}

void svc_sync_gstores(RpcPipe* p) {
  int g = static_cast<int>(read_val<uint32_t>(p)) + 1;
  Tablespace* ts = group_space(g);
  GStoreTab* t = gstore_tab(g);
  if (!ts || !t) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  int32_t chunks;
  {
    MutexGuard m(&ts->mutex);
    chunks = ts->chunk_num;
  }
  send_val<uint32_t>(p, static_cast<uint32_t>(chunks));
  for (uint32_t i = 0; i < t->page_num * GSTO_PAGE; i++) {
    GStore r{};
    if (GStore* s = cache_get_gstore(g, i)) r = *s;
    if (r.gsto_no == 0) continue;
    r.dup_sto_no = 0;
    rpc_send(p, &r, sizeof r);
  }
  GStore end{};
  rpc_send(p, &end, sizeof end);
  rpc_flush(p);
  if (read_val<uint16_t>(p) != SYNC_END_MARK) qv_raise(ERR_ERROR, ERR_RFC_ARG);
}

}  // namespace

void sync_all_gstores(uint16_t node, int mode) {
  using pipe_serve::read_val;
  using pipe_serve::send_val;
  if (node == 0 || node == my_node_id() || !node_alive(node)) return;
  for (int g = 1; g <= gsto_grp_num() && g < MAX_SPACE_NUM; g++) {
    Tablespace* ts = all_spaces[g];
    if (!ts || !serves_group(g)) continue;
    RpcOpen pipe(node, RPC_SYNC_GSTORES);
    send_val<uint32_t>(pipe.get(), static_cast<uint32_t>(g - 1));
    rpc_flush(pipe.get());
    uint32_t asked = read_val<uint32_t>(pipe.get());
    if (asked > static_cast<uint32_t>(SYNC_CHUNKS_MAX)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    auto want = static_cast<int32_t>(asked);
    for (;;) {
      int32_t own;
      {
        MutexGuard m(&ts->mutex);
        own = ts->chunk_num;
      }
      if (own >= want) break;
      printf("sync append gstore own=%d,want=%d\r\n", own, want);
      fflush(stdout);
      if (!append_sys_space(ts)) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
    }
    for (uint64_t k = 0;; k++) {
      GStore r;
      rpc_read(pipe.get(), &r, sizeof r);
      if (r.gsto_no == 0) break;
      if (k >= SYNC_RECS_MAX || is_tmp_gstore(r.gsto_no) || group_of(r.gsto_no) != g)
        qv_raise(ERR_ERROR, ERR_RFC_ARG);
      r.dup_sto_no = 0;
      // A slot this node holds alike needs no write.
      if (GStore* cur = cache_get_gstore(r.gsto_no)) {
        GStore had = *cur;
        had.dup_sto_no = 0;
        if (memcmp(&had, &r, sizeof r) == 0) continue;
      }
      if (mode == 1 && !cache_renew_gstore(r)) continue;
      sys_save_gstore(r, false);
    }
    send_val<uint16_t>(pipe.get(), SYNC_END_MARK);
    pipe.stop();
    flush_space_buffs(ts);
  }
}

void put_gstore_rec(BodyWriter& w, const GStore& r) { w.put_any(&r, sizeof r); }

GStore get_gstore_rec(BodyReader& in) {
  GStore r;
  in.get_any(&r, sizeof r);
  return r;
}

uint16_t live_spare_master() { return mirror_nid != 0 && node_alive(mirror_nid) ? mirror_nid : 0; }

namespace {
// The copy of r in state 1, else the third.
int major_copy(const GStore& r) {
  for (int i = 0; i < 2; i++)
    if (gsto_copy_state(r, i) == GCPY_MAJOR) return i;
  return 2;
}
}  // namespace

int sys_build_gstore_dup(uint32_t n, uint16_t node) {
  if (node == 0 || node > 64) return 0;
  ScopedTransLock gl(make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(group_of(n))), LOCK_IX);
  ScopedTransLock nl(make_lock_id(LK_GSTORE, n), LOCK_X);
  GStore r;
  uint64_t bit = uint64_t{1} << (node - 1);
  if (!cache_get_gstore(n, r) || !gsto_in_use(r) || (r.dup_mask & bit)) return 0;
  int major = major_copy(r);
  int built = 0;
  // A stream that did not end whole (the receiver failed or refused, the
  // store's locks were not had) leaves no bit: a later request may build it.
  if (!rfc_quietly([&] { built = clu::rfc_build_store_dup(r.node_id[major], r.store_no[major], node); }) || !built)
    return 0;
  r.dup_mask |= bit;
  cache_update_gstore(r);
  clu::rfc_sync_dupli_gstore(n, r.dup_mask);
  return built;
}

bool sys_remove_gstore_dup(uint32_t n, uint16_t node) {
  if (node == 0 || node > 64) return false;
  ScopedTransLock gl(make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(group_of(n))), LOCK_IX);
  ScopedTransLock nl(make_lock_id(LK_GSTORE, n), LOCK_X);
  GStore r;
  uint64_t bit = uint64_t{1} << (node - 1);
  if (!cache_get_gstore(n, r) || !(r.dup_mask & bit)) return false;
  int major = major_copy(r);
  bool ok = false;
  if (!rfc_quietly([&] { ok = clu::rfc_remove_dup_mask(r.node_id[major], r.store_no[major], node); })) return false;
  r.dup_mask &= ~bit;
  cache_update_gstore(r);
  clu::rfc_sync_dupli_gstore(n, r.dup_mask);
  return ok;
}

namespace {

// A lock of the calling transaction taken within ms, released at scope end.
struct TimedLock {
  TimedLock(LockKind kind, uint64_t key, LockT mode, int ms) : id(make_lock_id(kind, key)), mode(mode) {
    held = lock(id, mode, ms) != 0;
  }
  ~TimedLock() {
    if (held) unlock(id, mode);
  }
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;
  uint64_t id;
  LockT mode;
  bool held;
};

constexpr int REPAIR_DATA_LOCK_MS = 500, REPAIR_GROUP_LOCK_MS = 200;

// The record's new copy list to its copies, its control slot, the spare
// master and the listeners, and the pending operation ended.
void publish_copies(uint32_t op, GStore& r) {
  clu::rfc_rereg_modify_gstore(op, r);
  sys_set_mirror_info(r);
  sys_save_gstore(r, true);
  clu::rfc_sync_save_gstore(r);
  rnt_alter_gstore(r);
  clu::rfc_unreg_sys_oper(op);
}

uint64_t lsn_of_copy(const GStore& r, int i) {
  uint64_t lsn = 0;
  rfc_quietly([&] {
    lsn = r.node_id[i] == my_node_id() ? get_store_lsn(r.store_no[i]) : clu::rfc_get_store_lsn(r.node_id[i], r.store_no[i]);
  });
  return lsn;
}

struct Plan {
  int live = 0, major = -1;
  std::vector<int> fix;
};

// Copies below the copy count: live ones (state 1 or 2), the major (the
// last in state 1), those to rebuild (state 3 on node 0 or a live node).
Plan classify(const GStore& r) {
  Plan p;
  for (int i = 0; i < gsto_copy_num(r) && i < 3; i++) {
    int st = gsto_copy_state(r, i);
    if (st == GCPY_MAJOR || st == GCPY_REPLICA) p.live++;
    if (st == GCPY_MAJOR) p.major = i;
    if (st == GCPY_INVALID && (!r.node_id[i] || node_alive(r.node_id[i]))) p.fix.push_back(i);
  }
  return p;
}

// The same copies in the same states on the same nodes and stores.
bool same_copies(const GStore& a, const GStore& b) {
  for (int i = 0; i < 3; i++)
    if (a.node_id[i] != b.node_id[i] || a.store_no[i] != b.store_no[i]) return false;
  return a.store_sta == b.store_sta;
}

}  // namespace

bool with_gstore_locked(uint32_t n, const std::function<void(GStore&)>& fn) {
  GStore r;
  if (n == 0 || is_tmp_gstore(n) || !cache_get_gstore(n, r) || !gsto_in_use(r)) return false;
  uint64_t obj = r.obj_key;
  TimedLock data(LK_TAB_DATA, obj, LOCK_S, REPAIR_DATA_LOCK_MS);
  if (!data.held) return false;
  TimedLock group(LK_GSTORE_GROUP, static_cast<uint64_t>(group_of(n)), LOCK_X, REPAIR_GROUP_LOCK_MS);
  if (!group.held) return false;
  if (!cache_get_gstore(n, r) || !gsto_in_use(r) || r.obj_key != obj) return false;
  fn(r);
  return true;
}

bool sys_repair_gstore(uint32_t n) {
  GStore r;
  if (n == 0 || is_tmp_gstore(n) || !cache_get_gstore(n, r)) return false;
  uint64_t obj = r.obj_key;
  TimedLock data(LK_TAB_DATA, obj, LOCK_S, REPAIR_DATA_LOCK_MS);
  if (!data.held) return false;
  TimedLock group(LK_GSTORE_GROUP, static_cast<uint64_t>(group_of(n)), LOCK_X, REPAIR_GROUP_LOCK_MS);
  if (!group.held) return false;
  if (!cache_get_gstore(n, r) || r.obj_key != obj) return false;
  const GStore read = r;
  Plan p = classify(r);
  if (p.major < 0 && !p.fix.empty()) {
    // No major: the copy with the highest LSN (the earlier on a tie) leads,
    // copies of another LSN are rebuilt too.
    uint64_t lsn[3] = {0, 0, 0}, best = 0;
    int m = -1;
    for (int i = 0; i < gsto_copy_num(r) && i < 3; i++) {
      if (gsto_copy_state(r, i) == GCPY_INVALID || !r.node_id[i]) continue;
      lsn[i] = lsn_of_copy(r, i);
      if (m < 0 || lsn[i] > best) m = i, best = lsn[i];
    }
    for (int i = 0; i < gsto_copy_num(r) && i < 3 && m >= 0; i++) {
      if (gsto_copy_state(r, i) == GCPY_INVALID || !r.node_id[i]) continue;
      set_gsto_copy_state(r, i, lsn[i] != best ? GCPY_INVALID : i == m ? GCPY_MAJOR : GCPY_REPLICA);
    }
    p = classify(r);
  }
  // Too few copies left: one on a node that is down is placed anew.
  int total = p.live + static_cast<int>(p.fix.size());
  if (total < g_safely_copy_num && gsto_copy_num(r) > 1 && total < stosrv_rnum) {
    for (int i = 0; i < gsto_copy_num(r) && i < 3; i++) {
      if (gsto_copy_state(r, i) != GCPY_INVALID || !r.node_id[i] || node_alive(r.node_id[i])) continue;
      r.node_id[i] = 0;
      r.store_no[i] = 0;
      p.fix.push_back(i);
      break;
    }
  }
  // A major whose node is away is copied from once it is back.
  if (p.fix.empty() || p.major < 0 || !node_alive(r.node_id[p.major])) return false;
  r.lsn++;
  uint32_t op = clu::rfc_reg_modify_gstore(r);
  int m = p.major;
  bool copied = false, made = false;
  for (int i : p.fix) {
    uint16_t node = r.node_id[i];
    uint32_t old = r.store_no[i];
    if (!node) {
      node = sys_alloc_store_nid(r);
      old = 0;
      if (!node) continue;
    }
    bool sent = false;
    uint32_t got = clu::rfc_replicate_store(r.node_id[m], r.store_no[m], node, old, sent);
    reg_sys_trace("REPGSTO", "Repaire gstore %d from(%d,%d) to(%d,%d,%d) %s", n, r.node_id[m], r.store_no[m], node,
                  old, got, sent ? "" : "nocopy");
    copied |= sent;
    if (!got) continue;
    made = true;
    r.node_id[i] = node;
    r.store_no[i] = got;
    if (i == 0) {
      set_gsto_copy_state(r, 0, GCPY_MAJOR);
      set_gsto_copy_state(r, m, GCPY_REPLICA);
      m = 0;
    } else {
      set_gsto_copy_state(r, i, GCPY_REPLICA);
    }
  }
  // No copy made: the record stays as it was read when nothing else
  // changed in it, or when the major it had died sending. Published, that
  // major would be marked invalid for being away and, the target still a
  // half copy, no copy would be left to serve: the death's switch decides.
  bool sender_gone = !node_alive(r.node_id[m]) && gsto_copy_state(read, m) == GCPY_MAJOR;
  if (!made && (same_copies(r, read) || sender_gone)) {
    clu::rfc_unreg_sys_oper(op);
    return copied;
  }
  publish_copies(op, r);
  return copied;
}

int sys_migrate_gstore(GStore& r, int i, uint16_t target) {
  if (i < 0 || i > 2) return err::NODE_FAILED;
  int m = major_copy(r);
  uint16_t src = r.node_id[i], mnode = r.node_id[m];
  uint32_t src_sto = r.store_no[i];
  if (!mnode || !target || !node_alive(mnode) || !node_alive(target)) return err::NODE_FAILED;
  for (int k = 0; k < 3; k++)
    if (r.node_id[k] == target && r.store_no[k]) return err::NODE_FAILED;
  r.lsn++;
  uint32_t op = clu::rfc_reg_modify_gstore(r);
  bool sent = false;
  uint32_t got = 0;
  try {
    got = clu::rfc_replicate_store(mnode, r.store_no[m], target, 0, sent);
  } catch (QVEx&) {
    clu::rfc_unreg_sys_oper(op);
    throw;
  }
  if (!got) {
    // Nothing moved: not a success (the caller's record keeps its copy).
    clu::rfc_unreg_sys_oper(op);
    return err::NODE_FAILED;
  }
  reg_sys_event("MIGRATE", "SYSTEM", "", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                r.gsto_no, src, src_sto, target, got);
  // A duplicate on the source (and, for the major, on the target) is
  // dropped: the node now holds the copy itself.
  auto drop_dup = [&](uint16_t nd) {
    uint64_t bit = nd >= 1 && nd <= 64 ? uint64_t{1} << (nd - 1) : 0;
    if (!(r.dup_mask & bit)) return;
    clu::rfc_drop_dup_store(nd, r.gsto_no);
    r.dup_mask &= ~bit;
  };
  if (src) drop_dup(src);
  if (i == m) drop_dup(target);
  r.node_id[i] = target;
  r.store_no[i] = got;
  publish_copies(op, r);
  if (src && src_sto) {
    try {
      clu::rfc_delay_drop_store(src, src_sto);
    } catch (QVEx&) {
      // A source left behind is dropped as unused at its next start.
    }
  }
  return 0;
}

namespace clu {

void rfc_init_gstore(uint16_t master, uint64_t obj_key, uint32_t n, int copies, int kind) {
  if (is_me(master)) return sys_init_gstore(obj_key, n, copies, kind);
  RfcCall c(master, RFC_INIT_GSTORE);
  BodyWriter& w = c.args();
  w.put_ui8(obj_key);
  w.put_ui4(n);
  w.put_i4(copies);
  w.put_i4(kind);
  c.call();
}

uint32_t rfc_create_gstore(uint16_t master, uint64_t obj_key, int copies, int kind) {
  if (is_me(master)) return create_here(my_node_id(), obj_key, copies, kind, nullptr);
  RfcCall c(master, RFC_CREATE_GSTORE);
  BodyWriter& w = c.args();
  w.put_ui8(obj_key);
  w.put_i4(copies);
  w.put_i4(kind);
  BodyReader& r = c.call();
  GStore rec = get_gstore_rec(r);
  uint32_t n = r.ui4();
  if (gsto_in_use(rec) && rec.gsto_no == n) cache_renew_gstore(rec);
  return n;
}

GStore rfc_append_gstore(uint16_t master, uint32_t head, uint32_t after) {
  if (is_me(master)) return append_here(head, after);
  RfcCall c(master, RFC_APPEND_GSTORE);
  c.args().put_ui4(head);
  c.args().put_ui4(after);
  return get_gstore_rec(c.call());
}

GStore rfc_append_imp_gstore(uint16_t master, uint32_t head) {
  if (is_me(master)) return append_imp_here(head);
  RfcCall c(master, RFC_APPEND_IMP_GSTORE);
  c.args().put_ui4(head);
  return get_gstore_rec(c.call());
}

namespace {
void head_call(uint16_t master, int16_t code, uint32_t head) {
  RfcCall c(master, code);
  c.args().put_ui4(head);
  c.call();
}
}  // namespace

void rfc_drop_gstores(uint16_t master, uint32_t head) {
  if (is_me(master)) return drop_here(head);
  head_call(master, RFC_DROP_GSTORES, head);
}

void rfc_drop_gstores_dup(uint16_t master, uint32_t head) {
  if (is_me(master)) return sys_drop_gstores_dups(head);
  head_call(master, RFC_DROP_GSTORES_DUP, head);
}

void rfc_trunc_gstores(uint16_t master, uint32_t head) {
  if (is_me(master)) return trunc_here(head);
  head_call(master, RFC_TRUNC_GSTORES, head);
}

GStore rfc_reget_gstore(uint16_t master, uint32_t n) {
  if (is_me(master)) return read_here(n);
  RfcCall c(master, RFC_GET_GSTORE);
  c.args().put_ui4(n);
  return get_gstore_rec(c.call());
}

GStore rfc_get_gstore(uint16_t master, uint32_t n) { return rfc_reget_gstore(master, n); }

bool rfc_check_store_used(uint16_t master, uint32_t n, uint32_t store) {
  if (is_me(master)) return store_used_here(n, my_node_id(), store);
  RfcCall c(master, RFC_CHECK_STORE_USED);
  c.args().put_ui4(n);
  c.args().put_ui4(store);
  return c.call().ui4() != 0;
}

int rfc_build_gstore_dup(uint32_t n, uint16_t node) {
  uint16_t master = serving_master(group_of(n));
  if (is_me(master)) return sys_build_gstore_dup(n, node);
  RfcCall c(master, RFC_BUILD_GSTORE_DUP);
  c.args().put_ui4(n);
  c.args().put_ui2(node);
  return c.call().ui1();
}

bool rfc_remove_gstore_dup(uint32_t n, uint16_t node) {
  uint16_t master = serving_master(group_of(n));
  if (is_me(master)) return sys_remove_gstore_dup(n, node);
  RfcCall c(master, RFC_REMOVE_GSTORE_DUP);
  c.args().put_ui4(n);
  c.args().put_ui2(node);
  return c.call().boolean();
}

void rfc_sync_create_gstore(const GStore& free_head, const GStore& rec) {
  mirror(RFC_SYNC_CREATE_GSTORE, [&](BodyWriter& w) {
    put_gstore_rec(w, free_head);
    put_gstore_rec(w, rec);
  });
}

void rfc_sync_drop_gstores(uint32_t head) {
  mirror(RFC_SYNC_DROP_GSTORES, [&](BodyWriter& w) { w.put_ui4(head); });
}

void rfc_sync_save_gstore(const GStore& rec) {
  mirror(RFC_SYNC_SAVE_GSTORE, [&](BodyWriter& w) { put_gstore_rec(w, rec); });
}

void rfc_sync_dupli_gstore(uint32_t n, uint64_t mask) {
  mirror(RFC_SYNC_DUPLI_GSTORE, [&](BodyWriter& w) {
    w.put_ui4(n);
    w.put_ui8(mask);
  });
}

}  // namespace clu

void register_gstore_calls() {
  set_rfc_handler(RFC_INIT_GSTORE, on_init);
  set_rfc_handler(RFC_CREATE_GSTORE, on_create);
  set_rfc_handler(RFC_APPEND_GSTORE, on_append);
  set_rfc_handler(RFC_APPEND_IMP_GSTORE, on_append_imp);
  set_rfc_handler(RFC_DROP_GSTORES, on_drop);
  set_rfc_handler(RFC_DROP_GSTORES_DUP, on_drop_dup);
  set_rfc_handler(RFC_TRUNC_GSTORES, on_trunc);
  set_rfc_handler(RFC_GET_GSTORE, on_reget);
  set_rfc_handler(RFC_REGET_GSTORE, on_reget);
  set_rfc_handler(RFC_CHECK_STORE_USED, on_check_used);
  set_rfc_handler(RFC_BUILD_GSTORE_DUP, on_build_dup);
  set_rfc_handler(RFC_REMOVE_GSTORE_DUP, on_remove_dup);
  set_rfc_handler(RFC_SYNC_CREATE_GSTORE, on_sync_create);
  set_rfc_handler(RFC_SYNC_DROP_GSTORES, on_sync_drop);
  set_rfc_handler(RFC_SYNC_SAVE_GSTORE, on_sync_save);
  set_rfc_handler(RFC_SYNC_DUPLI_GSTORE, on_sync_dupli);
  set_rpc_service(RPC_SYNC_GSTORES, svc_sync_gstores);
  set_rbc_handler(RBC_DROP_DUP, on_rbc_drop_dup);
  set_rbc_handler(RBC_SYNC_GSTORE, on_rbc_sync_gstore);
  set_rbc_handler(RBC_RENEW_GSTORE, on_rbc_renew_gstore);
}

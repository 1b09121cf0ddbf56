// Global store operations on the serving master of a group: creation with
// placement of the copies, fixed-number stores, append, drop and truncation
// of lists, the operations on every copy of a record and the copy-list
// repair. A failure before the records change leaves them as they were; the
// copies a failed drop could not reach are left to the cleanup of unused
// stores on their nodes.
#include "storage/gstore_master.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "storage/remote_call.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/buff_flush.h"
#include "storage/gstore.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_copy.h"
#include "storage/store_drop.h"
#include "storage/trans_hooks.h"
#include "storage/lock_mode.h"
#include "storage/wal.h"

bool have_err_no_space = false;

namespace {


// A lock of the calling transaction, waiting without limit, released at scope end.
struct TransLock {
  TransLock(LockKind kind, uint64_t key, LockT mode) : id(make_lock_id(kind, key)), mode(mode) {
    lock(id, mode, -1);
  }
  ~TransLock() { unlock(id, mode); }
  uint64_t id;
  LockT mode;
};

// The mutex of group g's system space; raises err::SYS_SPACE_GROW when there is none.
pthread_mutex_t* space_mutex(int g) {
  Tablespace* ts = g > 0 && g < MAX_SPACE_NUM ? all_spaces[g] : nullptr;
  if (!ts) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
  return &ts->mutex;
}

bool is_me(uint16_t node) { return node == my_node_id(); }

constexpr int REPLICA_ATTEMPTS = 3, REPLICA_DRAWS = 100;

void check_can_create() {
  if (cluster_fault_level > 0) qv_raise(ERR_ERROR, err::DEGRADED);
  if (have_err_no_space && g_disk_space_breaker) qv_raise(ERR_ERROR, err::DISK_SPACE);
}

// Runs f; an error of level 3 or lower is swallowed (noting a full disk),
// anything worse passes on. Returns whether f completed.
template <class F>
bool tolerate(F f) {
  try {
    f();
    return true;
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
    if (e.err_no == err::DISK_SPACE) have_err_no_space = true;
    return false;
  }
}

uint32_t create_copy(uint16_t node, uint32_t n, int kind, int role) {
  if (!is_me(node)) return rfc_create_store(node, n, kind, role);
  Store* s = create_store(n, kind, role, 0, 0, -1);
  return s ? s->store_no : 0;
}

void send_mirror(const GStore& r, int i) {
  int states = r.store_sta & 0x3F;
  if (is_me(r.node_id[i])) set_store_mirror(r.store_no[i], states, r.node_id, r.store_no, r.dup_mask);
  else rfc_set_store_mirror(r.node_id[i], r.store_no[i], states, r.node_id, r.store_no, r.dup_mask);
}

void clear_dup_bit(GStore& r, uint16_t node) {
  if (node >= 1 && node <= 64) r.dup_mask &= ~(uint64_t{1} << (node - 1));
}

// Major copy round robin over the live store servers: one full pass at most.
// Until the server first serves (the system database being created or
// opened) the major copy stays on this node: without copies on a second
// node, a catalog spread over every node could be opened by no node while
// any one of them is down.
void place_major(GStore& rec, int kind) {
  bool here_only = sys_state != 1;
  int examined = 0;
  bool any_alive = false;
  for (;;) {
    uint16_t node = 0;
    {
      MutexGuard g(&nid_sel_spin);
      while (examined < stosrv_num) {
        uint32_t pos = sto_sel_seed % static_cast<uint32_t>(stosrv_num);
        sto_sel_seed = pos + 1;
        examined++;
        if (stosrvs[pos] && node_alive(stosrvs[pos]) && (!here_only || is_me(stosrvs[pos]))) {
          node = stosrvs[pos];
          break;
        }
      }
    }
    if (!node) qv_raise(ERR_ERROR, any_alive ? err::DISK_SPACE : err::NODE_FAILED);
    any_alive = true;
    uint32_t store = 0;
    if (tolerate([&] { store = create_copy(node, rec.gsto_no, kind, 1); })) {
      rec.node_id[0] = node;
      rec.store_no[0] = store;
      set_gsto_copy_state(rec, 0, GCPY_MAJOR);
      return;
    }
  }
}

// The major copy on the given node (no choice): the creation's error is
// the caller's.
void place_major_on(GStore& rec, int kind, uint16_t node) {
  if (!node_alive(node)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  rec.store_no[0] = create_copy(node, rec.gsto_no, kind, 1);
  if (!rec.store_no[0]) qv_raise(ERR_ERROR, err::DISK_SPACE);
  rec.node_id[0] = node;
  set_gsto_copy_state(rec, 0, GCPY_MAJOR);
}

bool holds_copy(const GStore& rec, uint16_t node) {
  for (int i = 0; i < 3; i++)
    if (rec.node_id[i] == node) return true;
  return false;
}

// A live store server holding none of rec's copies, drawn at random: 0
// after REPLICA_DRAWS draws found none.
uint16_t draw_free_node(const GStore& rec) {
  MutexGuard g(&nid_sel_spin);
  if (stosrv_num <= 0) return 0;
  for (int d = 0; d < REPLICA_DRAWS; d++) {
    uint16_t node = stosrvs[static_cast<uint32_t>(rand()) % static_cast<uint32_t>(stosrv_num)];
    if (node && !holds_copy(rec, node) && node_alive(node)) return node;
  }
  return 0;
}

// Copy slot k as a replica on a node none of the earlier copies is on:
// REPLICA_ATTEMPTS attempts of REPLICA_DRAWS draws each.
bool place_replica(GStore& rec, int k, int kind) {
  for (int attempt = 0; attempt < REPLICA_ATTEMPTS; attempt++) {
    uint16_t node = draw_free_node(rec);
    if (!node) continue;
    uint32_t store = 0;
    if (!tolerate([&] { store = create_copy(node, rec.gsto_no, kind, 2); }) || !store) continue;
    rec.node_id[k] = node;
    rec.store_no[k] = store;
    set_gsto_copy_state(rec, k, GCPY_REPLICA);
    return true;
  }
  return false;
}

void collect_gstore_copys(std::vector<std::pair<uint16_t, uint32_t>>& out, uint32_t from) {
  for (uint32_t n = from; n;) {
    GStore r;
    if (!cache_get_gstore(n, r)) break;
    for (int i = 0; i < 3; i++) {
      int st = gsto_copy_state(r, i);
      if ((st == GCPY_MAJOR || st == GCPY_REPLICA) && r.node_id[i] && r.store_no[i])
        out.emplace_back(r.node_id[i], r.store_no[i]);
    }
    n = r.next_no;
  }
}

void drop_gstore_copys(const std::vector<std::pair<uint16_t, uint32_t>>& copies) {
  for (const auto& copy : copies) {
    uint16_t node = copy.first;
    uint32_t store = copy.second;
    if (is_me(node)) tolerate([&] { drop_store(store); });
    else if (node_alive(node)) tolerate([&] { rfc_drop_store(node, store); });
  }
}

void flush_group_space(uint32_t n) {
  int g = gsto_group(n, gsto_grp_num());
  if (g < MAX_SPACE_NUM && all_spaces[g]) flush_space_buffs(all_spaces[g]);
}

}  // namespace

void sys_set_mirror_info(GStore& rec) {
  for (;;) {
    int cnt = gsto_copy_num(rec), major = -1;
    for (int i = 0; i < cnt; i++) {
      uint16_t nd = rec.node_id[i];
      if (!nd || !node_alive(nd)) {
        set_gsto_copy_state(rec, i, GCPY_INVALID);
        clear_dup_bit(rec, nd);
      } else if (gsto_copy_state(rec, i) == GCPY_MAJOR) {
        clear_dup_bit(rec, nd);
        major = i;
      }
    }
    for (int i = 0; i < cnt && major < 0; i++) {
      if (gsto_copy_state(rec, i) != GCPY_REPLICA) continue;
      set_gsto_copy_state(rec, i, GCPY_MAJOR);
      clear_dup_bit(rec, rec.node_id[i]);
      major = i;
    }
    for (int i = 0; i < cnt; i++)
      if (gsto_copy_state(rec, i) == GCPY_REPLICA && node_alive(rec.node_id[i])) send_mirror(rec, i);
    if (major >= 0) send_mirror(rec, major);
    bool changed = false;
    for (int i = 0; i < cnt; i++)
      changed |= gsto_copy_state(rec, i) != GCPY_INVALID && (!rec.node_id[i] || !node_alive(rec.node_id[i]));
    if (!changed) return;
  }
}

void sys_create_gstore_copys(GStore& rec, int copies, int kind, uint16_t major_node) {
  rec.gsto_bits = static_cast<uint8_t>((rec.gsto_bits & ~0x0E) | ((kind & 7) << 1));
  if ((kind & 1) && rec.node_id[0]) {
    rec.node_id[1] = rec.node_id[2] = 0;
    rec.store_no[0] = rec.store_no[1] = rec.store_no[2] = 0;
    uint32_t store = 0;
    tolerate([&] { store = create_copy(rec.node_id[0], rec.gsto_no, kind, 1); });
    rec.store_no[0] = store;
    rec.store_sta = 0;
    set_gsto_copy_state(rec, 0, GCPY_MAJOR);
    set_gsto_copy_num(rec, copies);
  } else {
    for (int i = 0; i < 3; i++) {
      rec.node_id[i] = 0;
      rec.store_no[i] = 0;
    }
    rec.store_sta = 0;
    int c = std::min({copies, 3, max_node_num});
    if (c < 1) c = 1;
    if (major_node)
      place_major_on(rec, kind, major_node);
    else
      place_major(rec, kind);
    // Replicas on other live store servers; a slot no node could take stays
    // missing (state 3, no store) for the store maintenance to build.
    for (int k = 1; k < c; k++)
      if (!place_replica(rec, k, kind)) set_gsto_copy_state(rec, k, GCPY_INVALID);
    set_gsto_copy_num(rec, c);
    sys_set_mirror_info(rec);
  }
  if (g_trace_print & 4)
    reg_sys_trace("GSTO_CRE", "create gstore(gno:%d,type:%d,objId:%d) copy (%d:%d,%d:%d,%d:%d)", rec.gsto_no, kind,
                  static_cast<int>(rec.obj_key), rec.node_id[0], rec.store_no[0], rec.node_id[1], rec.store_no[1],
                  rec.node_id[2], rec.store_no[2]);
}

uint16_t sys_alloc_store_nid(const GStore& rec) {
  int major = -1;
  for (int i = 0; i < 2 && major < 0; i++)
    if (gsto_copy_state(rec, i) == GCPY_MAJOR) major = i;
  if (major < 0 && gsto_copy_state(rec, 2) == GCPY_MAJOR) major = 2;
  if (major < 0 || !rec.node_id[major]) return 0;
  Store st{};
  bool read = tolerate([&] {
    if (is_me(rec.node_id[major])) get_store(rec.store_no[major], st);
    else rfc_get_store(rec.node_id[major], rec.store_no[major], st);
  });
  if (!read || st.space_id == 0) return 0;
  return draw_free_node(rec);
}

void sys_save_gstore(GStore& rec, bool write_through) {
  cache_set_gstore(rec);
  const GStore* p = &rec;
  uint64_t pos = log_gstore_images(XT_SAVE_GSTORE, &p, 1);
  put_gstore_ctl_all(rec, pos, write_through);
}

void on_sync_create_gstore(const GStore& free_head, const GStore& rec) {
  int g = gsto_group(rec.gsto_no, gsto_grp_num());
  MutexGuard m(space_mutex(g));
  GStore* local = cache_get_gstore(g, 0);
  uint32_t free_no = local ? local->next_no : 0;
  if (free_no != rec.gsto_no) {
    // The sender knows its free list; once it is gone nobody does, and the
    // local one stays as it is.
    if (mirror_nid == 0 || !node_alive(mirror_nid)) {
      reg_sys_trace("GSTO_ERR", "sync create gstore ignored local fgno:%d (fgno:%d,ngno:%d)", free_no,
                    free_head.next_no, rec.gsto_no);
      return;
    }
    reg_sys_trace("GSTO_WARNING", "sync create gstore exception local fgno:%d (fgno:%d,ngno:%d)", free_no,
                  free_head.next_no, rec.gsto_no);
  }
  const GStore* imgs[2] = {&free_head, &rec};
  uint64_t pos = log_gstore_images(XT_CRE_GSTORE, imgs, 2);
  cache_set_gstore(free_head);
  cache_set_gstore(rec);
  save_gstore_ctl(&free_head, pos);
  save_gstore_ctl(&rec, pos);
}

void on_sync_drop_gstores(uint32_t head) {
  if (head == 0 || is_tmp_gstore(head)) return;
  MutexGuard m(space_mutex(gsto_group(head, gsto_grp_num())));
  release_gstore_ctls(head);
}

void on_sync_dupli_gstore(uint32_t n, uint64_t mask) {
  GStore r;
  if (n == 0 || is_tmp_gstore(n) || !cache_get_gstore(n, r)) return;
  r.dup_mask = mask;
  cache_update_gstore(r);
}

void sys_init_gstore(uint64_t obj_key, uint32_t n, int copies, int kind) {
  int g = gsto_group(n, gsto_grp_num());
  MutexGuard m(space_mutex(g));
  GStore cur;
  if (cache_get_gstore(n, cur)) return;
  GStore rec{};
  rec.gsto_no = n;
  rec.link_no = n;
  rec.obj_key = obj_key;
  rec.gsto_bits = static_cast<uint8_t>(1 | ((kind & 7) << 1));
  rec.lsn = 1;
  if (copies) sys_create_gstore_copys(rec, copies, kind);
  sys_set_mirror_info(rec);
  rfc_sync_save_gstore(rec);
  const GStore* p = &rec;
  uint64_t pos = log_gstore_images(XT_SAVE_GSTORE, &p, 1);
  cache_set_gstore(rec);
  save_gstore_ctl(&rec, pos);
}

uint32_t sys_create_gstore(uint16_t node, uint64_t obj_key, uint32_t head, int copies, int kind, GStore* out,
                           bool undo_drop, uint16_t major_node) {
  check_can_create();
  int g = gsto_obj_group(obj_key, gsto_grp_num());
  MutexGuard m(space_mutex(g));
  GStore h, rec;
  uint32_t n = take_free_gstore(g, h, rec);
  rec.node_id[0] = node;
  rec.link_no = head ? head : n;
  rec.gsto_bits = static_cast<uint8_t>(((kind & 7) << 1) | (head ? 0 : 1));
  rec.next_no = 0;
  rec.obj_key = obj_key;
  if (copies) sys_create_gstore_copys(rec, copies, kind, major_node);
  sys_set_mirror_info(rec);
  rfc_sync_create_gstore(h, rec);
  // The undo item comes first in the redo: a crash can leave it without the
  // creation (its drop then finds a free slot and passes it by), never the
  // creation without it.
  if (undo_drop) undo_reg_new_gstos(n, true);
  const GStore* imgs[2] = {&h, &rec};
  uint64_t pos = log_gstore_images(XT_CRE_GSTORE, imgs, 2);
  cache_set_gstore(rec);
  cache_set_gstore(h);
  save_gstore_ctl(&h, pos);
  save_gstore_ctl(&rec, pos);
  if (out) *out = rec;
  return n;
}

namespace {

uint32_t append_locked(uint32_t head, uint32_t after, bool check_after, GStore* out, bool notify) {
  GStore hd;
  if (!cache_get_gstore(head, hd)) {
    if (out) *out = GStore{};
    return 0;
  }
  uint32_t t = hd.link_no ? hd.link_no : head;
  if (check_after && after && after != t) {
    GStore tr{};
    cache_get_gstore(t, tr);
    if (out) *out = tr;
    return t;
  }
  int g = gsto_group(head, gsto_grp_num());
  MutexGuard m(space_mutex(g));
  GStore h, rec;
  uint32_t n = take_free_gstore(g, h, rec);
  int kind = gsto_kind(hd);
  rec.link_no = head;
  rec.next_no = 0;
  rec.node_id[0] = hd.node_id[0];
  rec.obj_key = hd.obj_key;
  rec.gsto_bits = static_cast<uint8_t>((kind & 7) << 1);
  if (gsto_copy_num(hd)) sys_create_gstore_copys(rec, gsto_copy_num(hd), kind);
  cache_set_gstore(rec);

  GStore nh, nt;
  cache_get_gstore(head, nh);
  nh.link_no = n;
  if (t == head) {
    nh.next_no = n;
    nh.lsn++;
    nt = nh;
  } else {
    nh.lsn++;
    cache_get_gstore(t, nt);
    nt.next_no = n;
    nt.lsn++;
  }
  uint32_t op = rfc_reg_append_gstore(h, nh, nt, rec);
  const GStore* imgs[4] = {&h, &nh, &nt, &rec};
  uint64_t pos = log_gstore_images(XT_APPEND_GSTORE, imgs, 4);
  cache_set_gstore(h);
  cache_set_gstore(nh);
  if (t != head) cache_set_gstore(nt);
  save_gstore_ctl(&h, pos);
  save_gstore_ctl(&nh, pos);
  if (t != head) save_gstore_ctl(&nt, pos);
  save_gstore_ctl(&rec, pos);
  if (notify) rnt_append_gstore(nh, nt, rec);
  rfc_unreg_sys_oper(op);
  if (out) *out = rec;
  return n;
}

}  // namespace

uint32_t sys_append_gstore(uint32_t head, uint32_t after, GStore* out, bool notify) {
  check_can_create();
  TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, head, LOCK_X);
  return append_locked(head, after, true, out, notify);
}

uint32_t sys_append_imp_gstore(uint32_t head, GStore* out, bool notify) {
  check_can_create();
  TransLock hl(LK_GSTORE, head, LOCK_X);
  return append_locked(head, 0, false, out, notify);
}

void sys_drop_gstores(uint32_t head) {
  GStore h;
  if (!cache_get_gstore(head, h)) return;
  if (cluster_fault_level > 0) qv_raise(ERR_ERROR, err::DEGRADED);
  std::vector<std::pair<uint16_t, uint32_t>> copies;
  {
    TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
    TransLock hl(LK_GSTORE, head, LOCK_X);
    if (!cache_get_gstore(head, h)) return;
    if (h.obj_key) rnt_clr_gstores(head, h.obj_key);
    collect_gstore_copys(copies, head);
    MutexGuard m(space_mutex(gsto_group(head, gsto_grp_num())));
    rfc_sync_drop_gstores(head);
    release_gstore_ctls(head);
  }
  drop_gstore_copys(copies);
  flush_group_space(head);
}

void sys_mark_gstores_drop(uint32_t head, bool on) {
  GStore r;
  if (!cache_get_gstore(head, r)) return;
  TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, head, LOCK_X);
  for (uint32_t n = head; n;) {
    if (!cache_get_gstore(n, r)) break;
    if (gsto_drop_marked(r) != on) {
      r.drop_mark = static_cast<uint8_t>(on ? r.drop_mark | 1 : r.drop_mark & ~1);
      r.lsn++;
      rfc_sync_save_gstore(r);
      sys_save_gstore(r, false);
    }
    n = r.next_no;
  }
}

void sys_drop_marked_gstores() {
  int G = gsto_grp_num();
  for (int g = 1; g <= G; g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || !serves_group(g)) continue;
    // Heads first, so that a whole list goes with its head; then members
    // whose head was released before a crash cut the drop short.
    for (int pass = 0; pass < 2; pass++) {
      std::vector<uint32_t> marked;
      for (uint32_t i = 1; i < t->page_num * GSTO_PAGE; i++) {
        GStore* r = cache_get_gstore(g, i);
        if (r && gsto_in_use(*r) && gsto_drop_marked(*r) && (pass == 1 || gsto_is_head(*r)))
          marked.push_back(r->gsto_no);
      }
      for (uint32_t n : marked) {
        GStore r;
        if (!cache_get_gstore(n, r) || !gsto_drop_marked(r)) continue;
        reg_sys_event("SYS_START", "SYSTEM", "", "drop gstores %u of a committed drop", n);
        sys_drop_gstores_dups(n);
        sys_drop_gstores(n);
      }
    }
  }
}

void sys_mark_gstores_trunc(uint32_t head, uint32_t anchor, bool begun) {
  GStore r;
  if (!cache_get_gstore(head, r)) return;
  TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, head, LOCK_X);
  if (!cache_get_gstore(head, r)) return;
  uint8_t mark = static_cast<uint8_t>((r.drop_mark & ~6) | (anchor ? 2 : 0) | (begun ? 4 : 0));
  if (mark == r.drop_mark && r.trunc_anchor == anchor) return;
  r.drop_mark = mark;
  r.trunc_anchor = anchor;
  r.lsn++;
  rfc_sync_save_gstore(r);
  sys_save_gstore(r, false);
}

void sys_finish_gstore_truncs() {
  int G = gsto_grp_num();
  // The heads marked for a truncation first, then the begin marks: a begun
  // truncation's anchor keeps its mark until every list of it is emptied.
  std::vector<uint32_t> marked, begun;
  for (int g = 1; g <= G; g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || !serves_group(g)) continue;
    for (uint32_t i = 1; i < t->page_num * GSTO_PAGE; i++) {
      GStore* r = cache_get_gstore(g, i);
      if (!r || !gsto_in_use(*r) || !gsto_is_head(*r)) continue;
      if (gsto_trunc_marked(*r)) marked.push_back(r->gsto_no);
      if (gsto_trunc_begun(*r)) begun.push_back(r->gsto_no);
    }
  }
  for (uint32_t n : marked) {
    GStore r, a;
    if (!cache_get_gstore(n, r) || !gsto_trunc_marked(r)) continue;
    if (cache_get_gstore(r.trunc_anchor, a) && gsto_trunc_begun(a)) {
      reg_sys_event("SYS_START", "SYSTEM", "", "empty gstores %u of an interrupted truncation", n);
      sys_drop_gstores_dups(n);
      sys_trunc_gstores(n);
    } else {
      sys_mark_gstores_trunc(n, 0, false);
    }
  }
  for (uint32_t n : begun) sys_mark_gstores_trunc(n, 0, false);
}

void sys_trunc_gstores(uint32_t head) {
  GStore h;
  if (!cache_get_gstore(head, h)) return;
  if (cluster_fault_level > 0) qv_raise(ERR_ERROR, err::DEGRADED);
  std::vector<std::pair<uint16_t, uint32_t>> copies;
  {
    TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
    TransLock hl(LK_GSTORE, head, LOCK_X);
    if (!cache_get_gstore(head, h)) return;
    if (h.obj_key) rnt_clr_gstores(head, h.obj_key);
    uint32_t succ = h.next_no;
    if (succ) collect_gstore_copys(copies, succ);
    sys_zero_gstore_copys(h);
    h.link_no = head;
    h.next_no = 0;
    h.gsto_bits |= 1;
    // Emptied: no start-up truncation is owed for it any more.
    h.drop_mark = static_cast<uint8_t>(h.drop_mark & ~2);
    h.trunc_anchor = 0;
    h.lsn++;
    rfc_sync_save_gstore(h);
    sys_save_gstore(h, false);
    if (succ) {
      MutexGuard m(space_mutex(gsto_group(head, gsto_grp_num())));
      rfc_sync_drop_gstores(succ);
      release_gstore_ctls(succ);
    }
  }
  drop_gstore_copys(copies);
  flush_group_space(head);
}

namespace {

// The list of head ends at its member after: the head's tail and after's
// successor change in one logged record, so that a crash never leaves a tail
// the list does not reach. The first record cut off, 0 (nothing changed)
// when head is not in use, after is not its member or already its end.
// REQUIRES: the group lock (IX) and the head's lock (X).
uint32_t end_list_at(uint32_t head, uint32_t after) {
  GStore h, a;
  if (!cache_get_gstore(head, h) || !gsto_is_head(h)) return 0;
  if (after == head) {
    a = h;
  } else if (!cache_get_gstore(after, a) || a.link_no != head) {
    return 0;
  }
  uint32_t succ = a.next_no;
  if (!succ) return 0;
  h.link_no = after == head ? head : after;
  if (after == head) h.next_no = 0;
  h.lsn++;
  a.next_no = 0;
  a.lsn++;
  const GStore* imgs[2] = {&h, &a};
  int n = after == head ? 1 : 2;
  uint64_t pos = log_gstore_images(n == 1 ? XT_SAVE_GSTORE : XT_SAVE_GSTORE2, imgs, n);
  rfc_sync_save_gstore(h);
  cache_set_gstore(h);
  put_gstore_ctl_all(h, pos, false);
  if (n == 2) {
    rfc_sync_save_gstore(a);
    cache_set_gstore(a);
    put_gstore_ctl_all(a, pos, false);
  }
  return succ;
}

}  // namespace

void sys_cut_gstores(uint32_t head, uint32_t after) {
  GStore h, a;
  if (!cache_get_gstore(head, h) || !gsto_is_head(h)) return;
  if (cluster_fault_level > 0) qv_raise(ERR_ERROR, err::DEGRADED);
  std::vector<std::pair<uint16_t, uint32_t>> copies;
  {
    TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
    TransLock hl(LK_GSTORE, head, LOCK_X);
    if (!cache_get_gstore(head, h) || !gsto_is_head(h)) return;
    if (after != head && (!cache_get_gstore(after, a) || a.link_no != head)) return;
    uint32_t succ = after == head ? h.next_no : a.next_no;
    if (!succ) return;
    if (h.obj_key) rnt_clr_gstores(head, h.obj_key);
    collect_gstore_copys(copies, succ);
    end_list_at(head, after);
    MutexGuard m(space_mutex(gsto_group(head, gsto_grp_num())));
    rfc_sync_drop_gstores(succ);
    release_gstore_ctls(succ);
  }
  drop_gstore_copys(copies);
  flush_group_space(head);
}

void sys_detach_gstores(uint32_t head, uint32_t after) {
  GStore h, a;
  if (!cache_get_gstore(head, h) || !gsto_is_head(h)) return;
  if (after != head && (!cache_get_gstore(after, a) || a.link_no != head)) return;
  uint32_t succ = after == head ? h.next_no : a.next_no;
  if (!succ) return;
  // Marked before the list lets them go: a crash in between leaves the list
  // whole for the next recovery to detach again, and once detached they are
  // reached only through their marks.
  sys_mark_gstores_drop(succ, true);
  TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, head, LOCK_X);
  end_list_at(head, after);
}

namespace {

// The major copy of r: the first of copies 0 and 1 in state 1, else copy 2.
int major_of(const GStore& r) {
  for (int i = 0; i < 2; i++)
    if (gsto_copy_state(r, i) == GCPY_MAJOR) return i;
  return 2;
}

// Every duplicate named in r's mask is dropped on its node (here directly,
// on a live other node by a call); the mask is left as it is.
void drop_dups_of(const GStore& r) {
  uint64_t mask = r.dup_mask;
  for (int k = 0; k < 64 && mask; k++, mask >>= 1) {
    if (!(mask & 1)) continue;
    auto node = static_cast<uint16_t>(k + 1);
    if (is_me(node)) tolerate([&] { sys_drop_dup_store(r.gsto_no); });
    else if (node_alive(node)) rfc_drop_dup_store(node, r.gsto_no);
  }
}

}  // namespace

void sys_drop_gstore_dups(const GStore& rec) { drop_dups_of(rec); }

void sys_drop_gstores_dups(uint32_t head) {
  GStore r;
  if (!cache_get_gstore(head, r)) return;
  TransLock gl(LK_GSTORE_GROUP, gsto_group(head, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, head, LOCK_X);
  // A walk over a list the cache holds; a cycle left by a damaged record
  // ends it.
  GStoreTab* t = gstore_tab(gsto_group(head, gsto_grp_num()));
  uint64_t steps = 0, limit = t ? uint64_t{t->page_num} * GSTO_PAGE : 0;
  for (uint32_t n = head; n && steps++ < limit;) {
    if (!cache_get_gstore(n, r)) break;
    std::optional<TransLock> ml;
    if (n != head) ml.emplace(LK_GSTORE, n, LOCK_X);
    if (!cache_get_gstore(n, r)) break;
    if (r.dup_mask) {
      // The major copy sends no more changes to them, then each goes.
      int m = major_of(r);
      uint16_t mn = r.node_id[m];
      if (mn && r.store_no[m] && (is_me(mn) || node_alive(mn)) && g_remote.rfc_remove_dup_mask)
        tolerate([&] { g_remote.rfc_remove_dup_mask(mn, r.store_no[m], 0); });
      drop_dups_of(r);
      r.dup_mask = 0;
      cache_update_gstore(r);
      rfc_sync_dupli_gstore(n, 0);
      rnt_alter_gstore(r);
    }
    n = r.next_no;
  }
}

void sys_drop_gstore_copys(GStore* rec) {
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec->node_id[i];
    uint32_t st = rec->store_no[i];
    int s = gsto_copy_state(*rec, i);
    if (nd && st && (s == GCPY_MAJOR || s == GCPY_REPLICA)) {
      if (is_me(nd)) tolerate([&] { drop_store(st); });
      else tolerate([&] { rfc_drop_store(nd, st); });
    }
    rec->node_id[i] = 0;
    rec->store_no[i] = 0;
  }
}

void sys_zero_gstore_copys(GStore& rec) {
  if (!gsto_in_use(rec)) return;
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    uint32_t st = rec.store_no[i];
    int s = gsto_copy_state(rec, i);
    if (!nd || !st || !(s == GCPY_MAJOR || s == GCPY_REPLICA) || !node_alive(nd)) continue;
    if (is_me(nd)) tolerate([&] { zero_store(st); });
    else tolerate([&] { rfc_zero_store(nd, st); });
  }
}

void sys_delay_drop_gstore_copys(GStore& rec) {
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    uint32_t st = rec.store_no[i];
    int s = gsto_copy_state(rec, i);
    if (!nd || !st || !(s == GCPY_MAJOR || s == GCPY_REPLICA)) continue;
    if (is_me(nd)) tolerate([&] { delay_drop_store(st); });
    else tolerate([&] { rfc_delay_drop_store(nd, st); });
  }
}

bool sys_invalid_copy(uint32_t gsto_no, uint16_t node) {
  if (gsto_no == 0 || is_tmp_gstore(gsto_no)) return false;
  TransLock gl(LK_GSTORE_GROUP, gsto_group(gsto_no, gsto_grp_num()), LOCK_IX);
  TransLock hl(LK_GSTORE, gsto_no, LOCK_X);
  GStore rec;
  if (!cache_get_gstore(gsto_no, rec) || !gsto_in_use(rec)) return false;
  for (int i = 0; i < 3; i++) {
    if (rec.node_id[i] != node || gsto_copy_state(rec, i) == GCPY_INVALID) continue;
    set_gsto_copy_state(rec, i, GCPY_INVALID);
    rec.lsn++;
    sys_set_mirror_info(rec);
    cache_set_gstore(rec);
    rfc_sync_save_gstore(rec);
    rnt_alter_gstore(rec);
    sys_save_gstore(rec, true);
    return true;
  }
  return false;
}

bool sys_check_gstore(const GStore& rec, const Store& s) {
  int pairs = 0;
  for (int k = 0; k < 2; k++) {
    if (!s.mirror_nid[k]) continue;
    pairs++;
    bool listed = false;
    for (int i = 0; i < 3 && !listed; i++)
      listed = rec.node_id[i] == s.mirror_nid[k] && rec.store_no[i] == s.mirror_sto[k];
    if (!listed) return false;
  }
  int copies = 0;
  for (int i = 0; i < 3; i++) copies += rec.node_id[i] && rec.store_no[i] ? 1 : 0;
  return copies == pairs + 1;
}

// Which copy of a global store is the major one: decided by the serving
// master of its group when it starts (mounting) and after a node died (the
// switch). Both ask every copy on a live node for its role and LSN and
// publish the repaired record: the copy list to every copy, the record to
// the mirror master and the listeners, the control slot.
#include <cstdio>
#include <cstring>

#include "server/error.h"
#include "server/log.h"
#include "server/thd.h"
#include "storage/buff_flush.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"

namespace {

// A copy that has no store here for the global store.
constexpr int ROLE_NONE = 127;
// How long the switch waits for a group's lock before it goes on without it
// (a creation holding it may wait for the dead node itself).
constexpr int SWITCH_LOCK_MS = 30000;

struct CopyInfo {
  int role[3] = {ROLE_NONE, ROLE_NONE, ROLE_NONE};
  uint64_t lsn[3] = {0, 0, 0};
};

// Role and LSN of copy i of rec; role ROLE_NONE when its node has no
// such store (or not for this global store, or its space is closed).
void ask_copy(const GStore& rec, int i, CopyInfo& e) {
  Store st{};
  uint16_t nd = rec.node_id[i];
  if (nd == my_node_id()) {
    Store* s = get_store(rec.store_no[i]);
    if (s && s->space_id < MAX_SPACE_NUM && all_spaces[s->space_id]) st = *s;
  } else {
    rfc_get_store(nd, rec.store_no[i], st);
  }
  if (st.space_id == 0 || st.gsto_no != rec.gsto_no) return;
  e.role[i] = store_state(&st);
  e.lsn[i] = st.lsn;
}

uint8_t roll_mark(uint16_t node) { return node <= MAX_NODE_ID ? clu_nodes[node].roll_mark : 0; }

// The copy list to every copy on a live node, invalid ones included, so
// that each copy learns its own state.
void fast_set_mirror(const GStore& rec) {
  int states = rec.store_sta & 0x3F;
  for (int i = 0; i < gsto_copy_num(rec) && i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    if (!nd || !rec.store_no[i]) continue;
    if (nd == my_node_id()) set_store_mirror(rec.store_no[i], states, rec.node_id, rec.store_no, rec.dup_mask);
    else if (node_alive(nd)) rfc_set_store_mirror(nd, rec.store_no[i], states, rec.node_id, rec.store_no, rec.dup_mask);
  }
}

void publish(GStore& rec, bool write_through) {
  fast_set_mirror(rec);
  rfc_sync_save_gstore(rec);
  sys_save_gstore(rec, write_through);
}

void mount_gstore(GStore rec) {
  CopyInfo e;
  for (int i = 0; i < 3; i++)
    if (rec.node_id[i] && node_alive(rec.node_id[i])) ask_copy(rec, i, e);
  bool changed = false;
  int counted = 0, best = -1;
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    if (!nd || !node_alive(nd)) continue;
    if (e.role[i] == ROLE_NONE) {
      reg_sys_event("MOUNT_ERR", "", "", "gstore(%d copy:%d nid:%d sto:%d) not match ", rec.gsto_no, i, nd,
                    rec.store_no[i]);
      printf("gstore(%d copy:%d nid:%d sto:%d) not match\r\n ", rec.gsto_no, i, nd, rec.store_no[i]);
      rec.node_id[i] = 0;
      rec.store_no[i] = 0;
      set_gsto_copy_state(rec, i, GCPY_INVALID);
      changed = true;
      continue;
    }
    changed |= gsto_copy_state(rec, i) != e.role[i];
    if (gsto_copy_state(rec, i) != GCPY_INVALID) counted++;
    // A copy that marked itself invalid (a failed change) never leads.
    if (e.role[i] == STO_DROPPED || gsto_copy_state(rec, i) == GCPY_INVALID) continue;
    if (best < 0 || roll_mark(nd) < roll_mark(rec.node_id[best]) ||
        (roll_mark(nd) == roll_mark(rec.node_id[best]) && e.lsn[i] > e.lsn[best]))
      best = i;
  }
  if (counted == 0) {
    reg_sys_event("MOUNT_ERR1", "", "", "GStore %d state error: state:%d,n1:%d,n2:%d, n3:%d", rec.gsto_no,
                  rec.store_sta & 0x3F, rec.node_id[0], rec.node_id[1], rec.node_id[2]);
    printf("gstore %d state error(state:%d  n1:%d  n2:%d  n3:%d)\r\n", rec.gsto_no, rec.store_sta & 0x3F,
           rec.node_id[0], rec.node_id[1], rec.node_id[2]);
  }
  if (best >= 0) {
    uint8_t mb = roll_mark(rec.node_id[best]);
    for (int i = 0; i < 3; i++) {
      uint16_t nd = rec.node_id[i];
      if (!nd) continue;
      int was = gsto_copy_state(rec, i);
      int st;
      if (!node_alive(nd) || e.role[i] == STO_DROPPED || was == GCPY_INVALID) st = GCPY_INVALID;
      else if (roll_mark(nd) > mb || (roll_mark(nd) == mb && e.lsn[i] < e.lsn[best])) st = GCPY_INVALID;
      else st = i == best ? GCPY_MAJOR : GCPY_REPLICA;
      if (st != was) {
        set_gsto_copy_state(rec, i, st);
        changed = true;
      }
    }
  }
  if (!changed) return;
  publish(rec, true);
}

// The switch of one record that had a copy on dead: the reference copy is
// the surviving major, else the live copy with the highest LSN; copies of
// another LSN become invalid.
void switch_gstore(GStore rec, uint16_t dead) {
  const GStore was = rec;
  bool hit = false;
  for (int i = 0; i < 3; i++)
    if (rec.node_id[i] == dead && gsto_copy_state(rec, i) != GCPY_INVALID) {
      set_gsto_copy_state(rec, i, GCPY_INVALID);
      hit = true;
    }
  if (!hit) return;
  if (dead >= 1 && dead <= 64) rec.dup_mask &= ~(uint64_t{1} << (dead - 1));
  CopyInfo e;
  for (int i = 0; i < 3; i++) {
    uint16_t nd = rec.node_id[i];
    if (!nd || !node_alive(nd) || gsto_copy_state(rec, i) == GCPY_INVALID) continue;
    ask_copy(rec, i, e);
    if (e.role[i] == ROLE_NONE) reg_sys_trace("GstoErr1", "gstore on node dead gsto:%ld not match", static_cast<long>(rec.gsto_no));
    // No store, or one that marked itself invalid: it cannot serve.
    if (e.role[i] == ROLE_NONE || e.role[i] == STO_DROPPED) set_gsto_copy_state(rec, i, GCPY_INVALID);
  }
  int m = -1;
  uint64_t L = 0;
  bool major_seen = false;
  for (int i = 0; i < 3; i++) {
    int st = gsto_copy_state(rec, i);
    if (st == GCPY_INVALID || !rec.node_id[i]) continue;
    if (st == GCPY_MAJOR) {
      m = i;
      L = e.lsn[i];
      major_seen = true;
    } else if (major_seen && L != 0) {
      continue;
    } else if (m < 0 || e.lsn[i] > L) {
      m = i;
      L = e.lsn[i];
    }
  }
  if (m < 0) {
    // The dead node held the last live copy: it stays the major there, so
    // that readers wait for it (847) and it serves again when its node
    // returns; no other copy can have taken a change meanwhile.
    for (int i = 0; i < 3; i++)
      if (rec.node_id[i] == dead && gsto_copy_state(was, i) != GCPY_INVALID) set_gsto_copy_state(rec, i, GCPY_MAJOR);
    if (memcmp(&rec, &was, sizeof rec) == 0) return;
    rec.lsn++;
    cache_set_gstore(rec);
    publish(rec, false);
    rnt_alter_gstore(rec);
    return;
  }
  for (int i = 0; i < 3; i++) {
    int st = gsto_copy_state(rec, i);
    if (st == GCPY_INVALID || !rec.node_id[i]) continue;
    if (i == m) {
      set_gsto_copy_state(rec, i, GCPY_MAJOR);
    } else if (e.lsn[i] == L) {
      set_gsto_copy_state(rec, i, GCPY_REPLICA);
    } else {
      set_gsto_copy_state(rec, i, GCPY_INVALID);
      reg_sys_trace("GstoErr2", "gstore on node dead lsn not match gsto_no:%d,(major_no:%d,lsn:%ld),(cpy_no:%d,lsn:%ld)",
                    rec.gsto_no, m, static_cast<long>(L), i, static_cast<long>(e.lsn[i]));
    }
  }
  rec.lsn++;
  cache_set_gstore(rec);
  publish(rec, false);
  rnt_alter_gstore(rec);
}

// The duplicates a dead node leaves: with the major copy there, every
// duplicate of the record goes (none follows a major any more); otherwise
// the dead node's bit leaves the record and the major store's mask, so
// that its next start may ask for one again.
void forget_dead_dups(GStore rec, uint16_t dead) {
  uint64_t bit = dead >= 1 && dead <= 64 ? uint64_t{1} << (dead - 1) : 0;
  if (!rec.dup_mask) return;
  int m = gsto_copy_state(rec, 0) == GCPY_MAJOR ? 0 : gsto_copy_state(rec, 1) == GCPY_MAJOR ? 1 : 2;
  try {
    if (rec.node_id[m] == dead) {
      sys_drop_gstore_dups(rec);
      rec.dup_mask = 0;
    } else if (rec.dup_mask & bit) {
      rec.dup_mask &= ~bit;
      if (rec.node_id[m] && rec.store_no[m] && node_alive(rec.node_id[m]) && g_remote.rfc_remove_dup_mask)
        g_remote.rfc_remove_dup_mask(rec.node_id[m], rec.store_no[m], dead);
    } else {
      return;
    }
  } catch (const QVEx& e) {
    // A duplicate not dropped on a node that failed meanwhile went with it.
    if (e.level > ERR_ERROR) throw;
  }
  cache_update_gstore(rec);
  try {
    rfc_sync_dupli_gstore(rec.gsto_no, rec.dup_mask);
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
  }
}

template <class F>
void each_served_record(F f) {
  for (int g = 1; g <= gsto_grp_num(); g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || serving_master(g) != my_node_id()) continue;
    for (uint32_t i = 0; i < t->page_num * GSTO_PAGE; i++) {
      GStore* s = cache_get_gstore(g, i);
      if (s && gsto_in_use(*s)) f(g, *s);
    }
  }
}

}  // namespace

void mount_all_gstores() {
  fputs("Mount all gstore...", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...");
  each_served_record([](int, const GStore& r) { mount_gstore(r); });
  fputs("ok.\r\n", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...done.");
}

void gstore_on_node_dead(uint16_t dead) {
  if (dead == 0 || dead == my_node_id()) return;
  Thd* thd = curr_thd();
  bool can_lock = thd && thd->curr_trans;
  for (int g = 1; g <= gsto_grp_num(); g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || serving_master(g) != my_node_id()) continue;
    // Creation and append in the group wait while it is switched.
    uint64_t id = make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(g));
    bool locked = can_lock && lock(id, LOCK_X, SWITCH_LOCK_MS) != 0;
    if (can_lock && !locked) reg_sys_trace("GstoErr1", "gstore on node dead group:%d switched unlocked", g);
    try {
      for (uint32_t i = 0; i < t->page_num * GSTO_PAGE; i++) {
        GStore* s = cache_get_gstore(g, i);
        if (!s || !gsto_in_use(*s)) continue;
        forget_dead_dups(*s, dead);
        switch_gstore(*s, dead);
      }
    } catch (...) {
      if (locked) unlock(id, LOCK_X);
      throw;
    }
    if (g < MAX_SPACE_NUM && all_spaces[g]) flush_space_buffs(all_spaces[g]);
    if (locked) unlock(id, LOCK_X);
  }
}

void check_gstore_on_dead(uint16_t dead) {
  each_served_record([dead](int, const GStore& r) {
    bool had = false;
    for (int i = 0; i < 3; i++) had |= r.node_id[i] == dead;
    if (!had) return;
    CopyInfo e;
    int first = -1;
    for (int i = 0; i < 3; i++) {
      uint16_t nd = r.node_id[i];
      if (!nd || nd == dead || !node_alive(nd)) continue;
      if (nd == my_node_id()) {
        Store* s = get_store(r.store_no[i]);
        if (s && s->gsto_no != r.gsto_no) printf("gsto_no not match!!!\r\n");
      }
      ask_copy(r, i, e);
      if (first < 0) {
        first = i;
      } else if (e.lsn[i] != e.lsn[first]) {
        printf("%s--gsto_no:%d,(cpy_no:%d,lsn:%d),(cpy_no:%d,lsn:%d)\r\n", "check_gstore_on_dead", r.gsto_no, first,
               static_cast<int>(e.lsn[first]), i, static_cast<int>(e.lsn[i]));
      }
    }
  });
}

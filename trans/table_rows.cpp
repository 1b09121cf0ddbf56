// Row counts of heap tables summed from their stores' committed counts and
// the current transaction's own changes. A count is a snapshot: a commit
// running meanwhile may or may not be in it.
#include "trans/table_rows.h"

#include <atomic>
#include <vector>

#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/lock_mode.h"
#include "storage/pos_list.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/tx.h"

namespace {

bool online(const Table* t, int p) { return !t->online_map || (t->online_map[p / 8] & (1u << (p % 8))); }

// Committed rows of the local major copies of the list starting at head.
int64_t list_rows(uint32_t head, uint16_t me, const TransCtl* ctl) {
  int64_t n = 0;
  for (uint32_t g = head; g;) {
    GStore r{};
    if (!lock_cache_get_gstore(g, r)) break;
    for (int i = 0; i < 3; i++) {
      if (((r.store_sta >> (2 * i)) & 3) != GCPY_MAJOR || r.node_id[i] != me) continue;
      Store* s = get_store(r.store_no[i]);
      if (!s) break;
      {
        MutexGuard guard(store_op_mutex(s->store_no));
        n += s->row_num;
      }
      if (ctl) n += tx::trans_row_delta(ctl, s);
      break;
    }
    g = r.next_no == head ? 0 : r.next_no;
  }
  return n;
}

// Shared descriptor: other sessions read the counts while one refreshes
// them, so an unchanged count is not written again.
void store_count(int64_t& slot, int64_t n) {
  std::atomic_ref<int64_t> a(slot);
  if (a.load(std::memory_order_relaxed) != n) a.store(n, std::memory_order_relaxed);
}

}  // namespace

int64_t table_row_count(Table* t, bool own) {
  if (!t) return 0;
  if (t->tab_kind != 0 || t->temp_type || (!t->slot_gstores && !t->first_gstore)) return t->record_num;
  const TransCtl* ctl = own ? curr_thd()->curr_trans : nullptr;
  // An interval table's partition lists grow under its access lock.
  struct Access {
    uint64_t id = 0;
    ~Access() {
      if (id) gunlock(id, LOCK_S);
    }
  } access;
  if (t->AUTO_PARTI_TYPE && curr_thd()->curr_trans) {
    uint64_t id = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id));
    int r = glock(id, LOCK_S, -1);
    if (r == LOCK_GRANTED || r == LOCK_WAITED) access.id = id;
  }
  uint16_t me = my_node_id();
  int parts = t->PARTI_TYPE ? t->PARTI_NUM : 1;
  int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  int64_t total = 0;
  for (int p = 0; p < parts; p++) {
    if (t->PARTI_TYPE && !online(t, p)) continue;
    for (int sp = 0; sp < subs; sp++) {
      int slot = p * subs + sp;
      uint32_t head = t->slot_gstores ? t->slot_gstores[slot] : t->first_gstore;
      int64_t n = list_rows(head, me, ctl);
      if (n < 0) n = 0;
      if (t->parti_rows) store_count(t->parti_rows[slot], n);
      total += n;
    }
  }
  if (t->PARTI_TYPE) store_count(t->record_num, total);
  return total;
}

namespace {

// Calls fn(node, local store) for the major copy of each global store of
// heap table t over its online (sub)partitions, in partition order; the
// records as get (this node's cache, or asking the master) gives them.
template <class Get, class Fn>
void each_major_store(const Table* t, Get get, Fn fn) {
  if (!t || t->tab_kind != 0 || t->temp_type || (!t->slot_gstores && !t->first_gstore)) return;
  int parts = t->PARTI_TYPE ? t->PARTI_NUM : 1;
  int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  for (int p = 0; p < parts; p++) {
    if (t->PARTI_TYPE && !online(t, p)) continue;
    for (int sp = 0; sp < subs; sp++) {
      uint32_t head = t->slot_gstores ? t->slot_gstores[p * subs + sp] : t->first_gstore;
      for (uint32_t g = head; g;) {
        GStore r{};
        if (!get(g, r)) break;
        for (int i = 0; i < 3; i++) {
          if (((r.store_sta >> (2 * i)) & 3) != GCPY_MAJOR) continue;
          fn(r.node_id[i], r.store_no[i]);
          break;
        }
        g = r.next_no == head ? 0 : r.next_no;
      }
    }
  }
}

}  // namespace

void table_local_stores(const Table* t, std::vector<Store*>& out) {
  uint16_t me = my_node_id();
  each_major_store(t, lock_cache_get_gstore, [&](uint16_t node, uint32_t store) {
    if (node != me) return;
    if (Store* s = get_store(store)) out.push_back(s);
  });
}

void table_far_stores(const Table* t, std::vector<Tablet>& out) {
  uint16_t me = my_node_id();
  // A node that never used the table has not cached its records.
  auto get = [](uint32_t g, GStore& r) { return get_gstore(g, r); };
  each_major_store(t, get, [&](uint16_t node, uint32_t store) {
    if (node && node != me) out.push_back(Tablet{node, store});
  });
}

void get_table_statis_info(const Table* t, uint64_t& changes, uint64_t& rows) {
  std::vector<Store*> stores;
  table_local_stores(t, stores);
  for (Store* s : stores) {
    // The change counter moves with every row change of the store; both
    // words are read as one snapshot under the store's operation mutex.
    MutexGuard guard(store_op_mutex(s->store_no));
    changes += s->lsn;
    rows += s->row_num;
  }
}

// Reopening and closing index storage of an open table, and the tablet
// splits queued while a table is being opened.
#include "catalog/cata_idx_reopen.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "catalog/cata_cache.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_table.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thread.h"
#include "storage/rt_index.h"
#include "storage/bitmap.h"
#include "storage/bitmap_index.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/iot_table.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "server/err_no.h"

namespace {

// The kinds stored in an index's index_type. open_by_kind, merge_cached_idxlets and check_index
// each branch on them, so a new kind needs a case in all three. A kind open_by_kind does not know
// counts as a failed open and leaves the index invalid.
enum IndexKind : int32_t { IDX_BTREE = 0, IDX_RTREE = 1, IDX_FULLTEXT = 2, IDX_BITMAP = 3 };

// The mask picks one of 128 mutexes, so tables whose ids differ by 128 share one: ids 5 and 133
// both map to entry 5. The unsigned cast keeps a negative id inside the array.
pthread_mutex_t* table_stripe(int32_t table_id) { return &__op_mutex2[static_cast<uint32_t>(table_id) & 127]; }

// A global lock of the current transaction for a scope; a mode the
// transaction already held (or had to convert) stays held.
class ScopedGlock {
 public:
  // When glock raises, the object was never constructed and its destructor does not run, so a lock
  // that was not obtained is not released.
  ScopedGlock(uint64_t id, LockT mode) : id_(id), mode_(mode) {
    int r = glock(id, mode, -1);
    release_ = r == LOCK_GRANTED || r == LOCK_WAITED;
  }
  ~ScopedGlock() {
    if (release_) gunlock(id_, mode_);
  }
  ScopedGlock(const ScopedGlock&) = delete;
  ScopedGlock& operator=(const ScopedGlock&) = delete;

 private:
  uint64_t id_;
  LockT mode_;
  bool release_;
};

// The storage opener of the index's kind.
bool open_by_kind(Index* x, int slot, uint32_t head) {
  switch (x->index_type) {
    case IDX_BTREE:
      // The key index of an index-organised table holds the rows themselves.
      if (x->table && x->table->tab_kind == 1) return open_iotidx_parti(x, slot, head) != 0;
      return open_btidx_parti(x, slot, head) != 0;
    case IDX_BITMAP: return open_bmpidx_parti(x, slot, head) != 0;
    case IDX_FULLTEXT: return open_ftidx_parti(x, slot, head) != 0;
    case IDX_RTREE: return open_rtidx_parti(x, slot, head) != 0;
    default: return false;
  }
}

// Yields 0 when the tablet lists are absent; free_index_desc treats a head of 0 as a slot without
// stores.
uint32_t slot_head(const Index* x, int slot) { return x->btlets ? x->btlets[slot].head : 0; }

// True when every slot opened again.
bool reopen_index(Index* x) {
  // Without lists the heads were never known: nothing can be reopened.
  if (!x->btlets) return false;
  // The loop does not stop at the first failure, so the remaining slots are opened even though the
  // index ends up invalid. With no slots at all the answer is true.
  bool all = true;
  int n = idx_slot_count(x);
  for (int slot = 0; slot < n; slot++)
    if (!open_idx_parti(x, slot, slot_head(x, slot))) all = false;
  return all;
}

void free_cached(CachedIdxlet* c) {
  if (c->let) mc_free(c->let);
  mc_free(c);
}

}  // namespace

// With parti_num 4 and subparti_num 3 there are 12 slots, with subparti_num 0 there are 4, and a
// partitioned index that has no partitions yet has none.
int idx_slot_count(const Index* x) {
  if (!x->parti_type) return 1;
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  return x->parti_num > 0 ? x->parti_num * subs : 0;
}

bool idx_parti_heads(const Index* x, int parti_no, const QVVar* gsto_nos, uint32_t* heads) {
  // An index without partitions has the single row 0. All checks come before the copy, which is
  // why heads stays untouched on false.
  int parts = x->parti_type ? x->parti_num : 1;
  if (parti_no < 0 || parti_no >= parts) return false;
  const QVVar* v = var_deref(gsto_nos);
  if (!var_present(v)) return false;
  const auto* p = static_cast<const uint8_t*>(var_bytes(v));
  uint32_t len = var_len(v);
  if (!x->subparti_type) {
    if (len < 4) return false;
    memcpy(heads, p, 4);
    return true;
  }
  uint32_t subs = x->subparti_num > 0 ? static_cast<uint32_t>(x->subparti_num) : 0;
  // Three subpartitions need at least 12 bytes; bytes beyond that are ignored. The caller's heads
  // array must have room for subparti_num entries, or for one without subpartitions.
  if (!subs || len < 4 * subs) return false;
  memcpy(heads, p, 4 * subs);
  return true;
}

bool open_idx_parti(Index* x, int slot, uint32_t head) {
  bool ok = false;
  try {
    ScopedGlock store(make_lock_id(LK_GSTORE, head), LOCK_S);
    ScopedGlock data(obj_lock_id(LK_TAB_DATA, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id)),
                     LOCK_IX);
    // The inner try turns a failed open into false while both global locks are still held, so the
    // clean-up of queued splits below runs under them after a failure too. If a lock itself cannot
    // be taken, control goes to the outer handler and the queue is left as it was.
    try {
      ok = open_by_kind(x, slot, head);
    } catch (const QVEx& e) {
      note_idx_open_failure(e.err_no);
      ok = false;
    }
    if (x->table) remove_cached_idxlets(x->table, head);
  } catch (const QVEx& e) {
    // A lock that could not be taken fails the slot like a failed open.
    note_idx_open_failure(e.err_no);
    ok = false;
  }
  return ok;
}

void reopen_table_indexes(Table* t) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    x->valid = reopen_index(x);
  }
}

void reopen_table_index(Table* t, int32_t index_id, bool invalidate) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_id != index_id) continue;
    // The slots are reopened even with invalidate set; the flag affects just the final valid mark.
    bool ok = reopen_index(x);
    x->valid = ok && !invalidate;
    return;
  }
}

void reopen_table_stores(Table* t) {
  // Only tables of kind 0 have store lists of their own to reload here; for other kinds just the
  // indexes are reopened and the row count cleared.
  if (t->tab_kind == 0) {
    int slots = t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
    for (int i = 0; i < slots; i++) {
      // Without a per-slot array the table has a single chain starting at first_gstore. A head of
      // 0 means there is nothing to load for that slot.
      uint32_t head = t->slot_gstores ? t->slot_gstores[i] : t->first_gstore;
      if (head) load_gstores(head);
    }
    if (t->temp_type == 0) rebuild_insert_ctls(t);
  }
  reopen_table_indexes(t);
  t->record_num = 0;
}

void close_table_index(Table* t, int32_t index_id) {
  Index* x = nullptr;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* i = static_cast<Index*>(lfirst(c));
    if (i->index_id == index_id) {
      x = i;
      break;
    }
  }
  if (!x) return;
  // The descriptor leaves the list first and is freed last, so renew_referencing_scans sees the
  // table without the index while its memory still exists.
  t->indexes = lremove(x, t->indexes);
  renew_referencing_scans(t);
  free_index_desc(t, x);
}

void free_index_desc(Table* t, Index* x) {
  // A single node holds no duplicate stores of other nodes to drop.
  if (x->btlets) {
    int n = idx_slot_count(x);
    // The heads are read out of btlets here, so this has to happen before close_btidx and before
    // the context is cleared.
    for (int slot = 0; slot < n; slot++)
      if (uint32_t head = slot_head(x, slot)) cache_clear_gstores(head);
  }
  close_btidx(x);
  // Everything the descriptor owns lives in its own context.
  if (x->mem && x->mem != t->mem) {
    MemCtx* m = x->mem;
    m->clear(m);
    mc_free(m);
  }
  mc_free(x);
}

bool queue_idxlet_split(int32_t db, int32_t table, int32_t index, int32_t slot, uint32_t gsto_no, const void* let,
                        int let_len, const GStore& first, const GStore& second) {
  // The look-up and the append happen under one hold of the stripe, so the table cannot finish
  // opening between them and miss the notice.
  MutexGuard g(table_stripe(table));
  auto* t = static_cast<Table*>(cache_get_opening_tab(db, table));
  if (!t) return false;
  auto* c = static_cast<CachedIdxlet*>(mc_alloc0(t->mem, sizeof(CachedIdxlet)));
  *c = CachedIdxlet{db, table, index, slot, gsto_no, first, second, nullptr};
  // A notice without descriptor bytes is still queued with let null; merge_cached_idxlets later
  // skips it and frees it.
  if (let && let_len > 0) {
    c->let = mc_alloc(t->mem, static_cast<size_t>(let_len));
    memcpy(c->let, let, static_cast<size_t>(let_len));
  }
  t->split_cache = mc_lappend(t->mem, t->split_cache, c);
  t->split_num++;
  reg_sys_trace("IDX_SPLIT", "cache split btlet num=%d table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                t->split_num, t->name ? t->name : "", index, slot, static_cast<int>(gsto_no),
                static_cast<int>(first.gsto_no), static_cast<int>(second.gsto_no));
  return true;
}

void merge_cached_idxlets(Table* t) {
  // Notices are applied in the order they arrived, so the split of a tablet that an earlier notice
  // created finds that tablet in place.
  for (List* cell = t->split_cache; cell; cell = lnext(cell)) {
    auto* c = static_cast<CachedIdxlet*>(lfirst(cell));
    Index* x = get_index(t, c->index_id);
    if (!x) continue;
    reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                  t->name ? t->name : "", c->index_id, c->parti_no, static_cast<int>(c->gsto_no),
                  static_cast<int>(c->gstore1.gsto_no), static_cast<int>(c->gstore2.gsto_no));
    // A slot outside the index (a notice from an older partitioning) or an
    // index whose lists never opened has nothing to receive the tablet.
    if (c->parti_no < 0 || c->parti_no >= idx_slot_count(x) || !x->btlets || !c->let) continue;
    if (x->index_type == IDX_BTREE)
      add_new_split_btlet(x, c->parti_no, c->gsto_no, static_cast<const Btlet*>(c->let), c->gstore1, c->gstore2);
    else if (x->index_type == IDX_BITMAP)
      add_new_split_bmplet(x, c->parti_no, c->gsto_no, static_cast<const Bmplet*>(c->let), c->gstore1, c->gstore2);
    else if (x->index_type == IDX_FULLTEXT)
      add_new_split_ftlet(x, c->parti_no, c->gsto_no, static_cast<const Ftlet*>(c->let), c->gstore1, c->gstore2);
  }
  if (t->split_num) reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s num=%d", t->name ? t->name : "", t->split_num);
  // Freeing is a second pass over the whole queue, so skipped notices are released too. The
  // descriptors passed to the add functions die here, so those functions must copy what they keep.
  for (List* cell = t->split_cache; cell; cell = lnext(cell)) free_cached(static_cast<CachedIdxlet*>(lfirst(cell)));
  freeList(t->split_cache);
  t->split_cache = nullptr;
  t->split_num = 0;
}

void remove_cached_idxlets(Table* t, uint32_t head) {
  MutexGuard g(table_stripe(t->obj_id));
  if (!t->split_cache) return;
  for (List* cell = t->split_cache; cell;) {
    auto* c = static_cast<CachedIdxlet*>(lfirst(cell));
    // The next cell is fetched before lremove takes the current one out of the list.
    cell = lnext(cell);
    // The first resulting store is the chain's head itself when the head
    // split; any other member names the head in link_no.
    if (c->gstore1.link_no != head && c->gstore1.gsto_no != head) continue;
    t->split_cache = lremove(c, t->split_cache);
    t->split_num--;
    reg_sys_trace("IDX_SPLIT",
                  "remove_cached_idxlets table=%s,idx_head_no=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                  t->name ? t->name : "", static_cast<int>(head), c->parti_no, static_cast<int>(c->gsto_no),
                  static_cast<int>(c->gstore1.gsto_no), static_cast<int>(c->gstore2.gsto_no));
    free_cached(c);
  }
}

namespace {

// The cells of a tablet's boundary key, released on every exit.
struct KeyCells {
  // The cells start zeroed, so the destructor can release them even when an error comes before a
  // key was read into them.
  explicit KeyCells(int n) : n(n), v(static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(n)))) {}
  ~KeyCells() {
    clear();
    mc_free(v);
  }
  void clear() {
    for (int i = 0; i < n; i++) var_release(&v[i]);
  }
  KeyCells(const KeyCells&) = delete;
  KeyCells& operator=(const KeyCells&) = delete;
  int n;
  QVVar* v;
};

// Key order of two boundary keys by the index keys' comparisons (an absent
// value passed as a null pointer).
int cmp_keys(const Index* x, const QVVar* a, const QVVar* b) {
  // The first key column that differs decides: (3, 7) against (3, 9) ties on the first and is
  // negative on the second. Columns without a comparison function are passed over, and 0 means no
  // difference was found.
  for (int k = 0; k < x->field_num; k++) {
    CmpFn fn = x->keys[k].cmp_func;
    if (!fn) continue;
    int r = fn(var_bytes(&a[k]), static_cast<int>(var_len(&a[k])), var_bytes(&b[k]), static_cast<int>(var_len(&b[k])));
    if (r) return r;
  }
  return 0;
}

// The store number is the first four bytes of the tablet's item row, copied out because the row
// need not be aligned.
uint32_t tablet_gsto(const Index* x, int slot, int i) {
  uint32_t g;
  memcpy(&g, row_bytes(x->btlets[slot].items[i]), 4);
  return g;
}

}  // namespace

void check_index(Index* x) {
  Table* t = x->table;
  // Held in an optional so that other tables take no lock, and so that it can be released before
  // the total is printed. If a read raises, the destructor releases it.
  std::optional<ScopedGlock> access;
  if (t && t->AUTO_PARTI_TYPE)
    access.emplace(obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id)),
                   LOCK_S);
  KeyCells low(x->field_num), prev_high(x->field_num);
  long total = 0;
  int n = idx_slot_count(x);
  for (int slot = 0; slot < n && x->btlets; slot++) {
    long rows = 0;
    int lets = x->btlets[slot].count;
    for (int i = 0; i < lets; i++) {
      uint16_t node;
      uint32_t store, split;
      get_major_info(tablet_gsto(x, slot, i), node, store, split);
      auto kn = static_cast<uint8_t>(x->field_num);
      // These kinds have no key bounds to compare, and one entry per tablet is left out of the
      // count: three tablets with 10, 5 and 8 entries add 9 + 4 + 7 = 20 rows.
      if (node != my_node_id() && (x->index_type == IDX_BITMAP || x->index_type == IDX_FULLTEXT)) {
        // Counted on the tablet's node, by its family, as below.
        rows += rfc_check_btlet(node, store, x->key_types, kn) - 1;
        continue;
      }
      if (node != my_node_id()) {
        // Counted, checked and bounded on the tablet's node.
        rows += rfc_check_btlet(node, store, x->key_types, kn);
        rfc_btlet_get_min_val(node, store, low.v, x->field_num);
        // prev_high still holds the previous tablet's largest key, so the comparison must come
        // before it is overwritten. Tablets covering 10 to 40 and 35 to 60 print cross:1; a second
        // tablet starting at exactly 40 prints nothing. The check goes on after a message.
        if (i > 0 && cmp_keys(x, prev_high.v, low.v) > 0) printf("BtIdx belet area cross:%d\r\n", i);
        rfc_btlet_get_max_val(node, store, prev_high.v, x->field_num);
        continue;
      }
      Store* s = get_store(store);
      // The error ends the whole check; lines already printed for earlier slots stay, and the
      // total is not printed.
      if (!s) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
      if (x->index_type == IDX_BITMAP) {
        // Entries of 64 rows each: their count, without key bounds.
        rows += bmplet_get_irow_num(s) - 1;
        continue;
      }
      if (x->index_type == IDX_FULLTEXT) {
        // Word entries, the first leaf's empty one left out.
        rows += ftlet_get_irow_num(s) - 1;
        continue;
      }
      rows += btlet_check_irows(s, x->key_types, kn);
      btlet_get_min_val(store, low.v, x->field_num);
      if (i > 0 && cmp_keys(x, prev_high.v, low.v) > 0) printf("BtIdx belet area cross:%d\r\n", i);
      btlet_get_max_val(store, prev_high.v, x->field_num);
    }
    printf("Idx(%s) parti_no:%d part_irow_num=%ld\r\n", x->index_name ? x->index_name : "", slot, rows);
    total += rows;
  }
  access.reset();
  printf("Idx(%s.%s) total_irow_num=%ld\r\n", t && t->name ? t->name : "", x->index_name ? x->index_name : "", total);
  fflush(stdout);
}

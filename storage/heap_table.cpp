// Table inserts, imports and updates over global stores: partition slot,
// store choice, the major copy's local store or the remote row calls to its
// node, retries on a moved major copy, a new store appended after a full
// one, row moves after a partition key change, and the stream copy of memory
// store images.
#include "storage/heap_table.h"

#include <unistd.h>

#include <cstring>
#include <optional>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "storage/bitmap_index.h"
#include "storage/ft_index.h"
#include "storage/rt_index.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_deps.h"
#include "storage/mem_store.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_pos.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_lock.h"
#include "storage/table_parti.h"
#include "storage/update_check.h"
#include "storage/trans_hooks.h"
#include "types/value_obj.h"

void (*g_func_key_eval)(Eval* e, const Record* rec, const Row* row, QVVar* out) = nullptr;

HeapMajor heap_major(uint32_t gsto) {
  HeapMajor m;
  get_major_info(gsto, m.node, m.store, m.split);
  if (m.node != g_my_node_id) return m;
  m.local = get_store(m.store);
  if (!m.local) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return m;
}

Store heap_major_record(uint32_t gsto) {
  HeapMajor m = heap_major(gsto);
  Store r{};
  if (m.local) get_store(m.store, r);
  else rfc_get_store(m.node, m.store, r);
  return r;
}

Store* heap_major_store(uint32_t gsto) {
  HeapMajor m = heap_major(gsto);
  if (!m.local) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return m.local;
}

namespace {

constexpr int MAJOR_TRIES = 100;

int major_insert(const HeapMajor& m, Row* row, int pct, ROWID& rid, int flags) {
  if (m.local) return insert_heap_row(m.local, row, pct, rid, flags);
  // The rows users are counted per node: the serving node counts its own.
  return remote_op(g_remote.rfc_insert_heap_row)(m.node, m.store, row, pct, rid, flags & ~HEAP_USERS_COUNTED);
}

int major_import(const HeapMajor& m, Row* row, int pct, ROWID& rid, int flags) {
  if (m.local) return import_heap_row(m.local, row, pct, rid, flags);
  return remote_op(g_remote.rfc_import_heap_row)(m.node, m.store, row, pct, rid, flags);
}

int major_update(const HeapMajor& m, BlkNo blk, SlotNo slot, Record* rec, int flags) {
  if (m.local) return update_heap_row(m.local, blk, slot, rec, flags);
  return remote_op(g_remote.rfc_update_heap_row)(m.node, m.store, blk, slot, rec, flags);
}

// The table's access lock (kind 12) in S while an automatically partitioned
// table's partition set must stay as it is; nothing for other tables.
struct PartiSetLock {
  explicit PartiSetLock(const Table* t) {
    if (t->AUTO_PARTI_TYPE) l.emplace(obj_lock_id(LK_TAB_ACCESS, t->db_id, t->obj_id), LOCK_S);
  }
  std::optional<ScopedTransLock> l;
};

uint32_t slot_head(const Table* t, int slot) { return t->slot_gstores ? t->slot_gstores[slot] : t->first_gstore; }
pthread_mutex_t* slot_mutex(uint32_t head) { return &__op_mutex2[head & 127]; }

// The store after a full one in a list without insertion control: appended
// after it (once, when several inserts find the same store full).
uint32_t append_after(uint32_t head, uint32_t full) {
  uint32_t next = append_gstore(head, full, nullptr);
  if (next == 0 || next == full) qv_raise(ERR_ERROR, err::DISK_SPACE);
  return next;
}

// A thread's place among one insert control's stores: its turn is its own,
// so that concurrent inserters share no counter line. `keep` rows more go to
// the store last taken while it is idle: set when a choice had to pass a busy
// store (other threads insert into the table), and set again when it runs out
// while another store of the control is busy, so that each inserter stays on
// a store of its own and the stores' blocks, latches, records and row counts
// stay with one processor and one transaction; a lone inserter never sets it
// and cycles through the stores.
struct InsertTurn {
  const InsertCtl* ctl = nullptr;
  uint32_t pos = 0;   // position last taken
  uint32_t keep = 0;  // rows left to keep it
};
thread_local InsertTurn my_turn;
constexpr uint32_t KEEP_ROWS = 64;

// The store after a full one at position pos of the slot's control: a store
// appended to the list replaces it there (once, when several inserts find it
// full; a later one takes the store now in its place).
uint32_t next_after_full(Table* t, int slot, uint32_t full, int pos) {
  uint32_t head = slot_head(t, slot);
  if (!t->ins_ctl || t->HOTSPOT_NUM < 2 || pos < 0) return append_after(head, full);
  MutexGuard g(slot_mutex(head));
  InsertCtl* c = &t->ins_ctl[slot];
  uint32_t now = __atomic_load_n(&c->gstores[pos], __ATOMIC_RELAXED);
  if (now != full) return now;
  uint32_t tail = get_tail_gstore(head, nullptr);
  uint32_t next = append_gstore(head, tail, nullptr);
  if (next == 0 || next == tail) qv_raise(ERR_ERROR, err::DISK_SPACE);
  __atomic_store_n(&c->gstores[pos], next, __ATOMIC_RELAXED);
  return next;
}

// The store an insert goes to and its position in the slot's control (-1:
// the list's tail); counted as one of the store's rows users from its choice
// to the end of the insert when chosen among insertion stores, so that the
// table's other inserts pass it by meanwhile.
class InsertTarget {
 public:
  InsertTarget() = default;
  ~InsertTarget() { release(); }
  InsertTarget(const InsertTarget&) = delete;
  InsertTarget& operator=(const InsertTarget&) = delete;
  // A store the caller claimed (claim_rows_users), one counted here, or
  // one that goes uncounted.
  void claimed(uint32_t g, int pos) { take(g, pos, true); }
  void counted(uint32_t g, int pos) {
    take(g, pos, true);
    note_rows_users(g, 1);
  }
  void uncounted(uint32_t g, int pos) { take(g, pos, false); }
  void release() {
    if (counted_) note_rows_users(gsto_, -1);
    counted_ = false;
  }
  uint32_t gsto() const { return gsto_; }
  int pos() const { return pos_; }
  bool is_counted() const { return counted_; }

 private:
  void take(uint32_t g, int pos, bool counted) {
    release();
    gsto_ = g;
    pos_ = pos;
    counted_ = counted;
  }
  uint32_t gsto_ = 0;
  int pos_ = -1;
  bool counted_ = false;
};

// Whether a store of the control other than the one at pos has a rows user.
bool others_inserting(const InsertCtl* c, uint32_t n, uint32_t pos) {
  for (uint32_t k = 1; k < n; k++)
    if (rows_in_use(__atomic_load_n(&c->gstores[(pos + k) % n], __ATOMIC_RELAXED))) return true;
  return false;
}

// The store of the thread's next turn, or of its kept position (InsertTurn).
// A thread's first insert through a control takes its starting turn from the
// control's counter, so that threads start apart; the one shared write. A
// store another thread is inserting into is passed by for the next one in
// turn that is idle (all busy: the turn's own). The idle store is claimed at
// once, so two inserts never choose the same one and then queue on its rows
// lock. Stores are replaced (next_after_full) under the slot's mutex.
void insert_store(Table* t, int slot, InsertTarget& out) {
  uint32_t head = slot_head(t, slot);
  if (!t->ins_ctl || t->HOTSPOT_NUM < 2) {
    out.uncounted(get_tail_gstore(head, nullptr), -1);
    return;
  }
  InsertCtl* c = &t->ins_ctl[slot];
  uint32_t n = static_cast<uint32_t>(c->n);
  InsertTurn& me = my_turn;
  uint32_t turn;
  if (me.ctl != c) {
    me.ctl = c;
    me.keep = 0;
    turn = __atomic_fetch_add(&c->counter, 1u, __ATOMIC_RELAXED) % n;
  } else {
    uint32_t pos = me.pos % n;
    if (me.keep > 0) {
      me.keep--;
      uint32_t g = __atomic_load_n(&c->gstores[pos], __ATOMIC_RELAXED);
      if (claim_rows_users(g)) {
        if (me.keep == 0 && others_inserting(c, n, pos)) me.keep = KEEP_ROWS;
        out.claimed(g, static_cast<int>(pos));
        return;
      }
    }
    turn = (pos + 1) % n;
  }
  for (uint32_t k = 0; k < n; k++) {
    uint32_t pos = (turn + k) % n;
    uint32_t g = __atomic_load_n(&c->gstores[pos], __ATOMIC_RELAXED);
    if (claim_rows_users(g)) {
      me.pos = pos;
      me.keep = k > 0 ? KEEP_ROWS : 0;
      out.claimed(g, static_cast<int>(pos));
      return;
    }
  }
  me.pos = turn;
  me.keep = 0;
  out.counted(__atomic_load_n(&c->gstores[turn], __ATOMIC_RELAXED), static_cast<int>(turn));
}

bool cell_changed(const QVVar* v);

bool upkept(const Index* x) { return x && x->valid; }
bool is_bitmap(const Index* x) { return x->index_type == 3; }
bool is_fulltext(const Index* x) { return x->index_type == 2; }
bool is_rtree(const Index* x) { return x->index_type == 1; }

}  // namespace

void index_upkeep_after_insert(Table* t, const Record* rec, const Row* row, ROWID rid) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (!upkept(x)) continue;
    if (is_fulltext(x)) {
      if (rec) insert_ftidx(x, rec, static_cast<uint64_t>(rid.pos));
      else insert_ftidx(x, row, static_cast<uint64_t>(rid.pos));
    } else if (is_rtree(x)) {
      if (rec) insert_rtidx(x, rec, static_cast<uint64_t>(rid.pos));
      else insert_rtidx(x, row, static_cast<uint64_t>(rid.pos));
    } else if (is_bitmap(x)) {
      if (rec) insert_bmpidx(x, rec, static_cast<uint64_t>(rid.pos));
      else insert_bmpidx(x, row, static_cast<uint64_t>(rid.pos));
    } else if (rec) {
      if (!btidx_hold_entry(x, rec, static_cast<uint64_t>(rid.pos))) insert_btidx(x, rec, static_cast<uint64_t>(rid.pos));
    } else {
      insert_btidx(x, row, static_cast<uint64_t>(rid.pos));
    }
  }
}

void index_upkeep_after_import(Table* t, const std::vector<uint32_t>& stores) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (!upkept(x)) continue;
    if (!is_fulltext(x) && !is_rtree(x) && !is_bitmap(x)) {
      insert_btidx_rows(x, stores);
      continue;
    }
    visit_store_rows(stores, [&](const Row* row, uint64_t pos) {
      if (is_fulltext(x)) insert_ftidx(x, row, pos);
      else if (is_rtree(x)) insert_rtidx(x, row, pos);
      else insert_bmpidx(x, row, pos);
    });
  }
}

namespace {

// A row deleted or moved away: its entries go at the commit.
void index_upkeep_after_delete(Table* t, const Row* old, ROWID rid) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (!upkept(x)) continue;
    if (is_fulltext(x)) delete_ftidx(x, old, static_cast<uint64_t>(rid.pos));
    else if (is_rtree(x)) delete_rtidx(x, old, static_cast<uint64_t>(rid.pos));
    else if (is_bitmap(x)) delete_bmpidx(x, old, static_cast<uint64_t>(rid.pos));
    else delete_btidx(x, old, static_cast<uint64_t>(rid.pos));
  }
}

bool key_changed(const Index* x, const Record* rec) {
  auto changed = [rec](int c) { return c >= 0 && c < rec->count && cell_changed(&rec->cells[c]); };
  for (int j = 0; j < x->field_num; j++) {
    const IdxKey& k = x->keys[j];
    if (!k.func_expr) {
      if (changed(k.field_no)) return true;
      continue;
    }
    // A function key changes with any column it reads.
    for (int a = 0; a < k.arg_num && a < 8; a++)
      if (changed(k.arg_fields[a])) return true;
  }
  return false;
}

// An update in place: every valid index with a changed key column loses
// the old record's entry and gets the new one (the old values overlaid by
// the changed cells).
void index_upkeep_after_update(Table* t, const Record* old, const Record* rec, ROWID rid) {
  Record* now = nullptr;
  try {
    for (List* c = t->indexes; c; c = lnext(c)) {
      auto* x = static_cast<Index*>(lfirst(c));
      if (!upkept(x) || !key_changed(x, rec)) continue;
      QV_ASSERT(old);
      if (!now) {
        int n = old->count;
        now = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * n));
        now->kind = old->kind;
        now->count = static_cast<int16_t>(n);
        for (int c = 0; c < n; c++) {
          now->cells[c] = c < rec->count && cell_changed(&rec->cells[c]) ? rec->cells[c] : old->cells[c];
          now->cells[c].buf = nullptr;  // shared data, owned by the originals
        }
      }
      if (is_fulltext(x)) {
        update_ftidx(x, old, now, static_cast<uint64_t>(rid.pos));
        continue;
      }
      if (is_rtree(x)) {
        update_rtidx(x, old, now, static_cast<uint64_t>(rid.pos));
        continue;
      }
      if (is_bitmap(x)) {
        delete_bmpidx(x, old, static_cast<uint64_t>(rid.pos));
        insert_bmpidx(x, now, static_cast<uint64_t>(rid.pos));
        continue;
      }
      delete_btidx(x, old, static_cast<uint64_t>(rid.pos));
      // With delay_check_unique the row layer checks changed keys when the
      // command ends, so that keys may pass through each other (a swap).
      if (g_delay_check_unique) insert_btidx_unchecked(x, now, static_cast<uint64_t>(rid.pos));
      else insert_btidx(x, now, static_cast<uint64_t>(rid.pos));
    }
  } catch (...) {
    if (now) mc_free(now);
    throw;
  }
  if (now) mc_free(now);
}

bool cell_changed(const QVVar* v) { return (v->cap & CAP_MODIFIED) != 0; }

bool parti_key_changed(const Table* t, const Record* rec) {
  if (!t->PARTI_TYPE) return false;
  for (int i = 0; i < t->parti_key_num; i++) {
    int c = t->parti_keys[i];
    if (c >= 0 && c < rec->count && cell_changed(&rec->cells[c])) return true;
  }
  return false;
}

void split_pos(const ROWID& rid, uint32_t& gsto, BlkNo& blk, SlotNo& slot) {
  RowPos p = unpack_row_pos(rid.pos);
  gsto = p.store;
  blk = p.blk;
  slot = p.slot;
}

void major_retry_pause(uint32_t gsto) {
  usleep(10000);
  reget_gstore(gsto);
}

// Result of one copy-and-delete of a row being moved.
struct Taken {
  int rc;          // 0 deleted, else the delete's answer
  QVVar image{};   // the row's image before the delete (rc 0)
};

Taken copy_and_delete(const HeapMajor& m, BlkNo blk, SlotNo slot, int flags) {
  Taken t;
  if (!m.local) {
    // One call: the serving node copies and deletes under the same latch
    // rules as here; a row already gone answers its delete's code.
    try {
      t.rc = remote_op(g_remote.rfc_copy_delete_heap_row)(m.node, m.store, blk, slot, &t.image,
                                                          flags & ~HEAP_INPLACE);
    } catch (...) {
      var_release(&t.image);
      throw;
    }
    if (t.rc != 0) var_release(&t.image);
    return t;
  }
  Store* s = m.local;
  copy_ai_row(s, blk, slot, &t.image);
  if (!var_present(&t.image)) qv_raise(ERR_ERROR, err::NOT_FOUND);
  try {
    t.rc = delete_heap_row(s, blk, slot, flags & ~HEAP_INPLACE);
  } catch (...) {
    var_release(&t.image);
    throw;
  }
  if (t.rc != 0) var_release(&t.image);
  return t;
}

// Inserts the completed record of a row just deleted from old_rid; the
// new address. The old position's entries go at the commit.
ROWID reinsert(Table* t, Record* rec, QVVar* image, int flags, ROWID old_rid) {
  Row* old = static_cast<Row*>(const_cast<void*>(var_bytes(image)));
  Record* work = nullptr;
  ROWID rid{};
  try {
    index_upkeep_after_delete(t, old, old_rid);
    work = complete_from_image(rec, old);
    rid = insert_heap_table(t, work, flags & ~HEAP_INPLACE);
  } catch (...) {
    if (work) mc_free(work);
    var_release(image);
    throw;
  }
  mc_free(work);
  var_release(image);
  return rid;
}

}  // namespace

int heap_table_slot(Table* t, Record* rec, Row* row) {
  if (!t->PARTI_TYPE) return 0;
  int p = rec ? get_parti_no(t, rec) : get_parti_no(t, row);
  // A number past the known partitions is as unplaceable as a negative one.
  if (p < 0 || p >= t->PARTI_NUM) qv_raise(ERR_ERROR, err::NO_PARTI);
  if (t->online_map && !(t->online_map[p / 8] & (1u << (p % 8))))
    qv_raise(ERR_ERROR, err::PARTI_OFFLINE, t->parti_names && t->parti_names[p] ? t->parti_names[p] : "");
  int subs = t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1;
  int sp = 0;
  if (t->SUBPARTI_TYPE) {
    sp = rec ? get_subparti_no(t, rec) : get_subparti_no(t, row);
    if (sp < 0 || sp >= subs) qv_raise(ERR_ERROR, err::NO_SUBPARTI);
  }
  return p * subs + sp;
}

int heap_table_slot_held(Table* t, Record* rec) {
  PartiSetLock set_lock(t);
  return heap_table_slot(t, rec, nullptr);
}

ROWID insert_heap_table(Table* t, Record* rec, int flags) {
  PartiSetLock set_lock(t);
  int slot = heap_table_slot(t, rec, nullptr);
  MemCtx* mem = curr_mem();
  Row* row = t->fields ? make_heap_row(mem, t->fields, rec) : make_heap_row(mem, rec);
  ROWID rid{};
  try {
    InsertTarget target;
    insert_store(t, slot, target);
    for (int moved = 0;;) {
      uint32_t gsto = target.gsto();
      HeapMajor m = heap_major(gsto);
      // Only the stores of an insert control are chosen by their count.
      bool counted = target.is_counted() || !t->ins_ctl || t->HOTSPOT_NUM < 2;
      int rc = major_insert(m, row, t->PCTFREE, rid, flags | (counted ? HEAP_USERS_COUNTED : 0));
      if (rc == 0) break;
      if (rc == err::NOT_MAJOR) {
        // The first refresh usually finds the new major copy; after that
        // the switch is still under way.
        if (++moved >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
        if (moved == 1) reget_gstore(gsto);
        else major_retry_pause(gsto);
        continue;
      }
      if (rc == err::DISK_SPACE) {
        int pos = target.pos();
        target.uncounted(next_after_full(t, slot, gsto, pos), pos);
        continue;
      }
      qv_raise(ERR_ERROR, rc);
    }
    target.release();
    index_upkeep_after_insert(t, rec, row, rid);
  } catch (...) {
    mc_free(row);
    throw;
  }
  mc_free(row);
  return rid;
}

void import_heap_table(Table* t, Row* row, int flags) {
  PartiSetLock set_lock(t);
  int slot = heap_table_slot(t, nullptr, row);
  uint32_t head = slot_head(t, slot);
  uint32_t gsto = get_tail_gstore(head, nullptr);
  ROWID rid{};
  for (int moved = 0;;) {
    int rc = major_import(heap_major(gsto), row, t->PCTFREE, rid, flags);
    if (rc == 0) break;
    if (rc == err::NOT_MAJOR) {
      if (++moved >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
      if (moved == 1) reget_gstore(gsto);
      else major_retry_pause(gsto);
      continue;
    }
    if (rc == err::DISK_SPACE) {
      gsto = append_after(head, gsto);
      continue;
    }
    qv_raise(ERR_ERROR, rc);
  }
  index_upkeep_after_insert(t, nullptr, row, rid);
}

ROWID update_heap_table_row(Table* t, ROWID rid, Record* old, Record* rec, int flags) {
  if (t->fields && check_update_record(t->fields, t->field_num, rec)) flags |= HEAP_INPLACE;
  uint32_t gsto;
  BlkNo blk;
  SlotNo slot;
  split_pos(rid, gsto, blk, slot);
  bool key_move = parti_key_changed(t, rec);
  for (int tries = 1;; tries++) {
    HeapMajor m = heap_major(gsto);
    int rc;
    if (key_move) {
      Taken taken = copy_and_delete(m, blk, slot, flags);
      if (taken.rc == 0) return reinsert(t, rec, &taken.image, flags, rid);
      rc = taken.rc;
    } else {
      rc = major_update(m, blk, slot, rec, flags);
      if (rc <= 0) {
        index_upkeep_after_update(t, old, rec, rid);
        return rid;
      }
      if (rc == err::DISK_SPACE) {
        // The new version has no room: move the row within the table. The
        // old image is deleted first and any failure raised, so the row is
        // never stored twice.
        for (int dtries = 1;; dtries++) {
          Taken taken = copy_and_delete(m, blk, slot, flags);
          if (taken.rc == 0) return reinsert(t, rec, &taken.image, flags, rid);
          if (taken.rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, taken.rc);
          if (dtries >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
          reget_gstore(gsto);
          m = heap_major(gsto);
        }
      }
    }
    if (rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, rc);
    if (tries >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
    major_retry_pause(gsto);
  }
}

void delete_heap_table_row(Table* t, ROWID rid, int flags) {
  uint32_t gsto;
  int16_t blk, slot;
  split_pos(rid, gsto, blk, slot);
  for (int tries = 1;; tries++) {
    Taken taken = copy_and_delete(heap_major(gsto), blk, slot, flags);
    if (taken.rc == 0) {
      try {
        index_upkeep_after_delete(t, static_cast<const Row*>(var_bytes(&taken.image)), rid);
      } catch (...) {
        var_release(&taken.image);
        throw;
      }
      var_release(&taken.image);
      return;
    }
    if (taken.rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, taken.rc);
    if (tries >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
    major_retry_pause(gsto);
  }
}

void copy_heap_major_row(uint32_t gsto, BlkNo blk, SlotNo slot, QVVar* out, bool visible) {
  HeapMajor m = heap_major(gsto);
  if (m.local) {
    if (visible) copy_vi_row(m.local, blk, slot, out);
    else copy_ai_row(m.local, blk, slot, out);
    return;
  }
  remote_op(visible ? g_remote.rfc_copy_heap_vi : g_remote.rfc_copy_heap_ai)(m.node, m.store, blk, slot, out);
}

int heap_major_check_key(uint32_t gsto, XVector1K<long long>& poss, int from, int to, const Key* key,
                         const int* cols, bool fkey) {
  HeapMajor m = heap_major(gsto);
  if (m.local)
    return fkey ? heap_check_fkey(m.local, poss, from, to, key, cols) : heap_check_ukey(m.local, poss, from, to, key, cols);
  return remote_op(fkey ? g_remote.rfc_heap_chk_fk : g_remote.rfc_heap_chk_uk)(m.node, m.store, poss, from, to, key,
                                                                              cols);
}

void do_stream_sync(StreamSync* ss) {
  MStore* m = ss->image;
  uint32_t written = 0;
  try {
    ScopedTransLock group(make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(gsto_group(ss->gstore, gsto_grp_num()))),
                          LOCK_IX);
    ScopedTransLock gstore(make_lock_id(LK_GSTORE, ss->gstore), LOCK_IX);
    if (ss->node == g_my_node_id)
      written = repli_local_memory_store(m, ss->gstore, ss->store);
    else
      written = replicate_memory_store(m, ss->gstore, ss->node, ss->store);
  } catch (...) {
    written = 0;
  }
  MutexGuard g(&m->mutex);
  m->finished++;
  if (!written) m->failed++;
}

void init_heap_table_tasks() {
  set_task_handler(TASK_STREAM_SYNC, [](void* data) { do_stream_sync(static_cast<StreamSync*>(data)); });
}

// B-tree index routing: entries from rows, the partition slot and tablet of
// an entry, inserts with splits and re-routing, deletions deferred to the
// commit, the tablet pickers of scans and key checks, the loading of a
// slot's tablet list, the unique and foreign-key checks and the serial
// build. Every entry change is preceded by its undo item.
#include "storage/btree_index.h"
#include "storage/iot_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/bitmap.h"
#include "storage/bitmap_index.h"
#include "storage/btree.h"
#include "storage/buff_flush.h"
#include "storage/btree_internal.h"
#include "storage/btree_undo.h"
#include "storage/column_desc.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/rtlet.h"
#include "storage/rt_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/redo_ctl.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/table_parti.h"
#include "storage/table_source.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "storage/trans_hooks.h"
#include "storage/trans_lock.h"
#include "text/charset.h"
#include "types/char_coll.h"
#include "types/char_type.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int MAX_SPLITS = 100;

// Whether a key of the index is computed by a function, which may run any
// code: its rows are copied out of their blocks before the entry is made.
bool has_func_key(const Index* x) {
  for (int i = 0; i < x->field_num; i++)
    if (x->keys[i].func_expr || x->keys[i].func_eval) return true;
  return false;
}
constexpr int LIST_STEP = 128;

struct ReadList {
  explicit ReadList(BtletList* l) : l_(l) { pthread_rwlock_rdlock(&l_->lock); }
  ~ReadList() { pthread_rwlock_unlock(&l_->lock); }
  BtletList* l_;
};
struct WriteList {
  explicit WriteList(BtletList* l) : l_(l) { pthread_rwlock_wrlock(&l_->lock); }
  ~WriteList() { pthread_rwlock_unlock(&l_->lock); }
  BtletList* l_;
};

// The table's access lock (kind 12) in S while the partition set of an
// automatically partitioned table must stay as it is.
struct PartiSetLock {
  explicit PartiSetLock(const Index* x) {
    const Table* t = x->table;
    if (t && t->AUTO_PARTI_TYPE) l.emplace(obj_lock_id(LK_TAB_ACCESS, t->db_id, t->obj_id), LOCK_S);
  }
  std::optional<ScopedTransLock> l;
};

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t key_n(const Index* x) { return static_cast<uint8_t>(x->field_num); }

// Column bytes of a key column's table column in a record or stored row,
// or the value of a function key computed into *computed (which then holds
// the bytes until released); null for NULL.
const uint8_t* col_value(const Index* x, int j, const Record* rec, const Row* row, int& len, QVVar* computed) {
  len = 0;
  if (x->keys[j].func_expr) {
    if (!x->keys[j].func_eval || !g_func_key_eval) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    g_func_key_eval(x->keys[j].func_eval, rec, row, computed);
    const QVVar* v = var_deref(computed);
    if (!var_present(v)) return nullptr;
    len = static_cast<int>(var_len(v));
    return bytes_of(var_bytes(v));
  }
  int c = x->keys[j].field_no;
  if (rec) {
    if (c < 0 || c >= rec->count) return nullptr;
    const QVVar* v = var_deref(&rec->cells[c]);
    if (!var_present(v)) return nullptr;
    len = static_cast<int>(var_len(v));
    return bytes_of(var_bytes(v));
  }
  SRow* r = const_cast<SRow*>(row_srow(row));
  if (c < 0 || c >= srow_col_num(r) || srow_is_null(r, c)) return nullptr;
  return srow_col(r, c, len);
}

// Entry bytes of the record or row at pos in form f (a B-tree leaf entry, or
// a bitmap one with a zero map before its length), in the bytes
// alloc(total) gives; null when the first key column is NULL. Raises 15
// above MAX_IROW_LEN bytes.
// The computed function-key values of one entry, released on every road;
// empty for an index without function keys.
class ComputedKeys {
 public:
  explicit ComputedKeys(const Index* x) : v_(has_func_key(x) ? static_cast<size_t>(x->field_num) : 0) {}
  ~ComputedKeys() {
    for (QVVar& c : v_) var_release(&c);
  }
  ComputedKeys(const ComputedKeys&) = delete;
  ComputedKeys& operator=(const ComputedKeys&) = delete;
  QVVar* at(int j) { return v_.empty() ? nullptr : &v_[static_cast<size_t>(j)]; }

 private:
  std::vector<QVVar> v_;
};

template <class Alloc>
uint8_t* make_entry_with(Index* x, const Record* rec, const Row* row, uint64_t pos, RowForm f, Alloc&& alloc) {
  int n = x->field_num, head = f.offs_at + 2 * n, total = head;
  ComputedKeys computed(x);
  constexpr int kInline = 16;
  const uint8_t* p_in[kInline];
  int len_in[kInline];
  std::vector<const uint8_t*> p_out;
  std::vector<int> len_out;
  if (n > kInline) p_out.resize(n), len_out.resize(n);
  const uint8_t** p = n > kInline ? p_out.data() : p_in;
  int* len = n > kInline ? len_out.data() : len_in;
  for (int j = 0; j < n; j++) {
    p[j] = col_value(x, j, rec, row, len[j], computed.at(j));
    if (!p[j] && j == 0) return nullptr;
    total += p[j] ? len[j] : 0;
  }
  if (total > MAX_IROW_LEN) qv_raise(ERR_ERROR, err::IDX_DATA);
  auto* e = static_cast<uint8_t*>(alloc(total));
  memset(e, 0, head);
  lrow_set_pos(e, pos);
  wr<int16_t>(e + f.len_at, static_cast<int16_t>(total));
  int at = head;
  for (int j = 0; j < n; j++) {
    wr<int16_t>(e + f.offs_at + 2 * j, static_cast<int16_t>(p[j] ? at : -at));
    if (!p[j]) continue;
    memcpy(e + at, p[j], len[j]);
    at += len[j];
  }
  return e;
}

uint8_t* make_entry(Index* x, const Record* rec, const Row* row, uint64_t pos, MemCtx* mem, RowForm f) {
  return make_entry_with(x, rec, row, pos, f, [mem](int total) { return mc_alloc(mem, total); });
}

BtLRow* make_irow(Index* x, const Record* rec, const Row* row, uint64_t pos, MemCtx* mem) {
  return reinterpret_cast<BtLRow*>(make_entry(x, rec, row, pos, mem, LEAF_FORM));
}

BtletList* slot_list(Index* x, int slot) {
  QV_ASSERT(x->btlets && slot >= 0);
  return &x->btlets[slot];
}

const uint8_t* item(const BtletList* l, int i) { return row_bytes(l->items[i]); }
uint32_t gsto_of(const BtletList* l, int i) { return rd<uint32_t>(item(l, i)); }

// Last tablet whose low key is at most e's key (strict: below it); 0 when
// none is. ef: e's form. REQUIRES: the list latched, count >= 1.
int route(const BtletList* l, const uint8_t* e, const Index* x, bool strict, RowForm ef = LEAF_FORM) {
  int lo = 0, hi = l->count - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t* d = item(l, mid);
    int c = row_minus_inf(d, BTLET_FORM) ? 1 : cmp_rows(e, ef, d, BTLET_FORM, x->key_types, x->field_num);
    if (c < 0 || (strict && c == 0))
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo;
}

[[noreturn]] void raise_unusable(const Index* x) { qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : ""); }

Tablet major_of(uint32_t gsto, bool refresh) {
  if (refresh) reget_gstore(gsto);
  uint16_t node;
  uint32_t store, split;
  get_major_info(gsto, node, store, split);
  return Tablet{node, store};
}

Tablet copy_of(uint32_t gsto, int mode) {
  uint16_t node;
  uint32_t store, split;
  if (mode == 3) {
    get_copy_info2(gsto, node, store, mode);
  } else {
    get_major_info(gsto, node, store, split);
  }
  return Tablet{node, store};
}

// The local store of a copy on this node; the readers that have no remote
// form yet refuse a copy elsewhere.
Store* local_store(const Tablet& t) {
  if (t.node != my_node_id()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Store* s = get_store(t.store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

Tablet tablet_at(uint64_t at) { return Tablet{static_cast<uint16_t>(at), static_cast<uint32_t>(at >> 32)}; }

void grow(Index* x, BtletList* l) {
  if (l->count < l->cap) return;
  int cap = l->cap + LIST_STEP;
  auto** items = static_cast<Btlet**>(mc_alloc0(x->mem, sizeof(Btlet*) * cap));
  if (l->count) memcpy(items, l->items, sizeof(Btlet*) * l->count);
  if (l->items) mc_free(l->items);
  l->items = items;
  l->cap = cap;
}

// A descriptor in the index's memory: a full-text index (type 2) lists
// Ftlet descriptors, the others Btlet rows.
Btlet* copy_btlet(Index* x, const Btlet* d) {
  int len;
  if (x->index_type == 1) {
    len = static_cast<int>(sizeof(Rtlet));  // an R-tree descriptor
  } else if (x->index_type == 2) {
    len = static_cast<int>(sizeof(Ftlet)) + reinterpret_cast<const Ftlet*>(d)->len;
  } else {
    len = row_len(row_bytes(d), BTLET_FORM);
    if (len < 0) len = -len;
  }
  auto* c = static_cast<uint8_t*>(mc_alloc(x->mem, len));
  memcpy(c, d, len);
  return reinterpret_cast<Btlet*>(c);
}

void free_items(BtletList* l) {
  for (int i = 0; i < l->count; i++)
    if (l->items[i]) mc_free(l->items[i]);
  l->count = 0;
}

// B's descriptor copied into the list right after g's item; false when g is
// not in the list or B already follows it.
bool insert_split_item(Index* x, int slot, uint32_t g, uint32_t b, const Btlet* d) {
  BtletList* l = slot_list(x, slot);
  WriteList w(l);
  int at = -1;
  for (int i = 0; i < l->count; i++)
    if (gsto_of(l, i) == g) at = i;
  if (at < 0) return false;
  if (at + 1 < l->count && gsto_of(l, at + 1) == b) return false;
  grow(x, l);
  memmove(l->items + at + 2, l->items + at + 1, sizeof(Btlet*) * (l->count - at - 1));
  l->items[at + 1] = copy_btlet(x, d);
  l->count++;
  return true;
}

void split_full(Index* x, int slot, uint32_t gsto, uint32_t gen, bool bitmap = false) {
  if (x->temp_type) return split_tmp_tablet(x, slot, gsto, bitmap ? TabletFamily::bitmap : TabletFamily::btree);
  request_split(bitmap ? LetFamily::bitmap : LetFamily::btree, x->db_id, x->table_id, x->index_id, slot,
                slot_list(x, slot)->head, gsto, gen, x->copy_num, x->field_num, x->key_types);
}

// Stores the entry in its tablet: routes, splits a full tablet and routes
// again, follows a moved major copy. Writes the undo item first. Returns
// whether no other entry of the slot had the entry's key when it went in:
// its tablet is the only one for the key and the leaf had no entry of the
// key beside it. The tablet was the major copy under its store lock then,
// so a split copies the entry along, and a later insert of the key meets
// it; an answer of false decides nothing.
bool put_entry(Index* x, int slot, const BtLRow* e, const char* err_fmt) {
  uint32_t gsto, gen;
  bool sole = false, alone = false;
  uint64_t at = get_ins_btlet(x, slot, e, gsto, gen, false, &sole);
  if (!x->temp_type) write_btidx_undo(UT_BTIDX_INSERT, gsto, x->key_types, key_n(x), e);
  // Equal keys of a unique index stay in arrival order for its checks.
  bool by_pos = !(x->is_primary || x->is_unique);
  int splits = 0;
  for (;;) {
    Tablet t = tablet_at(at);
    // On the node of the major copy, which logs and mirrors the change.
    int rc = t.node == my_node_id() ? btlet_insert(local_store(t), e, x->key_types, key_n(x), &alone, by_pos)
                                    : rfc_btlet_insert(t.node, t.store, e, x->key_types, key_n(x), by_pos, &alone);
    if (rc == 0) return sole && alone;
    if (rc == err::DISK_SPACE) {
      if (++splits > MAX_SPLITS) qv_raise(ERR_ERROR, err::DISK_SPACE);
      split_full(x, slot, gsto, gen);
      at = get_ins_btlet(x, slot, e, gsto, gen, false, &sole);
      continue;
    }
    if (rc == err::NOT_MAJOR) {
      at = get_ins_btlet(x, slot, e, gsto, gen, true, &sole);
      continue;
    }
    printf(err_fmt, rc);
    qv_raise(ERR_ERROR, rc);
  }
}

// Key of a record's key columns (cells copied, data shared) in mem.
Key* record_key(Index* x, const Record* rec, const int* key_cols, int count, MemCtx* mem) {
  auto* k = static_cast<Key*>(mc_alloc0(mem, sizeof(Key) + sizeof(KeyItem) * count));
  k->count = count;
  for (int i = 0; i < count; i++) {
    KeyItem& it = k->items[i];
    it.type_id = i < x->field_num ? x->key_types[i] : 0;
    int c = key_cols[i];
    if (c >= 0 && c < rec->count) it.val = *var_deref(&rec->cells[c]);
    it.val.buf = nullptr;
    it.val.cap = 0;
  }
  return k;
}

int check_key(Index* x, const Key* key, const int* cols, long long own, bool fkey, int slot);

// The key held by an entry's bytes (values copied), in mem; freed by
// free_entry_key.
Key* entry_key(const Index* x, const uint8_t* e, MemCtx* mem) {
  auto* k = static_cast<Key*>(mc_alloc0(mem, sizeof(Key) + sizeof(KeyItem) * x->field_num));
  k->count = x->field_num;
  for (int j = 0; j < x->field_num; j++) {
    int len;
    const uint8_t* p = row_col(e, LEAF_FORM, x->field_num, j, len);
    k->items[j].type_id = x->key_types[j];
    if (p) var_write(&k->items[j].val, p, static_cast<uint32_t>(len));
  }
  return k;
}

void free_entry_key(Key* k) {
  for (int j = 0; j < k->count; j++) var_release(&k->items[j].val);
  mc_free(k);
}

// Whether a stored row's computed key equals the key (NULL equals
// nothing): the unique probe's test of the rows of an index with function
// keys, whose key is in no column of the row.
struct ComputedKeyTest {
  Index* x;
  const Key* key;
};

int row_holds_computed_key(void* ctx, const Row* row) {
  const auto* t = static_cast<const ComputedKeyTest*>(ctx);
  std::vector<uint8_t> buf;
  const uint8_t* e = make_entry_with(t->x, nullptr, row, 0, LEAF_FORM, [&buf](int n) {
    buf.resize(static_cast<size_t>(n));
    return buf.data();
  });
  if (!e) return 0;
  for (int j = 0; j < t->key->count && j < t->x->field_num; j++) {
    const QVVar* v = var_deref(&t->key->items[j].val);
    int len;
    const uint8_t* p = row_col(e, LEAF_FORM, t->x->field_num, j, len);
    if (!var_present(v) || !p) return 0;
    // Equal as the index orders its entries.
    if (cmp_item_col(t->key->items[j], p, len) != 0) return 0;
  }
  return 1;
}

// The unique check of a just inserted entry: removes it and raises 12 when
// an earlier live row holds the key.
void check_inserted(Index* x, const Record* rec, uint64_t pos, int slot, const BtLRow* e) {
  if (!(x->is_primary || x->is_unique) || !x->valid) return;
  std::vector<int> cols(x->field_num);
  for (int i = 0; i < x->field_num; i++) cols[i] = x->keys[i].field_no;
  int found;
  Key* k = nullptr;
  MemCtx* mem = curr_mem();
  // A function key exists only in the entry: read every key from there.
  bool from_entry = !rec || has_func_key(x);
  if (!from_entry) {
    k = record_key(x, rec, cols.data(), x->field_num, mem);
  } else {
    // A stored row or a computed key: the key from the entry's bytes.
    k = entry_key(x, row_bytes(e), mem);
  }
  try {
    found = check_key(x, k, cols.data(), static_cast<long long>(pos), false, slot);
  } catch (...) {
    if (from_entry) free_entry_key(k);
    else mc_free(k);
    throw;
  }
  if (from_entry) free_entry_key(k);
  else mc_free(k);
  if (found) {
    btidx_del_irow(x, slot, e);
    qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
  }
}

void insert_entry(Index* x, const Record* rec, const Row* row, uint64_t pos, bool check_unique = true) {
  PartiSetLock set_lock(x);
  int slot = btidx_slot(x, rec, row);
  BtLRow* e = make_irow(x, rec, row, pos, curr_mem());
  if (!e) return;
  try {
    bool sole_key = put_entry(x, slot, e, rec ? "insert_btidx err_no=%d\r\n" : "ERR_NO=%d\r\n");
    if (check_unique && !sole_key) check_inserted(x, rec, pos, slot, e);
  } catch (...) {
    mc_free(e);
    throw;
  }
  mc_free(e);
}


// ---- Entries whose row a committed transaction deleted or gave another
// key. The commit marks them gone (BT_GONE in the row position) rather
// than removing them: readers with a snapshot still take them (and read
// the row's version they see), others and the key checks pass them by.
// They are removed by the ends of later transactions once no active one
// began before the commit, and at start-up. Each waits as an item of the
// removal walk (the tablet it was marked in, key types, marked entry),
// which needs no catalog: a dropped index's item finds no store.
struct PurgeItem {
  uint64_t stamp;  // the next transaction id once the deleter had ended
  uint32_t count;  // entries in bytes
  uint32_t gsto;   // the tablet all its entries were marked in
  // The key column count n, the n key types, then each entry as a 16-bit
  // length and its bytes, back to back.
  std::vector<uint8_t> bytes;
};

QvMutex purge_mutex;
std::deque<PurgeItem> purge_queue QV_GUARDED_BY(purge_mutex);
std::atomic<size_t> purge_len{0};  // entries in purge_queue
size_t purge_entries QV_GUARDED_BY(purge_mutex) = 0;
// The items of the commit this thread runs, queued once it has ended.
thread_local std::vector<PurgeItem> commit_items;

constexpr size_t PURGE_SCAN = 1024;  // queue items looked at by one pass
constexpr size_t PURGE_TAKE = 256;   // entries removed by one pass at most
constexpr uint32_t PURGE_PACK = 32;  // entries of one queue item at most
// Entries kept waiting at most: past it (a snapshot held open for long) the
// entries of further commits stay marked, skipped by readers that need
// them not, until the start-up sweep.
constexpr size_t PURGE_QUEUE_MAX = size_t{1} << 20;

bool same_tablet(const PurgeItem& it, uint32_t gsto, const uint8_t* types, uint8_t n) {
  return it.gsto == gsto && it.bytes[0] == n && memcmp(it.bytes.data() + 1, types, n) == 0;
}

// Queues the removal of entry e of tablet gsto, marked gone (or to be
// marked: set_gone).
void queue_purge(uint32_t gsto, const uint8_t* types, uint8_t n, const uint8_t* e, bool set_gone = false) {
  int len = row_len(e, LEAF_FORM);
  if (commit_items.empty() || commit_items.back().count >= PURGE_PACK ||
      !same_tablet(commit_items.back(), gsto, types, n)) {
    commit_items.push_back(PurgeItem{0, 0, gsto, {}});
    // A pack mostly holds entries of one size: room for as many of this one.
    std::vector<uint8_t>& b = commit_items.back().bytes;
    b.reserve(1 + n + PURGE_PACK * (2 + static_cast<size_t>(len)));
    b.push_back(n);
    b.insert(b.end(), types, types + n);
  }
  PurgeItem& it = commit_items.back();
  size_t at = it.bytes.size();
  it.bytes.resize(at + 2 + static_cast<size_t>(len));
  uint8_t* p = it.bytes.data() + at;
  auto l16 = static_cast<uint16_t>(len);
  memcpy(p, &l16, 2);
  memcpy(p + 2, e, len);
  if (set_gone) lrow_set_pos(p + 2, lrow_pos(e) | BT_GONE);
  it.count++;
}

// Removes the entries of one queue item, each as the undo of its insert
// would; an entry no longer there (its index dropped, a restart's sweep
// took it) leaves nothing to do.
void purge_item(const PurgeItem& it) {
  uint8_t n = it.bytes[0];
  alignas(8) uint8_t buf[sizeof(UBtIdxEntry) + 255 + MAX_IROW_LEN];
  for (size_t at = 1 + n, k = 0; k < it.count; k++) {
    uint16_t len;
    memcpy(&len, it.bytes.data() + at, 2);
    at += 2;
    UBtIdxEntry u{};
    u.u.type = UT_BTIDX_INSERT;
    u.gsto = it.gsto;
    u.n = n;
    u.len = std::min<uint16_t>(len, MAX_IROW_LEN);
    memcpy(buf, &u, sizeof u);
    memcpy(buf + sizeof u, it.bytes.data() + 1, n);
    memcpy(buf + sizeof u + n, it.bytes.data() + at, u.len);
    at += len;
    try {
      undo_btidx_insert(reinterpret_cast<UndoItem*>(buf));
    } catch (QVEx& e) {
      reg_sys_trace("BTIDX_PURGE", "purge err_no:%d gsto:%u", e.err_no, it.gsto);
    }
  }
}

// Runs change(tablet, its local store or null for a copy of another node,
// global store) on the candidate tablets of e until one answers 0 (done); a
// tablet a split moved meanwhile (NOT_MAJOR) makes the lists be read again.
// A candidate on a node not alive is passed by. Nothing when no tablet
// holds e.
template <class Change>
void change_in_btlet(Index* x, int slot, const BtLRow* e, Change change) {
  bool refresh = false;
  for (int round = 0;; round++) {
    std::vector<uint32_t> gstos;
    std::vector<Tablet> cand = get_del_btlets(x, slot, e, refresh, &gstos);
    bool again = false;
    for (size_t i = 0; i < cand.size(); i++) {
      const Tablet& t = cand[i];
      Store* s = nullptr;
      if (t.node != my_node_id()) {
        if (!node_alive(t.node)) continue;
      } else {
        s = get_store(t.store);
        if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      }
      int rc = change(t, s, gstos[i]);
      if (rc == 0) return;
      if (rc == err::NOT_MAJOR) {
        again = true;
        break;
      }
    }
    if (!again) return;
    // A split moved the tablet: its lists learn the new copies shortly.
    refresh = true;
    if (round >= MAX_SPLITS) qv_raise(ERR_ERROR, err::NOT_MAJOR);
  }
}

// Marks the entry gone in whichever candidate tablet holds it, each try
// after its undo item, and queues its removal; nothing when none holds it.
void mark_gone(Index* x, int slot, const BtLRow* e) {
  const uint8_t* eb = row_bytes(e);
  std::vector<uint8_t> gone(eb, eb + row_len(eb, LEAF_FORM));
  lrow_set_pos(gone.data(), lrow_pos(eb) | BT_GONE);
  const auto* ge = reinterpret_cast<const BtLRow*>(gone.data());
  change_in_btlet(x, slot, e, [&](const Tablet& t, Store* s, uint32_t gsto) {
    if (!s) {
      // A tablet of another node loses the entry at the commit: its undo
      // item puts the entry back.
      write_btidx_undo(UT_BTIDX_DEL, gsto, x->key_types, key_n(x), e);
      return rfc_btlet_delete(t.node, t.store, e, x->key_types, key_n(x));
    }
    write_btidx_undo(UT_BTIDX_DEL, gsto, x->key_types, key_n(x), ge, 1);
    int rc = btlet_set_pos(s, e, lrow_pos(gone.data()), x->key_types, key_n(x));
    if (rc == 0) queue_purge(gsto, x->key_types, key_n(x), gone.data());
    return rc;
  });
}

// ---- Deletions waiting for the commit. A command's deletions of entries
// go into batches, one deferred change each: a deletion adds to the
// command's newest deferred change while that is a batch, else registers a
// new one. The entries sit in pieces of the transaction's memory in the
// order of the deletions.
struct DelayEntry {
  Index* x;
  int32_t slot;
  int32_t len;  // bytes of the entry, which follows
};
struct DelayPiece {
  DelayPiece* next;
  uint32_t used;  // bytes taken after the head
  uint32_t cap;
};
struct DelayBatch {
  DelayPiece* first;
  DelayPiece* last;
};
static_assert(sizeof(DelayEntry) % 8 == 0 && sizeof(DelayPiece) % 8 == 0);
constexpr uint32_t DELAY_PIECE = 64 * 1024;

uint32_t delay_room(int len) { return static_cast<uint32_t>(sizeof(DelayEntry)) + ((static_cast<uint32_t>(len) + 7) & ~7u); }

// Room for an entry of len bytes at the end of the batch.
// REQUIRES: the transaction's operation mutex (its memory).
DelayEntry* delay_add(DelayBatch* b, MemCtx* mem, int len) {
  uint32_t need = delay_room(len);
  DelayPiece* p = b->last;
  if (!p || p->cap - p->used < need) {
    uint32_t cap = std::max(DELAY_PIECE, need);
    p = static_cast<DelayPiece*>(mc_alloc(mem, sizeof(DelayPiece) + cap));
    *p = DelayPiece{nullptr, 0, cap};
    if (b->last) b->last->next = p;
    else b->first = p;
    b->last = p;
  }
  auto* d = reinterpret_cast<DelayEntry*>(reinterpret_cast<char*>(p + 1) + p->used);
  p->used += need;
  return d;
}

const BtLRow* delay_row(const DelayEntry* d) { return reinterpret_cast<const BtLRow*>(d + 1); }

// Most entries of one mark run: bounds the store lock's hold and the
// routing's vectors.
constexpr size_t MARK_RUN = 512;

struct MarkRun {
  Index* x;
  uint32_t gsto;
  const BtLRow* const* e;
};

void undo_before_mark(void* ctx, int i) {
  auto* r = static_cast<MarkRun*>(ctx);
  const uint8_t* eb = row_bytes(r->e[i]);
  int len = row_len(eb, LEAF_FORM);
  uint8_t buf[MAX_IROW_LEN + 8];
  QV_ASSERT(len <= MAX_IROW_LEN);
  memcpy(buf, eb, len);
  lrow_set_pos(buf, lrow_pos(eb) | BT_GONE);
  write_btidx_undo(UT_BTIDX_DEL, r->gsto, r->x->key_types, key_n(r->x), reinterpret_cast<const BtLRow*>(buf), 1);
}

// Marks the entries gone, as mark_gone does one by one: the entries that
// route to one tablet alone, one after another, are marked in one run of
// that tablet; the others, and a run whose tablet a split moved, one by
// one. done[i] is set for each entry handled.
void mark_gone_entries(Index* x, int slot, const std::vector<const BtLRow*>& es, std::vector<char>& done) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> single(es.size());  // the one tablet of entry i, 0 when none or several
  bool none = false;
  {
    ReadList r(l);
    none = l->count == 0;
    if (!none)
      for (size_t i = 0; i < es.size(); i++) {
        int first = route(l, row_bytes(es[i]), x, true), last = route(l, row_bytes(es[i]), x, false);
        single[i] = first == last ? gsto_of(l, first) : 0;
      }
  }
  if (none) {
    std::fill(done.begin(), done.end(), 1);
    return;
  }
  std::vector<int> rc;
  for (size_t i = 0; i < es.size();) {
    if (!single[i]) {
      mark_gone(x, slot, es[i]);
      done[i++] = 1;
      continue;
    }
    size_t j = i + 1;
    while (j < es.size() && single[j] == single[i] && j - i < MARK_RUN) j++;
    Tablet t = major_of(single[i], false);
    Store* s = t.node == my_node_id() ? get_store(t.store) : nullptr;
    int run_rc = err::NOT_MAJOR;
    if (s) {
      MarkRun ctx{x, single[i], es.data() + i};
      rc.assign(j - i, -1);
      run_rc = btlet_mark_gone_run(s, es.data() + i, static_cast<int>(j - i), x->key_types, key_n(x), undo_before_mark,
                                   &ctx, rc.data());
    }
    for (size_t k = i; k < j; k++) {
      if (run_rc == 0) {
        if (rc[k - i] == 0) queue_purge(single[i], x->key_types, key_n(x), row_bytes(es[k]), true);
      } else {
        // A tablet elsewhere or moved by a split: the lone path routes again.
        mark_gone(x, slot, es[k]);
      }
      done[k] = 1;
    }
    i = j;
  }
}

// Removes (temporary tables) or marks gone the entries of one index slot.
void delay_del_run(Index* x, int slot, const std::vector<const BtLRow*>& es, std::vector<char>& done) {
  // The slot's list is read where a partition may be added meanwhile.
  PartiSetLock set_lock(x);
  if (!x->temp_type) return mark_gone_entries(x, slot, es, done);
  // A temporary table's rows are its session's alone.
  for (size_t i = 0; i < es.size(); i++) {
    btidx_del_irow(x, slot, es[i]);
    done[i] = 1;
  }
}

// The commit's part of a batch, in the order of the deletions. A failure
// stops no other entry: the entries its run left are tried one by one, and
// the first error is raised at the end.
void delay_del_batch(void* data, bool) {
  auto* b = static_cast<DelayBatch*>(data);
  if (!b) return;
  std::exception_ptr first_err;
  std::vector<const BtLRow*> es;
  std::vector<char> done;
  Index* x = nullptr;
  int slot = 0;
  auto flush = [&] {
    if (es.empty()) return;
    done.assign(es.size(), 0);
    try {
      delay_del_run(x, slot, es, done);
    } catch (QVEx&) {
      if (!first_err) first_err = std::current_exception();
      for (size_t i = 0; i < es.size(); i++) {
        if (done[i]) continue;
        try {
          PartiSetLock set_lock(x);
          if (x->temp_type) btidx_del_irow(x, slot, es[i]);
          else mark_gone(x, slot, es[i]);
        } catch (QVEx&) {
        }
      }
    }
    es.clear();
  };
  for (const DelayPiece* p = b->first; p; p = p->next)
    for (uint32_t at = 0; at < p->used;) {
      const auto* d = reinterpret_cast<const DelayEntry*>(reinterpret_cast<const char*>(p + 1) + at);
      at += delay_room(d->len);
      if (!es.empty() && (d->x != x || d->slot != slot || es.size() >= MARK_RUN * 8)) flush();
      x = d->x;
      slot = d->slot;
      es.push_back(delay_row(d));
    }
  flush();
  if (first_err) std::rethrow_exception(first_err);
}

// A temporary table's entries wait for the commit as well: its rows come
// back when the statement or the transaction fails, and so must the entries.
void delete_entry(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  int slot;
  {
    PartiSetLock set_lock(x);
    slot = btidx_slot(x, rec, row);
  }
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  MemCtx* mem = trans_mem(ctl);
  auto* b = static_cast<DelayBatch*>(newest_cmd_idx_delay(delay_del_batch));
  bool fresh = !b;
  {
    MutexGuard g(trans_op_mutex(ctl));
    if (fresh) b = static_cast<DelayBatch*>(mc_alloc0(mem, sizeof(DelayBatch)));
    uint8_t* e = make_entry_with(x, rec, row, pos, LEAF_FORM, [&](int total) {
      DelayEntry* d = delay_add(b, mem, total);
      *d = DelayEntry{x, slot, total};
      return reinterpret_cast<uint8_t*>(d + 1);
    });
    if (!e) return;
  }
  if (fresh) cmd_idx_delay(delay_del_batch, b);
}

// Whether the key's items, compared with a tablet's low key item by item,
// send a range search right (true) or left. For the start search
// (low bound) equality goes left; for the end search it goes right.
bool bound_right(const Key* k, const uint8_t* d, const Index* x, bool low) {
  if (row_minus_inf(d, BTLET_FORM)) return !low || k->count == 0 || k->items[0].bound >= 0;
  if (k->count == 0) return !low;
  int n = x->field_num;
  for (int j = 0; j < k->count && j < n; j++) {
    const KeyItem& it = k->items[j];
    if (it.bound < 0) return false;
    if (it.bound > 0) return true;
    if (!var_present(var_deref(&it.val))) return false;
    int len;
    const uint8_t* col = row_col(d, BTLET_FORM, n, j, len);
    int c = cmp_item_col(it, col, len);
    if (c > 0) return true;
    if (c < 0) return false;
  }
  return !low;
}

int range_search(const BtletList* l, const Key* k, const Index* x, bool low) {
  int lo = 0, hi = l->count - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (bound_right(k, item(l, mid), x, low))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}


// ---- Open indexes by id, for split announcements.
std::mutex open_mutex;
std::vector<Index*> open_indexes;  // guarded by open_mutex

int slot_count(const Index* x) {
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  return x->parti_type ? x->parti_num * subs : 1;
}

// Announcements come from other nodes: a slot out of the index's range, or
// an index whose lists are not loaded, takes none.
bool announced_slot(const Index* x, int slot) { return x->btlets && slot >= 0 && slot < slot_count(x); }

}  // namespace

int btidx_slot(Index* x, const Record* rec, const Row* row) {
  if (!x->parti_type) return 0;
  // A local index follows its table's partitioning (and its automatic
  // extension); any other routes by its own bounds.
  const IdxPartiHooks& h = g_idx_parti_hooks;
  if (!x->is_local && (!h.parti_no || !h.subparti_no)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Table* t = x->table;
  int p = !x->is_local ? h.parti_no(x, rec, row)
          : rec        ? get_parti_no(t, const_cast<Record*>(rec))
                       : get_parti_no(t, const_cast<Row*>(row));
  if (p < 0 || p >= x->parti_num) qv_raise(ERR_ERROR, err::NO_PARTI);
  int subs = x->subparti_num > 0 ? x->subparti_num : 1, sp = 0;
  if (x->subparti_type) {
    sp = !x->is_local ? h.subparti_no(x, rec, row)
         : rec        ? get_subparti_no(t, const_cast<Record*>(rec))
                      : get_subparti_no(t, const_cast<Row*>(row));
    if (sp < 0 || sp >= subs) qv_raise(ERR_ERROR, err::NO_SUBPARTI);
  }
  return p * subs + sp;
}

BtLRow* make_bt_irow(Index* x, const Record* rec, uint64_t pos, MemCtx* mem) {
  return make_irow(x, rec, nullptr, pos, mem);
}
BtLRow* make_bt_irow(Index* x, const Row* row, uint64_t pos, MemCtx* mem) {
  return make_irow(x, nullptr, row, pos, mem);
}

uint64_t get_ins_btlet(Index* x, int slot, const BtLRow* e, uint32_t& gsto, uint32_t& split, bool refresh,
                       bool* sole) {
  BtletList* l = slot_list(x, slot);
  {
    ReadList r(l);
    if (l->count == 0) raise_unusable(x);
    int i = l->count < 2 ? 0 : route(l, row_bytes(e), x, false);
    gsto = gsto_of(l, i);
    // Entries of a tablet's low key may also end the tablet before it.
    if (sole)
      *sole = i == 0 || row_minus_inf(item(l, i), BTLET_FORM) ||
              cmp_rows(row_bytes(e), LEAF_FORM, item(l, i), BTLET_FORM, x->key_types, x->field_num) != 0;
  }
  if (refresh) reget_gstore(gsto);
  uint16_t node;
  uint32_t store;
  get_major_info(gsto, node, store, split);
  return uint64_t{node} | uint64_t{store} << 32;
}

std::vector<Tablet> get_del_btlets(Index* x, int slot, const BtLRow* e, bool refresh, std::vector<uint32_t>* gstos) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> cand;
  {
    ReadList r(l);
    if (l->count > 0) {
      int first = route(l, row_bytes(e), x, true), last = route(l, row_bytes(e), x, false);
      for (int i = first; i <= last; i++) cand.push_back(gsto_of(l, i));
    }
  }
  std::vector<Tablet> out;
  for (uint32_t g : cand) {
    out.push_back(major_of(g, refresh));
    if (gstos) gstos->push_back(g);
  }
  return out;
}

void insert_btidx(Index* x, const Record* rec, uint64_t pos) { insert_entry(x, rec, nullptr, pos); }
void insert_btidx(Index* x, const Row* row, uint64_t pos) { insert_entry(x, nullptr, row, pos); }
void insert_btidx_unchecked(Index* x, const Record* rec, uint64_t pos) { insert_entry(x, rec, nullptr, pos, false); }
void delete_btidx(Index* x, const Record* rec, uint64_t pos) { delete_entry(x, rec, nullptr, pos); }
void delete_btidx(Index* x, const Row* row, uint64_t pos) { delete_entry(x, nullptr, row, pos); }

void delete_btidx_immediate(Index* x, const Record* rec, uint64_t pos) {
  PartiSetLock set_lock(x);
  int slot = btidx_slot(x, rec, nullptr);
  BtLRow* e = make_irow(x, rec, nullptr, pos, curr_mem());
  if (!e) return;
  try {
    btidx_del_irow(x, slot, e);
  } catch (...) {
    mc_free(e);
    throw;
  }
  mc_free(e);
}

void btidx_commit_begin() { commit_items.clear(); }

void btidx_commit_ended() {
  if (commit_items.empty()) return;
  // Read after the commit left the active set: a transaction with this id
  // or a later one began after it and reads its changes.
  auto stamp = static_cast<uint64_t>(get_trans_id_base());
  size_t n = 0;
  for (const PurgeItem& it : commit_items) n += it.count;
  MutexGuard g(purge_mutex);
  if (purge_entries + n > PURGE_QUEUE_MAX) {
    reg_sys_trace("BTIDX_PURGE", "queue full: %zu entries left to the start-up sweep", n);
    commit_items.clear();
    return;
  }
  for (PurgeItem& it : commit_items) {
    it.stamp = stamp;
    purge_queue.push_back(std::move(it));
  }
  commit_items.clear();
  purge_entries += n;
  purge_len.store(purge_entries, std::memory_order_relaxed);
}

void purge_btidx_entries(uint64_t self, uint64_t (*oldest_other)(uint64_t self)) {
  if (purge_len.load(std::memory_order_relaxed) == 0) return;
  std::vector<PurgeItem> take;
  try {
    uint64_t horizon = oldest_other(self);
    {
      MutexGuard g(purge_mutex);
      size_t n = std::min(purge_queue.size(), PURGE_SCAN);
      size_t kept = 0, taken = 0;
      for (size_t i = 0; i < n; i++) {
        PurgeItem& it = purge_queue[i];
        if (it.stamp <= horizon && taken < PURGE_TAKE) {
          taken += it.count;
          take.push_back(std::move(it));
        } else if (kept++ != i) {
          purge_queue[kept - 1] = std::move(purge_queue[i]);
        }
      }
      purge_queue.erase(purge_queue.begin() + static_cast<std::ptrdiff_t>(kept),
                        purge_queue.begin() + static_cast<std::ptrdiff_t>(n));
      purge_entries -= taken;
      purge_len.store(purge_entries, std::memory_order_relaxed);
    }
  } catch (QVEx& e) {
    reg_sys_trace("BTIDX_PURGE", "purge err_no:%d", e.err_no);
    return;
  }
  for (const PurgeItem& it : take) purge_item(it);
}

size_t btidx_purge_backlog() { return purge_len.load(std::memory_order_relaxed); }

void sweep_gone_btidx_entries() {
  for (uint32_t no : stores_with_gone_entries()) {
    Store* s = get_store(no);
    if (!s) continue;
    if (s->gsto_no) {
      // Only the copy its record names major: one that its node's absence
      // left behind keeps its marks until it is refilled from the major,
      // and one that is no copy any more (its drop is due) only loses them.
      GStore r{};
      int copy = -1;
      try {
        if (get_gstore(s->gsto_no, r))
          for (int i = 0; i < 3; i++)
            if (r.node_id[i] == my_node_id() && r.store_no[i] == no) copy = i;
      } catch (const QVEx&) {
        continue;
      }
      if (copy < 0) {
        btlet_forget_gone(s);
        continue;
      }
      int major = -1;
      for (int i = 0; i < 3 && major < 0; i++)
        if (gsto_copy_state(r, i) == GCPY_MAJOR) major = i;
      if (copy != major) continue;
    }
    int n = btlet_sweep_gone(s);
    if (n) reg_sys_trace("BTIDX_PURGE", "store:%u gone entries removed at start:%d", no, n);
  }
}

void btidx_del_irow(Index* x, int slot, const BtLRow* e) {
  change_in_btlet(x, slot, e, [&](const Tablet& t, Store* s, uint32_t gsto) {
    if (!x->temp_type) write_btidx_undo(UT_BTIDX_DEL, gsto, x->key_types, key_n(x), e);
    return s ? btlet_delete(s, e, x->key_types, key_n(x)) : rfc_btlet_delete(t.node, t.store, e, x->key_types, key_n(x));
  });
}

std::vector<Tablet> pick_btlets(Index* x, int slot, const Key* low, const Key* high, int mode) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> g;
  {
    ReadList r(l);
    if (l->count > 0) {
      int start = range_search(l, low, x, true), end = range_search(l, high, x, false);
      for (int i = start; i <= end; i++) g.push_back(gsto_of(l, i));
    }
  }
  std::vector<Tablet> out;
  for (uint32_t n : g) out.push_back(copy_of(n, mode));
  return out;
}

std::vector<uint32_t> pick_btlet_gstos(Index* x, int slot, const Key* key, bool take_lock) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> g;
  {
    std::optional<ReadList> r;
    if (take_lock) r.emplace(l);
    if (l->count > 0) {
      if (key->count == 0) {
        for (int i = 0; i < l->count; i++) g.push_back(gsto_of(l, i));
      } else {
        int start = range_search(l, key, x, true);
        g.push_back(gsto_of(l, start));
        for (int i = start + 1; i < l->count && bound_right(key, item(l, i), x, false); i++) g.push_back(gsto_of(l, i));
      }
    }
  }
  return g;
}

std::vector<Tablet> pick_btlets(Index* x, int slot, const Key* key, int mode, bool take_lock) {
  std::vector<Tablet> out;
  for (uint32_t n : pick_btlet_gstos(x, slot, key, take_lock)) out.push_back(copy_of(n, mode));
  return out;
}

std::vector<Tablet> pick_btlets(Index* x, int slot, int mode) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> g;
  {
    ReadList r(l);
    for (int i = 0; i < l->count; i++) g.push_back(gsto_of(l, i));
  }
  std::vector<Tablet> out;
  for (uint32_t n : g) out.push_back(copy_of(n, mode));
  return out;
}

namespace {

constexpr const char* kind_name[] = {"btidx", "bmpidx", "iotidx", "ftidx", "rtidx"};
constexpr LetFamily kind_family[] = {LetFamily::btree, LetFamily::bitmap, LetFamily::iot, LetFamily::fulltext,
                                     LetFamily::rtree};
// Rounds of a load broken by a node failure while no death is being
// handled (a node not started yet): the open then fails, kept out of the
// catalog, and the next open tries again.
constexpr int OPEN_NODE_RETRIES = 3;
constexpr int OPEN_RETRY_MS = 100;
// Longest wait for the handling of node deaths before a new round.
constexpr int OPEN_DEATH_WAIT_MS = 60000;

// The cause of the failed loads since the last note_idx_open_failure(0):
// a cause that does not pass stays once met.
thread_local int open_fail_err = 0;

bool passing_cause(int e) { return e == err::NODE_FAILED || e == err::STORE_SWITCHING || e == err::NOT_MAJOR; }
void fail_cause(int e) {
  if (open_fail_err == 0 || passing_cause(open_fail_err)) open_fail_err = e;
}

// A descriptor read on this node.
void* local_let(int kind, uint32_t gsto, const Tablet& t, int n, bool first) {
  switch (kind) {
    case 0: return get_btlet_info(t.node, t.store, n);
    case 1: return get_bmplet_info(t.node, t.store, n);
    case 2: return iotlet_descriptor(t.store, gsto, n, first);
    case 3: return get_ftlet_info(t.node, t.store);
    default: return get_rtlet_info(t.node, t.store);
  }
}

// Fills the slot's list (latched X, empty) from its chain: the tablets of
// this node read here, the others' B-tree, bitmap, index-organised and
// full-text descriptors in one batch and R-tree ones one call each. False
// when an answer failed (the list is left empty).
bool load_lets(Index* x, BtletList* l, uint32_t head, int kind) {
  load_gstores(head);
  std::vector<uint32_t> chain;
  for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) chain.push_back(g);
  while (l->cap < static_cast<int>(chain.size())) {
    l->count = l->cap;  // grow() copies count items
    grow(x, l);
  }
  memset(l->items, 0, sizeof(Btlet*) * l->cap);
  l->count = static_cast<int>(chain.size());
  std::vector<LetFetch> far;
  std::vector<int> far_at;
  for (size_t i = 0; i < chain.size(); i++) {
    // A temporary store's record names its local store (major_of reads it).
    Tablet t = major_of(chain[i], false);
    if (t.node == 0) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
    if (t.node != my_node_id() && !x->temp_type) {
      if (kind == 4) {
        void* d = rfc_get_let_info(LetFamily::rtree, t.node, t.store, x->field_num);
        l->items[i] = copy_btlet(x, static_cast<const Btlet*>(d));
        mc_free(d);
        continue;
      }
      far.push_back(LetFetch{t.node, t.store, i == 0});
      far_at.push_back(static_cast<int>(i));
      continue;
    }
    void* d = local_let(kind, chain[i], t, x->field_num, i == 0);
    l->items[i] = copy_btlet(x, static_cast<const Btlet*>(d));
    mc_free(d);
  }
  if (far.empty()) return true;
  std::vector<void*> got(far.size(), nullptr);
  bool ok = true;
  try {
    rbc_get_lets(kind_family[kind], x->field_num, far.data(), static_cast<int>(far.size()), got.data());
    for (size_t k = 0; k < far.size(); k++) {
      if (!got[k]) {
        ok = false;
        continue;
      }
      l->items[far_at[k]] = copy_btlet(x, static_cast<const Btlet*>(got[k]));
    }
  } catch (...) {
    for (void* d : got)
      if (d) mc_free(d);
    throw;
  }
  for (void* d : got)
    if (d) mc_free(d);
  return ok;
}

// The slot's list from its store chain.
// kind: 0 B-tree, 1 bitmap, 2 index-organised, 3 full-text, 4 R-tree tablets.
int open_parti(Index* x, int slot, uint32_t head, int kind) {
  if (!x->btlets) {
    int n = slot_count(x);
    x->btlets = static_cast<BtletList*>(mc_alloc0(x->mem, sizeof(BtletList) * n));
    for (int i = 0; i < n; i++) pthread_rwlock_init(&x->btlets[i].lock, nullptr);
    std::lock_guard<std::mutex> g(open_mutex);
    open_indexes.push_back(x);
  }
  BtletList* l = slot_list(x, slot);
  WriteList w(l);
  free_items(l);
  l->head = head;
  if (!head) return 1;
  const char* name = kind_name[kind];
  int idx = static_cast<int>(x->index_id);
  for (int quiet_rounds = 0;;) {
    try {
      if (load_lets(x, l, head, kind)) return 1;
      free_items(l);
      // A tablet's node answered without its descriptor: nothing tells
      // whether the store is moving or lost, so the failure is not kept.
      fail_cause(err::NODE_FAILED);
      if (kind != 1) reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) load data failure", name, idx, slot);
      return 0;
    } catch (QVEx& e) {
      free_items(l);
      // A stop asked for while the server starts ends the retries: the
      // start-up stops at its step.
      if (e.err_no == err::NODE_FAILED && !start_up_stopping()) {
        bool dying = deading_num > 0;
        if (!dying && ++quiet_rounds > OPEN_NODE_RETRIES) {
          fail_cause(e.err_no);
          reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)", name, idx,
                        slot, e.err_no);
          return 0;
        }
        int waited = 0;
        do {
          std::this_thread::sleep_for(std::chrono::milliseconds(OPEN_RETRY_MS));
          waited += OPEN_RETRY_MS;
        } while (deading_num > 0 && waited < OPEN_DEATH_WAIT_MS && !start_up_stopping());
        reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d) goto retry", name,
                      idx, slot, e.err_no);
        continue;
      }
      fail_cause(e.err_no);
      reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)", name, idx, slot,
                    e.err_no);
      return 0;
    }
  }
}

}  // namespace

int open_btidx_parti(Index* x, int slot, uint32_t head) { return open_parti(x, slot, head, 0); }
int open_bmpidx_parti(Index* x, int slot, uint32_t head) { return open_parti(x, slot, head, 1); }
int open_iotidx_parti(Index* x, int slot, uint32_t head) { return open_parti(x, slot, head, 2); }
int open_ftidx_parti(Index* x, int slot, uint32_t head) { return open_parti(x, slot, head, 3); }
int open_rtlet_list(Index* x, int slot, uint32_t head) { return open_parti(x, slot, head, 4); }

bool idx_open_failure_transient() { return passing_cause(open_fail_err); }
void note_idx_open_failure(int err_no) {
  if (err_no == 0) open_fail_err = 0;
  else fail_cause(err_no);
}

void* let_info_at(LetFamily family, uint16_t node, uint32_t store, int key_n) {
  if (node != my_node_id()) return rfc_get_let_info(family, node, store, key_n);
  switch (family) {
    case LetFamily::bitmap: return get_bmplet_info(node, store, key_n);
    case LetFamily::fulltext: return get_ftlet_info(node, store);
    case LetFamily::rtree: return get_rtlet_info(node, store);
    default: return get_btlet_info(node, store, key_n);
  }
}

void close_btidx(Index* x) {
  {
    std::lock_guard<std::mutex> g(open_mutex);
    std::erase(open_indexes, x);
  }
  if (!x->btlets) return;
  for (int i = 0; i < slot_count(x); i++) {
    BtletList* l = &x->btlets[i];
    free_items(l);
    if (l->items) mc_free(l->items);
    pthread_rwlock_destroy(&l->lock);
  }
  mc_free(x->btlets);
  x->btlets = nullptr;
}

Index* find_open_btidx(uint32_t db, uint32_t table, uint32_t index) {
  std::lock_guard<std::mutex> g(open_mutex);
  for (Index* x : open_indexes)
    if (static_cast<uint32_t>(x->db_id) == db && static_cast<uint32_t>(x->table_id) == table &&
        static_cast<uint32_t>(x->index_id) == index)
      return x;
  return nullptr;
}

void add_new_split_btlet(Index* x, int slot, uint32_t g, const Btlet* d, const GStore& a, const GStore& b) {
  if (!announced_slot(x, slot)) return;
  if (!insert_split_item(x, slot, g, b.gsto_no, d)) return;
  cache_renew_gstore(a);
  cache_renew_gstore(b);
}

namespace {
void renew_rtlet_cover(Index* x, int slot, uint32_t g, Store* s);
}  // namespace

void split_tmp_tablet(Index* x, int slot, uint32_t g, TabletFamily family) {
  GStore* full = get_tmp_gstore(g);
  if (!full) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  uint32_t old_store = full->store_no[0];
  int kind = gsto_kind(*full);
  uint32_t head = slot_list(x, slot)->head;
  // The halves are written before anything is linked: a failure drops them
  // and leaves the full tablet as it was.
  uint32_t fresh = create_tmp_store(g, kind, 0, 0, -1)->store_no;
  GStore* b = nullptr;
  void* d = nullptr;
  try {
    b = create_tmp_gstore(full->obj_key, head, kind);
    GStore a = *full;
    a.store_no[0] = fresh;
    int n = family == TabletFamily::fulltext ? 0 : x->field_num;
    switch (family) {
      case TabletFamily::btree: d = split_btlet(old_store, a, *b, n, x->key_types); break;
      case TabletFamily::bitmap: d = split_bmplet(old_store, a, *b, n, x->key_types); break;
      case TabletFamily::fulltext: d = split_ftlet(old_store, a, *b, n, x->key_types); break;
      case TabletFamily::rtree: d = split_rtlet(old_store, a, *b); break;
    }
  } catch (...) {
    if (b) drop_tmp_gstores(b->gsto_no);
    drop_tmp_store(fresh);
    throw;
  }
  b->next_no = full->next_no;
  full->next_no = b->gsto_no;
  full->store_no[0] = fresh;
  if (!b->next_no)
    if (GStore* h = get_tmp_gstore(head)) h->link_no = b->gsto_no;
  insert_split_item(x, slot, g, b->gsto_no, static_cast<const Btlet*>(d));
  mc_free(d);
  if (family == TabletFamily::rtree)
    if (Store* fs = get_store(fresh)) renew_rtlet_cover(x, slot, g, fs);
  drop_tmp_store(old_store);
}

void add_new_split_bmplet(Index* x, int slot, uint32_t g, const Bmplet* d, const GStore& a, const GStore& b) {
  add_new_split_btlet(x, slot, g, reinterpret_cast<const Btlet*>(d), a, b);
}

void append_new_bmplet(Index* x, int slot, const Bmplet* d) { append_new_btlet(x, slot, reinterpret_cast<const Btlet*>(d)); }

void add_new_split_ftlet(Index* x, int slot, uint32_t g, const Ftlet* d, const GStore& a, const GStore& b) {
  add_new_split_btlet(x, slot, g, reinterpret_cast<const Btlet*>(d), a, b);
}

void append_new_ftlet(Index* x, int slot, const Ftlet* d) { append_new_btlet(x, slot, reinterpret_cast<const Btlet*>(d)); }

namespace {

// g's item takes the covering rectangle of its store s, read under the
// list's lock, so that an insert finishing meanwhile widens it afterwards.
void renew_rtlet_cover(Index* x, int slot, uint32_t g, Store* s) {
  BtletList* l = slot_list(x, slot);
  WriteList w(l);
  for (int i = 0; i < l->count; i++)
    if (gsto_of(l, i) == g) {
      Rtlet* f = get_rtlet_info(my_node_id(), store_number(s));
      reinterpret_cast<Rtlet*>(l->items[i])->cover = f->cover;
      mc_free(f);
    }
}

}  // namespace

void add_new_split_rtlet(Index* x, int slot, uint32_t g, const Rtlet* d, const GStore& a, const GStore& b) {
  if (!insert_split_item(x, slot, g, b.gsto_no, reinterpret_cast<const Btlet*>(d))) return;
  cache_renew_gstore(a);
  cache_renew_gstore(b);
  // g kept the first half.
  Store* s = nullptr;
  for (int i = 0; i < 3 && !s; i++)
    if (gsto_copy_state(a, i) == GCPY_MAJOR && a.node_id[i] == my_node_id()) s = get_store(a.store_no[i]);
  if (s) renew_rtlet_cover(x, slot, g, s);
}

void widen_open_rtlet(const Rtlet* d) {
  std::lock_guard<std::mutex> g(open_mutex);
  for (Index* x : open_indexes) {
    if (x->index_type != 1 || !x->btlets) continue;
    for (int slot = 0; slot < slot_count(x); slot++) {
      BtletList* l = &x->btlets[slot];
      WriteList w(l);
      for (int i = 0; i < l->count; i++)
        if (gsto_of(l, i) == d->gsto_no) {
          Rect& c = reinterpret_cast<Rtlet*>(l->items[i])->cover;
          c = rect_cover(c, d->cover);
        }
    }
  }
}

void append_new_rtlet(Index* x, int slot, const Rtlet* d) {
  if (!announced_slot(x, slot)) return;
  BtletList* l = slot_list(x, slot);
  WriteList w(l);
  for (int i = 0; i < l->count; i++)
    if (gsto_of(l, i) == d->gsto_no) return;
  grow(x, l);
  if (l->count) renew_gstore(gsto_of(l, l->count - 1));
  renew_gstore(d->gsto_no);
  auto* c = static_cast<uint8_t*>(mc_alloc(x->mem, sizeof(Rtlet)));
  memcpy(c, d, sizeof(Rtlet));
  l->items[l->count++] = reinterpret_cast<Btlet*>(c);
}

void append_new_btlet(Index* x, int slot, const Btlet* d) {
  if (!announced_slot(x, slot)) return;
  BtletList* l = slot_list(x, slot);
  WriteList w(l);
  uint32_t n = rd<uint32_t>(row_bytes(d));
  if (n == l->head || (l->count && gsto_of(l, l->count - 1) == n)) return;
  grow(x, l);
  if (l->count) renew_gstore(gsto_of(l, l->count - 1));
  renew_gstore(n);
  l->items[l->count++] = copy_btlet(x, d);
}

// ---- Bitmap indexes.

namespace {

const uint8_t* bmp_bytes(const BmpLRow* e) { return reinterpret_cast<const uint8_t*>(e); }

// The bitmap tablet calls rewrite the entry they get: each gets a copy.
std::vector<uint8_t> bmp_work(const BmpLRow* e) {
  const uint8_t* b = bmp_bytes(e);
  return std::vector<uint8_t>(b, b + row_len(b, BMP_LEAF_FORM));
}
BmpLRow* as_bmp(std::vector<uint8_t>& v) { return reinterpret_cast<BmpLRow*>(v.data()); }

void put_bmp_entry(Index* x, int slot, const BmpLRow* e) {
  uint32_t gsto, gen;
  uint64_t at = get_ins_bmplet(x, slot, e, gsto, gen, false);
  if (!x->temp_type) write_bmpidx_undo(UT_BMPIDX_INSERT, gsto, x->key_types, key_n(x), e);
  int splits = 0;
  for (int round = 0;; round++) {
    Tablet t = tablet_at(at);
    std::vector<uint8_t> w = bmp_work(e);
    int rc = t.node == my_node_id() ? bmplet_insert(local_store(t), as_bmp(w), x->key_types, key_n(x))
                                    : rfc_bmplet_insert(t.node, t.store, as_bmp(w), x->key_types, key_n(x));
    if (rc == 0) return;
    if (rc == err::DISK_SPACE && ++splits <= MAX_SPLITS) {
      // The undo item names the tablet routed first: its applier walks on
      // along the chain, where the split put the second half.
      split_full(x, slot, gsto, gen, true);
      at = get_ins_bmplet(x, slot, e, gsto, gen, false);
      continue;
    }
    if (rc == err::NOT_MAJOR && round < MAX_SPLITS) {
      at = get_ins_bmplet(x, slot, e, gsto, gen, true);
      continue;
    }
    printf("insert_bmpidx err_no=%d\r\n", rc);
    qv_raise(ERR_ERROR, rc);
  }
}

// A bit clearing waiting for the commit, in the transaction's memory context.
// `superseded`: a later insert of the same entry, whose command succeeded,
// keeps the bit (set at the commit, before the clearing runs).
struct BmpDelayDel {
  Index* x;
  BmpLRow* e;
  int slot;
  int32_t index_id;
  bool superseded;
  BmpDelayDel* chain;  // the next older clearing in the same bucket
};

// The transaction's deferred clearings by (index, row position), newest
// first in each bucket; grows by doubling. In the transaction's memory.
struct BmpPending {
  BmpDelayDel** buckets;
  uint32_t mask;
  uint32_t count;
};

uint32_t pending_hash(int32_t index_id, uint64_t pos) {
  uint64_t h = (pos ^ (uint64_t{static_cast<uint32_t>(index_id)} << 40)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

uint32_t pending_hash(const BmpDelayDel* d) { return pending_hash(d->index_id, lrow_pos(bmp_bytes(d->e))); }

// The table of ctl, made on first use. REQUIRES: ctl's operation mutex held.
BmpPending* pending_of(TransCtl* ctl, bool make) {
  void** at = trans_idx_pending(ctl);
  if (*at || !make) return static_cast<BmpPending*>(*at);
  MemCtx* mem = trans_mem(ctl);
  auto* p = static_cast<BmpPending*>(mc_alloc0(mem, sizeof(BmpPending)));
  p->mask = 63;
  p->buckets = static_cast<BmpDelayDel**>(mc_alloc0(mem, sizeof(BmpDelayDel*) * (p->mask + 1)));
  *at = p;
  return p;
}

// REQUIRES: ctl's operation mutex held.
void pending_add(TransCtl* ctl, BmpDelayDel* d) {
  BmpPending* p = pending_of(ctl, true);
  if (p->count >= 2 * (p->mask + 1)) {
    uint32_t mask = p->mask * 2 + 1;
    auto* nb = static_cast<BmpDelayDel**>(mc_alloc0(trans_mem(ctl), sizeof(BmpDelayDel*) * (mask + 1)));
    // Oldest first within each old bucket keeps every new bucket newest first.
    for (uint32_t b = 0; b <= p->mask; b++) {
      std::vector<BmpDelayDel*> run;
      for (BmpDelayDel* c = p->buckets[b]; c; c = c->chain) run.push_back(c);
      for (auto it = run.rbegin(); it != run.rend(); ++it) {
        BmpDelayDel*& head = nb[pending_hash(*it) & mask];
        (*it)->chain = head;
        head = *it;
      }
    }
    mc_free(p->buckets);
    p->buckets = nb;
    p->mask = mask;
  }
  BmpDelayDel*& head = p->buckets[pending_hash(d) & p->mask];
  d->chain = head;
  head = d;
  p->count++;
}

// The newest deferred clearing of exactly this entry (key and row position)
// in the slot, or null. REQUIRES: ctl's operation mutex held.
BmpDelayDel* pending_find(TransCtl* ctl, const Index* x, int slot, const BmpLRow* e) {
  BmpPending* p = pending_of(ctl, false);
  if (!p) return nullptr;
  const uint8_t* b = bmp_bytes(e);
  int len = row_len(b, BMP_LEAF_FORM);
  for (BmpDelayDel* c = p->buckets[pending_hash(x->index_id, lrow_pos(b)) & p->mask]; c; c = c->chain)
    if (c->index_id == x->index_id && c->slot == slot && row_len(bmp_bytes(c->e), BMP_LEAF_FORM) == len &&
        memcmp(bmp_bytes(c->e), b, static_cast<size_t>(len)) == 0)
      return c;
  return nullptr;
}

// Every deferred clearing runs at the commit, whatever idx_delay_del_limit
// says: a bit left set would make a scan return a deleted row.
void delay_del_bmpidx(void* data, bool) {
  auto* d = static_cast<BmpDelayDel*>(data);
  if (!d || !d->x || !d->e || d->superseded) return;
  PartiSetLock set_lock(d->x);
  bmpidx_del_irow(d->x, d->slot, d->e);
}

// Registered by an insert that found the clearing pending: handed to the
// commit only when its command succeeds, and run there before the clearing
// (the commit runs callbacks newest first).
void supersede_bmp_del(void* data, bool) { static_cast<BmpDelayDel*>(data)->superseded = true; }

void insert_bmp_entry(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  PartiSetLock set_lock(x);
  int slot = btidx_slot(x, rec, row);
  auto* e = reinterpret_cast<BmpLRow*>(make_entry(x, rec, row, pos, curr_mem(), BMP_LEAF_FORM));
  if (!e) return;
  try {
    // The row left this entry earlier in the transaction (A to B and back,
    // or a deletion and a new row at the same position): its bit is still
    // set, since the clearing waits for the commit. The clearing is dropped
    // instead of setting the bit again, and no undo is written: a rollback
    // must leave the bit that was there before.
    TransCtl* ctl = curr_thd()->curr_trans;
    BmpDelayDel* pending = nullptr;
    if (ctl) {
      MutexGuard g(trans_op_mutex(ctl));
      pending = pending_find(ctl, x, slot, e);
    }
    if (pending)
      cmd_idx_delay(supersede_bmp_del, pending);
    else
      put_bmp_entry(x, slot, e);
  } catch (...) {
    mc_free(e);
    throw;
  }
  mc_free(e);
}

void delete_bmp_entry(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  int slot;
  {
    PartiSetLock set_lock(x);
    slot = btidx_slot(x, rec, row);
  }
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  MemCtx* mem = trans_mem(ctl);
  BmpDelayDel* d;
  {
    MutexGuard g(trans_op_mutex(ctl));
    auto* e = reinterpret_cast<BmpLRow*>(make_entry(x, rec, row, pos, mem, BMP_LEAF_FORM));
    if (!e) return;
    d = static_cast<BmpDelayDel*>(mc_alloc0(mem, sizeof(BmpDelayDel)));
    *d = BmpDelayDel{x, e, slot, x->index_id, false, nullptr};
    pending_add(ctl, d);
  }
  cmd_idx_delay(delay_del_bmpidx, d);
}

}  // namespace

BmpLRow* make_bmp_irow(Index* x, const Record* rec, uint64_t pos, MemCtx* mem) {
  return reinterpret_cast<BmpLRow*>(make_entry(x, rec, nullptr, pos, mem, BMP_LEAF_FORM));
}
BmpLRow* make_bmp_irow(Index* x, const Row* row, uint64_t pos, MemCtx* mem) {
  return reinterpret_cast<BmpLRow*>(make_entry(x, nullptr, row, pos, mem, BMP_LEAF_FORM));
}

uint64_t get_ins_bmplet(Index* x, int slot, const BmpLRow* e, uint32_t& gsto, uint32_t& split, bool refresh) {
  BtletList* l = slot_list(x, slot);
  {
    ReadList r(l);
    if (l->count == 0) raise_unusable(x);
    gsto = gsto_of(l, l->count < 2 ? 0 : route(l, bmp_bytes(e), x, true, BMP_LEAF_FORM));
  }
  if (refresh) reget_gstore(gsto);
  uint16_t node;
  uint32_t store;
  get_major_info(gsto, node, store, split);
  return uint64_t{node} | uint64_t{store} << 32;
}

std::vector<Tablet> get_del_bmplets(Index* x, int slot, const BmpLRow* e, bool refresh,
                                    std::vector<uint32_t>* gstos) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> cand;
  {
    ReadList r(l);
    if (l->count > 0) {
      int first = route(l, bmp_bytes(e), x, true, BMP_LEAF_FORM);
      int last = route(l, bmp_bytes(e), x, false, BMP_LEAF_FORM);
      for (int i = first; i <= last; i++) cand.push_back(gsto_of(l, i));
    }
  }
  std::vector<Tablet> out;
  for (uint32_t g : cand) {
    out.push_back(major_of(g, refresh));
    if (gstos) gstos->push_back(g);
  }
  return out;
}

void insert_bmpidx(Index* x, const Record* rec, uint64_t pos) { insert_bmp_entry(x, rec, nullptr, pos); }
void insert_bmpidx(Index* x, const Row* row, uint64_t pos) { insert_bmp_entry(x, nullptr, row, pos); }
void delete_bmpidx(Index* x, const Record* rec, uint64_t pos) { delete_bmp_entry(x, rec, nullptr, pos); }
void delete_bmpidx(Index* x, const Row* row, uint64_t pos) { delete_bmp_entry(x, nullptr, row, pos); }

void bmpidx_del_irow(Index* x, int slot, const BmpLRow* e) {
  bool refresh = false;
  for (int round = 0;; round++) {
    std::vector<uint32_t> gstos;
    std::vector<Tablet> cand = get_del_bmplets(x, slot, e, refresh, &gstos);
    // One item for all: its applier sets the bit back in the last tablet
    // that may take it. The bit is cleared in every candidate, as a run's
    // entries may sit in two of them.
    if (!x->temp_type && !cand.empty()) write_bmpidx_undo(UT_BMPIDX_DEL, gstos[0], x->key_types, key_n(x), e);
    bool again = false;
    for (const Tablet& t : cand) {
      std::vector<uint8_t> w = bmp_work(e);
      int rc;
      if (t.node != my_node_id()) {
        if (!node_alive(t.node)) continue;
        rc = rfc_bmplet_delete(t.node, t.store, as_bmp(w), x->key_types, key_n(x));
      } else {
        Store* s = get_store(t.store);
        if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
        rc = bmplet_delete(s, as_bmp(w), x->key_types, key_n(x));
      }
      if (rc == err::NOT_MAJOR) {
        again = true;
        break;
      }
    }
    if (!again) return;
    refresh = true;
    if (round >= MAX_SPLITS) qv_raise(ERR_ERROR, err::NOT_MAJOR);
  }
}

// ---- Key checks.

namespace {

// Row positions of the live entries equal to the key in the picked
// tablets, in list order; with stop_at_own only those before own's last.
void gather(Index* x, const Key* key, long long own, bool stop_at_own, XVector1K<long long>& poss, int slot) {
  std::vector<Tablet> tabs = pick_btlets(x, slot, key, 0, true);
  // Entries of the own row's older keys may stand before its new one, in
  // an earlier tablet too: the positions before its last entry count.
  int kept = -1;
  for (size_t i = 0; i < tabs.size(); i++) {
    const Tablet& t = tabs[i];
    long long stop = stop_at_own ? own : -1;
    bool met = t.node != my_node_id()
                   ? rpc_get_bt_rowposs1(t.node, t.store, key, key->count, stop, poss)
                   : btlet_get_rowposs(local_store(t), const_cast<Key*>(key), key->count, stop, poss) != 0;
    if (met && stop_at_own) kept = poss.count;
  }
  if (kept >= 0) poss.count = kept;
}

// Computed keys of rows whose major copy is on another node: each row is
// judged here on its images fetched from there, and counted when its latest
// image or the version this transaction sees holds the key. Where the local
// check waits for a writer still open, this one counts the row: a change
// that is not committed yet never lets a duplicate in.
int check_remote_ukey(uint32_t g, XVector1K<long long>& poss, int from, int to, const RowKeyTest& test) {
  int count = 0;
  for (int i = from; i < to; i++) {
    RowPos at = unpack_row_pos(poss[i]);
    for (bool visible : {false, true}) {
      QVVar cell{};
      bool hit = false;
      try {
        copy_heap_major_row(g, at.blk, at.slot, &cell, visible);
        if (var_present(&cell)) {
          const Row* r = static_cast<const Row*>(var_bytes(&cell));
          hit = !(srow_head(row_srow(r)) & SROW_DELETED) && test.holds(test.ctx, r) != 0;
        }
      } catch (...) {
        var_release(&cell);
        throw;
      }
      var_release(&cell);
      if (hit) {
        count++;
        break;
      }
    }
  }
  return count;
}

// Live rows holding the key over the positions, one run per global store;
// rows judged by test when given (a unique check of computed keys).
int check_runs(XVector1K<long long>& poss, const Key* key, const int* cols, bool fkey, const RowKeyTest* test) {
  if (poss.count == 0) return 0;
  sort_rowpos_tab(poss);
  distinct_rowpos_tab(poss);
  int sum = 0;
  for (int i = 0; i < poss.count;) {
    uint32_t g = static_cast<uint32_t>(static_cast<uint64_t>(poss[i]) >> 32);
    int j = i;
    while (j < poss.count && static_cast<uint32_t>(static_cast<uint64_t>(poss[j]) >> 32) == g) j++;
    // Computed keys are judged here; column keys wherever the rows live.
    if (!test) {
      sum += heap_major_check_key(g, poss, i, j, key, cols, fkey);
    } else {
      Tablet t = major_of(g, false);
      sum += t.node == my_node_id() ? heap_check_ukey(local_store(t), poss, i, j, *test)
                                    : check_remote_ukey(g, poss, i, j, *test);
    }
    if (fkey && sum) break;
    i = j;
  }
  return sum;
}

// The slot of a bare key: routable when the key starts with every partition
// and subpartition key column (clip_flag) and holds their values. -1 when
// no partition holds it and missing_ok, else 1142.
int key_slot(Index* x, const Key* key, bool missing_ok = false) {
  if (!x->parti_type) return 0;
  const IdxPartiHooks& h = g_idx_parti_hooks;
  int parts = x->parti_key_num, subs_keys = x->subparti_type ? x->subparti_key_num : 0;
  if (!x->clip_flag || !h.key_parti_no || !h.key_subparti_no || key->count < parts + subs_keys)
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int p = h.key_parti_no(x, key);
  if ((p < 0 || p >= x->parti_num) && missing_ok) return -1;
  if (p < 0 || p >= x->parti_num) qv_raise(ERR_ERROR, err::NO_PARTI);
  int subs = x->subparti_num > 0 ? x->subparti_num : 1, sp = 0;
  if (x->subparti_type) {
    sp = h.key_subparti_no(x, key);
    if (sp < 0 || sp >= subs) qv_raise(ERR_ERROR, err::NO_SUBPARTI);
  }
  return p * subs + sp;
}

// slot: the key's partition slot when the caller knows it, else -1.
int check_key(Index* x, const Key* key, const int* cols, long long own, bool fkey, int slot) {
  if (!x->valid) raise_unusable(x);
  // The partition set stays as it is while the slot's list is read.
  PartiSetLock set_lock(x);
  if (slot < 0) {
    // A partition an automatically partitioned table has not gained yet
    // holds no row: the key is not taken there (nor referable).
    bool missing_ok = !fkey && x->is_local && x->table && x->table->AUTO_PARTI_TYPE;
    slot = key_slot(x, key, missing_ok);
    if (slot < 0) return 0;
  }
  BtletList* l = slot_list(x, slot);
  {
    ReadList r(l);
    if (l->count == 0) raise_unusable(x);
  }
  XVector1K<long long> poss;
  int found;
  try {
    gather(x, key, own, !fkey, poss, slot);
    ComputedKeyTest computed{x, key};
    RowKeyTest test{row_holds_computed_key, &computed};
    found = check_runs(poss, key, cols, fkey, !fkey && has_func_key(x) ? &test : nullptr);
  } catch (...) {
    poss.clear();
    throw;
  }
  poss.clear();
  return found;
}

int record_slot(Index* x, const Record* rec) {
  PartiSetLock set_lock(x);
  return btidx_slot(x, rec, nullptr);
}

}  // namespace

int btidx_check_unique(Index* x, const Key* key, const int* cols, long long own) {
  return check_key(x, key, cols, own, false, -1);
}

int btidx_check_unique(Index* x, const Record* rec, const int* key_cols, const int* cols, int count) {
  if (!x->valid) raise_unusable(x);
  bool computed = has_func_key(x);
  Key* k = nullptr;
  if (computed) {
    // The record's key as the index computes it; a NULL first key is
    // held by no other row.
    BtLRow* e = make_irow(x, rec, nullptr, 0, curr_mem());
    if (!e) return 0;
    try {
      k = entry_key(x, row_bytes(e), curr_mem());
    } catch (...) {
      mc_free(e);
      throw;
    }
    mc_free(e);
  } else {
    k = record_key(x, rec, key_cols, count, curr_mem());
  }
  int r;
  try {
    r = check_key(x, k, cols, -1, false, record_slot(x, rec));
  } catch (...) {
    if (computed) free_entry_key(k);
    else mc_free(k);
    throw;
  }
  if (computed) free_entry_key(k);
  else mc_free(k);
  return r;
}

int btidx_check_fkey(Index* x, const Key* key, const int* cols) { return check_key(x, key, cols, -1, true, -1); }

int btidx_check_fkey(Index* x, const Record* rec, const int* key_cols, const int* cols, int count) {
  if (!x->valid) raise_unusable(x);
  Key* k = record_key(x, rec, key_cols, count, curr_mem());
  int r;
  try {
    r = check_key(x, k, cols, -1, true, record_slot(x, rec));
  } catch (...) {
    mc_free(k);
    throw;
  }
  mc_free(k);
  return r;
}

// ---- Build: the entries of every row are made first, sorted by slot,
// key and row position, and then stored in that order. Into an empty slot
// (a new or truncated index) they are bulk-loaded: leaves filled left to
// right, the upper levels built from the leaf separators, a new tablet
// appended to the slot's chain once g_chunk_size x 3 / 5 bytes went to the
// current one; else each is inserted by a descent. Only an entry whose key
// equals the one before it can meet an earlier row's key, so the unique
// check looks at those alone. A table above g_btidx_serial_rows rows is read
// by para_eje_seqscan_num sources, each sorting its own run and copying it
// into its order; the runs are cut into as many key ranges, each merged and
// loaded into tablets of its own by a thread (one merge feeding the
// ordinary load when a slot holds entries already). Entries carry an abbreviation of
// their first key (integers, printable texts) so that sorts and the merge
// seldom read them; finished tablets are written out while the load goes on.
// The builder's thread stops the build on a kill of its statement.

int64_t g_btidx_serial_rows = 1048575;

namespace {

// Abbreviation of an entry's first key column, kept in the entry record so
// that most comparisons of a sort or merge never touch the entry itself.
enum : uint8_t { AB_NONE = 0, AB_EXACT = 1, AB_PREFIX = 2 };

struct BuildEntry {
  int slot;
  uint8_t abbrev = AB_NONE;  // AB_EXACT: k0 orders as the column; AB_PREFIX: (k0, k1) as its start
  uint16_t len = 0;          // the entry's length
  BtLRow* e;
  uint64_t k0 = 0, k1 = 0;
};

uint16_t entry_len(const BtLRow* e, RowForm f) { return static_cast<uint16_t>(row_len(row_bytes(e), f)); }

// The width of an ascending integer key type whose columns order as their
// values, 0 for others.
int int_key_width(uint8_t type) {
  switch (type) {
    case TYPE_TINYINT: return 1;
    case TYPE_SMALLINT: return 2;
    case TYPE_INTEGER: return 4;
    case TYPE_BIGINT: return 8;
    default: return 0;
  }
}

// Whether an ascending key type compares as text in the thread's collation.
bool text_key(uint8_t type) {
  if (type & 0x80) return false;
  TType* t = type < SYS_DTYPE_SLOTS ? sys_dtypes[type] : nullptr;
  return t && t->compare == str_cmp;
}

// Gives the entries whose first key column is present an abbreviation where
// its type allows one. Runs on the thread that sorts them (its collation).
void abbreviate_keys(std::vector<BuildEntry>& entries, const uint8_t* types, int n) {
  if (n <= 0) return;
  int width = int_key_width(types[0]);
  bool text = !width && text_key(types[0]);
  if (!width && !text) return;
  const CharSet* cs = charcoll::thd_cset();
  if (text && !text_images_usable(cs)) return;
  for (BuildEntry& b : entries) {
    int len;
    const uint8_t* p = row_col(row_bytes(b.e), LEAF_FORM, n, 0, len);
    if (!p) continue;
    if (text) {
      if (text_sort_images(cs, p, len, b.k0, b.k1)) b.abbrev = AB_PREFIX;
      continue;
    }
    if (len != width) continue;
    int64_t v;
    switch (width) {
      case 1: v = static_cast<int8_t>(*p); break;
      case 2: { int16_t w; memcpy(&w, p, 2); v = w; break; }
      case 4: { int32_t w; memcpy(&w, p, 4); v = w; break; }
      default: memcpy(&v, p, 8); break;
    }
    b.k0 = static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
    b.abbrev = AB_EXACT;
  }
}

// The build order: slot, key, row position.
struct EntryOrder {
  const uint8_t* types;
  int n;
  RowForm f;
  int key(const BuildEntry& a, const BuildEntry& b) const {
    if (a.abbrev && a.abbrev == b.abbrev) {
      if (a.k0 != b.k0) return a.k0 < b.k0 ? -1 : 1;
      if (a.k1 != b.k1) return a.k1 < b.k1 ? -1 : 1;
      if (n == 1 && a.abbrev == AB_EXACT) return 0;
    }
    return cmp_rows(row_bytes(a.e), f, row_bytes(b.e), f, types, n);
  }
  bool operator()(const BuildEntry& a, const BuildEntry& b) const {
    if (a.slot != b.slot) return a.slot < b.slot;
    int c = key(a, b);
    if (c) return c < 0;
    return lrow_pos(row_bytes(a.e)) < lrow_pos(row_bytes(b.e));
  }
};

// Entries a consumer will read soon: fetched ahead (they lie scattered).
inline void prefetch_entry(const BuildEntry& b) { __builtin_prefetch(b.e); }
constexpr size_t kPrefetchAhead = 8;

// The table's stores to read: every slot's chain, or one slot's.
std::vector<uint32_t> table_stores(Table* t, int only_slot) {
  int slots = t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  std::vector<uint32_t> out;
  for (int sl = 0; sl < slots; sl++) {
    if (only_slot >= 0 && sl != only_slot) continue;
    uint32_t head = t->slot_gstores ? t->slot_gstores[sl] : t->first_gstore;
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) out.push_back(g);
  }
  return out;
}

// Calls fn(row, position) for each row the current transaction sees in
// blocks first..last of the store g (last -1: up to its last block). stop
// (when set) ends the walk early.
template <class Fn>
void walk_store_rows(uint32_t g, Fn&& fn, const std::atomic<bool>* stop = nullptr, int first = 0, int last = -1,
                     bool current = false) {
  QVVar cell{};
  try {
    Store* s = local_store(major_of(g, false));
    if (last < 0 || last > store_hot_blk(s)) last = store_hot_blk(s);
    std::vector<bool> rows;
    for (int blk = first; blk <= last; blk++) {
      if (stop && stop->load(std::memory_order_relaxed)) break;
      int count;
      {
        BuffLatch b(latch_store_blk(s, blk, LOCK_S), REUSE_LAST);
        if (blk_kind(b.get()->block) != HEAP_BLK_KIND) continue;
        count = blk_count(b.get()->block);
        rows.assign(static_cast<size_t>(count), false);
        for (int i = 0; i < count; i++) rows[i] = !(bt::slot_word(b.get()->block, i) & (SLOT_DELETED | SLOT_OV));
      }
      for (int i = 0; i < count; i++) {
        if (!rows[i]) continue;
        if (current) copy_ai_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(i), &cell);
        else copy_vi_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(i), &cell);
        if (!var_present(&cell)) continue;
        uint64_t pos = uint64_t{g} << 32 | static_cast<uint64_t>(blk & 0xFFFF) << 16 | static_cast<uint64_t>(i);
        fn(static_cast<const Row*>(var_bytes(&cell)), pos);
      }
    }
  } catch (...) {
    var_release(&cell);
    throw;
  }
  var_release(&cell);
}

// Asks for huge pages over the whole 2 MB pages of [p, p + n): a build
// touches gigabytes of fresh memory once, and small-page faults cost more
// than the sort.
void advise_huge(void* p, size_t n) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// Entry memory of a build: blocks filled in turn, freed whole.
struct BuildMem {
  static constexpr size_t kBlock = size_t{16} << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint8_t* at = nullptr;
  size_t left = 0;
  void* alloc(int n) {
    size_t need = (static_cast<size_t>(n) + 7) & ~size_t{7};
    if (need > left) {
      QV_ASSERT(need <= kBlock);
      blocks.emplace_back(new uint8_t[kBlock]);
      at = blocks.back().get();
      left = kBlock;
      advise_huge(at, kBlock);
    }
    void* out = at;
    at += need;
    left -= need;
    return out;
  }
};

// Sizes a run for `n` entries, on huge pages.
void reserve_run(std::vector<BuildEntry>& run, size_t n) {
  run.reserve(n);
  advise_huge(run.data(), run.capacity() * sizeof(BuildEntry));
}

// Copies a sorted run's entries into fresh memory in their order, so that
// the merge reads each run front to back; the old memory is freed.
void compact_run(std::vector<BuildEntry>& run, BuildMem& mem) {
  BuildMem fresh;
  for (size_t i = 0; i < run.size(); i++) {
    if (i + kPrefetchAhead < run.size()) prefetch_entry(run[i + kPrefetchAhead]);
    int len = row_len(row_bytes(run[i].e), LEAF_FORM);
    void* e = fresh.alloc(len);
    memcpy(e, run[i].e, static_cast<size_t>(len));
    run[i].e = static_cast<BtLRow*>(e);
  }
  mem = std::move(fresh);
}

// The entries (in form f) of the rows the current transaction sees in
// blocks first..last of the store g (last -1: up to its last block), in mem;
// appended to out. stop (when set) ends the scan early.
void gather_store(Index* x, uint32_t g, std::vector<BuildEntry>& out, RowForm f, BuildMem& mem,
                  const std::atomic<bool>* stop = nullptr, int first = 0, int last = -1) {
  walk_store_rows(
      g,
      [&](const Row* row, uint64_t pos) {
        auto* e = reinterpret_cast<BtLRow*>(make_entry_with(x, nullptr, row, pos, f, [&](int n) { return mem.alloc(n); }));
        if (e) out.push_back(BuildEntry{btidx_slot(x, nullptr, row), AB_NONE, entry_len(e, f), e});
      },
      stop, first, last);
}


// The row slots (live or not) of the stores, counted until above limit; -1
// when a store's major copy is on another node (its blocks are not read here).
int64_t row_slots(const std::vector<uint32_t>& stores, int64_t limit = INT64_MAX) {
  int64_t rows = 0;
  for (uint32_t g : stores) {
    Tablet t = major_of(g, false);
    if (t.node != my_node_id()) return -1;
    Store* s = local_store(t);
    int last = store_hot_blk(s);
    for (int blk = 0; blk <= last; blk++) {
      BuffLatch b(latch_store_blk(s, blk, LOCK_S), REUSE_LAST);
      if (blk_kind(b.get()->block) != HEAP_BLK_KIND) continue;
      rows += blk_count(b.get()->block);
      if (rows > limit) return rows;
    }
  }
  return rows;
}

// A killed transaction or cancelled statement on the builder's thread.
constexpr int32_t kIntrKill = 101;
bool build_interrupted(const Thd* owner) { return __atomic_load_n(&owner->intr_code, __ATOMIC_ACQUIRE) == kIntrKill; }

// The entries (in form f) of the rows the table's source scan hands an index
// build (build_takes_row) in its stores (one partition slot only when
// only_slot >= 0), each made in the memory alloc gives; appended to out. A
// killed statement ends the walk.
template <class Alloc>
void gather_entries(Index* x, int only_slot, std::vector<BuildEntry>& out, RowForm f, Alloc&& alloc) {
  if (!g_table_source.scan_table) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  const Thd* me = curr_thd();
  uint32_t seen = 0;
  g_table_source.scan_table(x->table, only_slot, has_func_key(x), [&](const SourceRow& r) {
    if ((seen++ & 4095) == 0 && build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
    if (!build_takes_row(r)) return;
    auto* e = reinterpret_cast<BtLRow*>(make_entry_with(x, nullptr, r.row, r.pos, f, alloc));
    if (e) out.push_back(BuildEntry{btidx_slot(x, nullptr, r.row), AB_NONE, entry_len(e, f), e});
  });
}

// A share of a store for a source: blocks first..last.
struct ScanUnit {
  uint32_t g;
  int first, last;
};

// The stores cut into units of an eighth of a chunk's blocks (at least 4).
std::vector<ScanUnit> scan_units(const std::vector<uint32_t>& stores) {
  int step = std::max(4, blks_per_chunk() / 8);
  std::vector<ScanUnit> out;
  for (uint32_t g : stores) {
    int last = store_hot_blk(local_store(major_of(g, false)));
    for (int b = 0; b <= last; b += step) out.push_back(ScanUnit{g, b, std::min(last, b + step - 1)});
  }
  return out;
}

// Raises the worst failure of the parts, if any failed.
template <class Parts>
void raise_worst(const Parts& parts, Thd* me) {
  std::vector<const BuildFailure*> f;
  for (const auto& p : parts) f.push_back(&p->fail);
  if (const BuildFailure* w = worst_failure(f)) w->raise(me);
}

// One source of a parallel build: takes units from the shared cursor,
// reads them under the statement's transaction and collation and sorts its
// run.
struct Source {
  Index* x;
  TransCtl* trans;
  CharSet* cset;
  const std::vector<ScanUnit>* units;
  std::atomic<size_t>* next;
  std::atomic<bool>* stop;
  size_t expect;  // entries the run is sized for
  BuildMem mem;
  std::vector<BuildEntry> run;
  BuildFailure fail;
};

// A build thread under the statement's transaction and collation while it
// lives; the thread's own ones are put back at its end.
class AsStatement {
 public:
  AsStatement(TransCtl* trans, CharSet* cset) : thd_(curr_thd()), own_(thd_->curr_trans), own_cset_(thd_->cset) {
    thd_->curr_trans = trans;
    thd_->cset = cset;
  }
  AsStatement(const AsStatement&) = delete;
  AsStatement& operator=(const AsStatement&) = delete;
  ~AsStatement() {
    thd_->curr_trans = own_;
    thd_->cset = own_cset_;
  }

 private:
  Thd* thd_;
  TransCtl* own_;
  CharSet* own_cset_;
};

void source_body(void* arg) {
  auto* src = static_cast<Source*>(arg);
  Thd* thd = curr_thd();
  AsStatement as(src->trans, src->cset);
  try {
    reserve_run(src->run, src->expect);
    for (;;) {
      size_t k = src->next->fetch_add(1);
      if (k >= src->units->size() || src->stop->load()) break;
      const ScanUnit& u = (*src->units)[k];
      gather_store(src->x, u.g, src->run, LEAF_FORM, src->mem, src->stop, u.first, u.last);
    }
    if (!src->stop->load()) {
      abbreviate_keys(src->run, src->x->key_types, src->x->field_num);
      std::sort(src->run.begin(), src->run.end(), EntryOrder{src->x->key_types, src->x->field_num, LEAF_FORM});
      compact_run(src->run, src->mem);
    }
  } catch (QVEx&) {
    src->fail.capture(thd);
    src->stop->store(true);
  }
}

// Runs body on a thread of its own for each part (a record with a `fail`
// and a `stop` pointing at stop), the builder's thread watching for a kill
// or cancel of the statement meanwhile, which sets stop; unstarted(part)
// takes a part no thread could be started for. Raises ABORT after a kill,
// else the worst failure of the parts.
template <class Part, class Unstarted>
void run_part_threads(std::vector<std::unique_ptr<Part>>& parts, void (*body)(void*), std::atomic<bool>& stop,
                      Unstarted unstarted) {
  Thd* me = curr_thd();
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::vector<std::thread> threads;
  threads.reserve(parts.size());
  for (auto& part : parts) {
    Part* p = part.get();
    try {
      {
        std::lock_guard<std::mutex> g(m);
        running++;
      }
      threads.emplace_back([p, body, &m, &cv, &running] {
        if (!run_with_thd(body, p)) {
          p->fail.no_thd();
          p->stop->store(true);
        }
        std::lock_guard<std::mutex> g(m);
        running--;
        cv.notify_all();
      });
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> g(m);
      running--;
      unstarted(*p);
    }
  }
  bool killed = false;
  {
    std::unique_lock<std::mutex> g(m);
    while (running > 0) {
      cv.wait_for(g, std::chrono::milliseconds(20));
      if (!killed && build_interrupted(me)) {
        killed = true;
        stop.store(true);
      }
    }
  }
  for (std::thread& t : threads) t.join();
  if (killed || build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
  raise_worst(parts, me);
}

// Reads the stores (about `rows` row slots) by `degree` sources; their
// sorted runs in sources. The builder's thread watches for a kill or cancel
// of the statement meanwhile and stops the sources at their next block.
void run_sources(Index* x, const std::vector<uint32_t>& stores, int degree, int64_t rows,
                 std::vector<std::unique_ptr<Source>>& sources) {
  std::vector<ScanUnit> units = scan_units(stores);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  Thd* me = curr_thd();
  size_t expect = static_cast<size_t>(rows / degree + rows / (4 * degree) + 64);
  for (int i = 0; i < degree; i++)
    sources.push_back(
        std::unique_ptr<Source>(new Source{x, me->curr_trans, me->cset, &units, &next, &stop, expect, {}, {}, {}}));
  run_part_threads(sources, source_body, stop, [](Source& src) { src.run.clear(); });  // the others take its share
}

// A part of a sorted run: entries [b, e).
struct Span {
  const BuildEntry* b;
  const BuildEntry* e;
  size_t size() const { return static_cast<size_t>(e - b); }
};

Span whole(const std::vector<BuildEntry>& run) { return Span{run.data(), run.data() + run.size()}; }

// The merge of sorted runs, smallest first.
class RunMerge {
 public:
  RunMerge(std::vector<Span> runs, EntryOrder order) : runs_(std::move(runs)), order_(order) {
    for (size_t i = 0; i < runs_.size(); i++)
      if (runs_[i].b != runs_[i].e) heap_.push_back(static_cast<int>(i));
    std::make_heap(heap_.begin(), heap_.end(), greater());
  }
  const BuildEntry* next() {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), greater());
    int r = heap_.back();
    Span& s = runs_[r];
    const BuildEntry* out = s.b++;
    if (s.size() > kPrefetchAhead) prefetch_entry(s.b[kPrefetchAhead]);
    if (s.b != s.e)
      std::push_heap(heap_.begin(), heap_.end(), greater());
    else
      heap_.pop_back();
    return out;
  }

 private:
  struct Greater {
    const RunMerge* m;
    bool operator()(int a, int b) const { return m->order_(*m->runs_[b].b, *m->runs_[a].b); }
  };
  Greater greater() const { return Greater{this}; }
  std::vector<Span> runs_;
  EntryOrder order_;
  std::vector<int> heap_;
};

// Runs the merge on a thread of its own (in the builder's collation), a few
// batches ahead of the load; the end of the merge or of the feed (its
// destructor) ends the thread. Without a thread the merge runs inline.
class MergeFeed {
 public:
  MergeFeed(RunMerge& merge, CharSet* cset) : merge_(merge), cset_(cset) {
    try {
      thread_ = std::thread([this] {
        if (!run_with_thd(body, this)) {
          std::lock_guard<std::mutex> g(m_);
          failed_ = done_ = true;
          cv_.notify_all();
        }
      });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  MergeFeed(const MergeFeed&) = delete;
  MergeFeed& operator=(const MergeFeed&) = delete;
  ~MergeFeed() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  const BuildEntry* next() {
    if (inline_) return merge_.next();
    if (pos_ < cur_.size()) return cur_[pos_++];
    {
      std::unique_lock<std::mutex> g(m_);
      cv_.wait(g, [this] { return !full_.empty() || done_; });
      if (failed_) qv_raise(ERR_ERROR, err::MEM_ALLOC);
      if (full_.empty()) return nullptr;
      cur_ = std::move(full_.front());
      full_.pop_front();
      cv_.notify_all();
    }
    pos_ = 0;
    return cur_[pos_++];
  }

 private:
  static constexpr size_t kBatch = 4096, kDepth = 4;
  static void body(void* arg) {
    auto* f = static_cast<MergeFeed*>(arg);
    curr_thd()->cset = f->cset_;
    for (;;) {
      std::vector<const BuildEntry*> batch;
      bool last = false;
      try {
        batch.reserve(kBatch);
        while (batch.size() < kBatch) {
          const BuildEntry* b = f->merge_.next();
          if (!b) {
            last = true;
            break;
          }
          batch.push_back(b);
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(f->m_);
        f->failed_ = f->done_ = true;
        f->cv_.notify_all();
        return;
      }
      std::unique_lock<std::mutex> g(f->m_);
      f->cv_.wait(g, [f] { return f->stop_ || f->full_.size() < kDepth; });
      if (f->stop_) return;
      try {
        if (!batch.empty()) f->full_.push_back(std::move(batch));
      } catch (const std::bad_alloc&) {
        f->failed_ = true;
        last = true;
      }
      if (last) f->done_ = true;
      f->cv_.notify_all();
      if (last) return;
    }
  }
  RunMerge& merge_;
  CharSet* cset_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<const BuildEntry*>> full_;
  std::vector<const BuildEntry*> cur_;
  size_t pos_ = 0;
  bool inline_ = false, stop_ = false, done_ = false, failed_ = false;
  std::thread thread_;
};

// Writes the blocks of finished tablets on a thread of its own while the
// build goes on, so that the checkpoint after the build finds them clean.
// The page images are in the redo log already; a failed write leaves the
// block dirty for the checkpoint.
class TabletWriter {
 public:
  TabletWriter() = default;
  TabletWriter(const TabletWriter&) = delete;
  TabletWriter& operator=(const TabletWriter&) = delete;
  ~TabletWriter() { finish(); }
  void add(const Store* s) {
    std::lock_guard<std::mutex> g(m_);
    if (!started_) {
      started_ = true;
      try {
        thread_ = std::thread([this] { run_with_thd(body, this); });
      } catch (const std::system_error&) {
        return;  // the checkpoint writes them
      }
    }
    try {
      queue_.push_back(Chunk{store_space(s), store_chunk(s)});
    } catch (const std::bad_alloc&) {
      return;
    }
    cv_.notify_one();
  }
  void finish() {
    {
      std::lock_guard<std::mutex> g(m_);
      end_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Chunk {
    int space, chunk;
  };
  static void body(void* arg) {
    auto* w = static_cast<TabletWriter*>(arg);
    for (;;) {
      Chunk c;
      {
        std::unique_lock<std::mutex> g(w->m_);
        w->cv_.wait(g, [w] { return w->end_ || !w->queue_.empty(); });
        if (w->queue_.empty()) return;
        c = w->queue_.front();
        w->queue_.pop_front();
      }
      try {
        flush_store_buffs(c.space, c.chunk);
      } catch (QVEx&) {
        // left dirty for the checkpoint
      }
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  bool started_ = false, end_ = false;
  std::thread thread_;
};

// The bulk load of one slot's sorted entries into its tablet chain.
struct SlotLoad {
  Index* x = nullptr;
  int slot = -1;
  uint32_t head = 0, gsto = 0;  // the slot's chain and its current tablet
  BtLoad L{};
  bool open = false;
  int64_t sent = 0;             // bytes given to the current tablet
  int64_t rows = 0;             // entries of the slot
  TabletWriter* writer = nullptr;
  void* pipe = nullptr;  // the build stream when the tablet's major copy is on another node
  uint16_t node = 0;     // that node
  int64_t piped = 0;     // entries sent on the stream
  std::mutex* append_mu = nullptr;  // taken for an append while other slots load beside this one
};

// Whether the slot holds one tablet without entries (its only entry the
// minus-infinity one): a new or truncated index. A tablet whose major copy
// is on another node is asked there for its live entries.
bool slot_empty(Index* x, int slot, uint32_t& gsto) {
  if (x->temp_type) return false;
  BtletList* l = slot_list(x, slot);
  {
    ReadList r(l);
    if (l->count != 1) return false;
    gsto = gsto_of(l, 0);
  }
  Tablet t = major_of(gsto, false);
  if (t.node != my_node_id())
    return g_remote.rpc_build_let_begin && g_remote.rfc_check_btlet &&
           rfc_check_btlet(t.node, t.store, x->key_types, static_cast<uint8_t>(x->field_num)) == 0;
  Store* s = get_store(t.store);
  return s && btlet_get_irow_num(s) <= 1;
}

void load_row(SlotLoad& d, const uint8_t* e, int len) {
  if (d.pipe) {
    rpc_build_let_row(d.pipe, LetFamily::btree, e, len);
    d.piped++;
  } else {
    btlet_load_row(d.L, e, len);
  }
}

// The tablet is loaded here when its major copy is, else its entries are
// streamed to the copy's node, which builds it.
void load_open(SlotLoad& d, uint32_t gsto, bool first) {
  Tablet t = major_of(gsto, false);
  if (t.node == my_node_id()) {
    btlet_load_begin(d.L, local_store(t), d.x->field_num, true);
  } else {
    if (!g_remote.rpc_build_let_begin) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    d.pipe = rpc_build_let_begin(LetFamily::btree, t.node, t.store, d.x->field_num, true);
    d.node = t.node;
    d.piped = 0;
  }
  d.open = true;
  d.gsto = gsto;
  d.sent = 0;
  if (first) {
    // The first tablet starts with the minus-infinity entry.
    uint8_t mi[LEAF_MINUS_INF_LEN] = {};
    lrow_set_pos(mi, NO_ROW);
    wr<int16_t>(mi + LEAF_FORM.len_at, static_cast<int16_t>(LEAF_MINUS_INF_LEN));
    load_row(d, mi, LEAF_MINUS_INF_LEN);
    d.sent += LEAF_MINUS_INF_LEN + 4;
  }
}

void load_close(SlotLoad& d) {
  if (!d.open) return;
  d.open = false;
  if (d.pipe) {
    void* p = d.pipe;
    d.pipe = nullptr;
    rpc_build_let_end(p);  // frees the stream, raised or not
    reg_sys_trace("BldStream", "tablet(gno:%u) built on node %d, index entries: %ld", d.gsto, d.node,
                  static_cast<long>(d.piped));
    return;
  }
  btlet_load_end(d.L);
  if (d.writer) d.writer->add(d.L.s);
}

void load_abort(SlotLoad& d) {
  if (d.pipe) {
    rpc_build_let_abort(d.pipe);
    d.pipe = nullptr;
  } else if (d.open) {
    btlet_load_abort(d.L);
  }
  d.open = false;
}

void load_put(SlotLoad& d, const BtLRow* e) {
  int len = row_len(row_bytes(e), LEAF_FORM);
  int64_t limit = static_cast<int64_t>(g_chunk_size) * 3 / 5;
  if (d.sent + len + 4 > limit && d.sent > LEAF_MINUS_INF_LEN + 4) {
    load_close(d);
    uint32_t g;
    {
      std::unique_lock<std::mutex> appending;
      if (d.append_mu) appending = std::unique_lock<std::mutex>(*d.append_mu);
      GStore rec{};
      g = append_gstore(d.head, d.gsto, &rec);
      if (!g || g == d.gsto) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      Btlet* desc = make_btlet(e, g, d.x->field_num);
      try {
        append_new_btlet(d.x, d.slot, desc);
        rnt_append_btlet(static_cast<uint32_t>(d.x->db_id), static_cast<uint32_t>(d.x->table_id),
                         static_cast<uint32_t>(d.x->index_id), d.slot, desc);
      } catch (...) {
        mc_free(desc);
        throw;
      }
      mc_free(desc);
    }
    load_open(d, g, false);
  }
  load_row(d, row_bytes(e), len);
  d.sent += len + 4;
  d.rows++;
}

// Whether any key column of the entry is NULL (such keys never collide).
bool has_null_col(const Index* x, const BuildEntry& b) {
  for (int j = 0; j < x->field_num; j++)
    if (row_off(row_bytes(b.e), LEAF_FORM, j) <= 0) return true;
  return false;
}

// Stores the merged entries slot by slot; a unique index over two equal keys
// raises 12.
//
// A global partitioned index built at degree d > 0 (batch) takes its slots
// in batches of d and traces the end of each, the slots before it stored.
template <class Next>
void store_sorted(Index* x, EntryOrder order, bool report, Next next, int batch = 0) {
  bool unique = x->is_unique || x->is_primary;
  bool global = x->parti_type && !x->is_local;
  TabletWriter writer;
  SlotLoad d;
  d.x = x;
  d.writer = &writer;
  bool bulk = false;
  auto finish_slot = [&] {
    if (bulk) load_close(d);
    if (report && d.slot >= 0 && d.rows > 0) {
      const char* tn = x->table && x->table->name ? x->table->name : "";
      const char* in = x->index_name ? x->index_name : "";
      printf("%s.%s(part:%d) built,index rows: %ld\r\n", tn, in, d.slot, static_cast<long>(d.rows));
      fflush(stdout);  // the console line is seen as the build ends, not at the stop
      reg_sys_trace(global ? "BUILD_GIDX" : "BUILD_LIDX", "%s.%s(part:%d) built,index rows: %ld", tn, in, d.slot,
                    static_cast<long>(d.rows));
    }
  };
  int batched = 0;  // slots before it are in batches traced
  auto batches_to = [&](int slot) {
    if (!global || batch <= 0) return;
    int n = slot_count(x);
    while (batched < n && (slot >= n || batched + batch <= slot)) {
      batched = std::min(batched + batch, n);
      reg_sys_trace("BldGIdx", "build global parti index suffix:%d", batched);
    }
  };
  Thd* me = curr_thd();
  int64_t seen = 0;
  try {
    const BuildEntry* prev = nullptr;
    for (const BuildEntry* b = next(); b; prev = b, b = next()) {
      if ((seen++ & 4095) == 0 && build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
      if (b->slot != d.slot) {
        finish_slot();
        batches_to(b->slot);
        d.slot = b->slot;
        d.rows = 0;
        uint32_t g;
        bulk = slot_empty(x, b->slot, g);
        if (bulk) {
          d.head = slot_list(x, b->slot)->head;
          if (!d.head) d.head = g;
          load_open(d, g, true);
        }
        prev = nullptr;
      }
      bool same = prev && order.key(*prev, *b) == 0;
      if (bulk) {
        if (unique && same && !has_null_col(x, *b)) qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
        load_put(d, b->e);
        continue;
      }
      put_entry(x, b->slot, b->e, "ERR_NO=%d\r\n");
      d.rows++;
      if (unique && same) {
        x->valid = true;
        try {
          check_inserted(x, nullptr, lrow_pos(row_bytes(b->e)), b->slot, b->e);
        } catch (...) {
          x->valid = false;
          throw;
        }
        x->valid = false;
      }
    }
    finish_slot();
    batches_to(INT32_MAX);
  } catch (...) {
    load_abort(d);
    throw;
  }
}


// ---- Slots side by side: sorted runs that fall into several empty slots
// (a build over stores on several nodes, most tablets' major copies on
// other nodes, streamed there) are stored up to `degree` slots at once, a
// thread each merging its slot's parts of the runs; appends of further
// tablets take one mutex. The slots go in batches of `degree` by slot
// number, each batch's lines printed once it is stored.

struct SlotJob {
  Index* x;
  EntryOrder order;
  TransCtl* trans;
  CharSet* cset;
  int slot;
  uint32_t head, gsto;  // the slot's chain and its empty tablet
  std::vector<Span> spans;
  std::atomic<bool>* stop;
  std::mutex* append_mu;
  TabletWriter* writer;
  int64_t rows = 0;
  BuildFailure fail;
};

// Loads the job's slot: its merged spans into the slot's empty tablet and
// those appended after it. Raises 12 for equal keys of a unique index.
void load_slot(SlotJob& j, SlotLoad& d) {
  bool unique = j.x->is_unique || j.x->is_primary;
  load_open(d, j.gsto, true);
  RunMerge merge(j.spans, j.order);
  const BuildEntry* prev = nullptr;
  for (const BuildEntry* b = merge.next(); b; prev = b, b = merge.next()) {
    if ((d.rows & 4095) == 0 && j.stop->load(std::memory_order_relaxed)) return load_abort(d);
    if (unique && prev && j.order.key(*prev, *b) == 0 && !has_null_col(j.x, *b))
      qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
    load_put(d, b->e);
  }
  load_close(d);
  j.rows = d.rows;
}

void slot_job_body(void* arg) {
  auto* j = static_cast<SlotJob*>(arg);
  Thd* thd = curr_thd();
  AsStatement as(j->trans, j->cset);
  SlotLoad d;
  d.x = j->x;
  d.slot = j->slot;
  d.head = j->head;
  d.writer = j->writer;
  d.append_mu = j->append_mu;
  // A slot whose turn comes after another one failed is left alone.
  if (!j->stop->load()) {
    try {
      load_slot(*j, d);
    } catch (QVEx&) {
      load_abort(d);
      j->fail.capture(thd);
      j->stop->store(true);
    }
  }
}

// Stores the runs (each sorted in the build order) slot by slot as above.
// False (nothing stored) when fewer than two slots have entries or one of
// them holds entries already.
bool store_slots(Index* x, EntryOrder order, const std::vector<Span>& runs, int degree) {
  if (x->temp_type || degree < 2) return false;
  // Each run's part of each slot.
  std::vector<std::pair<int, std::vector<Span>>> parts;
  for (const Span& r : runs)
    for (const BuildEntry* b = r.b; b != r.e;) {
      int slot = b->slot;
      const BuildEntry* e = std::upper_bound(b, r.e, slot, [](int s, const BuildEntry& v) { return s < v.slot; });
      auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == slot; });
      if (it == parts.end()) it = parts.insert(parts.end(), {slot, {}});
      it->second.push_back(Span{b, e});
      b = e;
    }
  if (parts.size() < 2) return false;
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Thd* me = curr_thd();
  std::atomic<bool> stop{false};
  std::mutex append_mu;
  TabletWriter writer;
  std::vector<std::unique_ptr<SlotJob>> jobs;
  for (auto& [slot, spans] : parts) {
    uint32_t g;
    if (!slot_empty(x, slot, g)) return false;
    uint32_t head = slot_list(x, slot)->head;
    jobs.push_back(std::unique_ptr<SlotJob>(new SlotJob{x, order, me->curr_trans, me->cset, slot, head ? head : g, g,
                                                        std::move(spans), &stop, &append_mu, &writer, 0, {}}));
  }
  bool global = x->parti_type && !x->is_local;
  const char* tn = x->table && x->table->name ? x->table->name : "";
  const char* in = x->index_name ? x->index_name : "";
  int n = slot_count(x);
  size_t next = 0;
  for (int first = 0; first < n; first += degree) {
    std::vector<std::unique_ptr<SlotJob>> batch;
    while (next < jobs.size() && jobs[next]->slot < first + degree) batch.push_back(std::move(jobs[next++]));
    run_part_threads(batch, slot_job_body, stop, [&stop](SlotJob& j) {
      j.fail.no_thd();
      stop.store(true);
    });
    for (const auto& j : batch) {
      if (j->rows <= 0) continue;
      printf("%s.%s(part:%d) built,index rows: %ld\r\n", tn, in, j->slot, static_cast<long>(j->rows));
      fflush(stdout);
      reg_sys_trace(global ? "BUILD_GIDX" : "BUILD_LIDX", "%s.%s(part:%d) built,index rows: %ld", tn, in, j->slot,
                    static_cast<long>(j->rows));
    }
    if (global) reg_sys_trace("BldGIdx", "build global parti index suffix:%d", std::min(first + degree, n));
  }
  writer.finish();
  return true;
}

// ---- Parallel load: the runs are cut into key ranges, each merged and
// loaded into tablets of its own by a thread; the builder's thread creates
// the tablets' stores and list items in key order as each range is merged.

// (slot, key) order without the row position: equal keys never lie on two
// sides of a cut, so the unique check of a range sees all of them.
struct SlotKeyLess {
  EntryOrder order;
  bool operator()(const BuildEntry& a, const BuildEntry& b) const {
    if (a.slot != b.slot) return a.slot < b.slot;
    return order.key(a, b) < 0;
  }
};

// The runs cut into at most `parts` key ranges of about the same size, by
// splitter keys taken from evenly spaced samples of the runs; an entry equal
// to a splitter starts the splitter's range.
std::vector<std::vector<Span>> key_ranges(const std::vector<Span>& runs, EntryOrder order, int parts) {
  SlotKeyLess less{order};
  size_t total = 0;
  for (const Span& r : runs) total += r.size();
  std::vector<BuildEntry> samples;
  constexpr size_t kSamplesPerPart = 128;
  for (const Span& r : runs) {
    if (!r.size()) continue;
    size_t want = std::min(r.size(), kSamplesPerPart * static_cast<size_t>(parts) * r.size() / total + 1);
    for (size_t i = 0; i < want; i++) samples.push_back(r.b[i * r.size() / want]);
  }
  std::sort(samples.begin(), samples.end(), less);
  std::vector<const BuildEntry*> splitters;
  for (int j = 1; j < parts && !samples.empty(); j++) {
    const BuildEntry* s = &samples[static_cast<size_t>(j) * samples.size() / static_cast<size_t>(parts)];
    if (splitters.empty() || less(*splitters.back(), *s)) splitters.push_back(s);
  }
  std::vector<std::vector<Span>> out(splitters.size() + 1);
  for (const Span& r : runs) {
    const BuildEntry* at = r.b;
    for (size_t j = 0; j <= splitters.size(); j++) {
      const BuildEntry* end = j < splitters.size() ? std::lower_bound(at, r.e, *splitters[j], less) : r.e;
      if (end != at) out[j].push_back(Span{at, end});
      at = end;
    }
  }
  return out;
}

// Where the tablets of the sorted entries m[begin, end) of one slot start
// (indexes after begin), the first tablet holding `sent` bytes already: a new
// one once g_chunk_size x 3 / 5 bytes went to the current one.
void tablet_cuts(const std::vector<const BuildEntry*>& m, size_t begin, size_t end, int64_t sent,
                 std::vector<size_t>& out) {
  int64_t limit = static_cast<int64_t>(g_chunk_size) * 3 / 5;
  for (size_t i = begin; i < end; i++) {
    int len = m[i]->len;
    if (sent + len + 4 > limit && sent > LEAF_MINUS_INF_LEN + 4) {
      out.push_back(i);
      sent = 0;
    }
    sent += len + 4;
  }
}

// The shared state of the range threads and the builder.
struct RangeControl {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  int running = 0;
};

// One key range: merged and checked, then (once the builder gave it its
// tablets) loaded.
struct RangeLoad {
  Index* x;
  EntryOrder order;
  CharSet* cset;
  bool unique;
  std::vector<Span> spans;
  RangeControl* ctl;
  TabletWriter* writer;
  // The merge: the entries in order, cut into slot segments.
  struct Seg {
    int slot;
    size_t begin, end;
    std::vector<size_t> cuts;       // as the slot's start
    std::vector<size_t> cuts_cont;  // first segment only: as the continuation of the slot
  };
  std::vector<const BuildEntry*> merged;
  std::vector<Seg> segs;
  bool merged_done = false;
  // The tablets, from the builder: each from its begin to the next's.
  struct Tab {
    uint32_t gsto;
    size_t begin;
    bool first;  // the slot's first tablet: starts with the minimal boundary row
  };
  std::vector<Tab> tabs;
  bool tabs_given = false;
  BuildFailure fail;
};

// Merges the range, the unique check included; its slot segments and
// their tablet cuts.
void range_merge(RangeLoad& r) {
  size_t total = 0;
  for (const Span& s : r.spans) total += s.size();
  r.merged.reserve(total);
  advise_huge(r.merged.data(), r.merged.capacity() * sizeof(const BuildEntry*));
  RunMerge merge(r.spans, r.order);
  const BuildEntry* prev = nullptr;
  for (const BuildEntry* b = merge.next(); b; prev = b, b = merge.next()) {
    if ((r.merged.size() & 4095) == 0 && r.ctl->stop.load(std::memory_order_relaxed)) return;
    if (!prev || prev->slot != b->slot) {
      if (!r.segs.empty()) r.segs.back().end = r.merged.size();
      r.segs.push_back(RangeLoad::Seg{b->slot, r.merged.size(), 0, {}, {}});
    } else if (r.unique && r.order.key(*prev, *b) == 0 && !has_null_col(r.x, *b)) {
      qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
    }
    r.merged.push_back(b);
  }
  if (!r.segs.empty()) r.segs.back().end = r.merged.size();
  for (size_t i = 0; i < r.segs.size(); i++) {
    RangeLoad::Seg& s = r.segs[i];
    tablet_cuts(r.merged, s.begin, s.end, LEAF_MINUS_INF_LEN + 4, s.cuts);
    if (i == 0) tablet_cuts(r.merged, s.begin, s.end, 0, s.cuts_cont);
  }
}

// Loads the range's entries into the tablets the builder gave it.
void range_store(RangeLoad& r) {
  SlotLoad d;
  d.x = r.x;
  d.writer = r.writer;
  try {
    for (size_t t = 0; t < r.tabs.size(); t++) {
      const RangeLoad::Tab& tab = r.tabs[t];
      size_t end = t + 1 < r.tabs.size() ? r.tabs[t + 1].begin : r.merged.size();
      load_open(d, tab.gsto, tab.first);
      for (size_t i = tab.begin; i < end; i++) {
        if ((i & 4095) == 0 && r.ctl->stop.load(std::memory_order_relaxed)) {
          load_abort(d);
          return;
        }
        if (i + kPrefetchAhead < end) prefetch_entry(*r.merged[i + kPrefetchAhead]);
        const BuildEntry* b = r.merged[i];
        btlet_load_row(d.L, row_bytes(b->e), b->len);
      }
      load_close(d);
    }
  } catch (...) {
    load_abort(d);
    throw;
  }
}

void range_body(void* arg) {
  auto* r = static_cast<RangeLoad*>(arg);
  Thd* thd = curr_thd();
  CharSet* own_cset = thd->cset;
  thd->cset = r->cset;
  try {
    range_merge(*r);
    bool go;
    {
      std::unique_lock<std::mutex> g(r->ctl->m);
      r->merged_done = true;
      r->ctl->cv.notify_all();
      r->ctl->cv.wait(g, [r] { return r->tabs_given || r->ctl->stop.load(); });
      go = !r->ctl->stop.load();
    }
    if (go) range_store(*r);
  } catch (QVEx&) {
    r->fail.capture(thd);
    std::lock_guard<std::mutex> g(r->ctl->m);
    r->ctl->stop.store(true);
    r->ctl->cv.notify_all();
  }
  thd->cset = own_cset;
}

// A slot of the build: its chain and current last tablet, whether a range
// loads into it yet, its entries.
struct SlotChain {
  uint32_t head = 0, tail = 0;
  bool started = false;
  int64_t rows = 0;
};

// The tablets of range r, in key order: a slot's existing empty tablet for
// its first entries, else a store appended to the slot's chain with its
// first entry as low boundary and its list item.
void give_tablets(Index* x, RangeLoad& r, std::vector<std::pair<int, SlotChain>>& slots) {
  for (size_t i = 0; i < r.segs.size(); i++) {
    RangeLoad::Seg& s = r.segs[i];
    auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& p) { return p.first == s.slot; });
    QV_ASSERT(it != slots.end());
    SlotChain& c = it->second;
    auto append = [&](size_t at) {
      GStore rec{};
      uint32_t g = append_gstore(c.head, c.tail, &rec);
      if (!g || g == c.tail) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      Btlet* desc = make_btlet(r.merged[at]->e, g, x->field_num);
      try {
        append_new_btlet(x, s.slot, desc);
      } catch (...) {
        mc_free(desc);
        throw;
      }
      mc_free(desc);
      c.tail = g;
      r.tabs.push_back(RangeLoad::Tab{g, at, false});
    };
    const std::vector<size_t>* cuts = &s.cuts;
    if (!c.started) {
      c.started = true;
      r.tabs.push_back(RangeLoad::Tab{c.tail, s.begin, true});
    } else {
      QV_ASSERT(i == 0);
      cuts = &s.cuts_cont;
      append(s.begin);
    }
    for (size_t at : *cuts) append(at);
    c.rows += static_cast<int64_t>(s.end - s.begin);
  }
}

// The distinct slots of the runs, each with its empty tablet; false when a
// slot holds entries already (the entries are then inserted one by one).
bool empty_slots(Index* x, const std::vector<Span>& runs, std::vector<std::pair<int, SlotChain>>& out) {
  for (const Span& r : runs)
    for (const BuildEntry* b = r.b; b != r.e;) {
      int slot = b->slot;
      if (std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == slot; }) == out.end()) {
        uint32_t g;
        if (!slot_empty(x, slot, g)) return false;
        SlotChain c;
        c.head = slot_list(x, slot)->head;
        if (!c.head) c.head = g;
        c.tail = g;
        out.emplace_back(slot, c);
      }
      b = std::upper_bound(b, r.e, slot, [](int s, const BuildEntry& e) { return s < e.slot; });
    }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

// Loads the sorted runs into empty slots by up to `degree` threads, one key
// range each. False (nothing done) when a slot is not empty or no thread
// could be started.
bool load_ranges(Index* x, const std::vector<Span>& runs, EntryOrder order, int degree) {
  std::vector<std::pair<int, SlotChain>> slots;
  if (!empty_slots(x, runs, slots)) return false;
  Thd* me = curr_thd();
  bool unique = x->is_unique || x->is_primary;
  std::vector<std::vector<Span>> parts = key_ranges(runs, order, degree);
  RangeControl ctl;
  TabletWriter writer;
  std::vector<std::unique_ptr<RangeLoad>> ranges;
  for (auto& p : parts)
    ranges.push_back(std::unique_ptr<RangeLoad>(
        new RangeLoad{x, order, me->cset, unique, std::move(p), &ctl, &writer, {}, {}, false, {}, false, {}}));
  std::vector<std::thread> threads;
  threads.reserve(ranges.size());
  bool started = true;
  for (auto& rp : ranges) {
    RangeLoad* r = rp.get();
    try {
      {
        std::lock_guard<std::mutex> g(ctl.m);
        ctl.running++;
      }
      threads.emplace_back([r, &ctl] {
        if (!run_with_thd(range_body, r)) {
          r->fail.no_thd();
          ctl.stop.store(true);
        }
        std::lock_guard<std::mutex> g(ctl.m);
        ctl.running--;
        ctl.cv.notify_all();
      });
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> g(ctl.m);
      ctl.running--;
      started = false;
      break;
    }
  }
  auto stop_all = [&] {
    std::lock_guard<std::mutex> g(ctl.m);
    ctl.stop.store(true);
    ctl.cv.notify_all();
  };
  auto join_all = [&] {
    std::unique_lock<std::mutex> g(ctl.m);
    while (ctl.running > 0) {
      ctl.cv.wait_for(g, std::chrono::milliseconds(20));
      if (build_interrupted(me)) {
        ctl.stop.store(true);
        ctl.cv.notify_all();
      }
    }
    g.unlock();
    for (std::thread& t : threads) t.join();
  };
  if (!started) {
    stop_all();
    join_all();
    raise_worst(ranges, me);
    return false;
  }
  try {
    // Tablets in key order, each range's once it is merged; the loads
    // start when every store is there (a store's append takes several times
    // longer while loads write).
    for (auto& rp : ranges) {
      RangeLoad* r = rp.get();
      {
        std::unique_lock<std::mutex> g(ctl.m);
        while (!r->merged_done && !ctl.stop.load() && ctl.running > 0) {
          ctl.cv.wait_for(g, std::chrono::milliseconds(20));
          if (build_interrupted(me)) ctl.stop.store(true), ctl.cv.notify_all();
        }
        if (!r->merged_done || ctl.stop.load()) break;
      }
      give_tablets(x, *r, slots);
    }
    std::lock_guard<std::mutex> g(ctl.m);
    for (auto& r : ranges) r->tabs_given = true;
    ctl.cv.notify_all();
  } catch (...) {
    stop_all();
    join_all();
    throw;
  }
  join_all();
  if (build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
  raise_worst(ranges, me);
  if (ctl.stop.load()) qv_raise(ERR_ABORT, err::ABORT);
  writer.finish();
  const char* tn = x->table && x->table->name ? x->table->name : "";
  const char* in = x->index_name ? x->index_name : "";
  for (const auto& [slot, c] : slots) {
    if (c.rows <= 0) continue;
    printf("%s.%s(part:%d) built,index rows: %ld\r\n", tn, in, slot, static_cast<long>(c.rows));
    fflush(stdout);
    reg_sys_trace("BUILD_LIDX", "%s.%s(part:%d) built,index rows: %ld", tn, in, slot, static_cast<long>(c.rows));
  }
  return true;
}

}  // namespace

void BuildFailure::capture(const Thd* thd) {
  failed = true;
  err_level = thd->err_level;
  err_no = thd->err_no;
  err_code = thd->err_code;
  memcpy(err_text, thd->err_text, sizeof err_text);
}

void BuildFailure::no_thd() {
  failed = true;
  err_level = ERR_ERROR;
  err_no = err::MEM_ALLOC;
}

void BuildFailure::raise(Thd* me) const {
  if (err_text[0]) {
    me->err_level = err_level;
    me->err_no = err_no;
    me->err_code = err_code;
    memcpy(me->err_text, err_text, sizeof me->err_text);
    qv_raise0();
  }
  qv_raise(err_level > 0 ? err_level : ERR_ERROR, err_no ? err_no : err::NO_SUPPORT);
}

const BuildFailure* worst_failure(const std::vector<const BuildFailure*>& parts) {
  const BuildFailure* w = nullptr;
  for (const BuildFailure* f : parts)
    if (f && f->failed && (!w || f->err_level > w->err_level)) w = f;
  return w;
}

KeyPickNet g_key_pick_net;

namespace {

// A record of the columns another node sent alone, each at its column's
// place: what an entry is made from.
class SentRecord {
 public:
  // Columns [0, m) name the places of the values fill takes.
  SentRecord(const Table* t, const int* columns, int m) : n_(t->field_num) {
    for (int j = 0; j < m; j++) n_ = std::max(n_, columns[j] + 1);
    cells_.resize(sizeof(Record) / sizeof(QVVar) + 2 + static_cast<size_t>(n_));
    rec()->count = static_cast<int16_t>(n_);
  }
  Record* fill(const int* columns, int m, const QVVar* vals) {
    for (int j = 0; j < m; j++) rec()->cells[columns[j]] = vals[j];
    return rec();
  }

 private:
  Record* rec() { return reinterpret_cast<Record*>(cells_.data()); }
  int n_;
  std::vector<QVVar> cells_;
};

struct KeyStreams {
  std::vector<void*> v;
  ~KeyStreams() {
    for (void* s : v)
      if (s) g_key_pick_net.abort(s);
  }
};

// The entries (in form f) of a build over a table with stores on other
// nodes: every other node reads and sorts the keys of its stores and sends
// them back on one stream, all streams asked for before this node walks its
// own stores, so that the nodes sort at once. Only table slot only_slot
// when it is 0 or more. An entry's slot is its store's; a global
// partitioned index has its partition key columns sent beside the keys and
// routes by them. False (nothing gathered) when every store is here, or the
// index has computed keys. run_ends (when given) gets the end of this node's
// entries in out, then of each stream's.
template <class Alloc>
bool gather_from_nodes(Index* x, int only_slot, std::vector<BuildEntry>& out, RowForm f, Alloc&& alloc,
                       std::vector<size_t>* run_ends = nullptr) {
  Table* t = x->table;
  if (!g_key_pick_net.open || x->temp_type || has_func_key(x)) return false;
  bool global = x->parti_type && !x->is_local;
  int slots = t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  if (x->parti_type && !global && slots != x->parti_num * (x->subparti_num > 0 ? x->subparti_num : 1)) return false;
  struct Here {
    uint32_t g;
    int slot;
  };
  struct NodeStores {
    uint16_t node;
    std::vector<uint32_t> stores;
  };
  std::vector<Here> here;
  std::vector<NodeStores> far;
  std::vector<std::pair<uint32_t, int>> slot_of;  // (global store, table slot), sorted
  for (int sl = 0; sl < slots; sl++) {
    if (only_slot >= 0 && sl != only_slot) continue;
    uint32_t head = t->slot_gstores ? t->slot_gstores[sl] : t->first_gstore;
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
      Tablet m = major_of(g, false);
      slot_of.emplace_back(g, sl);
      if (m.node == my_node_id()) {
        here.push_back(Here{g, sl});
        continue;
      }
      auto it = std::find_if(far.begin(), far.end(), [&](const NodeStores& n) { return n.node == m.node; });
      if (it == far.end()) it = far.insert(far.end(), NodeStores{m.node, {}});
      it->stores.push_back(m.store);
    }
  }
  if (far.empty()) return false;
  std::sort(slot_of.begin(), slot_of.end());
  // The key columns, then (global index) the partition and subpartition key
  // columns no key element reads. Each node sorts ascending by the type ids
  // alone; the builder sorts again.
  int k = x->field_num;
  std::vector<int> columns;
  std::vector<uint8_t> types;
  for (int j = 0; j < k; j++) {
    columns.push_back(x->keys[j].field_no);
    types.push_back(static_cast<uint8_t>(x->key_types[j] & 0x7F));
  }
  if (global) {
    auto extra = [&](const int16_t* cols, int n) {
      for (int i = 0; i < n; i++)
        if (std::find(columns.begin(), columns.end(), cols[i]) == columns.end()) {
          columns.push_back(cols[i]);
          types.push_back(static_cast<uint8_t>(t->fields[cols[i]].type->type_id & 0x7F));
        }
    };
    extra(x->parti_keys, x->parti_key_num);
    if (x->subparti_type) extra(x->subparti_keys, x->subparti_key_num);
  }
  int m = static_cast<int>(columns.size());
  if (m > KEY_PICK_COLUMNS_MAX) return false;
  KeyStreams streams;
  for (const NodeStores& n : far)
    streams.v.push_back(g_key_pick_net.open(n.node, t, m, columns.data(), types.data(), n.stores.data(),
                                            static_cast<int>(n.stores.size())));
  auto slot_of_pos = [&](uint64_t pos) {
    auto g = static_cast<uint32_t>(pos >> 32);
    auto it = std::lower_bound(slot_of.begin(), slot_of.end(), std::make_pair(g, INT32_MIN));
    if (it == slot_of.end() || it->first != g) qv_raise(ERR_ERROR, err::RFC_ARG);  // not a store asked for
    return x->parti_type ? it->second : 0;
  };
  for (const Here& h : here)
    walk_store_rows(h.g, [&](const Row* row, uint64_t pos) {
      auto* e = reinterpret_cast<BtLRow*>(make_entry_with(x, nullptr, row, pos, f, alloc));
      if (e) out.push_back(BuildEntry{global ? btidx_slot(x, nullptr, row) : (x->parti_type ? h.slot : 0), AB_NONE,
                                      entry_len(e, f), e});
    });
  if (run_ends) run_ends->push_back(out.size());
  SentRecord sent(t, columns.data(), m);
  const Thd* me = curr_thd();
  uint32_t seen = 0;
  for (void*& stream : streams.v) {
    const QVVar* vals;
    int64_t pos;
    while (g_key_pick_net.next(stream, vals, pos)) {
      if ((seen++ & 4095) == 0 && build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
      Record* rec = sent.fill(columns.data(), m, vals);
      auto* e = reinterpret_cast<BtLRow*>(make_entry_with(x, rec, nullptr, static_cast<uint64_t>(pos), f, alloc));
      if (e)
        out.push_back(BuildEntry{global ? btidx_slot(x, rec, nullptr) : slot_of_pos(static_cast<uint64_t>(pos)),
                                 AB_NONE, entry_len(e, f), e});
    }
    stream = nullptr;  // ended by its last next
    if (run_ends) run_ends->push_back(out.size());
  }
  return true;
}

// The gathered entries as sorted runs for a merge: this node's part sorted
// whole; each stream (in key order, every slot mixed) cut into one span per
// slot by a stable counting sort, a span sorted only when its sender's order
// is not the build's (a descending key, another collation, equal keys out of
// position order).
std::vector<Span> sorted_runs(Index* x, EntryOrder order, std::vector<BuildEntry>& entries,
                              const std::vector<size_t>& run_ends) {
  abbreviate_keys(entries, x->key_types, x->field_num);
  std::vector<Span> runs;
  std::vector<BuildEntry> held;
  std::vector<size_t> at;
  size_t b = 0;
  for (size_t r = 0; r < run_ends.size(); b = run_ends[r++]) {
    size_t e = run_ends[r];
    if (e == b) continue;
    BuildEntry* first = entries.data() + b;
    if (r == 0) {
      std::sort(first, first + (e - b), order);
      runs.push_back(Span{first, first + (e - b)});
      continue;
    }
    int top = 0;
    for (size_t i = b; i < e; i++) top = std::max(top, entries[i].slot);
    at.assign(static_cast<size_t>(top) + 2, 0);
    for (size_t i = b; i < e; i++) at[static_cast<size_t>(entries[i].slot) + 1]++;
    for (size_t s = 1; s < at.size(); s++) at[s] += at[s - 1];
    held.assign(entries.begin() + static_cast<std::ptrdiff_t>(b), entries.begin() + static_cast<std::ptrdiff_t>(e));
    std::vector<size_t> put(at.begin(), at.end() - 1);
    for (const BuildEntry& h : held) first[put[static_cast<size_t>(h.slot)]++] = h;
    for (size_t s = 0; s + 1 < at.size(); s++) {
      Span sp{first + at[s], first + at[s + 1]};
      if (!sp.size()) continue;
      if (!std::is_sorted(sp.b, sp.e, order)) std::sort(first + at[s], first + at[s + 1], order);
      runs.push_back(sp);
    }
  }
  return runs;
}

// Sorts the entries and stores them slot by slot (store_sorted).
void sort_and_store(Index* x, EntryOrder order, std::vector<BuildEntry>& entries, bool report, int batch = 0) {
  abbreviate_keys(entries, x->key_types, x->field_num);
  std::sort(entries.begin(), entries.end(), order);
  size_t i = 0;
  store_sorted(
      x, order, report,
      [&]() -> const BuildEntry* {
        if (i >= entries.size()) return nullptr;
        if (i + kPrefetchAhead < entries.size()) prefetch_entry(entries[i + kPrefetchAhead]);
        return &entries[i++];
      },
      batch);
}

}  // namespace

void visit_table_rows(Table* t, int only_slot, const std::function<void(const Row*, uint64_t)>& fn) {
  if (!g_table_source.scan_table) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  g_table_source.scan_table(t, only_slot, true, [&](const SourceRow& r) {
    if (build_takes_row(r)) fn(r.row, r.pos);
  });
}

void visit_store_rows(const std::vector<uint32_t>& stores, const std::function<void(const Row*, uint64_t)>& fn) {
  for (uint32_t g : stores) walk_store_rows(g, fn);
}

void build_btree_index(Index* x, int only_slot, int scans, int degree_of_slots) {
  QV_ASSERT(x->table);
  x->valid = false;
  EntryOrder order{x->key_types, x->field_num, LEAF_FORM};
  std::vector<uint32_t> stores = table_stores(x->table, only_slot);
  int degree = std::min(scans > 0 ? scans : g_para_eje_seqscan_num, 64);
  // -1 when stores lie on other nodes: the build by local sources reads
  // local blocks, so each other node then reads and sorts its own.
  int64_t rows = row_slots(stores);
  if (rows < 0 && only_slot < 0 && x->parti_type && g_btidx_build_net.coordinate &&
      g_btidx_build_net.coordinate(x, degree_of_slots, scans)) {
    x->valid = true;
    return;
  }
  if (rows < 0) {
    BuildMem mem;
    std::vector<BuildEntry> entries;
    std::vector<size_t> run_ends;
    if (gather_from_nodes(x, only_slot, entries, LEAF_FORM, [&](int n) { return mem.alloc(n); }, &run_ends)) {
      std::vector<Span> runs = sorted_runs(x, order, entries, run_ends);
      int batch = std::min(degree_of_slots > 0 ? degree_of_slots : g_max_parallel, 256);
      if (!store_slots(x, order, runs, batch)) {
        RunMerge merge(std::move(runs), order);
        MergeFeed feed(merge, curr_thd()->cset);
        store_sorted(x, order, true, [&] { return feed.next(); }, batch);
      }
      x->valid = true;
      return;
    }
  }
  if (degree > 1 && !x->temp_type && rows > g_btidx_serial_rows) {
    std::vector<std::unique_ptr<Source>> sources;
    run_sources(x, stores, degree, rows, sources);
    std::vector<Span> runs;
    for (auto& src : sources) runs.push_back(whole(src->run));
    if (!load_ranges(x, runs, order, degree)) {
      RunMerge merge(runs, order);
      MergeFeed feed(merge, curr_thd()->cset);
      store_sorted(x, order, true, [&] { return feed.next(); });
    }
  } else {
    BuildMem mem;
    std::vector<BuildEntry> entries;
    if (rows > 0) reserve_run(entries, static_cast<size_t>(rows));
    gather_entries(x, only_slot, entries, LEAF_FORM, [&](int n) { return mem.alloc(n); });
    sort_and_store(x, order, entries, false);
  }
  x->valid = true;
}

BtidxBuildNet g_btidx_build_net;

void build_btidx_slot_entries(Index* x, int slot, const std::function<const uint8_t*(int& len)>& next) {
  QV_ASSERT(x->table && slot >= 0 && slot < slot_count(x));
  x->valid = false;
  EntryOrder order{x->key_types, x->field_num, LEAF_FORM};
  BuildMem mem;
  std::vector<BuildEntry> entries;
  int len = 0;
  for (const uint8_t* e = next(len); e; e = next(len)) {
    auto* copy = static_cast<uint8_t*>(mem.alloc(len));
    memcpy(copy, e, static_cast<size_t>(len));
    entries.push_back(BuildEntry{slot, AB_NONE, static_cast<uint16_t>(len), reinterpret_cast<BtLRow*>(copy)});
  }
  sort_and_store(x, order, entries, true);
  x->valid = true;
}

void build_btidx_slot_runs(Index* x, int slot, int runs,
                           const std::function<bool(int run, const QVVar*& values, int64_t& pos)>& next) {
  QV_ASSERT(x->table && (x->is_local || !x->parti_type) && slot >= 0 && slot < slot_count(x) && runs >= 0);
  x->valid = false;
  Table* t = x->table;
  EntryOrder order{x->key_types, x->field_num, LEAF_FORM};
  std::vector<uint32_t> slot_stores;
  for (uint32_t g = t->slot_gstores ? t->slot_gstores[slot] : t->first_gstore; g; g = get_next_gstore(g, nullptr))
    slot_stores.push_back(g);
  std::sort(slot_stores.begin(), slot_stores.end());
  std::vector<int> columns;
  for (int j = 0; j < x->field_num; j++) columns.push_back(x->keys[j].field_no);
  SentRecord sent(t, columns.data(), x->field_num);
  BuildMem mem;
  auto alloc = [&](int n) { return mem.alloc(n); };
  std::vector<BuildEntry> entries;
  std::vector<size_t> ends;
  const Thd* me = curr_thd();
  uint32_t seen = 0;
  for (int r = 0; r < runs; r++) {
    const QVVar* vals;
    int64_t pos;
    while (next(r, vals, pos)) {
      if ((seen++ & 4095) == 0 && build_interrupted(me)) qv_raise(ERR_ABORT, err::ABORT);
      // A row of a store the slot has not is no row to index.
      if (!std::binary_search(slot_stores.begin(), slot_stores.end(), static_cast<uint32_t>(
                                                                            static_cast<uint64_t>(pos) >> 32)))
        qv_raise(ERR_ERROR, err::RFC_ARG);
      Record* rec = sent.fill(columns.data(), x->field_num, vals);
      auto* e =
          reinterpret_cast<BtLRow*>(make_entry_with(x, rec, nullptr, static_cast<uint64_t>(pos), LEAF_FORM, alloc));
      if (e) entries.push_back(BuildEntry{slot, AB_NONE, entry_len(e, LEAF_FORM), e});
    }
    ends.push_back(entries.size());
  }
  abbreviate_keys(entries, x->key_types, x->field_num);
  std::vector<Span> spans;
  size_t b = 0;
  for (size_t e : ends) {
    Span sp{entries.data() + b, entries.data() + e};
    // A sender whose order is not the build's (a descending key, another
    // collation) has its run sorted here.
    if (sp.size() && !std::is_sorted(sp.b, sp.e, order)) std::sort(entries.data() + b, entries.data() + e, order);
    if (sp.size()) spans.push_back(sp);
    b = e;
  }
  RunMerge merge(std::move(spans), order);
  MergeFeed feed(merge, curr_thd()->cset);
  store_sorted(x, order, true, [&] { return feed.next(); });
  x->valid = true;
}

int64_t g_btidx_run_entries = 4 << 20;

void insert_btidx_rows(Index* x, const std::vector<uint32_t>& stores) {
  QV_ASSERT(x->table);
  EntryOrder order{x->key_types, x->field_num, LEAF_FORM};
  size_t next = 0;
  while (next < stores.size()) {
    // A run: whole stores until it holds g_btidx_run_entries entries.
    BuildMem mem;
    std::vector<BuildEntry> entries;
    while (next < stores.size() && static_cast<int64_t>(entries.size()) < g_btidx_run_entries)
      gather_store(x, stores[next++], entries, LEAF_FORM, mem);
    abbreviate_keys(entries, x->key_types, x->field_num);
    std::sort(entries.begin(), entries.end(), order);
    for (const BuildEntry& b : entries) {
      PartiSetLock set_lock(x);
      put_entry(x, b.slot, b.e, "ERR_NO=%d\r\n");
      check_inserted(x, nullptr, lrow_pos(row_bytes(b.e)), b.slot, b.e);
    }
  }
}

// ---- Entries held for a sorted store (BtidxHold).

namespace {

struct Held {
  const Table* table;  // the only table whose entries wait
  const TransCtl* trans;  // and only while this transaction is the thread's
  struct OfIndex {
    Index* x;
    std::vector<BuildEntry> entries;
  };
  std::vector<OfIndex> indexes;
  size_t count = 0;
};

// The innermost open hold's entries.
thread_local Held* held = nullptr;

// Entries past this many are stored at once, so that a hold stays small.
constexpr size_t kHeldMax = size_t{1} << 16;

void store_held(Held& h) {
  // Taken out first: a failed store leaves nothing to store twice.
  std::vector<Held::OfIndex> indexes;
  indexes.swap(h.indexes);
  h.count = 0;
  size_t at = 0, next = 0;
  try {
    for (; at < indexes.size(); at++, next = 0) {
      auto& in = indexes[at];
      EntryOrder order{in.x->key_types, in.x->field_num, LEAF_FORM};
      abbreviate_keys(in.entries, in.x->key_types, in.x->field_num);
      std::sort(in.entries.begin(), in.entries.end(), order);
      BtletSortedInserts sorted;
      for (; next < in.entries.size(); next++) {
        PartiSetLock set_lock(in.x);
        put_entry(in.x, in.entries[next].slot, in.entries[next].e, "insert_btidx err_no=%d\r\n");
        mc_free(in.entries[next].e);
      }
    }
  } catch (...) {
    for (; at < indexes.size(); at++, next = 0)
      for (; next < indexes[at].entries.size(); next++) mc_free(indexes[at].entries[next].e);
    throw;
  }
}

}  // namespace

BtidxHold::BtidxHold(const Table* t) : mine_(new Held{t, curr_thd()->curr_trans, {}, 0}), outer_(held) {
  held = static_cast<Held*>(mine_);
}

BtidxHold::~BtidxHold() {
  auto* mine = static_cast<Held*>(mine_);
  for (auto& in : mine->indexes)
    for (BuildEntry& b : in.entries) mc_free(b.e);
  delete mine;
  held = static_cast<Held*>(outer_);
}

void BtidxHold::flush() { store_held(*static_cast<Held*>(mine_)); }

bool btidx_hold_entry(Index* x, const Record* rec, uint64_t pos) {
  if (!held || !rec || x->table != held->table || curr_thd()->curr_trans != held->trans || x->index_type != 0 ||
      x->is_unique || x->is_primary || !x->valid || x->parti_type)
    return false;
  if (held->count >= kHeldMax) store_held(*held);
  BtLRow* e = make_irow(x, rec, nullptr, pos, curr_mem());
  if (!e) return true;
  Held::OfIndex* in = nullptr;
  for (auto& i : held->indexes)
    if (i.x == x) in = &i;
  try {
    if (!in) {
      held->indexes.push_back({x, {}});
      in = &held->indexes.back();
    }
    BuildEntry b{};
    b.e = e;
    in->entries.push_back(b);
  } catch (...) {
    mc_free(e);
    throw;
  }
  held->count++;
  return true;
}

void build_bitmap_index(Index* x) {
  QV_ASSERT(x->table);
  x->valid = false;
  std::vector<BuildEntry> entries;
  size_t next = 0;  // entries before it are stored and freed
  try {
    MemCtx* ctx = curr_mem();
    auto alloc = [ctx](int n) { return mc_alloc(ctx, n); };
    if (!gather_from_nodes(x, -1, entries, BMP_LEAF_FORM, alloc)) gather_entries(x, -1, entries, BMP_LEAF_FORM, alloc);
    const uint8_t* types = x->key_types;
    int n = x->field_num;
    // (slot, key, position): the rows of one run reach a tablet together.
    std::sort(entries.begin(), entries.end(), [&](const BuildEntry& a, const BuildEntry& b) {
      if (a.slot != b.slot) return a.slot < b.slot;
      int c = cmp_rows(row_bytes(a.e), BMP_LEAF_FORM, row_bytes(b.e), BMP_LEAF_FORM, types, n);
      if (c) return c < 0;
      return lrow_pos(row_bytes(a.e)) < lrow_pos(row_bytes(b.e));
    });
    for (; next < entries.size(); next++) {
      put_bmp_entry(x, entries[next].slot, reinterpret_cast<const BmpLRow*>(entries[next].e));
      mc_free(entries[next].e);
    }
  } catch (...) {
    for (size_t i = next; i < entries.size(); i++) mc_free(entries[i].e);
    throw;
  }
  x->valid = true;
}

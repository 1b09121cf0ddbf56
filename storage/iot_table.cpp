// Index-organised tables above the tablets (see iot_table.h).
#include "storage/iot_table.h"

#include <cstring>
#include <optional>
#include <vector>

#include "parser/ddl_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/gstore.h"
#include "storage/column_desc.h"
#include "storage/remote_call.h"
#include "storage/gstore_client.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_internal.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/table_parti.h"
#include "storage/trans_lock.h"
#include "storage/update_check.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

using namespace iotx;

namespace {

// Attempts of one change against a store that stopped being the major copy.
constexpr int MAJOR_TRIES = 100;
// Splits one insert may cause before the tablet counts as full for good.
constexpr int MAX_SPLITS = 100;
// Times a change follows a row that splits keep moving.
constexpr int MOVE_TRIES = 8;

struct RowAt {
  uint32_t gsto;
  int16_t blk, slot;
  uint64_t row_id;
};

RowAt row_at(ROWID rid) {
  if (rid.pos == -1) qv_raise(ERR_ERROR, err::BAD_BOOKMARK);
  auto p = static_cast<uint64_t>(rid.pos);
  return RowAt{static_cast<uint32_t>(p >> 32), static_cast<int16_t>(p >> 16 & 0xFFFF), static_cast<int16_t>(p & 0xFFFF),
               static_cast<uint64_t>(rid.aux) & IOT_NO_ROW_ID};
}

// The stored row begins with the key columns: a key over other columns is
// refused when the table is made (1310); a descriptor that says otherwise
// is damaged.
void need_leading_keys(const Index* x) {
  for (int i = 0; i < x->field_num; i++)
    if (x->keys[i].field_no != i || x->keys[i].func_expr) qv_raise(ERR_ERROR, err::IOT_KEY_NOT_LEADING);
}

// Tablet lists of the index: one per partition (no subpartitions).
int slot_count(const Index* x) { return x->parti_type && x->parti_num > 1 ? x->parti_num : 1; }

// The partition slot of a key whose leading items are the partition key's
// (the partition key is a prefix of the table's key); 1142 when no
// partition holds it.
int slot_of(const Index* x, const Key* key) {
  if (slot_count(x) < 2) return 0;
  int p = g_idx_parti_hooks.key_parti_no ? g_idx_parti_hooks.key_parti_no(x, key) : -1;
  if (p < 0 || p >= x->parti_num) qv_raise(ERR_ERROR, err::NO_PARTI);
  return p;
}

// The partition of a new row of an interval table: past the last bound
// the table gains the partitions it needs (1142 when none can hold it).
int insert_slot(Table* t, const Index* x, const Key* key, Record* rec) {
  if (!t->AUTO_PARTI_TYPE || t->PARTI_TYPE != PARTI_RANGE) return slot_of(x, key);
  int p = g_idx_parti_hooks.key_parti_no ? g_idx_parti_hooks.key_parti_no(x, key) : -1;
  if (p < 0) p = get_parti_no(t, rec);
  if (p < 0 || p >= x->parti_num) qv_raise(ERR_ERROR, err::NO_PARTI);
  return p;
}

// The table's access lock (kind 12) in S while an interval table's
// partition set must stay as it is; nothing for other tables.
struct PartiSetLock {
  explicit PartiSetLock(const Table* t) {
    if (t->AUTO_PARTI_TYPE) l.emplace(obj_lock_id(LK_TAB_ACCESS, t->db_id, t->obj_id), LOCK_S);
  }
  std::optional<ScopedTransLock> l;
};

std::vector<int> key_cols(const Index* x) {
  std::vector<int> c(x->field_num);
  for (int i = 0; i < x->field_num; i++) c[i] = x->keys[i].field_no;
  return c;
}

// The tablet that takes the key: the last one whose low key is at most it
// (a key equal to a tablet's low key belongs to that tablet).
uint32_t route(Index* x, int slot, const Key* key, bool refresh) {
  std::vector<uint32_t> cand = pick_btlet_gstos(x, slot, key, true);
  if (cand.empty()) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
  uint32_t gsto = cand.back();
  if (refresh) reget_gstore(gsto);
  return gsto;
}

// ---- The row operations on a tablet's major copy: the local ones here,
// the remote row calls on the copy's node (245 where no cluster layer
// serves them), with the same result codes.

const uint8_t* types_of(const Index* x) { return x->key_types; }
uint8_t key_n_of(const Index* x) { return static_cast<uint8_t>(x->field_num); }

int major_insert(const HeapMajor& m, const Index* x, BRow* row, ROWID& out, int flags) {
  if (m.local) return insert_iot_row(m.local, row, types_of(x), key_n_of(x), out, flags);
  return remote_op(g_remote.rfc_insert_iot_row)(m.node, m.store, row, types_of(x), key_n_of(x), out, flags);
}

int major_import(const HeapMajor& m, const Index* x, BRow* row, ROWID& out) {
  if (m.local) return import_iot_row(m.local, row, types_of(x), key_n_of(x), out);
  return remote_op(g_remote.rfc_import_iot_row)(m.node, m.store, row, types_of(x), key_n_of(x), out);
}

// The undo items of a remote change carry no key: a rollback finds the row
// by its position and row id alone.
int major_update(const HeapMajor& m, const Index* x, const RowAt& at, Record* changes, int flags) {
  if (m.local) return update_iot_row(m.local, at.blk, at.slot, at.row_id, changes, flags, types_of(x), key_n_of(x));
  return remote_op(g_remote.rfc_update_iot_row)(m.node, m.store, at.blk, at.slot, at.row_id, changes, flags);
}

int major_delete(const HeapMajor& m, const Index* x, const RowAt& at, int flags) {
  if (m.local) return delete_iot_row(m.local, at.blk, at.slot, at.row_id, flags, types_of(x), key_n_of(x));
  return remote_op(g_remote.rfc_delete_iot_row)(m.node, m.store, at.blk, at.slot, at.row_id, flags);
}

void major_copy(const HeapMajor& m, const RowAt& at, QVVar* out, bool visible) {
  if (m.local) {
    if (visible) copy_vi_brow(m.local, at.blk, at.slot, at.row_id, out);
    else copy_ai_brow(m.local, at.blk, at.slot, at.row_id, out);
    return;
  }
  remote_op(visible ? g_remote.rfc_copy_iot_vi : g_remote.rfc_copy_iot_ai)(m.node, m.store, at.blk, at.slot,
                                                                          at.row_id, out);
}

// The row's latest image into img, then its delete: 802 (nothing deleted)
// when the row is not there.
int major_copy_delete(const HeapMajor& m, const Index* x, const RowAt& at, QVVar* img, int flags) {
  if (m.local) {
    copy_ai_brow(m.local, at.blk, at.slot, at.row_id, img);
    if (!var_present(var_deref(img))) return err::NOT_FOUND;
    return delete_iot_row(m.local, at.blk, at.slot, at.row_id, flags, types_of(x), key_n_of(x));
  }
  int rc = remote_op(g_remote.rfc_copy_delete_iot_row)(m.node, m.store, at.blk, at.slot, at.row_id, img, flags);
  // A deleted row comes with its image; without one it cannot be rebuilt.
  if (rc == 0 && var_len(var_deref(img)) == 0) qv_raise(ERR_ERROR, err::NOT_FOUND);
  return rc;
}

// Splits the full tablet gsto of the slot when its split count is still gen.
void split_full(Index* x, int slot, uint32_t gsto, uint32_t gen) {
  request_split(LetFamily::iot, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id),
                static_cast<uint32_t>(x->index_id), slot, x->btlets[slot].head, gsto, gen, x->copy_num, x->field_num,
                x->key_types);
}

// The place of a row that a tablet split copied into other stores (found
// by its row id from its old tablet on); false when it is nowhere.
bool relocate(RowAt& at) {
  Store* s;
  int16_t blk, slot;
  Buffer* b = find_moved_row(at.gsto, nullptr, KeyDesc{}, at.row_id, s, blk, slot);
  if (!b) return false;
  bt::release(b);
  bool moved = store_gsto_no(s) != at.gsto || blk != at.blk || slot != at.slot;
  at.gsto = store_gsto_no(s);
  at.blk = blk;
  at.slot = slot;
  return moved;
}

// A key check over every candidate tablet.
int check_key(Index* x, const Key* key, bool fkey) {
  if (!x->valid) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
  int found = 0;
  for (int slot = 0; slot < slot_count(x); slot++)
    for (const Tablet& t : pick_btlets(x, slot, key, 0, true)) {
      if (t.node != my_node_id()) {
        found += remote_op(fkey ? g_remote.rfc_iot_chk_fk : g_remote.rfc_iot_chk_uk)(t.node, t.store, key,
                                                                                    x->field_num);
        continue;
      }
      Store* s = get_store(t.store);
      if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      found += fkey ? iot_check_fkey(s, key, x->field_num) : iot_check_ukey(s, key, x->field_num);
    }
  return found;
}

// Stores a row through put (0, or the error number of the try, given the
// major copy) into the tablet its key routes to in slot: a full tablet is split and the row
// routed again (temporary tables are never split), a store that lost its
// major role is routed again a few times; any other answer is raised.
template <class Put>
void put_routed(Index* x, int slot, const Key* key, Put put) {
  uint32_t gsto = route(x, slot, key, false);
  int splits = 0;
  for (int tries = 1;; tries++) {
    HeapMajor m = heap_major(gsto);
    int rc = put(m);
    if (rc == 0) return;
    if (rc == err::DISK_SPACE && !x->temp_type) {
      if (++splits > MAX_SPLITS) qv_raise(ERR_ERROR, err::DISK_SPACE);
      split_full(x, slot, gsto, m.split);
      gsto = route(x, slot, key, true);
      continue;
    }
    if (rc == err::NOT_MAJOR && tries < MAJOR_TRIES) {
      gsto = route(x, slot, key, true);
      continue;
    }
    qv_raise(ERR_ERROR, rc);
  }
}

}  // namespace

Key* iot_record_key(const Index* x, const Record* rec, const int* cols, int count) {
  auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(count)));
  k->count = count;
  for (int i = 0; i < count; i++) {
    KeyItem& it = k->items[i];
    it.type_id = i < x->field_num ? x->keys[i].type_id : 0;
    int c = cols[i];
    if (c >= 0 && c < rec->count) it.val = *var_deref(&rec->cells[c]);
    it.val.buf = nullptr;
    it.val.cap = 0;
  }
  return k;
}

ROWID insert_iot_table(Table* t, Record* rec, int flags) {
  Index* x = t->iot_index;
  if (!x) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "");
  need_leading_keys(x);
  std::vector<int> cols = key_cols(x);
  Key* key = iot_record_key(x, rec, cols.data(), x->field_num);
  BRow* row = nullptr;
  ROWID out{-1, static_cast<int64_t>(IOT_NO_ROW_ID)};
  try {
    for (int i = 0; i < x->field_num; i++)
      if (!var_present(&key->items[i].val)) qv_raise(ERR_ERROR, err::NULL_VAL, t->fields[cols[i]].name);
    row = make_iot_row(curr_mem(), rec);
    PartiSetLock parts(t);
    int slot = insert_slot(t, x, key, rec);
    put_routed(x, slot, key, [&](const HeapMajor& m) { return major_insert(m, x, row, out, flags); });
    if ((x->is_primary || x->is_unique) && check_key(x, key, false) > 1) qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
  } catch (...) {
    if (row) mc_free(row);
    mc_free(key);
    throw;
  }
  mc_free(row);
  mc_free(key);
  return out;
}

void import_iot_table(Table* t, BRow* row, int) {
  Index* x = t->iot_index;
  if (!x) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "");
  need_leading_keys(x);
  // The key items view the row's own leading columns.
  auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(x->field_num)));
  key->count = x->field_num;
  auto* r = const_cast<SRow*>(brow_srow(reinterpret_cast<const uint8_t*>(row)));
  try {
    for (int i = 0; i < x->field_num; i++) {
      if (i >= srow_col_num(r) || srow_is_null(r, i)) qv_raise(ERR_ERROR, err::NULL_VAL, t->fields[i].name);
      int len = 0;
      const uint8_t* b = srow_col(r, i, len);
      key->items[i].type_id = x->keys[i].type_id;
      var_set_view(&key->items[i].val, b, static_cast<uint32_t>(len));
    }
    put_routed(x, slot_of(x, key), key, [&](const HeapMajor& m) {
      ROWID out{};
      return major_import(m, x, row, out);
    });
    // Import writes no undo: a second row of the key fails the import,
    // whose stores go with its transaction.
    if ((x->is_primary || x->is_unique) && check_key(x, key, false) > 1) qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
  } catch (...) {
    mc_free(key);
    throw;
  }
  mc_free(key);
}

ROWID update_iot_table_row(Table* t, ROWID rid, Record* changes, int flags) {
  Index* x = t->iot_index;
  if (!x) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "");
  if (t->fields) check_update_record(t->fields, t->field_num, changes);
  RowAt at = row_at(rid);
  bool key_touched = false;
  for (int i = 0; i < x->field_num; i++) {
    int c = x->keys[i].field_no;
    if (c < changes->count && (changes->cells[c].cap & CAP_MODIFIED)) key_touched = true;
  }
  int moves = 0;
  for (int tries = 1;; tries++) {
    HeapMajor m = heap_major(at.gsto);
    int rc;
    if (!key_touched) {
      rc = major_update(m, x, at, changes, flags);
      if (rc <= 0) return rid;
      if (rc == err::NOT_FOUND && moves++ < MOVE_TRIES && relocate(at)) continue;
      if (rc != err::DISK_SPACE && rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, rc);
    }
    if (key_touched || rc == err::DISK_SPACE) {
      // The row moves: its current image completes the new values, then it
      // is deleted and inserted again where its key routes it.
      QVVar img{};
      try {
        rc = major_copy_delete(m, x, at, &img, flags);
        if (rc == 0) {
          mc_free(make_iot_row(curr_mem(), static_cast<const BRow*>(var_bytes(var_deref(&img))), changes));
          ROWID now = insert_iot_table(t, changes, flags);
          var_release(&img);
          return now;
        }
      } catch (...) {
        var_release(&img);
        throw;
      }
      var_release(&img);
      if (rc == err::NOT_FOUND && moves++ < MOVE_TRIES && relocate(at)) continue;
      if (rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, rc);
    }
    if (tries >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
    reget_gstore(at.gsto);
  }
}

void delete_iot_table_row(Table* t, ROWID rid, int flags) {
  Index* x = t->iot_index;
  if (!x) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "");
  RowAt at = row_at(rid);
  int moves = 0;
  for (int tries = 1;; tries++) {
    int rc = major_delete(heap_major(at.gsto), x, at, flags);
    if (rc == 0) return;
    if (rc == err::NOT_FOUND && moves++ < MOVE_TRIES && relocate(at)) continue;
    if (rc != err::NOT_MAJOR) qv_raise(ERR_ERROR, rc);
    if (tries >= MAJOR_TRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
    reget_gstore(at.gsto);
  }
}

void load_iot_row(Table*, ROWID rid, QVVar* out, bool visible) {
  RowAt at = row_at(rid);
  QVVar img{};
  try {
    for (int moves = 0;; moves++) {
      HeapMajor m = heap_major(at.gsto);
      major_copy(m, at, &img, visible);
      if (var_present(var_deref(&img)) || moves >= MOVE_TRIES) break;
      // Gone or not visible: a row that a split moved is read where it is.
      QVVar here{};
      major_copy(m, at, &here, false);
      bool found = var_present(var_deref(&here));
      var_release(&here);
      if (found || !relocate(at)) break;
    }
    const QVVar* v = var_deref(&img);
    if (!var_present(v)) {
      var_release(out);
      var_release(&img);
      return;
    }
    // Readers of table rows take the heap form: the prefix differs only in
    // length, the serialised row after it is the same.
    auto* b = static_cast<const uint8_t*>(var_bytes(v));
    uint32_t body = var_len(v) - BROW_PREFIX;
    std::vector<uint8_t> row(ROW_PREFIX + body, 0);
    memcpy(row.data() + ROW_PREFIX, b + BROW_PREFIX, body);
    var_write(out, row.data(), static_cast<uint32_t>(row.size()));
  } catch (...) {
    var_release(&img);
    throw;
  }
  var_release(&img);
}

int iot_check_unique(Index* x, const Key* key) { return check_key(x, key, false); }
int iot_check_fkey(Index* x, const Key* key) { return check_key(x, key, true); }

Btlet* iotlet_descriptor(uint32_t store_no, uint32_t gsto, int n, bool head) {
  if (head) return get_iotlet_info(my_node_id(), store_no, n);
  Store* s = need_store(get_store(store_no));
  if (s->root_blk_no < 0) return get_iotlet_info(my_node_id(), store_no, n);
  Buffer* b = bt::latch(s, 0, LOCK_S, 0);
  Btlet* d;
  try {
    int at = blk_count(b->block) > 1 ? 1 : 0;
    d = make_iotlet(reinterpret_cast<const BRow*>(bt::entry(s, 0, b->block, at)), gsto, n);
  } catch (...) {
    bt::release(b);
    throw;
  }
  bt::release(b);
  return d;
}

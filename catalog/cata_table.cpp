// Table look-ups, the modify key and the insert controls.
#include "catalog/cata_table.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_keys.h"
#include "catalog/quick_sort.h"
#include "server/config.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "trans/lock_mgr.h"
#include "types/ttype.h"

const char* const pseudo_field_names[5] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};

namespace {

// One lock serves all tables, so modify keys are built one at a time.
QvMutex build_modify_lock;

// Folds ASCII letters only; bytes of multibyte characters pass through unchanged.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Name order under the catalog case rule.
int name_cmp(const char* a, const char* b) {
  // The name map is sorted and searched with this same order, so g_cata_caps must have the same
  // value at both times. Bytes compare unsigned, which puts those above 127 after ASCII.
  bool f = g_cata_caps;
  for (;; ++a, ++b) {
    auto ca = static_cast<unsigned char>(f ? up(*a) : *a);
    auto cb = static_cast<unsigned char>(f ? up(*b) : *b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

// The catalog owns the column records it loads.
Field* mut_field(Table* t, int i) { return const_cast<Field*>(&t->fields[i]); }

// The number of separate store lists: one for an unpartitioned table, otherwise partitions times
// subpartitions, with a count of zero taken as 1.
int slot_count(const Table* t) {
  if (!t->slot_gstores) return 1;
  return (t->PARTI_NUM > 0 ? t->PARTI_NUM : 1) * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1);
}

uint32_t slot_head(const Table* t, int i) { return t->slot_gstores ? t->slot_gstores[i] : t->first_gstore; }

// Walks the slot's store list to find its length and tail, appends stores up to HOTSPOT_NUM, then
// records the last ones. With 10 stores and HOTSPOT_NUM 4 it skips 6 and keeps 4; with 12 and 12
// the array limit of 8 makes it skip 4.
void fill_ctl(const Table* t, int slot, InsertCtl* c) {
  uint32_t h = slot_head(t, slot);
  int want = t->HOTSPOT_NUM;
  int count = 0;
  uint32_t tail = 0;
  for (uint32_t n = h; n; n = get_next_gstore(n, nullptr)) {
    ++count;
    tail = n;
  }
  while (count < want) {
    uint32_t next = append_gstore(h, tail, nullptr);
    // No new store, or the same tail again, means the list did not grow; without this exit the
    // count would rise with no store behind it.
    if (!next || next == tail) break;
    tail = next;
    ++count;
  }
  int take = want;
  if (take > count) take = count;
  constexpr int kMax = sizeof c->gstores / sizeof c->gstores[0];
  if (take > kMax) take = kMax;
  uint32_t n = h;
  for (int i = 0; i < count - take && n; ++i) n = get_next_gstore(n, nullptr);
  int k = 0;
  for (; k < take && n; ++k, n = get_next_gstore(n, nullptr)) c->gstores[k] = n;
  // c->n is the number actually stored, which can be below HOTSPOT_NUM when appending stopped
  // early.
  c->n = k;
}

}  // namespace

// The position in the name array fixes the number: TRANID at index 3 gives -4. Reordering the
// array would change the numbers.
int get_pseudo_field_no(const char* name) {
  if (!name) return NO_FIELD;
  for (int i = 0; i < 5; ++i)
    if (cata_name_eq(pseudo_field_names[i], name)) return -1 - i;
  return NO_FIELD;
}

// Real columns are tried before the pseudo names, so a column called ROWID hides the pseudo
// column. With a name map the search is binary, otherwise it scans the columns that are not
// dropped.
int get_field_no(const Table* t, const char* name) {
  if (!t || !name) return NO_FIELD;
  if (t->name2fno) {
    int lo = 0, hi = t->field_num - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int c = name_cmp(t->name2fno[mid].name, name);
      if (c == 0) return t->name2fno[mid].fno;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  } else {
    for (int i = 0; i < t->field_num; ++i) {
      const Field& f = t->fields[i];
      if (!f.DELETED && f.name && cata_name_eq(f.name, name)) return i;
    }
  }
  return get_pseudo_field_no(name);
}

void build_name2fno_tab(Table* t) {
  QV_ASSERT(t && t->mem);
  if (t->field_num <= 0) return;
  auto* map = static_cast<Name2Fn*>(mc_alloc(t->mem, sizeof(Name2Fn) * static_cast<size_t>(t->field_num)));
  for (int i = 0; i < t->field_num; ++i) map[i] = Name2Fn{t->fields[i].name, i};
  int step = 2;
  quick_sort(map, 0, t->field_num - 1, step, [](const Name2Fn& a, const Name2Fn& b) { return name_cmp(a.name, b.name); });
  t->name2fno = map;
}

Index* get_index(const Table* t, const char* name) {
  if (!t || !name) return nullptr;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* idx = static_cast<Index*>(lfirst(c));
    if (idx->index_name && cata_name_eq(idx->index_name, name)) return idx;
  }
  return nullptr;
}

Index* get_index(const Table* t, int32_t id) {
  if (!t) return nullptr;
  // A table of this kind answers only for iot_index; its index list is not searched.
  if (t->tab_kind == 1) return t->iot_index && t->iot_index->index_id == id ? t->iot_index : nullptr;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* idx = static_cast<Index*>(lfirst(c));
    if (idx->index_id == id) return idx;
  }
  return nullptr;
}

// A rough size used to compare indexes, not an exact length. A CHAR column of SCALE 20 plus a key
// that is no plain column gives 20 + 32 = 52.
int compute_idx_key_len(const Index* idx) {
  int len = 0;
  const Table* t = idx->table;
  for (int i = 0; i < idx->field_num; ++i) {
    int fno = idx->keys[i].field_no;
    if (!t || fno < 0 || fno >= t->field_num) {
      len += 32;
      continue;
    }
    const Field& f = t->fields[fno];
    // NUMERIC keeps its precision in the upper 16 bits of SCALE, so a SCALE of 655362 (10 * 65536
    // + 2) counts as 10. A type without a fixed length counts as 32.
    int id = f.type ? f.type->type_id : 0;
    if (id == TYPE_CHAR)
      len += f.SCALE;
    else if (id == TYPE_NUMERIC)
      len += f.SCALE >> 16;
    else if (f.type && f.type->fixed_len > 0)
      len += f.type->fixed_len;
    else
      len += 32;
  }
  return len;
}

void build_modify_key(Table* t, bool force) {
  MutexGuard g(build_modify_lock);
  // Tested under the lock, so a thread that waited while another built the key finds it and
  // returns.
  if (!force && t->mkey_num != 0) return;
  Index* best = nullptr;
  int best_len = 0;
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* idx = static_cast<Index*>(lfirst(c));
    // A computed key names no columns that identify the row.
    if ((!idx->is_primary && !idx->is_unique) || has_func_keys(idx)) continue;
    // Key lengths are compared only on equal column counts. Given unique indexes of 2 columns,
    // then 1 column of 40 bytes, then 1 column of 8 bytes, the choice moves to the second and then
    // to the third.
    if (!best || idx->field_num < best->field_num) {
      best = idx;
      best_len = compute_idx_key_len(idx);
    } else if (idx->field_num == best->field_num) {
      int len = compute_idx_key_len(idx);
      if (len < best_len) {
        best = idx;
        best_len = len;
      }
    }
  }
  if (best) {
    int k = best->field_num;
    // The array is replaced only when it must grow; a shorter key reuses the present one.
    if (k > t->mkey_num) {
      if (t->mkey_cols) mc_free(t->mkey_cols);
      t->mkey_cols = static_cast<int32_t*>(mc_alloc(t->mem, sizeof(int32_t) * static_cast<size_t>(k)));
    }
    for (int i = 0; i < k; ++i) {
      int fno = best->keys[i].field_no;
      t->mkey_cols[i] = fno;
      if (fno >= 0 && fno < t->field_num) mut_field(t, fno)->key_col = 1;
    }
    t->mkey_num = k;
    return;
  }
  // A dropped column always holds NULL: it identifies nothing.
  int n = 0;
  // This pass sizes the array that the next one fills, so the two tests must stay the same or the
  // array would overflow.
  for (int i = 0; i < t->field_num; ++i)
    if (!t->fields[i].DELETED && t->fields[i].type && t->fields[i].type->compare) ++n;
  if (n > 0) {
    if (t->mkey_cols) mc_free(t->mkey_cols);
    t->mkey_cols = static_cast<int32_t*>(mc_alloc(t->mem, sizeof(int32_t) * static_cast<size_t>(n)));
    int k = 0;
    for (int i = 0; i < t->field_num; ++i) {
      if (t->fields[i].DELETED || !t->fields[i].type || !t->fields[i].type->compare) continue;
      t->mkey_cols[k++] = i;
      mut_field(t, i)->key_col = 1;
    }
  }
  // With no comparable column the count stays 0, and a later call without force tries again.
  t->mkey_num = n;
}

void build_insert_ctls(Table* t) {
  if (t->HOTSPOT_NUM < 2) return;
  int slots = slot_count(t);
  auto* ctls = static_cast<InsertCtl*>(mc_alloc0(t->mem, sizeof(InsertCtl) * static_cast<size_t>(slots)));
  for (int i = 0; i < slots; ++i) fill_ctl(t, i, &ctls[i]);
  t->ins_ctl = ctls;
}

// Refills the existing array in place, so pointers to the controls stay valid. The slot count must
// not have grown since build_insert_ctls sized the array.
void rebuild_insert_ctls(Table* t) {
  if (!t->ins_ctl || t->HOTSPOT_NUM < 2) return;
  int slots = slot_count(t);
  for (int i = 0; i < slots; ++i) fill_ctl(t, i, &t->ins_ctl[i]);
}

// The old name is freed before the copy is made, so name must not point into it. A null name
// leaves the column nameless.
void change_col_name(Table* t, int col, const char* name) {
  QV_ASSERT(col >= 0 && col < t->field_num);
  Field* f = mut_field(t, col);
  if (f->name) mc_free(const_cast<char*>(f->name));
  f->name = name ? mc_strdup(t->mem, name) : nullptr;
}

bool using_table(int32_t db, int32_t id) {
  // The id is packed as 0x28 in the top byte, the database from bit 32 and the object in the low
  // 32 bits: db 3 and id 16 give 0x2800000300000010. The casts to uint32_t keep a negative number
  // from spreading its sign bits upward.
  uint64_t lock_id = (uint64_t{0x28} << 56) | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) |
                     static_cast<uint32_t>(id);
  LockOwner* o = trans_get_owner(lock_id);
  return o && o->ref_count != 0;
}

// fno must be a real column, since it indexes fields directly; pseudo column numbers are negative.
// A column without a type gets type id 0 and no comparison.
void column_key_type(const Table* t, int fno, IdxKey* key) {
  const TType* type = t->fields[fno].type;
  key->type_id = type ? type->type_id : 0;
  key->cmp_func = type ? type->compare : nullptr;
}

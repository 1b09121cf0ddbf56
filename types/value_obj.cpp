// Making, clearing, freeing and deep-copying value objects, and the key order
// of index-by tables. LOB handles (kinds 34, 40, 42, 43) are freed and copied
// here too, as far as their blocks go.
#include "types/value_obj.h"

#include <cassert>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/decimal.h"
#include "types/integer.h"
#include "types/lob.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Context for global objects; while it is null, obj_ctx uses g_mem instead. copy_cell also
// compares its target context with this pointer to decide whether a copied element is marked
// global.
MemCtx* proc_gmem = nullptr;

namespace {

MemCtx* obj_ctx(bool global) {
  if (!global) return curr_mem();
  return proc_gmem ? proc_gmem : g_mem;
}

// The first four bytes are overwritten before the block is returned, so block must not be null.
void free_block(void* block) {
  memset(block, 0, 4);
  mc_free(block);
}

QVVar* chunk_cells(const PlsTab* t, int chunk) { return t->dir[chunk]; }

// The slabs of an index-by table, kept in the block of its entry array
// just ahead of the array.
struct ItabSlab {
  ItabSlab* next;
  int32_t used;
  int32_t cap;  // entries of two cells after the head
  // The cells start right behind the head in the same block; entry k uses cells 2k (key) and 2k +
  // 1 (value).
  QVVar* cells() { return reinterpret_cast<QVVar*>(this + 1); }
};
// Bookkeeping that moves with the entry array: when itab_entries_reserve grows the array, the
// store gets a new address, so a pointer to it must be fetched again afterwards. The slabs
// themselves stay where they are.
struct ItabStore {
  ItabSlab* slabs;  // newest first
  QVVar* free;      // dropped entries, linked through their first cell
  int32_t* ikeys;   // INTEGER keys: a copy of each entry's key, in order
  int64_t spare;
};
// Both heads are followed directly by an array reached with a cast of "this + 1" or "st + 1", so
// their sizes must keep that array aligned.
static_assert(sizeof(ItabSlab) % alignof(QVVar) == 0 && sizeof(ItabStore) % alignof(QVVar*) == 0);

// entries points just behind the store, so one step back finds it. The block therefore has to be
// freed through the store's address, not through entries.
ItabStore* itab_store(const PlsITab* t) {
  return t->entries ? reinterpret_cast<ItabStore*>(t->entries) - 1 : nullptr;
}

// An entry array of cap pointers with an empty store ahead of it, and for
// INTEGER keys the key array after it.
QVVar** itab_entries_alloc(MemCtx* ctx, int32_t cap, bool int_keys) {
  // With 8-byte pointers and cap 8, the block holds 32 bytes of store, 64 of entry pointers and,
  // for INTEGER keys, 32 more of keys.
  size_t size = sizeof(ItabStore) + sizeof(QVVar*) * static_cast<size_t>(cap);
  if (int_keys) size += sizeof(int32_t) * static_cast<size_t>(cap);
  auto* st = static_cast<ItabStore*>(mc_alloc0(ctx, size));
  auto** e = reinterpret_cast<QVVar**>(st + 1);
  if (int_keys) st->ikeys = reinterpret_cast<int32_t*>(e + cap);
  return e;
}

// Frees whole slabs without looking into their cells, so buffers and objects held by the cells
// must be released beforehand. The free list points into the slabs and has to be dropped with
// them.
void itab_slabs_free(ItabStore* st) {
  for (ItabSlab* s = st->slabs; s;) {
    ItabSlab* next = s->next;
    free_block(s);
    s = next;
  }
  st->slabs = nullptr;
  st->free = nullptr;
}

void itab_entries_free(PlsITab* t) {
  if (ItabStore* st = itab_store(t)) {
    itab_slabs_free(st);
    free_block(st);
  }
  t->entries = nullptr;
}

// At least 1, because a nested table gets chunk 0 when it is made and clr_obj keeps it.
int used_chunks(const PlsTab* t) {
  int n = t->allocated / PLS_TAB_CHUNK;
  return n > 0 ? n : 1;
}

void release_cells(QVVar* cells, int n) {
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

// Deep-copies one cell into dst. dst is zeroed without being released, so whatever it owned must
// already be gone. Objects are cloned recursively through clone_obj, values up to VAR_INLINE_MAX
// bytes go into the cell itself, and longer ones get a buffer from ctx, so that the copy shares no
// memory with the source.
void copy_cell(MemCtx* ctx, const QVVar* src, QVVar* dst, bool element) {
  memset(dst, 0, sizeof *dst);
  if (src->len & VAR_OBJECT) {
    dst->len = (src->len & VAR_LEN_MASK) | VAR_OBJECT | VAR_OUTLINE | VAR_PRESENT;
    dst->data.ptr = clone_obj(ctx, static_cast<const PlsObj*>(src->data.ptr));
    dst->cap |= CAP_OWNED;
  } else if (var_present(src)) {
    uint32_t n = var_len(src);
    if (n <= VAR_INLINE_MAX) {
      memcpy(dst->data.bytes, var_bytes(src), n);
    } else {
      dst->buf = static_cast<char*>(mc_alloc(ctx, n));
      memcpy(dst->buf, var_bytes(src), n);
      dst->cap = n;
      dst->data.ptr = dst->buf;
      dst->len = VAR_OUTLINE;
    }
    dst->len |= n | VAR_PRESENT;
  }
  // A deleted element stays deleted in the copy.
  dst->cap |= src->cap & CAP_DELETED;
  if (element && ctx == proc_gmem) dst->cap |= CAP_GLOBAL;
}

// Copies a LOB according to where its data lives: a stored LOB is a 16-byte handle copied as it
// is, an inline one is an 8-byte head plus len bytes, and the rest have the data behind their
// pointer copied into a new block.
PlsObj* clone_lob(MemCtx* ctx, const PlsObj* obj) {
  const auto* h = reinterpret_cast<const Blob*>(obj);
  int kind = lob_kind(h);
  if (kind == LOB_STORED) {
    auto* c = static_cast<char*>(mc_alloc0(ctx, 16));
    memcpy(c, obj, 16);
    return reinterpret_cast<PlsObj*>(c);
  }
  if (kind == LOB_INLINE) {
    auto* c = static_cast<char*>(mc_alloc(ctx, static_cast<uint64_t>(h->len) + 8));
    memcpy(c, obj, static_cast<size_t>(h->len) + 8);
    return reinterpret_cast<PlsObj*>(c);
  }
  // The block comes aligned from mc_alloc0: the handle is written through
  // the packed type and returned as the block.
  void* block = mc_alloc0(ctx, 16);
  auto* c = static_cast<Blob*>(block);
  // The low 24 bits hold the kind and the top byte is carried over. A handle that merely pointed
  // at its data becomes LOB_OWNED, so free_obj will free the new data block along with the handle.
  c->kind = (h->kind & ~0xFFFFFF) | LOB_OWNED;
  c->len = h->len;
  c->u.ptr = static_cast<char*>(mc_alloc(ctx, h->len > 0 ? h->len : 1));
  if (h->len > 0 && h->u.ptr) memcpy(c->u.ptr, h->u.ptr, h->len);
  return static_cast<PlsObj*>(block);
}

}  // namespace

Record* make_record(int n, bool global) {
  // The cells sit behind the head in one block, so the field count is fixed from here on and a
  // single free returns it all.
  auto* r = static_cast<Record*>(mc_alloc0(obj_ctx(global), sizeof(Record) + sizeof(QVVar) * n));
  r->kind = TYPE_RECORD;
  r->count = static_cast<int16_t>(n);
  return r;
}

PlsVarray* make_pls_varray(int limit, bool global, int elem_type) {
  // Checked before the size is computed, since room for all limit cells is allocated at once. In
  // return the cells never move while the varray fills.
  if (limit > PLS_COLL_MAX_CELLS) raise_mem_err(err::MEM_ALLOC);
  auto* v = static_cast<PlsVarray*>(
      mc_alloc0(obj_ctx(global), sizeof(PlsVarray) + sizeof(QVVar) * limit));
  v->kind = TYPE_VARRAY;
  v->elem_type = elem_type;
  v->limit = limit;
  return v;
}

PlsTab* make_pls_tab(int, bool global, int elem_type) {
  MemCtx* ctx = obj_ctx(global);
  auto* t = static_cast<PlsTab*>(mc_alloc0(ctx, sizeof(PlsTab)));
  try {
    t->dir = static_cast<QVVar**>(mc_alloc0(ctx, sizeof(QVVar*) * PLS_TAB_DIR_INIT));
    t->dir[0] = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * PLS_TAB_CHUNK));
  } catch (...) {
    // t came zeroed, so a non-null dir means that the directory was allocated and the first chunk
    // was what failed.
    if (t->dir) mc_free(t->dir);
    mc_free(t);
    throw;
  }
  t->kind = TYPE_NESTED_TABLE;
  t->elem_type = elem_type;
  t->allocated = PLS_TAB_CHUNK;
  t->dir_cap = PLS_TAB_DIR_INIT;
  return t;
}

PlsITab* make_pls_itab(int key_type, bool global, int elem_type) {
  MemCtx* ctx = obj_ctx(global);
  auto* t = static_cast<PlsITab*>(mc_alloc0(ctx, sizeof(PlsITab)));
  try {
    t->entries = itab_entries_alloc(ctx, PLS_ITAB_INIT, key_type == TYPE_INTEGER);
  } catch (...) {
    // The entry array and its store are one allocation, so when it fails only the head is left to
    // undo.
    mc_free(t);
    throw;
  }
  t->kind = TYPE_INDEX_TABLE;
  t->elem_type = elem_type;
  t->capacity = PLS_ITAB_INIT;
  t->key_type = key_type;
  return t;
}

// Releases what the object's cells own, then its inner blocks, then the object itself. Null is
// accepted, and an unknown kind is left untouched. obj must be the start of its own allocation, as
// it is handed to mc_free.
void free_obj(PlsObj* obj) {
  if (!obj) return;
  // The top byte is masked off because a LOB's kind can carry more bits there, which clone_lob
  // preserves.
  switch (obj->kind & 0xFFFFFF) {
    case TYPE_RECORD: {
      auto* r = reinterpret_cast<Record*>(obj);
      release_cells(r->cells, r->count);
      break;
    }
    case TYPE_VARRAY: {
      auto* v = reinterpret_cast<PlsVarray*>(obj);
      // Elements of types 1-6 are inline and own nothing.
      if (v->elem_type >= TYPE_NUMERIC) release_cells(v->cells, v->limit);
      break;
    }
    case TYPE_NESTED_TABLE: {
      auto* t = reinterpret_cast<PlsTab*>(obj);
      // Every allocated chunk, also those past `last` after a trim.
      int chunks = used_chunks(t);
      for (int c = 0; c < chunks && c < t->dir_cap; c++) {
        if (!t->dir[c]) continue;
        if (t->elem_type >= TYPE_NUMERIC) release_cells(chunk_cells(t, c), PLS_TAB_CHUNK);
        free_block(t->dir[c]);
      }
      free_block(t->dir);
      break;
    }
    case TYPE_INDEX_TABLE: {
      auto* t = reinterpret_cast<PlsITab*>(obj);
      // Both the key and the value cell of an entry may own memory. They live in the slabs, so
      // they are released before itab_entries_free returns those.
      for (int i = 0; i < t->count; i++) release_cells(t->entries[i], 2);
      itab_entries_free(t);
      break;
    }
    // These three have no data block of their own to give back, so just the handle is freed below.
    case LOB_STORED:
    case LOB_INLINE:
    case LOB_BY_PTR:
      break;
    case LOB_OWNED:
      if (reinterpret_cast<Blob*>(obj)->u.ptr) free_block(reinterpret_cast<Blob*>(obj)->u.ptr);
      break;
    default:
      return;  // unknown: not ours to free
  }
  free_block(obj);
}

// Empties an object but keeps it usable: a record keeps its field count, a varray its limit, a
// nested table its directory and an index-by table its entry array. Kinds not listed, LOBs among
// them, are left as they are.
void clr_obj(PlsObj* obj) {
  if (!obj) return;
  switch (obj->kind) {
    case TYPE_RECORD: {
      auto* r = reinterpret_cast<Record*>(obj);
      release_cells(r->cells, r->count);
      break;
    }
    case TYPE_VARRAY: {
      auto* v = reinterpret_cast<PlsVarray*>(obj);
      release_cells(v->cells, v->last);
      v->count = 0;
      v->last = 0;
      break;
    }
    case TYPE_NESTED_TABLE: {
      auto* t = reinterpret_cast<PlsTab*>(obj);
      if (t->last > 0) {
        int chunks = used_chunks(t);
        for (int c = 0; c < chunks && c < t->dir_cap; c++) {
          if (!t->dir[c]) continue;
          release_cells(chunk_cells(t, c), PLS_TAB_CHUNK);
          // Chunk 0 stays, matching the single chunk that allocated is reset to below. The other
          // directory slots must become null so that free_obj does not free their chunks again.
          if (c > 0) {
            free_block(t->dir[c]);
            t->dir[c] = nullptr;
          }
        }
      }
      t->last = 0;
      t->allocated = PLS_TAB_CHUNK;
      t->count = 0;
      break;
    }
    case TYPE_INDEX_TABLE: {
      auto* t = reinterpret_cast<PlsITab*>(obj);
      for (int i = 0; i < t->count; i++) {
        release_cells(t->entries[i], 2);
        t->entries[i] = nullptr;
      }
      // Comes after the loop because the released cells lie inside these slabs. The store, the key
      // array and the capacity remain for the next inserts.
      if (ItabStore* st = itab_store(t)) itab_slabs_free(st);
      t->count = 0;
      t->cached = 0;
      break;
    }
    default:
      break;
  }
}

// Returns a deep copy made in ctx, which the caller owns. Nested objects are reached through
// copy_cell, which calls back here. Null input or an unknown kind gives null.
PlsObj* clone_obj(MemCtx* ctx, const PlsObj* obj) {
  if (!obj) return nullptr;
  switch (obj->kind & 0xFFFFFF) {
    case TYPE_RECORD: {
      auto* src = reinterpret_cast<const Record*>(obj);
      auto* r = static_cast<Record*>(mc_alloc0(ctx, sizeof(Record) + sizeof(QVVar) * src->count));
      r->kind = TYPE_RECORD;
      r->count = src->count;
      for (int i = 0; i < src->count; i++) copy_cell(ctx, &src->cells[i], &r->cells[i], true);
      return reinterpret_cast<PlsObj*>(r);
    }
    case TYPE_VARRAY: {
      auto* src = reinterpret_cast<const PlsVarray*>(obj);
      size_t size = sizeof(PlsVarray) + sizeof(QVVar) * src->limit;
      auto* v = static_cast<PlsVarray*>(mc_alloc0(ctx, size));
      // Elements below TYPE_NUMERIC hold their value inside the cell, so one memcpy of the whole
      // block is a full copy. Other types may own buffers or objects: there only the head is
      // copied bytewise and the cells up to last go through copy_cell, leaving the rest zero.
      if (src->elem_type < TYPE_NUMERIC) {
        memcpy(v, src, size);
      } else {
        memcpy(v, src, sizeof(PlsVarray));
        for (int i = 0; i < src->last; i++) copy_cell(ctx, &src->cells[i], &v->cells[i], true);
      }
      return reinterpret_cast<PlsObj*>(v);
    }
    case TYPE_NESTED_TABLE: {
      auto* src = reinterpret_cast<const PlsTab*>(obj);
      auto* t = static_cast<PlsTab*>(mc_alloc0(ctx, sizeof(PlsTab)));
      *t = *src;
      // After the struct copy above, dir still points at the source's directory. It must be
      // replaced before a chunk is stored, or the source would be overwritten.
      t->dir = static_cast<QVVar**>(mc_alloc0(ctx, sizeof(QVVar*) * src->dir_cap));
      // Rounds up to whole chunks. If a chunk held 10 cells, last = 25 would give 3 chunks, the
      // third copying 5 cells. An empty table still gets chunk 0.
      int chunks = src->last > 0 ? (src->last + PLS_TAB_CHUNK - 1) / PLS_TAB_CHUNK : 1;
      for (int c = 0; c < chunks; c++) {
        t->dir[c] = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * PLS_TAB_CHUNK));
        int used = src->last - c * PLS_TAB_CHUNK;
        if (used > PLS_TAB_CHUNK) used = PLS_TAB_CHUNK;
        for (int i = 0; i < used; i++) copy_cell(ctx, &src->dir[c][i], &t->dir[c][i], true);
      }
      // May be less than the source's value, since chunks wholly past last are not copied.
      t->allocated = chunks * PLS_TAB_CHUNK;
      return reinterpret_cast<PlsObj*>(t);
    }
    case TYPE_INDEX_TABLE: {
      auto* src = reinterpret_cast<const PlsITab*>(obj);
      auto* t = static_cast<PlsITab*>(mc_alloc0(ctx, sizeof(PlsITab)));
      *t = *src;
      // Until the next allocation, entries is still the source's. itab_entry_new must not run
      // before then, or it would hand out cells from the source's slabs. count then rises with
      // each entry added.
      t->count = 0;
      // Null when the source keeps no key array, either for its key type or after
      // itab_int_keys_off. The copy then has none either, so the memcpy below never reads from
      // null.
      const int32_t* from_keys = itab_int_keys(src);
      t->entries = itab_entries_alloc(ctx, src->capacity, from_keys != nullptr);
      if (int32_t* k = itab_int_keys(t)) memcpy(k, from_keys, sizeof(int32_t) * static_cast<size_t>(src->count));
      for (int i = 0; i < src->count; i++) {
        QVVar* e = itab_entry_new(t, ctx);
        t->entries[t->count++] = e;
        // Only the value counts as an element; the key cell does not get the global mark.
        copy_cell(ctx, &src->entries[i][0], &e[0], false);
        copy_cell(ctx, &src->entries[i][1], &e[1], true);
      }
      return reinterpret_cast<PlsObj*>(t);
    }
    case LOB_STORED:
    case LOB_INLINE:
    case LOB_BY_PTR:
    case LOB_OWNED:
      return clone_lob(ctx, obj);
    default:
      return nullptr;
  }
}

// Compares two keys: below 0, 0 or above 0 as a sorts before, with or after b. A key type without
// a comparison here gives 1, so its keys never count as equal.
int itab_key_cmp(const QVVar* a, const QVVar* b, int key_type) {
  const void* x = var_bytes(a);
  const void* y = var_bytes(b);
  int xl = static_cast<int>(var_len(a)), yl = static_cast<int>(var_len(b));
  switch (key_type) {
    case TYPE_TINYINT:
    case TYPE_SMALLINT:
    case TYPE_INTEGER:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_BIGINT:
    case TYPE_DATETIME:
    case TYPE_INTERVAL_D2S:
      // By each value's own width, so that narrow negative keys order right.
      return w_int_cmp_int_op(x, xl, y, yl);
    case TYPE_NUMERIC:
      return numeric_cmp(x, xl, y, yl);
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
    case TYPE_CHAR: {
      TType* t = sys_type_by_id(key_type);
      return t && t->compare ? t->compare(x, xl, y, yl) : 1;
    }
    default:
      return 1;
  }
}

// ---- Bulk appends (one fetched value or one empty record per row).

namespace {

// Marks a new member global or not, as its collection is.
void set_global_mark(QVVar* cell, bool global) {
  if (global) cell->cap |= CAP_GLOBAL;
  else cell->cap &= ~CAP_GLOBAL;
}

// Stores a copy of value into a member: objects cloned, longer values into a
// buffer of ctx, short ones inline.
void store_member(MemCtx* ctx, QVVar* member, const QVVar* value, bool global) {
  // The old content has to go first, because copy_cell zeroes the member and would lose its
  // pointers.
  var_release(member);
  copy_cell(ctx, var_deref(value), member, false);
  // copy_cell carries the deleted mark over from the source, but a value just stored is a live
  // member.
  member->cap &= ~CAP_DELETED;
  set_global_mark(member, global);
}

// A new empty record of `fields` fields held by member as an owned object.
Record* store_new_record(QVVar* member, int fields, bool global) {
  var_release(member);
  Record* r = make_record(fields, global);
  member->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  // Assigning the whole word also clears a deleted mark left from earlier use. The member now owns
  // the record.
  member->cap = CAP_OWNED;
  member->data.ptr = r;
  set_global_mark(member, global);
  return r;
}

// The cell at position last of a nested table, one chunk added when the
// position lies beyond the allocated ones (the directory doubles first when
// it is full). Counts grow once the member is stored.
QVVar* tab_next_slot(PlsTab* t, bool global) {
  int p = t->last;
  if (p >= PLS_COLL_MAX_CELLS) raise_mem_err(err::MEM_ALLOC);
  if (p >= t->allocated) {
    MemCtx* ctx = obj_ctx(global);
    int chunk = t->allocated / PLS_TAB_CHUNK;
    if (chunk >= t->dir_cap) {
      int cap = t->dir_cap > 0 ? t->dir_cap * 2 : PLS_TAB_DIR_INIT;
      auto* dir = static_cast<QVVar**>(mc_alloc0(ctx, sizeof(QVVar*) * static_cast<size_t>(cap)));
      // Only the pointers to the chunks move; the cells keep their addresses when the directory
      // grows.
      if (t->dir) {
        memcpy(dir, t->dir, sizeof(QVVar*) * static_cast<size_t>(t->dir_cap));
        mc_free(t->dir);
      }
      t->dir = dir;
      t->dir_cap = cap;
    }
    t->dir[chunk] = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * PLS_TAB_CHUNK));
    // Raised once the chunk is in the directory, so a failed allocation leaves allocated in step
    // with the chunks that exist.
    t->allocated += PLS_TAB_CHUNK;
  }
  // With chunks of 10 cells, position 25 would be cell 5 of chunk 2.
  return &t->dir[p / PLS_TAB_CHUNK][p % PLS_TAB_CHUNK];
}

QVVar* varray_next_slot(PlsVarray* v) {
  // last counts from 0 as the index of the next free cell, so last equal to limit means full. The
  // caller raises it after storing.
  if (v->last >= v->limit) qv_raise(ERR_ERROR, err::VARRAY_FULL);
  return &v->cells[v->last];
}

// A new last entry of an index-by table: key = the last key + 1, or 1. The
// entry array doubles when full. Returns the entry's value cell.
QVVar* itab_new_entry(PlsITab* t, bool global) {
  MemCtx* ctx = obj_ctx(global);
  // Entries are kept in key order, so the last one has the highest key and the new entry can go at
  // the end without a search. The key is read as a 4-byte integer.
  int32_t key = t->count > 0 ? t->entries[t->count - 1][0].data.i4 + 1 : 1;
  // Must precede the lookup of the key array below: growing moves the entries and the key array to
  // a new block.
  itab_entries_reserve(t, ctx);
  QVVar* entry = itab_entry_new(t, ctx);
  var_set<int32_t>(&entry[0], key);
  if (int32_t* k = itab_int_keys(t)) k[t->count] = key;
  t->entries[t->count++] = entry;
  return &entry[1];
}

}  // namespace

// Hands out a blank pair of cells, from the dropped entries first, then from the newest slab, then
// from a new one. It does not touch count or the entry array; the caller puts the pointer in its
// place. An entry keeps its address when the array grows.
QVVar* itab_entry_new(PlsITab* t, MemCtx* ctx) {
  ItabStore* st = itab_store(t);
  if (!st) {
    t->entries = itab_entries_alloc(ctx, PLS_ITAB_INIT, t->key_type == TYPE_INTEGER);
    t->capacity = PLS_ITAB_INIT;
    st = itab_store(t);
  }
  if (QVVar* e = st->free) {
    // The link sits in the first cell, so it is read before that cell is blanked. The second was
    // already blanked by itab_entry_drop.
    st->free = static_cast<QVVar*>(e[0].data.ptr);
    e[0] = QVVar{};
    return e;
  }
  ItabSlab* s = st->slabs;
  if (!s || s->used == s->cap) {
    // Each slab as large as the entries so far, within bounds.
    int32_t cap = s ? s->cap * 2 : PLS_ITAB_SLAB_MIN;
    // Slab sizes double until this bound; a slab of 64 entries is followed by one of 128 if the
    // bound allows it.
    if (cap > PLS_ITAB_SLAB_MAX) cap = PLS_ITAB_SLAB_MAX;
    auto* n = static_cast<ItabSlab*>(mc_alloc(ctx, sizeof(ItabSlab) + sizeof(QVVar) * 2 * static_cast<size_t>(cap)));
    n->next = s;
    n->used = 0;
    n->cap = cap;
    st->slabs = n;
    s = n;
  }
  QVVar* e = s->cells() + 2 * static_cast<size_t>(s->used++);
  // Slabs come from mc_alloc, which unlike mc_alloc0 does not promise zeroed memory, so a pair is
  // blanked when it is handed out.
  e[0] = QVVar{};
  e[1] = QVVar{};
  return e;
}

// Null when there is no key array; keys must then be read from the entries' first cells. The
// pointer goes stale once itab_entries_reserve grows the table.
int32_t* itab_int_keys(const PlsITab* t) {
  ItabStore* st = itab_store(t);
  return st ? st->ikeys : nullptr;
}

// Just forgets the array, whose memory is part of the store's block and goes with it. Later growth
// sees the null and does not bring the array back.
void itab_int_keys_off(PlsITab* t) {
  if (ItabStore* st = itab_store(t)) st->ikeys = nullptr;
}

// Puts an entry's cells on the free list for itab_entry_new. Both cells are overwritten, so the
// caller must first release what they own, and must also take the pointer out of the entry array.
void itab_entry_drop(PlsITab* t, QVVar* entry) {
  ItabStore* st = itab_store(t);
  assert(st && entry);
  entry[1] = QVVar{};
  entry[0] = QVVar{};
  entry[0].data.ptr = st->free;
  st->free = entry;
}

// Makes room for one more entry. When the array is full, a block of twice the capacity replaces
// it, so pointers to the entry array, the store or the key array must not be held across this
// call.
void itab_entries_reserve(PlsITab* t, MemCtx* ctx) {
  if (t->entries && t->count < t->capacity) return;
  if (t->count >= PLS_COLL_MAX_CELLS) raise_mem_err(err::MEM_ALLOC);
  // Doubled in 64 bits so that the product cannot overflow before it is capped on the next line.
  int64_t cap = t->capacity > 0 && t->entries ? int64_t{t->capacity} * 2 : PLS_ITAB_INIT;
  if (cap > PLS_COLL_MAX_CELLS) cap = PLS_COLL_MAX_CELLS;
  ItabStore* old = itab_store(t);
  bool int_keys = old ? old->ikeys != nullptr : t->key_type == TYPE_INTEGER;
  QVVar** e = itab_entries_alloc(ctx, static_cast<int32_t>(cap), int_keys);
  if (old) {
    ItabStore* st = reinterpret_cast<ItabStore*>(e) - 1;
    // The struct copy that follows takes over the slabs and the free list, but also the old key
    // pointer. The new block's own key array is saved here and put back after it.
    int32_t* keys = st->ikeys;
    *st = *old;
    st->ikeys = keys;
    memcpy(e, t->entries, sizeof(QVVar*) * static_cast<size_t>(t->count));
    if (keys) memcpy(keys, old->ikeys, sizeof(int32_t) * static_cast<size_t>(t->count));
    // Frees the old block alone: the slabs now belong to the new store, so itab_slabs_free must
    // not be called on the old one.
    free_block(old);
  }
  t->entries = e;
  t->capacity = static_cast<int32_t>(cap);
}

// The value is copied before the counts rise, so if the copy fails the table still ends at its
// previous last element.
void append_tab_with_data(PlsTab* t, const QVVar* value, bool global) {
  QVVar* cell = tab_next_slot(t, global);
  store_member(obj_ctx(global), cell, value, global);
  t->last++;
  t->count++;
}

void append_varray_with_data(PlsVarray* v, const QVVar* value, bool global) {
  QVVar* cell = varray_next_slot(v);
  store_member(obj_ctx(global), cell, value, global);
  v->last++;
  v->count++;
}

void append_itab_with_data(PlsITab* t, const QVVar* value, bool global) {
  // No count is raised here because itab_new_entry has already added the entry.
  store_member(obj_ctx(global), itab_new_entry(t, global), value, global);
}

// Appends an empty record and returns it for the caller to fill. The collection owns it, so the
// caller must not free it. kind, not the object's own field, selects the layout and has to match
// coll. A null collection or another kind gives null.
Record* append_set_new_rec(PlsObj* coll, int kind, int fields, bool global) {
  if (!coll) return nullptr;
  switch (kind) {
    case TYPE_VARRAY: {
      auto* v = reinterpret_cast<PlsVarray*>(coll);
      Record* r = store_new_record(varray_next_slot(v), fields, global);
      v->last++;
      v->count++;
      return r;
    }
    case TYPE_NESTED_TABLE: {
      auto* t = reinterpret_cast<PlsTab*>(coll);
      Record* r = store_new_record(tab_next_slot(t, global), fields, global);
      t->last++;
      t->count++;
      return r;
    }
    case TYPE_INDEX_TABLE:
      return store_new_record(itab_new_entry(reinterpret_cast<PlsITab*>(coll), global), fields, global);
    default:
      return nullptr;
  }
}

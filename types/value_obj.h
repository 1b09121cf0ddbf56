// Value objects: records, varrays, nested tables and index-by tables of value
// cells, held by cells with the object flag. Every block is a memory-context
// block with the owner header, so it is freed without naming its context;
// a released block has its first word zeroed first. Objects carry no lock:
// whoever holds the owning cell uses them. Allocation failures raise 64
// (level 9) and return no partial object.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct MemCtx;

// Procedure-global memory context: objects of package variables live here.
// Set up by the procedure environment at start-up; g_mem stands in while null.
extern MemCtx* proc_gmem;

struct PlsObj {
  int32_t kind;  // TYPE_RECORD, TYPE_VARRAY, TYPE_NESTED_TABLE, TYPE_INDEX_TABLE, or a LOB kind
};

// Kind 1003: n cells from byte 8.
struct Record {
  int32_t kind;
  int16_t count;
  QVVar cells[];  // count cells
};

// Kind 1004: one block, `limit` cells fixed at creation; element i is cells[i-1].
struct PlsVarray {
  int32_t kind;
  int32_t elem_type;
  int32_t limit;
  int32_t count;  // existing (not deleted) elements
  int32_t last;   // highest index in use, 1-based
  int32_t pad;
  QVVar cells[];
};

constexpr int PLS_TAB_CHUNK = 1000;   // cells per nested-table chunk
constexpr int PLS_TAB_DIR_INIT = 100;  // chunk pointers at creation
// The most members one collection holds (about 1 GB of cells): past it a
// growth fails as an allocation would, before it takes the memory.
constexpr int32_t PLS_COLL_MAX_CELLS = 1 << 25;

// Kind 1005: element i is chunk (i-1)/1000, cell (i-1)%1000. Chunks never
// move; the directory grows by doubling.
struct PlsTab {
  int32_t kind;
  int32_t elem_type;
  int32_t allocated;  // cells in allocated chunks, a multiple of 1000
  int32_t count;
  int32_t last;
  int32_t dir_cap;
  QVVar** dir;
};

constexpr int PLS_ITAB_INIT = 1000;
constexpr int PLS_ITAB_SLAB_MIN = 16;    // entries in a table's first slab
constexpr int PLS_ITAB_SLAB_MAX = 4096;  // and in its largest

// Kind 1006: `count` entries sorted by key; each entry is a block of two
// cells, the key then the element. Entries are cut from slabs the table
// keeps (with its free list) ahead of the entry array: an entry's address
// never moves, and adding one seldom allocates.
struct PlsITab {
  int32_t kind;
  int32_t elem_type;
  int32_t capacity;
  int32_t count;
  int32_t key_type;
  int32_t cached;  // index of the entry found last
  QVVar** entries;
};

static_assert(sizeof(PlsTab) == 32 && sizeof(PlsITab) == 32, "object heads are 32 bytes");

// Constructors: blocks from proc_gmem when global, else from curr_mem().
Record* make_record(int n, bool global);
PlsVarray* make_pls_varray(int limit, bool global, int elem_type);
// The first argument is unused: the interpreter sizes the table by appending.
PlsTab* make_pls_tab(int unused, bool global, int elem_type);
PlsITab* make_pls_itab(int key_type, bool global, int elem_type);

// A new entry of t (two empty cells) from its slabs, which take their
// memory from ctx; not yet in the entry array.
QVVar* itab_entry_new(PlsITab* t, MemCtx* ctx);
// Gives back an entry whose cells are released.
void itab_entry_drop(PlsITab* t, QVVar* entry);
// An INTEGER-keyed table's copy of its keys, in entry order (kept while
// every key is 4 bytes wide), or null; itab_int_keys_off stops keeping it.
int32_t* itab_int_keys(const PlsITab* t);
void itab_int_keys_off(PlsITab* t);
// Room for one more entry in the entry array (doubling it, from ctx).
void itab_entries_reserve(PlsITab* t, MemCtx* ctx);

// Empties a record or collection in place (cells released; a nested table
// keeps its first chunk, an index-by table its entry array).
void clr_obj(PlsObj* obj);
// Releases an object and everything it owns; null and unknown kinds are
// ignored. Does not raise.
void free_obj(PlsObj* obj);
// A deep copy made in ctx; null for null or an unknown kind. Element cells of
// the copy carry the global bit exactly when ctx is proc_gmem.
PlsObj* clone_obj(MemCtx* ctx, const PlsObj* obj);
// Bulk appends of fetched rows. Memory for new chunks, entries, buffers and
// object copies comes from proc_gmem when global, else from curr_mem(); the
// new member carries the global mark exactly when global.
// The value (copied: objects cloned, values above 8 bytes into a buffer of
// their own) as the new last element; a varray at its limit raises 810.
void append_tab_with_data(PlsTab* t, const QVVar* value, bool global);
void append_varray_with_data(PlsVarray* v, const QVVar* value, bool global);
// As the entry after the last key (key + 1, or 1 for an empty table); the
// keys are INTEGER.
void append_itab_with_data(PlsITab* t, const QVVar* value, bool global);
// A new empty record of `fields` fields appended to a collection of records
// of kind 1004, 1005 or 1006 and returned; null for another kind. A varray at
// its limit raises 810.
Record* append_set_new_rec(PlsObj* coll, int kind, int fields, bool global);

// Orders two index-by keys of the given type; unsupported types compare as 1.
int itab_key_cmp(const QVVar* a, const QVVar* b, int key_type);

// The external sort: items (raw bytes, serialised rows or B-tree leaf rows)
// held in the operator's work memory (SGACtl) while it lasts, sorted runs
// written to a spill file when it refuses an item, the runs merged two at a
// time into one ordered run. Free functions over one handle, used by one
// thread at a time; nothing is locked.
//
// Spill files hold items as (u16 length in machine order, item bytes), with
// no header or trailer; which items form a run is known only from the run
// table in memory. An item is at most SORT_ITEM_MAX bytes.
#pragma once

#include <cstdint>

#include "query/cmp_item.h"
#include "server/sga.h"
#include "server/xvector.h"
#include "types/qvvar.h"
#include "types/ttype.h"

struct MemCtx;
struct SRow;
struct VFile;


// The form a key list travels in: 48 bytes per item, little-endian.
constexpr int CMP_ITEM_WIRE_LEN = 48;
// Writes n items into out (n * 48 bytes).
void pack_cmp_items(const CmpItem* keys, int n, uint8_t* out);
// Rebuilds n items from their wire form into ctx, next pointers chained and
// each comparison taken again from the type table; null for n <= 0. Raises
// 237 when a type has no comparison.
CmpItem* unpack_cmp_items(MemCtx* ctx, const uint8_t* in, int n);

enum SortKind : uint32_t { SORT_DATA = 1, SORT_SROW = 2, SORT_BTROW = 3 };
constexpr uint32_t SORT_KIND_MASK = 0x7;
constexpr uint32_t SORT_SPILLED = 0x8;
// Items with equal keys are ordered by the keys' raw bytes, so that
// byte-identical keys come out adjacent (DISTINCT and grouping by sort).
constexpr uint32_t SORT_BYTE_TIES = 0x10;
// A serialised-row sort whose first key is an ascending text takes sort
// images of it (types/char_type.h) in the thread's collation, as integers.
constexpr uint32_t SORT_TEXT_IMAGES = 0x20;

constexpr int SORT_ITEM_MAX = 65530;
constexpr int64_t SORT_HELD_MAX = int64_t{1} << 30;
constexpr int SORT_MERGE_BUFF = 2097152;

struct SortPos {
  int64_t index;
  int64_t offset;
};

struct SortSeen {
  uint32_t hash;
  uint32_t item;   // index + 1, bits 0-27; the length of an inline value above (15: none)
  uint64_t value;  // a value of at most 8 bytes
};

struct SortRunDesc {
  int64_t start;
  int64_t end;
  int32_t count;
};

struct Sort {
  uint32_t flags;
  int32_t held;
  int64_t total;
  int64_t read_off;
  int64_t read_idx;
  uint8_t option;
  SGACtl work;
  QVVar read_cell;
  CmpItem* keys;
  XVector2<char*> items;
  XVector<SortRunDesc> runs;
  VFile* file_a;
  VFile* file_b;
  // Reading a spilled result: a window of file A.
  char* window;
  int64_t window_start;
  int32_t window_len;
  // Top-N (`top` > 0): only the first `top` items of the sorted order are
  // kept, in a heap whose root is the last of them; each entry is an 8-byte
  // arrival number before the item, so that among equal keys the earlier
  // item wins and comes first.
  int64_t top;
  int64_t top_seq;
  int64_t heap_count;
  char** heap;
  char* scratch;  // the item being offered, built once per offer
  int32_t scratch_len;
  // sort_add_distinct: the held items by hash, open addressing; a slot
  // holds the hash, the item's index + 1 (0: free) with the length of a
  // value of at most 8 bytes, kept beside it. Emptied when the held items
  // go to a run, dropped by do_sort.
  SortSeen* seen;
  uint32_t seen_cap;
  uint32_t seen_count;
};

// A zeroed handle in ctx; the caller then sets keys. Raises 64.
Sort* create_sort(MemCtx* ctx, int kind, bool option);
// Keeps only the first n items of the sorted order (n > 0; 0 keeps all):
// memory for n items, whatever the input. Equal keys keep arrival order, so
// the n items are the first n of a stable sort. Set before the first item;
// kept by `cleanup_sort`. Kinds 1 and 2 only.
void sort_set_top(Sort* s, int64_t n);
void sort_add_data(Sort* s, uint16_t len, const char* bytes);
// Kind 1 without a top: adds the item unless one held in memory has the
// same hash (by the caller's hash of the value, which equal values must
// share) and compares equal by the first key. A DISTINCT aggregate's
// repeated values thus take neither work memory nor a place in the sort;
// what the filter lets through (after a run was written, or past
// SORT_SEEN_MAX distinct items) the sort's readers still meet as equal
// neighbours.
void sort_add_distinct(Sort* s, uint16_t len, const char* bytes, uint32_t hash);
constexpr uint32_t SORT_SEEN_MAX = uint32_t{1} << 21;
void sort_add_srow(Sort* s, const SRow* row);
void sort_add_srow(Sort* s, const QVVar* cells, int count);
// Kind 3: the index row's bytes, |total length| of them.
void sort_add_btrow(Sort* s, const void* row);
void do_sort(Sort* s);
void sort_begin(Sort* s);
char* sort_next_data(Sort* s, int* len);
SRow* sort_next_row(Sort* s);
SortPos sort_get_scan_pos(const Sort* s);
char* sort_set_scan_pos(Sort* s, SortPos pos);
void cleanup_sort(Sort* s);
void delete_sort(Sort* s);
// Passes over the items that may be long (the in-memory sort, the merge of
// runs, a walk of the sorted items) read the thread's interrupt every
// SORT_POLL_ITEMS items: on a kill or cancellation (intr_code 101) the
// handle is emptied (as by cleanup_sort) and 1 is raised at level 4; the
// code is left for its owner to clear.
constexpr int SORT_POLL_ITEMS = 1024;
void poll_sort_cancel(Sort* s);
// Releases the spill files' latched large blocks (an idle owner).
void sort_release_buffs(Sort* s);

// Compares two present-or-null values as a key does: a null pointer sorts
// after every present value (the comparison functions' contract).
inline int cmp_key_values(CmpFn fn, const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  return fn(a, alen, b, blen);
}

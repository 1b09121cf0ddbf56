// What the hash operators share: the stored row HashRow (next pointer, key
// hash, SRow image), the key hash, the slot counts, the placement of a hash
// in slots and partitions, unpacking a row image into value cells, and the
// spill records of partition mode. Private to exec/.
#pragma once

#include <cstdint>
#include <cstring>

#include "query/eval_node.h"
#include "storage/row_image.h"
#include "types/qvvar.h"

struct VFile;

// ---- HashRow: 8-byte next pointer, 4-byte hash, then the SRow.
inline HashRow*& hrow_next(HashRow* r) { return *reinterpret_cast<HashRow**>(r); }
inline uint32_t hrow_hash(const HashRow* r) {
  uint32_t h;
  std::memcpy(&h, reinterpret_cast<const char*>(r) + 8, 4);
  return h;
}
inline void hrow_set_hash(HashRow* r, uint32_t h) { std::memcpy(reinterpret_cast<char*>(r) + 8, &h, 4); }
inline SRow* hrow_srow(HashRow* r) { return reinterpret_cast<SRow*>(reinterpret_cast<char*>(r) + HASH_ROW_PREFIX); }

// The matched mark of the outer joins and the set operations: bit 0 of the
// stored image's head (a table row's delete mark, always clear in rows built
// from cells).
inline bool hrow_marked(HashRow* r) { return srow_bytes(hrow_srow(r))[0] & 1; }
inline void hrow_mark(HashRow* r) { srow_bytes(hrow_srow(r))[0] |= 1; }

// Hash of key values: tag_hash over each present value's bytes from 0 on;
// NULLs and absent cells add nothing. The evaluating form computes each key
// into its cell of `cells` first.
uint32_t cells_hash(const QVVar* cells, int n);
// cells_hash for keys compared by cmps (or by bytes, null): a NUMERIC key
// hashes its value, as its compare does (3 and 3.00 alike), a text key as
// the thread's collation compares it ('b', 'B' and 'b ' alike where it
// folds case and blanks).
uint32_t cmp_cells_hash(const QVVar* cells, int n, const CmpFn* cmps);
// One present cell added to hash h, by value when cmp is NUMERIC's or
// text's compare.
int cell_tag_hash(int h, const QVVar* c, CmpFn cmp);
// The evaluating form hashes each key by its result type (op_value_hash);
// cells_hash_as hashes computed cells so, by the types of `keys`.
uint32_t keys_hash(Eval** keys, int n, QVVar* cells, char* ws);
uint32_t cells_hash_as(const QVVar* cells, int n, Eval* const* keys);

// Columns matched by value: per column the descriptor of a type whose equal
// values may differ in bytes (op_keyed_type: text too under a folding
// collation), else null; the array (in
// ctx) is null when every column matches by bytes, the fast common case.
const TType** value_keys(MemCtx* ctx, const TypeID* types, int n);
const TType** value_keys_of(MemCtx* ctx, Eval* const* evals, int n);
// cells_hash with the columns vk names hashed by their type's hash.
uint32_t vk_cells_hash(const QVVar* cells, int n, const TType* const* vk);
// Whether two images of n columns hold equal rows: a column vk names by its
// type's compare, the others (all of them when vk is null) by bytes; the
// matched mark aside.
bool vk_srow_equal(const SRow* a, const SRow* b, int n, const TType* const* vk);

// Slots of a table built from n stored rows (at most max_hash_size), and of
// one reloaded from a partition of c build rows.
uint32_t slots_for_rows(uint32_t n);
uint32_t slots_for_parti(uint32_t c);
// Slots of a grouping table from the planner's estimate of the groups: the
// larger of 100 and the estimate, at most max_hash_size / 10.
uint32_t slots_for_groups(double groups);
// Most slots a grouping table of `first` slots grows to: max_hash_size, and
// no more pointers than an eighth of the work area (max_hash_mem) holds;
// never below first.
uint32_t grp_slot_cap(uint32_t first);

// The slot array of a table: want (at least 1) null slots in curr_mem(),
// stored with its count. free_hash_slots frees it (null accepted) and
// leaves slots null and the count 0.
void alloc_hash_slots(HashRow**& slots, uint32_t& slot_num, uint32_t want);
void free_hash_slots(HashRow**& slots, uint32_t& slot_num);
// Frees the rows taken one by one from the memory context (rather than from
// the shared work area) and empties the list.
void free_ctx_rows(HashRow** rows, int32_t& num);

// Where a hash goes. The stored hash stays exact (it travels in spill files);
// slots and partitions take differently remixed forms, so that the rows of
// one partition spread over all slots of its table.
inline uint32_t slot_of(uint32_t h, uint32_t slot_num) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h % slot_num;
}
inline uint32_t parti_of(uint32_t h, uint32_t parti_num) {
  h *= 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x27D4EB2Fu;
  h ^= h >> 13;
  return h % parti_num;
}

// Writes row image r into n cells: a NULL column clears the present flag
// (length 0, no data); a value of at most 8 bytes is copied into the cell, a
// longer one referenced in the image, valid as long as the image is. An
// object the cell owned is freed first; the cell's own buffer stays.
void unpack_srow(SRow* r, QVVar* cells, int n);

// One partition of a paired split: build and probe sides.
struct HashParti {
  int32_t build_num;
  int32_t probe_num;
  VFile* build;
  VFile* probe;
};

// A new spill file; 62 (level 3) when none can be created. With keep its
// last large block stays latched between calls (one file at a time); the
// partition files, written side by side, keep none.
VFile* open_spill_file(bool keep);
// One partition record: u32 hash, u16 length, the image (little-endian).
void write_hash_rec(VFile* f, uint32_t hash, const SRow* r);
// The next record's hash and image (into cell); false at the end.
bool read_hash_rec(VFile* f, uint32_t* hash, QVVar* cell);
// A partition reloaded into memory is read whole: its loop reads the
// thread's interrupt every PARTI_POLL_ROWS records and stops on 101 (the
// operator stopped, 1 at level 4), as its other loops do per row.
constexpr int64_t PARTI_POLL_ROWS = 1024;

// The row image of n cells in a reusable buffer (*buf of *cap bytes, grown
// in the current context); 230 (level 3) above the row limit.
const SRow* build_row_image(uint8_t** buf, int32_t* cap, const QVVar* cells, int n);
// Byte for byte equality of two stored images, the matched mark aside.
bool srow_same(const SRow* a, const SRow* b, int len);

// The hash operators' shared pieces: key hash, slot counts, unpacking stored
// rows and the spill records of partition mode.
#include "exec/hash_table.h"

#include "exec/eval_value.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/vfile.h"
#include "types/char_type.h"
#include "types/decimal.h"
#include "types/numeric.h"
#include "types/value_hash.h"
#include "types/value_obj.h"

// Hashes key cells, sizes and frees slot arrays, and moves rows between cells, packed row images
// and spill files. A key hash is a running int threaded through the present cells; a NULL cell is
// skipped, so equal hashes only name candidates and the caller still compares keys. The hash must
// be chosen the same way as the equality test, by comparator, key type or the arrays from
// value_keys, or equal keys land in different slots. Rows read back through read_hash_rec and
// unpack_srow are seen in place, so the image has to outlive the cells.
uint32_t cells_hash(const QVVar* cells, int n) { return cmp_cells_hash(cells, n, nullptr); }

// The comparator picks the hash, so that values it calls equal also hash alike; any other
// comparator, or null, hashes the raw bytes.
int cell_tag_hash(int h, const QVVar* c, CmpFn cmp) {
  if (cmp == numeric_cmp) return numeric_hash(h, var_bytes(c), static_cast<int>(var_len(c)));
  if (cmp == str_cmp) return str_key_hash(h, var_bytes(c), static_cast<int>(var_len(c)));
  return tag_hash(h, var_bytes(c), static_cast<int>(var_len(c)));
}

// The NULL's position leaves no trace: (NULL, 5) and (5, NULL) hash alike under one comparator.
uint32_t cmp_cells_hash(const QVVar* cells, int n, const CmpFn* cmps) {
  int h = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* c = var_deref(&cells[i]);
    if (var_present(c)) h = cell_tag_hash(h, c, cmps ? cmps[i] : nullptr);
  }
  return static_cast<uint32_t>(h);
}

// The computed values stay in cells, where the caller can compare them with a candidate's keys
// afterwards.
uint32_t keys_hash(Eval** keys, int n, QVVar* cells, char* ws) {
  for (int i = 0; i < n; i++) compute_expr(keys[i], &cells[i], ws);
  return cells_hash_as(cells, n, keys);
}

uint32_t cells_hash_as(const QVVar* cells, int n, Eval* const* keys) {
  int h = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* c = var_deref(&cells[i]);
    if (var_present(c)) h = op_value_hash(h, keys[i]->type, var_bytes(c), static_cast<int>(var_len(c)));
  }
  return static_cast<uint32_t>(h);
}

// Null means that no column needs comparing by value. Otherwise the zeroed array holds null for
// each column that is compared by bytes, which is how vk_cells_hash and vk_srow_equal read it.
const TType** value_keys(MemCtx* ctx, const TypeID* types, int n) {
  const TType** vk = nullptr;
  for (int i = 0; i < n; i++) {
    const TType* t = op_keyed_type(types[i]);
    if (!t) continue;
    if (!vk) vk = static_cast<const TType**>(mc_alloc0(ctx, sizeof(TType*) * static_cast<size_t>(n)));
    vk[i] = t;
  }
  return vk;
}

const TType** value_keys_of(MemCtx* ctx, Eval* const* evals, int n) {
  const TType** vk = nullptr;
  for (int i = 0; i < n; i++) {
    const TType* t = evals[i] ? op_keyed_type(evals[i]->type) : nullptr;
    if (!t) continue;
    if (!vk) vk = static_cast<const TType**>(mc_alloc0(ctx, sizeof(TType*) * static_cast<size_t>(n)));
    vk[i] = t;
  }
  return vk;
}

uint32_t vk_cells_hash(const QVVar* cells, int n, const TType* const* vk) {
  // The null comparator list there leads to tag_hash for each cell, the same hash a null entry
  // gets below.
  if (!vk) return cells_hash(cells, n);
  int h = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* c = var_deref(&cells[i]);
    if (!var_present(c)) continue;
    int len = static_cast<int>(var_len(c));
    h = vk[i] ? vk[i]->hash(h, var_bytes(c), len) : tag_hash(h, var_bytes(c), len);
  }
  return static_cast<uint32_t>(h);
}

// Two NULLs count as equal here, unlike in same_key_values, where a NULL matches nothing.
bool vk_srow_equal(const SRow* a, const SRow* b, int n, const TType* const* vk) {
  // Without vk, n is not looked at: the whole images must agree, apart from the bit srow_same
  // leaves out.
  if (!vk) return srow_same(a, b, srow_len(a));
  auto* x = const_cast<SRow*>(a);
  auto* y = const_cast<SRow*>(b);
  for (int i = 0; i < n; i++) {
    bool xn = srow_is_null(x, i), yn = srow_is_null(y, i);
    if (xn || yn) {
      if (xn != yn) return false;
      continue;
    }
    int xl, yl;
    const uint8_t* xp = srow_col(x, i, xl);
    const uint8_t* yp = srow_col(y, i, yl);
    if (vk[i] ? vk[i]->compare(xp, xl, yp, yl) != 0 : xl != yl || memcmp(xp, yp, static_cast<size_t>(xl)) != 0)
      return false;
  }
  return true;
}

// Up to 9999 rows there is more than one slot per row; above that about one per two rows, up to
// g_max_hash_size. So 9999 rows ask for 10009 slots and 10000 for 5010.
uint32_t slots_for_rows(uint32_t n) {
  if (n <= 9999) return n + 10;
  uint32_t s = n / 2 + 10;
  uint32_t cap = static_cast<uint32_t>(g_max_hash_size);
  return s < cap ? s : cap;
}

void alloc_hash_slots(HashRow**& slots, uint32_t& slot_num, uint32_t want) {
  if (want < 1) want = 1;
  slots = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * want));
  slot_num = want;
}

// Frees the array of chain heads only; the rows belong to the work area or to ctx_rows. The reset
// makes a second call harmless.
void free_hash_slots(HashRow**& slots, uint32_t& slot_num) {
  if (slots) mc_free(slots);
  slots = nullptr;
  slot_num = 0;
}

// The pointer array itself stays allocated for reuse, and num at 0 keeps a second call from
// freeing the rows again.
void free_ctx_rows(HashRow** rows, int32_t& num) {
  for (int i = 0; i < num; i++) mc_free(rows[i]);
  num = 0;
}

// Never 0, even for an empty partition: 19 rows get 10 slots, 100 get 50.
uint32_t slots_for_parti(uint32_t c) { return c > 19 ? c / 2 : 10; }

uint32_t slots_for_groups(double groups) {
  uint32_t cap = static_cast<uint32_t>(g_max_hash_size / 10);
  if (cap < 1) cap = 1;
  // The estimate is compared as a double before the cast, so a huge one never reaches the
  // conversion. With a cap of 500, estimates of 30, 250 and 1e6 give 100, 250 and 500; a cap below
  // 100 wins over the floor of 100.
  uint32_t n = groups > 100.0 ? (groups < static_cast<double>(cap) ? static_cast<uint32_t>(groups) : cap) : 100;
  return n < cap ? n : cap;
}

uint32_t grp_slot_cap(uint32_t first) {
  // An eighth of g_max_hash_mem, taken in units of 2^20 bytes, may go to slot pointers: 64 allows
  // 1048576 slots of 8 bytes. Widening before the shift avoids a 32-bit overflow.
  uint64_t by_mem = (static_cast<uint64_t>(g_max_hash_mem) << 20) / 8 / sizeof(void*);
  uint64_t cap = g_max_hash_size > 0 ? static_cast<uint64_t>(g_max_hash_size) : 1;
  if (by_mem < cap) cap = by_mem;
  return cap > first ? static_cast<uint32_t>(cap) : first;
}

void unpack_srow(SRow* r, QVVar* cells, int n) {
  int cols = srow_col_num(r);
  for (int i = 0; i < n; i++) {
    QVVar* c = &cells[i];
    // An object the cell owns is freed before its pointer is overwritten; the owned flag is then
    // cleared, because the new content belongs to the row.
    if ((c->cap & CAP_OWNED) && (c->len & VAR_OBJECT) && c->data.ptr) free_obj(static_cast<PlsObj*>(c->data.ptr));
    c->cap &= ~CAP_OWNED;
    // Columns beyond those stored in the row come out as NULL.
    if (i >= cols || srow_is_null(r, i)) {
      c->len &= VAR_FLAG_MASK & ~(VAR_PRESENT | VAR_REF | VAR_OBJECT);
      c->data.ptr = nullptr;
      continue;
    }
    int len;
    const uint8_t* p = srow_col(r, i, len);
    var_set_view(c, p, static_cast<uint32_t>(len));
  }
}

VFile* open_spill_file(bool keep) {
  VFile* f = create_vfile(keep);
  if (!f) qv_raise(ERR_ERROR, err::CRE_SORT_FILE);
  return f;
}

// The hash goes out low byte first, ahead of the row image: 0x11223344 is written as 44 33 22 11.
void write_hash_rec(VFile* f, uint32_t hash, const SRow* r) {
  uint8_t h[4] = {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash >> 16),
                  static_cast<uint8_t>(hash >> 24)};
  vf_write(f, h, 4);
  vf_write_srow1(f, r);
}

// False at the end of the file, and also when no row follows the hash; *hash has then been
// overwritten already.
bool read_hash_rec(VFile* f, uint32_t* hash, QVVar* cell) {
  uint8_t h[4];
  if (vf_read(f, h, 4) != 4) return false;
  *hash = static_cast<uint32_t>(h[0] | h[1] << 8 | h[2] << 16) | static_cast<uint32_t>(h[3]) << 24;
  return vf_read_row1(f, cell) == 1;
}

// The image lives in *buf, so the next call with the same buffer overwrites or frees it.
const SRow* build_row_image(uint8_t** buf, int32_t* cap, const QVVar* cells, int n) {
  uint64_t d = count_vars_len(cells, n);
  int hl = srow_header_len(n, d > 255 ? 2 : 1);
  uint64_t len = static_cast<uint64_t>(hl) + d;
  if (len > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  if (static_cast<int64_t>(len) > *cap) {
    // Nothing is copied over, since the image is built anew. Pointer and capacity are cleared
    // first, so a failing allocation leaves the caller no freed buffer.
    if (*buf) mc_free(*buf);
    *buf = nullptr;
    *cap = 0;
    int32_t c = len < 256 ? 256 : static_cast<int32_t>(len);
    *buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(c)));
    *cap = c;
  }
  build_srow(cells, n, *buf, hl, static_cast<int>(d));
  return reinterpret_cast<const SRow*>(*buf);
}

bool srow_same(const SRow* a, const SRow* b, int len) {
  if (srow_len(a) != len || srow_len(b) != len) return false;
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  if (len == 0) return true;
  // The low bit of the first byte is left out because it is the mark bit of a stored row: 0x03 and
  // 0x02 count as the same.
  return (x[0] & ~1u) == (y[0] & ~1u) && memcmp(x + 1, y + 1, static_cast<size_t>(len - 1)) == 0;
}

// Row image builders and readers. Every builder measures once, checks the
// limit of its image before taking memory, allocates the exact size (plus
// the stated prefix and trailing bytes) zeroed, and fills in one pass.
#include "storage/row_image.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/sga.h"
#include "storage/column_desc.h"
#include "storage/heap_deps.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// A large-object value held in memory (object kinds 42 and 43).
struct MemLob {
  // Must sit where PlsObj keeps its kind, because obj_bytes switches on that field before it casts
  // the pointer to this struct.
  int32_t kind;
  // Count of bytes at data. Zero is valid, and data is then not read.
  uint32_t len;
  const uint8_t* data;
};

bool is_wide(const SRow* r) { return (srow_head(r) & SROW_WIDE) != 0; }

// Entries follow the two head bytes and the null bitmap, high byte first when wide. Entry 0 holds
// the data length D, since column 0 always starts at offset 0; entry i > 0 holds the offset of
// column i within the data.
int entry_at(const SRow* r, int i) {
  int n = srow_col_num(r);
  const uint8_t* t = srow_bytes(r) + 2 + srow_null_bytes(n);
  return is_wide(r) ? (t[2 * i] << 8 | t[2 * i + 1]) : t[i];
}

void put_entry(uint8_t* row, int n, bool wide, int i, uint32_t v) {
  uint8_t* t = row + 2 + srow_null_bytes(n);
  if (wide) {
    t[2 * i] = static_cast<uint8_t>(v >> 8);
    t[2 * i + 1] = static_cast<uint8_t>(v);
  } else {
    t[i] = static_cast<uint8_t>(v);
  }
}

// Only ORs the bit in, so the bitmap must have been zeroed first. Column 10 is bit 2 of the second
// bitmap byte.
void set_null_bit(uint8_t* row, int col) { row[2 + col / 8] |= static_cast<uint8_t>(1u << (col % 8)); }

// A present value with bytes: not absent, and not out of line without data.
bool cell_has_value(const QVVar* v) {
  return var_present(v) && !((v->len & VAR_OUTLINE) && v->data.ptr == nullptr);
}

bool is_object(const QVVar* v) { return cell_has_value(v) && (v->len & VAR_OBJECT); }

// An object cell keeps a pointer even when VAR_OUTLINE is not set, so both flags lead to data.ptr.
const uint8_t* cell_data(const QVVar* v) {
  return (v->len & VAR_OUTLINE) || (v->len & VAR_OBJECT) ? static_cast<const uint8_t*>(v->data.ptr)
                                                         : v->data.bytes;
}

// Bytes written for an object cell; writes them at out when given.
uint32_t obj_bytes(const QVVar* v, uint8_t* out) {
  // Measuring and writing share this switch so that the size counted for an object stays the size
  // written. A change to one side of a case needs the same change to the other, or later columns
  // land at wrong offsets.
  const PlsObj* obj = static_cast<const PlsObj*>(v->data.ptr);
  switch (obj->kind) {
    case TYPE_RECORD:
    case TYPE_VARRAY:
      return out ? pack_udt_data(obj, out) : get_udt_len(obj);
    case 42:
    case 43: {
      const MemLob* lob = reinterpret_cast<const MemLob*>(obj);
      if (out) {
        uint32_t tag = LOB_INLINE_TAG;
        memcpy(out, &tag, 4);
        memcpy(out + 4, &lob->len, 4);
        if (lob->len) memcpy(out + 8, lob->data, lob->len);
      }
      // Four bytes of tag and four of length precede the data, so a 10-byte value takes 18.
      return lob->len + 8;
    }
    default:
      if (out) memcpy(out, obj, var_len(v));
      return var_len(v);
  }
}

void raise_too_long() { qv_raise(ERR_ERROR, err::REC_LEN); }

// Entry width and header length for n columns and data length d.
int header_for(int n, uint64_t d) { return srow_header_len(n, d > 255 ? 2 : 1); }

// Checks an image of n columns and d data bytes against limit; returns H.
int measure(int n, uint64_t d, int limit) {
  if (n > SROW_MAX_COLS) raise_too_long();
  int h = header_for(n, d);
  // Testing d alone first keeps h + d from wrapping when d is huge. Past this check D fits an int,
  // which the builders' casts rely on.
  if (d > static_cast<uint64_t>(limit) || h + d > static_cast<uint64_t>(limit)) raise_too_long();
  return h;
}

uint64_t record_len(const Record* rec, uint32_t min_d) {
  uint64_t d = count_vars_len(rec->cells, rec->count);
  // Raising D to min_d leaves zero bytes after the last column, and entry 0 records the raised D.
  return d < min_d ? min_d : d;
}

// Allocates prefix + H + D + trailer zeroed from ctx and builds the record's
// image after the prefix.
uint8_t* alloc_and_build(MemCtx* ctx, const Record* rec, int prefix, int trailer, int limit, uint32_t min_d) {
  uint64_t d = record_len(rec, min_d);
  int h = measure(rec->count, d, limit);
  uint64_t total = prefix + h + d + trailer;
  uint8_t* p = static_cast<uint8_t*>(mc_alloc0(ctx, total));
  build_srow(rec->cells, rec->count, p + prefix, h, static_cast<int>(d));
  return p;
}

}  // namespace

int srow_header_len(const SRow* r) { return srow_header_len(srow_col_num(r), is_wide(r) ? 2 : 1); }

// With no columns there is no entry 0 to read, so the length is taken as 0.
int srow_data_len(const SRow* r) { return srow_col_num(r) > 0 ? entry_at(r, 0) : 0; }

int srow_len(const SRow* r) { return srow_header_len(r) + srow_data_len(r); }


int64_t row_undo_pos(const Row* r) {
  // Copied with memcpy, so the row needs no alignment. The position is in native byte order,
  // unlike the writer and lock ids, which are stored high byte first.
  int64_t v;
  memcpy(&v, row_bytes(r), 8);
  return v;
}

void row_set_undo_pos(Row* r, int64_t pos) { memcpy(row_bytes(r), &pos, 8); }

uint32_t row_lock_id(const Row* r) {
  const uint8_t* p = row_bytes(r);
  return static_cast<uint32_t>(p[14] << 16 | p[15] << 8 | p[16]);
}

void row_set_lock_id(Row* r, uint32_t lock_id) {
  uint8_t* p = row_bytes(r);
  p[14] = static_cast<uint8_t>(lock_id >> 16);
  p[15] = static_cast<uint8_t>(lock_id >> 8);
  p[16] = static_cast<uint8_t>(lock_id);
}

void row_set_writer(Row* r, uint64_t trans_id) {
  uint8_t* p = row_bytes(r);
  // Stores the low 48 bits, filling from byte 13 down to byte 8. Id 0x010203040506 gives bytes 01
  // to 06, and the lock id becomes 0x040506.
  for (int i = 13; i >= 8; i--, trans_id >>= 8) p[i] = static_cast<uint8_t>(trans_id);
  // The row lock id is the id's low 24 bits, now in bytes 11-13.
  memcpy(p + 14, p + 11, 3);
}

void put_obj_bytes(const QVVar* v, uint8_t* out) {
  // References are followed before the check, as in count_obj_len, whose result is the room that
  // out must have.
  v = var_deref(v);
  QV_ASSERT(is_object(v));
  obj_bytes(v, out);
}

uint32_t count_obj_len(const QVVar* v) {
  v = var_deref(v);
  // An absent cell still counts var_len bytes. The builders advance by the same amount, so the
  // total measured here matches what they lay out.
  return is_object(v) ? obj_bytes(v, nullptr) : var_len(v);
}

uint64_t count_vars_len(const QVVar* vars, int n) {
  uint64_t d = 0;
  for (int i = 0; i < n; i++) d += count_obj_len(&vars[i]);
  return d;
}

// The row head must already be set, as the column count and entry width are read from it. The
// caller passes a dereferenced cell, and anything that is not an object is stored as null, so
// plain values must not come here. data and off move together, ready for the next column.
void fill_obj_col(SRow* row, const QVVar* v, uint8_t*& data, uint32_t& off, int col) {
  uint8_t* p = srow_bytes(row);
  int n = srow_col_num(row);
  if (col > 0) put_entry(p, n, is_wide(row), col, off);
  uint32_t w;
  if (is_object(v)) {
    w = obj_bytes(v, data);
  } else {
    set_null_bit(p, col);
    w = var_len(v);
  }
  data += w;
  off += w;
}

void build_srow(const QVVar* vars, int n, uint8_t* out, int h, int d) {
  // Needed even though some callers pass zeroed memory: others pass a caller's buffer or plain
  // allocations. Null bits are ORed in, and padding and the space of null cells are never written,
  // so all rely on this clear.
  memset(out, 0, static_cast<size_t>(h) + d);
  // h must come from header_for with this same d, because the width is worked out again here.
  // Column widths 3, 0 and 2 give D = 5 and entries 5, 3, 3.
  bool wide = d > 255;
  SRow* row = reinterpret_cast<SRow*>(out);
  // The column count sits above the low six bits, which leaves ten bits for it in the 16-bit head.
  srow_set_head(row, static_cast<uint16_t>(n << 6 | (wide ? SROW_WIDE : 0)));
  if (n > 0) put_entry(out, n, wide, 0, static_cast<uint32_t>(d));
  uint8_t* data = out + h;
  uint32_t off = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* v = var_deref(&vars[i]);
    if (v->len & VAR_OBJECT && cell_has_value(v)) {
      fill_obj_col(row, v, data, off, i);
      continue;
    }
    if (i > 0) put_entry(out, n, wide, i, off);
    uint32_t w = var_len(v);
    if (cell_has_value(v)) {
      if (w) memcpy(data, cell_data(v), w);
    } else {
      set_null_bit(out, i);
    }
    data += w;
    off += w;
  }
}

// Takes no capacity, so out must have room for the whole image, which may reach SROW_MAX_LEN.
// Returns the bytes used.
int build_srow(const QVVar* vars, int n, uint8_t* out) {
  uint64_t d = count_vars_len(vars, n);
  int h = measure(n, d, SROW_MAX_LEN);
  build_srow(vars, n, out, h, static_cast<int>(d));
  return h + static_cast<int>(d);
}

SRow* make_srow(const QVVar* vars, int n, int& len) {
  uint64_t d = count_vars_len(vars, n);
  int h = measure(n, d, SROW_MAX_LEN);
  len = h + static_cast<int>(d);
  // At least four bytes are allocated, but len still reports the real image length.
  uint8_t* p = static_cast<uint8_t*>(mc_alloc0(curr_mem(), len < 4 ? 4 : len));
  build_srow(vars, n, p, h, static_cast<int>(d));
  return reinterpret_cast<SRow*>(p);
}

SRow* make_srow(const QVVar* vars, int n, void* buf, int& cap) {
  uint64_t d = count_vars_len(vars, n);
  if (d < 2) d = 2;
  int h = measure(n, d, SROW_MAX_LEN);
  int len = h + static_cast<int>(d);
  // Falls back to new memory when buf is null or too small, so the caller must use the returned
  // pointer and compare it with buf to know which it got. The plain allocation is enough because
  // build_srow clears the image.
  uint8_t* p = buf && cap >= len ? static_cast<uint8_t*>(buf) : static_cast<uint8_t*>(mc_alloc(curr_mem(), len));
  build_srow(vars, n, p, h, static_cast<int>(d));
  // On return cap is the image length, no longer the buffer's capacity.
  cap = len;
  return reinterpret_cast<SRow*>(p);
}

void make_srow(const QVVar* vars, int n, QVVar* out) {
  uint64_t d = count_vars_len(vars, n);
  if (d < 1) d = 1;
  int h = measure(n, d, SROW_MAX_LEN);
  // The cell becomes a plain byte value: no object, no reference.
  out->len &= ~(VAR_OBJECT | VAR_REF);
  // out must not be one of vars: its flags and bytes change before build_srow reads the cells. The
  // limit was checked earlier, so a row that is too long raises with out untouched.
  char* p = var_reserve(out, h + static_cast<uint32_t>(d));
  build_srow(vars, n, reinterpret_cast<uint8_t*>(p), h, static_cast<int>(d));
}

SRow* make_srow(MemCtx* ctx, const Record* rec) {
  return reinterpret_cast<SRow*>(alloc_and_build(ctx, rec, 0, 0, SROW_MAX_LEN, 2));
}

HashRow* make_hash_row(MemCtx* ctx, const Record* rec) {
  return reinterpret_cast<HashRow*>(alloc_and_build(ctx, rec, HASH_ROW_PREFIX, 0, SROW_MAX_LEN, 0));
}

HashRow* make_hash_row(SGACtl* sga, const Record* rec) {
  uint64_t d = record_len(rec, 0);
  int h = measure(rec->count, d, SROW_MAX_LEN);
  uint8_t* p = static_cast<uint8_t*>(alloc_sga_mem(sga, HASH_ROW_PREFIX + h + d));
  // A failed shared allocation is reported as null, while a row over the limit raises, so callers
  // have both to handle.
  if (!p) return nullptr;
  // build_srow clears only the image after the prefix, so the prefix is cleared here.
  memset(p, 0, HASH_ROW_PREFIX);
  build_srow(rec->cells, rec->count, p + HASH_ROW_PREFIX, h, static_cast<int>(d));
  return reinterpret_cast<HashRow*>(p);
}

Row* make_heap_row(MemCtx* ctx, const Record* rec) {
  uint8_t* p = alloc_and_build(ctx, rec, ROW_PREFIX, ROW_TRAILER, HEAP_SROW_MAX_LEN, 0);
  // All ones is -1 as a signed 64-bit value, the type row_undo_pos reads. The rest of the prefix
  // stays zero.
  memset(p, 0xFF, 8);
  return reinterpret_cast<Row*>(p);
}

namespace {

enum class ColKind { Empty, Object, Value, Null };

// How a column is stored under its descriptor, and its byte count.
ColKind heap_col(const Field& f, const QVVar* v, uint32_t& w) {
  // Tested first, so a deleted column takes no space and its NOT_NULL or IS_SERIAL flag cannot
  // raise.
  if (f.DELETED) {
    w = 0;
    return ColKind::Empty;
  }
  if (is_object(v)) {
    w = obj_bytes(v, nullptr);
    return ColKind::Object;
  }
  if (cell_has_value(v)) {
    w = var_len(v);
    int type_id = f.type ? f.type->type_id : 0;
    if (type_id == TYPE_CHAR && !f.VARYING && f.SCALE > 0) {
      // Only widens: with fixed_len 10, a 4-byte value takes 10 bytes, the last 6 zero, while a
      // 12-byte value keeps 12.
      if (w < static_cast<uint32_t>(f.fixed_len)) w = f.fixed_len;
    } else if (type_id == TYPE_NUMERIC && f.fixed_len > 0) {
      // Sets the width both ways, so a longer value is cut; make_heap_row first checks that the
      // cut bytes are zero.
      w = f.fixed_len;
    }
    return ColKind::Value;
  }
  if (f.NOT_NULL || f.IS_SERIAL) qv_raise(ERR_ERROR, err::NULL_VAL, f.name ? f.name : "");
  // A null keeps its fixed width as zero bytes in the data.
  w = f.fixed_len > 0 ? f.fixed_len : 0;
  return ColKind::Null;
}

}  // namespace

Row* make_heap_row(MemCtx* ctx, const Field* fields, const Record* rec) {
  int n = rec->count;
  uint64_t d = 0;
  // This pass does all checking and sizing before memory is taken. fields must have an entry for
  // each cell of rec.
  for (int i = 0; i < n; i++) {
    const QVVar* v = var_deref(&rec->cells[i]);
    uint32_t w;
    ColKind k = heap_col(fields[i], v, w);
    // A NUMERIC is cut to its width only when the cut bytes are zero (high
    // bytes of the little-endian magnitude); anything else would change it.
    if (k == ColKind::Value && w < var_len(v)) {
      const uint8_t* b = cell_data(v);
      for (uint32_t j = w; j < var_len(v); j++)
        if (b[j]) qv_raise(ERR_ERROR, err::COL_DATA_LEN, i + 1, fields[i].name ? fields[i].name : "");
    }
    d += w;
  }
  int h = measure(n, d, HEAP_SROW_MAX_LEN);
  uint8_t* p = static_cast<uint8_t*>(mc_alloc0(ctx, ROW_PREFIX + h + d + ROW_TRAILER));
  memset(p, 0xFF, 8);
  uint8_t* out = p + ROW_PREFIX;
  SRow* row = reinterpret_cast<SRow*>(out);
  bool wide = d > 255;
  srow_set_head(row, static_cast<uint16_t>(n << 6 | (wide ? SROW_WIDE : 0)));
  if (n > 0) put_entry(out, n, wide, 0, static_cast<uint32_t>(d));
  uint8_t* data = out + h;
  uint32_t off = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* v = var_deref(&rec->cells[i]);
    uint32_t w;
    // Must return the same widths as in the first pass, since D, the header size and the
    // allocation came from them.
    ColKind k = heap_col(fields[i], v, w);
    if (i > 0) put_entry(out, n, wide, i, off);
    switch (k) {
      case ColKind::Object:
        obj_bytes(v, data);
        break;
      case ColKind::Value: {
        // A shorter value leaves zeros after it, which for a little-endian NUMERIC are high bytes
        // and keep its value. With width 8, a 5-byte value is copied whole and a 12-byte one gives
        // its low 8.
        uint32_t len = var_len(v) < w ? var_len(v) : w;
        if (len) memcpy(data, cell_data(v), len);
        break;
      }
      case ColKind::Empty:
      case ColKind::Null:
        set_null_bit(out, i);
        break;
    }
    data += w;
    off += w;
  }
  return reinterpret_cast<Row*>(p);
}

BRow* make_iot_row(MemCtx* ctx, const Record* rec) {
  uint8_t* p = alloc_and_build(ctx, rec, BROW_PREFIX, ROW_TRAILER, IOT_SROW_MAX_LEN, 0);
  memset(p + 6, 0xFF, 8);
  return reinterpret_cast<BRow*>(p);
}

// Carries unchanged columns over from old into rec, then builds from rec, so rec itself is
// modified.
BRow* make_iot_row(MemCtx* ctx, const BRow* old, Record* rec) {
  SRow* img = reinterpret_cast<SRow*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(old)) + BROW_PREFIX);
  int n = srow_col_num(img);
  for (int i = 0; i < rec->count && i < n; i++) {
    QVVar* v = &rec->cells[i];
    // An absent cell marked CAP_MODIFIED was set to null on purpose and must stay null. Columns
    // that old lacks or holds as null also stay absent.
    if (var_present(v) || (v->cap & CAP_MODIFIED) || srow_is_null(img, i)) continue;
    int len;
    uint8_t* bytes = srow_col(img, i, len);
    if (len > static_cast<int>(VAR_INLINE_MAX)) {
      // The cell borrows the bytes inside old instead of copying them, so old must stay in place
      // while rec is in use.
      v->data.ptr = bytes;
      // VAR_OBJECT is dropped because the bytes are already in packed form; with the flag left on,
      // obj_bytes would read them as an object in memory.
      v->len = (v->len & VAR_FLAG_MASK & ~VAR_OBJECT) | VAR_OUTLINE | VAR_PRESENT | static_cast<uint32_t>(len);
    } else {
      bool outline = (v->len & VAR_OUTLINE) && v->data.ptr;
      // An existing out-of-line buffer is reused and must have room for len bytes; otherwise the
      // value goes inline, where the test above ensures it fits.
      uint8_t* dst = outline ? static_cast<uint8_t*>(v->data.ptr) : v->data.bytes;
      memcpy(dst, bytes, len);
      uint32_t flags = v->len & VAR_FLAG_MASK & ~(VAR_OBJECT | VAR_OUTLINE);
      v->len = flags | (outline ? VAR_OUTLINE : 0) | VAR_PRESENT | static_cast<uint32_t>(len);
    }
  }
  return make_iot_row(ctx, rec);
}

// Packing of records and varrays into their stored byte form, in-place
// reads of single fields and unpacking of varrays (see udt_pack.h for the
// layout). Sizes are computed once per level and checked before anything
// is written, so a value that cannot be packed raises before the row
// builder takes memory.
#include "types/udt_pack.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

bool (*g_udt_known)(int32_t type_id);

namespace {

constexpr uint32_t kMaxFields = 1023;
constexpr uint32_t kMaxLast = 0xFFFF;
constexpr int32_t kLastSysType = 46;

uint32_t width_for(uint64_t d) { return d <= 255 ? 1 : (d <= 65534 ? 2 : 4); }

void put_uint(uint8_t* at, uint32_t w, uint32_t v) {
  for (uint32_t k = 0; k < w; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t get_uint(const uint8_t* at, uint32_t w) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < w; ++k) v |= static_cast<uint32_t>(at[k]) << (8 * k);
  return v;
}

void put_u16(uint8_t* at, uint32_t v) { put_uint(at, 2, v & 0xFFFF); }
uint32_t get_u16(const uint8_t* at) { return get_uint(at, 2); }

bool is_packable(const PlsObj* o) { return o && (o->kind == TYPE_RECORD || o->kind == TYPE_VARRAY); }

// The cells of a record or varray and how many of them are packed.
const QVVar* cells_of(const PlsObj* o, uint32_t& n) {
  if (o->kind == TYPE_RECORD) {
    const auto* r = reinterpret_cast<const Record*>(o);
    n = r->count < 0 ? 0 : static_cast<uint32_t>(r->count);
    return r->cells;
  }
  const auto* v = reinterpret_cast<const PlsVarray*>(o);
  n = v->last < 0 ? 0 : static_cast<uint32_t>(v->last);
  return v->cells;
}

// A deleted varray member keeps its slot and packs as absent.
bool cell_absent(const QVVar* c) { return !var_present(c) || (c->cap & CAP_DELETED); }

const PlsObj* cell_object(const QVVar* c) {
  if (cell_absent(c) || !(c->len & VAR_OBJECT)) return nullptr;
  return static_cast<const PlsObj*>(c->data.ptr);
}

uint64_t packed_size(const PlsObj* o);

uint64_t element_len(const QVVar* cell) {
  const QVVar* c = var_deref(cell);
  if (cell_absent(c)) return 0;
  if (c->len & VAR_OBJECT) {
    const PlsObj* o = cell_object(c);
    // Objects that have no packed form (LOB handles, tables) cannot sit in
    // a stored value.
    if (!is_packable(o)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    return packed_size(o);
  }
  return var_len(c);
}

uint64_t data_len(const PlsObj* o) {
  uint32_t n = 0;
  const QVVar* cells = cells_of(o, n);
  uint64_t d = 0;
  for (uint32_t i = 0; i < n; ++i) d += element_len(&cells[i]);
  return d;
}

// Head bytes before the offsets: the u16 header, for a varray its limit and
// last, then D.
uint64_t head_len(const PlsObj* o, uint32_t w) { return (o->kind == TYPE_VARRAY ? 6 : 2) + w; }

uint64_t packed_size(const PlsObj* o) {
  uint32_t n = 0;
  cells_of(o, n);
  if (o->kind == TYPE_RECORD ? n > kMaxFields : n > kMaxLast) qv_raise(ERR_ERROR, err::DATA_LEN);
  uint64_t d = data_len(o);
  uint32_t w = width_for(d);
  uint64_t size = head_len(o, w) + static_cast<uint64_t>(w) * (n > 0 ? n - 1 : 0) + d;
  if (size > UINT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
  return size;
}

uint32_t pack_into(const PlsObj* o, uint8_t* out) {
  uint32_t n = 0;
  const QVVar* cells = cells_of(o, n);
  uint64_t d = data_len(o);
  uint32_t w = width_for(d);
  uint8_t* p = out;
  if (o->kind == TYPE_RECORD) {
    put_u16(p, n | (w << 12));
    p += 2;
  } else {
    const auto* v = reinterpret_cast<const PlsVarray*>(o);
    put_u16(p, (static_cast<uint32_t>(v->elem_type) & 0xFFF) | (w << 12));
    put_u16(p + 2, static_cast<uint32_t>(v->limit));
    put_u16(p + 4, n);
    p += 6;
  }
  put_uint(p, w, static_cast<uint32_t>(d));
  p += w;
  uint8_t* offsets = p;
  uint8_t* data = p + static_cast<uint64_t>(w) * (n > 0 ? n - 1 : 0);
  uint32_t off = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) put_uint(offsets + static_cast<uint64_t>(w) * (i - 1), w, off);
    const QVVar* c = var_deref(&cells[i]);
    if (cell_absent(c)) continue;
    if (const PlsObj* sub = cell_object(c)) {
      off += pack_into(sub, data + off);
      continue;
    }
    uint32_t len = var_len(c);
    if (len) memcpy(data + off, var_bytes(c), len);
    off += len;
  }
  return static_cast<uint32_t>(data + off - out);
}

// Where the elements of a packed value lie, after checking that its head,
// offsets and data fit in the bytes given.
struct Packed {
  uint32_t n = 0;
  uint32_t w = 0;
  const uint8_t* offsets = nullptr;
  const uint8_t* data = nullptr;
  uint32_t d = 0;
  uint32_t size = 0;  // bytes the value takes
};

bool decode(const uint8_t* packed, uint32_t size, bool varray, Packed& out) {
  uint32_t head = varray ? 6 : 2;
  if (!packed || size < head) return false;
  uint32_t h = get_u16(packed);
  uint32_t w = (h >> 12) & 7;
  if (w != 1 && w != 2 && w != 4) return false;
  uint32_t n = varray ? get_u16(packed + 4) : (h & 0x3FF);
  uint64_t fixed = head + static_cast<uint64_t>(w) * (n > 0 ? n : 1);
  if (fixed > size) return false;
  out.n = n;
  out.w = w;
  out.d = get_uint(packed + head, w);
  out.offsets = packed + head + w;
  out.data = packed + fixed;
  if (fixed + out.d > size) return false;
  out.size = static_cast<uint32_t>(fixed + out.d);
  return true;
}

// Offset and length of element k (from 0); false when they leave the data.
bool extent(const Packed& p, uint32_t k, uint32_t& off, uint32_t& len) {
  off = k == 0 ? 0 : get_uint(p.offsets + static_cast<uint64_t>(p.w) * (k - 1), p.w);
  uint32_t end = k + 1 < p.n ? get_uint(p.offsets + static_cast<uint64_t>(p.w) * k, p.w) : p.d;
  if (off > p.d || end > p.d || end < off) return false;
  len = end - off;
  return true;
}

void read_field(const uint8_t* packed, uint32_t size, bool varray, int64_t k, QVVar* result) {
  Packed p;
  if (packed && size >= 2) {
    uint32_t w = (get_u16(packed) >> 12) & 7;
    // An unknown width code leaves the result as it was.
    if (w != 1 && w != 2 && w != 4) return;
  }
  uint32_t off = 0, len = 0;
  if (!decode(packed, size, varray, p) || k < 0 || k >= p.n || !extent(p, static_cast<uint32_t>(k), off, len) ||
      len == 0) {
    var_release(result);
    var_set_absent(result);
    return;
  }
  var_release(result);
  var_set_view(result, p.data + off, len);
}

MemCtx* ctx_for(bool global) { return global && proc_gmem ? proc_gmem : curr_mem(); }

void set_object_cell(QVVar* c, PlsObj* o, bool global) {
  c->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  c->cap = CAP_OWNED | (global ? CAP_GLOBAL : 0);
  c->data.ptr = o;
}

// Copies element bytes into a cell of its own (inline up to 8 bytes).
void set_copy_cell(QVVar* c, const uint8_t* bytes, uint32_t len, bool global) {
  if (len <= VAR_INLINE_MAX) {
    var_set_fixed(c, bytes, len);
  } else {
    char* buf = static_cast<char*>(mc_alloc(ctx_for(global), len));
    memcpy(buf, bytes, len);
    c->len = len | VAR_PRESENT | VAR_OUTLINE;
    c->cap = len;
    c->data.ptr = buf;
    c->buf = buf;
  }
  if (global) c->cap |= CAP_GLOBAL;
}

PlsObj* unpack_any(bool global, const uint8_t* packed, uint32_t size, bool varray, int depth);

// Fills cells[0 .. n-1] from the elements of p; sub-objects by elem_kind
// (0: scalars).
bool unpack_cells(bool global, const Packed& p, QVVar* cells, int32_t elem_kind, int depth) {
  for (uint32_t k = 0; k < p.n; ++k) {
    uint32_t off = 0, len = 0;
    if (!extent(p, k, off, len)) return false;
    if (len == 0) continue;  // absent (zero-filled cell)
    if (elem_kind) {
      PlsObj* sub = unpack_any(global, p.data + off, len, elem_kind == TYPE_VARRAY, depth + 1);
      if (!sub) return false;
      set_object_cell(&cells[k], sub, global);
    } else {
      set_copy_cell(&cells[k], p.data + off, len, global);
    }
  }
  return true;
}

// Nesting is bounded by the bytes themselves, but a crafted value could
// nest deeply in few bytes: each level costs at least 3 bytes, and the
// depth is capped for the stack.
constexpr int kMaxDepth = 64;

PlsObj* unpack_any(bool global, const uint8_t* packed, uint32_t size, bool varray, int depth) {
  Packed p;
  if (depth > kMaxDepth || !decode(packed, size, varray, p)) return nullptr;
  PlsObj* o;
  QVVar* cells;
  int32_t elem_kind = 0;
  if (varray) {
    uint32_t limit = get_u16(packed + 2);
    if (p.n > limit) return nullptr;
    PlsVarray* v = make_pls_varray(static_cast<int>(limit), global, static_cast<int>(get_u16(packed) & 0xFFF));
    v->count = v->last = static_cast<int32_t>(p.n);
    if (v->elem_type > kLastSysType) elem_kind = v->elem_type == TYPE_VARRAY ? TYPE_VARRAY : TYPE_RECORD;
    o = reinterpret_cast<PlsObj*>(v);
    cells = v->cells;
  } else {
    Record* r = make_record(static_cast<int>(p.n), global);
    o = reinterpret_cast<PlsObj*>(r);
    cells = r->cells;
  }
  // Fields of a record have no element type: a nested object reads as its
  // packed bytes, which get_object_field hands on to the reader.
  try {
    if (!unpack_cells(global, p, cells, elem_kind, depth)) {
      free_obj(o);
      return nullptr;
    }
  } catch (...) {
    free_obj(o);
    throw;
  }
  return o;
}

}  // namespace

uint32_t get_udt_data_len(const PlsObj* obj) {
  if (!is_packable(obj)) return 0;
  uint64_t d = data_len(obj);
  return d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
}

uint32_t get_udt_len(const PlsObj* obj) {
  if (!is_packable(obj)) return 0;
  return static_cast<uint32_t>(packed_size(obj));
}

uint32_t pack_udt_data(const PlsObj* obj, uint8_t* out) {
  if (!is_packable(obj)) return 0;
  packed_size(obj);  // raises before anything is written
  return pack_into(obj, out);
}

void get_object_field(const uint8_t* packed, uint32_t size, int32_t i, QVVar* result) {
  read_field(packed, size, false, i, result);
}

void get_varray_field(const uint8_t* packed, uint32_t size, int32_t p, QVVar* result) {
  read_field(packed, size, true, static_cast<int64_t>(p) - 1, result);
}

PlsVarray* unpack_udt_data(bool global, const uint8_t* packed, uint32_t size, int32_t type_id) {
  if (type_id > 0 && !(g_udt_known && g_udt_known(type_id))) return nullptr;
  return reinterpret_cast<PlsVarray*>(unpack_any(global, packed, size, true, 0));
}

PlsObj* unpack_udt_object(bool global, const uint8_t* packed, uint32_t size) {
  return unpack_any(global, packed, size, false, 0);
}

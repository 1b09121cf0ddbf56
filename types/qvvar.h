// QVVar, the 24-byte value cell in which every SQL value lives, and the
// operations every producer of values shares: reading a cell, writing a
// present, fixed-width, variable-length, BOOLEAN or absent result, releasing
// and moving a cell. A cell belongs to the thread that evaluates its owner and
// is never written by two threads at once; none of these take locks.
#pragma once

#include <cstdint>

struct QVVar {
  uint32_t len;  // bits 0-27 length in bytes; bits 28-31 the VAR_* flags
  uint32_t cap;  // bits 0-27 usable bytes of buf; bits 28-31 the CAP_* flags
  union {
    uint8_t bytes[8];
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    void* ptr;       // out-of-line bytes, a value object or a target cell
  } data;            // values of up to 8 bytes live here, in machine order
  char* buf;         // the cell's own buffer (owner header in front), or null
};
static_assert(sizeof(QVVar) == 24, "the value cell is shipped and stored as 24 bytes");

// Flags of the length word.
constexpr uint32_t VAR_PRESENT = 1u << 31;  // clear: SQL NULL
constexpr uint32_t VAR_REF = 1u << 30;      // data.ptr is the target cell (with 29, 31)
constexpr uint32_t VAR_OUTLINE = 1u << 29;  // bytes at data.ptr
constexpr uint32_t VAR_OBJECT = 1u << 28;   // data.ptr is a value object or LOB handle
// Flags of the capacity word.
constexpr uint32_t CAP_DELETED = 1u << 31;   // deleted collection element
constexpr uint32_t CAP_OWNED = 1u << 30;     // the cell owns the object at data.ptr
constexpr uint32_t CAP_MODIFIED = 1u << 29;  // column assigned by UPDATE
constexpr uint32_t CAP_GLOBAL = 1u << 28;    // procedure-global variable

constexpr uint32_t VAR_LEN_MASK = 0x0FFFFFFFu;
constexpr uint32_t VAR_FLAG_MASK = 0xF0000000u;
// Largest value a cell can hold.
constexpr uint32_t VAR_MAX_LEN = VAR_LEN_MASK;
// Values up to this size never allocate.
constexpr uint32_t VAR_INLINE_MAX = 8;

// BOOLEAN values: 0 false, 1 true, 0xFF unknown (a present value).
constexpr uint8_t BOOL_UNKNOWN = 0xFF;

inline bool var_present(const QVVar* v) { return (v->len & VAR_PRESENT) != 0; }
inline uint32_t var_len(const QVVar* v) { return v->len & VAR_LEN_MASK; }
inline uint32_t var_cap(const QVVar* v) { return v->cap & VAR_LEN_MASK; }

// The cell a reference cell designates (following chains of references), or
// the cell itself.
inline QVVar* var_deref(QVVar* v) {
  while (v->len & VAR_REF) v = static_cast<QVVar*>(v->data.ptr);
  return v;
}
inline const QVVar* var_deref(const QVVar* v) {
  while (v->len & VAR_REF) v = static_cast<const QVVar*>(v->data.ptr);
  return v;
}

// The value bytes of a present plain cell (inline or out of line), null for
// an absent one; the form the descriptors' compare routines take.
inline const void* var_bytes(const QVVar* v) {
  if (!var_present(v)) return nullptr;
  return (v->len & VAR_OUTLINE) ? v->data.ptr : static_cast<const void*>(v->data.bytes);
}

// Makes room for a present value of n bytes and returns where to write it:
// data for n <= 8, else buf, allocated at exactly n bytes from curr_mem() when
// missing and grown through its owner context to 2 x n when too small. Sets
// len (flags kept) and the present bit; the caller writes the bytes.
// Raises 73 (level 3) when n exceeds VAR_MAX_LEN, 64 (level 9) when memory
// runs out; the cell is unchanged then.
char* var_reserve(QVVar* v, uint32_t n);
// var_reserve and copy of n bytes.
void var_write(QVVar* v, const void* bytes, uint32_t n);

// A present inline value of `width` (<= 8) bytes: bit 29 cleared, bits 28 and
// 30 and the buffer kept.
void var_set_fixed(QVVar* v, const void* value, uint32_t width);
template <class T>
inline void var_set(QVVar* v, T value) {
  static_assert(sizeof(T) <= VAR_INLINE_MAX);
  var_set_fixed(v, &value, sizeof(T));
}

// A present value of n bytes with no copy of its own: up to 8 bytes inline,
// longer ones referenced where they are, so they must outlive the cell's
// use. The reference, object and owned-buffer marks are dropped.
void var_set_view(QVVar* v, const void* bytes, uint32_t n);

// An absent result: data 0, len 0, bit 31 cleared; bits 28-30 and buf kept.
void var_set_absent(QVVar* v);

// A present BOOLEAN (data zeroed, first byte 0 or 1).
void var_set_bool(QVVar* v, bool value);
// The present BOOLEAN unknown: the first four data bytes 0xFF.
void var_set_unknown(QVVar* v);

// Orders absent values for the compare routines: an absent value sorts after
// every present one and two absent values are equal. Returns true and sets
// *order when a or b is null; false when both are present.
inline bool cmp_nulls(const void* a, const void* b, int* order) {
  if (a && b) return false;
  *order = a ? -1 : (b ? 1 : 0);
  return true;
}

// Releases what the cell holds: its buffer (first word zeroed, then freed to
// its owner context), else an owned object (free_obj); then zeroes the cell.
void var_release(QVVar* v);

// Moves src into dst: dst takes both words, data and buf (its own previous
// buffer is freed); src keeps its flags but loses buf, its capacity and the
// owned bit. REQUIRES: dst != src.
void var_move(QVVar* dst, QVVar* src);

// Writes the text converted from `from` to `to` into `cell` as a present value
// without a terminating zero; a null text writes an absent value. A length of
// 0 or less means NUL-terminated. Different sets need an area of strconv_area
// bytes: inline when it is at most 8, else in the cell's own buffer
// (var_reserve: allocated from the current context at that size, grown to
// twice it when too small, reused when large enough); the cell's length is
// the bytes written. The text may lie in the cell itself. Raises 73 (level 3)
// when the area exceeds VAR_MAX_LEN and 64 (level 9) when memory runs out;
// the cell keeps its value then.
struct CharSet;
void strconv(const CharSet* from, const CharSet* to, const char* text, int len, QVVar* cell);

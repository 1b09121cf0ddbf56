// Writing, releasing and moving value cells. Result cells are reused from row
// to row, so a buffer is allocated once at the needed size and then grown
// geometrically; an absent result keeps the buffer for the next row.
#include "types/qvvar.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/value_obj.h"

namespace {


// Frees a cell buffer; the zeroed first word marks the block as released for
// code that still holds a view of the bytes.
void free_buf(char* buf) {
  std::memset(buf, 0, 4);
  mc_free(buf);
}

}  // namespace

char* var_reserve(QVVar* v, uint32_t n) {
  if (n > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (n <= VAR_INLINE_MAX) {
    v->len = (v->len & (VAR_FLAG_MASK & ~VAR_OUTLINE)) | VAR_PRESENT | n;
    return reinterpret_cast<char*>(v->data.bytes);
  }
  if (!v->buf) {
    v->buf = static_cast<char*>(mc_alloc(curr_mem(), n));
    v->cap = (v->cap & VAR_FLAG_MASK) | n;
  } else if (var_cap(v) < n) {
    // The capacity field has 28 bits: growth stops at the largest length.
    uint32_t grown = n > VAR_MAX_LEN / 2 ? VAR_MAX_LEN : 2 * n;
    v->buf = static_cast<char*>(mc_realloc(mc_owner(v->buf), v->buf, grown));
    v->cap = (v->cap & VAR_FLAG_MASK) | grown;
  }
  v->data.ptr = v->buf;
  v->len = (v->len & VAR_FLAG_MASK) | VAR_OUTLINE | VAR_PRESENT | n;
  return v->buf;
}

void var_write(QVVar* v, const void* bytes, uint32_t n) {
  // The source may be a part of the cell's previous value (a substring).
  char* dst = var_reserve(v, n);
  if (n) std::memmove(dst, bytes, n);
}

void var_set_fixed(QVVar* v, const void* value, uint32_t width) {
  v->data.i8 = 0;
  std::memcpy(v->data.bytes, value, width);
  v->len = (v->len & (VAR_REF | VAR_OBJECT)) | VAR_PRESENT | width;
}

void var_set_view(QVVar* v, const void* bytes, uint32_t n) {
  if (n <= VAR_INLINE_MAX) {
    v->data.i8 = 0;
    if (n) std::memcpy(v->data.bytes, bytes, n);
    v->len = VAR_PRESENT | n;
    return;
  }
  v->data.ptr = const_cast<void*>(bytes);
  v->len = VAR_PRESENT | VAR_OUTLINE | n;
}

void var_set_absent(QVVar* v) {
  v->data.i8 = 0;
  v->len &= VAR_REF | VAR_OUTLINE | VAR_OBJECT;
}

void var_set_bool(QVVar* v, bool value) {
  uint8_t b = value ? 1 : 0;
  var_set_fixed(v, &b, 1);
}

void var_set_unknown(QVVar* v) {
  var_set_bool(v, false);
  std::memset(v->data.bytes, BOOL_UNKNOWN, 4);
}

void var_release(QVVar* v) {
  if (v->buf)
    free_buf(v->buf);
  else if ((v->cap & CAP_OWNED) && v->data.ptr)
    free_obj(static_cast<PlsObj*>(v->data.ptr));
  std::memset(v, 0, sizeof *v);
}

void var_move(QVVar* dst, QVVar* src) {
  // Whatever dst held and does not share with src would otherwise be lost.
  if (dst->buf && dst->buf != src->buf)
    free_buf(dst->buf);
  else if (!dst->buf && (dst->cap & CAP_OWNED) && dst->data.ptr && dst->data.ptr != src->data.ptr)
    free_obj(static_cast<PlsObj*>(dst->data.ptr));
  *dst = *src;
  src->buf = nullptr;
  src->cap &= VAR_FLAG_MASK & ~CAP_OWNED;
}

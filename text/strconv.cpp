// Conversion between character sets through the records' decoders and
// encoders. The output area is sized from min_bytes/max_bytes, so a conversion
// fits; should an encoder still report missing room, the conversion stops at a
// character boundary rather than writing a partial or misplaced character.
#include "text/strconv.h"

#include <climits>
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "text/charset.h"
#include "types/qvvar.h"

namespace {

size_t text_len(const char* text, int len) {
  return len > 0 ? static_cast<size_t>(len) : strlen(text);
}

// Converts into [out, out + cap - 2) and writes the two zero bytes.
size_t convert(const CharSet* from, const CharSet* to, const char* s, size_t n, char* out,
               size_t cap) {
  const char* se = s + n;
  char* o = out;
  char* oe = out + cap - 2;
  while (s < se) {
    uint64_t wc = 0;
    int r = from->cset->mb_wc(from, &wc, s, se);
    if (r <= 0) {
      s++;  // undecodable byte: nothing is written for it
      continue;
    }
    int w = to->cset->wc_mb(to, wc, o, oe);
    if (w < 0) break;  // no room: stop, never move backwards
    o += w;
    s += r;
  }
  o[0] = o[1] = 0;
  return o - out;
}

// The output area for n bytes, refused when it cannot be described by an int.
size_t checked_area(const CharSet* from, const CharSet* to, size_t n) {
  uint64_t area = strconv_area(from, to, n);
  if (area > INT32_MAX) raise_mem_err(64);
  return static_cast<size_t>(area);
}

// Error and notice texts are UTF-8; they reach the client in its own set.
char* err_text_to(const CharSet* to, const char* text, int len, int* out_len) {
  *out_len = len;
  if (to->cset == qv_charset_utf8_general_ci->cset) return const_cast<char*>(text);
  return strconv(curr_mem(), qv_charset_utf8_general_ci, to, text, len, out_len);
}
[[maybe_unused]] const bool err_conv_installed = (g_err_text_conv = err_text_to, true);

}  // namespace

uint64_t strconv_area(const CharSet* from, const CharSet* to, uint64_t n) {
  uint64_t minb = from->min_bytes ? from->min_bytes : 1;
  return n * to->max_bytes / minb + 4;
}

char* strconv(MemCtx* ctx, const CharSet* from, const CharSet* to, const char* text, int len,
              int* out_len) {
  size_t n = text_len(text, len);
  char* out;
  size_t written;
  if (from == to) {
    out = static_cast<char*>(mc_alloc(ctx, n + 2));
    memcpy(out, text, n);
    out[n] = out[n + 1] = 0;
    written = n;
  } else {
    size_t area = checked_area(from, to, n);
    out = static_cast<char*>(mc_alloc(ctx, area));
    written = convert(from, to, text, n, out, area);
  }
  if (out_len) *out_len = static_cast<int>(written);
  return out;
}

char* strconv(const CharSet* from, const CharSet* to, const char* text, int len, char* buf,
              int size, int* out_len) {
  size_t n = text_len(text, len);
  if (from == to) {
    if (out_len) *out_len = static_cast<int>(n);
    if (size != 0) return const_cast<char*>(text);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), n + 2));
    memcpy(out, text, n);
    out[n] = out[n + 1] = 0;
    return out;
  }
  size_t area = checked_area(from, to, n);
  char* out = buf && size > 0 && static_cast<size_t>(size) >= area
                  ? buf
                  : static_cast<char*>(mc_alloc(curr_mem(), area));
  size_t written = convert(from, to, text, n, out, area);
  if (out_len) *out_len = static_cast<int>(written);
  return out;
}

void strconv(const CharSet* from, const CharSet* to, const char* text, int len, QVVar* cell) {
  if (!text) {
    var_set_absent(cell);
    return;
  }
  size_t n = text_len(text, len);
  if (from == to) {
    if (n > VAR_MAX_LEN) var_reserve(cell, VAR_MAX_LEN + 1);  // raises 73, cell unchanged
    var_write(cell, text, static_cast<uint32_t>(n));
    return;
  }
  size_t area = checked_area(from, to, n);
  if (area > VAR_MAX_LEN) var_reserve(cell, VAR_MAX_LEN + 1);
  // A text inside the cell would be overwritten (or moved by a growing
  // buffer) while it is read: convert it aside first.
  const char* cb = reinterpret_cast<const char*>(cell->data.bytes);
  bool in_cell = (text < cb + sizeof cell->data && text + n > cb) ||
                 (cell->buf && text < cell->buf + var_cap(cell) && text + n > cell->buf);
  if (in_cell) {
    char* tmp = static_cast<char*>(mc_alloc(curr_mem(), area));
    size_t written = convert(from, to, text, n, tmp, area);
    try {
      var_reserve(cell, static_cast<uint32_t>(area));
    } catch (const QVEx&) {
      mc_free(tmp);
      qv_raise0();
    }
    char* dst = (cell->len & VAR_OUTLINE) ? cell->buf : reinterpret_cast<char*>(cell->data.bytes);
    memcpy(dst, tmp, written);
    mc_free(tmp);
    cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(written);
    return;
  }
  char* out = var_reserve(cell, static_cast<uint32_t>(area));
  size_t written = convert(from, to, text, n, out, area);
  cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(written);
}

int strwlen(const CharSet* cs, const char* text, int len) {
  if (!cs->cset->ismbchar) return len;
  int err;
  return static_cast<int>(cs->cset->well_formed_len(cs, text, text + len, INT_MAX, &err));
}

int strnlen(const CharSet* cs, const char* text, int len, int n) {
  if (!cs->cset->ismbchar) return len < n ? len : n;
  size_t k = cs->cset->charpos(cs, text, text + len, n);
  return k < static_cast<size_t>(len) ? static_cast<int>(k) : len;
}

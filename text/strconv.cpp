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

namespace {

size_t text_len(const char* text, int len) {
  return len > 0 ? static_cast<size_t>(len) : strlen(text);
}

}  // namespace

size_t strconv_into(const CharSet* from, const CharSet* to, const char* s, size_t n, char* out,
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

size_t strconv_checked_area(const CharSet* from, const CharSet* to, size_t n) {
  uint64_t area = strconv_area(from, to, n);
  if (area > INT32_MAX) raise_mem_err(64);
  return static_cast<size_t>(area);
}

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
    size_t area = strconv_checked_area(from, to, n);
    out = static_cast<char*>(mc_alloc(ctx, area));
    written = strconv_into(from, to, text, n, out, area);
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
  size_t area = strconv_checked_area(from, to, n);
  char* out = buf && size > 0 && static_cast<size_t>(size) >= area
                  ? buf
                  : static_cast<char*>(mc_alloc(curr_mem(), area));
  size_t written = strconv_into(from, to, text, n, out, area);
  if (out_len) *out_len = static_cast<int>(written);
  return out;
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

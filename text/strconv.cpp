// Conversion between character sets through the records' decoders and
// encoders. The output area is sized from min_bytes/max_bytes, so a conversion
// fits; should an encoder still report missing room, the conversion stops at a
// character boundary rather than writing a partial or misplaced character.
#include "text/strconv.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "text/charset.h"

namespace {

size_t text_len(const char* text, int len) {
  return len > 0 ? static_cast<size_t>(len) : strlen(text);
}

// Whether cs reads and writes each byte below 0x80 as that one code point
// (ASCII as a subset), found once per charset from its own operations.
bool ascii_same(const CharSet* cs) {
  static std::atomic<int8_t> known[CHARSET_COUNT + 1];  // 0 not yet, 1 yes, 2 no
  uint32_t slot = cs->registry_id <= CHARSET_COUNT ? cs->registry_id : 0;
  int8_t k = slot ? known[slot].load(std::memory_order_relaxed) : 0;
  if (k) return k == 1;
  bool same = true;
  for (int b = 0; b < 0x80 && same; b++) {
    char in = static_cast<char>(b), out[8];
    uint64_t wc = 0;
    same = cs->cset->mb_wc(cs, &wc, &in, &in + 1) == 1 && wc == static_cast<uint64_t>(b) &&
           cs->cset->wc_mb(cs, wc, out, out + sizeof out) == 1 && out[0] == in;
  }
  if (slot) known[slot].store(same ? 1 : 2, std::memory_order_relaxed);
  return same;
}

// Converts into [out, out + cap - 2) and writes the two zero bytes. Between
// two charsets that both keep ASCII as is, runs of ASCII bytes are copied
// without decoding, eight at a time where the room allows.
}  // namespace

size_t strconv_into(const CharSet* from, const CharSet* to, const char* s, size_t n, char* out,
                    size_t cap) {
  const char* se = s + n;
  char* o = out;
  char* oe = out + cap - 2;
  const bool ascii = ascii_same(from) && ascii_same(to);
  while (s < se) {
    if (ascii && static_cast<uint8_t>(*s) < 0x80) {
      while (se - s >= 8 && oe - o >= 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        if (w & 0x8080808080808080ULL) break;
        memcpy(o, &w, 8);
        s += 8;
        o += 8;
      }
      while (s < se && o < oe && static_cast<uint8_t>(*s) < 0x80) *o++ = *s++;
      if (s == se) break;
      if (static_cast<uint8_t>(*s) < 0x80) break;  // no room: as the encoder would stop
    }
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

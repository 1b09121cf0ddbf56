// Conversion between character sets through the records' decoders and
// encoders. The output area is sized from min_bytes/max_bytes, so a conversion
// fits; should an encoder still report missing room, the conversion stops at a
// character boundary rather than writing a partial or misplaced character.
#include "text/strconv.h"

#include <atomic>
#include <memory>
#include <mutex>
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

// ---- Per-charset look-up tables, built once from the charset's own
// operations, so that the loops below give exactly what the operations give.
//
// Decoding (charsets of at most three bytes a character): an entry is
// kind << 24 | code point, kind 1 or 2 the bytes read, 0 an undecodable
// byte (stepped over), 3 ask the operation, 4 (first byte only) look at the
// pair. Encoding (the same charsets, code points below 0x10000):
// kind << 16 | bytes, kind 0 dropped, 1 one byte, 2 two bytes (high first),
// 3 ask the operation. UTF-8 is decoded and encoded in line where its
// operations were found to agree with the standard form.

enum : uint32_t { K_SKIP = 0, K_ONE = 1, K_TWO = 2, K_ASK = 3, K_PAIR = 4 };

struct FastCs {
  bool utf8_dec = false;
  bool utf8_enc = false;
  std::unique_ptr<uint32_t[]> dec;  // 256 single bytes, then 256 x 256 pairs
  std::unique_ptr<uint32_t[]> enc;  // 0x10000 code points
  // Single bytes as UTF-8: length << 24 | the bytes, first lowest; 0 for a
  // byte that is not one whole character.
  uint32_t utf8_of[256] = {};
  std::unique_ptr<uint32_t[]> utf8_pair;  // the same for two bytes, lead << 8 | trail
};


// A well-formed UTF-8 sequence of two or three bytes (no overlong form, no
// surrogate): its length and code point, or 0.
inline int utf8_dec(const uint8_t* p, const uint8_t* e, uint32_t* wc) {
  uint8_t b = p[0];
  if (b >= 0xC2 && b <= 0xDF) {
    if (e - p < 2 || (p[1] & 0xC0) != 0x80) return 0;
    *wc = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (e - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    uint32_t c = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *wc = c;
    return 3;
  }
  return 0;
}

inline bool utf8_encodable(uint32_t wc) { return wc < 0xD800 || (wc >= 0xE000 && wc <= 0xFFFF); }

inline int utf8_enc(uint32_t wc, uint8_t* o) {
  if (wc < 0x80) {
    o[0] = static_cast<uint8_t>(wc);
    return 1;
  }
  if (wc < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 | wc >> 6);
    o[1] = static_cast<uint8_t>(0x80 | (wc & 0x3F));
    return 2;
  }
  o[0] = static_cast<uint8_t>(0xE0 | wc >> 12);
  o[1] = static_cast<uint8_t>(0x80 | (wc >> 6 & 0x3F));
  o[2] = static_cast<uint8_t>(0x80 | (wc & 0x3F));
  return 3;
}

inline uint32_t utf8_packed(uint32_t wc) {
  uint8_t u[4] = {};
  int n = utf8_enc(wc, u);
  return static_cast<uint32_t>(n) << 24 | u[2] << 16 | u[1] << 8 | u[0];
}

bool same_decode(const CharSet* cs, const uint8_t* seq, int n) {
  uint32_t mine = 0;
  uint64_t wc = 0;
  int r = utf8_dec(seq, seq + n, &mine);
  const char* c = reinterpret_cast<const char*>(seq);
  return r == n && cs->cset->mb_wc(cs, &wc, c, c + n) == n && wc == mine;
}

void find_utf8(const CharSet* cs, FastCs& f) {
  const uint8_t probe[] = {0xC3, 0xA9};
  if (cs->min_bytes != 1 || cs->max_bytes < 3 || !same_decode(cs, probe, 2)) return;
  bool dec = true;
  for (uint32_t wc = 0x80; wc <= 0xFFFF && dec; wc++) {
    if (!utf8_encodable(wc)) continue;
    uint8_t seq[4];
    dec = same_decode(cs, seq, utf8_enc(wc, seq));
  }
  bool enc = true;
  for (uint32_t wc = 0; wc <= 0xFFFF && enc; wc++) {
    if (!utf8_encodable(wc)) continue;
    uint8_t mine[4];
    char theirs[8];
    int n = utf8_enc(wc, mine);
    enc = cs->cset->wc_mb(cs, wc, theirs, theirs + sizeof theirs) == n && !memcmp(mine, theirs, n);
  }
  f.utf8_dec = dec;
  f.utf8_enc = enc;
}

uint32_t dec_entry(int r, uint64_t wc, bool pair_known) {
  if (r == 1 || r == 2) return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(wc & 0xFFFFFF);
  if (r <= CS_TOOSMALL && !pair_known) return K_PAIR << 24;
  if (r <= 0 && r > CS_TOOSMALL) return K_SKIP << 24;
  return K_ASK << 24;
}

void build_tables(const CharSet* cs, FastCs& f) {
  // Three-byte sets (EUC-JP) use the tables for their one and two-byte
  // characters; a longer one is asked of the operations.
  if (cs->max_bytes > 3 || cs->max_bytes == 0) return;
  f.dec.reset(new uint32_t[256 + 256 * 256]());
  for (int b = 0; b < 256; b++) {
    char c = static_cast<char>(b);
    uint64_t wc = 0;
    int r = cs->cset->mb_wc(cs, &wc, &c, &c + 1);
    if (wc > 0xFFFFFF) r = 0x7F;  // not held by an entry: ask
    f.dec[b] = dec_entry(r, wc, false);
    if (f.dec[b] >> 24 == K_PAIR) {
      for (int t = 0; t < 256; t++) {
        char two[2] = {c, static_cast<char>(t)};
        uint64_t w2 = 0;
        int r2 = cs->cset->mb_wc(cs, &w2, two, two + 2);
        if (w2 > 0xFFFFFF) r2 = 0x7F;
        f.dec[256 + b * 256 + t] = dec_entry(r2, w2, true);
      }
    }
  }
  for (int b = 0; b < 256; b++) {
    uint32_t d = f.dec[b];
    if (d >> 24 == K_ONE && utf8_encodable(d & 0xFFFFFF)) f.utf8_of[b] = utf8_packed(d & 0xFFFFFF);
    if (d >> 24 != K_PAIR) continue;
    if (!f.utf8_pair) f.utf8_pair.reset(new uint32_t[256 * 256]());
    for (int t = 0; t < 256; t++) {
      uint32_t p = f.dec[256 + b * 256 + t];
      if (p >> 24 == K_TWO && utf8_encodable(p & 0xFFFFFF)) f.utf8_pair[b << 8 | t] = utf8_packed(p & 0xFFFFFF);
    }
  }
  f.enc.reset(new uint32_t[0x10000]);
  for (uint32_t wc = 0; wc < 0x10000; wc++) {
    char out[8];
    int w = cs->cset->wc_mb(cs, wc, out, out + sizeof out);
    uint32_t e;
    if (w == 0) e = K_SKIP << 16;
    else if (w == 1) e = K_ONE << 16 | static_cast<uint8_t>(out[0]);
    else if (w == 2) e = K_TWO << 16 | static_cast<uint32_t>(static_cast<uint8_t>(out[0])) << 8 | static_cast<uint8_t>(out[1]);
    else e = K_ASK << 16;
    f.enc[wc] = e;
  }
}

const FastCs* fast_of(const CharSet* cs) {
  static std::once_flag once[CHARSET_COUNT + 1];
  static std::unique_ptr<FastCs> built[CHARSET_COUNT + 1];
  uint32_t slot = cs->registry_id <= CHARSET_COUNT ? cs->registry_id : 0;
  if (!slot || !cs->cset) return nullptr;
  std::call_once(once[slot], [cs, slot] {
    auto f = std::make_unique<FastCs>();
    find_utf8(cs, *f);
    if (!f->utf8_dec) build_tables(cs, *f);
    built[slot] = std::move(f);
  });
  return built[slot].get();
}

// One character through the charsets' operations, as the plain loop does;
// false when the output has no room for it.
inline bool step(const CharSet* from, const CharSet* to, const char*& s, const char* se, char*& o, char* oe) {
  uint64_t wc = 0;
  int r = from->cset->mb_wc(from, &wc, s, se);
  if (r <= 0) {
    s++;  // undecodable byte: nothing is written for it
    return true;
  }
  int w = to->cset->wc_mb(to, wc, o, oe);
  if (w < 0) return false;  // no room: stop, never move backwards
  o += w;
  s += r;
  return true;
}

// Copies a run of ASCII bytes, eight at a time where the room allows.
inline void copy_ascii(const char*& s, const char* se, char*& o, char* oe) {
  while (se - s >= 8 && oe - o >= 8) {
    uint64_t w;
    memcpy(&w, s, 8);
    if (w & 0x8080808080808080ULL) break;
    memcpy(o, &w, 8);
    s += 8;
    o += 8;
  }
  while (s < se && o < oe && static_cast<uint8_t>(*s) < 0x80) *o++ = *s++;
}

// The loop over the tables and the in-line UTF-8 forms. Room for four bytes
// is kept: nearer the end every character goes through the operations, so
// that running out of room ends exactly as there.
template <bool FromUtf8, bool ToUtf8>
size_t fast_loop(const CharSet* from, const FastCs& fd, const CharSet* to, const FastCs& fe, const char* s,
                 const char* se, char* out, char* oe) {
  char* o = out;
  const uint32_t* dec = fd.dec.get();
  const uint32_t* enc = fe.enc.get();
  while (s < se) {
    if (oe - o < 4) {
      if (static_cast<uint8_t>(*s) < 0x80) {
        copy_ascii(s, se, o, oe);
        if (s == se || static_cast<uint8_t>(*s) < 0x80) break;
      }
      if (!step(from, to, s, se, o, oe)) break;
      continue;
    }
    auto b = static_cast<uint8_t>(*s);
    if (b < 0x80) {
      copy_ascii(s, se, o, oe);
      continue;
    }
    if constexpr (!FromUtf8 && ToUtf8) {
      uint32_t u = fd.utf8_of[b];
      if (!u && fd.utf8_pair && se - s >= 2) {
        u = fd.utf8_pair[b << 8 | static_cast<uint8_t>(s[1])];
        if (u) {
          o[0] = static_cast<char>(u & 0xFF);
          o[1] = static_cast<char>(u >> 8 & 0xFF);
          o[2] = static_cast<char>(u >> 16 & 0xFF);
          o += u >> 24;
          s += 2;
          continue;
        }
      }
      if (u) {
        o[0] = static_cast<char>(u & 0xFF);  // room for four bytes is kept
        o[1] = static_cast<char>(u >> 8 & 0xFF);
        o[2] = static_cast<char>(u >> 16 & 0xFF);
        o += u >> 24;
        s++;
        continue;
      }
    }
    uint32_t wc;
    int r;
    if constexpr (FromUtf8) {
      r = utf8_dec(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(se), &wc);
      if (!r) {
        if (!step(from, to, s, se, o, oe)) break;
        continue;
      }
    } else {
      uint32_t d = dec[b];
      if (d >> 24 == K_PAIR) {
        if (se - s < 2) {
          if (!step(from, to, s, se, o, oe)) break;
          continue;
        }
        d = dec[256 + b * 256 + static_cast<uint8_t>(s[1])];
      }
      uint32_t k = d >> 24;
      if (k == K_SKIP) {
        s++;
        continue;
      }
      if (k == K_ASK) {
        if (!step(from, to, s, se, o, oe)) break;
        continue;
      }
      r = static_cast<int>(k);
      wc = d & 0xFFFFFF;
    }
    if constexpr (ToUtf8) {
      if (utf8_encodable(wc)) {
        o += utf8_enc(wc, reinterpret_cast<uint8_t*>(o));
        s += r;
        continue;
      }
    } else {
      if (wc < 0x10000) {
        uint32_t e = enc[wc];
        uint32_t k = e >> 16;
        if (k == K_ONE) {
          *o++ = static_cast<char>(e & 0xFF);
          s += r;
          continue;
        }
        if (k == K_TWO) {
          o[0] = static_cast<char>(e >> 8 & 0xFF);
          o[1] = static_cast<char>(e & 0xFF);
          o += 2;
          s += r;
          continue;
        }
        if (k == K_SKIP) {
          s += r;
          continue;
        }
      }
    }
    int w = to->cset->wc_mb(to, wc, o, oe);
    if (w < 0) break;
    o += w;
    s += r;
  }
  return o - out;
}

}  // namespace

size_t strconv_into(const CharSet* from, const CharSet* to, const char* s, size_t n, char* out,
                    size_t cap) {
  const char* se = s + n;
  char* o = out;
  char* oe = out + cap - 2;
  const bool ascii = ascii_same(from) && ascii_same(to);
  const FastCs* fd = ascii ? fast_of(from) : nullptr;
  const FastCs* fe = ascii ? fast_of(to) : nullptr;
  if (fd && fe && (fd->utf8_dec || fd->dec) && (fe->utf8_enc || fe->enc)) {
    size_t w;
    if (fd->utf8_dec && fe->utf8_enc) w = fast_loop<true, true>(from, *fd, to, *fe, s, se, out, oe);
    else if (fd->utf8_dec) w = fast_loop<true, false>(from, *fd, to, *fe, s, se, out, oe);
    else if (fe->utf8_enc) w = fast_loop<false, true>(from, *fd, to, *fe, s, se, out, oe);
    else w = fast_loop<false, false>(from, *fd, to, *fe, s, se, out, oe);
    out[w] = out[w + 1] = 0;
    return w;
  }
  while (s < se) {
    if (ascii && static_cast<uint8_t>(*s) < 0x80) {
      copy_ascii(s, se, o, oe);
      if (s == se) break;
      if (static_cast<uint8_t>(*s) < 0x80) break;  // no room: as the encoder would stop
    }
    if (!step(from, to, s, se, o, oe)) break;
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

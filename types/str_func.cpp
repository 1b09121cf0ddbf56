// The built-in CHAR functions: lengths, substrings, trimming, padding,
// reversing and repeating, case mapping, character codes, HEX and MD5 text,
// concatenation, text to number, and searching and replacing (INSTR, INSTRB,
// FIND_IN_SET, CONTAINS, REPLACE, TRANSLATE, STUFF). Text is in the calling
// thread's character set; character functions count characters, the "B"
// functions bytes. Every result size is computed in 64 bits before a buffer
// is sized from it: beyond the cell limit it raises 73.
#include "types/str_func.h"

#include "types/ddl_text.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "text/charset.h"
#include "text/md5.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/char_type.h"
#include "types/decimal.h"
#include "types/qvvar.h"
#include "server/err_no.h"

namespace {

// Implements the CHAR functions over argument cells, mostly as thin entry points that fix a few
// flags and call a shared worker such as substr, edge, pad or instr. A worker usually checks
// presence, takes borrowed views of the texts, measures them in the thread's character set, and
// then writes the result cell through put or reserve. Absent input mostly gives an absent result,
// but concatenation, replacing and CONTAINS have rules of their own. Where the output size is not
// known beforehand, as in replacing and translating, one pass measures and a second writes, and
// both must take the same decisions. Scratch buffers from curr_mem are freed by the function that
// took them.
constexpr int MAX_SET_CHAR = 5;      // longer trim-set characters never match

// A borrowed view with a length in bytes: it owns nothing and need not end in a zero byte, so
// callers stay within n.
struct Text {
  const char* p;
  uint32_t n;
};

// Fetched anew for each call because the set belongs to the thread, not to the value.
const CharSet* cs() { return charcoll::thd_cset(); }

const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
bool present(QVVar* args, int i) { return var_present(arg(args, i)); }
// Presence must have been checked already; bytes and length are read here without a test.
Text text(QVVar* args, int i) {
  const QVVar* v = arg(args, i);
  return {static_cast<const char*>(var_bytes(v)), var_len(v)};
}
int32_t i4(QVVar* args, int i) { return arg(args, i)->data.i4; }
bool all_present(QVVar* args, int n) {
  for (int i = 0; i < n; ++i)
    if (!present(args, i)) return false;
  return true;
}

// Room for a result of n bytes; n is checked against the cell limit first.
char* reserve(QVVar* r, int64_t n) {
  // The test also protects the cast below: a size of -1 would turn into 4294967295.
  if (n < 0 || n > static_cast<int64_t>(VAR_MAX_LEN)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return var_reserve(r, static_cast<uint32_t>(n));
}
void put(QVVar* r, const char* p, int64_t n) { SetData(r, p, n); }
void put_empty(QVVar* r) { var_write(r, "", 0); }

// Byte length of the character at p (1 for a byte that starts none).
uint32_t char_len(const CharSet* c, const char* p, const char* e) {
  // The result is at least 1 for malformed bytes too, which is what makes the loops that step by
  // it come to an end.
  if (!cs_is_mb(c)) return 1;
  uint32_t h = c->cset->ismbchar(c, p, e);
  return h ? h : 1;
}
int64_t nchars(const CharSet* c, Text t) {
  if (!cs_is_mb(c)) return t.n;
  return static_cast<int64_t>(c->cset->numchars(c, t.p, t.p + t.n));
}
// Bytes of the first k characters of t, at most t.n.
uint32_t char_bytes(const CharSet* c, Text t, int64_t k) {
  // A character takes at least one byte, so k >= t.n already covers the whole text, and beyond
  // that test k fits 32 bits.
  if (k <= 0) return 0;
  if (k >= t.n) return t.n;
  if (!cs_is_mb(c)) return static_cast<uint32_t>(k);
  size_t b = c->cset->charpos(c, t.p, t.p + t.n, static_cast<size_t>(k));
  // When k exceeds the number of characters the position found may lie past the end, so it is cut
  // back to the text.
  return b < t.n ? static_cast<uint32_t>(b) : t.n;
}

// Only ASCII letters are folded; other bytes must be equal. Unsigned bytes keep values above 127
// out of the letter ranges.
bool ieq(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// ---- substrings

void substr(QVVar* args, QVVar* r, bool has_n) {
  if (!all_present(args, has_n ? 3 : 2)) return var_set_absent(r);
  // A negative length gives an absent result, whereas a length of 0 gives the empty text further
  // down.
  if (has_n && i4(args, 2) < 0) return var_set_absent(r);
  const CharSet* c = cs();
  Text s = text(args, 0);
  int64_t L = nchars(c, s), p = i4(args, 1);
  // d is the 0-based start. With L = 5, position 2 gives 1, position 0 gives 0 like position 1,
  // and -2 gives 3, the last two characters.
  int64_t d = p > 0 ? p - 1 : p == 0 ? 0 : L + p;
  int64_t count = L - d;
  if (has_n && i4(args, 2) < count) count = i4(args, 2);
  // Tested before d is used as an offset. With L = 5, position -7 gives d = -2 and so the empty
  // text; position 4 with length 10 has count cut to 2.
  if (d > L || d < 0 || count <= 0) return put_empty(r);
  uint32_t o = char_bytes(c, s, d);
  // The length is measured from the start character on, so the count is turned into bytes over the
  // rest and not over s.
  Text rest{s.p + o, s.n - o};
  put(r, rest.p, char_bytes(c, rest, count));
}

// HEADING/TAILING (by characters) and LEFTB/RIGHTB (by bytes).
void edge(QVVar* args, QVVar* r, bool left, bool bytes) {
  if (!all_present(args, 2)) return var_set_absent(r);
  Text s = text(args, 0);
  int64_t n = i4(args, 1);
  // Unlike substr, a count of 0 or less gives an absent result here, and so does an empty text.
  if (n <= 0 || s.n == 0) return var_set_absent(r);
  if (bytes) {
    // The count is capped at the text's length before the pointer arithmetic, so RIGHTB cannot
    // start ahead of the first byte.
    uint32_t k = n < s.n ? static_cast<uint32_t>(n) : s.n;
    return put(r, left ? s.p : s.p + s.n - k, k);
  }
  const CharSet* c = cs();
  if (left) return put(r, s.p, char_bytes(c, s, n));
  int64_t L = nchars(c, s);
  // The right end is found by skipping from the left: 5 characters with n = 2 skip 3. With n >= L
  // nothing is skipped and the whole text is returned.
  uint32_t skip = n < L ? char_bytes(c, s, L - n) : 0;
  put(r, s.p + skip, s.n - skip);
}

// ---- trimming

// Removes every character of `set` from one end of [*b, *e).
void set_trim(const CharSet* c, const char** b, const char** e, Text set, bool at_start) {
  // The set is split into characters once, then tried against the end until a full pass removes
  // nothing. Trimming "xyxa" at the start with "xy" takes x, then y, then x again, and leaves "a".
  // An empty set removes nothing.
  struct Ch {
    const char* p;
    uint32_t n;
  };
  Ch local[16];
  Ch* chars = local;
  int64_t count = nchars(c, set);
  // Sets of up to 16 characters stay on the stack; a larger array is freed at the end, where the
  // pointer comparison tells the two apart.
  if (count > 16) chars = static_cast<Ch*>(mc_alloc(curr_mem(), static_cast<uint64_t>(count) * sizeof(Ch)));
  int k = 0;
  // The bound on k keeps the array within its size even if stepping by char_len yields more pieces
  // than nchars counted.
  for (const char* p = set.p; p < set.p + set.n && k < count; ++k) {
    uint32_t h = char_len(c, p, set.p + set.n);
    chars[k] = {p, h};
    p += h;
  }
  for (bool removed = true; removed;) {
    removed = false;
    // After a removal the scan restarts with the first set character, since one tried earlier may
    // now stand at the end.
    for (int i = 0; i < k && !removed; ++i) {
      const Ch& ch = chars[i];
      if (ch.n > MAX_SET_CHAR) continue;
      while (*e - *b >= static_cast<ptrdiff_t>(ch.n)) {
        const char* at = at_start ? *b : *e - ch.n;
        if (memcmp(at, ch.p, ch.n) != 0) break;
        if (at_start) *b += ch.n;
        else *e -= ch.n;
        removed = true;
      }
    }
  }
  if (chars != local) mc_free(chars);
}

void trim_side(QVVar* args, QVVar* r, bool at_start, bool with_set) {
  if (!all_present(args, with_set ? 2 : 1)) return var_set_absent(r);
  Text s = text(args, 0);
  Text set = with_set ? text(args, 1) : Text{" ", 1};
  // With g_empty_str_as_null set, an empty text or an empty set counts as NULL; otherwise an empty
  // set leaves the text as it is.
  if (g_empty_str_as_null && (s.n == 0 || set.n == 0)) return var_set_absent(r);
  const char *b = s.p, *e = s.p + s.n;
  set_trim(cs(), &b, &e, set, at_start);
  put(r, b, e - b);
}

// ---- padding

void pad(QVVar* args, QVVar* r, bool left, bool with_pad) {
  if (!all_present(args, with_pad ? 3 : 2)) return var_set_absent(r);
  Text s = text(args, 0);
  Text p = with_pad ? text(args, 2) : Text{" ", 1};
  if (g_empty_str_as_null && (s.n == 0 || (with_pad && p.n == 0))) return var_set_absent(r);
  const CharSet* c = cs();
  // A negative target length is treated as 0, which leads to the empty or absent result below.
  int64_t n = i4(args, 1) < 0 ? 0 : i4(args, 1);
  int64_t have = nchars(c, s);
  // An empty pad returns the text unchanged, even when it is longer than n. Leaving here also
  // keeps per from being 0 in the division below.
  if (n == have || p.n == 0) return put(r, s.p, s.n);
  if (n < have) {
    if (n > 0) return put(r, s.p, char_bytes(c, s, n));
    if (g_empty_str_as_null) return var_set_absent(r);
    return put_empty(r);
  }
  // Whole copies of pad, then the first characters of one more.
  int64_t missing = n - have, per = nchars(c, p);
  // Padding "abc" to 8 with "xy" lacks 5 characters: whole = 2, one character remains for the
  // tail, and the padding is "xyxyx".
  int64_t whole = missing / per;
  uint32_t tail = char_bytes(c, p, missing % per);
  int64_t pad_bytes = whole * p.n + tail;
  char* out = reserve(r, s.n + pad_bytes);
  // Padding goes first for the left form and after the text for the right form; the text is then
  // copied into the remaining part.
  char* o = left ? out : out + s.n;
  for (int64_t i = 0; i < whole; ++i, o += p.n) memcpy(o, p.p, p.n);
  memcpy(o, p.p, tail);
  memcpy(left ? out + pad_bytes : out, s.p, s.n);
}

// ---- case and codes

void map_case(QVVar* args, QVVar* r, bool up) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  const CharSet* c = cs();
  char* out = reserve(r, s.n);
  memcpy(out, s.p, s.n);
  // The mapping runs in place over the copy with s.n as its capacity, so a result can be shorter
  // than the input but not longer.
  size_t n = up ? c->cset->caseup(c, out, s.n, out, s.n) : c->cset->casedn(c, out, s.n, out, s.n);
  if (n == s.n) return;
  // A shorter result may now fit inline: rewrite it in the cell's form.
  char* copy = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  // out lies in the result cell's own storage, which var_write is about to replace, so the bytes
  // are saved elsewhere first.
  memcpy(copy, out, n);
  var_write(r, copy, static_cast<uint32_t>(n));
  mc_free(copy);
}

// ---- search

// Bytes of sub and of s compared from `at`, and the counted occurrence of a
// forward character search (Knuth-Morris-Pratt over characters).
int64_t instr_forward(const CharSet* c, Text s, Text sub, int64_t occurrence) {
  // sub must not be empty: the failure table and the first comparison both rely on a character 0.
  // instr sorts that case out before calling.
  int64_t m = nchars(c, sub);
  // Short patterns, the usual case, keep their tables on the stack.
  uint32_t off_local[33];
  int32_t fail_local[32];
  bool local = m <= 32;
  auto* off = local ? off_local : static_cast<uint32_t*>(mc_alloc(curr_mem(), (static_cast<uint64_t>(m) + 1) * 4));
  auto* fail = local ? fail_local : static_cast<int32_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(m) * 4));
  off[0] = 0;
  // off[j] is the byte offset of pattern character j. The extra entry off[m] lets the length of
  // the last one be taken as a difference too.
  for (int64_t j = 0; j < m; ++j) off[j + 1] = off[j] + char_len(c, sub.p + off[j], sub.p + sub.n);
  auto same = [&](const char* p, uint32_t h, int64_t j) {
    return h == off[j + 1] - off[j] && memcmp(p, sub.p + off[j], h) == 0;
  };
  // fail[j] is the length of the longest proper prefix of the pattern that also ends at character
  // j. For "abab" the table is 0, 0, 1, 2, so a mismatch resumes without rereading s.
  fail[0] = 0;
  for (int64_t j = 1, k = 0; j < m; ++j) {
    const char* pj = sub.p + off[j];
    uint32_t hj = off[j + 1] - off[j];
    while (k > 0 && !same(pj, hj, k)) k = fail[k - 1];
    if (same(pj, hj, k)) ++k;
    fail[j] = static_cast<int32_t>(k);
  }
  int64_t found = 0, result = 0, i = 0, j = 0;
  for (const char* p = s.p; p < s.p + s.n; ++i) {
    uint32_t h = char_len(c, p, s.p + s.n);
    while (j > 0 && !same(p, h, j)) j = fail[j - 1];
    if (same(p, h, j)) ++j;
    p += h;
    if (j == m) {
      if (++found == occurrence) {
        // i is the 0-based index of the last matched character. In "xabab" the second "ab" ends at
        // i = 4, and 4 - 2 + 2 gives position 4.
        result = i - m + 2;
        break;
      }
      // Continuing from the failure value lets occurrences overlap: "aa" is found in "aaa" at 1
      // and at 2. It also brings j below m before the next comparison indexes off[j + 1].
      j = fail[m - 1];
    }
  }
  if (!local) {
    mc_free(fail);
    mc_free(off);
  }
  return result;
}

// The first occurrence by byte search: a hit counts only when it starts at a
// character boundary and ends on one, as a character-by-character match would.
int64_t instr_first(const CharSet* c, Text s, Text sub) {
  const char* e = s.p + s.n;
  const char* p = s.p;  // a character boundary
  int64_t chars = 0;
  for (const char* from = s.p; from < e;) {
    // The search knows nothing of characters and may hit in the middle of one, so each hit is
    // checked against the boundaries p walks along.
    auto* hit = static_cast<const char*>(memmem(from, e - from, sub.p, sub.n));
    if (!hit) return 0;
    while (p < hit) {
      p += char_len(c, p, e);
      ++chars;
    }
    // If p has passed the hit, the hit began inside a character, and the search resumes at p, the
    // next boundary.
    if (p == hit) {
      const char* q = hit;
      while (q < hit + sub.n) q += char_len(c, q, e);
      if (q == hit + sub.n) return chars + 1;
      // The hit started well but ended inside a character, so only one character is skipped and a
      // later start can still match.
      p += char_len(c, p, e);
      ++chars;
    }
    from = p;
  }
  return 0;
}

// Candidate starts from character `from` (0-based) down to 0.
int64_t instr_backward(const CharSet* c, Text s, int64_t L, Text sub, int64_t from, int64_t occurrence) {
  // Offsets of all characters are collected first because a multi-byte text cannot in general be
  // stepped backwards; the extra entry closes the last character. from must lie below L, as off[k
  // + 1] is read.
  auto* off = static_cast<uint32_t*>(mc_alloc(curr_mem(), (static_cast<uint64_t>(L) + 1) * 4));
  off[0] = 0;
  for (int64_t k = 0; k < L; ++k) off[k + 1] = off[k] + char_len(c, s.p + off[k], s.p + s.n);
  uint32_t first = char_len(c, sub.p, sub.p + sub.n);
  int64_t found = 0, result = 0;
  for (int64_t k = from; k >= 0; --k) {
    // The remaining-bytes test has to precede the memcmp, which would otherwise read past the end
    // of s.
    if (off[k + 1] - off[k] != first || s.n - off[k] < sub.n) continue;
    if (memcmp(s.p + off[k], sub.p, sub.n) != 0) continue;
    if (++found == occurrence) {
      result = k + 1;
      break;
    }
  }
  mc_free(off);
  return result;
}

void instr(QVVar* args, QVVar* r, int argc) {
  if (!all_present(args, argc)) return var_set_absent(r);
  int64_t position = argc >= 3 ? i4(args, 2) : 1;
  int64_t occurrence = argc >= 4 ? i4(args, 3) : 1;
  // An occurrence out of range raises here, before empty texts are handled, whereas instrb raises
  // the value to 1 instead.
  if (occurrence < 1 || occurrence > 2147483646) qv_raise(ERR_ERROR, err::BAD_PARAM);
  Text s = text(args, 0), sub = text(args, 1);
  if (s.n == 0 || sub.n == 0) {
    if (g_empty_str_as_null) return var_set_absent(r);
    // An empty pattern is found at 1, even in an empty text, and a non-empty pattern in an empty
    // text gives 0; position and occurrence play no part.
    return var_set<int32_t>(r, sub.n == 0 ? 1 : 0);
  }
  const CharSet* c = cs();
  if (position == 0) return var_set<int32_t>(r, 0);
  // A present s has at least one character: position 1 needs no count.
  int64_t L = position == 1 ? 1 : nchars(c, s);
  // A position beyond either end finds nothing. For negative positions this also guarantees L +
  // position >= 0, the first index instr_backward reads.
  if (L < (position < 0 ? -position : position)) return var_set<int32_t>(r, 0);
  int64_t result;
  if (position > 0) {
    uint32_t skip = char_bytes(c, s, position - 1);
    Text rest{s.p + skip, s.n - skip};
    if (rest.n < sub.n) result = 0;
    else if (occurrence == 1) result = instr_first(c, rest, sub);
    else result = instr_forward(c, rest, sub, occurrence);
    // The searches count from the start of rest: with position 3, a hit at 2 becomes 4. A result
    // of 0 means not found and must stay 0.
    if (result) result += position - 1;
  } else {
    // Position -1 starts at the last character: with L = 5 the 0-based start is 4, and the search
    // moves left from there.
    result = s.n < sub.n ? 0 : instr_backward(c, s, L, sub, L + position, occurrence);
  }
  var_set<int32_t>(r, static_cast<int32_t>(result));
}

void instrb(QVVar* args, QVVar* r, int argc) {
  if (!all_present(args, argc)) return var_set_absent(r);
  Text s = text(args, 0), sub = text(args, 1);
  int64_t start = argc >= 3 ? i4(args, 2) : 1;
  int64_t occurrence = argc >= 4 ? i4(args, 3) : 1;
  if (occurrence < 1) occurrence = 1;
  const CharSet* c = cs();
  const char* e = s.p + s.n;
  // The start is given in characters and converted, while the value returned is a byte position.
  const char* p = s.p + (start > 1 ? char_bytes(c, s, start - 1) : 0);
  int64_t found = 0;
  // Candidates are character boundaries: a match never starts inside a
  // multi-byte character.
  while (p - s.p <= static_cast<ptrdiff_t>(s.n) - static_cast<ptrdiff_t>(sub.n)) {
    if (memcmp(p, sub.p, sub.n) == 0) {
      if (++found == occurrence) return var_set<int32_t>(r, static_cast<int32_t>(p - s.p + 1));
      // The scan continues behind a match, so occurrences do not overlap: the second "aa" in "aaa"
      // gives 0 here, where instr gives 2. An empty pattern falls through and advances by one
      // character instead.
      if (sub.n > 0) {
        p += sub.n;
        continue;
      }
    }
    if (p == e) break;
    p += char_len(c, p, e);
  }
  var_set<int32_t>(r, 0);
}

// Occurrences of search in s, compared with ASCII letters folded.
template <class OnMatch, class OnByte>
void scan_replace(Text s, Text search, OnMatch on_match, OnByte on_byte) {
  // Matches are taken from left to right without overlap. search must not be empty, or i would
  // stop advancing; replace returns earlier in that case.
  for (uint32_t i = 0; i < s.n;) {
    if (s.n - i >= search.n && ieq(s.p + i, search.p, search.n)) {
      on_match();
      i += search.n;
    } else {
      on_byte(s.p[i]);
      ++i;
    }
  }
}

void replace(QVVar* args, QVVar* r, bool with_replacement) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  // Only an absent first argument makes the result absent; an absent or empty search text returns
  // s unchanged.
  if (!present(args, 1) || s.n == 0 || text(args, 1).n == 0) return put(r, s.p, s.n);
  Text search = text(args, 1);
  // An absent replacement acts as an empty one, so the matches are deleted.
  Text rep = with_replacement && present(args, 2) ? text(args, 2) : Text{"", 0};
  int64_t matches = 0;
  scan_replace(s, search, [&] { ++matches; }, [](char) {});
  // With 10 bytes, 2 matches, a search of 3 and a replacement of 1, the size is 10 + 2 * (1 - 3) =
  // 6. The cast keeps the difference signed; in 32 unsigned bits it would wrap.
  char* out = reserve(r, static_cast<int64_t>(s.n) + matches * (static_cast<int64_t>(rep.n) - search.n));
  scan_replace(
      s, search,
      [&] {
        memcpy(out, rep.p, rep.n);
        out += rep.n;
      },
      [&](char b) { *out++ = b; });
}

}  // namespace

void str_len(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  var_set<int32_t>(r, static_cast<int32_t>(nchars(cs(), text(args, 0))));
}
void str_blen(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  var_set<int32_t>(r, static_cast<int32_t>(text(args, 0).n));
}
void str_substr2(QVVar* args, QVVar* r) { substr(args, r, false); }
void str_substr3(QVVar* args, QVVar* r) { substr(args, r, true); }
void str_left(QVVar* args, QVVar* r) { edge(args, r, true, false); }
void str_right(QVVar* args, QVVar* r) { edge(args, r, false, false); }
void str_leftb(QVVar* args, QVVar* r) { edge(args, r, true, true); }
void str_rightb(QVVar* args, QVVar* r) { edge(args, r, false, true); }

void str_trim(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  // Works on space bytes alone without a set; a text of nothing but spaces shrinks to empty from
  // the right, and the second loop then stops at once.
  const char *b = s.p, *e = s.p + s.n;
  while (e > b && e[-1] == ' ') --e;
  while (b < e && *b == ' ') ++b;
  put(r, b, e - b);
}
void str_ltrim(QVVar* args, QVVar* r) { trim_side(args, r, true, false); }
void str_rtrim(QVVar* args, QVVar* r) { trim_side(args, r, false, false); }
void str_ltrim2(QVVar* args, QVVar* r) { trim_side(args, r, true, true); }
void str_rtrim2(QVVar* args, QVVar* r) { trim_side(args, r, false, true); }

void str_trim2(QVVar* args, QVVar* r) {
  if (!all_present(args, 2)) return var_set_absent(r);
  Text s = text(args, 0), ch = text(args, 1);
  const CharSet* c = cs();
  // The trim text may hold at most one character: more bytes than its first character needs means
  // there is a second one.
  if (ch.n > 0 && ch.n > char_len(c, ch.p, ch.p + ch.n)) qv_raise(ERR_ERROR, err::TRIM_CHAR);
  const char *b = s.p, *e = s.p + s.n;
  // With an empty trim text the comparison of 0 bytes would succeed forever without moving e, so
  // the loops are skipped.
  if (ch.n > 0) {
    while (e - b >= static_cast<ptrdiff_t>(ch.n) && memcmp(e - ch.n, ch.p, ch.n) == 0) e -= ch.n;
    while (e - b >= static_cast<ptrdiff_t>(ch.n) && memcmp(b, ch.p, ch.n) == 0) b += ch.n;
  }
  put(r, b, e - b);
}

void str_lpad2(QVVar* args, QVVar* r) { pad(args, r, true, false); }
void str_rpad2(QVVar* args, QVVar* r) { pad(args, r, false, false); }
void str_lpad3(QVVar* args, QVVar* r) { pad(args, r, true, true); }
void str_rpad3(QVVar* args, QVVar* r) { pad(args, r, false, true); }

// The default hook reports no text, so GET_DDL gives an absent result until another function is
// installed.
DdlTextHooks g_ddl_text = {.get_ddl = [](const char*, const char*) -> char* { return nullptr; }};

// GET_DDL(kind, name): the arguments into UTF-8, the text back into the
// session's character set; absent when either argument is, or when there
// is no text.
void get_ddl(QVVar* args, QVVar* r) {
  if (!all_present(args, 2)) return var_set_absent(r);
  const CharSet* from = cs();
  const CharSet* utf8 = qv_charset_utf8_general_ci;
  Text k = text(args, 0), n = text(args, 1);
  char* kind = strconv(curr_mem(), from, utf8, k.p, static_cast<int>(k.n), nullptr);
  char* name = strconv(curr_mem(), from, utf8, n.p, static_cast<int>(n.n), nullptr);
  // The hook gets its arguments as zero-terminated strings without lengths, valid only during the
  // call. Its result is released with mc_free below, so ownership passes to this function.
  char* ddl = g_ddl_text.get_ddl(kind, name);
  mc_free(kind);
  mc_free(name);
  if (!ddl) return var_set_absent(r);
  int len = 0;
  char* out = strconv(curr_mem(), utf8, from, ddl, static_cast<int>(strlen(ddl)), &len);
  mc_free(ddl);
  memcpy(reserve(r, len), out, static_cast<size_t>(len));
  mc_free(out);
}

void str_reverse(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  const CharSet* c = cs();
  char* out = reserve(r, s.n);
  // The write pointer descends from the end while s is read forwards. Each character is copied
  // whole, so its bytes keep their order.
  char* o = out + s.n;
  for (const char* p = s.p; p < s.p + s.n;) {
    uint32_t h = char_len(c, p, s.p + s.n);
    o -= h;
    memcpy(o, p, h);
    p += h;
  }
}

void str_replicate(QVVar* args, QVVar* r) {
  // A count of 0 or less gives an absent result, not the empty text.
  if (!all_present(args, 2) || i4(args, 1) <= 0) return var_set_absent(r);
  Text s = text(args, 0);
  int64_t n = i4(args, 1);
  // The product needs 64 bits: 70000 bytes repeated 70000 times are 4900000000, which reserve can
  // then refuse.
  char* out = reserve(r, static_cast<int64_t>(s.n) * n);
  for (int64_t i = 0; i < n; ++i, out += s.n) memcpy(out, s.p, s.n);
}

void str_upper(QVVar* args, QVVar* r) { map_case(args, r, true); }
void str_lower(QVVar* args, QVVar* r) { map_case(args, r, false); }

void char_ascii(QVVar* args, QVVar* r) {
  if (!present(args, 0) || text(args, 0).n == 0) return var_set_absent(r);
  Text s = text(args, 0);
  const CharSet* c = cs();
  uint32_t h = cs_is_mb(c) ? c->cset->ismbchar(c, s.p, s.p + s.n) : 0;
  int32_t v = 0;
  if (h >= 2) {
    // The bytes are packed with the first one highest: the UTF-8 character E4 B8 AD becomes
    // 14989485. Other input gives the value of its first byte.
    for (uint32_t i = 0; i < h; ++i) v = (v << 8) | static_cast<uint8_t>(s.p[i]);
  } else {
    v = static_cast<uint8_t>(s.p[0]);
  }
  var_set<int32_t>(r, v);
}

void int_to_char(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  int64_t n = arg(args, 0)->data.i8;
  if (n < 0) qv_raise(ERR_ERROR, err::BAD_PARAM);
  char b[8];
  int k = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    char byte = static_cast<char>(n >> shift);
    // Leading zero bytes are dropped, but the lowest byte is written regardless, so 0 yields one
    // zero byte and k is at least 1.
    if (k || byte || shift == 0) b[k++] = byte;
  }
  if (k > 1) {
    // Bytes that are not exactly one character of the set are refused.
    const CharSet* c = cs();
    // A single-byte set therefore accepts codes up to 255 only; one byte alone passes without this
    // check.
    if (!cs_is_mb(c) || c->cset->ismbchar(c, b, b + k) != static_cast<uint32_t>(k)) qv_raise(ERR_ERROR, err::BAD_PARAM);
  }
  put(r, b, k);
}

// Two upper-case digits per byte, as BINARY → CHAR writes them.
void vc2hex(QVVar* args, QVVar* r) { bin_to_str(&args[0], -1, r); }

void str_to_md5(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  uint8_t digest[16];
  str_md5(s.p, s.n, digest);
  QVVar d;
  // The scratch cell is cleared before its first write and released after use; the 16 digest bytes
  // become 32 hex digits in r.
  memset(&d, 0, sizeof d);
  var_write(&d, digest, 16);
  bin_to_str(&d, -1, r);
  var_release(&d);
}

// One absent operand does not make the result absent; only when both are missing is there no
// value.
void str_link(QVVar* args, QVVar* r) {
  QVVar* a = var_deref(&args[0]);
  QVVar* b = var_deref(&args[1]);
  if (!var_present(a) || !var_present(b)) {
    QVVar* other = var_present(a) ? a : b;
    if (!var_present(other)) return var_set_absent(r);
    // NULL counts as the empty text: the other operand's value is taken over.
    if (other != r) var_move(r, other);
    return;
  }
  Text x{static_cast<const char*>(var_bytes(a)), var_len(a)};
  Text y{static_cast<const char*>(var_bytes(b)), var_len(b)};
  char* out = reserve(r, static_cast<int64_t>(x.n) + y.n);
  memcpy(out, x.p, x.n);
  memcpy(out + x.n, y.p, y.n);
}

void str_to_r4(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  char buf[32];
  // strtod needs a zero-terminated string, which a cell's bytes need not be, so at most 31 bytes
  // are copied. Text after the number is ignored, "12abc" giving 12, and text without a number
  // gives 0.
  uint32_t n = s.n < 31 ? s.n : 31;
  memcpy(buf, s.p, n);
  buf[n] = 0;
  var_set<double>(r, strtod(buf, nullptr));
}

void str_to_i4(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Text s = text(args, 0);
  int flag = 0;
  int64_t v = str2i8(s.p, static_cast<int>(s.n), &flag);
  // Overflow is tested first so that it raises DATA_LEN; the remaining failures fall under
  // DATA_FORMAT.
  if (flag == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (flag != NUM_OK) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_set<int64_t>(r, v);
}

void str_str_p2(QVVar* args, QVVar* r) { instr(args, r, 2); }
void str_str_p3(QVVar* args, QVVar* r) { instr(args, r, 3); }
void str_str_p4(QVVar* args, QVVar* r) { instr(args, r, 4); }
void strb_str_p2(QVVar* args, QVVar* r) { instrb(args, r, 2); }
void strb_str_p3(QVVar* args, QVVar* r) { instrb(args, r, 3); }
void strb_str_p4(QVVar* args, QVVar* r) { instrb(args, r, 4); }

void find_in_set(QVVar* args, QVVar* r) {
  if (!all_present(args, 2)) return var_set_absent(r);
  Text s = text(args, 0), list = text(args, 1);
  // An empty list has no items, so even an empty s is not found in it.
  if (list.n == 0) return var_set<int32_t>(r, 0);
  const CharSet* c = cs();
  init_charsets();
  const CharSet* utf8 = qv_charset_utf8_general_ci;
  int sn = 0, ln = 0;
  // strconv reads a length of 0 as "up to the zero byte": an empty s is "".
  char* su = strconv(curr_mem(), c, utf8, s.n ? s.p : "", static_cast<int>(s.n), &sn);
  // In UTF-8 a comma byte cannot be part of a longer character, so the list can be split by a
  // plain byte search.
  char* lu = strconv(curr_mem(), c, utf8, list.p, static_cast<int>(list.n), &ln);
  int32_t result = 0, item = 1;
  // The loop leaves only after testing the item behind the last comma, which may be empty: "" is
  // item 3 of "a,b,". Case is folded for ASCII, so "B" is item 2 of "a,b,c".
  for (const char *p = lu, *e = lu + ln;; ++item) {
    const char* comma = static_cast<const char*>(memchr(p, ',', e - p));
    const char* end = comma ? comma : e;
    if (end - p == sn && ieq(p, su, sn)) {
      result = item;
      break;
    }
    if (!comma) break;
    p = comma + 1;
  }
  mc_free(lu);
  mc_free(su);
  var_set<int32_t>(r, result);
}

void str_replace(QVVar* args, QVVar* r) { replace(args, r, true); }
void str_replace2(QVVar* args, QVVar* r) { replace(args, r, false); }

void str_translate(QVVar* args, QVVar* r) {
  if (!all_present(args, 3)) return var_set_absent(r);
  Text s = text(args, 0), from = text(args, 1), to = text(args, 2);
  // An empty argument also gives an absent result, regardless of g_empty_str_as_null.
  if (s.n == 0 || from.n == 0 || to.n == 0) return var_set_absent(r);
  const CharSet* c = cs();
  // The replacement of the character at p: its bytes in `to`, or none
  // (dropped); returns false when p's character is not in `from`.
  auto lookup = [&](const char* p, uint32_t h, Text* out) {
    // Both lists are walked in step. Once to is used up th is 0, so "abcd" with from "abc" and to
    // "xy" becomes "xyd". If a character occurs twice in from, its first place counts.
    const char *f = from.p, *fe = from.p + from.n, *t = to.p, *te = to.p + to.n;
    while (f < fe) {
      uint32_t fh = char_len(c, f, fe);
      bool hit = fh == h && memcmp(f, p, h) == 0;
      uint32_t th = t < te ? char_len(c, t, te) : 0;
      if (hit) {
        *out = {t, th};
        return true;
      }
      f += fh;
      t += th;
    }
    return false;
  };
  // Runs once to add up the size and once to write. Both runs go through the same lookup, so the
  // bytes written match the room reserved.
  auto each = [&](auto emit) {
    for (const char* p = s.p; p < s.p + s.n;) {
      uint32_t h = char_len(c, p, s.p + s.n);
      Text rep;
      if (!lookup(p, h, &rep)) rep = {p, h};
      emit(rep);
      p += h;
    }
  };
  int64_t n = 0;
  each([&](Text t) { n += t.n; });
  char* out = reserve(r, n);
  each([&](Text t) {
    memcpy(out, t.p, t.n);
    out += t.n;
  });
}

void str_stuff(QVVar* args, QVVar* r) {
  if (!all_present(args, 4)) return var_set_absent(r);
  Text s = text(args, 0), ins = text(args, 3);
  int64_t start = i4(args, 1), count = i4(args, 2);
  const CharSet* c = cs();
  int64_t o = start - 1, k = count;
  // Positions are turned from characters into bytes only for multi-byte sets; negative values skip
  // this and are caught below.
  if (o >= 0 && k >= 0 && cs_is_mb(c)) {
    o = char_bytes(c, s, o);
    k = char_bytes(c, Text{s.p + o, s.n - static_cast<uint32_t>(o)}, count);
  }
  // A start outside the text, a negative count or a count of 0 returns s unchanged, so nothing is
  // inserted without something being removed.
  if (o < 0 || k < 0 || o >= s.n || count == 0) return put(r, s.p, s.n);
  int64_t left = s.n - o;
  // tail is what remains behind the removed part. For "abcdef" with start 2, count 3 and "XY", o =
  // 1 and left = 5, so tail = 2 and the result is "aXYef". A count past the end leaves no tail.
  int64_t tail = k >= left ? 0 : left - k;
  char* out = reserve(r, o + ins.n + tail);
  memcpy(out, s.p, o);
  memcpy(out + o, ins.p, ins.n);
  memcpy(out + o + ins.n, s.p + s.n - tail, tail);
}

void str_contains(QVVar* args, QVVar* r) {
  // The result is a BOOLEAN, so an absent argument gives the unknown truth value.
  if (!all_present(args, 2)) return var_set_unknown(r);
  Text s = text(args, 0), w = text(args, 1);
  char local[128];
  uint64_t n = static_cast<uint64_t>(w.n) + 2;
  // The pattern is the word between two % signs; words of up to 126 bytes fit the stack buffer.
  char* pat = n <= sizeof local ? local : static_cast<char*>(mc_alloc(curr_mem(), n));
  pat[0] = '%';
  memcpy(pat + 1, w.p, w.n);
  pat[n - 1] = '%';
  const CharSet* c = cs();
  // wildcmp returns 0 for a match. Going through the collation makes the comparison follow its
  // rules, not the plain bytes.
  bool hit = c->coll->wildcmp(c, s.p, s.p + s.n, pat, pat + n, 0, '_', '%') == 0;
  if (pat != local) mc_free(pat);
  var_set_bool(r, hit);
}

// Regular-expression functions on PCRE: option letters, UTF-8 mode for
// multi-byte character sets, occurrence counting and replacement expansion.
// A pattern that backtracks without end stops at the match limits instead of
// pinning the worker.
#include "types/regexp.h"

#include <pcre.h>

#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/char_type.h"
#include "types/type_err.h"

namespace {

// Turns each call into a PCRE match: option letters become PCRE bits, subject and pattern are
// loaded as text, the pattern is compiled, and exec matches under the limits. Offsets in between
// are bytes of the loaded text; start_offset translates a character position on the way in,
// numchars and set_text translate back on the way out. Shorter forms of INSTR, SUBSTR and REPLACE
// are widened by fill and run the longest form. Converted copies, the compiled pattern and the
// replacement output sit in holders, so an exception from qv_raise frees them too.
constexpr int OPT_CASELESS = PCRE_CASELESS, OPT_MULTILINE = PCRE_MULTILINE,
              OPT_DOTALL = PCRE_DOTALL, OPT_EXTENDED = PCRE_EXTENDED;
// PCRE returns offset pairs in the first two thirds and works in the last third: 90 ints leave 60,
// which is 30 start/end pairs. Keep it a multiple of three.
constexpr int OVECTOR_INTS = 90;  // the match and 29 groups, and PCRE's work space
// Backtracking steps and nesting of one match; fixed, not settable by users.
constexpr unsigned long MATCH_LIMIT = 1000000;
// Capped apart from the step count because nesting costs memory, normally stack, while steps cost
// time.
constexpr unsigned long RECURSION_LIMIT = 4000;
constexpr int ERR_MEM_ALLOC = 64;

// A block of curr_mem() freed when the holder goes.
struct Owned {
  // The destructor frees p, so a holder must not be copied: both copies would free the same block.
  char* p = nullptr;
  ~Owned() {
    if (p) mc_free(p);
  }
};
struct Compiled {
  pcre* re = nullptr;
  ~Compiled() {
    if (re) pcre_free(re);
  }
};
struct TempCell {
  QVVar v{};
  ~TempCell() { var_release(&v); }
};

const QVVar* present(QVVar* c) {
  const QVVar* d = var_deref(c);
  return var_present(d) ? d : nullptr;
}

// The text the matcher sees: the value's bytes, or in UTF-8 mode a copy
// converted from the thread's set.
struct Text {
  // Points into the argument's cell or into copy, so the cell must stay unchanged while this Text
  // is in use.
  const char* s = "";
  int len = 0;
  Owned copy;
};
bool utf8_mode(const CharSet* cs) { return cs->max_bytes > 1; }
bool is_utf8(const CharSet* cs) { return cs->cset == qv_charset_utf8_general_ci->cset; }

void load(const CharSet* cs, const QVVar* v, Text* t) {
  t->s = static_cast<const char*>(var_bytes(v));
  t->len = static_cast<int>(var_len(v));
  // Single-byte sets are matched as they are and UTF-8 needs no conversion, so s keeps pointing at
  // the value itself.
  if (!utf8_mode(cs) || is_utf8(cs) || t->len == 0) return;
  int n = 0;
  t->copy.p = strconv(curr_mem(), cs, qv_charset_utf8_general_ci, t->s, t->len, &n);
  t->s = t->copy.p;
  t->len = n;
}

// Letters apply from left to right, so a later one overrides an earlier one: "ic" ends
// case-sensitive, "ci" case-insensitive. An absent parameter leaves only DOTALL, 'n' drops DOTALL
// and also turns on extended syntax, and unknown letters are ignored.
int parse_option(const QVVar* param) {
  int opts = OPT_DOTALL;
  if (!param) return opts;
  const char* p = static_cast<const char*>(var_bytes(param));
  for (uint32_t i = 0; i < var_len(param); i++) {
    switch (p[i]) {
      case 'c': case 'C': opts &= ~OPT_CASELESS; break;
      case 'i': case 'I': opts |= OPT_CASELESS; break;
      case 'm': case 'M': opts |= OPT_MULTILINE; break;
      case 'n': case 'N': opts = (opts & ~OPT_DOTALL) | OPT_EXTENDED; break;
      case 'x': case 'X': opts |= OPT_EXTENDED; break;
      default: break;
    }
  }
  return opts;
}

void compile(Compiled* c, const Text& pattern, int opts) {
  Owned z;  // the library takes a zero-terminated pattern
  z.p = static_cast<char*>(mc_alloc(curr_mem(), pattern.len + 1));
  memcpy(z.p, pattern.s, pattern.len);
  z.p[pattern.len] = 0;
  const char* msg = nullptr;
  int offset = 0;
  // PCRE keeps no reference to the pattern text, so z can be freed on return. The offset raised on
  // failure counts bytes of the loaded pattern, not characters.
  c->re = pcre_compile(z.p, opts, &msg, &offset, nullptr);
  if (!c->re) qv_raise(ERR_ERROR, ERR_REGEXP, offset, msg ? msg : "");
}

// One match from byte `start`; the library's result (< 0 no match). The
// limits raise: a pattern that gives up is no answer.
int exec(const Compiled& c, const Text& subject, int start, int* ov) {
  pcre_extra extra{};
  // PCRE reads the two limit fields only when their flag bits are set. The limits hold for one
  // call, so every further match of a replacement starts with a fresh allowance.
  extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  extra.match_limit = MATCH_LIMIT;
  extra.match_limit_recursion = RECURSION_LIMIT;
  // The whole subject is passed with a start offset instead of a shifted pointer, so that ^ and
  // lookbehind still see the text before the start. A positive result is the highest group that
  // was set plus one: 3 means the match and groups up to 2.
  int rc = pcre_exec(c.re, &extra, subject.s, subject.len, start, 0, ov, OVECTOR_INTS);
  if (rc == PCRE_ERROR_MATCHLIMIT) qv_raise(ERR_ERROR, ERR_REGEXP, start, "match limit exceeded");
  if (rc == PCRE_ERROR_RECURSIONLIMIT)
    qv_raise(ERR_ERROR, ERR_REGEXP, start, "recursion limit exceeded");
  if (rc == PCRE_ERROR_NOMEMORY) raise_mem_err(ERR_MEM_ALLOC);
  return rc;
}

// Byte offset of character `chars` (0-based) of the subject.
int start_offset(const CharSet* cs, const Text& t, int64_t chars) {
  // A position past the end becomes len + 1, not len, because an empty match is still possible at
  // len. For "abc", 3 characters give offset 3, while 4 or more give 4.
  if (!utf8_mode(cs)) return chars > t.len ? t.len + 1 : static_cast<int>(chars);
  const CharSet* u = qv_charset_utf8_general_ci;
  size_t pos = u->cset->charpos(u, t.s, t.s + t.len, static_cast<size_t>(chars));
  return pos > static_cast<size_t>(t.len) ? t.len + 1 : static_cast<int>(pos);
}

// Reads the inline integer without a check, so callers test for an absent cell first.
int32_t int_arg(const QVVar* c) { return c->data.i4; }

// Writes matched UTF-8 bytes back in the thread's set.
void set_text(const CharSet* cs, QVVar* result, const char* s, int n) {
  if (utf8_mode(cs) && !is_utf8(cs) && n > 0)
    return strconv(qv_charset_utf8_general_ci, cs, s, n, result);
  SetData(result, s, n);
}

struct Search {
  const CharSet* cs;
  Text src, pat;
  Compiled re;
  int start = 0;
  // Occurrences still to find. nth_match counts it down and moves start, so a Search serves one
  // lookup.
  int64_t n = 1;
};

// Steps shared by REGEXP_INSTR and REGEXP_SUBSTR; false: absent result.
bool prepare(Search* q, QVVar* args) {
  const QVVar* src = present(&args[0]);
  const QVVar* pat = present(&args[1]);
  // Leaves before compiling, so a malformed pattern raises nothing when the subject is absent.
  if (!src || !pat) return false;
  const QVVar* pos = present(&args[2]);
  const QVVar* occ = present(&args[3]);
  q->cs = charcoll::thd_cset();
  int opts = parse_option(present(&args[4]));
  // Must go with load, which hands over UTF-8 under the same utf8_mode test; without the bit PCRE
  // would match single bytes.
  if (utf8_mode(q->cs)) opts |= PCRE_UTF8;
  load(q->cs, src, &q->src);
  load(q->cs, pat, &q->pat);
  compile(&q->re, q->pat, opts);
  // Positions are 1-based, so 3 skips two characters. An absent position or one below 1 means the
  // first character, unlike REGEXP_REPLACE, which raises.
  int64_t p = pos && int_arg(pos) >= 1 ? int_arg(pos) - 1 : 0;
  q->start = start_offset(q->cs, q->src, p);
  q->n = occ && int_arg(occ) >= 1 ? int_arg(occ) : 1;
  return true;
}

// The n-th match from the start; false when there is none.
bool nth_match(Search* q, int* ov) {
  for (;;) {
    if (exec(q->re, q->src, q->start, ov) < 1) return false;
    if (--q->n == 0) return true;
    // Goes on at the end of the last match, so matches do not overlap: the second "aa" in "aaaa"
    // is found at offset 2, not 1.
    q->start = ov[1];
  }
}

// Appends the replacement with \1..\9 taken from the match's groups.
void append_replacement(QVVar* out, const Text& repl, bool has_backslash, const Text& src,
                        const int* ov, int groups) {
  // Expands in one pass, copying the plain stretches between backslashes: with group 1 holding
  // "xy", a\1b gives axyb.
  if (!has_backslash) return appendStr(out, repl.s, repl.len);
  const char* p = repl.s;
  const char* e = repl.s + repl.len;
  while (p < e) {
    const char* bs = static_cast<const char*>(memchr(p, '\\', e - p));
    if (!bs) bs = e;
    appendStr(out, p, bs - p);
    if (bs == e) break;
    char next = bs + 1 < e ? bs[1] : 0;
    if (next >= '1' && next <= '9') {
      int g = next - '0';
      // A group that does not exist or took no part in the match (offset -1) expands to nothing.
      if (g < groups && ov[2 * g] >= 0) appendStr(out, src.s + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
      p = bs + 2;
    } else if (next == '\\') {
      appendStr(out, "\\", 1);
      p = bs + 2;
    } else {
      // Keeps the backslash and steps over it alone, so the character after it is copied with the
      // next stretch. A backslash at the very end is kept as well.
      appendStr(out, "\\", 1);
      p = bs + 1;
    }
  }
}

// Bytes of the character at `at` in UTF-8 mode (so an empty match never
// leaves the next search in the middle of a character), else 1.
int char_len(const CharSet* cs, const Text& t, int at) {
  // At the end of the text 1 moves the start beyond len, which ends the replacement loop. Bytes
  // that do not decode also count as 1, so the search advances in every case.
  if (!utf8_mode(cs) || at >= t.len) return 1;
  uint64_t wc;
  const CharSet* u = qv_charset_utf8_general_ci;
  int r = u->cset->mb_wc(u, &wc, t.s + at, t.s + t.len);
  return r > 0 ? r : 1;
}

// Each node names one parameter type and links to the parameter before it, so a method entry
// points at its last one: a5c reads CHAR, CHAR, INTEGER, INTEGER, CHAR.
const MethodArg a1{"CHAR", nullptr};
const MethodArg a2{"CHAR", &a1};
const MethodArg a3c{"CHAR", &a2};
const MethodArg a3i{"INTEGER", &a2};
const MethodArg a4i{"INTEGER", &a3i};
const MethodArg a5c{"CHAR", &a4i};
const MethodArg r4i{"INTEGER", &a3c};
const MethodArg r5i{"INTEGER", &r4i};
const MethodArg r6c{"CHAR", &r5i};

QVVar int_cell(int32_t v) {
  QVVar c{};
  var_set<int32_t>(&c, v);
  return c;
}
// A present text of length zero, not an absent one: REGEXP_REPLACE without a replacement then
// deletes the matches instead of returning NULL.
QVVar empty_text() {
  QVVar c{};
  var_write(&c, "", 0);
  return c;
}
// Copies of the given cells (not owning their buffers) then the defaults.
template <int N>
void fill(QVVar* full, QVVar* args, int given, const QVVar (&defaults)[N]) {
  for (int i = 0; i < given; i++) {
    full[i] = *var_deref(&args[i]);
    // The copy still refers to the argument's bytes but gives up the buffer, which stays with the
    // caller's cell.
    full[i].buf = nullptr;
    full[i].cap = 0;
  }
  for (int i = given; i < N; i++) full[i] = defaults[i];
}

// REGEXP_LIKE with the given option bits.
void like(QVVar* args, QVVar* result, int opts) {
  const QVVar* src = present(&args[0]);
  const QVVar* pat = present(&args[1]);
  if (!src || !pat) return var_set_unknown(result);
  const CharSet* cs = charcoll::thd_cset();
  if (utf8_mode(cs)) opts |= PCRE_UTF8;
  Text s, p;
  load(cs, src, &s);
  load(cs, pat, &p);
  Compiled re;
  compile(&re, p, opts);
  int ov[OVECTOR_INTS];
  // Zero also counts as a match: PCRE returns it when the pattern matched but has more groups than
  // ov can hold.
  var_set_bool(result, exec(re, s, 0, ov) >= 0);
}

// Without a match parameter the dot does not match a line feed here only.
void regexp_like2(QVVar* args, QVVar* result) { like(args, result, 0); }

// The defaults are position 1, occurrence 1 and no option. GIVEN is at least 2, so the first two
// entries only hold places.
template <void (*FN)(QVVar*, QVVar*), int GIVEN, int N>
void shorter(QVVar* args, QVVar* result) {
  QVVar none{};
  const QVVar defaults[N] = {none, none, int_cell(1), int_cell(1), none};
  QVVar full[N];
  fill(full, args, GIVEN, defaults);
  FN(full, result);
}
template <int GIVEN>
void regexp_replace_n(QVVar* args, QVVar* result) {
  QVVar none{};
  // Occurrence 0 stands for every match, so the short forms replace them all.
  const QVVar defaults[6] = {none, none, empty_text(), int_cell(1), int_cell(0), none};
  QVVar full[6];
  fill(full, args, GIVEN, defaults);
  regexp_replace6(full, result);
}

}  // namespace

void regexp_like3(QVVar* args, QVVar* result) {
  // An absent option still goes through parse_option and gets DOTALL, so a.b can match across a
  // line feed here but not in the two-argument form.
  like(args, result, parse_option(present(&args[2])));
}

void regexp_instr5(QVVar* args, QVVar* result) {
  Search q;
  if (!prepare(&q, args)) return var_set_absent(result);
  int ov[OVECTOR_INTS];
  if (!nth_match(&q, ov)) return var_set<int32_t>(result, 0);
  int32_t pos = ov[0] + 1;
  if (utf8_mode(q.cs)) {
    const CharSet* u = qv_charset_utf8_general_ci;
    // Counts the characters before the match: for b in "éb" the byte offset is 2, one character
    // precedes it, and the result is 2.
    pos = static_cast<int32_t>(u->cset->numchars(u, q.src.s, q.src.s + ov[0])) + 1;
  }
  var_set<int32_t>(result, pos);
}

void regexp_substr5(QVVar* args, QVVar* result) {
  Search q;
  if (!prepare(&q, args)) return var_set_absent(result);
  int ov[OVECTOR_INTS];
  // An empty match gives NULL, the same as no match.
  if (!nth_match(&q, ov) || ov[0] == ov[1]) return var_set_absent(result);
  set_text(q.cs, result, q.src.s + ov[0], ov[1] - ov[0]);
}

void regexp_replace6(QVVar* args, QVVar* result) {
  const QVVar* pos = present(&args[3]);
  const QVVar* occ = present(&args[4]);
  // Checked before the texts, so a bad position or occurrence raises even when the source is NULL.
  if (!pos || !occ || int_arg(pos) < 1 || int_arg(occ) < 0) qv_raise(ERR_ERROR, ERR_PARAM);
  var_set_absent(result);
  const QVVar* src = present(&args[0]);
  const QVVar* pat = present(&args[1]);
  const QVVar* rep = present(&args[2]);
  if (!src || var_len(src) == 0 || !pat || !rep) return;
  const CharSet* cs = charcoll::thd_cset();
  int opts = parse_option(present(&args[5]));
  if (utf8_mode(cs)) opts |= PCRE_UTF8;
  Text s, p, r;
  load(cs, src, &s);
  load(cs, pat, &p);
  load(cs, rep, &r);
  int start = start_offset(cs, s, int_arg(pos) - 1);
  // Searched after load, because in some multi-byte sets the second byte of a character can equal
  // a backslash; in UTF-8 it cannot.
  bool has_backslash = memchr(r.s, '\\', r.len) != nullptr;
  Compiled re;
  try {
    compile(&re, p, opts);
  } catch (const QVEx&) {
    // The result holds the unchanged source when the pattern does not compile, and the error still
    // goes to the caller.
    SetData(result, var_bytes(src), var_len(src));
    throw;
  }
  TempCell out;
  SetData(&out.v, "", 0);
  int64_t want = int_arg(occ);
  int copied = 0;
  int ov[OVECTOR_INTS];
  // copied marks how much of the source is already in out. Replacing the second "an" of "banana"
  // with "o" skips 1..3, then at 3..5 appends "ban" and "o", sets copied to 5, and the tail "a"
  // completes "banoa".
  for (int64_t i = 0; start <= s.len;) {
    int rc = exec(re, s, start, ov);
    if (rc < 1) break;
    i++;
    int b = ov[0], e = ov[1];
    if (want == 0 || want == i) {
      appendStr(&out.v, s.s + copied, b - copied);
      append_replacement(&out.v, r, has_backslash, s, ov, rc);
      copied = e;
      if (want) break;
    }
    // After an empty match the start moves one character on, or the same match would repeat
    // forever. The skipped character is still copied: x* replaced by "-" in "ab" gives "-a-b-".
    start = b == e ? e + char_len(cs, s, e) : e;
  }
  appendStr(&out.v, s.s + copied, s.len - copied);
  set_text(cs, result, static_cast<const char*>(var_bytes(&out.v)),
           static_cast<int>(var_len(&out.v)));
}

// Overloads differ in their argument count. The number given to shorter or regexp_replace_n must
// equal that count, since fill reads exactly that many arguments.
Method regexp_methods[] = {
    {"REGEXP_LIKE", "BOOLEAN", 2, &a2, regexp_like2, 0, MCTX_PURE},
    {"REGEXP_LIKE", "BOOLEAN", 3, &a3c, regexp_like3, 0, MCTX_PURE},
    {"REGEXP_INSTR", "INTEGER", 2, &a2, shorter<regexp_instr5, 2, 5>, 0, MCTX_PURE},
    {"REGEXP_INSTR", "INTEGER", 3, &a3i, shorter<regexp_instr5, 3, 5>, 0, MCTX_PURE},
    {"REGEXP_INSTR", "INTEGER", 4, &a4i, shorter<regexp_instr5, 4, 5>, 0, MCTX_PURE},
    {"REGEXP_INSTR", "INTEGER", 5, &a5c, regexp_instr5, 0, MCTX_PURE},
    {"REGEXP_SUBSTR", "CHAR", 2, &a2, shorter<regexp_substr5, 2, 5>, 0, MCTX_PURE},
    {"REGEXP_SUBSTR", "CHAR", 3, &a3i, shorter<regexp_substr5, 3, 5>, 0, MCTX_PURE},
    {"REGEXP_SUBSTR", "CHAR", 4, &a4i, shorter<regexp_substr5, 4, 5>, 0, MCTX_PURE},
    {"REGEXP_SUBSTR", "CHAR", 5, &a5c, regexp_substr5, 0, MCTX_PURE},
    {"REGEXP_REPLACE", "CHAR", 2, &a2, regexp_replace_n<2>, 0, MCTX_PURE},
    {"REGEXP_REPLACE", "CHAR", 3, &a3c, regexp_replace_n<3>, 0, MCTX_PURE},
    {"REGEXP_REPLACE", "CHAR", 4, &r4i, regexp_replace_n<4>, 0, MCTX_PURE},
    {"REGEXP_REPLACE", "CHAR", 5, &r5i, regexp_replace_n<5>, 0, MCTX_PURE},
    {"REGEXP_REPLACE", "CHAR", 6, &r6c, regexp_replace6, 0, MCTX_PURE},
};
const int regexp_method_count = sizeof regexp_methods / sizeof regexp_methods[0];

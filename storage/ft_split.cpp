// The two word splitters. Character lengths, code points and upper-casing
// come from the text's character set; vocabulary look-ups are made with the
// characters' UTF-8 bytes, the form the vocabulary is compiled in.
#include "storage/ft_split.h"

#include <algorithm>
#include <cstring>

#include "storage/ft_voc.h"
#include "text/charset.h"
#include "types/char_coll.h"

namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool is_alnum(unsigned char c) { return is_letter(c) || is_digit(c); }

bool cjk_unit(uint64_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FCF) || (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
         (cp >= 0xFF41 && cp <= 0xFF5A);
}
bool skipped_punct(uint64_t cp) {
  return (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF0F) ||
         (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFFEF);
}

// Reads the text a character at a time.
struct Text {
  const CharSet* cs;
  const char* p;
  const char* end;
  bool utf8;
  // Byte length of the character at q: 2 or more for a multi-byte one.
  int char_len(const char* q) const {
    if (!cs->cset->ismbchar) return 1;
    uint32_t n = cs->cset->ismbchar(cs, q, end);
    return n >= 2 ? static_cast<int>(n) : 1;
  }
  // The code point of the character at q (len bytes); false when it has none.
  bool code_point(const char* q, int len, uint64_t& cp) const {
    int r = cs->cset->mb_wc(cs, &cp, q, q + len);
    return r > 0;
  }
  // char_len and code_point at once; the well-formed three-byte UTF-8 form
  // (every CJK ideograph) is decoded here without the character set's calls.
  int decode(const char* q, uint64_t& cp, bool& has_cp) const {
    auto b = reinterpret_cast<const uint8_t*>(q);
    if (utf8 && b[0] >= 0xE0 && b[0] < 0xF0 && end - q >= 3 && (b[1] ^ 0x80) < 0x40 && (b[2] ^ 0x80) < 0x40 &&
        (b[0] != 0xE0 || b[1] >= 0xA0)) {
      cp = (uint64_t{b[0] & 0x0Fu} << 12) | (uint64_t{b[1] & 0x3Fu} << 6) | (b[2] & 0x3Fu);
      has_cp = true;
      return 3;
    }
    int w = char_len(q);
    has_cp = w >= 2 && code_point(q, w, cp);
    return w;
  }
  // The character's UTF-8 bytes into out; their count, 0 when it has none.
  int utf8_bytes(const char* q, int len, uint8_t out[8]) const {
    if (utf8) {
      memcpy(out, q, static_cast<size_t>(len));
      return len;
    }
    uint64_t cp;
    if (!code_point(q, len, cp) || cp > 0x10FFFF) return 0;
    if (cp < 0x80) {
      out[0] = static_cast<uint8_t>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
      out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
  }
};

Text make_text(const char* text, int length, const CharSet* cs) {
  if (!cs) cs = charcoll::thd_cset();
  const char* end = text + (length > 0 ? length : 0);
  // The text ends at its first NUL byte.
  if (const void* z = memchr(text, 0, static_cast<size_t>(end - text))) end = static_cast<const char*>(z);
  bool utf8 = cs->charset_name && strcmp(cs->charset_name, qv_charset_utf8_general_ci->charset_name) == 0;
  return Text{cs, text, end, utf8};
}

// Collects words, merged through hash buckets or in text order.
class Collector {
 public:
  Collector(WordList& out, size_t text_len, bool merge) : out_(out), merge_(merge) {
    if (!merge) return;
    heads_.assign(std::max<size_t>(text_len / 4, 2), -1);
    out_.words.reserve(heads_.size());
    next_.reserve(heads_.size());
  }
  void add(const char* p, size_t len) {
    if (!merge_) {
      out_.words.push_back(Word{p, static_cast<uint32_t>(len), 1});
      return;
    }
    size_t b;
    if (!count_up(p, len, b)) insert(p, len, b);
  }
  // An upper-cased form of the bytes, counted like add: the text itself when
  // upper-casing changes nothing, else a copy the list keeps when the word is new.
  void add_upper(const Text& t, const char* p, size_t len) {
    char buf[128];
    std::string big;
    char* u = buf;
    size_t n = len;
    bool same = true;
    if (t.utf8 && ascii_run(p, len) && len <= sizeof buf) {
      // UTF-8 upper-cases ASCII letters as the C locale does.
      for (size_t i = 0; i < len; i++) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32), same = false;
        buf[i] = c;
      }
    } else {
      if (len + 2 > sizeof buf) {
        big.resize(len + 2);
        u = big.data();
      }
      memcpy(u, p, len);
      u[len] = u[len + 1] = 0;
      t.cs->cset->caseup_str(t.cs, u);
      n = strlen(u);
      same = n == len && memcmp(u, p, len) == 0;
    }
    if (same) {
      add(p, len);
      return;
    }
    size_t b = 0;
    if (merge_ && count_up(u, n, b)) return;
    out_.copies.emplace_back(u, n);
    const std::string& c = out_.copies.back();
    if (merge_) insert(c.data(), n, b);
    else out_.words.push_back(Word{c.data(), static_cast<uint32_t>(n), 1});
  }
  // Puts merged words in bucket order: last bucket first, each chain from
  // its most recent word.
  void finish() {
    if (!merge_) return;
    std::vector<Word> ordered;
    ordered.reserve(out_.words.size());
    for (size_t b = heads_.size(); b-- > 0;)
      for (int32_t i = heads_[b]; i >= 0; i = next_[static_cast<size_t>(i)])
        ordered.push_back(out_.words[static_cast<size_t>(i)]);
    out_.words.swap(ordered);
  }

 private:
  static bool ascii_run(const char* p, size_t len) {
    for (size_t i = 0; i < len; i++)
      if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
  }
  // Counts up an equal word already listed; else false with its bucket.
  bool count_up(const char* p, size_t len, size_t& b) {
    uint32_t h = 0;
    for (size_t i = 0; i < len; i++) {
      auto c = static_cast<unsigned char>(p[i]);
      if (c) h = c ^ h * 37u;
    }
    b = static_cast<uint32_t>(static_cast<int32_t>(h) % 1048583) % heads_.size();
    for (int32_t i = heads_[b]; i >= 0; i = next_[static_cast<size_t>(i)]) {
      Word& w = out_.words[static_cast<size_t>(i)];
      if (w.length == len && memcmp(w.text, p, len) == 0) {
        if (w.count < 0xFFFF) w.count++;
        return true;
      }
    }
    return false;
  }
  void insert(const char* p, size_t len, size_t b) {
    next_.push_back(heads_[b]);
    heads_[b] = static_cast<int32_t>(out_.words.size());
    out_.words.push_back(Word{p, static_cast<uint32_t>(len), 1});
  }

  WordList& out_;
  bool merge_;
  std::vector<int32_t> heads_;
  std::vector<int32_t> next_;
};

// The vocabulary walk of a run of single-byte characters starting at n:
// letter-led runs (letters and digits, ASCII lower case folded, a word not
// ending before a letter) and digit-led ones (digits, a word not ending
// before a digit). `whole` takes the run as one word without the walk. The
// longest word found is added; without one the walk skips the character it
// stopped at and the `tail` characters after it. Returns where to go on.
[[gnu::always_inline]] inline const char* walk_bytes(const Text& t, const VocableTable* voc, Collector& col,
                                                     const char* n, bool whole, bool (*in_run)(unsigned char),
                                                     bool (*tail)(unsigned char), bool fold) {
  const char* q = n;
  if (whole) {
    while (q < t.end && in_run(static_cast<unsigned char>(*q))) q++;
    col.add(n, static_cast<size_t>(q - n));
    return q;
  }
  int node = 0;
  size_t l = 0;
  for (; q < t.end && in_run(static_cast<unsigned char>(*q)); q++) {
    auto b = static_cast<unsigned char>(*q);
    if (fold && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    int child = voc_child(voc, node, b);
    if (child < 0) break;
    node = child;
    bool next_tail = q + 1 < t.end && tail(static_cast<unsigned char>(q[1]));
    if (voc->nodes[static_cast<size_t>(node)].word >= 0 && !next_tail) l = static_cast<size_t>(q + 1 - n);
  }
  if (l) {
    col.add(n, l);
    return n + l;
  }
  n = q < t.end ? q + t.char_len(q) : q;
  while (n < t.end && tail(static_cast<unsigned char>(*n))) n++;
  return n;
}

}  // namespace

WordList split_text_by_voc_tab(const char* text, int length, const VocableTable* voc, int mode, bool merge,
                               const CharSet* cs) {
  WordList out;
  if (!text || !voc || voc->nodes.empty()) return out;
  Text t = make_text(text, length, cs);
  Collector col(out, static_cast<size_t>(t.end - t.p), merge);
  const char* n = t.p;
  while (n < t.end) {
    auto c = static_cast<unsigned char>(*n);
    int w = t.char_len(n);
    if (w >= 2) {
      // A walk over whole characters; f the first match, l the longest.
      int node = 0;
      size_t f = 0, l = 0;
      for (const char* q = n; q < t.end;) {
        int cl = t.char_len(q);
        uint8_t u[8];
        int nb = t.utf8_bytes(q, cl, u);
        int child = nb ? node : -1;
        for (int i = 0; i < nb && child >= 0; i++) child = voc_child(voc, child, u[i]);
        if (child < 0) break;
        node = child;
        q += cl;
        if (voc->nodes[static_cast<size_t>(node)].word < 0) continue;
        auto m = static_cast<size_t>(q - n);
        if (mode & VOC_FIRST_ONLY) {
          f = l = m;
          break;
        }
        if (!f) {
          f = m;
          if (mode & VOC_EMIT_SHORT) col.add(n, f);
        }
        l = m;
      }
      if (!f) {
        n += w;
        continue;
      }
      if (mode & VOC_FIRST_ONLY) {
        if (!(mode & VOC_EMIT_SHORT)) col.add(n, f);
      } else if (!((mode & VOC_EMIT_SHORT) && l == f)) {
        col.add(n, l);
      }
      n += (mode & (VOC_EMIT_SHORT | VOC_ADV_SHORT)) ? f : l;
    } else if (is_letter(c)) {
      n = walk_bytes(t, voc, col, n, mode & VOC_KEEP_ALNUM, is_alnum, is_alpha, true);
    } else if (is_digit(c)) {
      n = walk_bytes(t, voc, col, n, mode & VOC_KEEP_DIGITS, is_digit, is_digit, false);
    } else {
      n++;
    }
  }
  col.finish();
  return out;
}

WordList split_text_by_len(const char* text, int length, int group, const CharSet* cs, bool search) {
  WordList out;
  if (!text || group <= 0) return out;
  Text t = make_text(text, length, cs);
  Collector col(out, static_cast<size_t>(t.end - t.p), true);
  std::vector<const char*> run;  // starts of a run's CJK units, then its end
  for (const char* n = t.p; n < t.end;) {
    auto c = static_cast<unsigned char>(*n);
    uint64_t cp = 0;
    bool has_cp = false;
    int w = t.utf8 && c < 0x80 ? 1 : t.decode(n, cp, has_cp);
    if (w >= 2) {
      if (has_cp && cjk_unit(cp)) {
        // Each unit of the run starts a group of up to `group` units; every
        // character is decoded once.
        run.clear();
        run.push_back(n);
        const char* q = n + w;
        while (q < t.end) {
          uint64_t cp2 = 0;
          bool ok = false;
          int cl = t.decode(q, cp2, ok);
          if (cl < 2 || !ok || !cjk_unit(cp2)) break;
          run.push_back(q);
          q += cl;
        }
        run.push_back(q);
        size_t units = run.size() - 1;
        for (size_t i = 0; i < units; i++) {
          // A search leaves out the short groups at a run's end: each is a
          // suffix of the run's last full group (or of its first one), so a
          // row holding that group holds a group starting with it.
          if (search && i > 0 && i + static_cast<size_t>(group) > units) break;
          size_t e = std::min(units, i + static_cast<size_t>(group));
          col.add(run[i], static_cast<size_t>(run[e] - run[i]));
        }
        n = q;
      } else if (has_cp && skipped_punct(cp)) {
        n += w;
      } else {
        // A run of other multi-byte characters is one word; it ends at a
        // CJK unit or a skipped mark, which have their own rules.
        const char* q = n + w;
        while (q < t.end) {
          int cl = t.char_len(q);
          uint64_t cp2;
          if (cl < 2 || (t.code_point(q, cl, cp2) && (cjk_unit(cp2) || skipped_punct(cp2)))) break;
          q += cl;
        }
        col.add_upper(t, n, static_cast<size_t>(q - n));
        n = q;
      }
    } else if (is_letter(c)) {
      const char* q = n;
      while (q < t.end && is_alnum(static_cast<unsigned char>(*q))) q++;
      col.add_upper(t, n, static_cast<size_t>(q - n));
      n = q;
    } else if (is_digit(c)) {
      const char* q = n;
      while (q < t.end && is_digit(static_cast<unsigned char>(*q))) q++;
      col.add_upper(t, n, static_cast<size_t>(q - n));
      n = q;
    } else {
      n++;
    }
  }
  col.finish();
  return out;
}

// The two word splitters. Character lengths, code points and upper-casing
// come from the text's character set; vocabulary look-ups are made with the
// characters' UTF-8 bytes, the form the vocabulary is compiled in.
#include "storage/ft_split.h"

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
    if (merge) heads_.assign(std::max<size_t>(text_len / 4, 2), -1);
  }
  void add(const char* p, size_t len) {
    if (!merge_) {
      out_.words.push_back(Word{p, static_cast<uint32_t>(len), 1});
      return;
    }
    int32_t h = 0;
    for (size_t i = 0; i < len; i++) {
      auto c = static_cast<unsigned char>(p[i]);
      if (c) h = static_cast<int32_t>(c ^ static_cast<uint32_t>(h) * 37u);
    }
    size_t b = static_cast<uint32_t>(h % 1048583) % heads_.size();
    for (int32_t i = heads_[b]; i >= 0; i = next_[static_cast<size_t>(i)]) {
      Word& w = out_.words[static_cast<size_t>(i)];
      if (w.length == len && memcmp(w.text, p, len) == 0) {
        if (w.count < 0xFFFF) w.count++;
        return;
      }
    }
    next_.push_back(heads_[b]);
    heads_[b] = static_cast<int32_t>(out_.words.size());
    out_.words.push_back(Word{p, static_cast<uint32_t>(len), 1});
  }
  // An upper-cased copy of the bytes, counted like add.
  void add_upper(const Text& t, const char* p, size_t len) {
    std::string s(p, len);
    s.push_back(0);
    s.push_back(0);
    t.cs->cset->caseup_str(t.cs, s.data());
    s.resize(strlen(s.c_str()));
    size_t before = out_.words.size();
    out_.copies.push_back(std::move(s));
    add(out_.copies.back().data(), out_.copies.back().size());
    if (out_.words.size() == before) out_.copies.pop_back();  // counted again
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
  WordList& out_;
  bool merge_;
  std::vector<int32_t> heads_;
  std::vector<int32_t> next_;
};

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
      if (mode & VOC_KEEP_ALNUM) {
        const char* q = n;
        while (q < t.end && is_alnum(static_cast<unsigned char>(*q))) q++;
        col.add(n, static_cast<size_t>(q - n));
        n = q;
        continue;
      }
      int node = 0;
      size_t l = 0;
      const char* q = n;
      for (; q < t.end && is_alnum(static_cast<unsigned char>(*q)); q++) {
        auto b = static_cast<unsigned char>(*q);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        int child = voc_child(voc, node, b);
        if (child < 0) break;
        node = child;
        bool next_alpha = q + 1 < t.end && is_alpha(static_cast<unsigned char>(q[1]));
        if (voc->nodes[static_cast<size_t>(node)].word >= 0 && !next_alpha) l = static_cast<size_t>(q + 1 - n);
      }
      if (l) {
        col.add(n, l);
        n += l;
        continue;
      }
      // Past the character the walk stopped at and the letters after it.
      n = q < t.end ? q + t.char_len(q) : q;
      while (n < t.end && is_alpha(static_cast<unsigned char>(*n))) n++;
    } else if (is_digit(c)) {
      if (mode & VOC_KEEP_DIGITS) {
        const char* q = n;
        while (q < t.end && is_digit(static_cast<unsigned char>(*q))) q++;
        col.add(n, static_cast<size_t>(q - n));
        n = q;
        continue;
      }
      int node = 0;
      size_t l = 0;
      const char* q = n;
      for (; q < t.end && is_digit(static_cast<unsigned char>(*q)); q++) {
        int child = voc_child(voc, node, static_cast<uint8_t>(*q));
        if (child < 0) break;
        node = child;
        bool next_digit = q + 1 < t.end && is_digit(static_cast<unsigned char>(q[1]));
        if (voc->nodes[static_cast<size_t>(node)].word >= 0 && !next_digit) l = static_cast<size_t>(q + 1 - n);
      }
      if (l) {
        col.add(n, l);
        n += l;
        continue;
      }
      n = q < t.end ? q + t.char_len(q) : q;
      if (n < t.end && is_digit(static_cast<unsigned char>(*n)))
        while (n < t.end && is_digit(static_cast<unsigned char>(*n))) n++;
    } else {
      n++;
    }
  }
  col.finish();
  return out;
}

WordList split_text_by_len(const char* text, int length, int group, const CharSet* cs) {
  WordList out;
  if (!text || group <= 0) return out;
  Text t = make_text(text, length, cs);
  Collector col(out, static_cast<size_t>(t.end - t.p), true);
  for (const char* n = t.p; n < t.end;) {
    auto c = static_cast<unsigned char>(*n);
    int w = t.char_len(n);
    if (w >= 2) {
      uint64_t cp = 0;
      bool has_cp = t.code_point(n, w, cp);
      if (has_cp && cjk_unit(cp)) {
        const char* q = n + w;
        for (int k = 1; k < group && q < t.end; k++) {
          int cl = t.char_len(q);
          uint64_t cp2;
          if (cl < 2 || !t.code_point(q, cl, cp2) || !cjk_unit(cp2)) break;
          q += cl;
        }
        col.add(n, static_cast<size_t>(q - n));
        n += w;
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

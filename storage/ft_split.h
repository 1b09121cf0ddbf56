// Word splitting for full-text indexes and their searches. Two splitters:
// one walks a vocabulary's jump table along the text (languages written
// without spaces), the other takes runs of Latin letters and digits as words
// and cuts runs of CJK ideographs and full-width letters and digits into
// overlapping groups of a fixed number of characters. Both read the text in
// a character set (the session's unless one is given); a NUL byte ends it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct CharSet;
struct VocableTable;

// One word: its bytes (in the split text, or an upper-cased copy the list
// owns), its length and its number of occurrences (1 without merging;
// counted up to 65535 and then held).
struct Word {
  const char* text;
  uint32_t length;
  uint16_t count;
};

// The words of one text. Merged lists hold each distinct word once, in the
// order of their hash buckets, last bucket first and the most recently added
// word first within one; unmerged lists are in text order.
struct WordList {
  std::vector<Word> words;
  std::deque<std::string> copies;  // upper-cased words
};

// Vocabulary splitter modes (bits).
constexpr int VOC_FIRST_ONLY = 1;    // a walk stops at its first (shortest) word
constexpr int VOC_EMIT_SHORT = 2;    // the shortest word of a walk is emitted too
constexpr int VOC_ADV_SHORT = 4;     // advance by the shortest word (also with bit 1)
constexpr int VOC_KEEP_ALNUM = 8;    // letter-led runs taken whole
constexpr int VOC_KEEP_DIGITS = 16;  // digit-led runs taken whole
constexpr int VOC_INDEX_MODE = VOC_ADV_SHORT;

WordList split_text_by_voc_tab(const char* text, int length, const VocableTable* voc, int mode, bool merge,
                               const CharSet* cs = nullptr);
// Always merged; no words for a group length of 0 or less. With search, the
// groups of a search word: a run's groups that another of its groups implies
// (the shorter ones at its end) are left out.
WordList split_text_by_len(const char* text, int length, int group, const CharSet* cs = nullptr,
                           bool search = false);

// Handlers of the built-in routines BLDIN_TOKENS1 and BLDIN_TOKENS2. args:
// the vocabulary's name, the document, a collection of records (direct or by
// reference) and the splitter mode. Each token becomes a record (token, its
// byte offset (1) or its occurrence count (2, merged), its byte length);
// nothing when an argument is missing; the result is null, and the loader's
// error recorded, when the vocabulary cannot be loaded.
struct QVVar;
void ctx_doc_tokens1(QVVar* args, QVVar* result);
void ctx_doc_tokens2(QVVar* args, QVVar* result);

// The lexer hooks of an index's LEXER column: no lexer exists.
struct Lexer;
inline Lexer* load_lexer(const char*) { return nullptr; }
inline void free_lexer(Lexer*) {}

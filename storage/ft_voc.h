// Vocabularies of the full-text word splitter: the word-list source
// (QVOCA/name.TXT, words separated by blanks and line ends), its compiled
// form (QVOCA/name.VOC: the sorted, upper-cased, unique words and a trie over
// their bytes, the jump table), and the loaded table, cached by name for the
// life of the process and read by any number of sessions without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One trie node: the index of the word its prefix spells (-1 none) and its
// edges, edges[first_edge .. first_edge + edge_count), ascending by byte.
struct VocNode {
  int32_t word;
  int32_t edge_count;
  int32_t first_edge;
};

struct VocableTable {
  std::string name;               // as given to the loader
  std::vector<uint8_t> bytes;     // the words back to back, then two zero bytes
  std::vector<uint32_t> word_at;  // offset of each word in bytes
  std::vector<uint16_t> word_len;
  std::vector<VocNode> nodes;     // node 0 is the root
  std::vector<uint32_t> edges;    // child node << 8 | byte
  int word_count() const { return static_cast<int>(word_len.size()); }
};

// The vocabulary folder, relative to the server's working directory.
extern const char* g_voc_dir;

constexpr int VOC_MAX_WORD = 1024;    // longer source words are left out
constexpr int VOC_MAX_NAME = 64;

// A vocabulary name that may become part of a file name: 1 to 64 bytes of
// A-Z, a-z, 0-9 and '_'.
bool voc_name_ok(const char* name);

// The child of `node` over byte b, or -1. Nodes of 16 edges or more are
// searched by bisection.
inline int voc_child(const VocableTable* t, int node, uint8_t b) {
  const VocNode& n = t->nodes[node];
  const uint32_t* e = t->edges.data() + n.first_edge;
  int cnt = n.edge_count;
  if (cnt >= 16) {
    int lo = 0, hi = cnt - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      uint8_t v = static_cast<uint8_t>(e[mid] & 0xFF);
      if (v == b) return static_cast<int>(e[mid] >> 8);
      if (v < b) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  }
  for (int i = 0; i < cnt; i++) {
    uint8_t v = static_cast<uint8_t>(e[i] & 0xFF);
    if (v == b) return static_cast<int>(e[i] >> 8);
    if (v > b) break;
  }
  return -1;
}

// The compiled file of a word-list source text: words upper-cased (ASCII),
// longer ones than VOC_MAX_WORD dropped, sorted and unique. Empty when the
// text holds no word.
std::string voc_compile_image(const char* text, size_t len);

// Reads a compiled image into t: 0, or 1065 when the image is cut short,
// has bytes past its end, or its counts and sums disagree (a child or word
// index out of range, edge counts not summing to E, lengths not to T).
int voc_read_image(const std::string& img, VocableTable& t);
// Compiles QVOCA/name.TXT into QVOCA/name.VOC (written to a new file beside
// it and renamed into place), then loads it when `load` is set. Raises 1062
// (source missing or name not acceptable), 1206 (no word), 1063 (the file
// cannot be written).
void compile_vocable_table(const char* name, bool load);
// The loaded vocabulary of that name (ASCII case ignored), loading it once;
// null with the error recorded (1064 missing, 1065 malformed) when it cannot
// be loaded. A table is kept until the process ends.
VocableTable* load_vocable_table(const char* name, bool = false);
// Takes the table out of the cache and frees it.
void unload_vocable_table(VocableTable* t);

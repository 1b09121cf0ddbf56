// Rows and probe keys of the tree tablets (B-tree and bitmap) for their
// tests: raw column bytes, leaf entries laid out by hand, and keys with
// bound marks.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "storage/index_key.h"
#include "types/qvvar.h"

namespace tree_rows {

using Col = std::optional<std::string>;  // raw column bytes; nullopt NULL

inline std::string i64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// A leaf entry for the row at pos whose column offsets start at byte `head`
// (the total length just before them): the position word, zeros up to the
// length, offsets negated for NULL, then the column bytes.
inline std::vector<uint8_t> leaf_entry(const std::vector<Col>& cols, uint64_t pos, int head) {
  int n = static_cast<int>(cols.size()), at = head + 2 * n;
  std::vector<uint8_t> e(at);
  memcpy(e.data(), &pos, 8);
  for (int j = 0; j < n; j++) {
    int16_t o = static_cast<int16_t>(cols[j] ? at : -at);
    memcpy(e.data() + head + 2 * j, &o, 2);
    if (cols[j]) {
      e.insert(e.end(), cols[j]->begin(), cols[j]->end());
      at += static_cast<int>(cols[j]->size());
    }
  }
  int16_t len = static_cast<int16_t>(e.size());
  memcpy(e.data() + head - 2, &len, 2);
  return e;
}

// A probe key over the columns: type ids as stored, bound marks (0 a value,
// -1 below, 1 above all).
struct KeyBuf {
  std::vector<uint8_t> bytes;
  std::vector<std::string> keep;
  KeyBuf(const std::vector<Col>& cols, const std::vector<int>& types, const std::vector<int>& bounds = {}) {
    keep.reserve(cols.size());
    bytes.assign(8 + 32 * cols.size(), 0);
    key()->count = static_cast<int>(cols.size());
    for (size_t j = 0; j < cols.size(); j++) {
      KeyItem& it = key()->items[j];
      it.type_id = types[j];
      it.bound = j < bounds.size() ? bounds[j] : 0;
      if (!cols[j]) continue;
      keep.push_back(*cols[j]);
      const std::string& s = keep.back();
      if (s.size() <= 8) {
        memcpy(it.val.data.bytes, s.data(), s.size());
        it.val.len = VAR_PRESENT | static_cast<uint32_t>(s.size());
      } else {
        it.val.data.ptr = const_cast<char*>(s.data());
        it.val.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
      }
    }
  }
  Key* key() { return reinterpret_cast<Key*>(bytes.data()); }
};

}  // namespace tree_rows

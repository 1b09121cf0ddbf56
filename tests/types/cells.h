// Helpers of the value-routine tests: cells from C values and text, reading
// results, calling a routine and capturing a raised error, and a connection
// that records the bytes a type's output routine sends.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "server/error.h"
#include "server/dbc.h"
#include "types/qvvar.h"

namespace cells {

template <class T>
inline QVVar of(T v) {
  QVVar c{};
  var_set<T>(&c, v);
  return c;
}
inline QVVar absent() { return QVVar{}; }
inline QVVar text(const std::string& s) {
  QVVar c{};
  var_write(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}
template <class T>
inline T get(const QVVar& c) {
  T v;
  std::memcpy(&v, var_bytes(&c), sizeof(T));
  return v;
}
inline std::string str(const QVVar& c) {
  return std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c));
}
// 0, 1 or 0xFF.
inline int boolean(const QVVar& c) { return c.data.bytes[0]; }

// Runs fn; returns the raised error number, or 0.
template <class Fn>
int raised(Fn fn) {
  try {
    fn();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// A memory connection whose sends land in `bytes`; client_cset null counts
// as UTF-8, db_cset null as the thread's set.
struct Wire {
  DBC dbc{};  // first member: the send callback finds the Wire through it
  std::vector<uint8_t> bytes;
  explicit Wire(bool text_mode = false, bool locator = false) {
    dbc.send = [](DBC* conn, const void* b, int n) {
      auto* w = reinterpret_cast<Wire*>(conn);
      auto* p = static_cast<const uint8_t*>(b);
      w->bytes.insert(w->bytes.end(), p, p + n);
      return n;
    };
    dbc.text_flag = text_mode;
    dbc.lob_locator = locator;
  }
  DBC* conn() { return &dbc; }
  std::string sent() const { return std::string(bytes.begin(), bytes.end()); }
};

}  // namespace cells

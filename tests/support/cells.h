// Cells and records for tests and benchmarks: cells from C values and text,
// reading results, the column cells and records a heap row is built from,
// calling a routine and capturing a raised error, and a connection that
// records the bytes a type's output routine sends.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "server/error.h"
#include "server/dbc.h"
#include "server/mem.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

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

// ---- Column cells of records (heap rows, updates). `changed` marks the
// column as assigned by an UPDATE.

// A text cell over a copy of s in the current memory context, always out of line.
inline QVVar text_cell(const std::string& s, bool changed = false) {
  QVVar c{};
  char* p = static_cast<char*>(mc_alloc(curr_mem(), s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  c.data.ptr = p;
  c.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
  if (changed) c.cap |= CAP_MODIFIED;
  return c;
}

// A present cell over bytes that outlive it: inline up to 8 bytes.
inline QVVar bytes_cell(const std::string& s) {
  QVVar c{};
  if (s.size() <= 8) {
    std::memcpy(c.data.bytes, s.data(), s.size());
    c.len = VAR_PRESENT | static_cast<uint32_t>(s.size());
  } else {
    c.data.ptr = const_cast<char*>(s.data());
    c.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
  }
  return c;
}

// An inline cell of the bytes of v.
template <class T>
inline QVVar fixed_cell(T v, bool changed = false) {
  static_assert(sizeof(T) <= 8);
  QVVar c{};
  std::memcpy(c.data.bytes, &v, sizeof v);
  c.len = VAR_PRESENT | sizeof v;
  if (changed) c.cap |= CAP_MODIFIED;
  return c;
}
inline QVVar int_cell(int32_t v, bool changed = false) { return fixed_cell(v, changed); }

// A record of the given cells in the current memory context.
inline Record* record_of(const std::vector<QVVar>& cells) {
  Record* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * cells.size()));
  r->kind = TYPE_RECORD;
  r->count = static_cast<int16_t>(cells.size());
  for (size_t i = 0; i < cells.size(); i++) r->cells[i] = cells[i];
  return r;
}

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

// A key value of a catalog scan, released at scope end. Private to the
// catalog's modules.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/qvvar.h"

struct KeyCell {
  QVVar v{};
  KeyCell() = default;
  explicit KeyCell(int32_t i) { var_set<int32_t>(&v, i); }
  explicit KeyCell(const char* s) { var_write(&v, s, static_cast<uint32_t>(strlen(s))); }
  explicit KeyCell(bool b) { var_set_bool(&v, b); }
  ~KeyCell() { var_release(&v); }
  KeyCell(const KeyCell&) = delete;
  KeyCell& operator=(const KeyCell&) = delete;
};

// The record of cells one row of a system virtual table is built in before
// make_srow turns it into an SRow: N cells on the stack, cleared (all NULL)
// before each row. Text cells reference their bytes, which must live until
// make_srow has copied them.
#pragma once

#include <cstring>

#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

template <int N>
struct RowBuf {
  alignas(Record) unsigned char raw[sizeof(Record) + N * sizeof(QVVar)];
  RowBuf() {
    rec()->kind = TYPE_RECORD;
    rec()->count = N;
  }
  Record* rec() { return reinterpret_cast<Record*>(raw); }
  QVVar* clear() {
    memset(rec()->cells, 0, N * sizeof(QVVar));
    return rec()->cells;
  }
};

// A present text cell over s (its bytes up to the terminator).
inline void var_set_text(QVVar* v, const char* s) { var_set_view(v, s, static_cast<uint32_t>(strlen(s))); }

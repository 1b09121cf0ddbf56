// The column description the row builders read: the least of a table column
// that sizing and placing it in a heap row needs. The table catalog fills one
// per column when it opens a table; the records are read-only afterwards.
#pragma once

#include <cstdint>

struct TType;

struct Field {
  const char* name;    // column name, named by error 134
  const TType* type;   // its type_id chooses the padding rule
  uint8_t VARYING;     // variable-length character column
  uint8_t NOT_NULL;
  uint8_t IS_SERIAL;
  uint8_t DELETED;     // dropped column: always stored as an empty NULL
  int32_t SCALE;       // CHAR: declared length; NUMERIC: precision << 16 | scale
  int32_t fixed_len;   // preset byte length; 0 for variable-length columns
};

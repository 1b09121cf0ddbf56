// The column description the row builders read: the least of a table column
// that sizing and placing it in a heap row needs. The table catalog fills one
// per column when it opens a table; the records are read-only afterwards.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct TType;
struct Sequence;

struct Field {
  const char* name;    // column name, named by error 134
  const TType* type;   // its type_id chooses the padding rule
  uint8_t VARYING;     // variable-length character column
  uint8_t NOT_NULL;
  uint8_t IS_SERIAL;
  uint8_t DELETED;     // dropped column: always stored as an empty NULL
  int32_t SCALE;       // CHAR: declared length; NUMERIC: precision << 16 | scale
  int32_t fixed_len;   // preset byte length; 0 for variable-length columns

  // Catalog descriptor: what the table catalog, the planner and the row layer
  // read beside the storage fields above.
  const char* type_name;  // TYPE_NAME, or the domain's type name
  void* def_val;          // parsed DEFAULT expression, null when none
  uint8_t is_lob;         // the type's large-object flag
  uint8_t hidden;         // left out of *
  uint8_t hidden2;        // second hidden flag (label column of a policy)
  uint8_t is_virtual;
  uint8_t key_col;        // UPDATE plans fetch the old value
  uint8_t key_not_null;   // key mark that also forces NOT NULL
  uint8_t old_read;       // a trigger body reads it through OLD
  char ts_kind;           // 'n' none, 'u' set to its DEFAULT by every UPDATE
  int32_t label_pid;      // policy id on the label column
  Sequence* serial;       // sequence of a serial column
  QVVar max_val;          // statistics, in the table's mem
  QVVar min_val;
  double repet_rate;
  double dispersion;
  void* histogram;        // first 8 bytes: int32 count n, then n doubles
  int8_t ana_flag;
};

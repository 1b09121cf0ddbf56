// One bound parameter of the running statement: the thread keeps an array
// of them (Thd::params, Thd::param_num, Thd::param_rows), written by the
// request handler.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct TType;

struct StmtParam {
  int32_t type_id;
  const char* name;
  QVVar val;
  // The value's full type where its id does not say it (a procedural
  // collection); null otherwise.
  const TType* type = nullptr;
};

// Output targets: the result columns of a plan root (select list or
// RETURNING list) with their evaluation nodes, display names, types and the
// column attributes the client receives in the result description.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Eval;
struct List;
struct MemCtx;

// Attribute bits of Target::flags added for a column of a stored table.
enum TargetFlag : int32_t {
  TF_TABLE_COL = 0x001,
  TF_NOT_NULL = 0x002,
  TF_KEY = 0x004,
  TF_SERIAL = 0x008,
  TF_TIMESTAMP = 0x010,
  TF_LOB = 0x020,
  TF_ROWID = 0x0C0,  // with TF_TABLE_COL | TF_NOT_NULL for the ROWID pseudo-column
  TF_VARYING = 0x400,
};

// Display names are composed in a buffer of this size; longer ones raise 586.
constexpr int TARGET_NAME_BUF = 392;

// One output column; the array ends with a zeroed entry.
struct Target {
  char* name;      // in the given context
  int32_t type_id;
  int32_t typmod;  // -1 unknown
  int32_t flags;
  Eval* eval;
  OutputFn output;
};

// The targets of the list of Expr* (planner-added columns, flag 0x100, take
// no entry) built in ctx; *count receives the number of filled entries.
// Raises 90 for an empty entry and 1122 for an expression without type.
Target* plan_targets(MemCtx* ctx, List* targets, int* count);

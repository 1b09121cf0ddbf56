// What the catalog scan needs of the executor: evaluation nodes and the
// internal sequential and B-tree index scans, as a table of functions the
// executor registers (g_cata_scan_ops). Eval and Scan stay opaque here.
// Every constructor reserves its workspace from the calling thread's
// workspace counter (Thd::ws_counter) and allocates in the given context.
// The executor fills the table (register_exec_layer).
#pragma once

#include <cstdint>

#include "types/type_ids.h"

struct Eval;
struct Scan;
struct Index;
struct MemCtx;
struct Operator;
struct QVVar;
struct Table;

// A key bound list (one key set): count evaluation nodes, one per leading
// key column; the pointer values -1 and 1 mark minus and plus infinity.
// Several key sets lie one after another.
struct IKey {
  int32_t count;
  Eval** vals;
};
// The slot markers of an open bound.
constexpr intptr_t kNoLowBound = -1, kNoHighBound = 1;

struct CataScanOps {
  // Reads column `column` (-1 ROWID, -2 ROWVER) of the scan's current row.
  Eval* (*make_field_val)(MemCtx* mem, Table* table, int column, unsigned, unsigned);
  // A constant holding a copy of the cell's value of that type.
  Eval* (*make_const_node)(MemCtx* mem, QVVar* value, TypeID type);
  // The operator applied to the operands (the third may be null).
  Eval* (*make_oper_node)(MemCtx* mem, Operator* op, Eval* a, Eval* b, Eval* c);
  Eval* (*make_bool_and)(MemCtx* mem, Eval* a, Eval* b);
  // The internal scans: rows of the table (or of the index's ranges
  // low[k]..high[k] of key_sets key sets, both inclusive) that the filter
  // and then the post-filter accept, with evals readable after each step.
  // lock_rows: FOR UPDATE; read_current: current images, not the
  // transaction's snapshot.
  Scan* (*make_seq_scan)(MemCtx* mem, Table* table, Eval** evals, int n, Eval* filter, Eval* post_filter,
                         bool lock_rows, bool read_current);
  Scan* (*make_btidx_scan)(MemCtx* mem, Index* index, Eval** evals, int n, IKey* low, IKey* high, int key_sets,
                           Eval* index_filter, Eval* filter, Eval* post_filter, bool lock_rows, bool read_current);
  // Scan operations over the workspace ws (zeroed by the caller before
  // init). next: false after the last row. pause releases what the scan
  // holds on its position; stop ends it.
  void (*init)(Scan* scan, uint8_t* ws);
  void (*begin)(Scan* scan, uint8_t* ws);
  bool (*next)(Scan* scan, uint8_t* ws);
  void (*pause)(Scan* scan, uint8_t* ws);
  void (*stop)(Scan* scan, uint8_t* ws);
  // Cell i of the scan's current output row (the values of evals[i]).
  QVVar* (*out_cell)(Scan* scan, uint8_t* ws, int i);
};
extern CataScanOps g_cata_scan_ops;

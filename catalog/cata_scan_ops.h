// What the catalog scan needs of the executor: evaluation nodes and the
// internal sequential and B-tree index scans, as a table of functions the
// executor registers (g_cata_scan_ops). Eval and Scan stay opaque here.
// Every constructor reserves its workspace from the calling thread's
// workspace counter (Thd::ws_counter) and allocates in the given context.
// Until the executor registers its own, catalog/cata_scan_stub.cpp fills the
// table (register_catalog_layer).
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

// A key bound list: count evaluation nodes, one per leading key column.
struct IKey {
  int32_t count;
  Eval** vals;
};

struct CataScanOps {
  // Reads column `column` (-1 ROWID, -2 ROWVER) of the scan's current row.
  Eval* (*make_field_val)(MemCtx* mem, Table* table, int column, unsigned, unsigned);
  // A constant holding a copy of the cell's value of that type.
  Eval* (*make_const_node)(MemCtx* mem, QVVar* value, TypeID type);
  // The operator applied to the operands (the third may be null).
  Eval* (*make_oper_node)(MemCtx* mem, Operator* op, Eval* a, Eval* b, Eval* c);
  Eval* (*make_bool_and)(MemCtx* mem, Eval* a, Eval* b);
  // The internal scans: rows of the table (or of the index's range
  // low..high, both inclusive) that the filter accepts, with evals readable
  // after each step. internal true: no statement statistics or plan state.
  Scan* (*make_seq_scan)(MemCtx* mem, Table* table, Eval** evals, int n, Eval* filter, Eval* extra, bool update_flag,
                         bool internal);
  Scan* (*make_btidx_scan)(MemCtx* mem, Index* index, Eval** evals, int n, IKey* low, IKey* high, int mode,
                           Eval* extra1, Eval* filter, Eval* extra2, bool update_flag, bool internal);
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

// The stand-in's table (catalog/cata_scan_stub.cpp).
extern const CataScanOps stand_in_cata_scan_ops;

// INTO targets: the binding through which a statement run from procedural
// code delivers its rows into variables (scalars, one record, collections by
// bulk collect, a collection of records) instead of sending them.
#pragma once

#include <cstdint>

struct DMLNode;
struct MemCtx;
struct QVVar;
struct Target;

// Binding modes and the descriptor cells each takes (a reference cell is a
// present out-of-line cell whose data pointer is the variable's own cell;
// type ids and precision/scale words are int32 values inline):
//   INTO_SCALARS  3 per target: reference, type id, precision/scale;
//   INTO_BULK     4 per target: reference to the collection, its kind (1004
//                 varray, 1005 nested table, 1006 index-by table), element
//                 type id, element precision/scale;
//   INTO_RECORD   cell 0 the record's reference, then 2 per field: type id,
//                 precision/scale;
//   INTO_BULK_RECORDS  cell 0 the collection's reference, cell 1 its kind,
//                 then 2 per field: type id, precision/scale.
enum IntoMode : int32_t { INTO_SCALARS = 0, INTO_BULK = 1, INTO_RECORD = 2, INTO_BULK_RECORDS = 3 };

struct DMLIntoCtl {
  int32_t mode;
  int32_t count;     // targets, equal to the statement's target count
  int32_t limit;     // elements a bulk collect may append; -1 none
  QVVar* descri;     // the caller's descriptor cells
  MemCtx* mem;       // where values kept by non-global variables live
};

// Checks the binding against the statement and makes it the thread's
// current binding (Thd::into_ctl; the caller keeps the previous one and puts
// it back after the statement). Raises, before any row: 1026 when count is
// not the statement's target count; 1060 when a bulk target refers to no
// collection; 1027 when a target's type cannot convert to its variable's.
// Bulk collections are emptied first. Writes count into node->into_ctl.
// limit caps the elements a bulk collect appends (-1 none); later rows are
// still counted by the executor but not kept.
void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* mem, QVVar* descri, int count, int mode, int limit);

// Assigns one produced row (count cells in target order) to the current
// binding; nothing without one or for a mode above 3. Scalars and the record
// end with the last row's values; bulk modes append one element per row.
// Values are cut or rescaled to the target's declared length or scale as an
// assignment does. Raises 1060 for a missing variable, 361 for a value that
// cannot convert to its variable's type and 73 for a NUMERIC beyond its
// declared precision; assignments made before stay.
void dml_into(int count, const Target* targets, QVVar* values);

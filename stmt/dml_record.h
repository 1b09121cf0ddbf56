// Row records of the data-change executors (INSERT, UPDATE, DELETE and the
// DDL that rewrites rows): records of cells in the current memory context
// and cells that own their values, so that a collected row outlives the
// scan that produced it.
#pragma once

struct QVVar;
struct Record;

namespace dml {
// A zeroed record of n cells (two spare cells beyond them) in curr_mem().
Record* new_record(int n);
// Releases what each of the record's cells holds; the cells stay.
void release_cells(Record* r);
// dst becomes a copy of src's value that owns its bytes (in curr_mem()):
// NULL stays NULL, an empty value stays present at length 0, a value object
// is cloned (a LOB handle copied whole). src is left as it was.
void own_copy(QVVar* dst, const QVVar* src);
// The value of src as a cell of its own: an object src owns moves, anything
// else is copied as own_copy does; src is left released.
void keep_value(QVVar* dst, QVVar* src);
}  // namespace dml

// What the sorting and grouping operators share: output cells filled from a
// sorted row, the aggregate slot (an aggregate's state and its DISTINCT
// sort) and the steps that feed and finish the slots.
#pragma once

#include <cstdint>

#include "exec/sort.h"
#include "types/qvvar.h"

struct Aggre;
struct Eval;
struct SRow;

struct AggrSlot {
  Sort* dsort;              // DISTINCT values, kind 1; null without DISTINCT
  alignas(8) char state[40];
};

// Output cells: released, then filled from the row's columns (NULL absent,
// up to 8 bytes copied, longer ones referenced in the row).
void fill_cells_from_srow(QVVar* cells, int n, const SRow* row);
void release_cells(QVVar* cells, int n);
// An operator's output row: n cells (at least 1) zeroed in curr_mem().
// free_out_row releases and frees them (null accepted) and nulls the pointer.
QVVar* alloc_out_row(int n);
void free_out_row(QVVar*& row, int n);
// A present cell viewing column c of the row, or absent for NULL.
void cell_from_srow(QVVar* cell, const SRow* row, int c);

// n slots zeroed in the current context, a DISTINCT sort (current context,
// key of the argument's type) for each aggregate flagged in distinct.
AggrSlot* new_aggr_slots(int n, Eval** args, const bool* distinct);
// Deletes the DISTINCT sorts and frees the array; null accepted.
void free_aggr_slots(AggrSlot* slots, int n);
// Zeroes the state, calls ini and empties the DISTINCT sort.
void reset_aggr_slot(AggrSlot* slot, Aggre* aggr);
// One argument value: NULL records notice 964 and is skipped; DISTINCT
// values go to the slot's sort; others to accumulate.
void feed_aggr_slot(AggrSlot* slot, Aggre* aggr, QVVar* value);
// Finishes the aggregate: the distinct values in order (each once, by the
// type's comparison) through accumulate, then final. Raises 1 at level 4,
// the DISTINCT sort emptied, on a kill or cancellation (poll_sort_cancel).
void finish_aggr_slot(AggrSlot* slot, Aggre* aggr);
// The first half of finish_aggr_slot: the distinct values accumulated, the
// state left unfinished (a partial state of distinct values).
void settle_aggr_slot(AggrSlot* slot, Aggre* aggr);
// The unfinished state of a slot as a partial value for a later merge:
// packed where the aggregate packs it, else the state's bytes viewed in
// place (valid while the slot is).
void partial_aggr_cell(AggrSlot* slot, Aggre* aggr, QVVar* out);
// Merges a partial value (as partial_aggr_cell gives it) into the slot's
// state; a NULL partial value merges nothing.
void merge_aggr_cell(AggrSlot* slot, Aggre* aggr, QVVar* partial);

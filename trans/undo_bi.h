// Before images: rebuilding, from a row's chain of undo items, the version of
// a heap row or an index-organised row that a reader may see. The walks only
// read undo; they take no lock and hold a latch only while copying one item.
//
// Results: 1 a visible version is in the cell, 0 no version is visible (the
// row did not exist for the reader), -1 the chain is broken (an item is gone,
// overwritten or malformed, or the position is -2).
#pragma once

#include <cstdint>
#include "storage/trans_hooks.h"

struct QVVar;
struct Row;
struct UndoPartUpdate;

// Heap rows. p and w are the undo position and writer id of the version in
// cell (a whole Row image, out of line); each older version read replaces it,
// restored exactly as the undo appliers would restore the row (prefix ids,
// delete mark cleared by the undo of a delete), until one whose writer is
// visible to the current transaction (trans_sees).
// REQUIRES: a current, active transaction. Raises only 64/73 when the cell
// cannot grow.
//   int undo_read_bi_row(uint64_t p, uint64_t w, QVVar* cell);  (declared in storage/trans_hooks.h)
// The window form: decides by ids alone. A version whose writer lies in
// [low, high) gives 1, below low 0; one at or above high is passed over.
//   int undo_read_bi_row(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell);  (declared in storage/trans_hooks.h)

// Index-organised rows (BRow images, 24-byte prefix), over items 110-112.
int undo_read_bi_brow(uint64_t p, uint64_t w, QVVar* cell);
int undo_read_bi_brow(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell);

// Applies a partial-update item (type 106) of item_len bytes to a heap row
// image: the row's undo position becomes the item's prior one and each listed
// column gets back its old bytes or its NULL bit. An old value longer than
// the column's extent is cut to it, and an entry naming a column the image
// lacks is skipped. Returns false, with the row unchanged, for an item whose
// entries run past item_len.
bool restore_part_bi(Row* row, const UndoPartUpdate* item, uint32_t item_len);

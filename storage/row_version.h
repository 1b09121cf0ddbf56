// Copies of stored heap rows for readers that never lock rows: the current
// image, the before image rebuilt from undo, and the version the current
// transaction's snapshot may see; and the unique-key and foreign-key probes
// of a heap store over a list of row positions.
//
// Every copy fills one value cell with a whole Row image (prefix and SRow,
// its parts joined, never marked continued), out of line in the cell's own
// buffer (allocated from curr_mem(), grown by doubling), or empties it
// (absent, length 0). Copies take only shared block latches; the probes wait
// for active writers with no latch held.
#pragma once

#include <cstdint>
#include <vector>

#include "server/xvector.h"
#include "storage/row_pos.h"

struct Store;
struct Buffer;
struct Row;
struct Key;
struct QVVar;


// The current image of the row at slot. REQUIRES: b latched (S or X) by the
// caller. Raises 20 (free, piece or missing slot), 928 or 23 at level 7, and
// then has released the caller's latch.
void copy_ai_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell);
// The same, latching the block shared itself; an empty cell for a free or
// missing slot. Raises 329 (level 7) when the block cannot be read.
void copy_ai_row(Store* s, BlkNo blk, SlotNo slot, QVVar* cell);

// The version of the row at slot that the current transaction may see,
// rebuilt from undo: 1 it is in the cell, 0 none is visible, -1 the chain is
// broken. A free or missing slot gives an empty cell and 0.
// REQUIRES: b latched by the caller; a current, active transaction.
int copy_bi_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell);
// The same judged by the id window [low, high) (synchronising scans).
int copy_bi_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell, uint64_t low, uint64_t high);

// The version of the row at (blk, slot) that the current transaction may see,
// or an empty cell: own changes are seen, uncommitted changes of others are
// not, a delete is seen once its writer is visible. Raises 329 (level 7) for
// an unreadable block and 565 (level 3) when the version the reader needs has
// been overwritten. REQUIRES: a current, active transaction.
void copy_vi_row(Store* s, BlkNo blk, SlotNo slot, QVVar* cell);

// 1 when every item of key equals column cols[i] of the row (the comparison
// of the item's type), else 0; a NULL on either side is never equal.
// REQUIRES: row whole (not continued). Raises 245 (level 3) for an item type
// without a comparison.
int check_key(const Row* row, const Key* key, const int* cols);

// Number of rows at positions [from, to) of poss (block << 16 | slot in store
// s) that hold the key, delete-marked rows aside. A row whose writer is
// another active transaction is waited for (its row lock, no limit) and read
// again; the 100th such row of one call counts as a match without waiting.
// Raises 329 (level 7), 874 (level 3) when the wait reports a time-out, and
// what lock waits raise (kill, deadlock).
int heap_check_ukey(Store* s, XVector1K<long long>& poss, int from, int to, const Key* key, const int* cols);
// A row's own test of holding a key (a key computed from the row, not read
// from its columns): 1 when it holds it, else 0. Called on a whole copy of
// the row with no latch held, as the computation may run any code.
struct RowKeyTest {
  int (*holds)(void* ctx, const Row* row);
  void* ctx;
};
// heap_check_ukey with the rows judged by test instead of by their columns.
int heap_check_ukey(Store* s, XVector1K<long long>& poss, int from, int to, const RowKeyTest& test);
// At least 1 when some row holds the key: the same walk, stopping at the
// first match; after a row counted at the 100th wait it stops at the next row
// whose writer is not active.
int heap_check_fkey(Store* s, XVector1K<long long>& poss, int from, int to, const Key* key, const int* cols);

// The writers of the versions of the heap row at (blk, slot) of s that are
// newer than the version `writer` wrote, newest first, into later (the
// stored row's writer first unless it is `writer`). 1 when that version was
// reached; 0 when block blk is no heap block; -1 when the version cannot be
// reached: no row at the slot, or a chain that ends, is gone or holds more
// than 64 versions before it.
int row_writers_since(Store* s, BlkNo blk, SlotNo slot, uint64_t writer, std::vector<uint64_t>& later);

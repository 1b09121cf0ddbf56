// What the index join and the index link share: a batch of up to 10000 rows
// stored in a work area, each with its key hash and one search key for the
// B-tree index scan of the other side, and the pairing test on hash key
// values. Private to exec/.
#pragma once

#include <cstdint>

#include "query/eval_node.h"
#include "server/xvector.h"
#include "storage/index_key.h"
#include "types/qvvar.h"

struct SGACtl;
struct HashRow;

constexpr int IDX_BATCH_ROWS = 10000;

// The search key of the current row: one item per expression with its
// result type and a copy of its value (objects cloned, longer values in the
// item's own buffer, all in the current memory context).
Key* make_search_key(Eval** exprs, int n, char* ws);
// Key order of the index scans: minus infinity, NULL, values (their type's
// order; bytes when it has none), plus infinity, column by column; a key
// that is a prefix of the other comes first.
int key_cmp(const Key* a, const Key* b);
// Frees every key of the list (values and keys) and clears it.
void free_search_keys(XVector<Key*>& keys);
// Stores the row of n cells in the work area as a HashRow with its hash.
// Raises 1040 (level 3) when the area refuses it and 230 above the row
// limit; nothing is kept then.
HashRow* store_batch_row(SGACtl* sga, const QVVar* cells, int n, uint32_t hash);
// The batch's table: count slots (one per row) from the current memory
// context, each row of the list (newest first) put at the head of its
// slot, so that every chain holds its rows in reading order.
HashRow** link_batch(HashRow* list, uint32_t count);
// Pairing: both values present with the same length and bytes, so that a
// NULL never pairs, not even with an empty value.
bool same_key_bytes(const QVVar* a, const QVVar* b);
// Pairing of n keys hashed by keys_hash over `keys`: a key whose result
// type is value-keyed (op_keyed_type: a NUMERIC's 3 and 3.00, text under a
// folding collation) pairs by its compare, the others by bytes.
bool same_key_values(const QVVar* a, const QVVar* b, int n, Eval* const* keys);

// Partition restraints: key ranges over the partition (or subpartition) key
// columns that a scan's conditions imply, so that partitions whose ranges
// meet none of them need not be read. A restraint list means the union of
// its ranges; null means no pruning. Bounds are inclusive (a strict
// comparison bounds like the non-strict one, which keeps pruning safe).
#pragma once

#include <cstdint>

struct BKey;
struct Expr;
struct Index;
struct IKey;
struct List;
struct MemCtx;
struct Relation;
struct Table;

// Partition and subpartition keys have at most this many columns.
constexpr int kMaxPartiKeys = 32;

// A restraint is a B-tree key (BKey, index null) over the partition key in
// place of an index key, with room for kMaxPartiKeys bound pairs: n is the
// number of leading key columns bounded, lows[j] / highs[j] the bounds of
// key column j (null: open). A bound is a constant, a parameter or a value
// of enclosing blocks only (evaluated when the scan begins), of the key
// column's type.
BKey* new_parti_restrain();

// The restraints of cond over the keys of `rel` (only its own column
// references count, so a self-join's other side never prunes it).
List* pick_parti_restrains(Relation* rel, Table* table, Expr* cond);
List* pick_subparti_restrains(Relation* rel, Table* table, Expr* cond);
List* pick_parti_restrains(Relation* rel, Index* index, Expr* cond);
List* pick_subparti_restrains(Relation* rel, Index* index, Expr* cond);
// Adds the bounds cond implies to key, in place.
void pick_parti_restrain(Relation* rel, Table* table, Expr* cond, BKey* key);

// The planned bound lists of the restraints: one low and one high IKey of
// key_columns values each per restraint (marker -1 / 1 for open bounds).
// Returns the number of restraints.
int32_t plan_parti_restrains(MemCtx* ctx, int key_columns, List* restraints, IKey** lows, IKey** highs);

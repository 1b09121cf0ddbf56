// Grouping plans: the choice of grouping operator for a query block, its
// key, aggregate and output arrays, and the translation of ROLLUP, CUBE and
// GROUPING SETS into grouping-set vectors packed into chains.
//
// A grouping-set vector is an int32 array: its count, then that many
// distinct masks in insertion order; bit k of a mask stands for the k-th
// expression of the block's group_exprs. Vectors come from the thread's
// current memory context; a null vector means "none yet".
#pragma once

#include <cstdint>

struct MemCtx;
struct Node;
struct List;
struct Query;
struct Scan;
struct GroupingCore;

// The grouping step of a block with GROUP BY expressions or aggregates:
// HashGrouping, SortGroup, HashGroup or Aggr (with HAVING applied by a
// SubQry above it). rows is the estimate of the block's path.
Scan* plan_grouping(MemCtx* ctx, Query* query, Scan* child, double rows, uint16_t& step, uint8_t position);
Scan* plan_hash_grping(MemCtx* ctx, Query* query, Scan* child, double groups, uint16_t& step, uint8_t position);
// The chains of the block's grouping sets, allocated in ctx; their number
// goes to *chain_count.
GroupingCore* plan_grouping_sets(MemCtx* ctx, List* group_clause, int aggregate_count, int* chain_count);

int32_t* grouping2vector(Node* item);
int32_t* vector_cross_product(int32_t* a, int32_t* b);
int32_t* merge_grouping_vector(int32_t* a, int32_t* b);

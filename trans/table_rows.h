// Row counts of heap tables from their stores: what the planner's costs
// read as a table's rows.
#pragma once

#include <cstdint>

struct Table;

// The rows of heap table t: over its online (sub)partitions, the committed
// counts of the local stores holding each store list's major copy, plus the
// current transaction's own inserts and deletes in them when own is set
// (the caller must be the thread bound to that transaction). Each
// (sub)partition's sum is written into t->parti_rows (t->record_num for an
// unpartitioned table). Stores whose major copy lives on another node count
// 0. Returns t->record_num unchanged for other table kinds, temporary
// tables (their count is kept by the row layer) and tables without stores.
// Never raises; takes each store's operation mutex while reading its count.
int64_t table_row_count(Table* t, bool own);

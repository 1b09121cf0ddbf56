// Row counts of heap tables from their stores: what the planner's costs
// read as a table's rows.
#pragma once

#include <cstdint>
#include <vector>

struct Store;
struct Table;
struct Tablet;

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

// The local major stores of heap table t over its online (sub)partitions,
// appended to out in partition order; nothing for other table kinds and
// temporary tables. Never raises.
void table_local_stores(const Table* t, std::vector<Store*>& out);
// The (node, local store) of each major copy of those stores that lives on
// another node, appended to out in partition order; records this node has
// not cached are asked of the master (its errors, 1125 and the like,
// raised).
void table_far_stores(const Table* t, std::vector<Tablet>& out);
// Adds to the caller's totals the change counters and the committed row
// counts of t's local major stores: the change number the statistics
// registry compares between reports. Never raises.
void get_table_statis_info(const Table* t, uint64_t& changes, uint64_t& rows);

// COUNT(*) of a whole table read without a scan where that is exact.
#pragma once

#include <cstdint>

struct Table;

// Whether t's row count from its stores (committed counts plus the
// transaction's own changes) is what a scan of the running statement's
// snapshot counts: a heap table of this node with every partition online
// and no store out of service, read at READ COMMITTED. The planner's COUNT(*) shortcut asks it.
bool count_star_exact(Table* t);
// COUNT(*) of the table (database id, table id) for the running statement:
// the stores' count where count_star_exact, else a sequential scan's count;
// 0 when the table no longer opens. Raises what the scan raises.
int64_t count_star_rows(int32_t db, int32_t table);

// Views and FROM subqueries as targets of INSERT, UPDATE and DELETE: whether
// their rows stand one to one for rows of their tables, the table column
// beneath a view column, and the table a DELETE through a join view removes
// rows from (its one key-preserved member).
#pragma once

#include <cstdint>

struct Expr;
struct Query;
struct Relation;
struct RSubQry;
struct RTable;

// Whether each row of the block is one row of one table row combination:
// a plain SELECT (no set operation, grouping, aggregate, DISTINCT, window,
// hierarchy, ROWNUM, LIMIT or OFFSET) whose FROM items are tables, joins of
// such items and blocks that are updatable themselves.
bool block_updatable(const Query* q);

// The table column beneath column col of a view, subquery or join: through
// joins and updatable blocks. direct is cleared when an inner view or
// subquery was crossed. False for a computed column or one beneath a block
// that is not updatable.
struct BaseColumn {
  RTable* rel;
  int32_t col;
  bool direct;
};
bool view_base_column(Relation* rel, int32_t col, BaseColumn* out);

// The number of tables beneath the view: through joins and inner blocks.
int view_table_count(RSubQry* view);

// The table relation a DELETE through the view removes rows from. A view
// over one table (or a view over such a view) gives that table; a join view
// its one key-preserved member table, found through joins and inner
// blocks: each of its rows appears at most once, as every other member is
// reached from it through equalities on a whole unique key. Raises 249 for
// a view that is read only or not updatable (a FROM subquery "SubQry"),
// 943 for several key-preserved members, 944 for none, 945 when no table
// lies beneath.
RTable* view_delete_target(RSubQry* view);

// The condition a row of base changed through rel must keep: the WHERE and
// join conditions of every view WITH CHECK OPTION on the way down to base,
// and of every block beneath such a view, over base's columns (fresh column
// references, planned to read the row under test). Conditions that also read
// another table are left to that table's rows, except that changing column
// col of base (-1: none) read by one raises 941 with col_name. Null when no
// view on the way checks. A checked condition holding a subquery raises 245:
// it is refused rather than left unchecked.
Expr* view_check_cond(Relation* rel, RTable* base, int32_t col, const char* col_name);

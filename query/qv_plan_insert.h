// The INSERT plan root: the rows to insert as one array of evaluations per
// VALUES row (or one array reading the source query's current row), the
// target table, and the RETURNING targets. A column the statement does not
// give has an empty entry; the executor fills it with the column default.
#pragma once

#include <cstdint>

#include "query/qv_plan.h"

struct Eval;
struct MemCtx;
struct Query;
struct Table;
struct View;

// Insert-mode bit: the transaction's change count is neither checked nor
// raised.
constexpr int32_t INS_NO_MODIFY_COUNT = 2;

struct InsertNode : DMLNode {
  int32_t mode;        // passed to insert_table_row
  int32_t db_id;       // with table_id, the table when `table` is null
  int32_t table_id;
  Table* table;
  View* view;          // INSTEAD OF: the view whose triggers take the rows
                       // (table null, rows over view->trig_shape)
  int32_t column_num;
  List* value_rows;    // Eval*[column_num] per row; INSERT ... SELECT has one
  Eval* check_cond;    // view check condition on the base table, or null
};

// The plan of an analysed INSERT. An updatable view is mapped onto the one
// base table beneath the columns given, its WITH CHECK OPTION condition
// becoming `check_cond`. Raises 112 (value or column count), 220 (an
// unknown column), 90 (an empty source column), 249 (a read-only or
// non-updatable view, or a FROM subquery as target), 936 (a view column
// standing for no base column), 937 (a WITH CHECK OPTION view column that
// is no direct base column), 938 (columns of several base tables), 213 (a
// join view WITH CHECK OPTION), 1211
// (a VALUES value that cannot become its column's type, with the cause's
// text). The thread's workspace counter is restored on return and on error.
InsertNode* plan_insert(MemCtx* ctx, Query* query);
InsertNode* plan_insert_table(MemCtx* ctx, Query* query, Table* target, Eval* check);

// The one evaluation of the NULL literal in INSERT value arrays.
Eval* const_null();

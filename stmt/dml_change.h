// The UPDATE and DELETE executors. A searched statement first reads every
// row its plan selects (the row address and the cells the row layer needs,
// new values computed) and only then changes them, so that a row the
// statement moved or changed is never read again, and each row is changed
// once even when a join delivers it several times. Each row goes through
// the row layer (update_table_row, delete_table_row). The connection's row
// count and found flag are set, and at call level 0 the client receives "U"
// or "D" with the count (through g_result_writers).
#pragma once

#include <cstdint>

struct DeleteNode;
struct Node;
struct Record;
struct Table;
struct UpdateNode;
struct QVVar;

// Run one plan. Raise 248 / 247 (system or file table), 191 (a table
// reopened by id is gone), 848 / 946 (a row address that names no row),
// 1211 (a new value that fails, naming the column), 29 (the transaction's
// change count above max_trans_modify) and what the row layer raises.
void do_update(UpdateNode* node);
void do_delete(DeleteNode* node);

// The UPDATE and DELETE statements (UpdateStmt, DeleteStmt): analysed,
// planned, run.
void exec_update(Node* node);
void exec_delete(Node* node);

// Shared by both executors.
namespace dml {
// A zeroed record of n cells in the current memory context.
Record* new_record(int n);
// The value of src as a cell of its own in the current memory context: bytes
// are copied, an owned object moves with the cell; src is left released.
void keep_value(QVVar* dst, QVVar* src);
// Counts one more changed row against max_trans_modify unless exempt.
void count_change(int32_t options);
// The table of a plan: attached, or opened by its ids (191 when gone).
Table* plan_table(Table* attached, int32_t db_id, int32_t table_id);
// "U" or "D" with rows, at call level 0.
void send_change_count(char tag, int32_t rows);
}  // namespace dml

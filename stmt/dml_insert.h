// The INSERT executor: runs a planned INSERT into a table, row by row from
// its VALUES arrays or from its source query, and answers the client ("I"
// with the new row's address after each VALUES row, "U" with the count after
// INSERT ... SELECT and after an array insert).
#pragma once

#include <functional>

struct InsertNode;
struct Node;
struct Record;

// Raise what the row layer raises, and: 191 (the table is gone), 246 (a
// system table outside maintenance mode, or a file table), 29 (the
// transaction's changes exceed max_trans_modify), 1211 (a value that fails
// to compute, naming the column and the cause), 939 (a row the condition of
// the view inserted through does not hold for), 245 (RETURNING / several
// rows / a source query in an array insert). Set the connection's row count
// and found flag.
void do_insert_table(InsertNode* node);
// The statement runs once per parameter row of the request (Thd::param_rows
// above 1). On a failing row, "U" with the rows done goes out first.
void do_bulk_insert_table(InsertNode* node);

// Runs the source query of a planned INSERT ... SELECT and hands each row,
// computed into the target's columns (the others their defaults), to row;
// one record is reused, its cells released after each call. Nothing is
// collected first, so the source must not read the target (the importers'
// road). Raises as do_insert_table.
void for_each_source_row(InsertNode* node, const std::function<void(Record*)>& row);

// The INSERT statement (InsertStmt): analysed, planned, run.
void exec_insert(Node* node);

// Whether system tables take INSERT statements: set by the session layer
// (system maintenance mode); null or false refuses them.
extern const bool* g_sys_maint_flag;

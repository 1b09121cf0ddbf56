// The SELECT executor and the two result messages every executor writes:
// the description "A" that opens a result and the row "R".
#pragma once

#include <cstdint>

struct DBC;
struct Node;
struct QVVar;
struct SelectNode;
struct Target;

// One parameter of a prepared statement as "$" describes it.
struct ParamDescri {
  const char* name;  // null: unnamed
  int32_t number;    // 0 for the first marker
  int32_t type_id;   // 1 (NULL) when the analysis left it undetermined
  int32_t typmod;
};

// One described column given by value: name (UTF-8), type id, modifier,
// flags.
struct ResultColumn {
  const char* name;
  int32_t type_id;
  int32_t typmod;
  int32_t flags;
};

// The result message writers, registered by the session layer, which owns
// the one layout of each message: "A" for `count` targets (names, type ids,
// precision/scale words, flags) and the "R" tag that opens a row.
struct ResultWriters {
  void (*field_descri)(DBC* conn, const Target* targets, int count);
  void (*row_tag)(DBC* conn);
  // "U" or "D" with the rows changed, for clients that speak a protocol
  // version that knows them (above 199); others get nothing.
  void (*change_count)(DBC* conn, char tag, int32_t rows);
  // "U" with the rows an INSERT ... SELECT or an array insert added.
  void (*affected)(DBC* conn, int32_t rows);
  // "I" with a new row's 16-byte address.
  void (*row_id)(DBC* conn, const uint8_t addr[16]);
  // "$" for the parameters of a prepared statement.
  void (*param_descri)(DBC* conn, const ParamDescri* params, int count);
  // "A" for columns given by value; name_max above 0 cuts each converted
  // name to that many bytes.
  void (*columns_descri)(DBC* conn, const ResultColumn* cols, int count, int name_max);
  // "T" with the two marks that end a change scan's rows.
  void (*sync_marks)(DBC* conn, int64_t trans_mark, int64_t pos_mark);
};
extern ResultWriters g_result_writers;

// Writes "A" for the targets to the current thread's connection.
void send_field_descri(Target* targets, int count);

// Writes "R" with the cells of one row to the current thread's connection.
// A column that fails goes out, with every later one, as an int32 0 so that
// the message stays whole; then the error goes on.
void send_row(const Target* targets, int count, QVVar* cells);

// Runs one planned SELECT to its end. Rows go to the client when send_rows
// is set and the statement has no INTO binding, else they are only counted.
// Sets the connection's row count and found flag, on error too (the rows
// kept so far). Rows are flushed every ROWS_PER_CHECK; a waiting "." then
// ends the result early without error. SELECT into a new table raises 245
// until table creation from a query exists.
void do_select(SelectNode* node, bool send_rows);

// A SELECT ... FOR SNAPSHOT plan (a SyncScan at its top): "A" with a
// leading CHAR column "#F", then per change row "R", the marker "+" (an
// image that is in the table) or "-" (a deleted image) and the targets;
// offset and limit count change rows. Ends with "T": the window's end as
// the next transaction mark (the old mark when the limit left rows
// unsent) and the position mark as the statement gave it.
void do_snapshot_scan(SelectNode* node);

// The SELECT statement (SelectStmt): analysed, planned, run, rows sent.
void exec_select(Node* node);

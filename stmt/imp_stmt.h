// The IMPORT statement: a table filled in bulk from lines the client streams
// over its connection, or from the rows of a query.
//
// The stream exchange (integers big-endian): the server sends "<"; the
// client answers with an 8-byte import number (0 or negative: none) and is
// told the 8-byte position at which that import resumes (the lines it
// stored before); it then sends each line as a 4-byte length n (1 to
// IMPORT_LINE_MAX) and n bytes, and a length of 0 at the end (a negative
// length ends the stream with 1160, the statement undone). A rejected
// line comes back as "W", a 4-byte length, the error text with its NUL and
// the line, in line order (at once, or once the lines before it are
// parsed); it still counts. The reply ends with the number of lines
// received ("U").
//
// A table whose rows need only the cell checks (no trigger, CHECK, foreign
// key or LOB column, not temporary, no automatic partitions) takes a table
// importer (table_import.h): when it is empty, or to be emptied (REPLACE),
// the direct road: new stores in the statement's transaction, the indexes
// built once at the end; with no USE MODE its lines are parsed
// and stored by the parallel loader's tasks (table_loader.h: PARALLEL n
// parse tasks, two without the clause, and one insert task) while the
// session reads on; when it holds rows, the append road: the table
// locked SIX, the rows into stores appended for the import that a rollback
// or the start-up after a crash cuts off again, the indexes kept row by row
// (a duplicate key rejects its line; from a query it ends the import, the
// table as it was). Both
// take a checkpoint before the commit. Any other table takes every row
// through the row layer in the statement's transaction, a rejected line's
// partial work undone at once. Either way the import log
// row (SYS_IMPORT_LOGS, keyed by database, schema, table and import number)
// is written in the same transaction, so that after a crash the rows and
// the logged position agree and a resumed import neither loses nor repeats
// a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stmt/table_loader.h"

struct DBC;
struct Node;
struct ImportStmt;
struct QVEx;

// Lines longer than this are rejected (1160, the first 64 bytes sent back
// with the error) and their bytes skipped.
constexpr uint32_t IMPORT_LINE_MAX = 64u << 20;

// IMPORT ... FROM STREAM / FROM SELECT and LOAD (tag 744; other kinds raise
// 245).
// An index-organised table takes its rows through the row layer; REPLACE
// does not empty it.
// Commits the session's transaction first and runs in one of its own.
// Raises 1306 naming enable_stream_import when it is off for a form that
// reads the client's stream (IMPORT without a query, LOAD), 245 (no client
// connection, or an external table), 191 (no
// such table), 168 (no INSERT right, and no DELETE right for REPLACE), 246
// (a system table), 135 (the query reads the target), 112 / 220 / 90 (the
// column list against the query), 1160 (the handshake cut short), and for
// the query form every error of the row layer (the table is then as it was,
// except that REPLACE emptied it).
void exec_import(Node* node);
// exec_import without the reply: returns the lines received / rows
// imported; *direct_or_stream, when given, tells whether the statement
// reports that count.
int64_t run_import(ImportStmt* s, bool* direct_or_stream);
// The stream form for the import routines: IMPORT of table from the
// client on conn, mode 2 emptying it first, lines split at separator (the
// byte 0: the length-prefixed form), the indexes rebuilt at the end when
// reindex. REQUIRES: conn is the calling session's client connection and
// its client waits in its reply for the exchange (no result set begun).
// Raises as exec_import.
int64_t import_table_stream(DBC* conn, const char* table, int32_t mode, char separator, bool reindex);

// The two forms; each returns the lines received / rows imported. An error
// above level 3 while the stream is read or a line stored (the connection
// lost, the session interrupted) ends the stream like its end mark and is
// left in *stopped: the lines stored before it are kept with their logged
// position (the caller commits them).
// direct_table, when given, is set to the table's id when the import took
// the direct or the append road.
int64_t import_table_from_stream(ImportStmt* s, QVEx* stopped, int32_t* direct_table = nullptr);
int64_t import_table_from_select(ImportStmt* s, int32_t* direct_table = nullptr);

// LOAD ... FROM STREAM: the same handshake (the import number only looked
// up, never logged), then pieces: a 4-byte line count n (0 ends the data), a
// 4-byte byte count L (at most LOAD_PIECE_MAX) and L bytes of n lines, each
// a 4-byte length and its bytes; no separator is appended to a text line.
// Heap tables only, not automatically partitioned (245). A table that takes
// a table importer is loaded by the parallel loader (table_loader.h) with
// h.parallel as its degree, when it is empty or emptied, or has no index;
// any other through the row layer. Lines that fail are dropped without a
// report. Raises 1160 for a piece whose lengths do not fill it (its bytes
// and the rest of the stream are read first, as long as they keep coming:
// STREAM_PAUSE_MS without a byte ends the reading), at once for a head
// whose counts cannot be true (negative, more lines than bytes), and for a
// piece whose bytes stop coming, the first failure of a task
// (1142 / 1143 among them); the table is then as it was. A broken stream
// ends as import_table_from_stream's. The rows stored.
// *report, when given, gets the lines received and the first line dropped.
struct LoadReport {
  int64_t lines = 0;
  LoadDrop drop;
};
int64_t load_table_from_stream(ImportStmt* s, QVEx* stopped, int32_t* direct_table = nullptr,
                               LoadReport* report = nullptr);

// The table transfer: the internal copy of a table's rows into its rebuilt
// form. The statement text IMPORT TABLE "target"("c1",...) FROM SELECT
// <select_list> FROM "source"; with every name in double quotes, inner
// quotes doubled (the select list is the caller's SQL text).
std::string transfer_import_text(const std::string& target, const std::vector<std::string>& columns,
                                 const std::string& select_list, const std::string& source);
// Runs such a text in the caller's transaction, neither the setting
// enable_stream_import nor the rights checked: the rows through
// TableImport1 (LOB values of memory written with try_insert_mblob), the
// target's indexes out of its descriptor meanwhile and built once at the
// end, a checkpoint before the return. The target's stores must be new ones
// of the caller's transaction, so that a rollback takes the rows with them.
// Returns the rows copied. Raises 90 for a text that is no IMPORT from a
// query, 191, 245 for a table other than heap, and what the query form
// raises.
int64_t import_table_for_transfer(const char* text);

// Cursor objects: a SELECT planned once and then run step by step across
// requests and procedural instructions until it is closed. Every step that
// runs the cursor's operators (open, next) runs in the cursor's step frame:
// the thread's memory context, statement resources and its parameters
// (the values taken at open) are the cursor's meanwhile, so that what the
// operators acquire lives as long as the cursor. A cursor and the
// session's cursor lists are touched only by the session's own thread; only
// the use count of a shared plan is shared between sessions (atomic).
// Errors of the operators propagate unchanged after the frame is restored;
// find and the close operations raise nothing.
#pragma once

#include <cstdint>

#include "server/thd.h"

struct DBC;
struct DMLNode;
struct Eval;
struct List;
struct MemCtx;
struct QVVar;
struct Scan;
struct StmtParam;
struct Table;
struct Target;

// Node tag of a cursor.
constexpr int32_t T_Cursor = 874;

// Position state bits: opened before the first row, on a row (0), at the end.
enum CursorState : int8_t { CUR_BEFORE = 1, CUR_ON_ROW = 0, CUR_END = 2 };
// Found flag: nothing fetched since open, the last fetch found no row, found one.
enum CursorFound : int8_t { CUR_NOT_FETCHED = -1, CUR_NOT_FOUND = 0, CUR_FOUND = 1 };

struct Cursor {
  int32_t node_tag;       // T_Cursor
  MemCtx* mem;            // the cursor's own context: the node and all it holds
  char* name;
  int32_t fetched;        // rows fetched since the open
  int8_t state;           // CursorState bits
  uint8_t updatable;      // DECLARE CURSOR ... FOR UPDATE
  uint8_t is_open;
  int8_t found;           // CursorFound
  DMLNode* shared_plan;   // a plan that also belongs to someone else: one use counted
  Scan* top;              // null for a SELECT without a source
  Target* targets;
  List* formals;          // parameter declarations of DECLARE CURSOR
  int32_t col_num;
  int32_t param_num;
  StmtParam* params;      // its own copies: the values open and next make current
  QVVar* row;             // the current row: col_num cells
  int32_t tab_num;        // updatable base tables and their ROWID evaluators
  Table** tables;
  Eval** rowid_evals;
  int64_t* row_pos;       // per table, the current row's 16-byte address (two
                          // words) taken at each step; first word -1: none
  int32_t ws_size;
  char* ws;               // ws_size + 8 bytes, zeroed at every open
  CleanupEntry resources; // what the operators acquired: released at the close
  int32_t limit;          // negative: none
  int32_t offset;         // rows skipped at open
  uint8_t lock_refs;      // holds its plan's table references (inc_lock_ref)
  // Process-wide number of the cursor, never given twice: a cursor variable
  // holds it (never the address), so copies of the value in other
  // variables, parameters and results stay safe after the cursor is closed.
  int64_t serial;
};

// A cursor over the SELECT text; null when the text holds no statement.
// The read right on every table it reads is checked as for a SELECT (168).
// The name is copied (null: none). Not put into any session list.
Cursor* create_cursor(const char* name, const char* select_text);
// DECLARE name CURSOR FOR a SELECT: the statement analysed with the cursor's
// formal parameters (FuncArg nodes, possibly none) and planned in the
// cursor's own context, with its table references taken. Read rights are
// checked as for a SELECT (168). Updatable with FOR UPDATE and neither
// aggregates nor GROUP BY. Not put into any session list.
struct SelectStmt;
Cursor* create_cursor(const char* name, SelectStmt* stmt, List* formals);
// A cursor over a plan the caller holds; the caller's counted use passes to
// the cursor, which gives it back at its release (freeing the plan when it
// was the last). Without a name the cursor is named "CurN<n>", n counting
// from 1 in lower-case hexadecimal over the whole process.
Cursor* create_cursor(const char* name, DMLNode* plan);

// Starts the scan and skips the offset's rows; the session's row count and
// found flag start again at 0. Returns true.
bool open_cursor(Cursor* cursor);
// The address of the cursor's current row in table (16 bytes as a ROWID's
// two words); false when the cursor is not on a row or does not update that
// table.
bool cursor_row_of(const Cursor* cursor, const Table* table, int64_t pos[2]);
// Records the address the row of table has after a positioned change
// (moved, or first word -1 once deleted).
void cursor_row_moved(Cursor* cursor, const Table* table, const int64_t pos[2]);
// Steps to the next row, computed into cursor->row; false at the end (and
// every time after it without running the operators again). The limit ends
// the rows early. With pause the operators release what holds their
// position until the next step.
bool cursor_next(Cursor* cursor, bool pause);

// Lets the operators release what holds their position until the next step.
void cursor_pause(Cursor* cursor);

// The session's cursor with that serial; null for 0, a closed cursor, or
// no session.
Cursor* find_cursor_serial(DBC* session, int64_t serial);
// The session's newest open cursor of that name (ASCII case folded unless
// cata_case_sensitive); null for a null name or none found.
Cursor* find_cursor(DBC* session, const char* name);
// Takes the cursor off both session lists and releases it.
void close_cursor(DBC* session, Cursor* cursor);
// Releases every cursor of the session; both lists end empty, the count 0.
void close_all_cursor(DBC* session);
// Releases the cursors procedural code opened during the running request.
void close_proc_cursors(DBC* session);

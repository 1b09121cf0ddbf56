// The cursor statements of a client: DECLARE name CURSOR FOR a SELECT or a
// prepared statement, OPEN with optional arguments, FETCH n rows, CLOSE.
// Cursors are the session's (DBC::cursors), named, until CLOSE, a change of
// database or the end of the session.
#pragma once

struct CursorDef;
struct DBC;
struct FetchStmt;
struct OpenCursorStmt;

// DECLARE: 209 for a taken name, 1037 past the session's cursor quota, 523
// for an unknown prepared statement or one that is no SELECT. Sends "A".
void create_cursor(CursorDef* def);
// OPEN: 536 for an unknown cursor; 537 / 538 when the arguments do not
// match the formal parameters (the cursor stays declared). An open cursor
// is left as it is.
void open_cursor(OpenCursorStmt* stmt);
// FETCH: 208 unknown, 542 not open. Sends "A" and up to count rows (0: all
// the rest, negative: none).
void cursor_fetch(FetchStmt* stmt);
// CLOSE: an unknown name changes nothing.
void close_cursor(DBC* session, const char* name);

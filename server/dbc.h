// The connection record as far as the runtime needs it: the six operations in
// their fixed order and the fields that error replies and log lines read.
// The session layer owns the full record and extends it after these fields.
// A connection is used by the one thread serving it.
#pragma once

#include <cstdint>

struct CharSet;
struct List;

enum DbcKind : int8_t { DBC_SOCKET = 1, DBC_INTERNAL = 2, DBC_LINK = 3 };

struct DBC {
  int (*read)(DBC* conn, char* buffer, int length);
  // Returns the length, or -1 when the connection is no longer alive.
  int (*send)(DBC* conn, const void* bytes, int length);
  void (*set_state)(DBC* conn, int state);
  int (*test_in)(DBC* conn);   // above 0 when input waits
  int (*flush)(DBC* conn);
  void (*close)(DBC* conn);
  int8_t kind;                 // DbcKind
  CharSet* client_cset;        // null counts as UTF-8
  char ip_text[48];            // client address as text (socket connections)
  char user_name[129];         // current user name, UTF-8
  int8_t text_flag;            // values go out as text, not binary forms
  int8_t lob_locator;          // large objects go out as locators
  uint8_t return_schema;       // login option RETURN_SCHEMA: column titles carry the schema
  CharSet* db_cset;            // database character set; null: the thread's
  int32_t login_user_id;       // the user who logged in
  int32_t curr_user_id;        // the current user (changes with SET USER)
  int32_t session_id;
  char login_name[129];        // login user name, UTF-8; user_name is the current one
  uint8_t return_rowid;        // login option RETURN_ROWID: SELECT adds hidden ROWID targets
  int32_t opti_mode;           // optimizer mode: 0 ALL_ROWS, N FIRST_ROWS(N)
  int32_t sql_dialect;         // request texts: 0 default dialect, 1 TSQL
  int32_t label_mode;          // label-security read mode
  // The session's label: written by any thread (a label change of the
  // user), read by the session's; both through __atomic builtins.
  int64_t label_value;
  // The last statement's rows (kept or sent) and whether there was one, for
  // the procedural runtime's implicit cursor.
  int32_t row_count;
  uint8_t row_found;
  // The time zone the session logged in with (seconds east of Greenwich),
  // for its SQL times; without own_timez the server's zone applies.
  int32_t timez_sec;
  uint8_t own_timez;
  // Cursors of the session (stmt/qv_cursor.h): every cursor, the ones
  // procedural code opened during the running request (also on the first
  // list), their count and quota (negative: no limit), and whether a cursor
  // was opened (the runtime's fetch status reads it). The session's thread
  // alone changes them; the session view reads the count (relaxed atomics).
  List* cursors;
  List* proc_cursors;
  int32_t cursor_num;
  int32_t cursor_quota;
  uint8_t cursor_used;
  // Prepared statements of the session (stmt/prep_stmt.h), in order of
  // preparation. Changed by the session's thread under its slot of
  // __op_mutex2; other threads read it under the same mutex.
  List* prepares;
  // Statements that procedural code prepared through statement handles
  // (pl/builtin/bldin_sql.cpp) and the counter their ids come from; only
  // the session's thread touches them.
  List* dyn_stmts;
  uint32_t dyn_stmt_seq;
  // Temporary-table instances of the session (Table*, cells in cata_mem),
  // in the order they were opened: its local temporary tables, its
  // instances of global temporary tables and its external tables. The
  // session's thread alone touches it.
  List* temp_tables;
  // The value NEXTVAL last gave the session, per sequence (SeqCurr records
  // of catalog/cata_sequence.h in cata_mem); the session's thread alone
  // touches it, forget_seq_currs empties it.
  List* seq_currs;
  // The session's package instances (variables of each package it used),
  // owned by the procedural runtime; the session's thread alone touches them.
  void* pack_insts;
  // The procedure debugger's state shared by a debugging session and the
  // session it traces (pl/debug/pl_trace.h), under the debugger's mutex;
  // and the traced session's step mode, which the interpreter reads before
  // each instruction without the mutex (0: not traced).
  void* tracer;
  uint8_t trace_mode;
  // A result set ("A") went out in the reply to the running request: the
  // client is reading rows and answers no other exchange (the client
  // stream of an import). Cleared at the start of each request.
  uint8_t rows_begun;
};

// Writes a statement to the command log (connection, text, length in bytes);
// the session layer installs it at start-up, null until then (nothing is
// written). The DDL statements call it when reg_ddl is on.
extern void (*g_ddl_command_log)(DBC* conn, const char* text, int length);
// Ends every session (but the caller's) logged in as, or running as, user
// `user` of database `db`: transactions rolled back as by a session kill,
// returning once they are gone. The session layer installs it at start-up;
// null until then (there are no sessions).
extern void (*g_end_user_sessions)(int32_t db, int32_t user);
// Gives every session logged in as user `user` of database `db` the user's
// new name. The session layer installs it at start-up; null until then.
extern void (*g_rename_user_sessions)(int32_t db, int32_t user, const char* name);
// Gives every session running as user `user` of database `db` the user's
// new security label. The session layer installs it at start-up.
extern void (*g_set_user_label_sessions)(int32_t db, int32_t user, int64_t label);
// Releases the connection's package instances. The procedural runtime
// installs it at start-up; null until then (there are none).
extern void (*g_forget_pack_insts)(DBC* conn);
// Releases the connection's statements prepared through statement handles.
// Installed with the built-in routines; null until then (there are none).
extern void (*g_forget_dyn_stmts)(DBC* conn);
// Detaches the procedure debugger from a connection that is being released,
// on either side of a debugging pair; may run with net_mutex held. Installed
// by the procedural runtime; null until then (nothing is traced).
extern void (*g_trace_detach)(DBC* conn);

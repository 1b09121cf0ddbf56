// Parse entry points: SQL text of a request or of the catalog becomes a List
// of raw statement nodes allocated in curr_mem(). A syntax error is queued in
// the thread's parse-error list with its line and column and raised as error
// 90 (level 3); scanner errors pass through as raised. No locks are taken.
#pragma once

#include "parser/lex_info.h"

struct DBC;
struct List;
struct MemCtx;
struct DMLNode;
struct Node;

enum : int { DIALECT_PSQL = 0, DIALECT_TSQL = 1 };

// REQUIRES: a thread context. The text is in the session's character set,
// else in def_charset, and in the session's dialect; `dbc` may be null
// (UTF-8, default dialect, internal callers).
List* parse_request(DBC* dbc, const char* text);
// The dialect of `dbc`'s request texts (DIALECT_PSQL for null): requests,
// PREPARE and cursor texts use it; stored texts always use DIALECT_PSQL.
int session_dialect(const DBC* dbc);
// Stored SQL text (UTF-8, or in `cs`); `flag` goes to the thread's parse
// flag. Keeps the caller's error location on success.
List* parse_str(const char* text, bool flag, int dialect);
List* parse_str(CharSet* cs, const char* text, bool flag, int dialect);

// The generated parsers: 0 accepted, 1 syntax error, 2 stack exhausted.
int yyparse_psql(List** result, LexInfo* info);
int yyparse_tsql(List** result, LexInfo* info);

// Test entry: parses `text` with the default dialect starting at the
// fragment chosen by the marker token `start_token` (0: whole request),
// raising as parse_request does.
List* parse_fragment(const char* text, int start_token);

// Marker tokens of the fragment entry.
extern const int PSQL_START_EXPR;
extern const int PSQL_START_PL_STMT;
extern const int PSQL_START_TYPE;
extern const int PSQL_START_PATTERN;

// A full-text search pattern (the text after LEXER) as its TextPattern tree
// in curr_mem(). The text is parsed on its own: it cannot end the pattern
// and start another statement. Raises as parse_request does.
Node* parse_text_pattern(const char* pattern);

// Grammar name of a default-dialect token code ("SELECT", "';'", "IDENT").
const char* psql_token_name(int token);
// The same for TSQL token codes.
const char* tsql_token_name(int token);

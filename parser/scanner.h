// The default-dialect scanner and the error reporting shared by the parsers.
// The scanner raises its errors (584-593, 93) at level 3 after setting the
// thread's error location; values it returns live in curr_mem().
#pragma once

#include "parser/lex_info.h"

// REQUIRES: a thread context (curr_thd()); `info` set up by init_lex_info.
// Returns the next token code of the default-dialect grammar, 0 at the end.
int yylex(YYSTYPE* value, YYLTYPE* loc, LexInfo* info);

// REQUIRES: as yylex. The next token code of the TSQL grammar, 0 at the end.
int yylex_tsql(YYSTYPE* value, YYLTYPE* loc, LexInfo* info);

// Queues the syntax error `msg` (empty: the current token is unexpected) in
// the thread's parse-error list, located just after the last good token.
void yyerror(LexInfo* info, const char* msg);

// Sets the thread's error location (used by raising grammar actions).
void set_error_loc(const YYLTYPE& loc);

// Names under which the generated parsers reach the two functions above
// (inside them yylex and yyerror are the parsers' own macros).
inline int psql_scan(YYSTYPE* value, YYLTYPE* loc, LexInfo* info) { return yylex(value, loc, info); }
inline void queue_syntax_error(LexInfo* info, const char* msg) { yyerror(info, msg); }

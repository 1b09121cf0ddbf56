// The records passed between the scanners and the parser driver of both SQL
// dialects: the scanner state of one parse (LexInfo), the location of a token
// or grammar symbol (YYLTYPE) and its 8-byte semantic value (YYSTYPE).
// A position packs a 0-based line into the high 16 bits and a 0-based byte
// column into the low 16 bits.
#pragma once

#include <cstdint>

struct CharSet;
struct Node;
struct List;

inline int32_t make_pos(int line, int column) {
  return static_cast<int32_t>((static_cast<uint32_t>(line) << 16) | (column & 0xFFFF));
}
inline int pos_line(int32_t pos) { return static_cast<uint32_t>(pos) >> 16; }
inline int pos_column(int32_t pos) { return pos & 0xFFFF; }

// Span of a token or symbol; byte offsets from LexInfo::text, end exclusive.
struct YYLTYPE {
  int32_t start_off;
  int32_t end_off;
  int32_t start_pos;
  int32_t end_pos;
};

// Semantic value: a pointer into the statement's memory context or the value
// of an integer constant.
union YYSTYPE {
  int32_t ival;
  char* str;
  Node* node;
  List* list;
  void* ptr;
};
static_assert(sizeof(YYSTYPE) == 8);

// Scanner state of one parse; lives on the entry point's stack.
struct LexInfo {
  CharSet* cs;          // character set of `text`; null means UTF-8
  const char* text;     // NUL-terminated statement text
  const char* tok;      // start of the token last returned
  const char* cur;      // first byte after it; the next scan starts here
  int32_t prev_start;   // positions of the token before the current one
  int32_t prev_end;
  int32_t start;        // positions of the current token
  int32_t end;
  // Test entry: a marker token the scanner returns first, choosing a grammar
  // fragment as start symbol; 0 for whole requests.
  int32_t start_token;
  // TSQL: the '(' tokens still ahead whose look-ahead is decided; > 0 open
  // subqueries (LPAREN), < 0 plain parentheses. Keeps a run of n
  // parentheses from being looked over n times.
  int32_t paren_run;
};

// Sets up `info` to scan `text` from line 0, column 0.
void init_lex_info(LexInfo* info, CharSet* cs, const char* text);

// Second names of the two types for the generated parsers, whose own macros
// rename YYSTYPE and YYLTYPE inside their sources.
using ParseValue = YYSTYPE;
using ParseLoc = YYLTYPE;

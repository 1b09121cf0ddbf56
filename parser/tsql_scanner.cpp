// Hand-written scanner of the TSQL dialect. next_token cuts one token at a
// time as the default-dialect scanner does, with this dialect's differences:
// ';' is white space, names may be bracketed, "1." is an incomplete number,
// and there are no ':=', '..' or '(+)' tokens. yylex_tsql adds the
// look-ahead that marks subquery parentheses (LPAREN), merges UNION JOIN,
// WITH CUBE and WITH ROLLUP, tells table hints (WITH '(') from WITH, and
// turns a name followed by ':' into a line label.
#include <cstdlib>
#include <cstring>

#include "parser/gram_tsql.hpp"
#include "parser/keywords.h"
#include "parser/scan_charset.h"
#include "parser/scan_common.h"
#include "parser/scanner.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

using namespace scan;

// [name]: runs to the next ']' (no escape), keeps its case; a dot becomes
// 0x01 as in a double-quoted name.
int scan_bracketed(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m) {
  advance(m, 1);
  while (*m.p == ' ') advance(m, 1);
  const U* body = m.p;
  while (*m.p != ']') {
    if (*m.p == 0) raise_at(info, from, m, err::OPEN_DQUOTE);
    literal_step(info, m);
  }
  int n = static_cast<int>(m.p - body);
  Mark to = m;
  advance(to, 1);
  if (n > MAX_IDENT_LEN) raise_at(info, from, to, err::IDENT_TOO_LONG, MAX_IDENT_LEN);
  if (n == 0) raise_at(info, from, to, err::EMPTY_IDENT);
  char buf[MAX_IDENT_LEN + 1];
  int len = 0;
  for (const U* q = body; q < m.p; ++q) {
    U c = *q;
    buf[len++] = static_cast<char>(c == '.' ? 0x01 : c);
    if (c == '"' && q + 1 < m.p) ++q;
  }
  while (len > 0 && buf[len - 1] == ' ') --len;
  if (len == 0) raise_at(info, from, to, err::EMPTY_IDENT);
  val->str = scan_to_utf8(info->cs, buf, len, false);
  return emit(info, loc, from, to, TK_IDENT);
}

int scan_word(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m) {
  for (;;) {
    U c = *m.p;
    int h = scan_mbcharlen(info->cs, m.p);
    if (h > 0) advance(m, h);
    else if (is_ident_char(c)) advance(m, 1);
    else break;
  }
  int n = static_cast<int>(m.p - from.p);
  if (n > MAX_IDENT_LEN) raise_at(info, from, m, err::IDENT_TOO_LONG, MAX_IDENT_LEN);
  char* word = scan_to_utf8(info->cs, reinterpret_cast<const char*>(from.p), n, true);
  if (*word == 0) raise_at(info, from, m, err::EMPTY_TSQL_IDENT);
  val->str = word;
  int kw = tsql_keyword_token(word);
  return emit(info, loc, from, m, kw >= 0 ? kw : TK_IDENT);
}

constexpr Tokens kTokens{TK_ICONST, TK_FCONST, TK_LE, TK_NE, TK_GE, TK_Op, TK_TYPECAST, 0, 0, 0};

int next_token(LexInfo* info, YYSTYPE* val, YYLTYPE* loc) {
  Mark m{reinterpret_cast<const U*>(info->cur), pos_line(info->end), pos_column(info->end)};
  skip_blanks(info, m, true);
  const Mark from = m;
  U c = *m.p;
  if (c == 0) return emit(info, loc, from, m, 0);
  if (scan_mbcharlen(info->cs, m.p) > 0) return scan_word(info, val, loc, from, m);
  if (is_bad_byte(c) || c == '`' || c == ']') {
    qv_raise(3, err::BAD_CHAR);  // located at the last token returned
    abort();
  }
  if (m.p[1] == '\'') {
    if (c == 'N' || c == 'M') {
      advance(m, 1);
      return scan_string(info, val, loc, from, m, TK_SCONST);
    }
    if (c == 'X' || c == 'H' || c == 'B') return scan_bits(info, val, loc, from, m, TK_BITCONST);
  }
  if (is_letter(c) || c == '_' || c == '$' || c == '#') return scan_word(info, val, loc, from, m);
  if (is_digit(c) || (c == '.' && is_digit(m.p[1]))) return scan_number(info, val, loc, from, m, kTokens, true);
  if (c == '\'') return scan_string(info, val, loc, from, m, TK_SCONST);
  if (c == '"') return scan_quoted_ident(info, val, loc, from, m, TK_IDENT, false);
  if (c == '[') return scan_bracketed(info, val, loc, from, m);
  return scan_operator(info, val, loc, from, m, kTokens);
}

// Whether the IDENT just returned is a line label: after blanks, line ends,
// ';' and 0xA1 bytes comes a ':' not followed by ';'. On success the scan
// resumes after the colon. Bytes are read directly, so a comment between the
// name and the colon keeps it a name.
bool take_label(LexInfo* info) {
  Mark m{reinterpret_cast<const U*>(info->cur), pos_line(info->end), pos_column(info->end)};
  for (;;) {
    U c = *m.p;
    if (c == '\n') newline(m);
    else if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == ';' || c == 0xA1) advance(m, 1);
    else break;
  }
  if (m.p[0] != ':' || m.p[1] == ';') return false;
  advance(m, 1);
  info->cur = reinterpret_cast<const char*>(m.p);
  info->end = make_pos(m.line, m.col);
  return true;
}

// Decides the run of '(' starting at the one just returned: it opens
// subqueries when SELECT follows the run. The scan state is put back.
int paren_lookahead(LexInfo* info, const YYLTYPE& loc) {
  LexInfo saved = *info;
  YYSTYPE v{};
  YYLTYPE l;
  int run = 1;
  int next;
  while ((next = next_token(info, &v, &l)) == '(') ++run;
  *info = saved;
  set_error_loc(loc);
  info->paren_run = next == TK_SELECT ? run - 1 : -(run - 1);
  return next == TK_SELECT ? static_cast<int>(TK_LPAREN) : '(';
}

}  // namespace

int yylex_tsql(YYSTYPE* value, YYLTYPE* loc, LexInfo* info) {
  int token = next_token(info, value, loc);
  if (token == '(') {
    if (info->paren_run > 0) {
      --info->paren_run;
      return TK_LPAREN;
    }
    if (info->paren_run < 0) {
      ++info->paren_run;
      return '(';
    }
    return paren_lookahead(info, *loc);
  }
  if (token == TK_UNION || token == TK_WITH) {
    LexInfo saved = *info;
    YYSTYPE next_val{};
    YYLTYPE next_loc;
    int next = next_token(info, &next_val, &next_loc);
    int merged = 0;
    if (token == TK_UNION && next == TK_JOIN) merged = TK_UNIONJOIN;
    else if (token == TK_WITH && next == TK_CUBE) merged = TK_WITH_CUBE;
    else if (token == TK_WITH && next == TK_ROLLUP) merged = TK_WITH_ROLLUP;
    if (merged) {
      // The merged token keeps the first word's start and the second's value.
      loc->end_off = next_loc.end_off;
      *value = next_val;
      token = merged;
    } else {
      *info = saved;
      if (token == TK_WITH && next == '(') token = TK_TAB_WITH;
    }
    set_error_loc(*loc);
    return token;
  }
  if (token == TK_IDENT && take_label(info)) return TK_LINE_LABEL;
  return token;
}

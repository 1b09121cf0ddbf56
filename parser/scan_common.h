// Pieces shared by the scanners of both dialects: text points with their
// line and column, token emission, blanks and comments, string and bit
// literals, quoted names, numbers and operators. Token codes are the
// caller's grammar's.
#pragma once

#include <cstdlib>

#include "parser/lex_info.h"
#include "parser/scan_charset.h"
#include "parser/scanner.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"

namespace scan {

using U = unsigned char;

constexpr int MAX_IDENT_LEN = 128;

// A point of the text with its line and column.
struct Mark {
  const U* p;
  int line;
  int col;
};

inline void advance(Mark& m, int n) {
  m.p += n;
  m.col += n;
}
inline void newline(Mark& m) {
  ++m.p;
  ++m.line;
  m.col = 0;
}

inline bool is_letter(U c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(U c) { return c >= '0' && c <= '9'; }
inline bool is_ident_char(U c) { return is_letter(c) || is_digit(c) || c == '_' || c == '$' || c == '#'; }
inline bool is_bad_byte(U c) {
  return (c >= 1 && c <= 8) || c == 11 || (c >= 14 && c <= 31) || (c >= 127 && c <= 160) || c > 0xA1;
}

inline YYLTYPE span(const LexInfo* info, const Mark& from, const Mark& to) {
  const U* base = reinterpret_cast<const U*>(info->text);
  return YYLTYPE{static_cast<int32_t>(from.p - base), static_cast<int32_t>(to.p - base),
                 make_pos(from.line, from.col), make_pos(to.line, to.col)};
}

[[noreturn]] inline void raise_at(const LexInfo* info, const Mark& from, const Mark& to, int err, int arg = 0) {
  set_error_loc(span(info, from, to));
  qv_raise(3, err, arg);
  abort();  // qv_raise does not return at level 3
}

inline int emit(LexInfo* info, YYLTYPE* loc, const Mark& from, const Mark& to, int token) {
  *loc = span(info, from, to);
  info->prev_start = info->start;
  info->prev_end = info->end;
  info->start = loc->start_pos;
  info->end = loc->end_pos;
  info->tok = reinterpret_cast<const char*>(from.p);
  info->cur = reinterpret_cast<const char*>(to.p);
  set_error_loc(*loc);
  return token;
}

// Skips white space and comments; stops at the first byte of a token.
// TSQL reads ';' as white space and a multi-byte character led by 0xA1 as
// a name character.
inline void skip_blanks(LexInfo* info, Mark& m, bool tsql = false) {
  for (;;) {
    U c = *m.p;
    if (c == 0) return;
    int h = scan_mbcharlen(info->cs, m.p);
    if (h > 0) {
      if (c != 0xA1 || tsql) return;
      advance(m, h);
    } else if ((c == ';' && tsql) || c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == 0xA1) {
      advance(m, 1);
    } else if (c == '\n') {
      newline(m);
    } else if (c == '-' && m.p[1] == '-') {
      while (*m.p && *m.p != '\n') advance(m, 1);
      if (*m.p == 0) return;
      newline(m);
    } else if (c == '/' && m.p[1] == '*') {
      Mark from = m;
      advance(m, 2);
      while (*m.p && !(m.p[0] == '*' && m.p[1] == '/')) {
        if (*m.p == '\n') newline(m);
        else advance(m, 1);
      }
      if (*m.p == 0) raise_at(info, from, m, err::OPEN_COMMENT);
      advance(m, 2);
    } else {
      return;
    }
  }
}

// Steps over one byte or one whole multi-byte character of a literal.
inline void literal_step(const LexInfo* info, Mark& m) {
  if (*m.p == '\n') {
    newline(m);
    return;
  }
  int h = scan_mbcharlen(info->cs, m.p);
  advance(m, h > 0 ? h : 1);
}

inline int scan_string(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m, int token) {
  advance(m, 1);  // opening quote
  const U* body = m.p;
  int doubled = 0;
  for (;;) {
    if (*m.p == 0) raise_at(info, from, m, err::OPEN_QUOTE);
    if (*m.p == '\'') {
      if (m.p[1] != '\'') break;
      advance(m, 2);
      ++doubled;
      continue;
    }
    literal_step(info, m);
  }
  int n = static_cast<int>(m.p - body);
  char* text = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n - doubled) + 1));
  char* out = text;
  for (const U* q = body; q < m.p; ++q) {
    *out++ = static_cast<char>(*q);
    if (*q == '\'') ++q;
  }
  *out = 0;
  val->str = scan_to_thread_cs(info->cs, text, static_cast<int>(out - text));
  advance(m, 1);
  return emit(info, loc, from, m, token);
}

inline int scan_bits(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m, int token) {
  advance(m, 2);  // prefix letter and quote
  const U* body = m.p;
  for (;; advance(m, 1)) {
    U c = *m.p;
    if (c == 0) raise_at(info, from, m, err::OPEN_QUOTE);
    if (c == '\'' && m.p[1] != '\'') break;
    bool hex = is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'H' || c == 'h';
    if (!hex) raise_at(info, from, m, err::BIT_STR);
  }
  char* text = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(m.p - body) + 1));
  char* out = text;
  for (const U* q = body; q < m.p; ++q)
    if (*q != 'H' && *q != 'h') *out++ = static_cast<char>(*q);
  *out = 0;
  val->str = text;
  advance(m, 1);
  return emit(info, loc, from, m, token);
}

// A double-quoted name: leading and trailing blanks dropped, a doubled
// quote stands for one, a dot becomes 0x01. With `backquote` a '`' also ends
// it (the default dialect's form).
inline int scan_quoted_ident(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m, int token,
                             bool backquote) {
  advance(m, 1);
  while (*m.p == ' ') advance(m, 1);
  const U* body = m.p;
  for (;;) {
    U c = *m.p;
    if (c == 0) raise_at(info, from, m, err::OPEN_DQUOTE);
    if (backquote && c == '`') break;
    if (c == '"') {
      if (m.p[1] != '"') break;
      advance(m, 2);
      continue;
    }
    literal_step(info, m);
  }
  int n = static_cast<int>(m.p - body);
  Mark to = m;
  advance(to, 1);
  if (n > MAX_IDENT_LEN) raise_at(info, from, to, err::IDENT_TOO_LONG, MAX_IDENT_LEN);
  char buf[MAX_IDENT_LEN + 1];
  int len = 0;
  for (const U* q = body; q < m.p; ++q) {
    U c = *q;
    if (c == '"') ++q;  // a doubled quote stands for one
    // A dot inside a quoted name must never read as a qualifier separator.
    buf[len++] = static_cast<char>(c == '.' ? 0x01 : c);
  }
  while (len > 0 && buf[len - 1] == ' ') --len;
  if (len == 0) raise_at(info, from, to, err::EMPTY_IDENT);
  val->str = scan_to_utf8(info->cs, buf, len, false);
  return emit(info, loc, from, to, token);
}

// The token codes of a grammar that the shared number and operator scans
// return. A code of 0 marks a token the dialect lacks (TSQL has no ':=',
// '..' or '(+)').
struct Tokens {
  int iconst;
  int fconst;
  int le;
  int ne;
  int ge;
  int op;
  int typecast;
  int assign;
  int two_dot;
  int outer_join;
};

// Number states: 2 integer digits, 3 after the point, 4 fraction digits,
// 5 after the exponent letter (and sign), 6 exponent digits. An integer of
// at most 9 digits is an iconst, anything else an fconst text. TSQL reads
// a sign only right after the exponent letter and refuses a number ending
// in state 3 or 5; the default dialect ends a number before "..".
inline int scan_number(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m, const Tokens& t,
                       bool tsql) {
  int state = *m.p == '.' ? 3 : 2;
  advance(m, 1);
  for (;;) {
    U c = *m.p;
    if (is_digit(c)) state = state == 2 ? 2 : state <= 4 ? 4 : 6;
    else if (c == '.' && state == 2 && (tsql || m.p[1] != '.')) state = 3;
    else if ((c == 'E' || c == 'e') && (state == 2 || state == 4)) state = 5;
    else if ((c == '+' || c == '-') && state == 5 && (!tsql || m.p[-1] == 'E' || m.p[-1] == 'e')) state = 5;
    else break;
    advance(m, 1);
  }
  if (tsql && (state == 3 || state == 5)) raise_at(info, from, m, err::NUM_INCOMPLETE);
  int n = static_cast<int>(m.p - from.p);
  if (state == 2 && n <= 9) {
    int v = 0;
    for (const U* q = from.p; q < m.p; ++q) v = v * 10 + (*q - '0');
    val->ival = v;
    return emit(info, loc, from, m, t.iconst);
  }
  val->str = scan_to_utf8(info->cs, reinterpret_cast<const char*>(from.p), n, false);
  return emit(info, loc, from, m, t.fconst);
}

// An operator of one to three bytes; any other byte is its own token.
inline int scan_operator(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m, const Tokens& t) {
  U c = m.p[0], d = m.p[1];
  int token = c;
  int len = 1;
  const char* text = nullptr;
  if (c == '<' && d == '=') token = t.le, text = "<=", len = 2;
  else if (c == '<' && d == '>') token = t.ne, text = "<>", len = 2;
  else if (c == '>' && d == '=') token = t.ge, text = ">=", len = 2;
  else if (c == '!' && d == '=') token = t.ne, text = "<>", len = 2;
  else if (c == '|' && d == '|') token = t.op, text = "||", len = 2;
  else if (c == ':' && d == ':') token = t.typecast, len = 2;
  else if (t.assign && c == ':' && d == '=') token = t.assign, len = 2;
  else if (t.two_dot && c == '.' && d == '.') token = t.two_dot, len = 2;
  else if (t.outer_join && c == '(' && d == '+' && m.p[2] == ')') token = t.outer_join, len = 3;
  if (text) val->str = const_cast<char*>(text);
  advance(m, len);
  return emit(info, loc, from, m, token);
}

}  // namespace scan

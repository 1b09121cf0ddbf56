// Hand-written scanner of the default dialect. next_token cuts one token at
// a time from LexInfo::cur, keeping byte offsets and line/column positions;
// yylex adds the one-token look-ahead that merges DOUBLE PRECISION and
// UNION JOIN and reclassifies ACCOUNT, PARALLEL and REVERSE. Every scanner
// error is raised at level 3 with the thread's error location set.
#include <cstdlib>
#include <cstring>

#include "parser/gram_psql.hpp"
#include "parser/keywords.h"
#include "parser/scan_charset.h"
#include "parser/scan_common.h"
#include "parser/scanner.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

using namespace scan;

int scan_word(LexInfo* info, YYSTYPE* val, YYLTYPE* loc, const Mark& from, Mark m) {
  for (;;) {
    U c = *m.p;
    int h = scan_mbcharlen(info->cs, m.p);
    if (h > 0) {
      if (c == 0xA1) break;
      advance(m, h);
    } else if (is_ident_char(c)) {
      advance(m, 1);
    } else {
      break;
    }
  }
  int n = static_cast<int>(m.p - from.p);
  if (n > MAX_IDENT_LEN) raise_at(info, from, m, err::IDENT_TOO_LONG, MAX_IDENT_LEN);
  char* word = scan_to_utf8(info->cs, reinterpret_cast<const char*>(from.p), n, true);
  if (*word == 0) raise_at(info, from, m, err::EMPTY_NAME);
  val->str = word;
  int kw = psql_keyword_token(word);
  return emit(info, loc, from, m, kw >= 0 ? kw : TK_IDENT);
}

constexpr Tokens kTokens{TK_ICONST, TK_FCONST, TK_LE, TK_NE, TK_GE, TK_Op, TK_TYPECAST, TK_ASSIGN, TK_TWO_DOT, TK__O_JOIN};

int next_token(LexInfo* info, YYSTYPE* val, YYLTYPE* loc) {
  Mark m{reinterpret_cast<const U*>(info->cur), pos_line(info->end), pos_column(info->end)};
  skip_blanks(info, m);
  const Mark from = m;
  U c = *m.p;
  if (c == 0) return emit(info, loc, from, m, 0);
  if (scan_mbcharlen(info->cs, m.p) > 0) return scan_word(info, val, loc, from, m);
  if (is_bad_byte(c)) {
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
  if (is_digit(c) || (c == '.' && is_digit(m.p[1]))) return scan_number(info, val, loc, from, m, kTokens, false);
  if (c == '\'') return scan_string(info, val, loc, from, m, TK_SCONST);
  if (c == '"' || c == '`') return scan_quoted_ident(info, val, loc, from, m, TK_IDENT, true);
  return scan_operator(info, val, loc, from, m, kTokens);
}

}  // namespace

void init_lex_info(LexInfo* info, CharSet* cs, const char* text) {
  *info = LexInfo{};
  info->cs = cs;
  info->text = info->tok = info->cur = text;
}

void set_error_loc(const YYLTYPE& loc) {
  Thd* thd = curr_thd();
  thd->parse_pos[0] = loc.start_off;
  thd->parse_pos[1] = loc.end_off;
  thd->parse_pos[2] = loc.start_pos;
  thd->parse_pos[3] = loc.end_pos;
}

int yylex(YYSTYPE* value, YYLTYPE* loc, LexInfo* info) {
  Thd* thd = curr_thd();
  int token = next_token(info, value, loc);
  if (token == TK__DOUBLE || token == TK_UNION || token == TK_ACCOUNT || token == TK_PARALLEL) {
    LexInfo saved = *info;
    YYSTYPE next_val{};
    YYLTYPE next_loc;
    int next = next_token(info, &next_val, &next_loc);
    if ((token == TK__DOUBLE && next == TK_PRECISION) || (token == TK_UNION && next == TK_JOIN)) {
      // The merged token keeps the first word's positions and the second's value.
      loc->end_off = next_loc.end_off;
      *value = next_val;
      if (token == TK_UNION) token = TK_UNIONJOIN;
    } else {
      *info = saved;
      if (token == TK_ACCOUNT && next != TK__LOCK && next != TK_UNLOCK) token = TK_IDENT;
      if (token == TK_PARALLEL && next != TK_ICONST) token = TK_IDENT;
    }
    set_error_loc(*loc);
  } else if (token == TK_REVERSE && thd->last_token != TK__IN) {
    token = TK_IDENT;
  }
  thd->last_token = token;
  return token;
}

void yyerror(LexInfo* info, const char* msg) {
  Thd* thd = curr_thd();
  thd->parse_pos[0] = static_cast<int32_t>(info->tok - info->text);
  thd->parse_pos[1] = static_cast<int32_t>(info->cur - info->text);
  thd->parse_pos[2] = thd->parse_pos[3] = info->prev_end;
  if (*msg == 0) {
    int len = static_cast<int>(info->cur - info->tok);
    if (len > 64) len = scan_cs_multibyte(info->cs) ? scan_well_formed_len(info->cs, info->tok, len, 64) : 64;
    // The token is masked with the words before it, so a password literal
    // after IDENTIFIED BY is never quoted. Messages are UTF-8 whatever the
    // request's set.
    constexpr int BEFORE = 192;
    int pre = static_cast<int>(info->tok - info->text);
    if (pre > BEFORE) pre = BEFORE;
    char window[BEFORE + 65];
    memcpy(window, info->tok - pre, static_cast<size_t>(pre + len));
    mask_secrets(window, static_cast<size_t>(pre + len));
    const char* text = scan_to_utf8(info->cs, window + pre, len, false);
    if (len == 0) add_parse_error(err::SYNTAX_UNKNOWN);
    else if (text[0] != 0 && strcmp(text, "$") != 0) add_parse_error(err::SYNTAX_UNEXPECTED, text);
  } else if (msg[1] == '$') {
    add_parse_error(err::SYNTAX_UNKNOWN);
  } else if (strstr(msg, "or")) {
    add_parse_error(err::SYNTAX_EXPECTED, msg);
  } else {
    add_parse_error(err::SYNTAX_MISSING, msg);
  }
}

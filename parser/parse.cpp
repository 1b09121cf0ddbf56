// Parse entry points. Each runs the dialect's parser over the text with a
// fresh parse-error queue; a missing statement list or any queued error
// becomes error 90 (level 3), the queued entries staying in the thread for
// the error reply. On success the caller's queue is put back.
#include "parser/parse.h"

#include <cstring>

#include "parser/scanner.h"
#include "parser/type_alias.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "text/charset.h"

const char* (*g_type_alias)(const char* name) = nullptr;

namespace {


List* run_parse(CharSet* cs, const char* text, int dialect, int start_token, bool keep_loc) {
  Thd* thd = curr_thd();
  List* saved_errors = thd->parse_errors;
  // Secret spans describe the request text only: a nested parse of other
  // text keeps the request's.
  int32_t saved_secrets = thd->secret_count;
  if (!keep_loc) thd->secret_count = 0;
  int32_t saved_loc[4];
  memcpy(saved_loc, thd->parse_pos, sizeof saved_loc);
  thd->parse_errors = nullptr;
  if (!keep_loc) memset(thd->parse_pos, 0, sizeof thd->parse_pos);
  LexInfo info;
  init_lex_info(&info, cs, text ? text : "");
  info.start_token = start_token;
  List* result = nullptr;
  if (dialect == DIALECT_TSQL) yyparse_tsql(&result, &info);
  else yyparse_psql(&result, &info);
  memset(thd->parse_pos, 0, sizeof thd->parse_pos);
  if (!result || thd->parse_errors) qv_raise(3, err::PARSE);
  thd->parse_errors = saved_errors;
  if (keep_loc) {
    memcpy(thd->parse_pos, saved_loc, sizeof saved_loc);
    thd->secret_count = saved_secrets;
  }
  return result;
}

}  // namespace

// A request is in the session's character set, else in def_charset, and in
// the session's dialect.
List* parse_request(DBC* dbc, const char* text) {
  CharSet* cs = nullptr;
  if (dbc) cs = dbc->client_cset ? dbc->client_cset : load_charset(g_def_charset);
  return run_parse(cs, text, dbc ? session_dialect(dbc) : DIALECT_PSQL, 0, false);
}

int session_dialect(const DBC* dbc) { return dbc && dbc->sql_dialect == DIALECT_TSQL ? DIALECT_TSQL : DIALECT_PSQL; }

List* parse_str(const char* text, bool flag, int dialect) { return parse_str(nullptr, text, flag, dialect); }

List* parse_str(CharSet* cs, const char* text, bool flag, int dialect) {
  curr_thd()->parse_flag = flag;
  return run_parse(cs, text, dialect, 0, true);
}

List* parse_fragment(const char* text, int start_token) {
  return run_parse(nullptr, text, DIALECT_PSQL, start_token, false);
}

Node* parse_text_pattern(const char* pattern) {
  List* l = run_parse(nullptr, pattern, DIALECT_PSQL, PSQL_START_PATTERN, false);
  return static_cast<Node*>(lfirst(l));
}

// The table import routines: the stream IMPORT of a table of the current
// database from the calling session's client, text lines split at a
// separator or the length-prefixed form. Missing arguments and unknown
// modes answer 0 without a word to the client. The client takes part only
// where it waits in its reply for the exchange: procedural code its own
// CALL, EXEC or block started, before any result set went out. Inside a
// statement (a query's function, a trigger) or a job the call is refused
// (1302) before anything is committed or sent; it never leaves the client
// waiting for rows while the server waits for lines.
#include <cstdint>
#include <cstring>

#include "parser/obj_kinds.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "pl/run/pl_sql_run.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_exec.h"
#include "stmt/imp_stmt.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

using namespace bldin;

namespace {

constexpr int ACT_IMPORT = 42;  // the right of RESTORE and IMPORT

void import_routine(QVVar* args, QVVar* result, int nargs, bool text) {
  int32_t db = curr_thd()->db_id;
  if (!sys_check_auth(db, session_user(), db, 0, 0, OBJ_DATABASE, ACT_IMPORT)) qv_raise(ERR_ERROR, err::NO_AUTH);
  set_i4(result, 0);
  for (int i = 0; i < nargs; ++i)
    if (!present(args, i)) return;
  // The name as its bytes, up to an embedded NUL.
  const auto* p = reinterpret_cast<const char*>(bytes_of(args, 0));
  size_t n = strnlen(p, len_of(args, 0));
  auto* table = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  memcpy(table, p, n);
  table[n] = 0;
  int64_t mode = 0;
  int_arg(args, 1, &mode);
  if (static_cast<uint32_t>(mode) > 2) return;
  char sep = text && len_of(args, 2) > 0 ? static_cast<char>(bytes_of(args, 2)[0]) : '\0';
  int flag_at = text ? 3 : 2;
  bool reindex = len_of(args, flag_at) > 0 && bytes_of(args, flag_at)[0] == 1;
  if (!g_enable_stream_import) qv_raise(ERR_ERROR, err::SETTING_OFF, "enable_stream_import");
  DBC* c = curr_thd()->dbc;
  if (!c || !c->read || c->kind == DBC_INTERNAL || c->rows_begun || !pl_client_call() || stmt_running())
    qv_raise(ERR_ERROR, err::STREAM_NO_CLIENT);
  var_set<int64_t>(result, import_table_stream(c, table, static_cast<int32_t>(mode), sep, reindex));
}

}  // namespace

void bldin_import_table_from_txt(QVVar* args, QVVar* result) { import_routine(args, result, 4, true); }
void bldin_import_table_from_net(QVVar* args, QVVar* result) { import_routine(args, result, 3, false); }

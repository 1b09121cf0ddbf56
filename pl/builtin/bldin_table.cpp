// The table of built-in routines (127 rows, in its fixed order) that
// routines of language "C" bind to by name, and the look-up by name
// (pl/compile/pl_builtin.h).
#include "pl/builtin/bldin.h"

#include <climits>

#include "pl/builtin/bldin_args.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "pl/compile/pl_builtin.h"
#include "server/dbc.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/ft_split.h"
#include "text/charset.h"
#include "text/strconv.h"

// The order and the spelling of the names are fixed: declarations of the
// shipped packages name them.
const BldinRow buildin_funcs[] = {
    {"BLDIN_KILL_TRANS", bldin_kill_trans},
    {"BLDIN_KILL_SESSION", bldin_kill_session},
    {"BLDIN_KILL_SESSION_TRANS", bldin_kill_session_trans},
    {"BLDIN_PUTLINE", bldin_putline},
    {"BLDIN_PARSE", dbms_parse},
    {"BLDIN_BIND", dbms_bind},
    {"BLDIN_BIND_BY_NAME", dbms_bind_by_name},
    {"BLDIN_EXECUTE", dbms_execute},
    {"BLDIN_EXEC_SQL", dbms_exec_sql},
    {"BLDIN_DEFINE_COLUMN", dbms_define_column},
    {"BLDIN_FETCH", dbms_fetch},
    {"BLDIN_GET", dbms_get},
    {"BLDIN_CLOSE_STMT", dbms_close_stmt},
    {"BLDIN_FILE_LIST", dbms_file_list},
    {"BLDIN_TOKENS1", ctx_doc_tokens1},
    {"BLDIN_TOKENS2", ctx_doc_tokens2},
    {"BLDIN_CREATE_JOB", bldin_create_job},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_set_str_attr},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_set_i4_attr},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_set_dt_attr},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_set_bool_attr},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_set_job_str_arg_by_ord},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_set_job_str_arg_by_name},
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", bldin_set_job_i1_arg_by_ord},
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", bldin_set_job_i1_arg_by_name},
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", bldin_set_job_i2_arg_by_ord},
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", bldin_set_job_i2_arg_by_name},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_set_job_i4_arg_by_ord},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_set_job_i4_arg_by_name},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_set_job_i8_arg_by_ord},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_set_job_i8_arg_by_name},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_set_job_r4_arg_by_ord},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_set_job_r4_arg_by_name},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_set_job_r8_arg_by_ord},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_set_job_r8_arg_by_name},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_set_job_num_arg_by_ord},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_set_job_num_arg_by_name},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_set_job_bool_arg_by_ord},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_set_job_bool_arg_by_name},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_set_job_time_arg_by_ord},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_set_job_time_arg_by_name},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_set_job_date_arg_by_ord},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_set_job_date_arg_by_name},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_set_job_dt_arg_by_ord},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_set_job_dt_arg_by_name},
    {"BLDIN_RUN_JOB", bldin_run_job},
    {"BLDIN_GET_NEXT_RUNTIME", bldin_get_next_runtime},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_get_job_next_runtime},
    {"BLDIN_ENABLE_JOB", bldin_enable_job},
    {"BLDIN_DISABLE_JOB", bldin_disable_job},
    {"BLDIN_DROP_JOB", bldin_drop_job},
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength},
    {"BLDIN_CLOB_TRIM", bldin_clob_nothing},
    {"BLDIN_CLOB_LTRIM", bldin_clob_nothing},
    {"BLDIN_CLOB_RTRIM", bldin_clob_nothing},
    {"BLDIN_CLOB_INSTR", bldin_clob_nothing},
    {"BLDIN_CLOB_SUBSTR", bldin_clob_nothing},
    {"BLDIN_CLOB_READ", bldin_blob_read},
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength},
    {"BLDIN_BLOB_READ", bldin_blob_read},
    {"BLDIN_RAW_BIT_AND", bldin_raw_bit_and},
    {"BLDIN_RAW_COMPLEMENT", bldin_raw_complement},
    {"BLDIN_RAW_BIT_OR", bldin_raw_bit_or},
    {"BLDIN_RAW_BIT_XOR", bldin_raw_bit_xor},
    {"BLDIN_DOUBLE2RAW", bldin_raw_num8},
    {"BLDIN_FLOAT2RAW", bldin_raw_num4},
    {"BLDIN_INTEGER2RAW", bldin_raw_num4},
    {"BLDIN_NUMERIC2RAW", bldin_raw_copy},
    {"BLDIN_RAW2DOUBLE", bldin_raw_num8},
    {"BLDIN_RAW2FLOAT", bldin_raw_num4},
    {"BLDIN_RAW2INTEGER", bldin_raw_num4},
    {"BLDIN_RAW2NUMERIC", bldin_raw_copy},
    {"BLDIN_RAW2NVARCHAR2", bldin_raw_store},
    {"BLDIN_VARCHAR22RAW", bldin_raw_store},
    {"BLDIN_RAW2VARCHAE2", bldin_raw_store},
    {"BLDIN_RAW_COMPARE", bldin_raw_compare},
    {"BLDIN_RAW_CONCAT", bldin_raw_concat},
    {"BLDIN_RAW_CONVERT", bldin_raw_convert},
    {"BLDIN_RAW_COPYS", bldin_raw_copys},
    {"BLDIN_RAW_LENGTH", bldin_raw_length},
    {"BLDIN_RAW_OVERLAY", bldin_raw_overlay},
    {"BLDIN_RAW_REVERSE", bldin_raw_reverse},
    {"BLDIN_RAW_SUBSTR", bldin_raw_substr},
    {"BLDIN_RAW_TRANSLATE", bldin_raw_translate},
    {"BLDIN_RAW_TRANSLITERATE", bldin_raw_transliterate},
    {"BLDIN_RAW_XRANGE", bldin_raw_xrange},
    {"BLDIN_ANALYZE_TABLE", bldin_analyze_table},
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info},
    {"BLDIN_SET_ANALYZE_SCHEME", bldin_set_analyze_scheme},
    {"BLDIN_SET_ANALYZE_PARAM", bldin_set_analyze_param},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", bldin_set_analyze_optimize},
    {"BLDIN_SET_ANALYZE_COLUMNS", bldin_set_analyze_columns},
    {"BLDIN_GET_STAT_INFO", bldin_get_stat_info},
    {"BLDIN_TEST_PING_PONG1", bldin_test_timing},
    {"BLDIN_TEST_PING_PONG2", bldin_test_timing},
    {"BLDIN_TEST_MSG_SEND1", bldin_test_timing},
    {"BLDIN_TEST_MSG_SEND2", bldin_test_timing},
    {"BLDIN_TEST_RPC_SEND", bldin_test_rpc_send},
    {"BLDIN_TEST_ANY", bldin_test_any},
    {"BLDIN_CHECK_INDEX", bldin_check_index},
    {"BLDIN_IMPORT_TABLE_FROM_TXT", bldin_import_table_from_txt},
    {"BLDIN_IMPORT_TABLE_FROM_NET", bldin_import_table_from_net},
    {"BLDIN_CREATE_MODIFY_SOURCE", bldin_create_modify_source},
    {"BLDIN_DROP_MODIFY_SOURCE", bldin_drop_modify_source},
    {"BLDIN_CREATE_SUBSCRIBER", bldin_create_subscriber},
    {"BLDIN_DROP_SUBSCRIBER", bldin_drop_subscriber},
    {"BLDIN_SWITCH_FILE", bldin_switch_file},
    {"BLDIN_POLL_MODIFY_DATA", bldin_poll_modify_data},
    {"BLDIN_GET_DDL", bldin_get_ddl},
    {"BLDIN_BAK_CREATE_PLAN", bldin_bak_create_plan},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", bldin_bak_modify_plan_state},
    {"BLDIN_BAK_DROP_PLAN", bldin_bak_drop_plan},
    {"BLDIN_BAK_ADD_BAK_ITEM", bldin_bak_add_bak_item},
    {"BLDIN_BAK_ADD_INC_ITEM", bldin_bak_add_inc_item},
    {"BLDIN_BAK_ADD_EXP_ITEM", bldin_bak_add_exp_item},
    {"BLDIN_BAK_ADD_FILE_ITEM", bldin_bak_add_file_item},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", bldin_bak_drop_item_by_no},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", bldin_bak_drop_item_by_objname},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", bldin_bak_modify_plan_curr_item},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", bldin_bak_modify_item_run_time},
    {"BLDIN_ENCRYPT1", bldin_enctypt1},
    {"BLDIN_DECRYPT1", bldin_dectypt1},
    {"BLDIN_MIGRATE_STORE", bldin_migrate_store},
    {"BLDIN_INVALID_STORE", bldin_invalid_store},
    {"BLDIN_GET_OV_BLK", bldin_get_ov_blk},
    {"BLDIN_INVALID_SPACE", bldin_invalid_space},
    {"BLDIN_STORE_CHECKSUM", bldin_store_checksum},
};
// Taken from the array itself, so the search in get_buildin_func covers exactly the rows that
// exist.
const int buildin_func_count = static_cast<int>(sizeof buildin_funcs / sizeof buildin_funcs[0]);
// Adding or losing a row stops the build until this number is changed too, which catches an
// accidental edit of the fixed list.
static_assert(sizeof buildin_funcs / sizeof buildin_funcs[0] == 127, "the table has 127 rows");

namespace {

// Folds ASCII letters a to z and nothing else, independent of the locale; other bytes are compared
// as they are. With caps false the character comes back unchanged, so the comparison is exact.
char fold(char c, bool caps) { return caps && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool name_eq(const char* row, const char* name, bool caps) {
  for (; *row && *name; ++row, ++name)
    if (fold(*row, caps) != fold(*name, caps)) return false;
  // The loop stops where either name ends, and the two are equal only if both ended there.
  // "BLDIN_GET" against "BLDIN_GET_DDL" stops at a terminator against '_' and fails, which matters
  // because some rows are prefixes of others.
  return *row == *name;
}

}  // namespace

// A linear search that returns the first matching handler, or null for a null or unknown name. The
// pointer has lost its function type, so the caller must cast it back to the handler type before
// calling it.
const void* get_buildin_func(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < buildin_func_count; ++i)
    if (name_eq(buildin_funcs[i].name, name, g_cata_caps))
      return reinterpret_cast<const void*>(buildin_funcs[i].handler);
  return nullptr;
}

namespace bldin {

// Reads an integer of 1, 2, 4 or 8 bytes and widens it with its sign, so the single byte 0xFF
// gives -1. A NULL argument returns false and leaves *out unset, so callers must test the result
// before using the value.
bool int_arg(QVVar* args, int i, int64_t* out) {
  QVVar* v = arg(args, i);
  if (!var_present(v)) return false;
  const void* p = var_bytes(v);
  // The width comes from the stored length alone; the argument's type is not looked at. The wider
  // cases copy with memcpy because the bytes need not be aligned for the integer type.
  switch (var_len(v)) {
    case 1: *out = *static_cast<const int8_t*>(p); break;
    case 2: { int16_t x; memcpy(&x, p, 2); *out = x; break; }
    case 4: { int32_t x; memcpy(&x, p, 4); *out = x; break; }
    case 8: { int64_t x; memcpy(&x, p, 8); *out = x; break; }
    default: bad_param();
  }
  return true;
}

// Returns the given default for a NULL argument. A value outside 32 bits is held at the nearer
// limit instead of being wrapped: 3000000000 gives 2147483647.
int32_t i4_arg(QVVar* args, int i, int32_t absent) {
  int64_t v;
  if (!int_arg(args, i, &v)) return absent;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

namespace {
const CharSet* thread_cset() {
  Thd* thd = curr_thd();
  // Falls back to UTF-8 when there is no current thread or it has no character set. text_arg and
  // set_text_from_utf8 both go through here, so arguments and results agree on the session's
  // character set.
  return thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
}
}  // namespace

// Returns a NUL-terminated string from the current memory context. NULL gives a null pointer while
// text of length zero gives an empty string, so callers can tell the two apart. With utf8 false
// the bytes stay in the session's character set.
char* text_arg(QVVar* args, int i, bool utf8) {
  QVVar* v = arg(args, i);
  if (!var_present(v)) return nullptr;
  const char* p = static_cast<const char*>(var_bytes(v));
  uint32_t n = var_len(v);
  const CharSet* from = thread_cset();
  // Conversion is needed only when the caller wants UTF-8 and the session uses something else.
  // Both UTF-8 entries are tested because they differ in collation and not in encoding, so a plain
  // copy is enough for either.
  if (n && utf8 && from != qv_charset_utf8_general_ci && from != qv_charset_utf8_bin)
    return strconv(curr_mem(), from, qv_charset_utf8_general_ci, p, static_cast<int>(n), nullptr);
  // The extra byte holds the terminator, since the argument carries a length and need not end in a
  // zero byte.
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  // With length zero the copy is skipped, so p is not handed to memcpy when there is nothing to
  // read.
  if (n) memcpy(out, p, n);
  out[n] = 0;
  return out;
}

// Counterpart of text_arg for results: takes UTF-8 and stores it in the session's character set.
// No length is taken, so the text must be NUL-terminated.
void set_text_from_utf8(QVVar* r, const char* text) {
  strconv(qv_charset_utf8_general_ci, thread_cset(), text, 0, r);
}

// Raises and does not come back. int_arg and double_arg rely on this, because on a bad length they
// have not filled their output.
void bad_param() { qv_raise(ERR_ERROR, err::BAD_PARAM); }

// Prefers the user set on the connection when there is a connection and its id is positive;
// otherwise the thread's own user counts. A current thread is required, as it is used without a
// test.
int32_t session_user() {
  Thd* thd = curr_thd();
  const DBC* c = thd->dbc;
  return c && c->curr_user_id > 0 ? c->curr_user_id : thd->user_id;
}

// Resets the level, both numbers and the text of the thread's error together, so a routine that
// has handled an error leaves no part of it behind. The text is emptied by its first byte; the
// rest of the buffer is not wiped.
void forget_error() {
  Thd* thd = curr_thd();
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = '\0';
}

// Passes silently or raises. The database is tested first, so the administrator working in another
// database is told about the database and not about missing rights.
void need_sys_admin() {
  if (curr_thd()->db_id != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  // The test is for the one user DBA_USER_ID, taken through session_user so that a user switched
  // on the connection counts. Other administrators do not pass.
  if (session_user() != DBA_USER_ID) qv_raise(ERR_ERROR, err::NO_AUTH);
}

}  // namespace bldin

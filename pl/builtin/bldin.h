// Built-in routines: the handlers that routines of language "C" bind to by
// name (get_buildin_func, pl/compile/pl_builtin.h) and the table that names
// them. A handler is called by SYS_CALL with the routine's argument cells
// and a zeroed result cell; it reports failure only by raising (a level-3
// error reaches the routine's handlers). A handler that leaves the result
// cell untouched returns NULL.
#pragma once

#include <cstdint>

struct QVVar;

using BldinFn = void (*)(QVVar* args, QVVar* result);

struct BldinRow {
  const char* name;
  BldinFn handler;
};

// The table, in its fixed order, and its size (127 rows).
extern const BldinRow buildin_funcs[];
extern const int buildin_func_count;

// Installs the session-end release of statements prepared through handles.
void register_dyn_stmts();

// ---- Change capture: modify sources and subscribers (bldin_modi.cpp).
// (schema, table): a NULL or '*'-led schema means the database, a NULL or
// '*'-led table the schema. 168 without the replication right, 1165 (create)
// without a log server, 280, 191. Registering sends one "load meta" item
// per table in scope; a registered scope again changes nothing.
void bldin_create_modify_source(QVVar* args, QVVar* result);
void bldin_drop_modify_source(QVVar* args, QVVar* result);
// Streams the captured changes of a partition (bldin_modi_poll.cpp).
void bldin_poll_modify_data(QVVar* args, QVVar* result);
// (subscriber, user), names cut to 127 bytes: 753 for a NULL, 158, 1163 /
// 1164 naming the subscriber; 168 for another user's subscriber without the
// replication right or being an administrator. Drop takes its streams too.
void bldin_create_subscriber(QVVar* args, QVVar* result);
void bldin_drop_subscriber(QVVar* args, QVVar* result);
// A file-switch item with the running statement's text.
void bldin_switch_file(QVVar* args, QVVar* result);

// ---- Kills of transactions and sessions.
void bldin_kill_trans(QVVar* args, QVVar* result);
void bldin_kill_session(QVVar* args, QVVar* result);
void bldin_kill_session_trans(QVVar* args, QVVar* result);

// ---- Diagnostics.
void bldin_test_timing(QVVar* args, QVVar* result);  // PING_PONG1, PING_PONG2, MSG_SEND1, MSG_SEND2
void bldin_test_rpc_send(QVVar* args, QVVar* result);
void bldin_test_any(QVVar* args, QVVar* result);
void bldin_check_index(QVVar* args, QVVar* result);
void bldin_migrate_store(QVVar* args, QVVar* result);
void bldin_invalid_store(QVVar* args, QVVar* result);
void bldin_get_ov_blk(QVVar* args, QVVar* result);
void bldin_invalid_space(QVVar* args, QVVar* result);
void bldin_store_checksum(QVVar* args, QVVar* result);

// ---- Backup plans and their items.
void bldin_bak_create_plan(QVVar* args, QVVar* result);
void bldin_bak_modify_plan_state(QVVar* args, QVVar* result);
void bldin_bak_drop_plan(QVVar* args, QVVar* result);
void bldin_bak_add_bak_item(QVVar* args, QVVar* result);
void bldin_bak_add_inc_item(QVVar* args, QVVar* result);
void bldin_bak_add_exp_item(QVVar* args, QVVar* result);
void bldin_bak_add_file_item(QVVar* args, QVVar* result);
void bldin_bak_drop_item_by_no(QVVar* args, QVVar* result);
void bldin_bak_drop_item_by_objname(QVVar* args, QVVar* result);
void bldin_bak_modify_plan_curr_item(QVVar* args, QVVar* result);
void bldin_bak_modify_item_run_time(QVVar* args, QVVar* result);

// ---- Table import from the client.
void bldin_import_table_from_txt(QVVar* args, QVVar* result);
void bldin_import_table_from_net(QVVar* args, QVVar* result);

// ---- Output and file list.
void bldin_putline(QVVar* args, QVVar* result);
void dbms_file_list(QVVar* args, QVVar* result);

// ---- Dynamic SQL through statement handles.
void dbms_parse(QVVar* args, QVVar* result);
void dbms_bind(QVVar* args, QVVar* result);
void dbms_bind_by_name(QVVar* args, QVVar* result);
void dbms_execute(QVVar* args, QVVar* result);
void dbms_exec_sql(QVVar* args, QVVar* result);
void dbms_define_column(QVVar* args, QVVar* result);
void dbms_fetch(QVVar* args, QVVar* result);
void dbms_get(QVVar* args, QVVar* result);
void dbms_close_stmt(QVVar* args, QVVar* result);

// ---- LOBs.
void bldin_clob_getlength(QVVar* args, QVVar* result);
void bldin_clob_nothing(QVVar* args, QVVar* result);  // TRIM, LTRIM, RTRIM, INSTR, SUBSTR
void bldin_blob_getlength(QVVar* args, QVVar* result);
void bldin_blob_read(QVVar* args, QVVar* result);  // also CLOB_READ

// ---- RAW values.
void bldin_raw_bit_and(QVVar* args, QVVar* result);
void bldin_raw_complement(QVVar* args, QVVar* result);
void bldin_raw_bit_or(QVVar* args, QVVar* result);
void bldin_raw_bit_xor(QVVar* args, QVVar* result);
void bldin_raw_num8(QVVar* args, QVVar* result);  // DOUBLE2RAW, RAW2DOUBLE
void bldin_raw_num4(QVVar* args, QVVar* result);  // FLOAT, INTEGER both ways
void bldin_raw_copy(QVVar* args, QVVar* result);  // NUMERIC2RAW, RAW2NUMERIC
void bldin_raw_store(QVVar* args, QVVar* result);  // the character routines
void bldin_raw_compare(QVVar* args, QVVar* result);
void bldin_raw_concat(QVVar* args, QVVar* result);
void bldin_raw_convert(QVVar* args, QVVar* result);
void bldin_raw_copys(QVVar* args, QVVar* result);
void bldin_raw_length(QVVar* args, QVVar* result);
void bldin_raw_overlay(QVVar* args, QVVar* result);
void bldin_raw_reverse(QVVar* args, QVVar* result);
void bldin_raw_substr(QVVar* args, QVVar* result);
void bldin_raw_translate(QVVar* args, QVVar* result);
void bldin_raw_transliterate(QVVar* args, QVVar* result);
void bldin_raw_xrange(QVVar* args, QVVar* result);
// Arguments CONCAT reads.
constexpr int RAW_CONCAT_ARGS = 12;

// ---- Statistics and table DDL text.
void bldin_analyze_table(QVVar* args, QVVar* result);
void bldin_set_stat_info(QVVar* args, QVVar* result);
void bldin_set_analyze_scheme(QVVar* args, QVVar* result);
void bldin_set_analyze_param(QVVar* args, QVVar* result);
void bldin_set_analyze_optimize(QVVar* args, QVVar* result);
void bldin_set_analyze_columns(QVVar* args, QVVar* result);
void bldin_get_stat_info(QVVar* args, QVVar* result);
void bldin_get_ddl(QVVar* args, QVVar* result);
// ANALYZE_TABLE's percent: absent 10, else clamped to 1..100.
int32_t analyze_percent(bool present, int64_t v);

// ---- Jobs.
void bldin_create_job(QVVar* args, QVVar* result);
void bldin_set_str_attr(QVVar* args, QVVar* result);
void bldin_set_i4_attr(QVVar* args, QVVar* result);
void bldin_set_dt_attr(QVVar* args, QVVar* result);
void bldin_set_bool_attr(QVVar* args, QVVar* result);
void bldin_set_job_str_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_str_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_i1_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_i1_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_i2_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_i2_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_i4_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_i4_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_i8_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_i8_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_r4_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_r4_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_r8_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_r8_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_num_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_num_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_bool_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_bool_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_time_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_time_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_date_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_date_arg_by_name(QVVar* args, QVVar* result);
void bldin_set_job_dt_arg_by_ord(QVVar* args, QVVar* result);
void bldin_set_job_dt_arg_by_name(QVVar* args, QVVar* result);
void bldin_run_job(QVVar* args, QVVar* result);
void bldin_get_next_runtime(QVVar* args, QVVar* result);
void bldin_get_job_next_runtime(QVVar* args, QVVar* result);
void bldin_enable_job(QVVar* args, QVVar* result);
void bldin_disable_job(QVVar* args, QVVar* result);
void bldin_drop_job(QVVar* args, QVVar* result);

// ---- AES.
void bldin_enctypt1(QVVar* args, QVVar* result);
void bldin_dectypt1(QVVar* args, QVVar* result);

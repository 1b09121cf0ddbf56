// The session layer's part of start-up and shutdown, the handler of task
// type 1, and the session settings the transaction layer reads.
#include "net/net_layer.h"
#include "types/type_ids.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "catalog/cata_db.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sysdb.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_tab_open.h"
#include "trans/trans_ctl.h"
#include "exec/vt_scan.h"
#include "net/cmd_log.h"
#include "net/dispatch.h"
#include "net/info_views.h"
#include "net/link_session.h"
#include "net/listener.h"
#include "net/login.h"
#include "net/null_dbc.h"
#include "net/request.h"
#include "net/session.h"
#include "stmt/prep_stmt.h"
#include "stmt/qv_cursor.h"
#include "net/session_reg.h"
#include "net/session_view.h"
#include "net/session_var.h"
#include "net/thd_views.h"
#include "net/trust.h"
#include "net/wire_msg.h"
#include "server/boot.h"
#include "parser/parse.h"
#include "query/qv_plan_target.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "server/thread.h"
#include "net/sys_var.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"
#include "stmt/sys_backup.h"
#include "server/task_pool.h"
#include "text/charset.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"

namespace {

void rename_user_sessions(int32_t db, int32_t user, const char* name) { alter_user_dbc(db, user, name); }

void start_sessions() {
  init_session_mgr();
  set_task_handler(TASK_CLIENT_REQ, [](void* data) { request_handler(static_cast<Session*>(data)); });
}

// Idle connections are closed; one whose request is still running is shut
// down and closed by its worker when the request fails.
void stop_sessions() {
  pthread_mutex_lock(&net_mutex);
  DLink* l = dbc_list.next;
  while (l != &dbc_list) {
    DLink* next = l->next;
    TcpDBC* c = tcp_of_link(l);
    drop_on_wait_error(c);
    l = next;
  }
  pthread_mutex_unlock(&net_mutex);
}

void listener_body(Thd*) {
  if (g_use_std_nio)
    tcp_listen_daem(g_listen_port);
  else
    tcp_listen_daem1(g_listen_port);
}

void start_listener() {
  set_thd_body(THD_LISTENER, listener_body);
  start_tcp_listen();
}

// Open connections get up to 3 s while the listener winds down.
void stop_listener() {
  if (g_use_std_nio)
    stop_net_listen();
  else
    stop_net_listen1();
  for (int i = 0; i < 300 && net_listen_running(); ++i) usleep(10000);
}

// A session switching to another database: the login check of the
// connection's own user (or `user`) with the password given now. The login
// password is wiped after the first check, so a switch without one is
// refused.
int32_t login_thd_conn(int32_t db_id, const char* user, const char* password, CharSet* cs) {
  Session* s = as_session(curr_thd()->dbc);
  if (!s || !password) return 0;
  // Rows of a begun transaction cannot outlive the temporary tables that
  // leaving the database closes.
  if (s->db_id != db_id && s->temp_tables && curr_thd()->curr_trans && curr_thd()->curr_trans->active)
    qv_raise(ERR_ERROR, err::SESS_1253);
  const char* name = user ? user : s->login_name;
  uint64_t ip = s->kind == DBC_SOCKET ? static_cast<TcpDBC*>(s)->client_ip : 0;
  int8_t priority = 0;
  QuotaCtl quota{};
  int32_t uid = check_login(db_id, name, password, ip, &priority, &quota);
  if (uid <= 0) return uid;
  if (s->db_id != db_id) {
    // Cursors, prepared statements and temporary tables belong to the
    // database left.
    close_all_cursor(s);
    close_all_prepares(s);
    close_temp_tables(s);
    forget_seq_currs(s);
    if (g_forget_pack_insts) g_forget_pack_insts(s);
    if (g_forget_dyn_stmts) g_forget_dyn_stmts(s);
  }
  if (name != s->login_name) snprintf(s->login_name, sizeof s->login_name, "%s", name);
  snprintf(s->user_name, sizeof s->user_name, "%s", s->login_name);
  s->db_id = db_id;
  s->login_user_id = s->curr_user_id = s->current_schema_id = uid;
  __atomic_store_n(&s->label_value, cache_get_usr_policy(db_id, uid), __ATOMIC_RELEASE);
  s->priority = priority;
  s->cursor_quota = quota.quota[QUOTA_CURSORS];
  s->db_cset = cs;
  return uid;
}

// A statement of the initialisation script on a connection of its own that
// sends nothing, so no reply reaches any client.
void run_init_stmt(char* text, int) {
  Thd* thd = curr_thd();
  DBC* saved = thd->dbc;
  Session* conn = new_null_dbc();
  conn->db_id = thd->db_id;
  conn->login_user_id = conn->curr_user_id = thd->user_id;
  conn->current_schema_id = thd->schema_id;
  conn->auto_commit = 0;
  thd->dbc = conn;
  try {
    List* stmts = parse_str(load_charset("GBK_CHINESE_CI"), text, false, DIALECT_PSQL);
    if (!stmts) qv_raise(ERR_ERROR, err::PARSE);
    // A routine or package the script creates stores this text.
    StmtTextScope running(text);
    run_command(static_cast<Node*>(lfirst(stmts)));
  } catch (...) {
    thd->dbc = saved;
    free_null_dbc(conn);
    throw;
  }
  thd->dbc = saved;
  free_null_dbc(conn);
}

void send_targets_desc(DBC* conn, const Target* targets, int count) {
  std::vector<WireColumn> cols(static_cast<size_t>(count > 0 ? count : 1));
  for (int i = 0; i < count; ++i) {
    // Objects and collections have no wire form: their cells would go out
    // as the bytes of their in-memory head.
    int32_t t = targets[i].type_id;
    if (t == TYPE_RECORD || t == TYPE_VARRAY || t == TYPE_NESTED_TABLE || t == TYPE_INDEX_TABLE)
      qv_raise(ERR_ERROR, err::RESULT_NO_FORM, targets[i].name ? targets[i].name : "");
    cols[static_cast<size_t>(i)] = WireColumn{targets[i].name, targets[i].type_id, targets[i].typmod, targets[i].flags};
  }
  send_desc(conn, cols.data(), count);
}

// Versions up to this one know no row-count answer to UPDATE and DELETE.
constexpr int32_t LAST_VERSION_WITHOUT_COUNT = 199;

void send_change_count(DBC* conn, char tag, int32_t rows) {
  Session* s = as_session(conn);
  if (s && s->client_version > LAST_VERSION_WITHOUT_COUNT) send_count(conn, tag, rows);
}


void send_param_descri(DBC* conn, const ParamDescri* params, int count) {
  std::vector<WireColumn> cols(static_cast<size_t>(count > 0 ? count : 1));
  for (int i = 0; i < count; ++i)
    cols[static_cast<size_t>(i)] = WireColumn{params[i].name, params[i].type_id, params[i].typmod, params[i].number};
  send_params_desc(conn, cols.data(), count);
}

}  // namespace

void register_net_layer() {
  g_result_writers = ResultWriters{
      .field_descri = send_targets_desc,
      .row_tag = send_row_tag,
      .change_count = send_change_count,
      .affected = [](DBC* c, int32_t rows) { send_count(c, 'U', rows); },
      .row_id = send_row_id,
      .param_descri = send_param_descri,
      .columns_descri =
          [](DBC* c, const ResultColumn* cols, int n, int name_max) {
            std::vector<WireColumn> w(static_cast<size_t>(n > 0 ? n : 1));
            for (int i = 0; i < n; ++i)
              w[static_cast<size_t>(i)] = WireColumn{cols[i].name, cols[i].type_id, cols[i].typmod, cols[i].flags};
            send_desc(c, w.data(), n, name_max);
          },
      .sync_marks = send_sync_marks,
  };
  g_sys_maint_flag = &g_sys_maint_mode;
  g_db_session_hooks = DbSessionHooks{.close_all_dbcs = close_all_dbcs_of_db, .login_conn = login_thd_conn};
  g_script_hooks = ScriptHooks{.run_first_stmt = run_init_stmt};
  // Kills of transactions by statement or built-in need the same right as
  // kills of sessions.
  g_kill_right_check = session_admin_right;
  set_boot_step("trust.ini", [] { load_trust_info(g_boot_home); });
  set_boot_step("client listener", start_listener);
  set_exit_step("client listener", stop_listener);
  g_ddl_command_log = reg_command;
  install_session_var_hooks();
  install_remote_link_hooks();
  g_end_user_sessions = close_all_dbcs_of_user;
  set_sys_backup_net(SysBackupNet{
      .listen = enable_net_listen,
      .close_others = [] { close_all_dbcs_but(static_cast<Session*>(curr_thd()->dbc)); },
  });
  g_rename_user_sessions = rename_user_sessions;
  g_set_user_label_sessions = set_user_label_dbc;
  set_boot_step("command log", open_command_log);
  set_exit_step("command log", close_command_log);
  register_vtab_maker(VTAB_SESSIONS_ID, sys_sessions_rows_maker);
  register_vtab_maker(VTAB_FORBIDDEN_IPS_ID, sys_forbidden_ips_rows_maker);
  register_vtab_maker(110, sys_vars_rows_maker);
  register_vtab_maker(111, sys_charsets_rows_maker);
  register_vtab_maker(112, sys_ctlvars_rows_maker);
  register_vtab_maker(113, sys_clusters_rows_maker);
  register_vtab_maker(130, sys_monitor_maker);
  register_vtab_maker(129, sys_run_info_maker);
  register_vtab_maker(137, sys_mem_status_maker);
  register_vtab_maker(VTAB_THD_STATUS_ID, sys_thd_status_rows_maker);
  register_vtab_maker(VTAB_THD_SESSION_ID, sys_thd_session_rows_maker);
  register_vtab_maker(139, sys_back_white_list_rows_maker);
  set_boot_step("sessions", start_sessions);
  set_exit_step("sessions", stop_sessions);
}

bool dbc_auto_commit(DBC* conn) {
  Session* s = as_session(conn);
  return s ? s->auto_commit != 0 : true;
}

bool dbc_sync_commit(DBC* conn) {
  Session* s = as_session(conn);
  return s ? s->strict_commit != 0 : true;
}

TransCtl* dbc_trans(DBC* conn) {
  Session* s = as_session(conn);
  return s ? s->trans : nullptr;
}

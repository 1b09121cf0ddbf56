// The session layer's part of start-up and shutdown, the handler of task
// type 1, and the session settings the transaction layer reads.
#include "net/net_layer.h"

#include <unistd.h>

#include "catalog/cata_notify.h"
#include "net/listener.h"
#include "net/request.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/trust.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/thd.h"
#include "server/thread.h"
#include "server/task_pool.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"

namespace {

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

}  // namespace

void register_net_layer() {
  // Kills of transactions by statement or built-in need the same right as
  // kills of sessions.
  g_kill_right_check = session_admin_right;
  // A database dropped on another node: its sessions here close first.
  g_ddl_notice_hooks.close_db_sessions = close_all_dbcs_of_db;
  set_boot_step("trust.ini", [] { load_trust_info(g_boot_home); });
  set_boot_step("client listener", start_listener);
  set_exit_step("client listener", stop_listener);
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

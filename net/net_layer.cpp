// The session layer's part of start-up and shutdown, the handler of task
// type 1, and the session settings the transaction layer reads.
#include "net/net_layer.h"

#include "net/request.h"
#include "net/session.h"
#include "server/boot.h"
#include "server/task_pool.h"
#include "trans/trans_deps.h"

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

}  // namespace

void register_net_layer() {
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

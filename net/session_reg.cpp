// The session ring's sweep. Runs with net_mutex held for the whole walk;
// a failure while closing one connection does not stop the sweep.
#include "net/session_reg.h"

#include "net/session.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/thd.h"

void clear_dead_dbc() {
  int64_t now = sys_time.load(std::memory_order_relaxed);
  Thd* thd = curr_thd();
  DBC* saved = thd ? thd->dbc : nullptr;
  pthread_mutex_lock(&net_mutex);
  DLink* l = dbc_list.next;
  while (l != &dbc_list) {
    DLink* next = l->next;
    TcpDBC* c = tcp_of_link(l);
    l = next;
    if (c->active_time == 0) continue;
    int64_t idle = now - c->active_time;
    bool idle_too_long = g_max_idle_time > 0 &&
                         (c->conn_state == CONN_IDLE || c->conn_state == CONN_IDLE_PEER_GONE) &&
                         idle > g_max_idle_time;
    bool login_too_long = !c->logged_in && c->conn_state == CONN_RELEASED && idle > LOGIN_WAIT_S;
    if (!idle_too_long && !login_too_long) continue;
    reg_sys_trace("CLR_DBC", "clear dead connect dbc_no:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                  static_cast<int>(c->slot_no), c->db_id, c->user_name, c->conn_state, c->logged_in,
                  static_cast<long>(idle));
    try {
      c->alive = 0;
      c->close(c);  // unlinks it
    } catch (const QVEx&) {
    }
  }
  pthread_mutex_unlock(&net_mutex);
  if (thd) thd->dbc = saved;
}

// The session ring's operations. Closing a session always goes through its
// own close operation with net_mutex held; a busy session (a request queued
// or running) is only marked with CLOSE_NET_FAIL and its transaction killed,
// and the caller waits for its worker to hand it back idle.
#include "net/session_reg.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <vector>

#include "net/session.h"
#include "parser/adm_nodes.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "trans/trans_maint.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"

namespace {

constexpr int SYS_DB_ID = 1;
constexpr int DBA_USER_ID = 1;  // the built-in administrator
constexpr int ACT_DB_ADMIN = 43;  // administration of the system database
constexpr useconds_t KILL_PAUSE_US = 50000;
constexpr useconds_t CLOSE_PAUSE_US = 20000;

KillRight kill_right = session_admin_right;

// The clock of one wait for busy sessions (session_end_limits).
class EndClock {
 public:
  EndClock() { clock_gettime(CLOCK_MONOTONIC, &t0_); }
  int64_t ms() const {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0_.tv_sec) * 1000 + (t.tv_nsec - t0_.tv_nsec) / 1000000;
  }
  bool shut_due() const { return ms() >= session_end_limits.shut_ms; }
  bool over() const { return ms() >= session_end_limits.wait_ms; }

 private:
  timespec t0_;
};

// A busy session still not handed back: its socket is shut down, so that a
// worker blocked on its client fails and closes it. REQUIRES: net_mutex.
void shut_busy(Session* s) {
  if (s->kind != DBC_SOCKET) return;
  auto* c = static_cast<TcpDBC*>(s);
  if (c->sock > 0) ::shutdown(c->sock, SHUT_RDWR);
}

bool busy(const Session* c) { return conn_state_of(c) > CONN_IDLE_PEER_GONE; }

// The internal sessions doing a user's work and the next number to give
// one. Guarded by net_mutex.
std::vector<Session*> internal_dbcs;
int32_t next_internal_id = INTERNAL_SESSION_BASE;

// REQUIRES: net_mutex held.
TcpDBC* find_linked(int32_t session_id) {
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    TcpDBC* c = tcp_of_link(l);
    if (c->session_id == session_id) return c;
  }
  return nullptr;
}

// REQUIRES: net_mutex held.
Session* find_internal(int32_t session_id) {
  for (Session* c : internal_dbcs)
    if (c->session_id == session_id) return c;
  return nullptr;
}

// A session of the ring or an internal one. REQUIRES: net_mutex held.
Session* find_any(int32_t session_id) {
  if (TcpDBC* c = find_linked(session_id)) return c;
  return session_id >= INTERNAL_SESSION_BASE ? find_internal(session_id) : nullptr;
}

// One incarnation of a session: its number passes to a new session once it
// is released, but its block and the block's generation do not. REQUIRES:
// net_mutex held for both calls, the session linked.
struct SessionMark {
  TransCtl* ctl = nullptr;
  uint32_t gen = 0;
  // Whether c is the incarnation seen first (and notes it on the first call).
  bool same(const Session* c) {
    if (!c->trans) return false;
    if (!ctl) {
      ctl = c->trans;
      gen = c->trans->gen;
      return true;
    }
    return c->trans == ctl && c->trans->gen == gen;
  }
};

// A kill error that is handled here leaves no trace in the thread.
void forget_error() {
  Thd* thd = curr_thd();
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = '\0';
}

// The id of the transaction a session runs, 0 when none is active. Read
// under net_mutex while the session is linked; the worker may change it at
// any moment, so the kill goes by id and never by the context's address.
uint64_t trans_id_of(const Session* c) {
  return c->trans ? __atomic_load_n(&c->trans->id, __ATOMIC_ACQUIRE) : 0;
}

// Kills the transaction `id` through the transaction manager: its threads
// are woken out of their waits and it is aborted on this thread. A
// transaction that ended meanwhile is no error. REQUIRES: net_mutex not held
// (the kill waits for the victim's threads, which may need the ring).
void kill_trans(uint64_t id) {
  if (id == 0) return;
  try {
    kill_root_trans(id);
  } catch (const QVEx& e) {
    if (e.err_no != err::NOT_ROOT_TRANS) throw;
    forget_error();
  }
}

// One pass of the close-all forms: idle sessions are closed, busy ones are
// marked and their transactions killed once the ring is let go. True when a
// busy one was left behind.
template <typename Pick>
bool close_pass(Pick pick, bool shut) {
  bool left = false;
  std::vector<uint64_t> victims;
  pthread_mutex_lock(&net_mutex);
  DLink* l = dbc_list.next;
  while (l != &dbc_list) {
    DLink* next = l->next;
    TcpDBC* c = tcp_of_link(l);
    l = next;
    if (!pick(c)) continue;
    if (!busy(c)) {
      c->close(c);
    } else {
      c->close_reason = CLOSE_NET_FAIL;
      if (shut) shut_busy(c);
      if (uint64_t id = trans_id_of(c)) victims.push_back(id);
      left = true;
    }
  }
  pthread_mutex_unlock(&net_mutex);
  for (uint64_t id : victims) {
    try {
      kill_trans(id);
    } catch (const QVEx&) {
      // An autonomous transaction on top: the session closes after it.
      forget_error();
    }
  }
  return left;
}

template <typename Pick>
void close_all(Pick pick) {
  EndClock clock;
  while (close_pass(pick, clock.shut_due())) {
    if (clock.over()) {
      reg_sys_trace("DBC", "sessions still busy after %d ms, close given up", session_end_limits.wait_ms);
      qv_raise(ERR_ERROR, err::SESSIONS_ACTIVE);
    }
    usleep(CLOSE_PAUSE_US);
  }
}

void need_admin() {
  if (!kill_right()) qv_raise(ERR_ERROR, err::NO_AUTH);
}

}  // namespace

int32_t get_act_sess_num() {
  int32_t n = 0;
  pthread_mutex_lock(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    TcpDBC* c = tcp_of_link(l);
    if (busy(c) || (c->trans && c->trans->active)) ++n;
  }
  pthread_mutex_unlock(&net_mutex);
  return n;
}

Session* find_dbc(int32_t session_id) {
  pthread_mutex_lock(&net_mutex);
  TcpDBC* c = find_linked(session_id);
  pthread_mutex_unlock(&net_mutex);
  return c;
}

Session* find_dbc_locked(int32_t session_id) { return find_linked(session_id); }

void kill_session(int32_t session_id) {
  need_admin();
  end_session(session_id);
}

void end_session(int32_t session_id) {
  Thd* thd = curr_thd();
  // A new session that took the number while the kill waited is left alone.
  SessionMark mark;
  EndClock clock;
  for (;;) {
    pthread_mutex_lock(&net_mutex);
    Session* c = find_any(session_id);
    if (c && !mark.same(c)) c = nullptr;
    if (!c) {
      pthread_mutex_unlock(&net_mutex);
      return;
    }
    if (thd && thd->dbc == static_cast<DBC*>(c)) {
      pthread_mutex_unlock(&net_mutex);
      qv_raise(ERR_ERROR, err::KILL_REFUSED);
    }
    if (!busy(c)) {
      c->close(c);
      pthread_mutex_unlock(&net_mutex);
      return;
    }
    __atomic_store_n(&c->close_reason, CLOSE_NET_FAIL, __ATOMIC_RELEASE);
    bool autonomous = c->trans && __atomic_load_n(&c->trans->inner, __ATOMIC_ACQUIRE);
    uint64_t id = trans_id_of(c);
    if (clock.shut_due()) shut_busy(c);
    bool over = clock.over();
    pthread_mutex_unlock(&net_mutex);
    if (autonomous) qv_raise(ERR_ERROR, err::KILL_REFUSED);
    if (over) {
      reg_sys_trace("DBC", "session %d still busy after %d ms, kill given up", session_id,
                    session_end_limits.wait_ms);
      qv_raise(ERR_ERROR, err::KILL_REFUSED);
    }
    try {
      kill_trans(id);
    } catch (const QVEx& e) {
      if (e.err_no != err::TRANS_NOT_KILLABLE) throw;
      forget_error();
      qv_raise(ERR_ERROR, err::KILL_REFUSED);
    }
    usleep(KILL_PAUSE_US);
  }
}

void link_internal_dbc(Session* c) {
  MutexGuard g(&net_mutex);
  // Numbers go round above the pool's; one still in use is skipped.
  do {
    c->session_id = next_internal_id;
    next_internal_id = next_internal_id == INT32_MAX ? INTERNAL_SESSION_BASE : next_internal_id + 1;
  } while (find_internal(c->session_id));
  set_conn_state(c, CONN_BUSY);
  internal_dbcs.push_back(c);
}

void unlink_internal_dbc(Session* c) {
  MutexGuard g(&net_mutex);
  std::erase(internal_dbcs, c);
}

const std::vector<Session*>& internal_dbcs_locked() { return internal_dbcs; }

bool session_killed(const Session* c) { return __atomic_load_n(&c->close_reason, __ATOMIC_ACQUIRE) == CLOSE_NET_FAIL; }

void stop_internal_dbcs() {
  std::vector<uint64_t> ids;
  {
    MutexGuard g(&net_mutex);
    for (Session* c : internal_dbcs) {
      __atomic_store_n(&c->close_reason, CLOSE_NET_FAIL, __ATOMIC_RELEASE);
      if (uint64_t id = trans_id_of(c)) ids.push_back(id);
    }
  }
  for (uint64_t id : ids) interrupt_trans_thds(id);
}

SessionKillNet g_session_kill_net;
SessionEndLimits session_end_limits = SESSION_END_LIMITS;

void kill_session_trans(int32_t session_id) {
  need_admin();
  end_session_trans(session_id);
}

void end_session_trans(int32_t session_id) {
  pthread_mutex_lock(&net_mutex);
  Session* c = find_any(session_id);
  uint64_t id = c ? trans_id_of(c) : 0;
  pthread_mutex_unlock(&net_mutex);
  kill_trans(id);
}

void close_dbc(int32_t session_id) {
  SessionMark mark;
  EndClock clock;
  for (;;) {
    pthread_mutex_lock(&net_mutex);
    TcpDBC* c = find_linked(session_id);
    if (!c || !mark.same(c)) break;
    if (!busy(c)) {
      c->close(c);
      break;
    }
    c->close_reason = CLOSE_NET_FAIL;
    if (clock.shut_due()) shut_busy(c);
    if (clock.over()) {
      reg_sys_trace("DBC", "session %d still busy after %d ms, close left to its worker", session_id,
                    session_end_limits.wait_ms);
      break;
    }
    pthread_mutex_unlock(&net_mutex);
    usleep(CLOSE_PAUSE_US);
  }
  pthread_mutex_unlock(&net_mutex);
}

void close_all_dbcs() {
  close_all([](TcpDBC*) { return true; });
}

void close_all_dbcs_of_db(int32_t db_id) {
  // The caller's own session is busy serving this call: waiting for it to
  // turn idle would never end.
  Thd* thd = curr_thd();
  const DBC* self = thd ? thd->dbc : nullptr;
  close_all([db_id, self](TcpDBC* c) { return c->db_id == db_id && static_cast<const DBC*>(c) != self; });
}

void close_all_dbcs_of_user(int32_t db_id, int32_t user_id) {
  Thd* thd = curr_thd();
  const DBC* self = thd ? thd->dbc : nullptr;
  close_all([db_id, user_id, self](TcpDBC* c) {
    return c->db_id == db_id && (c->login_user_id == user_id || c->curr_user_id == user_id) &&
           static_cast<const DBC*>(c) != self;
  });
}

void close_all_dbcs_but(Session* keep) {
  close_all([keep](TcpDBC* c) { return static_cast<Session*>(c) != keep; });
}

// Every session of the user, not only the first: each shows the new name.
void alter_user_dbc(int32_t db_id, int64_t user_id, const char* name) {
  pthread_mutex_lock(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    TcpDBC* c = tcp_of_link(l);
    if (c->db_id == db_id && int64_t{c->login_user_id} == user_id)
      snprintf(c->login_name, sizeof c->login_name, "%s", name);
  }
  pthread_mutex_unlock(&net_mutex);
}

void set_user_label_dbc(int32_t db_id, int32_t user_id, int64_t label) {
  pthread_mutex_lock(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    TcpDBC* c = tcp_of_link(l);
    if (c->db_id == db_id && c->curr_user_id == user_id) __atomic_store_n(&c->label_value, label, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&net_mutex);
}

void set_kill_right(KillRight check) { kill_right = check ? check : session_admin_right; }

bool session_admin_right() {
  Thd* thd = curr_thd();
  if (!thd || thd->db_id != SYS_DB_ID) return false;
  // The built-in administrator logs in only with the verifier of its
  // password; anyone else needs the right granted in the system database.
  if (thd->user_id == DBA_USER_ID) return true;
  return sys_check_auth(SYS_DB_ID, thd->user_id, SYS_DB_ID, 0, 0, OBJ_DATABASE, ACT_DB_ADMIN);
}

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
    int64_t active = active_time_of(c);
    if (active == 0) continue;
    int64_t idle = now - active;
    uint8_t state = conn_state_of(c);
    bool idle_too_long =
        g_max_idle_time > 0 && (state == CONN_IDLE || state == CONN_IDLE_PEER_GONE) && idle > g_max_idle_time;
    bool login_too_long = !c->logged_in && state == CONN_RELEASED && idle > LOGIN_WAIT_S;
    if (!idle_too_long && !login_too_long) continue;
    reg_sys_trace("CLR_DBC", "clear dead connect dbc_no:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                  static_cast<int>(c->slot_no), c->db_id, c->user_name, state, c->logged_in,
                  static_cast<long>(idle));
    try {
      set_alive(c, 0);
      c->close(c);  // unlinks it
    } catch (const QVEx&) {
    }
  }
  pthread_mutex_unlock(&net_mutex);
  release_held_dbcs();
  if (thd) thd->dbc = saved;
}

namespace {

// Whether the client of a busy socket connection has hung up: a look at the
// socket that reads nothing, so the worker that owns it is not disturbed.
bool peer_gone(const TcpDBC* c) {
  if (c->sock <= 0) return false;
  pollfd p{c->sock, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

void stop_runaway_requests(bool look_at_peers) {
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  // The transaction and the request seen running: the interrupt reaches
  // that request only, however late it lands.
  struct Victim {
    uint64_t id;
    uint64_t req_no;
  };
  std::vector<Victim> victims;
  pthread_mutex_lock(&net_mutex);
  for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
    TcpDBC* c = tcp_of_link(l);
    if (!busy(c) || !c->logged_in) continue;
    int64_t deadline = stmt_deadline_of(c);
    uint8_t why = CANCEL_NONE;
    // A hang-up interrupts a request once: one that takes the interruption
    // as its end mark (an import stream) commits what it read undisturbed.
    if (deadline > 0 && now >= deadline) why = CANCEL_TIMEOUT;
    else if (look_at_peers && __atomic_load_n(&c->cancel_why, __ATOMIC_ACQUIRE) != CANCEL_PEER_GONE && peer_gone(c))
      why = CANCEL_PEER_GONE;
    if (why == CANCEL_NONE) continue;
    // Once per request: the worker sets a new deadline at its next one.
    set_stmt_deadline(c, 0);
    if (why == CANCEL_PEER_GONE) c->close_reason = CLOSE_NET_FAIL;
    set_cancel_why(c, why);
    if (uint64_t id = trans_id_of(c)) victims.push_back({id, __atomic_load_n(&c->trans->req_no, __ATOMIC_ACQUIRE)});
  }
  pthread_mutex_unlock(&net_mutex);
  for (const Victim& v : victims) interrupt_trans_thds(v.id, v.req_no);
}


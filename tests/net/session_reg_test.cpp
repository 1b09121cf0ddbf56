// The session ring's operations (the administrator check of kills, kills of
// a session blocked on a row lock, closing by database, renaming every
// session of a user, the limits of the waits for busy sessions), internal
// sessions and session variables.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "net/null_dbc.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/session_var.h"
#include "server/err_no.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"
#include "tests/net/net_fixture.h"
#include "tests/support/trans_env.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/auth_check.h"

using nettest::Pair;

namespace {

void link(TcpDBC* c) {
  pthread_mutex_lock(&net_mutex);
  link_dbc(c);
  pthread_mutex_unlock(&net_mutex);
}

void release(TcpDBC* c) {
  if (!c->trans) return;
  pthread_mutex_lock(&net_mutex);
  c->close(c);
  pthread_mutex_unlock(&net_mutex);
}

bool linked(const TcpDBC* c) { return c->link.next != nullptr && c->trans != nullptr; }

struct Rights {
  explicit Rights(bool granted) { set_kill_right(granted ? [] { return true; } : [] { return false; }); }
  ~Rights() { set_kill_right(nullptr); }
};

TEST(SessionReg, KillNeedsTheAdministratorRight) {
  ThdScope scope;
  Thd* thd = curr_thd();
  AuthChecks saved = g_auth_checks;
  struct Row {
    const char* who;
    int32_t db_id;
    int32_t user_id;
    bool granted;  // the catalog's answer for the right
    bool allowed;
  };
  const Row rows[] = {
      {"built-in administrator in the system database", 1, 1, false, true},
      {"built-in administrator elsewhere", 2, 1, true, false},
      {"other user without the right", 1, 7, false, false},
      {"other user with the right", 1, 7, true, true},
      {"internal work without a user", 1, 0, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.who);
    thd->db_id = r.db_id;
    thd->user_id = r.user_id;
    g_auth_checks.check_auth = r.granted ? [](int, int, int, int, int, signed char, int) { return true; }
                                         : [](int, int, int, int, int, signed char, int) { return false; };
    EXPECT_EQ(session_admin_right(), r.allowed);
    Pair p;
    link(p.conn);
    for (auto kill : {kill_session_trans, kill_session}) {
      try {
        kill(p.conn->session_id);
        EXPECT_TRUE(r.allowed);
      } catch (const QVEx& e) {
        EXPECT_FALSE(r.allowed);
        EXPECT_EQ(e.err_no, err::NO_AUTH);
      }
    }
    EXPECT_EQ(linked(p.conn), !r.allowed) << "an idle session is closed at once";
    release(p.conn);
  }
  g_auth_checks = saved;
}

// The worker of a busy session waits for a row another transaction holds;
// the kill wakes it through the transaction manager and aborts its
// transaction. Killing the session closes it once its request ended;
// killing only the transaction leaves it connected.
TEST(SessionReg, KillOfASessionBlockedOnARowLock) {
  ThdScope scope;
  Rights admin(true);
  const uint64_t row = obj_lock_id(LK_CATA_OBJ, 1, 4242);
  begin_trans(false);
  ASSERT_EQ(lock(row, LOCK_X, 0), LOCK_GRANTED);
  for (bool whole_session : {true, false}) {
    SCOPED_TRACE(whole_session ? "kill_session" : "kill_session_trans");
    Pair p;
    link(p.conn);
    p.conn->conn_state = CONN_BUSY;
    std::atomic<int> raised{-1};
    std::thread worker = server_thread([&](ThdScope& own) {
      bind_trans(p.conn->trans);
      try {
        begin_trans(false);
        lock(row, LOCK_X, -1);
        raised = 0;
      } catch (const QVEx& e) {
        raised = e.level;
      }
      bind_trans(own.trans());
      p.conn->set_state(p.conn, CONN_IDLE);  // the request ended
    });
    ASSERT_TRUE(eventually([&] { return lock_waiters() == 1; }));
    if (whole_session)
      kill_session(p.conn->session_id);
    else
      kill_session_trans(p.conn->session_id);
    worker.join();
    EXPECT_EQ(raised.load(), ERR_ABORT);
    EXPECT_EQ(linked(p.conn), !whole_session);
    if (!whole_session) {
      EXPECT_FALSE(p.conn->trans->active) << "aborted by the killer";
      release(p.conn);
    }
  }
  unlock(row, LOCK_X);
}

// The killed session ends while the kill waits for it, and a new session
// takes its number: the kill is over, the new session is not touched.
TEST(SessionReg, KillLeavesTheNextSessionWithTheSameNumberAlone) {
  ThdScope scope;
  Rights admin(true);
  Pair a, b;
  link(a.conn);
  a.conn->conn_state = CONN_BUSY;  // a request that never ends by itself
  TransCtl* own = curr_thd()->curr_trans;
  bind_trans(a.conn->trans);
  begin_trans(false);
  uint64_t id = a.conn->trans->id;
  bind_trans(own);
  const int32_t number = a.conn->session_id;
  std::thread killer = server_thread([&](ThdScope&) { kill_session(number); });
  EXPECT_TRUE(eventually([&] {
    MutexGuard h(trans_hash_stripe(id));
    return find_active_trans(id) == nullptr;
  })) << "the kill aborts the busy session's transaction";
  pthread_mutex_lock(&net_mutex);
  a.conn->close(a.conn);
  b.conn->session_id = number;
  link_dbc(b.conn);
  pthread_mutex_unlock(&net_mutex);
  killer.join();
  EXPECT_TRUE(linked(b.conn));
  EXPECT_EQ(b.conn->close_reason, 0);
  release(b.conn);
}

// A busy session whose worker never hands it back (here none serves it):
// its socket is shut down, so a worker blocked on the client would fail,
// and each wait gives up within its limit with its error; the session is
// left to its worker.
TEST(SessionReg, WaitsForBusySessionsEndWithinTheirLimit) {
  ThdScope scope;
  Rights admin(true);
  struct Limits {
    SessionEndLimits saved = session_end_limits;
    Limits() { session_end_limits = {20, 200}; }
    ~Limits() { session_end_limits = saved; }
  } limits;
  struct Row {
    const char* what;
    void (*end)(TcpDBC*);
    int err_no;  // 0: returns
  };
  const Row rows[] = {
      {"kill_session", [](TcpDBC* c) { kill_session(c->session_id); }, err::KILL_REFUSED},
      {"close_dbc", [](TcpDBC* c) { close_dbc(c->session_id); }, 0},
      {"close_all_dbcs_of_db", [](TcpDBC* c) { close_all_dbcs_of_db(c->db_id); }, err::SESSIONS_ACTIVE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Pair p;
    link(p.conn);
    p.conn->db_id = 9;
    p.conn->conn_state = CONN_BUSY;
    int err_no = 0;
    try {
      row.end(p.conn);
    } catch (const QVEx& e) {
      EXPECT_EQ(e.level, ERR_ERROR);
      err_no = e.err_no;
    }
    EXPECT_EQ(err_no, row.err_no);
    char byte;
    EXPECT_EQ(::recv(p.client, &byte, 1, MSG_DONTWAIT), 0) << "its socket was shut down";
    EXPECT_TRUE(linked(p.conn));
    EXPECT_EQ(p.conn->close_reason, CLOSE_NET_FAIL);
    p.conn->conn_state = CONN_IDLE;
    release(p.conn);
  }
}

TEST(SessionReg, CloseByDatabaseAndRenameEveryUserSession) {
  ThdScope scope;
  Pair a, b, c;
  for (Pair* p : {&a, &b, &c}) {
    link(p->conn);
    p->conn->login_user_id = 7;
  }
  a.conn->db_id = b.conn->db_id = 2;
  c.conn->db_id = 3;
  alter_user_dbc(2, 7, "RENAMED");
  EXPECT_STREQ(a.conn->login_name, "RENAMED");
  EXPECT_STREQ(b.conn->login_name, "RENAMED");
  EXPECT_STREQ(c.conn->login_name, "");
  int before = conn_num;
  close_all_dbcs_of_db(2);
  EXPECT_FALSE(linked(a.conn));
  EXPECT_FALSE(linked(b.conn));
  EXPECT_TRUE(linked(c.conn));
  EXPECT_EQ(conn_num, before - 2);
  EXPECT_EQ(find_dbc(c.conn->session_id), c.conn);
  release(c.conn);
  EXPECT_EQ(find_dbc(c.conn->session_id), nullptr);
}

TEST(SessionReg, SweepClosesUnfinishedLoginsAndIdleSessions) {
  ThdScope scope;
  int64_t now = sys_time.load();
  struct Row {
    const char* what;
    uint8_t logged_in;
    uint8_t state;
    int64_t idle;
    bool closed;
  };
  const Row rows[] = {
      {"login unfinished after 16 s", 0, CONN_RELEASED, LOGIN_WAIT_S + 1, true},
      {"login unfinished after 15 s", 0, CONN_RELEASED, LOGIN_WAIT_S, false},
      {"idle past max_idle_time", 1, CONN_IDLE, g_max_idle_time + 1, true},
      {"peer gone past max_idle_time", 1, CONN_IDLE_PEER_GONE, g_max_idle_time + 1, true},
      {"busy past max_idle_time", 1, CONN_BUSY, g_max_idle_time + 1, false},
      {"idle within max_idle_time", 1, CONN_IDLE, g_max_idle_time - 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pair p;
    link(p.conn);
    p.conn->logged_in = r.logged_in;
    p.conn->conn_state = r.state;
    p.conn->active_time = now - r.idle;
    clear_dead_dbc();
    EXPECT_EQ(!linked(p.conn), r.closed);
    p.conn->conn_state = CONN_IDLE;
    release(p.conn);
  }
}

TEST(InternalSession, DeliversNothingAndIsNeverCounted) {
  ThdScope scope;
  init_session_mgr();
  int before = conn_num;
  int active = get_act_sess_num();
  Session* s = new_null_dbc();
  EXPECT_EQ(s->send(s, "abc", 3), 3);
  EXPECT_EQ(s->test_in(s), 0);
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_EQ(s->kind, DBC_INTERNAL);
  EXPECT_EQ(s->logged_in, 1);
  ASSERT_NE(s->trans, nullptr);
  EXPECT_EQ(s->trans->iso_level, ISO_READ_COMMITTED);
  s->close(s);
  EXPECT_EQ(conn_num, before);
  EXPECT_EQ(get_act_sess_num(), active);
  EXPECT_EQ(s->link.next, nullptr);
  free_null_dbc(s);
}

TEST(SessionVars, NamesWithoutCaseAndKeyLengths) {
  ThdScope scope;
  init_session_mgr();
  Session* s = new_null_dbc();
  SessionVar* total = create_session_var(s, "Total", 5);
  total->kind = 'S';
  var_write(&total->value, "some text", 9);
  EXPECT_EQ(get_session_var(s, "TOTAL", 5, 'I'), total) << "found whatever its kind";
  EXPECT_EQ(create_session_var(s, "TOTAL", 99), total) << "reset, not added";
  EXPECT_EQ(total->kind, 0);
  EXPECT_FALSE(var_present(&total->value));
  SessionVar* abcd = create_session_var(s, "ABCD", 4);
  SessionVar* abc = create_session_var(s, "abcdef", 3);
  EXPECT_NE(abc, abcd);
  EXPECT_EQ(get_session_var(s, "ABCD", 3, 0), abc);
  EXPECT_EQ(get_session_var(s, "ABCD", 10, 0), abcd);
  EXPECT_EQ(get_session_var(s, "AB", 10, 0), nullptr);
  del_all_session_var(s);
  EXPECT_EQ(get_session_var(s, "TOTAL", 5, 0), nullptr);
  EXPECT_NE(create_session_var(s, "TOTAL", 5), nullptr);
  del_all_session_var(s);
  free_null_dbc(s);
}

// A session's variables hold at most their budget: a value that would pass
// it is refused with 569 and changes nothing; replacing a value gives its
// room back.
TEST(SessionVars, BudgetBoundsWhatASessionKeeps) {
  ThdScope scope;
  init_session_mgr();
  Session* s = new_null_dbc();
  constexpr uint32_t kHalf = static_cast<uint32_t>(SESSION_VARS_BYTES_MAX / 2);
  ASSERT_NE(create_session_var(s, "A", 1, kHalf), nullptr);
  int refused = 0;
  try {
    create_session_var(s, "B", 1, kHalf);
  } catch (const QVEx& e) {
    refused = e.err_no;
  }
  EXPECT_EQ(refused, err::MALLOC_ONCE);
  EXPECT_EQ(get_session_var(s, "B", 1, 0), nullptr) << "nothing added";
  // A's value replaced by a small one: B fits now.
  ASSERT_NE(create_session_var(s, "A", 1, 16), nullptr);
  EXPECT_NE(create_session_var(s, "B", 1, kHalf), nullptr);
  for (int i = 0; i < 4; i++) EXPECT_NE(create_session_var(s, "B", 1, kHalf), nullptr) << "same room reused";
  del_all_session_var(s);
  EXPECT_NE(create_session_var(s, "C", 1, kHalf), nullptr) << "all room back";
  del_all_session_var(s);
  free_null_dbc(s);
}

}  // namespace

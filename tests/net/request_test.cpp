// The request handler and the dispatcher over a socket pair: request-length
// edges, transaction statements, multi-statement requests, refused
// statements that keep the session usable, network failures, SHUTDOWN rights,
// the row stream's cancel check, and the bounded wait for the session's
// transaction held by another thread.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "net/dispatch.h"
#include "net/request.h"
#include "net/session.h"
#include "parser/adm_nodes.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "text/charset.h"
#include "tests/net/net_fixture.h"
#include "tests/support/cells.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/wire.h"

using nettest::Pair;
using nettest::replies;
using nettest::request;
using nettest::tags;

namespace {

std::string msg(int err_no) { return err_info_tab[err_no].msg; }
std::string code_prefix(int err_no) { return "[E" + std::to_string(err_info_tab[err_no].code) + "] "; }

// One request through the handler as a task worker runs it; returns the
// replies. The client's bytes are written from another thread, since a large
// request does not fit the socket's buffer.
std::vector<WireMsg> run(Pair& p, const std::string& bytes) {
  std::thread writer([&] { p.put(bytes); });
  p.conn->conn_state = CONN_BUSY;
  request_handler(p.conn);
  writer.join();
  return replies(p.take());
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interpreter's stacks, as every server thread has them.
    Thd& t = *scope_.thd();
    t.value_stack = mc_alloc0(g_mem, uint64_t(g_func_stack_size) * 24 + 1024);
    t.call_stack = mc_alloc0(g_mem, (uint64_t(g_max_call_level) + 10) * 168);
    ASSERT_NE(p_.conn, nullptr);
    pthread_mutex_lock(&net_mutex);
    link_dbc(p_.conn);
    pthread_mutex_unlock(&net_mutex);
  }
  void TearDown() override {
    if (p_.conn->trans) {
      pthread_mutex_lock(&net_mutex);
      p_.conn->close(p_.conn);
      pthread_mutex_unlock(&net_mutex);
    }
    Thd& t = *scope_.thd();
    mc_free(t.value_stack);
    mc_free(t.call_stack);
    t.value_stack = t.call_stack = nullptr;
  }
  ThdScope scope_;
  Pair p_;
};

AuthChecks grant_all() {
  AuthChecks saved = g_auth_checks;
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  return saved;
}

}  // namespace

TEST_F(RequestTest, RequestLengthEdges) {
  // An empty text comes with its terminating byte and parameter block, which
  // are read: the next request starts in step.
  const std::string len0("\0\0\0\0\0\0\0\0\0", 9);
  const std::string over("\x00\x20\x00\x01", 4);  // 2,097,153
  const std::string negative("\xFF\xFF\xFF\xFF", 4);
  for (const std::string& head : {len0, over, negative}) {
    auto r = run(p_, head);
    ASSERT_EQ(tags(r), "EK");
    EXPECT_EQ(r[0].text, "[E19196] " + std::string("请求长度非法(须为1到2097152字节)"));
    EXPECT_EQ(p_.conn->conn_state, CONN_IDLE);
  }
  std::string sql = "COMMIT";
  sql.resize(2097152, ' ');
  EXPECT_EQ(tags(run(p_, request(sql))), "K") << "exactly 2,097,152 bytes are accepted";
}

TEST_F(RequestTest, TransactionStatementsRunInline) {
  TransCtl* ctl = p_.conn->trans;
  struct Step {
    const char* sql;
    const char* tags;
    bool active_after;
  };
  const Step steps[] = {
      {"BEGIN", "K", true},
      {"SAVEPOINT a", "K", true},
      {"ROLLBACK TO a", "K", true},
      {"ROLLBACK TO nosuch", "WK", true},  // a notice, the transaction stays
      {"COMMIT", "K", false},
      {"BEGIN", "K", true},
      {"ROLLBACK", "K", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    EXPECT_EQ(tags(run(p_, request(s.sql))), s.tags);
    EXPECT_EQ(ctl->active != 0, s.active_after);
    if (ctl->active) {
      EXPECT_EQ(ctl->implicit, 0) << "BEGIN clears the auto-commit flag";
    }
  }
}

TEST_F(RequestTest, MultiStatementRequests) {
  TransCtl* ctl = p_.conn->trans;
  // A failing middle statement (no user is logged in to hold the right):
  // its error ends the request, only the statement is undone, the explicit
  // transaction stays open.
  auto r = run(p_, request("BEGIN; EXPORT DATABASE; COMMIT"));
  ASSERT_EQ(tags(r), "EK");
  EXPECT_EQ(r[0].text, code_prefix(err::NO_AUTH) + msg(err::NO_AUTH));
  EXPECT_TRUE(ctl->active);
  // Statements run one by one, each with the next command number.
  uint32_t cmd = ctl->cmd_no;
  EXPECT_EQ(tags(run(p_, request("SAVEPOINT s1; SAVEPOINT s2; SAVEPOINT s3"))), "K");
  EXPECT_EQ(ctl->cmd_no, cmd + 3);
  EXPECT_EQ(ctl->sp_num, 3);
  // A notice recorded on the way is reported before "K"; the rest still runs.
  r = run(p_, request("ROLLBACK TO nosuch; COMMIT"));
  EXPECT_EQ(tags(r), "WK");
  EXPECT_FALSE(ctl->active);
  // A procedural statement makes the request's statements one block, which
  // fails whole (here no procedural layer runs it).
  r = run(p_, request("BEGIN; NULL; COMMIT"));
  EXPECT_EQ(tags(r), "EK");
}

TEST_F(RequestTest, RefusedStatementsKeepTheSessionUsable) {
  struct Row {
    const char* sql;
    std::string text_prefix;
  };
  const Row rows[] = {
      {"EXPORT DATABASE", code_prefix(err::NO_AUTH)},
      {"SELEC 1", "[E" + std::to_string(err_info_tab[err::PARSE].code)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sql);
    auto r = run(p_, request(row.sql));
    ASSERT_EQ(tags(r), "EK");
    EXPECT_EQ(r[0].text.compare(0, row.text_prefix.size(), row.text_prefix), 0) << r[0].text;
    EXPECT_FALSE(p_.conn->trans->active) << "auto-commit: the failed statement's transaction ended";
    EXPECT_EQ(p_.conn->conn_state, CONN_IDLE);
  }
  EXPECT_EQ(tags(run(p_, request("COMMIT"))), "K");
}

TEST_F(RequestTest, BlockCompileErrorsInTheSessionCharacterSet) {
  p_.conn->client_cset = load_charset("GBK");
  ASSERT_NE(p_.conn->client_cset, nullptr);
  // The main error, then each compile error with its line and column, all in
  // the session's character set.
  auto r = run(p_, request("BEGIN\n  x := 1;\nEND;"));
  ASSERT_EQ(tags(r), "EK");
  EXPECT_EQ(r[0].text,
            "[E19212] \xB4\xFA\xC2\xEB\xB1\xE0\xD2\xEB\xB4\xED\xCE\xF3"
            "\r\n\t[E19156 L2 C3] \xB1\xE4\xC1\xBF" "X\xCE\xB4\xB6\xA8\xD2\xE5");
  // A block that compiles runs.
  EXPECT_EQ(tags(run(p_, request("BEGIN NULL; END;"))), "K");
  p_.conn->client_cset = nullptr;
  EXPECT_EQ(tags(run(p_, request("COMMIT"))), "K");
}

TEST_F(RequestTest, NetworkFailuresCloseWithoutReply) {
  // The client goes away in the middle of the text.
  std::string partial = request("COMMIT").substr(0, 6);
  std::thread writer([&] {
    p_.put(partial);
    ::shutdown(p_.client, SHUT_WR);
  });
  p_.conn->conn_state = CONN_BUSY;
  TcpDBC* conn = p_.conn;
  request_handler(conn);
  writer.join();
  EXPECT_EQ(conn->trans, nullptr) << "released";
  EXPECT_TRUE(p_.take().empty());
  // A parameter block whose head has its top bit set is a protocol error.
  Pair q;
  std::string req = request("COMMIT");
  req[req.size() - 4] = static_cast<char>(0x80);
  q.conn->conn_state = CONN_BUSY;
  auto r = run(q, req);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(q.conn->trans, nullptr);
}

TEST_F(RequestTest, ShutdownNeedsTheSystemDatabaseAndTheRight) {
  struct Row {
    const char* what;
    int db_id;
    bool granted;
    int sessions;  // sessions in the ring
    const char* sql;
    std::string reply;  // "" for a plain "K"
    int exit_state;     // expected, 0 for none
  };
  const Row rows[] = {
      {"outside the system database", 2, true, 1, "SHUTDOWN IMMEDIATE",
       "[E2012] 当前操作必须在系统库中进行", 0},
      {"without the right", 1, false, 1, "SHUTDOWN IMMEDIATE", "[E18012] 权限不够", 0},
      {"other sessions active", 1, true, 2, "SHUTDOWN", code_prefix(err::SESSIONS_ACTIVE), 0},
      {"immediate by an administrator", 1, true, 2, "SHUTDOWN IMMEDIATE", "", 3},
      {"restart", 1, true, 1, "SHUTDOWN RESTART", "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    exit_signal = 0;
    exit_state = 0;
    Pair other;
    if (row.sessions > 1) {
      pthread_mutex_lock(&net_mutex);
      link_dbc(other.conn);
      pthread_mutex_unlock(&net_mutex);
    }
    AuthChecks saved = g_auth_checks;
    if (row.granted) grant_all();
    p_.conn->db_id = row.db_id;
    auto r = run(p_, request(row.sql));
    g_auth_checks = saved;
    if (row.reply.empty()) {
      EXPECT_EQ(tags(r), "K");
    } else {
      ASSERT_EQ(tags(r), "EK");
      EXPECT_EQ(r[0].text.compare(0, row.reply.size(), row.reply), 0) << r[0].text;
    }
    EXPECT_EQ(static_cast<int>(exit_signal), row.exit_state ? 1 : 0);
    EXPECT_EQ(static_cast<int>(exit_state), row.exit_state);
    pthread_mutex_lock(&net_mutex);
    if (other.conn->link.next) other.conn->close(other.conn);
    else delete_tcp_dbc(other.conn);
    pthread_mutex_unlock(&net_mutex);
  }
  exit_signal = 0;
  exit_state = 0;
  p_.conn->db_id = 0;
}

// What other threads see of a running request: its text with the secrets
// masked. The right check of SHUTDOWN runs while the request does.
std::string g_seen;
bool capture_cmd_text(int, int, int, int, int, signed char, int) {
  Thd* thd = curr_thd();
  pthread_mutex_lock(&thd->wait_mutex);
  g_seen = thd->cmd_text ? thd->cmd_text : "";
  pthread_mutex_unlock(&thd->wait_mutex);
  return false;
}

TEST_F(RequestTest, PublishedTextHasSecretsMasked) {
  AuthChecks saved = g_auth_checks;
  g_auth_checks.check_auth = capture_cmd_text;
  p_.conn->db_id = 1;
  const char* sql = "SHUTDOWN IMMEDIATE; ALTER USER u IDENTIFIED BY 'pw12345'";
  auto r = run(p_, request(sql));
  EXPECT_EQ(tags(r), "EK");
  EXPECT_EQ(g_seen, "SHUTDOWN IMMEDIATE; ALTER USER u IDENTIFIED BY *********");
  g_seen.clear();
  Thd* thd = curr_thd();
  thd->dbc = p_.conn;
  thd->db_id = 1;
  EXPECT_FALSE(exec_sql(sql, static_cast<int>(strlen(sql))));
  EXPECT_EQ(g_seen, "SHUTDOWN IMMEDIATE; ALTER USER u IDENTIFIED BY *********");
  EXPECT_EQ(thd->cmd_text, nullptr);
  g_auth_checks = saved;
  thd->dbc = nullptr;
  thd->db_id = 0;
  p_.conn->db_id = 0;
}

TEST_F(RequestTest, DispatcherRefusals) {
  Thd* thd = curr_thd();
  thd->dbc = p_.conn;
  struct Row {
    int tag;
    int fault_level;
    int err;
  };
  const Row rows[] = {
      {399, 0, err::NO_SUPPORT}, {751, 0, err::NO_SUPPORT}, {408, 0, err::NO_SUPPORT},
      {T_CheckPointStmt, 1, err::DEGRADED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    CheckPointStmt node{};
    node.h.tag = static_cast<NodeTag>(row.tag);
    cluster_fault_level = row.fault_level;
    EXPECT_EQ(cells::raised([&] { run_command(reinterpret_cast<Node*>(&node)); }), row.err);
  }
  cluster_fault_level = 0;
  thd->dbc = nullptr;
}

TEST_F(RequestTest, ExecSqlRunsOnlyTheFirstStatement) {
  Thd* thd = curr_thd();
  thd->dbc = p_.conn;
  thd->db_id = 1;
  TransCtl* ctl = thd->curr_trans;
  ctl->implicit = 1;
  AuthChecks saved = g_auth_checks;
  grant_all();
  exit_signal = 0;
  // The second statement would fail with 245.
  EXPECT_TRUE(exec_sql("SHUTDOWN IMMEDIATE; SELECT 1 FROM dual", 38));
  EXPECT_EQ(static_cast<int>(exit_signal), 1);
  g_auth_checks = saved;
  exit_signal = 0;
  exit_state = 0;
  // A failure is recorded, not raised; the auto-commit flag is as before.
  thd->err_no = 0;
  EXPECT_FALSE(exec_sql("SHUTDOWN IMMEDIATE", 18));
  EXPECT_EQ(thd->err_no, err::NO_AUTH);
  EXPECT_EQ(ctl->implicit, 1);
  thd->db_id = 0;
  thd->dbc = nullptr;
}

TEST_F(RequestTest, RowStreamStopsAtTheNextCheckAfterADot) {
  struct Row {
    const char* client_bytes;
    int64_t rows_sent;
  };
  const Row rows[] = {{".", 200}, {"x", 1000}, {"x.", 400}, {"", 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.client_bytes);
    p_.put(row.client_bytes, strlen(row.client_bytes));
    int64_t n = 0;
    while (n < 1000) {
      send_row_tag(p_.conn);
      send_value(p_.conn, nullptr, 0, true);
      if (stream_cancelled(p_.conn, ++n)) break;
    }
    EXPECT_EQ(n, row.rows_sent);
    p_.conn->flush(p_.conn);
    auto r = p_.take();
    EXPECT_EQ(r.size(), static_cast<size_t>(n) * 5);
  }
}

// The next request of a session whose transaction another thread holds:
// a thread that stops at the interrupt lets the request run; one that never
// lets go ends the wait with error 11 and the connection, whose release
// waits, without blocking anyone, until the thread has let go.
TEST_F(RequestTest, RequestWaitsForItsTransactionWithinALimit) {
  ShortBoundLimits limits;
  TcpDBC* conn = p_.conn;
  {
    BoundTask task(conn->trans, true);
    EXPECT_EQ(tags(run(p_, request("COMMIT"))), "K");
    EXPECT_EQ(conn->conn_state, CONN_IDLE);
  }
  TransCtl* ctl = conn->trans;
  BoundTask stuck(ctl, false);
  auto r = run(p_, request("COMMIT"));
  ASSERT_EQ(tags(r), "E");
  EXPECT_EQ(r[0].text, code_prefix(err::CMD_CANCELLED) + msg(err::CMD_CANCELLED));
  EXPECT_EQ(conn->release_held, 1);
  EXPECT_EQ(conn->link.next, nullptr) << "out of the ring";
  char byte;
  EXPECT_EQ(::recv(p_.client, &byte, 1, 0), 0) << "the client sees the end";
  release_held_dbcs();
  EXPECT_EQ(conn->trans, ctl) << "kept while the thread still uses it";
  stuck.let_go();
  release_held_dbcs();
  EXPECT_EQ(conn->trans, nullptr) << "released once it let go";
  EXPECT_EQ(held_dbc_count(), 0);
}

// A kill that gave up waiting left the abort to the session: its next
// request reports the kill and ends the transaction itself.
TEST_F(RequestTest, KillLeftToTheOwnerIsAbortedByIt) {
  TransCtl* ctl = p_.conn->trans;
  EXPECT_EQ(tags(run(p_, request("BEGIN"))), "K");
  ASSERT_TRUE(ctl->active);
  ctl->killed = 1;
  ctl->kill_left = 1;
  auto r = run(p_, request("COMMIT"));
  ASSERT_EQ(tags(r), "EK");
  EXPECT_EQ(r[0].text, code_prefix(err::ABORT) + msg(err::ABORT));
  EXPECT_FALSE(ctl->active);
  EXPECT_EQ(ctl->kill_left, 0);
  EXPECT_EQ(tags(run(p_, request("COMMIT"))), "K") << "the session stays usable";
}

// Rows of the session view read back through the row-image readers: status
// words, NULL transaction columns of a session without a transaction, a
// session inside one, internal sessions left out, the prepared statements
// of the reader's own session cut to their limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/null_dbc.h"
#include "net/session.h"
#include "net/session_view.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/prep_stmt.h"
#include "storage/row_image.h"
#include "tests/net/net_fixture.h"
#include "tests/support/trans_env.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

using nettest::Pair;

namespace {

// Checks the rows that sys_sessions_rows_maker builds: connections get known fields, the maker
// fills a row vector, and single columns are read back by number. num and text decode a column,
// while Rows owns the memory the maker works with. Connections enter and leave the ring through
// link and close_conn, which hold net_mutex for the change. Each test closes the connections it
// linked, because the row counts expect no other session in the ring.
template <class T>
T num(SRow* r, int col) {
  int len = 0;
  uint8_t* p = srow_col(r, col, len);
  EXPECT_EQ(len, static_cast<int>(sizeof(T))) << "column " << col;
  T v{};
  memcpy(&v, p, sizeof v);
  return v;
}

// The length comes from srow_col and not from a terminator, so a comparison covers exactly the
// bytes the column holds.
std::string text(SRow* r, int col) {
  int len = 0;
  uint8_t* p = srow_col(r, col, len);
  return std::string(reinterpret_cast<char*>(p), static_cast<size_t>(len));
}

// Must outlive every SRow pointer taken from it, as the maker is given its memory head.
struct Rows {
  LinkMem mem;
  XVector<SRow*> rows;
  Rows() { init_link_mem(&mem, false, nullptr); }
  ~Rows() {
    // The vector is emptied first, so it keeps no row pointers once the memory behind the maker's
    // rows is cleared.
    rows.clear();
    mem.head.clear(&mem.head);
  }
};

void link(TcpDBC* c) {
  pthread_mutex_lock(&net_mutex);
  link_dbc(c);
  pthread_mutex_unlock(&net_mutex);
}

void close_conn(TcpDBC* c) {
  pthread_mutex_lock(&net_mutex);
  c->close(c);
  pthread_mutex_unlock(&net_mutex);
}

TEST(SessionView, OneRowPerSessionOfTheRing) {
  ThdScope scope;
  Pair idle, in_trans;
  Session* internal = new_null_dbc();
  for (Pair* p : {&idle, &in_trans}) {
    link(p->conn);
    p->conn->logged_in = 1;
    p->conn->conn_state = CONN_IDLE;
    p->conn->login_user_id = 7;
    snprintf(p->conn->login_name, sizeof p->conn->login_name, "ANN");
    p->conn->login_time = 1000;
  }
  in_trans.conn->alive = 0;
  // begin_trans names no session and works on the transaction control bound to the thread. The
  // connection's control is therefore bound just for the call, and the test's own one is put back
  // before the view is read.
  bind_trans(in_trans.conn->trans);
  begin_trans(false);
  bind_trans(scope.trans());
  Rows r;
  sys_sessions_rows_maker(&r.mem.head, r.rows);
  ASSERT_EQ(r.rows.count, 2) << "the internal session is not in the ring";
  struct Want {
    TcpDBC* conn;
    int32_t status;
    bool has_trans;
  };
  // Listed in the order the sessions were linked, since rows are matched by index. Both
  // connections are CONN_IDLE; the second differs in alive being 0 and in its open transaction.
  const Want wants[] = {{idle.conn, 112, false}, {in_trans.conn, 102, true}};
  for (int i = 0; i < 2; ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(w.status);
    SRow* row = r.rows[i];
    EXPECT_EQ(srow_col_num(row), SYS_SESSIONS_COLS);
    EXPECT_EQ(num<int32_t>(row, 1), w.conn->session_id);
    EXPECT_EQ(num<int32_t>(row, 2), 7);
    EXPECT_EQ(text(row, 3), "10.0.0.5");
    EXPECT_EQ(text(row, 4), "ANN");
    EXPECT_FALSE(srow_is_null(row, 6)) << "unknown database: empty name, not NULL";
    // The login time is shown a million times finer than it is stored: 1000 becomes 1000000000.
    EXPECT_EQ(num<int64_t>(row, 7), int64_t{1000} * 1000000);
    EXPECT_EQ(num<int32_t>(row, 9), w.status);
    EXPECT_EQ(srow_is_null(row, 10), !w.has_trans);
    EXPECT_EQ(srow_is_null(row, 14), !w.has_trans);
    if (w.has_trans) {
      EXPECT_EQ(num<int64_t>(row, 10), static_cast<int64_t>(w.conn->trans->id));
    }
    EXPECT_FALSE(srow_is_null(row, 11)) << "command number";
    // Expected for both sessions: the idle one has a transaction control with an isolation level
    // too, although its transaction columns are NULL.
    EXPECT_EQ(num<int32_t>(row, 13), w.conn->trans->iso_level);
    EXPECT_TRUE(srow_is_null(row, 18)) << "no prepared statements";
  }
  bind_trans(in_trans.conn->trans);
  abort_trans(in_trans.conn->trans);
  bind_trans(scope.trans());
  close_conn(idle.conn);
  close_conn(in_trans.conn);
  // The internal session still exists here, so zero rows shows both that closing took the two
  // connections out and that it was never listed.
  Rows none;
  sys_sessions_rows_maker(&none.mem.head, none.rows);
  EXPECT_EQ(none.rows.count, 0);
  internal->close(internal);
  free_null_dbc(internal);
}

TEST(SessionView, SqlColumnCutsLongTextsAndLongLists) {
  ThdScope scope;
  Pair self, other;
  for (Pair* p : {&self, &other}) link(p->conn);
  // A text cut inside a two-byte character keeps the character out; the
  // list stops after the statement that takes it past 16384 bytes.
  std::string split = std::string(4095, 'a') + "\xC3\xA9zz";
  std::string longer(5000, 'b');
  struct Stmt {
    const char* name;
    std::string text;
  } stmts[] = {{"P1", split}, {"P2", longer}, {"P3", longer}, {"P4", longer}, {"P5", longer}};
  // Sized once and not grown afterwards, because both connections' lists keep pointers to these
  // elements. The records in turn borrow the names and texts of stmts.
  std::vector<PrepStmt> recs(std::size(stmts));
  for (size_t i = 0; i < recs.size(); i++) {
    recs[i].name = const_cast<char*>(stmts[i].name);
    recs[i].text = stmts[i].text.data();
    self.conn->prepares = mc_lappend(g_mem, self.conn->prepares, &recs[i]);
    other.conn->prepares = mc_lappend(g_mem, other.conn->prepares, &recs[i]);
  }
  // The maker tells the reader's own session by the thread's dbc, so self is put there for this
  // one call. It is restored ahead of the ASSERT, which would otherwise leave the test with the
  // thread still pointing at self.
  DBC* saved = scope.thd()->dbc;
  scope.thd()->dbc = self.conn;
  Rows r;
  sys_sessions_rows_maker(&r.mem.head, r.rows);
  scope.thd()->dbc = saved;
  ASSERT_EQ(r.rows.count, 2);
  std::string cut = std::string(4096, 'b') + "...\n";
  // P1 stops at 4095 bytes, as byte 4096 would be the first half of the two-byte character. Its
  // entry takes 3 + 4095 + 4 = 4102 bytes and each later one 4103. The sum is 12308 after P3 and
  // 16411 after P4, which passes 16384, so P5 is replaced by the closing dots.
  std::string want = "P1:" + std::string(4095, 'a') + "...\n" + "P2:" + cut + "P3:" + cut + "P4:" + cut + "......";
  EXPECT_EQ(text(r.rows[0], 18), want);
  EXPECT_TRUE(srow_is_null(r.rows[1], 18)) << "another session's statements need the administrator right";
  for (Pair* p : {&self, &other}) {
    // The lists are emptied before the close, so no connection is closed while it still points at
    // these local records.
    for (PrepStmt& rec : recs) p->conn->prepares = lremove(&rec, p->conn->prepares);
    close_conn(p->conn);
  }
}

}  // namespace

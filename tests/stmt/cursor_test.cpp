// Cursor objects over table rows: names, the window of OFFSET and LIMIT
// stepped row by row, the end that stays the end, finding by name under the catalog case rule, the session's lists and
// the use count of a shared plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/thd.h"
#include "parser/pl_nodes.h"
#include "stmt/cursor_stmt.h"
#include "stmt/dml_select.h"
#include "stmt/qv_cursor.h"
#include "stmt/qv_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "types/qvvar.h"

namespace {

// Runs cursors over a ten-row table T, column A holding 1 to 10, and checks both the rows they
// return and the bookkeeping they leave in a session. The fixture puts its own DBC on the current
// thread, so fetch results and cursor counts land where the tests can read them. The first tests
// build plans by hand and pass them to create_cursor; later ones start from SELECT text or from a
// DECLARE statement. From there the order is create, open, fetch, close. Cursors made from a plan
// or a text are in no session list until adopt puts them there.
constexpr int32_t kT = 6501;

class CursorTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // tested here before its tables are used.
    if (HasFatalFailure()) return;
    run_as_internal_user();
    tabrows::TableRow d;
    d.id = kT;
    d.name = "T";
    d.record_num = 10;
    d.cols = {{"A"}};
    write_table(d);
    Table* t = open_table(1, kT, LOCK_IX);
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 10; i++) {
      std::vector<QVVar> cs = {cells::int_cell(i)};
      insert_table_row(t, cells::record_of(cs), 0);
    }
    end_command();
    // The rows are inserted in one command and the cursors read them in the next.
    begin_command(false);
    saved_ = curr_thd()->dbc;
    session.kind = DBC_INTERNAL;
    curr_thd()->dbc = &session;
  }
  void TearDown() override {
    // Cursors still in the session's list are closed while the session is the thread's DBC and
    // before the base class takes the tables down.
    close_all_cursor(&session);
    curr_thd()->dbc = saved_;
    TableRowsTest::TearDown();
  }

  // A plan held once, as the procedural runtime holds its cached plans.
  static DMLNode* plan_of(const char* sql) {
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
    DMLNode* p = plan(curr_mem(), parse_select(nullptr, s, QMODE_DIRECT, nullptr));
    // The count stands for the cursor about to take the plan; closing a cursor takes one off, and
    // the last use frees the plan.
    p->use_count = 1;
    return p;
  }
  // The first column of each row up to the end.
  static std::vector<int32_t> fetch_all(Cursor* c) {
    std::vector<int32_t> got;
    while (cursor_next(c, true)) got.push_back(cells::get<int32_t>(*var_deref(&c->row[0])));
    return got;
  }
  // The list and cursor_num must change together: find_cursor relies on the first, and closing
  // through the session lowers the second.
  void adopt(Cursor* c) {
    session.cursors = lappend(session.cursors, c);
    session.cursor_num++;
  }

  // GoogleTest builds a new fixture object per test, so lists, counts and row results start at
  // zero each time.
  DBC session{};
  DBC* saved_ = nullptr;
};

// Over the rows 1 to 10, OFFSET 2 passes 1 and 2 and LIMIT 3 then gives 3, 4, 5. An OFFSET of 20
// runs beyond the table and ends like LIMIT 0: no row and no error.
TEST_F(CursorTest, RowsAreSteppedThroughTheSelectsWindow) {
  struct Case {
    const char* sql;
    std::vector<int32_t> rows;
  } cases[] = {
      {"SELECT a FROM t LIMIT 3 OFFSET 2", {3, 4, 5}},
      {"SELECT a FROM t WHERE a > 8", {9, 10}},
      {"SELECT a FROM t LIMIT 0", {}},
      {"SELECT a FROM t LIMIT 5 OFFSET 20", {}},
  };
  for (const Case& c : cases) {
    Cursor* cur = nullptr;
    ASSERT_EQ(cells::raised([&] { cur = create_cursor("C", plan_of(c.sql)); }), 0) << c.sql;
    ASSERT_EQ(cells::raised([&] { open_cursor(cur); }), 0) << c.sql;
    EXPECT_EQ(cur->found, CUR_NOT_FETCHED);
    std::vector<int32_t> got;
    ASSERT_EQ(cells::raised([&] { got = fetch_all(cur); }), 0) << c.sql;
    EXPECT_EQ(got, c.rows) << c.sql;
    EXPECT_EQ(cur->found, CUR_NOT_FOUND) << c.sql;
    EXPECT_TRUE(cur->state & CUR_END) << c.sql;
    // The call that meets the end is not counted, so fetched equals the number of rows returned.
    EXPECT_EQ(cur->fetched, static_cast<int32_t>(c.rows.size())) << c.sql;
    EXPECT_EQ(session.row_found, 0) << c.sql;
    // The end stays the end.
    EXPECT_FALSE(cursor_next(cur, false)) << c.sql;
    // No session is passed because the cursor was never adopted.
    close_cursor(nullptr, cur);
  }
}

TEST_F(CursorTest, TheSessionSeesTheLastFetch) {
  Cursor* c = create_cursor("C", plan_of("SELECT a FROM t"));
  open_cursor(c);
  EXPECT_EQ(session.cursor_used, 1);
  ASSERT_TRUE(cursor_next(c, false));
  ASSERT_TRUE(cursor_next(c, false));
  EXPECT_EQ(session.row_count, 2);
  EXPECT_EQ(session.row_found, 1);
  EXPECT_EQ(curr_thd()->cur_mem, curr_mem());
  close_cursor(nullptr, c);
}

TEST_F(CursorTest, UnnamedCursorsAreNumberedInHexadecimal) {
  std::vector<Cursor*> made;
  for (int i = 0; i < 16; i++) made.push_back(create_cursor(nullptr, plan_of("SELECT a FROM t LIMIT 1")));
  // The starting number is read from the first name, since cursors created earlier in the process
  // may have moved the counter on.
  unsigned first = 0;
  ASSERT_EQ(sscanf(made[0]->name, "CurN%x", &first), 1) << made[0]->name;
  // Sixteen consecutive numbers pass through every last hex digit, so a decimal format could not
  // match them all.
  for (int i = 0; i < 16; i++) {
    char want[24];
    snprintf(want, sizeof want, "CurN%x", first + static_cast<unsigned>(i));
    EXPECT_STREQ(made[static_cast<size_t>(i)]->name, want);
  }
  // Only a count starting at 1 makes the sixteenth name 16, which is 10 in hexadecimal.
  if (first == 1) {
    EXPECT_STREQ(made[15]->name, "CurN10");
  }
  for (Cursor* c : made) close_cursor(nullptr, c);
}

// With caps on, "C1" finds the newer "c1"; with it off, each spelling finds its own cursor.
// Folding does not join "Ä" and "ä", a prefix such as "C" is no match, and a null name finds
// nothing.
TEST_F(CursorTest, FindingByNameFollowsTheCatalogCaseRule) {
  adopt(create_cursor("C1", plan_of("SELECT a FROM t LIMIT 1")));
  adopt(create_cursor("c1", plan_of("SELECT a FROM t LIMIT 1")));
  adopt(create_cursor("Ä", plan_of("SELECT a FROM t LIMIT 1")));
  bool saved = g_cata_caps;
  struct Case {
    bool caps;
    const char* name;
    const char* found;  // null: none
  } cases[] = {
      // Folded, both match: the name means the newest.
      {true, "c1", "c1"}, {true, "C1", "c1"}, {false, "c1", "c1"}, {false, "C1", "C1"}, {true, "ä", nullptr},
      {true, "C", nullptr}, {true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    g_cata_caps = c.caps;
    Cursor* got = find_cursor(&session, c.name);
    std::string want = c.found ? c.found : "(none)";
    EXPECT_EQ(got ? std::string(got->name) : "(none)", want) << (c.name ? c.name : "(null)") << " " << c.caps;
  }
  g_cata_caps = saved;
}

// Three cursors are adopted and P is also put on the procedure list. Closing that list takes P out
// of both and leaves 2, closing A leaves 1, and close_all_cursor clears B from both lists.
TEST_F(CursorTest, ClosingEmptiesTheSessionsLists) {
  for (const char* n : {"A", "B", "P"}) adopt(create_cursor(n, plan_of("SELECT a FROM t")));
  Cursor* p = find_cursor(&session, "P");
  open_cursor(p);
  session.proc_cursors = lappend(session.proc_cursors, p);
  close_proc_cursors(&session);
  EXPECT_EQ(session.cursor_num, 2);
  EXPECT_EQ(find_cursor(&session, "P"), nullptr);
  EXPECT_EQ(session.proc_cursors, nullptr);
  close_cursor(&session, find_cursor(&session, "A"));
  EXPECT_EQ(session.cursor_num, 1);
  Cursor* b = find_cursor(&session, "B");
  open_cursor(b);
  session.proc_cursors = lappend(session.proc_cursors, b);
  close_all_cursor(&session);
  EXPECT_EQ(session.cursor_num, 0);
  EXPECT_EQ(session.cursors, nullptr);
  EXPECT_EQ(session.proc_cursors, nullptr);
  close_proc_cursors(&session);  // finds nothing left
}

TEST_F(CursorTest, ASharedPlanLivesWhileAnotherHolderKeepsIt) {
  DMLNode* p = plan_of("SELECT a FROM t LIMIT 2");
  p->use_count = 2;  // the cursor's use and a prepared statement's
  Cursor* c = create_cursor(nullptr, p);
  open_cursor(c);
  EXPECT_EQ(fetch_all(c), (std::vector<int32_t>{1, 2}));
  close_cursor(nullptr, c);
  EXPECT_EQ(p->use_count, 1);
  // The last holder's cursor frees it (ASan reports a leak otherwise).
  Cursor* last = create_cursor(nullptr, p);
  // This cursor was never opened; closing it must still give up its use of the plan.
  close_cursor(nullptr, last);
}

TEST_F(CursorTest, ATextBecomesACursorOfItsOwnForAReaderOfItsTables) {
  for (const char* blank : {"", "  ;"}) {
    // A non-null start value shows that create_cursor really returned null for the blank text.
    Cursor* none = reinterpret_cast<Cursor*>(1);
    EXPECT_EQ(cells::raised([&] { none = create_cursor("E", blank); }), 0) << "[" << blank << "]";
    EXPECT_EQ(none, nullptr);
  }
  int32_t saved = curr_thd()->user_id;
  // The table's owner reads it; a user without the read right is refused.
  curr_thd()->user_id = 0;
  EXPECT_EQ(cells::raised([&] { create_cursor("T", "SELECT a FROM t"); }), err::NO_AUTH);
  curr_thd()->user_id = 1;
  Cursor* c = nullptr;
  ASSERT_EQ(cells::raised([&] { c = create_cursor("T", "SELECT a FROM t WHERE a <= 3"); }), 0);
  curr_thd()->user_id = saved;
  ASSERT_NE(c, nullptr);
  // The plan was made from the text for this cursor alone, so there is no shared one to count.
  EXPECT_EQ(c->shared_plan, nullptr);
  open_cursor(c);
  EXPECT_EQ(fetch_all(c), (std::vector<int32_t>{1, 2, 3}));
  close_cursor(nullptr, c);
}

// DECLARE as a statement: the session's names, its cursor quota and the read
// right of the user declaring.
class DeclareTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    saved_writers_ = g_result_writers;
    // An empty writer takes the place of the one that describes result columns, as these tests
    // have no client to receive them.
    g_result_writers.field_descri = [](DBC*, const Target*, int) {};
    // With -1 the quota refuses nothing; the quota test sets a real limit itself.
    session.cursor_quota = -1;
  }
  void TearDown() override {
    g_result_writers = saved_writers_;
    CursorTest::TearDown();
  }
  // Returns 0 or the number of the error raised. Each DECLARE runs in a command of its own.
  static int declare(const char* sql) {
    return cells::raised([&] {
      begin_command(true);
      create_cursor(reinterpret_cast<CursorDef*>(lfirst(parse_fragment(sql, 0))));
    });
  }
  ResultWriters saved_writers_{};
};

// Quoted names keep their case, so "CA" collides with "Ca" only while caps is on. With two cursors
// held and a quota of 2, c3 is refused; closing "Ca" brings the count to 1 and the same DECLARE
// passes.
TEST_F(DeclareTest, NamesFollowTheCaseRuleAndTheQuotaCounts) {
  bool saved = g_cata_caps;
  g_cata_caps = true;
  ASSERT_EQ(declare("DECLARE \"Ca\" CURSOR FOR SELECT a FROM t"), 0);
  EXPECT_EQ(declare("DECLARE \"CA\" CURSOR FOR SELECT a FROM t"), err::CURSOR_EXIST);
  g_cata_caps = false;
  EXPECT_EQ(declare("DECLARE \"CA\" CURSOR FOR SELECT a FROM t"), 0);
  g_cata_caps = saved;
  EXPECT_EQ(session.cursor_num, 2);
  session.cursor_quota = 2;
  EXPECT_EQ(declare("DECLARE c3 CURSOR FOR SELECT a FROM t"), err::CURSOR_QUOTA);
  close_cursor(&session, "Ca");
  close_cursor(&session, "no_such");  // silent
  EXPECT_EQ(session.cursor_num, 1);
  EXPECT_EQ(declare("DECLARE c3 CURSOR FOR SELECT a FROM t"), 0);
  EXPECT_EQ(session.cursor_num, 2);
}

TEST_F(DeclareTest, DeclaringNeedsTheReadRight) {
  int32_t saved = curr_thd()->user_id;
  curr_thd()->user_id = 0;
  int err = declare("DECLARE c CURSOR FOR SELECT a FROM t");
  curr_thd()->user_id = saved;
  // The local err does not hide the namespace, because a name before :: is looked up only among
  // namespaces, types and templates.
  EXPECT_EQ(err, err::NO_AUTH);
  EXPECT_EQ(session.cursor_num, 0);
  // An unquoted name is stored in upper case, hence "C" for the declared c.
  EXPECT_EQ(find_cursor(&session, "C"), nullptr);
}

// Both statements ask for FOR UPDATE; a row of the grouped one stands for a whole group, not for
// one table row that could be updated.
TEST_F(DeclareTest, AGroupedForUpdateCursorIsNotUpdatable) {
  ASSERT_EQ(declare("DECLARE u CURSOR FOR SELECT a FROM t FOR UPDATE"), 0);
  ASSERT_EQ(declare("DECLARE g CURSOR FOR SELECT a, COUNT(*) FROM t GROUP BY a FOR UPDATE"), 0);
  EXPECT_EQ(find_cursor(&session, "U")->updatable, 1);
  EXPECT_EQ(find_cursor(&session, "G")->updatable, 0);
}

}  // namespace

// The rights a statement needs: one table of (rights held, statement,
// outcome), each checked directly and through the collected tree, and the
// collection refusing objects of another database.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "parser/dml_nodes.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "query/qv_auth.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"
#include "types/auth_check.h"

namespace {

constexpr int32_t kT = 6501, kU = 6502;
constexpr int32_t kUser = 200;

// Rights held by kUser: (action, object, object type); object 0 is
// database-wide.
std::set<std::tuple<int, int, int>> g_held;

bool held(int, int user, int obj, int, int, signed char kind, int action) {
  if (user == 1) return obj == 0;  // the administrator holds every database-wide right
  return g_held.count({action, obj, obj == 0 ? 0 : kind}) != 0;
}

class AuthTest : public tabrows::TableRowsTest {
 protected:
  AuthTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}, {"C"}});
    table(kU, "U", {{"D"}});
    saved_ = g_auth_checks;
    g_auth_checks.check_auth = held;
    saved_user_ = curr_thd()->user_id;
  }
  void TearDown() override {
    g_auth_checks = saved_;
    curr_thd()->user_id = saved_user_;
    g_held.clear();
    TableRowsTest::TearDown();
  }
  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  // "r:T" read on T, "u:T.B" UPDATE on column B, "d:DB" DELETE database-wide;
  // actions r, i, u, d.
  static void grant(const std::string& rights) {
    g_held.clear();
    std::istringstream in(rights);
    std::string w;
    while (in >> w) {
      int action = std::string("riud").find(w[0]);
      std::string obj = w.substr(2);
      if (obj == "DB") {
        g_held.insert({action, 0, 0});
        continue;
      }
      int id = obj[0] == 'T' ? kT : kU;
      if (obj.size() == 1) {
        g_held.insert({action, id, OBJ_TABLE});
      } else {
        int col = obj[2] == 'D' ? 0 : obj[2] - 'A';
        g_held.insert({action, id * 1024 + col, OBJ_FIELD});
      }
    }
  }

  static Query* analyse(const char* sql) {
    Node* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    switch (n->tag) {
      case T_InsertStmt:
        return parse_insert(reinterpret_cast<InsertStmt*>(n), QMODE_DIRECT, nullptr);
      case T_UpdateStmt:
        return parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr);
      case T_DeleteStmt:
        return parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr);
      default:
        return parse_select(nullptr, reinterpret_cast<SelectStmt*>(n), QMODE_DIRECT, nullptr);
    }
  }

  AuthChecks saved_{};
  int32_t saved_user_ = 0;
};

TEST_F(AuthTest, RightsByStatement) {
  struct Case {
    int user;
    const char* rights;
    const char* sql;
    bool passes;
  };
  const Case cases[] = {
      // Column rights stand in for the table's; every column read counts.
      {kUser, "r:T.A r:T.B", "SELECT a, b FROM t", true},
      {kUser, "r:T.A r:T.B", "SELECT a, c FROM t", false},
      {kUser, "r:T.A r:T.B", "SELECT a FROM t WHERE c = 1", false},
      {kUser, "r:T.A r:T.B", "SELECT a FROM t ORDER BY c", false},
      {kUser, "r:T.A", "SELECT COUNT(*) FROM t", false},
      {kUser, "r:T", "SELECT a, c FROM t WHERE b = 1", true},
      {kUser, "r:DB", "SELECT a, d FROM t, u", true},
      {kUser, "r:T", "SELECT a, d FROM t, u", false},
      // Wrapping a column in a FROM subquery or a join hides nothing.
      {kUser, "r:T.A", "SELECT x FROM (SELECT a + c AS x FROM t) s", false},
      {kUser, "r:T.A r:T.C", "SELECT x FROM (SELECT a + c AS x FROM t) s", true},
      {kUser, "r:T.A r:U", "SELECT t.a FROM t JOIN u ON t.c = u.d", false},
      {kUser, "r:T.A r:T.C r:U", "SELECT t.a FROM t JOIN u ON t.c = u.d", true},
      // Subqueries read too.
      {kUser, "r:T", "SELECT a FROM t WHERE b IN (SELECT d FROM u)", false},
      {kUser, "r:T r:U.D", "SELECT a FROM t WHERE b IN (SELECT d FROM u)", true},
      // UPDATE: the assigned columns, and what WHERE and SET values read.
      {kUser, "u:T.A", "UPDATE t SET a = 1", true},
      {kUser, "u:T.A", "UPDATE t SET b = 1", false},
      {kUser, "u:T.A", "UPDATE t SET a = 1 WHERE b = 2", false},
      {kUser, "u:T.A r:T.B", "UPDATE t SET a = 1 WHERE b = 2", true},
      {kUser, "u:T", "UPDATE t SET a = c + 1", false},
      {kUser, "u:DB r:T", "UPDATE t SET a = c + 1", true},
      {kUser, "r:T", "UPDATE t SET a = 1", false},
      // DELETE: never on read rights alone; its WHERE reads.
      {kUser, "d:T", "DELETE FROM t", true},
      {kUser, "r:T r:DB", "DELETE FROM t", false},
      {kUser, "d:T", "DELETE FROM t WHERE a = 1", false},
      {kUser, "d:T r:T.A", "DELETE FROM t WHERE a = 1", true},
      // INSERT: the table's right, and the source query's reads.
      {kUser, "i:T", "INSERT INTO t VALUES (1, 2, 3)", true},
      {kUser, "r:T", "INSERT INTO t VALUES (1, 2, 3)", false},
      {kUser, "i:T", "INSERT INTO t SELECT d, d, d FROM u", false},
      {kUser, "i:T r:U.D", "INSERT INTO t SELECT d, d, d FROM u", true},
      // The administrator holds every database-wide right.
      {1, "", "SELECT a, d FROM t, u WHERE b = d", true},
      {1, "", "UPDATE t SET a = b", true},
      {1, "", "DELETE FROM t WHERE a = 1", true},
      {1, "", "INSERT INTO t SELECT d, d, d FROM u", true},
  };
  Thd* thd = curr_thd();
  for (const Case& c : cases) {
    grant(c.rights);
    thd->user_id = c.user;
    Query* q = analyse(c.sql);
    int err = cells::raised([&] { check_access_auth(q); });
    EXPECT_EQ(err, c.passes ? 0 : err::NO_AUTH) << c.rights << " | " << c.sql;
    // The collected tree, re-checked later, gives the same answer.
    AuthChk* tree = collect_access_auth(curr_mem(), q);
    EXPECT_EQ(check_auth_tree(tree, thd->db_id, c.user), c.passes) << c.rights << " | " << c.sql;
  }
}

TEST_F(AuthTest, TreeShape) {
  // SELECT a FROM t: all of nothing but one column right, whose alternatives
  // are the table's right and the database-wide one.
  Query* q = analyse("SELECT a FROM t");
  AuthChk* t = collect_access_auth(curr_mem(), q);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->action, AUTH_EITHER);
  EXPECT_EQ(t->right->obj_id, kT * 1024);
  EXPECT_EQ(t->right->obj_type, OBJ_FIELD);
  ASSERT_EQ(t->left->action, AUTH_EITHER);
  EXPECT_EQ(t->left->left->obj_id, 0);
  EXPECT_EQ(t->left->right->obj_id, kT);
  EXPECT_EQ(t->left->right->obj_type, OBJ_TABLE);
  // DELETE with a WHERE: the delete right and the read joined by all-of.
  AuthChk* d = collect_access_auth(curr_mem(), analyse("DELETE FROM t WHERE b = 1"));
  ASSERT_EQ(d->action, AUTH_ALL_OF);
  EXPECT_EQ(d->left->right->action, 3);
  EXPECT_EQ(d->right->right->obj_id, kT * 1024 + 1);
}

TEST_F(AuthTest, ObjectsOfAnotherDatabaseCannotBeCollected) {
  Query* q = analyse("SELECT a FROM t");
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  thd->db_id = db + 1;
  EXPECT_EQ(cells::raised([&] { collect_access_auth(curr_mem(), q); }), err::AUTH_OTHER_DB);
  // The direct check of a running statement is not refused for it.
  EXPECT_EQ(cells::raised([&] { collect_access_auth(curr_mem(), q, false); }), 0);
  thd->db_id = db;
}

}  // namespace

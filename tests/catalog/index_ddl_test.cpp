// Index catalog changes: CREATE INDEX statements turned into key elements,
// the SYS_INDEXES row of a new index and its updates, and the drops by
// name, by key text and by descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/parse.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "storage/gstore.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "tests/support/cells.h"

namespace {

// Exercises the index DDL of the catalog against one table row, T with id 7001, written and
// committed before the test body runs. Statement text goes through the parser to form_index, which
// fills a descriptor; the descriptor's key text then goes into a SYS_INDEXES row, from which a
// later table open builds the index again. The remaining tests change or drop such rows and look
// at three places that must agree: the open table descriptor, the row, and the thread's list of
// stores waiting to be dropped. Helpers read the rows by scan, and next_trans commits between
// steps.
class IndexDdl : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    tabrows::TableRow d;
    d.id = 7001;
    d.name = "T";
    // The position in this list is the field number, so A is 0 and B is 1. The CHAR columns differ
    // in scale so that two 512s and two 600s fall on different sides of the key length limit.
    d.cols = {{.name = "A"},
              {.name = "B"},
              {.name = "C1", .type = "CHAR", .scale = 600},
              {.name = "C2", .type = "CHAR", .scale = 600},
              {.name = "D1", .type = "CHAR", .scale = 512},
              {.name = "D2", .type = "CHAR", .scale = 512},
              {.name = "P", .type = "POINT"},
              {.name = "L", .type = "CLOB"}};
    write_table(d);
    // Commits the table row, so that the test starts in a transaction of its own.
    next_trans();
    saved_auth_ = g_auth_checks;
    // Grants every right, which keeps privilege errors out of the codes the tests compare.
    // TearDown puts the saved hooks back because g_auth_checks is shared by the whole process.
    g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  }
  void TearDown() override {
    g_auth_checks = saved_auth_;
    TableRowsTest::TearDown();
  }
  AuthChecks saved_auth_{};
  // The command is closed before its transaction commits, and a new pair is opened at once, so
  // callers have a running command when this returns.
  void next_trans() {
    end_command();
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
  }
  Table* table() { return open_table(1, "T", LOCK_IS, 1000); }
  static IndexStmt* stmt_of(const std::string& sql) {
    return static_cast<IndexStmt*>(lfirst(parse_str(sql.c_str(), false, DIALECT_PSQL)));
  }
  // A descriptor for the statement's elements, as CREATE INDEX allocates it.
  static Index* new_desc(Table* t, IndexStmt* s, int32_t id, const char* name) {
    int n = length(s->params);
    auto* x = static_cast<Index*>(mc_alloc0(t->mem, sizeof(Index) + sizeof(IdxKey) * n));
    x->field_num = n;
    x->db_id = 1;
    x->table_id = t->obj_id;
    x->index_id = id;
    x->index_name = const_cast<char*>(name);
    x->mem = t->mem;
    return x;
  }
  // Counts the rows whose column equals id; a scan that can't begin counts as zero.
  int rows(int table, const char* column, int32_t id) {
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[table], column, &key.v, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
  bool index_bool(int32_t id, const char* column) {
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[kSysIndexes], "INDEX_ID", &key.v, false));
    EXPECT_TRUE(s->begin() && s->next());
    return get_field_bool(s.get(), column);
  }
  // Searches the filled part of the current thread's drop list. A hit means the store is marked
  // for removal, not that it is gone.
  static bool queued(uint32_t store) {
    Thd* thd = curr_thd();
    return std::find(thd->gsto_drops, thd->gsto_drops + thd->gsto_drop_num, store) !=
           thd->gsto_drops + thd->gsto_drop_num;
  }
};

TEST_F(IndexDdl, KindsAndKeyRules) {
  Table* t = table();
  ASSERT_NE(t, nullptr);
  // On the key length: D1 with D2 (512 + 512 = 1024) is accepted, adding A is refused, and so is
  // C1 with C2 (600 + 600 = 1200). C1 with UPPER(C1) passes, so a function over a column is no
  // duplicate of that column.
  struct Case {
    const char* keys;
    const char* kind;  // null: DEFAULT
    int err;
    int32_t index_type;
    const char* stored;  // KEYS printed back
  } cases[] = {
      {"A", "btree", 0, IDX_BTREE, "\"A\""},
      {"A DESC, B", "Bitmap", 0, IDX_BITMAP, "\"A\" DESC,\"B\""},
      {"L", "full_text", err::PARSE, IDX_FULLTEXT, nullptr},
      {"L", "FullText", err::PARSE, IDX_FULLTEXT, nullptr},
      {"A", "HASH", err::NO_SUPPORT_IDX, 0, nullptr},
      {"P", nullptr, 0, IDX_RTREE, "\"P\""},
      {"A", nullptr, 0, IDX_BTREE, "\"A\""},
      {"Z", nullptr, err::FIELD_NO_EXIST, 0, nullptr},
      {"A", "RTREE", err::TYPE_CANT_RT, 0, nullptr},
      {"P, A", "RTREE", err::RT_ONE_FIELD, 0, nullptr},
      {"UPPER(C1)", "RTREE", err::RT_FUNC_KEY, 0, nullptr},
      {"A", "FULLTEXT", err::TYPE_CANT_FT, 0, nullptr},
      {"C1, D1", "FULLTEXT", err::TANTO_FT_FIELD, 0, nullptr},
      {"UPPER(C1)", "FULLTEXT", err::FT_FUNC_KEY, 0, nullptr},
      {"A, B, A", "BTREE", err::DUP_FIELD_NAME, 0, nullptr},
      {"C1, UPPER(C1)", "BTREE", 0, IDX_BTREE, "\"C1\",UPPER(\"C1\")"},
      {"C1, C2", "BTREE", err::IDX_KEY_LEN, 0, nullptr},
      {"D1, D2", "BTREE", 0, IDX_BTREE, "\"D1\",\"D2\""},
      {"D1, D2, A", "BTREE", err::IDX_KEY_LEN, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("CREATE INDEX I ON T(") + c.keys + ")";
    // Without the clause the kind follows the column type: the POINT column P gives an R-tree and
    // A a B-tree.
    if (c.kind) sql += std::string(" INDEXTYPE IS ") + c.kind;
    IndexStmt* s = stmt_of(sql);
    Index* x = new_desc(t, s, 1, "I");
    int err = cells::raised([&] { form_index(t, x, s); });
    EXPECT_EQ(err, c.err) << sql;
    // A refused statement leaves no finished descriptor, so index_type and stored are compared for
    // accepted ones alone.
    if (c.err) continue;
    EXPECT_EQ(x->index_type, c.index_type) << sql;
    EXPECT_EQ(x->table, t) << sql;
    EXPECT_STREQ(index_key2str(x), c.stored) << sql;
  }
}

TEST_F(IndexDdl, CreatedIndexLoadsAndDropsByName) {
  Table* t = table();
  ASSERT_NE(t, nullptr);
  IndexStmt* s = stmt_of("CREATE INDEX IA ON T(A DESC)");
  Index* x = new_desc(t, s, 7101, "IA");
  form_index(t, x, s);
  IndexReg r;
  r.db = 1;
  r.table_id = t->obj_id;
  r.index_id = 7101;
  r.name = "IA";
  r.index_type = x->index_type;
  // The row needs a store number of its own; the end of the test looks for this number in the drop
  // list.
  r.gsto_no = new_store(1, 7001);
  r.field_num = 1;
  r.keys = index_key2str(x);
  reg_index_info(r);
  // The row is read back before the commit, in the transaction that wrote it.
  EXPECT_TRUE(index_bool(7101, "VALID"));
  next_trans();

  // Loaded from its row on the next open.
  close_table(t, 0);
  t = table();
  ASSERT_NE(t, nullptr);
  Index* loaded = get_index(t, "IA");
  ASSERT_NE(loaded, nullptr);
  // The key text "A" DESC must come back as field 0, the first column, with the descending flag
  // set.
  EXPECT_EQ(loaded->keys[0].field_no, 0);
  EXPECT_EQ(loaded->keys[0].desc, 1);
  next_trans();

  struct Case {
    // A drop needs the form table.index: a bare index name, an unknown table and an unknown index
    // each have their own error.
    const char* name;
    int err;
  } refused[] = {{"IA", err::IDX_TAB_NAME}, {"NOSUCH.IA", err::TAB_NO_EXIST}, {"T.NOPE", err::IDX_NO_EXIST}};
  for (const Case& c : refused) EXPECT_EQ(cells::raised([&] { drop_index(1, c.name); }), c.err) << c.name;

  // The lower-case name finds IA, so index names are matched without regard to case.
  drop_index(1, "T.ia");
  EXPECT_EQ(get_index(t, "IA"), nullptr);
  EXPECT_EQ(rows(kSysIndexes, "INDEX_ID", 7101), 0);
  EXPECT_TRUE(queued(r.gsto_no));
}

TEST_F(IndexDdl, KeyIndexIsRefusedAndADetachedIndexLosesItsRows) {
  tabrows::IndexRow pk;
  pk.table = 7001;
  pk.id = 7201;
  pk.name = "PK";
  pk.primary = pk.unique = true;
  pk.keys = "\"B\"";
  write_index(pk);
  tabrows::IndexRow other;
  other.table = 7001;
  other.id = 7202;
  other.name = "IX";
  other.keys = "\"A\"";
  write_index(other);
  next_trans();
  Table* t = table();
  ASSERT_NE(t, nullptr);
  ASSERT_NE(get_index(t, "PK"), nullptr);
  next_trans();

  EXPECT_EQ(cells::raised([] { drop_index(1, "T.PK"); }), err::DROP_KEY_INDEX);
  // The refusal must come before anything is changed: both the descriptor and the row are still
  // there.
  EXPECT_NE(get_index(t, "PK"), nullptr);
  EXPECT_EQ(rows(kSysIndexes, "INDEX_ID", 7201), 1);

  // An index in the rows that the descriptor does not hold.
  close_table_index(t, 7202);
  // The open table no longer holds 7202, so the drop has to find it through its row, and must
  // still delete that row and queue the store.
  drop_index(1, "T.IX");
  EXPECT_EQ(rows(kSysIndexes, "INDEX_ID", 7202), 0);
  EXPECT_TRUE(queued(other.gsto_no));
}

TEST_F(IndexDdl, RowUpdatesAndDropByKeyText) {
  tabrows::IndexRow u;
  u.table = 7001;
  u.id = 7301;
  u.name = "UB";
  u.unique = true;
  u.keys = "\"B\"";
  write_index(u);
  next_trans();
  Table* t = table();
  ASSERT_NE(t, nullptr);

  set_index_valid(1, 7301, false);
  EXPECT_FALSE(index_bool(7301, "VALID"));
  cata_set_index_type(1, 7301, true, true);
  EXPECT_TRUE(index_bool(7301, "IS_PRIMARY"));
  set_index_not_uk(t, "\"A\"");  // no such key text: nothing changes
  EXPECT_TRUE(index_bool(7301, "IS_UNIQUE"));
  // The index is picked by its exact key text, and both flags are cleared, the primary one too.
  set_index_not_uk(t, "\"B\"");
  EXPECT_FALSE(index_bool(7301, "IS_PRIMARY"));
  EXPECT_FALSE(index_bool(7301, "IS_UNIQUE"));

  Index* x = get_index(t, 7301);
  ASSERT_NE(x, nullptr);
  // The descriptor is changed in memory first; rebuild_index_keys then writes its keys back to the
  // row as text.
  x->keys[0].desc = 1;
  rebuild_index_keys(x);
  {
    KeyCell key(7301);
    CScanRef s(new_cscan(1, sys_tables[kSysIndexes], "INDEX_ID", &key.v, false));
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_STREQ(get_field_str(s.get(), "KEYS"), "\"B\" DESC");
  }

  drop_uk_index(t, "\"A\"");
  EXPECT_NE(get_index(t, 7301), nullptr);
  // The rebuilt text, DESC included, is what matches now. IS_UNIQUE is already false in the row,
  // and the drop still goes ahead.
  drop_uk_index(t, "\"B\" DESC");
  EXPECT_EQ(get_index(t, 7301), nullptr);
  EXPECT_EQ(rows(kSysIndexes, "INDEX_ID", 7301), 0);
}

TEST(IndexDdlText, DropTextDoublesQuotesInNames) {
  struct Case {
    const char* schema;
    const char* table;
    const char* index;
    const char* text;
  } cases[] = {
      {"S", "T", "I", "DROP INDEX \"S\".\"T\".\"I\";"},
      {"S", "T\"x", "I\";DROP TABLE T;--", "DROP INDEX \"S\".\"T\"\"x\".\"I\"\";DROP TABLE T;--\";"},
  };
  // An inner quote is doubled, so T"x becomes "T""x" and a semicolon in a name stays inside the
  // identifier instead of ending the statement.
  for (const Case& c : cases) EXPECT_EQ(drop_index_text(c.schema, c.table, c.index), c.text);
}

}  // namespace

// Change rows against the real server: the window [a, b) of EXPORT TABLE
// over inserts, updates, deletes and a delete-then-reinsert made between
// transaction marks read from SYS_RUN_INFO; the marks a SELECT ... FOR
// SNAPSHOT ends with, and that asking again from them gives nothing new;
// for a heap and for an index-organised table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;

int64_t mark(RDBC* c) { return count_of(c, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO"); }

// The export's rows without their positions, as "T id v" / "F", sorted.
std::vector<std::string> exported(RDBC* c, int64_t a, int64_t b) {
  std::string sql = "EXPORT TABLE cx TRANSACTION BETWEEN " + std::to_string(a) + " AND " + std::to_string(b);
  qvclient::Outcome o = qvclient::run(c, sql);
  EXPECT_TRUE(o.ok) << sql << ": " << o.error;
  std::vector<std::string> out;
  for (auto& r : o.rows) {
    EXPECT_EQ(r.size(), 4u);
    if (r.size() != 4) continue;
    EXPECT_NE(r[1], "NULL") << "every row has a position";
    out.push_back(r[0] == "TRUE" ? "T " + r[2] + " " + r[3] : "F " + r[2] + " " + r[3]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ChangeScan : public sqltest::SessionTest, public testing::WithParamInterface<const char*> {};

TEST_P(ChangeScan, ExportWindowAndSnapshotMarks) {
  ASSERT_TRUE(ok(c, GetParam()));
  qvclient::Outcome d = qvclient::run(c, "EXPORT TABLE cx TRANSACTION BETWEEN 0 AND 10");
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.columns, (std::vector<std::string>{"#F1", "#F2", "SYSDBA.CX.ID", "SYSDBA.CX.V"}));
  for (const char* s : {"INSERT INTO cx VALUES (1, 'old1')", "INSERT INTO cx VALUES (2, 'old2')",
                        "INSERT INTO cx VALUES (3, 'old3')", "INSERT INTO cx VALUES (4, 'old4')",
                        "INSERT INTO cx VALUES (5, 'gone')", "DELETE FROM cx WHERE id = 5"})
    ASSERT_TRUE(ok(c, s));
  int64_t a = mark(c);
  for (const char* s : {"INSERT INTO cx VALUES (6, 'new')", "UPDATE cx SET v = 'upd2' WHERE id = 2",
                        "DELETE FROM cx WHERE id = 3", "DELETE FROM cx WHERE id = 4",
                        "INSERT INTO cx VALUES (4, 'again')"})
    ASSERT_TRUE(ok(c, s));
  int64_t b = mark(c);
  for (const char* s : {"UPDATE cx SET v = 'late6' WHERE id = 6", "UPDATE cx SET v = 'late1' WHERE id = 1"})
    ASSERT_TRUE(ok(c, s));
  int64_t end = mark(c);
  struct Case {
    int64_t from, to;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Changes at or above b show the image they replaced when it lies in
      // the window; rows last written before a are not sent.
      {a, b, {"F NULL NULL", "F NULL NULL", "T 2 upd2", "T 4 again", "T 6 new"}},
      {a, end, {"F NULL NULL", "F NULL NULL", "T 1 late1", "T 2 upd2", "T 4 again", "T 6 late6"}},
      {b, end, {"T 1 late1", "T 6 late6"}},
      {end, end + 100, {}},
      {b, a, {}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(exported(c, k.from, k.to), k.want) << "window [" << k.from << ", " << k.to << ")";

  // SELECT FOR SNAPSHOT ends with the new marks: the window's end and the
  // position as given; asked again from there, nothing has changed.
  DBLkResult* r = dl_direct_execute(c, ("SELECT id, v FROM cx FOR SNAPSHOT OF 7 AFTER " + std::to_string(a) +
                                        " START AT 42")
                                           .c_str());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->col_count, 3);
  EXPECT_STREQ(dl_get_col_name(r, 0), "#F");
  int n = 0;
  while (dl_next_record(r)) n++;
  EXPECT_TRUE(r->success) << (r->err_text ? r->err_text : "");
  EXPECT_EQ(n, 6);
  int64_t next = r->end_nums[0];
  EXPECT_GE(next, end);
  EXPECT_EQ(r->end_nums[1], 42);
  std::string again = "SELECT id FROM cx FOR SNAPSHOT OF 7 AFTER " + std::to_string(next) + " START AT 42";
  EXPECT_TRUE(rows(c, again).empty());
  ASSERT_TRUE(ok(c, "UPDATE cx SET v = 'later' WHERE id = 2"));
  EXPECT_EQ(rows(c, again), (std::vector<std::vector<std::string>>{{"+", "2"}}));
  qvclient::disconnect(c);
}

// A heap table over many blocks with a few changed rows in each: the
// export skips the unchanged rows block after block, and a window closed
// before the changes still sends every row in its older image.
using ChangeScanBlocks = sqltest::SessionTest;

TEST_F(ChangeScanBlocks, ChangesSpreadOverManyBlocks) {
  ASSERT_TRUE(ok(c, "CREATE TABLE wide (id INTEGER, v INTEGER, pad VARCHAR(300))"));
  ASSERT_TRUE(ok(c, "INSERT INTO wide VALUES (0, 0, '" + std::string(300, 'x') + "')"));
  for (int k = 1; k < 2048; k *= 2)
    ASSERT_TRUE(ok(c, "INSERT INTO wide SELECT id + " + std::to_string(k) + ", v, pad FROM wide"));
  int64_t a = mark(c);
  ASSERT_TRUE(ok(c, "UPDATE wide SET v = 1 WHERE MOD(id, 37) = 0"));
  int64_t b = mark(c);
  ASSERT_TRUE(ok(c, "UPDATE wide SET v = 2 WHERE MOD(id, 74) = 0"));
  // (rows, rows whose v is not the one wanted) of a window.
  auto sent = [&](int64_t from, int64_t to, const std::string& v) {
    qvclient::Outcome o = qvclient::run(c, "EXPORT TABLE wide TRANSACTION BETWEEN " + std::to_string(from) + " AND " +
                                               std::to_string(to));
    EXPECT_TRUE(o.ok) << o.error;
    std::pair<size_t, size_t> n{o.rows.size(), 0};
    for (auto& r : o.rows)
      if (r.size() != 5 || r[0] != "TRUE" || r[3] != v) n.second++;
    return n;
  };
  EXPECT_EQ(sent(a, b, "1"), (std::pair<size_t, size_t>{56, 0}));
  EXPECT_EQ(sent(0, a, "0"), (std::pair<size_t, size_t>{2048, 0}));
  EXPECT_EQ(sent(b, b + 1000000, "2"), (std::pair<size_t, size_t>{28, 0}));
  qvclient::disconnect(c);
}

INSTANTIATE_TEST_SUITE_P(Tables, ChangeScan,
                         testing::Values("CREATE TABLE cx (id INTEGER, v VARCHAR(20))",
                                         "CREATE TABLE cx (id INTEGER PRIMARY KEY, v VARCHAR(20)) ORGANIZATION INDEX"));

}  // namespace

// The storage views over SQL against the real server: a new table's row,
// index and large-object stores are listed by SYS_GSTORES and SYS_LGSTORES
// with their owner and major copy, their local copies by SYS_STORES; after
// DROP TABLE the global stores are back on the free list and the local ones
// are dropped (or already freed by a checkpoint).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::rows;

std::set<std::string> column(const std::vector<std::vector<std::string>>& r, size_t i) {
  std::set<std::string> s;
  for (const auto& row : r) s.insert(row.at(i));
  return s;
}

using StoreViews = sqltest::SessionTest;

TEST_F(StoreViews, ListTheStoresOfATableUntilItIsDropped) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE sv_t (k INT PRIMARY KEY, doc CLOB)").ok);
  auto id_rows = rows(c, "SELECT TABLE_ID, GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'SV_T'");
  ASSERT_EQ(id_rows.size(), 1u);
  std::string id = id_rows[0][0];
  std::set<std::string> catalog = {id_rows[0][1]};
  for (const std::string& g : column(rows(c, "SELECT GSTO_NO FROM SYS_INDEXES WHERE TABLE_ID = " + id), 0))
    catalog.insert(g);
  ASSERT_EQ(catalog.size(), 2u) << "the rows and the primary key";

  std::string heads_sql =
      "SELECT GSTO_NO, STORE_NO1, NODE_ID1, STORE_NUM, STORE_STA, TAIL_NO FROM SYS_GSTORES WHERE OBJ_ID = " + id +
      " AND HEAD_NO = GSTO_NO";
  auto heads = rows(c, heads_sql);
  ASSERT_EQ(heads.size(), 3u) << "rows, primary key and CLOB";
  std::set<std::string> listed = column(heads, 0);
  for (const std::string& g : catalog) EXPECT_TRUE(listed.count(g)) << "store " << g << " of the catalog";
  for (const auto& h : heads) {
    EXPECT_EQ(h[2], "1") << "copy on this node";
    EXPECT_EQ(h[3], "1") << "one copy";
    EXPECT_EQ(h[4], "1") << "a major copy";
    EXPECT_EQ(h[5], h[0]) << "a list of one";
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_STORES WHERE STORE_NO = " + h[1] + " AND GSTO_NO = " + h[0] +
                              " AND STORE_STA = 1"),
              1)
        << "local copy of " << h[0];
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_FREE_GSTORES WHERE GSTO_NO = " + h[0]), 0);
  }
  EXPECT_EQ(rows(c, "SELECT GSTO_NO FROM SYS_LGSTORES WHERE OBJ_ID = " + id + " AND HEAD_NO = GSTO_NO").size(), 3u);

  ASSERT_TRUE(qvclient::run(c, "DROP TABLE sv_t").ok);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID = " + id), 0);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_LGSTORES WHERE OBJ_ID = " + id), 0);
  for (const auto& h : heads) {
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_FREE_GSTORES WHERE GSTO_NO = " + h[0]), 1) << h[0];
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_STORES WHERE STORE_NO = " + h[1] + " AND STORE_STA = 1"), 0);
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_DROPED_STORES WHERE STORE_NO = " + h[1]) +
                  count_of(c, "SELECT COUNT(*) FROM SYS_FREE_STORES WHERE STORE_NO = " + h[1]),
              1)
        << "local store " << h[1];
  }
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_DELAY_STORES WHERE GSTO_NO = " + heads[0][0]), 0);
  qvclient::disconnect(c);
}

}  // namespace

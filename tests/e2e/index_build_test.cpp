// Index builds while other sessions insert and delete, against the real
// server: one session changes rows in autocommit, another in transactions
// it commits or rolls back, while B-tree, bitmap, full-text and R-tree
// indexes are created over the table. Afterwards every index agrees with its
// table: for each key the rows found through the index (the plan shows it)
// are the rows a full scan finds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

constexpr int kKeys = 97;
constexpr int kRows = 3000;

// A word of three letters per key: full-text words of one length, so that
// the prefix search for one is that word only.
std::string word(int k) { return std::string("q") + char('a' + k / 26) + char('a' + k % 26); }

std::string row_values(int id) {
  int k = id % kKeys;
  return "(" + std::to_string(id) + ", " + std::to_string(k) + ", " + std::to_string(k) + ", '" + word(k) +
         " x', POINT(" + std::to_string(2 * k) + ", " + std::to_string(id % 5) + "))";
}

bool run_ok(RDBC* c, const std::string& sql, std::string* err = nullptr) {
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok && err) *err = o.error;
  return o.ok;
}

std::string plan_of(RDBC* c, const std::string& sql) {
  std::string out;
  for (const auto& r : sqltest::rows(c, "EXPLAIN " + sql))
    for (const std::string& cell : r) out += cell + "\n";
  return out;
}

struct Kind {
  const char* index;
  const char* plan_mark;  // what EXPLAIN shows of a scan through the index
  const char* create;
  std::string (*by_index)(int k);
  std::string (*by_scan)(int k);
};

const Kind kKinds[] = {
    {"IX_K", "index=IX_K", "CREATE INDEX ix_k ON ix (k)",
     [](int k) { return "WHERE k = " + std::to_string(k); },
     [](int k) { return "WHERE k + 0 = " + std::to_string(k); }},
    {"IX_B", "BitmapScan", "CREATE INDEX ix_b ON ix (b) INDEXTYPE IS BITMAP",
     [](int k) { return "WHERE b = " + std::to_string(k); },
     [](int k) { return "WHERE b + 0 = " + std::to_string(k); }},
    {"IX_S", "index=IX_S", "CREATE INDEX ix_s ON ix (s) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE",
     [](int k) { return "WHERE CONTAINS(s, '" + word(k) + "')"; },
     [](int k) { return "WHERE s LIKE '" + word(k) + " %'"; }},
    {"IX_P", "index=IX_P", "CREATE INDEX ix_p ON ix (p) INDEXTYPE IS RTREE",
     [](int k) {
       return "WHERE p BWITHIN BOX(" + std::to_string(2 * k - 1) + ", -1, " + std::to_string(2 * k + 1) + ", 5)";
     },
     [](int k) { return "WHERE k + 0 = " + std::to_string(k); }},
};

using IndexBuild = sqltest::SessionTest;

TEST_F(IndexBuild, EveryKindBuiltDuringInsertsAndDeletesAgreesWithItsTable) {
  ASSERT_TRUE(run_ok(c, "CREATE TABLE ix (id INT, k INT, b INT, s VARCHAR(40), p POINT)"));
  for (int id = 1; id <= kRows; id += 100) {
    std::string sql = "INSERT INTO ix VALUES ";
    for (int i = id; i < id + 100; i++) sql += (i > id ? ", " : "") + row_values(i);
    ASSERT_TRUE(run_ok(c, sql)) << sql.substr(0, 120);
  }

  std::atomic<int> next_id{kRows + 1};
  std::atomic<bool> stop{false};
  std::atomic<int> done[2] = {0, 0};  // rows each writer inserted
  RDBC* w[2] = {server.login(), server.login()};
  ASSERT_NE(w[0], nullptr);
  ASSERT_NE(w[1], nullptr);
  ASSERT_TRUE(run_ok(w[1], "SET AUTO_COMMIT TO OFF"));
  // Writer 0 in autocommit; writer 1 in transactions of a few changes, one
  // in three rolled back.
  auto writer = [&](int who) {
    qvtest::ThdScope thd;
    std::mt19937 rng(static_cast<unsigned>(who + 7));
    for (int n = 0; !stop.load(); n++) {
      int id = next_id.fetch_add(1);
      bool inserted = run_ok(w[who], "INSERT INTO ix VALUES " + row_values(id));
      if (n % 2 == 0)
        run_ok(w[who], "DELETE FROM ix WHERE id = " + std::to_string(1 + static_cast<int>(rng() % static_cast<unsigned>(id))));
      if (who == 1 && n % 3 == 2) run_ok(w[1], n % 9 == 8 ? "ROLLBACK" : "COMMIT");
      if (inserted) done[who].fetch_add(1);
    }
    if (who == 1) run_ok(w[1], "COMMIT");
  };
  std::thread a(writer, 0), b(writer, 1);
  for (const Kind& k : kKinds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int before = done[0].load() + done[1].load();
    std::string err;
    EXPECT_TRUE(run_ok(c, k.create, &err)) << k.create << ": " << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(done[0].load() + done[1].load(), before) << "the writers went on around " << k.index;
  }
  stop.store(true);
  a.join();
  b.join();
  EXPECT_GT(done[0].load(), 10);
  EXPECT_GT(done[1].load(), 10);
  for (RDBC* s : w) qvclient::disconnect(s);

  for (const Kind& k : kKinds) {
    std::string q = "SELECT COUNT(*), SUM(id) FROM ix ";
    EXPECT_NE(plan_of(c, q + k.by_index(5)).find(k.plan_mark), std::string::npos)
        << plan_of(c, q + k.by_index(5));
    for (int key = 0; key < kKeys; key++) {
      auto got = sqltest::rows(c, q + k.by_index(key));
      auto want = sqltest::rows(c, q + k.by_scan(key));
      EXPECT_EQ(got, want) << k.index << " key " << key;
    }
  }
  qvclient::disconnect(c);
}

}  // namespace

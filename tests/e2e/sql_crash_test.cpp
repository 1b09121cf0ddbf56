// Crash loop through SQL: committing clients over the wire, the server
// killed with SIGKILL at a random moment, restarted, and checked: every
// acknowledged commit is there, no rolled-back row is, nothing appears that
// was never sent, and the table agrees with its indexes. Rounds and seed come
// from QV_SQL_CRASH_ROUNDS (default 2) and QV_SQL_CRASH_SEED (default: the
// time, printed so that a failure can be replayed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sql_server.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"

namespace {

constexpr int kClients = 4;
constexpr int kBuckets = 97;

long env_num(const char* name, long dflt) {
  const char* v = getenv(name);
  return v && *v ? atol(v) : dflt;
}

struct Ledger {
  std::mutex mu;
  std::set<int64_t> sent, acked, rolled_back;
};

// One client: single-row transactions until the connection breaks or `stop`.
void client(int port, int64_t first_id, std::atomic<bool>* stop, Ledger* ledger, unsigned seed) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken);
  // A commit is acknowledged only once its log is on disk (by default the
  // server may answer before the write, and a kill then loses it).
  qvclient::Outcome strict = qvclient::run(c, "SET STRICTLY_COMMIT TO ON", &broken);
  EXPECT_TRUE(strict.ok || broken) << strict.error;
  for (int64_t id = first_id; !broken && !stop->load(); ++id) {
    {
      std::lock_guard<std::mutex> g(ledger->mu);
      ledger->sent.insert(id);
    }
    qvclient::Outcome o = qvclient::run(
        c, "INSERT INTO crash_t VALUES (" + std::to_string(id) + ", " + std::to_string(id % kBuckets) + ")",
        &broken);
    if (!o.ok) break;
    bool commit = rng() % 5 != 0;
    o = qvclient::run(c, commit ? "COMMIT" : "ROLLBACK", &broken);
    if (!o.ok) break;
    std::lock_guard<std::mutex> g(ledger->mu);
    (commit ? ledger->acked : ledger->rolled_back).insert(id);
  }
  qvclient::disconnect(c);
}

std::vector<std::vector<std::string>> rows(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  EXPECT_TRUE(o.ok) << sql << ": " << o.error;
  return o.rows;
}

}  // namespace

TEST(SqlCrash, AcknowledgedCommitsSurviveKills) {
  qvtest::start_runtime();
  init_charsets();
  qvtest::ThdScope scope;
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = static_cast<unsigned>(env_num("QV_SQL_CRASH_SEED", static_cast<long>(time(nullptr))));
  std::mt19937 rng(seed);
  RecordProperty("seed", std::to_string(seed));
  printf("QV_SQL_CRASH_SEED=%u\n", seed);

  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
  for (const char* kind : {"create", "index", "insert", "select"}) {
    std::string why;
    if (!sqltest::kind_works(c, kind, &why)) {
      qvclient::disconnect(c);
      GTEST_SKIP() << "the SQL crash loop waits until INSERT and COMMIT work over the wire: " << why;
    }
  }
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_t (id BIGINT PRIMARY KEY, v INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_v ON crash_t(v)").ok);
  qvclient::disconnect(c);

  Ledger ledger;
  for (long round = 0; round < rounds; ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back(client, server.port(), (round * kClients + i + 1) * 1000000LL, &stop, &ledger,
                           static_cast<unsigned>(rng()));
    // The kill lands at a random moment of the clients' work.
    usleep(static_cast<useconds_t>(20000 + rng() % 300000));
    server.stop(SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(server.start()) << "round " << round << ", seed " << seed << "\n" << server.log();

    c = server.login();
    ASSERT_NE(c, nullptr);
    std::set<int64_t> present;
    for (const auto& r : rows(c, "SELECT id FROM crash_t")) present.insert(atoll(r[0].c_str()));
    std::lock_guard<std::mutex> g(ledger.mu);
    for (int64_t id : ledger.acked) EXPECT_TRUE(present.count(id)) << "acknowledged row " << id << " lost";
    for (int64_t id : ledger.rolled_back) EXPECT_FALSE(present.count(id)) << "rolled-back row " << id << " seen";
    for (int64_t id : present) EXPECT_TRUE(ledger.sent.count(id)) << "row " << id << " was never sent";
    // The primary-key index finds every row of the scan; the index on v
    // counts them all.
    for (int64_t id : present) {
      auto r = rows(c, "SELECT v FROM crash_t WHERE id = " + std::to_string(id));
      EXPECT_EQ(r.size(), 1u) << id;
    }
    size_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v) {
      auto r = rows(c, "SELECT COUNT(*) FROM crash_t WHERE v = " + std::to_string(v));
      if (!r.empty() && !r[0].empty()) by_v += static_cast<size_t>(atoll(r[0][0].c_str()));
    }
    EXPECT_EQ(by_v, present.size());
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

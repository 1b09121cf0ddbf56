// Change logs of a cluster with two log servers, read back by polling:
// both servers hold the same items, rolled-back transactions and undone
// statements leave none; with the major server of half the partitions
// killed under load the survivor still holds every committed change once,
// in commit order, a saving poller misses none of them, and the polled SQL
// replayed rebuilds the source table. With one log server left, a root
// node killed right after a COMMIT keeps its items and leaves nothing of
// the transaction it was in the middle of. The log servers hold at most 1 MB
// of open transactions' changes in memory: a larger transaction is spilled
// and still reaches both logs whole and in order.
// QV_CLUSTER_ROUNDS=<n> makes the load n times longer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/cluster_session.h"
#include "tests/support/ledger.h"
#include "tests/support/local_cluster.h"
#include "tests/support/wire_client.h"

namespace {

using clutest::log_in;
using clutest::query;
using clutest::Sessions;
using qvtest::LocalCluster;

constexpr int kStart = qvtest::kServerStartMs;
constexpr int kDeath = 90000;
constexpr int kParts = 4;

// One polled row: its place in the log and what a subscriber uses.
struct Item {
  int parti = 0;
  long fno = 0;
  long long fpos = 0;
  std::string tran, action, sql;
  bool operator==(const Item& o) const {
    return std::tie(parti, fno, fpos, tran, action, sql) == std::tie(o.parti, o.fno, o.fpos, o.tran, o.action, o.sql);
  }
};

// One poll of a partition up to the end of its data; error holds the
// error text, if any (the rows before it are kept).
struct Polled {
  std::vector<Item> items;
  std::string error;
};

// An integer column as the wire carries it: big-endian, 4 or 8 bytes.
long long wire_int(const std::optional<std::string>& v) {
  if (!v) return -1;
  long long n = 0;
  for (char ch : *v) n = n << 8 | static_cast<unsigned char>(ch);
  if (v->size() == 4) n = static_cast<int32_t>(n);
  return n;
}

Polled poll(const qvtest::WireClient& c, const char* subs, int parti, int save) {
  c.put(qvtest::request("EXECUTE mc_poll('" + std::string(subs) + "', " + std::to_string(parti) + ", NULL, " +
                        std::to_string(1LL << 40) + ", " + std::to_string(save) + ", -1, 0, 1)"));
  Polled out;
  for (const WireMsg& m : qvtest::read_reply(c)) {
    if (m.tag == 'E') out.error = m.text.empty() ? "error" : m.text;
    if (m.tag != 'R' || m.values.size() != 14) continue;
    Item it;
    it.parti = parti;
    it.tran = std::to_string(wire_int(m.values[0]));
    it.action = std::to_string(wire_int(m.values[1]));
    it.fno = static_cast<long>(wire_int(m.values[8]));
    it.fpos = wire_int(m.values[9]);
    it.sql = m.values[13].value_or("");
    out.items.push_back(it);
  }
  return out;
}

// Every partition of a server's log from its oldest file on, without
// saving a position; "" or the first error in err.
std::vector<std::vector<Item>> read_log(const qvtest::WireClient& c, std::string* err) {
  std::vector<std::vector<Item>> out(kParts);
  for (int p = 0; p < kParts; p++) {
    Polled o = poll(c, "MC_ALL", p, 0);
    if (!o.error.empty() && err->empty()) *err = "partition " + std::to_string(p) + ": " + o.error;
    out[p] = o.items;
  }
  return out;
}

bool is_row(const Item& i) { return i.action == "1" || i.action == "2" || i.action == "3"; }

// The row changes of one table of SYSDBA, in log order: the text names the
// schema whichever node captured the change.
std::vector<Item> rows_of(const std::vector<Item>& log, const std::string& table) {
  std::vector<Item> out;
  for (const Item& i : log)
    if (is_row(i) && (i.sql.find(" SYSDBA." + table + " ") != std::string::npos)) out.push_back(i);
  return out;
}

// The key of an insert "... VALUES (k,...)".
int insert_key(const std::string& sql) {
  size_t at = sql.find("VALUES (");
  return at == std::string::npos ? -1 : atoi(sql.c_str() + at + 8);
}

void clear_if(std::vector<Item>& v, bool (*drop)(const Item&)) { v.erase(std::remove_if(v.begin(), v.end(), drop), v.end()); }

TEST(Cluster, ChangeLogsKeepEveryCommitThroughTheDeathsOfRootsAndALogServer) {
  const char* env = getenv("QV_CLUSTER_ROUNDS");
  const int rounds = env ? std::max(1, atoi(env)) : 1;
  qvtest::ClusterOptions opts = clutest::two_log_servers();
  for (int id : {1, 2}) opts.ini[id] += "\nmodify_log_hold_len = 1;";
  LocalCluster c(opts);
  Sessions s;
  ASSERT_EQ(clutest::start_all_and_log_in(c, s, 4), "");
  for (const char* sql :
       {"CREATE PROCEDURE mc_source(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE",
        "CREATE PROCEDURE mc_subs(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER",
        "CREATE PROCEDURE mc_poll(s VARCHAR, p INTEGER, f VARCHAR, lim BIGINT, sv INTEGER, fno INTEGER, off BIGINT, "
        "m INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA",
        "EXECUTE mc_subs('MC_ALL', 'SYSDBA')", "EXECUTE mc_subs('MC_SAVE', 'SYSDBA')",
        "CREATE TABLE MCX (id INT PRIMARY KEY, v VARCHAR(20))", "EXECUTE mc_source('SYSDBA', 'MCX')"})
    ASSERT_EQ(query(*s[4], sql), "") << sql;

  const std::string lit_cols =
      " (id INT PRIMARY KEY, f FLOAT, d DOUBLE, n NUMERIC(14,4), g GUID, b BINARY, vb BINARY, "
      "iy INTERVAL YEAR, iym INTERVAL YEAR TO MONTH, idh INTERVAL DAY TO HOUR, ids INTERVAL DAY(4) TO SECOND(6), "
      "ihm INTERVAL HOUR TO MINUTE, dt TIMESTAMP, c VARCHAR(40))";
  for (const std::string& sql : {
           std::string("CREATE TABLE MCL (id INT PRIMARY KEY, v VARCHAR(20))"), "CREATE TABLE MCT" + lit_cols,
           "CREATE TABLE MCT2" + lit_cols, std::string("EXECUTE mc_source('SYSDBA', 'MCL')"),
           std::string("EXECUTE mc_source('SYSDBA', 'MCT')"),
           std::string("INSERT INTO MCT VALUES (1, 1.1, 0.1, 1234567890.1234, '6F9619FF-8B86-D011-B42D-00C04FC964FF', "
                       "HEXTORAW('00FF0A27'), HEXTORAW('27'), INTERVAL '-3' YEAR, INTERVAL '2-11' YEAR TO MONTH, "
                       "INTERVAL '5 06' DAY TO HOUR, INTERVAL '3 04:05:06.5' DAY TO SECOND, "
                       "INTERVAL '-07:08' HOUR TO MINUTE, TIMESTAMP '2024-02-29 23:59:59.999999', 'it''s \"q\"')"),
           std::string("INSERT INTO MCT VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL)"),
           std::string("INSERT INTO MCT (id, f, d, n, c) VALUES (3, 3.4028234e38, 2.2250738585072014e-308, -0.0001, '')"),
           std::string("UPDATE MCT SET f = -1.17549435e-38, d = 1e300, c = 'x''y', g = NULL WHERE id = 1"),
           std::string("UPDATE MCT SET n = 99, b = HEXTORAW('01020304') WHERE id = 3"),
           std::string("INSERT INTO MCT (id, d) VALUES (4, 0.30000000000000004)"), std::string("DELETE FROM MCT WHERE id = 2"),
           // A transaction rolled back and a statement undone within a
           // committed one leave no item.
           std::string("BEGIN"), std::string("INSERT INTO MCL VALUES (-1, 'gone')"),
           std::string("UPDATE MCT SET c = 'gone' WHERE id = 1"), std::string("ROLLBACK"), std::string("BEGIN"),
           std::string("INSERT INTO MCL VALUES (-2, 'kept')")})
    ASSERT_EQ(query(*s[4], sql), "") << sql;
  EXPECT_EQ(query(*s[4], "INSERT INTO MCL SELECT -3 - id, 'undone' FROM MCT UNION ALL SELECT -2, 'undone' FROM MCT")
                .substr(0, 2),
            "E:");
  ASSERT_EQ(query(*s[4], "COMMIT"), "");

  // One transaction of about 1.5 MB of changes, beyond the servers' limit:
  // 300 inserts, then 100 updates of them.
  const std::string wide(5000, 'w');
  for (const std::string& sql :
       {std::string("CREATE TABLE MCB (id INT PRIMARY KEY, v VARCHAR(5200))"), std::string("CREATE TABLE MC10 (n INT)"),
        std::string("INSERT INTO MC10 VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)"),
        std::string("EXECUTE mc_source('SYSDBA', 'MCB')"), std::string("BEGIN"),
        "INSERT INTO MCB SELECT a.n + 10 * b.n + 100 * c.n, '" + wide + "' FROM MC10 a, MC10 b, MC10 c WHERE c.n < 3",
        std::string("UPDATE MCB SET v = 'u' WHERE id < 100"), std::string("COMMIT")})
    ASSERT_EQ(query(*s[4], sql), "") << sql.substr(0, 80);

  // Both servers hold the same items in the same places.
  std::string err1, err2;
  std::vector<std::vector<Item>> log1 = read_log(*s[1], &err1), log2 = read_log(*s[2], &err2);
  ASSERT_EQ(err1 + err2, "");
  for (int p = 0; p < kParts; p++) EXPECT_TRUE(log1[p] == log2[p]) << p;
  int kept = 0;
  for (int p = 0; p < kParts; p++) {
    for (const Item& i : rows_of(log1[p], "MCL")) kept += insert_key(i.sql) == -2;
    for (const Item& i : log1[p]) {
      EXPECT_EQ(i.sql.find("gone"), std::string::npos) << i.sql;
      EXPECT_EQ(i.sql.find("undone"), std::string::npos) << i.sql;
    }
  }
  EXPECT_EQ(kept, 1) << log1[0].size() << " items, the first: " << (log1[0].empty() ? "" : log1[0][0].sql);
  // The large transaction: every insert once, and in each partition the
  // updates after the inserts, as they were made.
  std::set<int> big_keys;
  int big_inserts = 0, big_updates = 0;
  for (int p = 0; p < kParts; p++) {
    bool updated = false;
    for (const Item& i : rows_of(log1[p], "MCB")) {
      if (i.action == "1") {
        EXPECT_FALSE(updated) << "partition " << p << ": an insert after an update";
        big_keys.insert(insert_key(i.sql));
        big_inserts++;
      } else if (i.action == "2") {
        updated = true;
        big_updates++;
      }
    }
  }
  EXPECT_EQ(big_inserts, 300);
  EXPECT_EQ(static_cast<int>(big_keys.size()), 300);
  EXPECT_TRUE(!big_keys.empty() && *big_keys.begin() == 0 && *big_keys.rbegin() == 299);
  EXPECT_EQ(big_updates, 100);

  // Node 4 commits rows while node 2, major of partitions 1 and 3, is
  // killed; a poller on node 1 saves its position after each poll.
  std::atomic<bool> stop_load{false}, stop_poll{false};
  std::atomic<int> done{0};
  qvtest::Ledger ledger;
  Sessions loader(5), poller(5);
  ASSERT_EQ(log_in(c, loader, 4), "K");
  ASSERT_EQ(log_in(c, poller, 1), "K");
  std::thread load([&] {
    for (int k = 1; !stop_load.load() && k < 100000; k++) {
      qvtest::record(ledger, k, qvtest::ask(*loader[4], "INSERT INTO MCL VALUES (" + std::to_string(k) + ", 'l')"));
      done++;
    }
  });
  std::vector<std::vector<Item>> seen(kParts);
  std::vector<std::string> poll_errors;
  std::thread polls([&] {
    for (int pass = 0; pass < 20000; pass++) {
      bool last = stop_poll.load();
      for (int p = 0; p < kParts; p++) {
        Polled r = poll(*poller[1], "MC_SAVE", p, 1);
        seen[p].insert(seen[p].end(), r.items.begin(), r.items.end());
        if (!r.error.empty()) poll_errors.push_back(r.error);
      }
      if (last) break;
      usleep(20000);
    }
  });
  auto wait_done = [&](int n) {
    for (int i = 0; i < 12000 && done.load() < n; i++) usleep(10000);
    return done.load() >= n;
  };
  EXPECT_TRUE(wait_done(20 * rounds)) << done.load();
  c.kill_node(2);
  for (int id : {1, 4})
    EXPECT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 2 deaded done.", 1, kDeath)) << id << c.events(id);
  int after = done.load();
  EXPECT_TRUE(wait_done(after + 20 * rounds)) << done.load() << " of " << after + 20 * rounds;
  stop_load = true;
  load.join();

  // The survivor's log replayed into an empty copy gives the table back.
  std::string err;
  std::vector<std::vector<Item>> log = read_log(*s[1], &err);
  ASSERT_EQ(err, "");
  std::vector<std::string> replay;
  for (int p = 0; p < kParts; p++)
    for (const Item& i : rows_of(log[p], "MCT")) {
      std::string sql = i.sql;
      sql.replace(sql.find(".MCT ") + 1, 3, "MCT2");
      replay.push_back(sql);
    }
  EXPECT_EQ(replay.size(), 7u);
  for (const std::string& sql : replay) EXPECT_EQ(query(*s[4], sql), "") << sql;
  EXPECT_EQ(query(*s[4], "SELECT * FROM MCT2 ORDER BY id"), query(*s[4], "SELECT * FROM MCT ORDER BY id"));
  EXPECT_EQ(query(*s[4], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM MCT2"), "3");

  // One log server left: node 3 dies right after a COMMIT it answered,
  // with another of its sessions in the middle of a transaction. The
  // committed row is in the log, nothing of the other.
  ASSERT_EQ(query(*s[3], "BEGIN"), "");
  for (int i = 1; i <= 4; i++)
    ASSERT_EQ(query(*s[3], "INSERT INTO MCX VALUES (" + std::to_string(i) + ", 'lost')"), "") << i;
  Sessions last(5);
  ASSERT_EQ(log_in(c, last, 3), "K");
  const int last_key = 1000000;
  qvtest::record(ledger, last_key,
                 qvtest::ask(*last[3], "INSERT INTO MCL VALUES (" + std::to_string(last_key) + ", 'last')"));
  c.kill_node(3);
  for (int id : {1, 4})
    EXPECT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  EXPECT_EQ(ledger.rows[last_key], qvtest::Outcome::committed) << ledger.first_error;
  stop_poll = true;
  polls.join();

  // Every committed row once, in commit order; the poller's saved
  // positions skipped nothing and repeated nothing.
  err.clear();
  log = read_log(*s[1], &err);
  ASSERT_EQ(err, "");
  std::vector<int> keys;
  for (int p = 0; p < kParts; p++) {
    EXPECT_TRUE(rows_of(log[p], "MCX").empty()) << p;
    int prev = 0;
    for (const Item& i : rows_of(log[p], "MCL")) {
      int k = insert_key(i.sql);
      if (k <= 0) continue;
      keys.push_back(k);
      EXPECT_GT(k, prev) << "partition " << p;
      prev = k;
    }
  }
  EXPECT_EQ(qvtest::ledger_faults(ledger, keys), "");
  EXPECT_GE(static_cast<int>(keys.size()), after + 20 * rounds - 1);
  for (int p = 0; p < kParts; p++) {
    std::vector<Item> a = log[p], b = seen[p];
    clear_if(a, [](const Item& i) { return !is_row(i); });
    clear_if(b, [](const Item& i) { return !is_row(i); });
    if (poll_errors.empty()) {
      EXPECT_TRUE(a == b) << p << ": " << a.size() << " in the log, " << b.size() << " polled";
    }
    std::set<std::pair<long, long long>> in_log, polled;
    for (const Item& i : a) in_log.insert({i.fno, i.fpos});
    for (const Item& i : b) polled.insert({i.fno, i.fpos});
    EXPECT_EQ(in_log, polled) << p;
  }
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(1);
}

}  // namespace

// Crash loops through SQL: committing clients over the wire, the server
// killed with SIGKILL at a random moment, restarted, and checked: every
// acknowledged commit is there, no rolled-back row is, nothing appears that
// was never sent, and the table agrees with its indexes. The second loop
// runs table rebuilds, REINDEX, CREATE TABLE and DROP TABLE between the
// kills: a table keeps its old or its new definition with all committed
// rows and agreeing indexes, a dropped table stays gone, a created one has
// its column and object rows. The third kills TRUNCATE TABLE, CREATE INDEX
// (on a column or a computed key) and DROP INDEX: each is found whole or not
// at all, with the table and its indexes agreeing. The fourth kills IMPORT ... FROM STREAM runs that
// resume by one import number (QV_SQL_CRASH_IMPORT_LINES lines, default
// 4,000): after each restart the rows are exactly the
// first lines up to the logged position, each once, and every index finds
// them; the last run completes the file. Two more kill REPLACE imports and
// appends to a table holding rows: each import is whole or absent. One
// more kills inserts whose row trigger writes an audit row: the audit rows
// are the committed rows; another kills inserts into a table with an
// R-tree index on a point and an index on a computed key: every window
// then finds through the R-tree the points of the full read, and each value
// of the computed key its rows. IMPORT, LOAD and CREATE INDEX, which build
// an index once over rows stored before it, are each killed right after
// their acknowledgement: every index then finds every row. An IMPORT killed
// at named points before its commit (an index built, its checkpoint done)
// leaves the table empty with its indexes agreeing. Table churn killed
// around the end of a store (its release, its drop listed, a new store on
// its chunk) leaves every table reading its own rows only. The clients log
// in with the default settings, whose commits must survive once
// acknowledged. Rounds and seed come from
// QV_SQL_CRASH_ROUNDS (default 2, 3 for the third loop, whose statement
// kinds take turns) and QV_SQL_CRASH_SEED (default: the time, printed so
// that a failure can be replayed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/dblink.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/e2e/server_test.h"

namespace {

constexpr int kClients = 4;
constexpr int kBuckets = 97;

// crash_t's b: the bucket as a 900-byte string, so that its bitmap index
// outgrows one tablet after some thousands of rows and splits.
std::string bucket_key(int64_t id) {
  std::string k = std::to_string(id % kBuckets);
  k.resize(900, 'x');
  return "'" + k + "'";
}

long env_num(const char* name, long dflt) {
  const char* v = getenv(name);
  return v && *v ? atol(v) : dflt;
}

struct Ledger {
  std::mutex mu;
  std::set<int64_t> sent, acked, rolled_back;
};

// How many ids there are and the first few, for a message.
std::string some_ids(const std::vector<int64_t>& v) {
  std::string s = std::to_string(v.size()) + ":";
  for (size_t i = 0; i < v.size() && i < 5; ++i) s += " " + std::to_string(v[i]);
  return s + (v.size() > 5 ? " ..." : "");
}

// The ids a read found, as a set, checked against the ledger: none twice,
// every acknowledged one there, no rolled-back one, none never sent.
std::set<int64_t> kept_rows(Ledger& ledger, const std::vector<int64_t>& scanned, const std::string& where) {
  std::set<int64_t> present(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned.size(), present.size()) << where << ": a row appears twice";
  std::vector<int64_t> lost, seen, unsent;
  std::lock_guard<std::mutex> g(ledger.mu);
  for (int64_t id : ledger.acked)
    if (!present.count(id)) lost.push_back(id);
  for (int64_t id : ledger.rolled_back)
    if (present.count(id)) seen.push_back(id);
  for (int64_t id : present)
    if (!ledger.sent.count(id)) unsent.push_back(id);
  EXPECT_TRUE(lost.empty()) << where << ": acknowledged rows lost, " << some_ids(lost);
  EXPECT_TRUE(seen.empty()) << where << ": rolled-back rows seen, " << some_ids(seen);
  EXPECT_TRUE(unsent.empty()) << where << ": rows never sent, " << some_ids(unsent);
  return present;
}

// One client: single-row transactions until the connection breaks or `stop`.
void client(int port, int64_t first_id, std::atomic<bool>* stop, Ledger* ledger, unsigned seed,
            const char* table) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  // The default login: its commits must survive a kill once acknowledged.
  qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken);
  for (int64_t id = first_id; !broken && !stop->load(); ++id) {
    {
      std::lock_guard<std::mutex> g(ledger->mu);
      ledger->sent.insert(id);
    }
    qvclient::Outcome o = qvclient::run(
        c,
        std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + ", " + std::to_string(id % kBuckets) +
            // crash_t also holds the bitmap-indexed bucket b
            (std::string(table) == "crash_t" ? ", " + bucket_key(id) : std::string()) +
            // crash_rt also holds the R-tree-indexed point p
            (std::string(table) == "crash_rt" ? ", POINT(" + std::to_string(id % 97 - 48) + ", " +
                                                    std::to_string(id % 89 - 44) + ")"
                                              : std::string()) +
            ")",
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

// Runs kClients clients on `table`, client i numbering its rows from
// first_id(i), kills the server at a random moment of their work and starts
// it again (false when it does not start).
template <class FirstId>
bool kill_amid_clients(sqltest::SqlServer& server, std::mt19937& rng, Ledger* ledger, const char* table,
                       FirstId first_id) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(client, server.port(), first_id(i), &stop, ledger, static_cast<unsigned>(rng()), table);
  usleep(static_cast<useconds_t>(20000 + rng() % 300000));
  server.stop(SIGKILL);
  stop = true;
  for (std::thread& t : clients) t.join();
  return server.start();
}

using sqltest::count_of;
using sqltest::rows;

// The first column of sql's rows as numbers, in the order read.
std::vector<int64_t> read_ids(RDBC* c, const std::string& sql) {
  std::vector<int64_t> out;
  for (const auto& r : rows(c, sql)) out.push_back(atoll(r[0].c_str()));
  return out;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The columns of a table the DDL client rebuilds.
struct Shape {
  std::vector<std::string> cols;     // after the last acknowledged change
  std::vector<std::string> pending;  // after the change in flight, or empty
};

// What the DDL client has done: the state after its last acknowledged
// statement and the change of the statement in flight when the server died.
struct DdlLedger {
  std::mutex mu;
  std::map<std::string, Shape> shapes;  // rebuilt table -> its columns
  std::map<std::string, int> defaults;  // added column -> its default
  std::set<std::string> tables, dropped;
  std::map<std::string, std::string> ids;  // table -> TABLE_ID, once known
  std::set<std::string> dropped_ids;
  std::string creating, dropping;
  int next_col = 0, next_table = 0;
  int done = 0;  // acknowledged statements
};

constexpr int kWideCols = 20;

// alt_pl: RANGE partitions with HASH subpartitions, a local and a global
// index and a CLOB column with in-row, out-of-row and NULL values;
// its rows never change, only its definition.
constexpr int kLobRows = 120;

std::string lob_value(int id) {
  if (id % 5 == 0) return "NULL";
  return "'" + std::string(id % 5 == 2 ? 700 : id % 5, static_cast<char>('a' + id % 26)) + std::to_string(id) + "'";
}

std::string wide_table_sql(const std::string& name) {
  std::string sql = "CREATE TABLE " + name + " (k INT PRIMARY KEY";
  for (int i = 1; i < kWideCols; ++i) sql += ", f" + std::to_string(i) + (i % 2 ? " INT" : " VARCHAR(20)");
  return sql + ")";
}

// The DDL client: rebuilding ALTERs and REINDEX of alt_t and alt_pl, CREATE and DROP
// of 20-column tables, each committed by itself, until the connection
// breaks or `stop`.
void ddl_client(int port, std::atomic<bool>* stop, DdlLedger* l, unsigned seed) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  while (!broken && !stop->load()) {
    std::string sql;
    std::vector<std::string> after;
    std::string create, drop;
    std::string table = rng() % 2 ? "ALT_T" : "ALT_PL";
    {
      std::lock_guard<std::mutex> g(l->mu);
      int step = static_cast<int>(rng() % 5);
      std::vector<std::string> added;
      Shape& shape = l->shapes[table];
      for (const std::string& col : shape.cols)
        if (l->defaults.count(col)) added.push_back(col);
      if (step == 1 && added.empty()) step = 0;
      if (step == 4 && l->tables.empty()) step = 3;
      switch (step) {
        case 0: {
          int n = ++l->next_col;
          std::string col = "C" + std::to_string(n);
          l->defaults[col] = n;
          sql = "ALTER TABLE " + table + " ADD " + col + " INT DEFAULT " + std::to_string(n);
          after = shape.cols;
          after.push_back(col);
          break;
        }
        case 1: {
          std::string col = added[rng() % added.size()];
          sql = "ALTER TABLE " + table + " DROP COLUMN " + col;
          after = shape.cols;
          after.erase(std::find(after.begin(), after.end(), col));
          break;
        }
        case 2:
          sql = "REINDEX " + table + ".*";
          break;
        case 3:
          create = "CD_" + std::to_string(++l->next_table);
          sql = wide_table_sql(create);
          break;
        default: {
          auto it = l->tables.begin();
          std::advance(it, static_cast<long>(rng() % l->tables.size()));
          drop = *it;
          sql = "DROP TABLE " + drop;
          break;
        }
      }
      shape.pending = after;
      l->creating = create;
      l->dropping = drop;
    }
    qvclient::Outcome o = qvclient::run(c, sql, &broken);
    if (broken) break;
    // A created table gets one row; its insert is acknowledged with it.
    std::string created_id;
    if (o.ok && !create.empty()) {
      o = qvclient::run(c, "INSERT INTO " + create + " (k, f1) VALUES (1, 1)", &broken);
      if (broken) break;
      EXPECT_TRUE(o.ok) << o.error;
      qvclient::Outcome id =
          qvclient::run(c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + create + "'", &broken);
      if (broken) break;
      if (id.ok && id.rows.size() == 1) created_id = id.rows[0][0];
    }
    std::lock_guard<std::mutex> g(l->mu);
    // A refusal (a lock not obtained) changes nothing.
    EXPECT_TRUE(o.ok || o.code != 0) << sql << ": " << o.error;
    if (o.ok) {
      l->done++;
      if (!after.empty()) l->shapes[table].cols = after;
      if (!create.empty()) l->tables.insert(create);
      if (!created_id.empty()) l->ids[create] = created_id;
      if (!drop.empty()) {
        l->tables.erase(drop);
        l->dropped.insert(drop);
        if (l->ids.count(drop)) l->dropped_ids.insert(l->ids[drop]);
      }
    }
    l->shapes[table].pending.clear();
    l->creating.clear();
    l->dropping.clear();
  }
  qvclient::disconnect(c);
}

// The single-row inserts into alt_t beside the DDL client.
void alt_client(int port, int64_t first_id, std::atomic<bool>* stop, Ledger* ledger, unsigned seed) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken);
  for (int64_t id = first_id; !broken && !stop->load(); ++id) {
    {
      std::lock_guard<std::mutex> g(ledger->mu);
      ledger->sent.insert(id);
    }
    qvclient::Outcome o = qvclient::run(
        c, "INSERT INTO alt_t (id, v) VALUES (" + std::to_string(id) + ", " + std::to_string(id % kBuckets) + ")",
        &broken);
    if (!o.ok) {
      // A lock wait given up behind a long rebuild: try the next id.
      if (broken) break;
      qvclient::run(c, "ROLLBACK", &broken);
      std::lock_guard<std::mutex> g(ledger->mu);
      ledger->rolled_back.insert(id);
      continue;
    }
    bool commit = rng() % 5 != 0;
    o = qvclient::run(c, commit ? "COMMIT" : "ROLLBACK", &broken);
    if (!o.ok) break;
    std::lock_guard<std::mutex> g(ledger->mu);
    (commit ? ledger->acked : ledger->rolled_back).insert(id);
  }
  qvclient::disconnect(c);
}

// The loop's seed: QV_SQL_CRASH_SEED or the clock, printed and recorded so
// a failing run can be repeated.
unsigned loop_seed() {
  unsigned seed = static_cast<unsigned>(env_num("QV_SQL_CRASH_SEED", static_cast<long>(time(nullptr))));
  testing::Test::RecordProperty("seed", std::to_string(seed));
  printf("QV_SQL_CRASH_SEED=%u\n", seed);
  return seed;
}

// Why the first statement kind of kinds does not work over the wire yet,
// or "" when they all do.
std::string unworking_kind(RDBC* c, std::initializer_list<const char*> kinds) {
  for (const char* kind : kinds) {
    std::string why;
    if (!sqltest::kind_works(c, kind, &why)) return why;
  }
  return "";
}

// The table of the whole-statement loop: id, its bucket v and a unique u.
constexpr int kWholeRows = 600;

// Inserts the rows ids (v = id % kBuckets, u = id) in a few statements.
void fill_whole(RDBC* c, const std::vector<int64_t>& ids, const std::string& where) {
  for (size_t i = 0; i < ids.size(); i += 200) {
    std::string sql = "INSERT INTO tr_t VALUES ";
    for (size_t j = i; j < ids.size() && j < i + 200; ++j)
      sql += (j == i ? "(" : ", (") + std::to_string(ids[j]) + ", " + std::to_string(ids[j] % kBuckets) + ", " +
             std::to_string(ids[j]) + ")";
    qvclient::Outcome o = qvclient::run(c, sql);
    EXPECT_TRUE(o.ok) << where << ": re-inserting the old keys: " << o.error;
  }
}

bool index_named(RDBC* c, const std::string& table_id, const char* name) {
  return count_of(c, "SELECT COUNT(*) FROM SYS_INDEXES WHERE TABLE_ID = " + table_id + " AND INDEX_NAME = '" +
                         name + "'") == 1;
}

// The table's catalog rows name exactly the stores it owns.
void expect_own_stores(RDBC* c, const std::string& table, const std::string& where) {
  auto id = rows(c, "SELECT TABLE_ID, GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "'");
  ASSERT_EQ(id.size(), 1u) << where << ": table " << table;
  std::set<std::string> named = {id[0][1]};
  for (const auto& r : rows(c, "SELECT GSTO_NO FROM SYS_INDEXES WHERE TABLE_ID = " + id[0][0])) named.insert(r[0]);
  std::set<std::string> owned;
  for (const auto& r : rows(c, "SELECT GSTO_NO FROM SYS_GSTORES WHERE OBJ_ID = " + id[0][0] + " AND HEAD_NO = GSTO_NO"))
    owned.insert(r[0]);
  EXPECT_EQ(owned, named) << where << ": stores of " << table;
}

// Each case runs with the runtime up and a thread context of its own.
using SqlCrash = sqltest::RuntimeTest;

}  // namespace

TEST_F(SqlCrash, AcknowledgedCommitsSurviveKills) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  if (std::string why = unworking_kind(c, {"create", "index", "insert", "select"}); !why.empty()) {
    qvclient::disconnect(c);
    GTEST_SKIP() << "the SQL crash loop waits until INSERT and COMMIT work over the wire: " << why;
  }
  // b, the bucket again, has a bitmap index; the rows at the start make the
  // planner read it for one bucket's rows, and are added until its first
  // tablet has split, so that the kills land on a split index.
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_t (id BIGINT PRIMARY KEY, v INT, b VARCHAR(1000))").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_v ON crash_t(v)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_b ON crash_t(b) INDEXTYPE IS BITMAP").ok);
  auto head = rows(c, "SELECT GSTO_NO FROM SYS_INDEXES WHERE INDEX_NAME = 'CRASH_B'");
  ASSERT_EQ(head.size(), 1u);
  const std::string tablets = "SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO = " + head[0][0];
  Ledger ledger;
  {
    int64_t id = 1;
    for (; id <= 2000 || count_of(c, tablets) < 2; id += 100) {
      ASSERT_LT(id, 40000) << "the bitmap index never split";
      std::string fill = "INSERT INTO crash_t VALUES ";
      for (int64_t j = id; j < id + 100; ++j) {
        fill += (j > id ? ", (" : "(") + std::to_string(j) + ", " + std::to_string(j % kBuckets) + ", " +
                bucket_key(j) + ")";
        ledger.sent.insert(j);
        ledger.acked.insert(j);
      }
      ASSERT_TRUE(qvclient::run(c, fill).ok);
    }
    printf("crash_t: %lld rows split the bitmap index\n", static_cast<long long>(id - 1));
    auto plan = rows(c, "EXPLAIN SELECT COUNT(*) FROM crash_t WHERE b = " + bucket_key(5));
    ASSERT_FALSE(plan.empty() || plan[0].empty());
    ASSERT_NE(plan[0][0].find("BitmapScan["), std::string::npos) << plan[0][0];
  }
  qvclient::disconnect(c);

  for (long round = 0; round < rounds; ++round) {
    // The kill lands at a random moment of the clients' work.
    ASSERT_TRUE(kill_amid_clients(
        server, rng, &ledger, "crash_t", [&](int i) { return (round * kClients + i + 1) * 1000000LL; }))
        << "round " << round << ", seed " << seed << "\n"
        << server.log();

    c = server.login();
    ASSERT_NE(c, nullptr);
    std::set<int64_t> present =
        kept_rows(ledger, read_ids(c, "SELECT id FROM crash_t"), "round " + std::to_string(round));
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
    // The bitmap index on b finds each bucket's rows of the scan.
    std::vector<size_t> per_bucket(kBuckets, 0);
    for (int64_t id : present) per_bucket[static_cast<size_t>(id % kBuckets)]++;
    for (int b = 0; b < kBuckets; ++b) {
      auto r = rows(c, "SELECT COUNT(*) FROM crash_t WHERE b = " + bucket_key(b));
      ASSERT_FALSE(r.empty() || r[0].empty()) << "bucket " << b;
      EXPECT_EQ(static_cast<size_t>(atoll(r[0][0].c_str())), per_bucket[static_cast<size_t>(b)]) << "bucket " << b;
    }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// The same clients against a table with an R-tree index on a point and a
// B-tree index on a computed key: after every restart each window finds
// through the R-tree exactly the rows of the full read whose point lies in
// it, and each value of the computed key finds its rows.
TEST_F(SqlCrash, RtreeIndexAgreesWithTableAfterKills) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_rt (id BIGINT PRIMARY KEY, v INT, p POINT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_rp ON crash_rt(p)").ok);
  // A key computed by a function, made for every insert as well.
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_rm ON crash_rt(MOD(id, 13))").ok);
  Ledger ledger;
  for (int64_t id = 1; id <= 3000; id += 100) {
    std::string fill = "INSERT INTO crash_rt VALUES ";
    for (int64_t j = id; j < id + 100; ++j) {
      fill += (j > id ? ", (" : "(") + std::to_string(j) + ", 0, POINT(" + std::to_string(j % 97 - 48) + ", " +
              std::to_string(j % 89 - 44) + "))";
      ledger.sent.insert(j);
      ledger.acked.insert(j);
    }
    ASSERT_TRUE(qvclient::run(c, fill).ok);
  }
  qvclient::disconnect(c);
  struct Window {
    int x1, y1, x2, y2;
  };
  const Window windows[] = {{0, 0, 10, 10}, {-48, -44, -30, 0}, {-5, -50, 5, 50}, {20, 20, 48, 44}};
  for (long round = 0; round < rounds; ++round) {
    ASSERT_TRUE(kill_amid_clients(
        server, rng, &ledger, "crash_rt", [&](int i) { return (round * kClients + i + 1) * 1000000LL; }))
        << "round " << round << ", seed " << seed << "\n"
        << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    std::set<int64_t> present =
        kept_rows(ledger, read_ids(c, "SELECT id FROM crash_rt"), "round " + std::to_string(round));
    for (const Window& w : windows) {
      std::string box = "BOX(" + std::to_string(w.x1) + ", " + std::to_string(w.y1) + ", " + std::to_string(w.x2) +
                        ", " + std::to_string(w.y2) + ")";
      auto plan = rows(c, "EXPLAIN SELECT id FROM crash_rt WHERE p BWITHIN " + box);
      ASSERT_FALSE(plan.empty() || plan[0].empty());
      EXPECT_NE(plan[0][0].find("RtdxScan["), std::string::npos) << plan[0][0];
      std::set<int64_t> want, got;
      for (int64_t id : present) {
        int64_t x = id % 97 - 48, y = id % 89 - 44;
        if (x >= w.x1 && x <= w.x2 && y >= w.y1 && y <= w.y2) want.insert(id);
      }
      for (const auto& r : rows(c, "SELECT id FROM crash_rt WHERE p BWITHIN " + box)) got.insert(atoll(r[0].c_str()));
      EXPECT_EQ(got, want) << box << ", round " << round << ", seed " << seed;
    }
    // The computed key finds through its index each residue's rows of the
    // full read.
    constexpr int kResidues = 13;
    auto plan = rows(c, "EXPLAIN SELECT COUNT(*) FROM crash_rt WHERE MOD(id, 13) = 5");
    ASSERT_FALSE(plan.empty() || plan[0].empty());
    EXPECT_NE(plan[0][0].find("(index=CRASH_RM)"), std::string::npos) << plan[0][0];
    std::vector<int64_t> per_residue(kResidues, 0);
    for (int64_t id : present) per_residue[static_cast<size_t>(id % kResidues)]++;
    for (int m = 0; m < kResidues; ++m)
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM crash_rt WHERE MOD(id, 13) = " + std::to_string(m)),
                per_residue[static_cast<size_t>(m)])
          << "residue " << m << ", round " << round << ", seed " << seed;
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// The point of row id in crash_rd (also as SQL over the column id).
int64_t rd_x(int64_t id) { return id * 7919 % 20011 - 10000; }
int64_t rd_y(int64_t id) { return id * 104729 % 19997 - 10000; }

// A table doubled by INSERT ... SELECT until its R-tree tablet outgrows a
// chunk and is divided, the server killed during one of the last two
// doublings (the division comes in the last). After every restart each
// window finds through the index exactly the rows of the full read whose
// point lies in it. QV_SQL_CRASH_DOUBLINGS sets how far the table grows
// (2^n thousand rows).
TEST_F(SqlCrash, RtreeDivisionAgreesWithTableAfterKills) {
  long doublings = env_num("QV_SQL_CRASH_DOUBLINGS", 8);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_rd (id BIGINT PRIMARY KEY, p POINT)").ok);
  for (int64_t id = 1; id <= 1000; id += 250) {
    std::string fill = "INSERT INTO crash_rd VALUES ";
    for (int64_t j = id; j < id + 250; ++j)
      fill += (j > id ? ", (" : "(") + std::to_string(j) + ", POINT(" + std::to_string(rd_x(j)) + ", " +
              std::to_string(rd_y(j)) + "))";
    ASSERT_TRUE(qvclient::run(c, fill).ok);
  }
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX crash_rdp ON crash_rd(p)").ok);
  qvclient::disconnect(c);
  const char* windows[] = {"BOX(-10000, -10000, 10000, 10000)", "BOX(0, 0, 150, 150)", "BOX(-9000, 2000, -7000, 2100)",
                           "BOX(-50, -10000, 50, 10000)", "BOX(5000.5, -3000.5, 9999, -2000)"};
  auto check = [&](const std::string& when) {
    RDBC* k = server.login();
    ASSERT_NE(k, nullptr) << when;
    std::vector<int64_t> present;
    for (const auto& r : rows(k, "SELECT id FROM crash_rd")) present.push_back(atoll(r[0].c_str()));
    for (const char* w : windows) {
      double q[4];
      ASSERT_EQ(sscanf(w, "BOX(%lf, %lf, %lf, %lf)", &q[0], &q[1], &q[2], &q[3]), 4);
      auto plan = rows(k, std::string("EXPLAIN SELECT id FROM crash_rd WHERE p BWITHIN ") + w);
      ASSERT_FALSE(plan.empty() || plan[0].empty());
      EXPECT_NE(plan[0][0].find("RtdxScan["), std::string::npos) << plan[0][0];
      std::set<int64_t> want, got;
      for (int64_t id : present) {
        double x = static_cast<double>(rd_x(id)), y = static_cast<double>(rd_y(id));
        if (x >= q[0] && x <= q[2] && y >= q[1] && y <= q[3]) want.insert(id);
      }
      for (const auto& r : rows(k, std::string("SELECT id FROM crash_rd WHERE p BWITHIN ") + w))
        got.insert(atoll(r[0].c_str()));
      EXPECT_EQ(got, want) << w << ", " << when << ", seed " << seed;
    }
    qvclient::disconnect(k);
  };
  // Each round doubles the table (a block committing every 8,000 rows, the
  // default change limit of a transaction being 10,000); the kill comes at
  // a random moment of one of the last two rounds, the tablet's division
  // falling in the last.
  constexpr int64_t kChunk = 8000;
  int64_t rows_now = 1000;
  long kill_round = doublings - static_cast<long>(rng() % 2);
  for (long round = 0; round <= doublings; ++round) {
    std::string n = std::to_string(rows_now), k = std::to_string(kChunk);
    const int64_t chunks = (rows_now - 1) / kChunk + 1;
    auto chunk_insert = [&](const std::string& chunk) {
      return "INSERT INTO crash_rd SELECT id + " + n + ", POINT(MOD((id + " + n + ") * 7919, 20011) - 10000, MOD((id + " +
             n + ") * 104729, 19997) - 10000) FROM crash_rd WHERE id > " + chunk + " * " + k + " AND id <= (" + chunk +
             " + 1) * " + k + " AND id <= " + n;
    };
    std::string sql = "BEGIN\n  FOR k IN 0 .. " + std::to_string(chunks - 1) + " LOOP\n    " + chunk_insert("k") +
                      ";\n    COMMIT;\n  END LOOP;\nEND;";
    if (round != kill_round) {
      // A request a chunk (each committed as it ends): the last rounds'
      // whole blocks outlast the client's read time-out on a loaded host.
      c = server.login();
      ASSERT_NE(c, nullptr);
      for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        qvclient::Outcome o = qvclient::run(c, chunk_insert(std::to_string(chunk)));
        ASSERT_TRUE(o.ok) << "round " << round << ", chunk " << chunk << ": " << o.error;
      }
      qvclient::disconnect(c);
      rows_now *= 2;
      continue;
    }
    std::thread doubling([port = server.port(), sql] {
      qvtest::ThdScope thd;
      if (RDBC* d = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword)) {
        qvclient::run(d, sql);
        qvclient::disconnect(d);
      }
    });
    usleep(static_cast<useconds_t>(rng() % 8000000));
    server.stop(SIGKILL);
    doubling.join();
    ASSERT_TRUE(server.start()) << server.log();
    check("after the kill in round " + std::to_string(round));
    // The committed chunks are there, in order: the ids are 1 .. count.
    c = server.login();
    ASSERT_NE(c, nullptr);
    auto have_rows = rows(c, "SELECT COUNT(*), MAX(id) FROM crash_rd");
    ASSERT_FALSE(have_rows.empty());
    int64_t have = atoll(have_rows[0][0].c_str());
    EXPECT_EQ(have, atoll(have_rows[0][1].c_str()));
    EXPECT_TRUE(have >= rows_now && have <= 2 * rows_now && ((have - rows_now) % kChunk == 0 || have == 2 * rows_now))
        << have;
    qvclient::disconnect(c);
    rows_now = have;
    if (HasFailure()) break;
  }
  server.stop(SIGKILL);
  ASSERT_TRUE(server.start()) << server.log();
  check("at the end");
  if (doublings >= 8) {
    // The index's first tablet was divided (the build wrote one).
    c = server.login();
    ASSERT_NE(c, nullptr);
    auto n = rows(c, "SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO = (SELECT GSTO_NO FROM SYS_INDEXES WHERE "
                     "INDEX_NAME = 'CRASH_RDP')");
    ASSERT_FALSE(n.empty());
    EXPECT_GT(atoll(n[0][0].c_str()), 1);
    qvclient::disconnect(c);
  }
}

// The same clients against an index-organised table: after every restart it
// holds exactly the acknowledged rows, in key order, and a full read counts
// what the key look-ups find.
TEST_F(SqlCrash, IndexOrganisedCommitsSurviveKills) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_iot (id BIGINT PRIMARY KEY, v INT) ORGANIZATION INDEX").ok);
  qvclient::disconnect(c);

  Ledger ledger;
  for (long round = 0; round < rounds; ++round) {
    // Four key ranges grow side by side: the inserts land inside the tree.
    ASSERT_TRUE(kill_amid_clients(
        server, rng, &ledger, "crash_iot", [&](int i) { return (i + 1) * 1000000LL + round * 10000LL; }))
        << "round " << round << ", seed " << seed << "\n"
        << server.log();

    c = server.login();
    ASSERT_NE(c, nullptr);
    std::vector<int64_t> scanned = read_ids(c, "SELECT id FROM crash_iot");
    EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end())) << "rows out of key order";
    std::set<int64_t> present = kept_rows(ledger, scanned, "round " + std::to_string(round));
    size_t found = 0;
    for (int64_t id : present) {
      auto r = rows(c, "SELECT v FROM crash_iot WHERE id = " + std::to_string(id));
      EXPECT_EQ(r.size(), 1u) << id;
      if (r.size() == 1 && atoll(r[0][0].c_str()) == id % kBuckets) found++;
    }
    auto n = rows(c, "SELECT COUNT(*) FROM crash_iot");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(static_cast<size_t>(atoll(n[0][0].c_str())), found);
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// A partitioned index-organised table, each client's keys in a partition
// of their own: even rounds kill the inserting clients, odd rounds kill the
// rebuild of a column retype that moves every row into new stores of the
// key index's partitions. After each restart the table holds exactly the
// acknowledged rows in key order, with the old or the new column type;
// every key look-up finds its row in its partition, and the partitions'
// ranges add up to the full read.
TEST_F(SqlCrash, PartitionedIndexOrganisedSurvivesKills) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2) * 2;
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_piot (id BIGINT PRIMARY KEY, v INT) ORGANIZATION INDEX "
                               "PARTITION BY RANGE (id) PARTITIONS (P1 VALUES LESS THAN (2000000), "
                               "P2 VALUES LESS THAN (3000000), P3 VALUES LESS THAN (4000000), "
                               "P4 VALUES LESS THAN (MAXVALUES))")
                  .ok);
  qvclient::disconnect(c);

  Ledger ledger;
  // The retypes alternate; the catalog names INT "INTEGER".
  const char* types[] = {"BIGINT", "INTEGER"};
  std::string type = "INTEGER";
  for (long round = 0; round < rounds; ++round) {
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
    std::string next = type == "BIGINT" ? types[1] : types[0];
    bool acked = false;
    if (round % 2 == 0) {
      ASSERT_TRUE(kill_amid_clients(server, rng, &ledger, "crash_piot",
                                    [&](int i) { return (i + 1) * 1000000LL + round * 10000LL; }))
          << where << "\n"
          << server.log();
    } else {
      std::atomic<bool> done{false};
      std::thread ddl([&] {
        qvtest::ThdScope thd;
        RDBC* d = server.login();
        if (!d) return;
        if (qvclient::run(d, "ALTER TABLE crash_piot ALTER v " + next).ok) done = true;
        qvclient::disconnect(d);
      });
      usleep(static_cast<useconds_t>(rng() % 1500) * 1000u);
      server.stop(SIGKILL);
      ddl.join();
      acked = done;
      ASSERT_TRUE(server.start()) << where << "\n" << server.log();
      printf("round %ld: ALTER v %s %s\n", round, next.c_str(), acked ? "acknowledged" : "cut short");
    }

    c = server.login();
    ASSERT_NE(c, nullptr);
    auto t = rows(c, "SELECT TYPE_NAME FROM SYS_COLUMNS WHERE COL_NAME = 'V' AND TABLE_ID = "
                     "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'CRASH_PIOT')");
    ASSERT_EQ(t.size(), 1u) << where;
    if (round % 2 == 1) {
      if (acked) {
        EXPECT_EQ(t[0][0], next) << where;
      }
      EXPECT_TRUE(t[0][0] == type || t[0][0] == next) << where << ": " << t[0][0];
      type = t[0][0];
    }
    std::vector<int64_t> scanned = read_ids(c, "SELECT id FROM crash_piot");
    EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end())) << where << ": rows out of key order";
    std::set<int64_t> present = kept_rows(ledger, scanned, where);
    size_t found = 0;
    for (int64_t id : present) {
      auto r = rows(c, "SELECT v FROM crash_piot WHERE id = " + std::to_string(id));
      EXPECT_EQ(r.size(), 1u) << where << ": " << id;
      if (r.size() == 1 && atoll(r[0][0].c_str()) == id % kBuckets) found++;
    }
    EXPECT_EQ(found, present.size()) << where;
    int64_t parts = 0;
    for (const char* range : {"id < 2000000", "id >= 2000000 AND id < 3000000", "id >= 3000000 AND id < 4000000",
                              "id >= 4000000"})
      parts += count_of(c, std::string("SELECT COUNT(*) FROM crash_piot WHERE ") + range);
    EXPECT_EQ(parts, static_cast<int64_t>(present.size())) << where;
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// A row trigger writing an audit row per insert: after each kill and
// restart the audit ids are exactly the table's ids, which hold every
// acknowledged row and no rolled-back one (the trigger's row commits and
// rolls back with the insert).
TEST_F(SqlCrash, TriggerAuditRowsMatchCommittedRows) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_trig (id BIGINT PRIMARY KEY, v INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE crash_audit (id BIGINT)").ok);
  qvclient::Outcome made = qvclient::run(
      c, "CREATE TRIGGER crash_trig_audit AFTER INSERT ON crash_trig FOR EACH ROW "
         "BEGIN INSERT INTO crash_audit VALUES (:NEW.id); END;");
  ASSERT_TRUE(made.ok) << made.error;
  qvclient::disconnect(c);

  Ledger ledger;
  for (long round = 0; round < rounds; ++round) {
    ASSERT_TRUE(kill_amid_clients(
        server, rng, &ledger, "crash_trig", [&](int i) { return (round * kClients + i + 1) * 1000000LL; }))
        << "round " << round << ", seed " << seed << "\n"
        << server.log();

    c = server.login();
    ASSERT_NE(c, nullptr);
    std::vector<int64_t> table = read_ids(c, "SELECT id FROM crash_trig");
    std::vector<int64_t> audit = read_ids(c, "SELECT id FROM crash_audit");
    std::sort(table.begin(), table.end());
    std::sort(audit.begin(), audit.end());
    EXPECT_EQ(table, audit) << "round " << round << ", seed " << seed;
    kept_rows(ledger, table, "round " + std::to_string(round));
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

namespace {

// Batches of rows into crash_split (id, its bucket v, a pad that makes
// rows long enough for tablets to fill), each batch one transaction that
// commits or (one in five) rolls back, until the connection breaks or
// `stop`; acked counts the rows of acknowledged commits.
void batch_client(int port, std::vector<int64_t> ids, size_t batch, std::atomic<bool>* stop, Ledger* ledger,
                  std::atomic<long>* acked, unsigned seed) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken);
  const std::string pad(200, 'p');
  for (size_t i = 0; !broken && !stop->load() && i < ids.size(); i += batch) {
    size_t end = std::min(ids.size(), i + batch);
    std::string sql = "INSERT INTO crash_split VALUES ";
    {
      std::lock_guard<std::mutex> g(ledger->mu);
      for (size_t j = i; j < end; ++j) {
        ledger->sent.insert(ids[j]);
        sql += (j == i ? "(" : ", (") + std::to_string(ids[j]) + ", " + std::to_string(ids[j] % kBuckets) + ", '" +
               pad + "')";
      }
    }
    qvclient::Outcome o = qvclient::run(c, sql, &broken);
    if (broken) break;
    EXPECT_TRUE(o.ok) << o.error;
    if (!o.ok) break;
    bool commit = rng() % 5 != 0;
    o = qvclient::run(c, commit ? "COMMIT" : "ROLLBACK", &broken);
    if (!o.ok) break;
    std::lock_guard<std::mutex> g(ledger->mu);
    for (size_t j = i; j < end; ++j) (commit ? ledger->acked : ledger->rolled_back).insert(ids[j]);
    if (commit) *acked += static_cast<long>(end - i);
  }
  qvclient::disconnect(c);
}

}  // namespace

// Index-organised rows through tablet splits: every round adds about
// QV_SQL_CRASH_IOT_ROWS rows (30,000 by default; a tablet holds some 13,000) whose
// keys fall between the ones of earlier rounds, so that splits divide
// tablets holding committed, rolled-back and in-flight rows, and the kill
// lands while more batches run. The first round dies before the server's
// first checkpoint. After every restart the table holds exactly the
// acknowledged rows in key order, the full read counts what key ranges and
// key look-ups find.
TEST_F(SqlCrash, IndexOrganisedRowsSurviveKillsThroughTabletSplits) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  long per_round = env_num("QV_SQL_CRASH_IOT_ROWS", 30000);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);
  constexpr int64_t kStride = 64;  // rounds whose keys interleave

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(
      qvclient::run(c, "CREATE TABLE crash_split (id BIGINT PRIMARY KEY, v INT, pad VARCHAR(240)) ORGANIZATION INDEX")
          .ok);
  qvclient::disconnect(c);

  Ledger ledger;
  int64_t top = 0, tablets = 0;
  for (long round = 0; round < rounds; ++round) {
    std::atomic<bool> stop{false};
    std::atomic<long> acked{0};
    // Two clients, each over half of the key space: round r takes keys
    // r mod 64 of each stride, with some margin past the target.
    int64_t n = per_round + per_round / 2;
    std::vector<int64_t> ids[2];
    for (int64_t i = 0; i < n; ++i) ids[i % 2].push_back(i * kStride + round % kStride);
    top = std::max(top, n * kStride);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
      clients.emplace_back(batch_client, server.port(), ids[i], size_t{200}, &stop, &ledger, &acked,
                           static_cast<unsigned>(rng()));
    for (int waited = 0; acked.load() < per_round && waited < 6000; ++waited) usleep(50000);
    EXPECT_GE(acked.load(), per_round) << "round " << round << ": the clients were slow";
    usleep(static_cast<useconds_t>(rng() % 300000));
    server.stop(SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(server.start()) << "round " << round << ", seed " << seed << "\n" << server.log();

    c = server.login();
    ASSERT_NE(c, nullptr);
    std::vector<int64_t> scanned = read_ids(c, "SELECT id FROM crash_split");
    EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end())) << "rows out of key order";
    std::set<int64_t> present = kept_rows(ledger, scanned, "round " + std::to_string(round));
    // Key ranges (IotIdxScan) add up to the full read; sampled look-ups
    // find their rows.
    size_t by_range = 0;
    for (int64_t lo = 0; lo < top; lo += top / 16 + 1)
      by_range += static_cast<size_t>(count_of(c, "SELECT COUNT(*) FROM crash_split WHERE id BETWEEN " +
                                                      std::to_string(lo) + " AND " +
                                                      std::to_string(lo + top / 16)));
    EXPECT_EQ(by_range, present.size());
    size_t i = 0, found = 0, probed = 0;
    for (int64_t id : present) {
      if (i++ % 97) continue;
      probed++;
      auto r = rows(c, "SELECT v FROM crash_split WHERE id = " + std::to_string(id));
      if (r.size() == 1 && atoll(r[0][0].c_str()) == id % kBuckets) found++;
    }
    EXPECT_EQ(found, probed);
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM crash_split"), static_cast<int64_t>(present.size()));
    // The tablets of the table's key index: its chain of global stores.
    tablets = count_of(c,
                       "SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO = (SELECT GSTO_NO FROM SYS_INDEXES WHERE "
                       "TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'CRASH_SPLIT'))");
    printf("round %ld: %zu rows in %lld tablets\n", round, present.size(), static_cast<long long>(tablets));
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
  EXPECT_GT(tablets, 1) << "no tablet was split";
}

TEST_F(SqlCrash, DdlLeavesOldOrNewDefinition) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 2);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  if (std::string why = unworking_kind(c, {"create", "index", "insert", "select", "drop"}); !why.empty()) {
    qvclient::disconnect(c);
    GTEST_SKIP() << "the DDL crash loop waits until its statements work over the wire: " << why;
  }
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE alt_t (id BIGINT PRIMARY KEY, v INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX alt_v ON alt_t(v)").ok);
  std::string first = "INSERT INTO alt_t (id, v) VALUES (0, 0)";
  for (int i = 1; i < 300; ++i) first += ", (" + std::to_string(i) + ", " + std::to_string(i % kBuckets) + ")";
  ASSERT_TRUE(qvclient::run(c, first).ok);
  {
    qvclient::Outcome o = qvclient::run(
        c, "CREATE TABLE alt_pl (id INT, s INT, c CLOB) PARTITION BY RANGE (id) PARTITIONS ((40), (80), (MAXVALUES)) "
           "SUBPARTITION BY HASH (s) SUBPARTITIONS 2");
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_TRUE(qvclient::run(c, "CREATE INDEX alt_pl_s ON alt_pl(s)").ok);
    ASSERT_TRUE(qvclient::run(c, "CREATE UNIQUE INDEX alt_pl_id ON alt_pl(id) GLOBAL").ok);
    std::string sql = "INSERT INTO alt_pl VALUES (0, 0, NULL)";
    for (int i = 1; i < kLobRows; ++i)
      sql += ", (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", " + lob_value(i) + ")";
    o = qvclient::run(c, sql);
    ASSERT_TRUE(o.ok) << o.error;
  }
  qvclient::disconnect(c);

  Ledger ledger;
  for (int64_t i = 0; i < 300; ++i) ledger.sent.insert(i), ledger.acked.insert(i);
  DdlLedger ddl;
  ddl.shapes["ALT_T"].cols = {"ID", "V"};
  ddl.shapes["ALT_PL"].cols = {"ID", "S", "C"};
  for (long round = 0; round < rounds; ++round) {
    std::atomic<bool> stop{false};
    std::thread inserts(alt_client, server.port(), (round + 1) * 1000000LL, &stop, &ledger,
                        static_cast<unsigned>(rng()));
    int start_done;
    {
      std::lock_guard<std::mutex> g(ddl.mu);
      start_done = ddl.done;
    }
    std::thread changes(ddl_client, server.port(), &stop, &ddl, static_cast<unsigned>(rng()));
    // The kill lands a random moment after a few statements went through
    // (a rebuild or REINDEX takes longer than a kill window of a fixed size).
    int want = 1 + static_cast<int>(rng() % 3);
    for (int waited_ms = 0; waited_ms < 30000; waited_ms += 20) {
      {
        std::lock_guard<std::mutex> g(ddl.mu);
        if (ddl.done - start_done >= want) break;
      }
      usleep(20000);
    }
    usleep(static_cast<useconds_t>(rng() % 1500000));
    server.stop(SIGKILL);
    stop = true;
    inserts.join();
    changes.join();
    ASSERT_TRUE(server.start()) << "round " << round << ", seed " << seed << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);

    // alt_t and alt_pl: the old or the new definition, added columns filled.
    std::lock_guard<std::mutex> dg(ddl.mu);
    std::vector<std::string> cols;
    for (auto& [table, known] : ddl.shapes) {
      qvclient::Outcome shape = qvclient::run(c, "SELECT * FROM " + table + " WHERE id < 0");
      ASSERT_TRUE(shape.ok) << shape.error;
      cols.clear();
      // Result columns come qualified ("SYSDBA.ALT_T.ID").
      for (const std::string& col : shape.columns) cols.push_back(upper(col.substr(col.rfind('.') + 1)));
      EXPECT_TRUE(cols == known.cols || (!known.pending.empty() && cols == known.pending))
          << where << ": " << table << " has " << testing::PrintToString(cols) << ", expected "
          << testing::PrintToString(known.cols) << " or " << testing::PrintToString(known.pending);
      known.cols = cols;
      known.pending.clear();
      for (const std::string& col : cols) {
        auto d = ddl.defaults.find(col);
        if (d == ddl.defaults.end()) continue;
        EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + table + " WHERE " + col + " IS NULL OR " + col + " <> " +
                                  std::to_string(d->second)),
                  0)
            << where << ": " << table << " column " << col;
      }
    }
    // alt_pl: every row with its LOB value, found by its partition keys
    // (a read that skips the other partitions) and through both indexes.
    {
      auto got = rows(c, "SELECT id, s, c FROM alt_pl ORDER BY id");
      ASSERT_EQ(got.size(), static_cast<size_t>(kLobRows)) << where;
      for (int i = 0; i < kLobRows; ++i) {
        std::string want = lob_value(i);
        want = want == "NULL" ? "NULL" : want.substr(1, want.size() - 2);
        EXPECT_EQ(got[i][0], std::to_string(i)) << where;
        EXPECT_EQ(got[i][1], std::to_string(i % 7)) << where << ": alt_pl row " << i;
        EXPECT_EQ(got[i][2], want) << where << ": alt_pl row " << i;
      }
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM alt_pl a WHERE EXISTS (SELECT 1 FROM alt_pl b WHERE b.id = a.id "
                            "AND b.s = a.s)"),
                kLobRows)
          << where;
      int64_t by_s = 0;
      for (int v = 0; v < 7; ++v) by_s += count_of(c, "SELECT COUNT(*) FROM alt_pl WHERE s = " + std::to_string(v));
      EXPECT_EQ(by_s, kLobRows) << where;
      int64_t by_id = 0;
      for (int i = 0; i < kLobRows; i += 7)
        by_id += count_of(c, "SELECT COUNT(*) FROM alt_pl WHERE id = " + std::to_string(i));
      EXPECT_EQ(by_id, (kLobRows + 6) / 7) << where;
    }
    // Its rows: every acknowledged one, no rolled-back one, each found
    // through the primary key; the index on v counts them all.
    std::set<int64_t> present = kept_rows(ledger, read_ids(c, "SELECT id FROM alt_t"), where);
    for (int64_t id : present)
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM alt_t WHERE id = " + std::to_string(id)), 1) << where << ": " << id;
    int64_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v) by_v += count_of(c, "SELECT COUNT(*) FROM alt_t WHERE v = " + std::to_string(v));
    EXPECT_EQ(by_v, static_cast<int64_t>(present.size())) << where;

    // Created tables: the acknowledged ones whole, the dropped ones gone,
    // the one in flight either.
    if (!ddl.creating.empty() &&
        qvclient::run(c, "SELECT COUNT(*) FROM " + ddl.creating).ok)
      ddl.tables.insert(ddl.creating);
    if (!ddl.dropping.empty() && !qvclient::run(c, "SELECT COUNT(*) FROM " + ddl.dropping).ok) {
      ddl.tables.erase(ddl.dropping);
      ddl.dropped.insert(ddl.dropping);
      if (ddl.ids.count(ddl.dropping)) ddl.dropped_ids.insert(ddl.ids[ddl.dropping]);
    }
    ddl.creating.clear();
    ddl.dropping.clear();
    printf("round %ld: %d DDL statements acknowledged, %zu columns, %zu tables, %zu rows\n", round, ddl.done,
           ddl.shapes["ALT_T"].cols.size(), ddl.tables.size(), present.size());
    for (const std::string& t : ddl.dropped)
      EXPECT_FALSE(qvclient::run(c, "SELECT COUNT(*) FROM " + t).ok) << where << ": dropped table " << t << " is back";
    for (const std::string& t : ddl.tables) {
      auto id = rows(c, "SELECT TABLE_ID, FIELD_NUM FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
      ASSERT_EQ(id.size(), 1u) << where << ": table " << t;
      EXPECT_EQ(atoi(id[0][1].c_str()), kWideCols) << where << ": " << t;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_COLUMNS WHERE TABLE_ID = " + id[0][0]), kWideCols) << where;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_ID = " + id[0][0]), 1) << where << ": " << t;
      int64_t n = count_of(c, "SELECT COUNT(*) FROM " + t);
      EXPECT_LE(n, 1) << where << ": " << t;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + t + " WHERE k = 1"), n) << where << ": " << t;
    }

    // No store of a dropped table survives, and a live table owns exactly
    // the stores its catalog rows name: the old ones of a rebuild or REINDEX
    // committed just before the kill are gone too.
    for (const std::string& id : ddl.dropped_ids)
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID = " + id), 0)
          << where << ": stores of dropped table " << id;
    std::vector<std::string> live = {"ALT_T"};
    live.insert(live.end(), ddl.tables.begin(), ddl.tables.end());
    for (const std::string& t : live) {
      auto id = rows(c, "SELECT TABLE_ID, GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + upper(t) + "'");
      ASSERT_EQ(id.size(), 1u) << where << ": table " << t;
      std::set<std::string> named = {id[0][1]};
      for (const auto& r : rows(c, "SELECT GSTO_NO FROM SYS_INDEXES WHERE TABLE_ID = " + id[0][0])) named.insert(r[0]);
      std::set<std::string> owned;
      for (const auto& r :
           rows(c, "SELECT GSTO_NO FROM SYS_GSTORES WHERE OBJ_ID = " + id[0][0] + " AND HEAD_NO = GSTO_NO"))
        owned.insert(r[0]);
      EXPECT_EQ(owned, named) << where << ": stores of " << t;
    }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// CREATE TABLESPACE and ALTER TABLESPACE ... ADD DATAFILE killed at a random
// moment (they take turns): after the restart every datafile the control
// file lists is there at its size, no datafile of the statements is there
// that the control file does not list, an acknowledged statement is listed,
// and one cut short can be run again.
// A new table's stores take the records and chunks of dropped ones (those
// of a table dropped before a restart); an empty store's first block is
// cleared in the cache only, so a kill right after CREATE TABLE leaves on
// disk what that block held in its earlier life. After the restart a full
// read of the new table finds no row.
TEST_F(SqlCrash, ATableCreatedJustBeforeAKillHoldsNoRowOfADroppedOne) {
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  std::string fill = "INSERT INTO crash_gone VALUES (0, 0)";
  for (int i = 1; i < 300; ++i) fill += ", (" + std::to_string(i) + ", " + std::to_string(i) + ")";
  auto run_all = [&](std::initializer_list<const char*> sqls) {
    for (const char* sql : sqls) {
      qvclient::Outcome o = qvclient::run(c, sql);
      ASSERT_TRUE(o.ok) << sql << ": " << o.error;
    }
  };
  run_all({"CREATE TABLE crash_gone (id INT PRIMARY KEY, v INT)", fill.c_str(), "CHECKPOINT",
           "DROP TABLE crash_gone"});
  qvclient::disconnect(c);
  server.stop();
  ASSERT_TRUE(server.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  run_all({"CHECKPOINT", "CHECKPOINT", "CREATE TABLE crash_new (id INT PRIMARY KEY, v INT)"});
  qvclient::disconnect(c);
  server.stop(SIGKILL);
  ASSERT_TRUE(server.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(rows(c, "SELECT id, v FROM crash_new").size(), 0u);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM crash_new"), 0);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO crash_new VALUES (1, 1)").ok);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM crash_new"), 1);
  qvclient::disconnect(c);
}

TEST_F(SqlCrash, TablespaceStatementsLeaveControlFileAndFilesAgreeing) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 3) * 2;
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  const std::string data = server.dir() + "/QHOME/DATA/";
  const std::string ctl = server.dir() + "/QHOME/CATA/QOVA.CTL";
  // The space that takes the added files: a full first file.
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
  qvclient::Outcome made = qvclient::run(c, "CREATE TABLESPACE grow DATAFILE 'g0.dbf' SIZE 64 M AUTO EXTEND OFF");
  qvclient::disconnect(c);
  ASSERT_TRUE(made.ok) << made.error;

  int added = 0;
  std::string pending;  // a statement cut short, tried again next round
  for (long round = 0; round < rounds; ++round) {
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
    std::string sql = pending;
    if (sql.empty()) {
      sql = round % 2 == 0 ? "CREATE TABLESPACE c" + std::to_string(round) + " DATAFILE 'c" + std::to_string(round) +
                                 "a.dbf' SIZE 64 M AUTO EXTEND OFF, 'c" + std::to_string(round) + "b.dbf' SIZE 192 M"
                           : "ALTER TABLESPACE grow ADD DATAFILE 'g" + std::to_string(++added) +
                                 ".dbf' SIZE 128 M AUTO EXTEND OFF";
    }
    std::atomic<bool> acked{false}, sent{false};
    std::thread ddl([&] {
      qvtest::ThdScope thd;
      RDBC* d = server.login();
      sent = true;
      if (!d) return;
      if (qvclient::run(d, sql).ok) acked = true;
      qvclient::disconnect(d);
    });
    // The kill lands anywhere from the statement's arrival to a while after
    // it ends (the files are allocated, not written, so it is quick).
    for (int waited_ms = 0; !sent && waited_ms < 30000; waited_ms += 5) usleep(5000);
    usleep(static_cast<useconds_t>(rng() % 250000));
    server.stop(SIGKILL);
    ddl.join();
    ASSERT_TRUE(server.start()) << where << "\n" << server.log();
    printf("round %ld: %s %s\n", round, sql.c_str(), acked ? "acknowledged" : "cut short");

    std::set<std::string> listed;
    for (const sqltest::CtlFile& f : sqltest::ctl_files(ctl)) {
      listed.insert(f.path);
      if (f.path.rfind("/DATA/", 0) != 0) continue;
      std::string os = data + f.path.substr(6);
      struct stat st;
      ASSERT_EQ(stat(os.c_str(), &st), 0) << where << ": listed " << f.path << " is missing";
      EXPECT_GE(st.st_size, f.size) << where << ": " << f.path;
    }
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      std::string name = e.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dbf") == 0 && (name[0] == 'c' || name[0] == 'g')) {
        EXPECT_TRUE(listed.count("/DATA/" + name)) << where << ": " << name << " left behind";
      }
    }
    EXPECT_FALSE(std::filesystem::exists(server.dir() + "/QHOME/CATA/SPACE.LST")) << where;
    // Acknowledged: listed. Cut short: listed or gone, and then it runs again.
    std::string first_file = sql.substr(sql.find('\'') + 1);
    first_file = "/DATA/" + first_file.substr(0, first_file.find('\''));
    if (acked) {
      EXPECT_TRUE(listed.count(first_file)) << where << ": " << sql;
    }
    pending = acked || listed.count(first_file) ? "" : sql;
    if (HasFailure()) break;
  }
  if (!pending.empty() && !HasFailure()) {
    c = server.login();
    ASSERT_NE(c, nullptr);
    qvclient::Outcome o = qvclient::run(c, pending);
    EXPECT_TRUE(o.ok) << pending << ": " << o.error;
    qvclient::disconnect(c);
  }
}

// TRUNCATE TABLE, CREATE INDEX and DROP INDEX killed at a random moment
// (the kinds take turns, TRUNCATE first; the fourth round makes or drops an
// index on a computed key): after the restart the table keeps all its rows
// or, after a truncation that began, none; each index is wholly there and
// agrees with the table, or wholly gone with its stores; the primary key
// and a unique index refuse a key a row holds and take one that no row
// holds, so the old keys of a truncated table go in again.
TEST_F(SqlCrash, TruncateAndIndexChangesAreWhole) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 4);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);
  const int dup = err_info_tab[err::DUP_VAL_ON_INDEX].code;

  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  if (std::string why = unworking_kind(c, {"create", "index", "insert", "select", "drop", "delete"});
      !why.empty()) {
    qvclient::disconnect(c);
    GTEST_SKIP() << "the truncation crash loop waits until its statements work over the wire: " << why;
  }
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE tr_t (id BIGINT PRIMARY KEY, v INT, u INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX tr_v ON tr_t(v)").ok);
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < kWholeRows; ++i) ids.push_back(i * 7);
  fill_whole(c, ids, "set-up");
  qvclient::disconnect(c);

  bool has_v = true, has_u = false, has_f = false;
  std::set<int64_t> expected(ids.begin(), ids.end());
  for (long round = 0; round < rounds; ++round) {
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
    // The statement of the round and the indexes after it.
    std::string sql = "TRUNCATE TABLE tr_t";
    bool v_after = has_v, u_after = has_u, f_after = has_f, truncating = true;
    if (round % 4 == 1 && !has_v) {
      sql = "CREATE INDEX tr_v ON tr_t(v)", v_after = true, truncating = false;
    } else if (round % 4 == 1 && !has_u) {
      sql = "CREATE UNIQUE INDEX tr_u ON tr_t(u)", u_after = true, truncating = false;
    } else if (round % 4 == 2 && has_v) {
      sql = "DROP INDEX tr_t.tr_v", v_after = false, truncating = false;
    } else if (round % 4 == 3) {
      sql = has_f ? "DROP INDEX tr_t.tr_f" : "CREATE INDEX tr_f ON tr_t(ABS(u))";
      f_after = !has_f, truncating = false;
    }
    // A truncation waits 3 s before each index: the kill lands anywhere in
    // it. The index statements take well under a second here.
    int indexes = 1 + has_v + has_u + has_f;
    long window_ms = truncating ? 3000L * indexes + 1000 : 1200;
    std::atomic<bool> acked{false};
    std::thread ddl([&] {
      qvtest::ThdScope thd;
      RDBC* d = server.login();
      if (!d) return;
      if (qvclient::run(d, sql).ok) acked = true;
      qvclient::disconnect(d);
    });
    usleep(static_cast<useconds_t>(rng() % window_ms) * 1000u);
    server.stop(SIGKILL);
    ddl.join();
    ASSERT_TRUE(server.start()) << where << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    printf("round %ld: %s %s\n", round, sql.c_str(), acked ? "acknowledged" : "cut short");

    // The rows: all or (a truncation) none.
    std::set<int64_t> present;
    auto scanned = rows(c, "SELECT id FROM tr_t");
    for (const auto& r : scanned) present.insert(atoll(r[0].c_str()));
    EXPECT_EQ(scanned.size(), present.size()) << where << ": a row appears twice";
    if (truncating && (acked || present.empty())) {
      EXPECT_TRUE(present.empty()) << where << ": truncated in part";
    } else {
      EXPECT_EQ(present, expected) << where;
    }
    expected = present;

    // The indexes: the old or the new set, the new one once acknowledged.
    std::string table_id = rows(c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'TR_T'").at(0).at(0);
    bool now_v = index_named(c, table_id, "TR_V"), now_u = index_named(c, table_id, "TR_U");
    bool now_f = index_named(c, table_id, "TR_F");
    if (acked) {
      EXPECT_EQ(now_v, v_after) << where;
      EXPECT_EQ(now_u, u_after) << where;
      EXPECT_EQ(now_f, f_after) << where;
    } else {
      EXPECT_TRUE(now_v == has_v || now_v == v_after) << where;
      EXPECT_TRUE(now_u == has_u || now_u == u_after) << where;
      EXPECT_TRUE(now_f == has_f || now_f == f_after) << where;
    }
    has_v = now_v, has_u = now_u, has_f = now_f;
    expect_own_stores(c, "TR_T", where);

    // Each index finds every row once and nothing else.
    for (int64_t id : ids) {
      int64_t want = present.count(id) ? 1 : 0;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM tr_t WHERE id = " + std::to_string(id)), want) << where << ": " << id;
      if (has_u) {
        EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM tr_t WHERE u = " + std::to_string(id)), want)
            << where << ": u " << id;
      }
      if (has_f) {
        EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM tr_t WHERE ABS(u) = " + std::to_string(id)), want)
            << where << ": ABS(u) " << id;
      }
    }
    if (has_f) {
      auto plan = rows(c, "EXPLAIN SELECT COUNT(*) FROM tr_t WHERE ABS(u) = 7");
      ASSERT_FALSE(plan.empty() || plan[0].empty()) << where;
      EXPECT_NE(plan[0][0].find("(index=TR_F)"), std::string::npos) << where << ": " << plan[0][0];
    }
    int64_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v) by_v += count_of(c, "SELECT COUNT(*) FROM tr_t WHERE v = " + std::to_string(v));
    EXPECT_EQ(by_v, static_cast<int64_t>(present.size())) << where;

    // Unique checks: a key a row holds is refused, one no row holds goes in
    // (the old keys of a truncated table included).
    if (!present.empty()) {
      int64_t id = *present.begin();
      qvclient::Outcome o = qvclient::run(c, "INSERT INTO tr_t VALUES (" + std::to_string(id) + ", 0, -1)");
      EXPECT_EQ(o.code, dup) << where << ": primary key " << id << ": " << o.error;
      o = qvclient::run(c, "INSERT INTO tr_t VALUES (-1, 0, " + std::to_string(id) + ")");
      if (has_u) {
        EXPECT_EQ(o.code, dup) << where << ": unique u " << id << ": " << o.error;
      } else {
        EXPECT_TRUE(o.ok) << where << ": " << o.error;
        EXPECT_TRUE(qvclient::run(c, "DELETE FROM tr_t WHERE id = -1").ok) << where;
      }
    } else {
      fill_whole(c, ids, where);
      expected.insert(ids.begin(), ids.end());
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM tr_t"), kWholeRows) << where;
    }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

namespace {

// The partition loop's table: partition Pn holds k in [10n, 10n + 10), each
// with kPartRows rows (id = 1000 k' + i for the i-th row of k').
constexpr int kPartRows = 20;

std::string part_rows_sql(int n) {
  std::string sql = "INSERT INTO pc_t VALUES ";
  for (int i = 0; i < kPartRows; ++i) {
    int k = 10 * n + i % 10;
    sql += (i ? ", (" : "(") + std::to_string(1000 * (10 * n) + i) + ", " + std::to_string(k) + ", " +
           std::to_string(i) + ")";
  }
  return sql;
}

std::set<std::string> partition_names(RDBC* c, const std::string& table_id) {
  std::set<std::string> out;
  for (const auto& r : rows(c, "SELECT PARTI_NAME FROM SYS_PARTIS WHERE TABLE_ID = " + table_id)) out.insert(r[0]);
  return out;
}

// A partitioned table with a local index on a server of its own, as the
// partition crash rounds start from.
struct PartitionedTable {
  sqltest::SqlServer server;
  std::string table_id;
  std::string index_id;
  std::string skipped;  // why the loop cannot run yet; empty when it can

  // Starts the server and runs the statements that make the table (create
  // first, then the index and any rows); the ids are read by name.
  void start(const std::vector<std::string>& make, const char* table, const char* index) {
    RDBC* c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    skipped = unworking_kind(c, {"create", "index", "insert", "select"});
    if (skipped.empty()) {
      for (const std::string& sql : make) ASSERT_TRUE(qvclient::run(c, sql).ok) << sql;
      std::string t = table;
      table_id = rows(c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'").at(0).at(0);
      // No name: the table's one index (an index-organised table's key).
      index_id = rows(c, index ? "SELECT INDEX_ID FROM SYS_INDEXES WHERE INDEX_NAME = '" + std::string(index) + "'"
                               : "SELECT INDEX_ID FROM SYS_INDEXES WHERE TABLE_ID = " + table_id)
                     .at(0)
                     .at(0);
    }
    qvclient::disconnect(c);
  }

  // The index and the stores agree with `parts` partitions: one index
  // partition each, heads_per head stores per partition (one per partition
  // and per index partition; an index-organised table's are its key's).
  void expect_parts(RDBC* c, int64_t parts, const std::string& where, int64_t heads_per = 2) {
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID = " + index_id), parts) << where;
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID = " + table_id + " AND HEAD_NO = GSTO_NO"),
              heads_per * parts)
        << where << ": stores of the table";
  }
};

}  // namespace

// ADD, DROP and TRUNCATE PARTITION killed at a random moment: after the
// restart every partition is wholly before or after the change (an
// acknowledged one after), the local index finds exactly the rows, and the
// table owns exactly the stores of its partitions and index partitions.
TEST_F(SqlCrash, PartitionChangesAreWhole) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 3);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  PartitionedTable pt;
  ASSERT_NO_FATAL_FAILURE(pt.start({"CREATE TABLE pc_t (id BIGINT, k INT, v INT) PARTITION BY RANGE (k) PARTITIONS "
                                    "(P0 VALUES LESS THAN (10), P1 VALUES LESS THAN (20), P2 VALUES LESS THAN (30))",
                                    "CREATE INDEX pc_kv ON pc_t(k, v) LOCAL", part_rows_sql(0), part_rows_sql(1),
                                    part_rows_sql(2)},
                                   "PC_T", "PC_KV"));
  if (!pt.skipped.empty())
    GTEST_SKIP() << "the partition crash loop waits until its statements work over the wire: " << pt.skipped;
  sqltest::SqlServer& server = pt.server;
  RDBC* c = nullptr;

  // Partitions by number n of their name, with whether they hold their rows.
  std::map<int, bool> parts = {{0, true}, {1, true}, {2, true}};
  for (long round = 0; round < rounds; ++round) {
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
    int kind = static_cast<int>(round % 3);
    if (parts.size() < 2) kind = 0;
    int target = parts.rbegin()->first + 1;
    std::string sql = "ALTER TABLE pc_t ADD PARTITION P" + std::to_string(target) + " VALUES LESS THAN (" +
                      std::to_string(10 * (target + 1)) + ")";
    if (kind != 0) {
      auto it = parts.begin();
      std::advance(it, static_cast<long>(rng() % parts.size()));
      target = it->first;
      sql = std::string("ALTER TABLE pc_t ") + (kind == 1 ? "TRUNCATE" : "DROP") + " PARTITION P" +
            std::to_string(target);
    }
    // A truncation waits 3 s before the local index: the kill lands anywhere.
    long window_ms = kind == 1 ? 4000 : 1200;
    std::atomic<bool> acked{false};
    std::thread ddl([&] {
      qvtest::ThdScope thd;
      RDBC* d = server.login();
      if (!d) return;
      if (qvclient::run(d, sql).ok) acked = true;
      qvclient::disconnect(d);
    });
    usleep(static_cast<useconds_t>(rng() % window_ms) * 1000u);
    server.stop(SIGKILL);
    ddl.join();
    ASSERT_TRUE(server.start()) << where << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    printf("round %ld: %s %s\n", round, sql.c_str(), acked ? "acknowledged" : "cut short");

    std::set<std::string> names = partition_names(c, pt.table_id);
    bool has_target = names.count("P" + std::to_string(target)) == 1;
    if (kind == 0) {
      if (acked) {
        EXPECT_TRUE(has_target) << where;
      }
      if (has_target) parts[target] = false;
    } else if (kind == 2) {
      if (acked) {
        EXPECT_FALSE(has_target) << where;
      }
      if (!has_target) parts.erase(target);
    }
    std::set<std::string> want_names;
    for (const auto& p : parts) want_names.insert("P" + std::to_string(p.first));
    EXPECT_EQ(names, want_names) << where;
    pt.expect_parts(c, static_cast<int64_t>(parts.size()), where);

    // Each partition's rows: all or (the truncated one) none, found alike by
    // a full read and through the local index.
    for (auto& p : parts) {
      std::string span = "k >= " + std::to_string(10 * p.first) + " AND k < " + std::to_string(10 * p.first + 10);
      int64_t n = count_of(c, "SELECT COUNT(*) FROM pc_t WHERE " + span);
      int64_t by_index = 0;
      for (int k = 10 * p.first; k < 10 * p.first + 10; ++k)
        for (int i = 0; i < kPartRows; ++i)
          if (i % 10 == k % 10)
            by_index += count_of(c, "SELECT COUNT(*) FROM pc_t WHERE k = " + std::to_string(k) + " AND v = " +
                                        std::to_string(i));
      EXPECT_EQ(by_index, n) << where << ": partition P" << p.first;
      if (kind == 1 && p.first == target) {
        if (acked) {
          EXPECT_EQ(n, 0) << where;
        }
        EXPECT_TRUE(n == 0 || n == kPartRows) << where << ": truncated in part: " << n;
      } else {
        EXPECT_EQ(n, p.second ? kPartRows : 0) << where << ": partition P" << p.first;
      }
      p.second = n == kPartRows;
    }
    int64_t full = 0;
    for (const auto& p : parts) full += p.second ? kPartRows : 0;
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM pc_t"), full) << where << ": rows outside the partitions";
    // Emptied partitions get their rows again for the next round.
    for (auto& p : parts)
      if (!p.second) {
        EXPECT_TRUE(qvclient::run(c, part_rows_sql(p.first)).ok) << where;
        p.second = true;
      }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

namespace {

// The interval loop's day n: 2024-01-01 plus n days, as DATE text.
std::string day_text(int n) {
  using namespace std::chrono;
  year_month_day d{sys_days{year{2024} / January / 1} + days{n}};
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
           static_cast<unsigned>(d.day()));
  return buf;
}

// Rows of days from `day` on, one a day: each adds its day's partition.
// Committed one by one (acked), or (every fourth) inserted three days ahead
// in a transaction that is rolled back: its partitions stay, its row goes.
void interval_client(int port, const char* table, std::atomic<int>* day, std::atomic<bool>* stop, Ledger* l,
                     unsigned seed) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return;
  std::mt19937 rng(seed);
  bool broken = false;
  qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken);
  while (!broken && !stop->load()) {
    bool keep = rng() % 4 != 0;
    int d = keep ? day->fetch_add(1) : day->load() + 3;
    int64_t id = static_cast<int64_t>(d) * 10 + (keep ? 0 : 1);
    {
      std::lock_guard<std::mutex> g(l->mu);
      l->sent.insert(id);
    }
    qvclient::Outcome o = qvclient::run(
        c, std::string("INSERT INTO ") + table + " VALUES ('" + day_text(d) + "', " + std::to_string(id) + ", " + std::to_string(d) + ")",
        &broken);
    if (!o.ok) break;
    o = qvclient::run(c, keep ? "COMMIT" : "ROLLBACK", &broken);
    if (!o.ok) break;
    std::lock_guard<std::mutex> g(l->mu);
    (keep ? l->acked : l->rolled_back).insert(id);
  }
  qvclient::disconnect(c);
}

// Rows past the last bound of an interval table add their partitions while
// the server is killed at a random moment: after the restart the partition
// rows of the table and of its local index agree (numbers 0..n-1, bounds
// one day apart), every acknowledged row is there and found through the
// index, no rolled-back or unsent row is, no row lies past the last bound,
// and the table owns exactly the stores of its partitions and index
// partitions (a partition whose commit the kill cut short leaves none). An
// index-organised table has only its key index's partitions and stores.
void interval_crash_loop(bool iot) {
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 3);
  unsigned seed = loop_seed();
  std::mt19937 rng(seed);

  const char* table = iot ? "iv_o" : "iv_t";
  PartitionedTable pt;
  if (iot) {
    ASSERT_NO_FATAL_FAILURE(pt.start({"CREATE TABLE iv_o (d DATE, id BIGINT, v INT, PRIMARY KEY (d, id)) ORGANIZATION "
                                      "INDEX PARTITION BY RANGE (d) INTERVAL 1 DAY PARTITIONS (P0 VALUES LESS THAN "
                                      "('2024-01-01'))"},
                                     "IV_O", nullptr));
  } else {
    ASSERT_NO_FATAL_FAILURE(pt.start({"CREATE TABLE iv_t (d DATE, id BIGINT, v INT) PARTITION BY RANGE (d) INTERVAL 1 "
                                      "DAY PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'))",
                                      "CREATE INDEX iv_id ON iv_t (id) LOCAL"},
                                     "IV_T", "IV_ID"));
  }
  if (!pt.skipped.empty())
    GTEST_SKIP() << "the interval crash loop waits until its statements work over the wire: " << pt.skipped;
  sqltest::SqlServer& server = pt.server;
  const std::string& table_id = pt.table_id;
  const std::string& index_id = pt.index_id;
  std::string parti_rows = iot ? "SELECT PARTI_NO, PARTI_VAL FROM SYS_IDX_PARTIS WHERE INDEX_ID = " + index_id
                               : "SELECT PARTI_NO, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = " + table_id;
  RDBC* c = nullptr;

  Ledger ledger;
  std::atomic<int> day{0};
  for (long round = 0; round < rounds; ++round) {
    std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
      clients.emplace_back(interval_client, server.port(), table, &day, &stop, &ledger,
                           seed + static_cast<unsigned>(i));
    usleep(static_cast<useconds_t>(300 + rng() % 1500) * 1000u);
    server.stop(SIGKILL);
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_TRUE(server.start()) << where << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);

    auto parts = rows(c, parti_rows + " ORDER BY PARTI_NO");
    int64_t n = static_cast<int64_t>(parts.size());
    printf("round %ld: %lld partitions, %zu rows acknowledged\n", round, static_cast<long long>(n),
           ledger.acked.size());
    EXPECT_EQ(count_of(c, "SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_ID = " + table_id), n) << where;
    EXPECT_EQ(count_of(c, "SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_ID = " + index_id), n) << where;
    pt.expect_parts(c, n, where, iot ? 1 : 2);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(parts[static_cast<size_t>(i)][0], std::to_string(i)) << where << ": partition numbers";
      EXPECT_EQ(parts[static_cast<size_t>(i)][1], "'" + day_text(static_cast<int>(i)) + "'") << where;
    }
    std::set<int64_t> found;
    for (const auto& r : rows(c, std::string("SELECT id FROM ") + table)) found.insert(std::stoll(r[0]));
    {
      std::lock_guard<std::mutex> g(ledger.mu);
      for (int64_t id : ledger.acked) {
        EXPECT_EQ(found.count(id), 1u) << where << ": acknowledged row " << id;
        EXPECT_EQ(count_of(c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE id = " + std::to_string(id)), 1)
            << where << ": through the index, row " << id;
      }
      for (int64_t id : found) {
        EXPECT_EQ(ledger.sent.count(id), 1u) << where << ": row never sent " << id;
        EXPECT_EQ(ledger.rolled_back.count(id), 0u) << where << ": rolled-back row " << id;
        EXPECT_EQ(id % 10, 0) << where << ": a row of an uncommitted transaction " << id;
      }
    }
    if (n > 0) {
      EXPECT_EQ(count_of(c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE d >= '" +
                                day_text(static_cast<int>(n - 1)) + "'"),
                0)
          << where << ": rows past the last bound";
    }
    // Days cut short come again: their rows are sent anew with their ids.
    {
      std::lock_guard<std::mutex> g(ledger.mu);
      std::set<int64_t> kept;
      for (int64_t id : ledger.sent)
        if (found.count(id) || ledger.rolled_back.count(id)) kept.insert(id);
      for (int64_t id : found) ledger.acked.insert(id);
      ledger.sent = kept;
      int next = 0;
      for (int64_t id : found) next = std::max(next, static_cast<int>(id / 10) + 1);
      day = next;
    }
    qvclient::disconnect(c);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace

TEST_F(SqlCrash, IntervalPartitionsAreWhole) { interval_crash_loop(false); }

TEST_F(SqlCrash, IndexOrganisedIntervalPartitionsAreWhole) { interval_crash_loop(true); }

namespace {

// The lines of the import loop: id, its bucket and a text.
struct ImportLines {
  int64_t n = 0;
  int64_t at = 0;
  int64_t base = 0;  // first id
  bool terminated = false;  // each field ends with its separator (LOAD)
  std::string line;
};

int next_import_line(void* arg, const char** line, int32_t* len) {
  auto* l = static_cast<ImportLines*>(arg);
  if (l->at >= l->n) return 0;
  int64_t id = l->base + l->at;
  l->line = std::to_string(id) + "," + std::to_string(id % kBuckets) + ",line " + std::to_string(id);
  if (l->terminated) l->line += ',';
  l->at++;
  *line = l->line.data();
  *len = static_cast<int32_t>(l->line.size());
  return 1;
}

// Runs the import of all n lines with import number no; whether it was answered.
bool run_import(int port, int64_t n, int64_t no, int64_t base = 0,
                const char* sql = "IMPORT TABLE im_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','") {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return false;
  ImportLines lines;
  lines.n = n;
  lines.base = base;
  // LOAD takes its lines in pieces.
  lines.terminated = strncmp(sql, "LOAD", 4) == 0;
  DlImportSource src{no, next_import_line, nullptr, &lines, 0, lines.terminated ? 16384u : 0u};
  bool ok = false;
  BinMem mem;
  init_bin_mem(&mem, 16 * 1024, false, nullptr);
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  thd->cur_mem = &mem.head;
  try {
    ok = dl_import_execute(c, sql, &src)->success;
  } catch (const QVEx&) {
  }
  thd->cur_mem = saved;
  mem.head.clear(&mem.head);
  qvclient::disconnect(c);
  return ok;
}

// An import table (id BIGINT PRIMARY KEY, v INT with an index, s) on a
// server of its own, and the steps the import crash rounds share.
struct ImportTable {
  sqltest::SqlServer server;
  std::string table;
  std::string sql_text;  // the import statement
  const char* sql = sql_text.c_str();
  int64_t n = env_num("QV_SQL_CRASH_IMPORT_LINES", 4000);
  long rounds = env_num("QV_SQL_CRASH_ROUNDS", 3);
  unsigned seed = loop_seed();
  std::mt19937 rng{seed};
  long run_ms = 0;  // one whole run, timed by timed_import

  ImportTable(std::string name, std::string import_sql) : table(std::move(name)), sql_text(std::move(import_sql)) {}

  void start(const std::string& index) {
    RDBC* c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(qvclient::run(c, "SET ENABLE_STREAM_IMPORT TO TRUE").ok);
    // No index name: a table without indexes.
    std::string key = index.empty() ? "" : " PRIMARY KEY";
    ASSERT_TRUE(qvclient::run(c, "CREATE TABLE " + table + " (id BIGINT" + key + ", v INT, s VARCHAR(20))").ok);
    if (!index.empty()) {
      ASSERT_TRUE(qvclient::run(c, "CREATE INDEX " + index + " ON " + table + "(v)").ok);
    }
    qvclient::disconnect(c);
  }

  // One whole run of the n lines from base, timed so that the kills of the
  // rounds land inside the runs.
  void timed_import(int64_t no, int64_t base) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_import(server.port(), n, no, base, sql));
    run_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }

  // A run of the n lines from base killed at a random moment within one and
  // a half run times (with kill false: run to its end), then the server
  // started again; *acked tells whether the run was answered.
  void killed_import(int64_t no, int64_t base, bool kill, bool* acked, const std::string& where) {
    std::atomic<bool> done{false};
    std::thread imp([&] { done = run_import(server.port(), n, no, base, sql); });
    if (kill) {
      usleep(static_cast<useconds_t>(rng() % static_cast<unsigned long>(run_ms * 3 / 2 + 200)) * 1000u);
      server.stop(SIGKILL);
    }
    imp.join();
    *acked = done;
    if (kill) {
      ASSERT_TRUE(server.start()) << where << "\n" << server.log();
    }
  }

  // The rows found through the index on v.
  int64_t rows_by_v(RDBC* c) {
    int64_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v)
      by_v += count_of(c, "SELECT COUNT(*) FROM " + table + " WHERE v = " + std::to_string(v));
    return by_v;
  }

  std::string where(long round) const { return "round " + std::to_string(round) + ", seed " + std::to_string(seed); }
};

}  // namespace

TEST_F(SqlCrash, ImportsResumeWithoutLossOrDuplicates) {
  ImportTable im("im_t", "IMPORT TABLE im_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','");
  ASSERT_NO_FATAL_FAILURE(im.start("im_v"));
  const int64_t n = im.n;
  // One whole run's time on an empty table, which is then emptied again.
  ASSERT_NO_FATAL_FAILURE(im.timed_import(0, 0));
  RDBC* c = im.server.login();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "TRUNCATE TABLE im_t").ok);
  qvclient::disconnect(c);

  for (long round = 0; round <= im.rounds; ++round) {
    std::string where = im.where(round);
    bool acked = false;
    // The last run is not killed: it completes the lines under one number.
    ASSERT_NO_FATAL_FAILURE(im.killed_import(42, 0, round != im.rounds, &acked, where));
    c = im.server.login();
    ASSERT_NE(c, nullptr);
    int64_t pos = count_of(c, "SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 42");
    if (pos < 0) pos = 0;
    printf("round %ld: %s at position %lld\n", round, acked ? "acknowledged" : "cut short",
           static_cast<long long>(pos));
    // The rows are the first pos lines, each once.
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_t"), pos) << where;
    EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT id) FROM im_t"), pos) << where;
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_t WHERE id >= " + std::to_string(pos)), 0) << where;
    if (acked) {
      EXPECT_EQ(pos, n) << where;
    }
    // Each index finds every row.
    EXPECT_EQ(im.rows_by_v(c), pos) << where;
    for (int64_t id : {int64_t{0}, pos / 2, pos - 1}) {
      if (pos == 0) continue;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_t WHERE id = " + std::to_string(id)), 1) << where << ": " << id;
    }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// REPLACE imports of a new id range each round, killed at random points:
// after each restart the table holds exactly one round's lines, all of
// them (the last committed import), and each index finds them.
TEST_F(SqlCrash, ReplacingImportsAreWholeOrAbsent) {
  ImportTable im("im_r", "IMPORT REPLACE TABLE im_r FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','");
  ASSERT_NO_FATAL_FAILURE(im.start("im_rv"));
  const int64_t n = im.n;
  ASSERT_NO_FATAL_FAILURE(im.timed_import(0, 0));

  for (long round = 1; round <= im.rounds; ++round) {
    std::string where = im.where(round);
    bool acked = false;
    ASSERT_NO_FATAL_FAILURE(im.killed_import(0, round * n, true, &acked, where));
    RDBC* c = im.server.login();
    ASSERT_NE(c, nullptr);
    int64_t low = count_of(c, "SELECT MIN(id) FROM im_r");
    printf("round %ld: %s, rows from %lld\n", round, acked ? "acknowledged" : "cut short", static_cast<long long>(low));
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_r"), n) << where;
    EXPECT_EQ(low % n, 0) << where;
    EXPECT_EQ(count_of(c, "SELECT MAX(id) FROM im_r"), low + n - 1) << where;
    if (acked) {
      EXPECT_EQ(low, round * n) << where;
    }
    EXPECT_EQ(im.rows_by_v(c), n) << where;
    for (int64_t id : {low, low + n / 2, low + n - 1})
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_r WHERE id = " + std::to_string(id)), 1) << where << ": " << id;
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// LOAD through its parse and insert tasks, killed at random points: a
// REPLACE into an indexed table (new stores, the indexes built at the end)
// holds one round's rows whole after each restart; an append to a table
// with or without indexes (stores appended for the load, the entries made
// at its end) holds whole ranges only. Each index finds every row.
TEST_F(SqlCrash, LoadsAreWholeOrAbsent) {
  {
    ImportTable im("ld_r", "LOAD REPLACE TABLE ld_r FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' "
                           "PARALLEL 2, 4");
    ASSERT_NO_FATAL_FAILURE(im.start("ld_rv"));
    const int64_t n = im.n;
    ASSERT_NO_FATAL_FAILURE(im.timed_import(0, 0));
    for (long round = 1; round <= im.rounds; ++round) {
      std::string where = im.where(round);
      bool acked = false;
      ASSERT_NO_FATAL_FAILURE(im.killed_import(0, round * n, true, &acked, where));
      RDBC* c = im.server.login();
      ASSERT_NE(c, nullptr);
      int64_t low = count_of(c, "SELECT MIN(id) FROM ld_r");
      printf("load round %ld: %s, rows from %lld\n", round, acked ? "acknowledged" : "cut short",
             static_cast<long long>(low));
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ld_r"), n) << where;
      EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT id) FROM ld_r"), n) << where;
      EXPECT_EQ(low % n, 0) << where;
      EXPECT_EQ(count_of(c, "SELECT MAX(id) FROM ld_r"), low + n - 1) << where;
      if (acked) {
        EXPECT_EQ(low, round * n) << where;
      }
      EXPECT_EQ(im.rows_by_v(c), n) << where;
      for (int64_t id : {low, low + n / 2, low + n - 1})
        EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ld_r WHERE id = " + std::to_string(id)), 1) << where << ": " << id;
      qvclient::disconnect(c);
      if (HasFailure()) return;
    }
  }
  for (const char* index : {"", "ld_aiv"}) {
    std::string table = *index ? "ld_ai" : "ld_a";
    ImportTable im(table, "LOAD TABLE " + table +
                              " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' PARALLEL 2, 4");
    ASSERT_NO_FATAL_FAILURE(im.start(index));
    const int64_t n = im.n;
    ASSERT_TRUE(run_import(im.server.port(), n, 0, 0, im.sql));
    ASSERT_NO_FATAL_FAILURE(im.timed_import(0, n));
    int64_t ranges = 2;
    for (long round = 2; round <= im.rounds + 1; ++round) {
      std::string where = table + ", " + im.where(round);
      bool acked = false;
      ASSERT_NO_FATAL_FAILURE(im.killed_import(0, round * n, true, &acked, where));
      RDBC* c = im.server.login();
      ASSERT_NE(c, nullptr);
      int64_t rows = count_of(c, "SELECT COUNT(*) FROM " + table);
      int64_t in = count_of(c, "SELECT COUNT(*) FROM " + table + " WHERE id >= " + std::to_string(round * n));
      printf("load round %ld into %s: %s, %lld of the range stored\n", round, table.c_str(),
             acked ? "acknowledged" : "cut short", static_cast<long long>(in));
      EXPECT_TRUE(in == 0 || in == n) << where << ": a torn range of " << in;
      if (in > 0 || acked) ranges++;
      EXPECT_EQ(rows, ranges * n) << where;
      EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT id) FROM " + table), rows) << where;
      EXPECT_EQ(im.rows_by_v(c), rows) << where;
      if (*index) {
        for (int64_t id : {round * n, round * n + n - 1}) {
          EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + table + " WHERE id = " + std::to_string(id)), in > 0 ? 1 : 0)
              << where << ": " << id;
        }
      }
      qvclient::disconnect(c);
      if (HasFailure()) return;
    }
  }
}

// Statements that build an index once over rows stored before it, each
// killed (SIGKILL) as soon as its client has the acknowledgement, before
// any later checkpoint (the periodic one is minutes away): IMPORT FROM
// STREAM, IMPORT FROM SELECT and LOAD into an empty table with a primary
// key and an index (the rows stored without index upkeep, the indexes
// built at the end, a checkpoint before the commit), and CREATE INDEX over
// a table holding rows. After the restart each index holds one entry per
// row: the look-ups of every bucket add up to the rows, and sampled keys
// are found through the primary key.
TEST_F(SqlCrash, IndexesBuiltAfterTheRowsSurviveAKillRightAfterTheCommit) {
  const int64_t n = env_num("QV_SQL_CRASH_IMPORT_LINES", 4000);
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "SET ENABLE_STREAM_IMPORT TO TRUE").ok);
  const char* tables[] = {"kb_i", "kb_s", "kb_l", "kb_c"};
  for (const char* t : tables) {
    ASSERT_TRUE(qvclient::run(c, std::string("CREATE TABLE ") + t + " (id BIGINT PRIMARY KEY, v INT, s VARCHAR(20))").ok);
    if (std::string(t) != "kb_c") {
      ASSERT_TRUE(qvclient::run(c, std::string("CREATE INDEX ") + t + "_v ON " + t + "(v)").ok);
    }
  }
  // The source of IMPORT FROM SELECT and the rows of kb_c, through the
  // logged road (kb_c is not empty when its index comes).
  ASSERT_TRUE(run_import(server.port(), n, 0, 0,
                         "IMPORT TABLE kb_c FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','"));
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO kb_c VALUES (-1, 0, 'one more')").ok);
  qvclient::disconnect(c);

  struct Step {
    const char* table;
    std::function<bool()> run;
  };
  const std::string stream = " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','";
  const Step steps[] = {
      {"kb_i", [&] { return run_import(server.port(), n, 0, 0, ("IMPORT TABLE kb_i" + stream).c_str()); }},
      {"kb_s",
       [&] {
         RDBC* d = server.login();
         bool ok = d && qvclient::run(d, "IMPORT TABLE kb_s FROM SELECT id, v, s FROM kb_c").ok;
         if (d) qvclient::disconnect(d);
         return ok;
       }},
      {"kb_l", [&] { return run_import(server.port(), n, 0, 0, ("LOAD TABLE kb_l" + stream + " PARALLEL 2, 4").c_str()); }},
      {"kb_c",
       [&] {
         RDBC* d = server.login();
         bool ok = d && qvclient::run(d, "CREATE INDEX kb_c_v ON kb_c(v)").ok;
         if (d) qvclient::disconnect(d);
         return ok;
       }},
  };
  for (const Step& step : steps) {
    std::string t = step.table;
    ASSERT_TRUE(step.run()) << t;
    server.stop(SIGKILL);
    ASSERT_TRUE(server.start()) << t << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    int64_t rows = count_of(c, "SELECT COUNT(*) FROM " + t);
    EXPECT_GE(rows, n) << t;
    // The look-ups go through the index.
    std::string plan;
    for (const auto& r : sqltest::rows(c, "EXPLAIN SELECT COUNT(*) FROM " + t + " WHERE v = 5")) plan += r.at(0);
    EXPECT_NE(plan.find("BtIdxScan"), std::string::npos) << t << ": " << plan;
    int64_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v)
      by_v += count_of(c, "SELECT COUNT(*) FROM " + t + " WHERE v = " + std::to_string(v));
    EXPECT_EQ(by_v, rows) << t << ": entries of the index on v";
    for (int64_t id : {int64_t{0}, n / 3, n / 2, n - 1})
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + t + " WHERE id = " + std::to_string(id)), 1) << t << ": " << id;
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
}

// IMPORT into an empty table with three indexes, the server killed at a
// named point before the commit: after the first index is built, and after
// the checkpoint that follows the builds. The restart rolls the import back
// whatever that checkpoint moved: the table is empty and every index agrees;
// the same import then gives every row.
TEST_F(SqlCrash, AnImportKilledBeforeItsCommitLeavesTheTableEmpty) {
  const int64_t n = 3000;
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "SET ENABLE_STREAM_IMPORT TO TRUE").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE kp (id BIGINT PRIMARY KEY, v INT, s VARCHAR(20))").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX kp_v ON kp(v)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX kp_s ON kp(s)").ok);
  qvclient::disconnect(c);
  const char* sql = "IMPORT TABLE kp FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','";
  auto agree = [&](const std::string& at, int64_t rows) {
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kp"), rows) << at;
    int64_t by_v = 0;
    for (int v = 0; v < kBuckets; ++v) by_v += count_of(c, "SELECT COUNT(*) FROM kp WHERE v = " + std::to_string(v));
    EXPECT_EQ(by_v, rows) << at << ": entries of the index on v";
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kp WHERE s >= ''"), rows) << at << ": entries of the index on s";
    for (int64_t id : {int64_t{0}, n / 2, n - 1})
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kp WHERE id = " + std::to_string(id)), rows ? 1 : 0) << at;
  };
  for (const char* point : {"import_index_built:2", "import_checkpointed"}) {
    server.stop();
    setenv("QV_KILL_POINT", point, 1);
    bool started = server.start();
    unsetenv("QV_KILL_POINT");
    ASSERT_TRUE(started) << point;
    EXPECT_FALSE(run_import(server.port(), n, 0, 0, sql)) << point;
    server.stop(SIGKILL);
    ASSERT_TRUE(server.start()) << point << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    agree(point, 0);
    qvclient::disconnect(c);
    if (HasFailure()) return;
  }
  ASSERT_TRUE(run_import(server.port(), n, 0, 0, sql));
  c = server.login();
  ASSERT_NE(c, nullptr);
  agree("after the restarts", n);
  qvclient::disconnect(c);
}

// Appends of a new id range each round to a table that holds rows, killed
// at random points: after each restart the table holds the first range and
// whole ranges after it, none torn, each index finding every row; an append
// after the restart still goes in.
TEST_F(SqlCrash, AppendingImportsAreWholeOrAbsent) {
  ImportTable im("im_a", "IMPORT TABLE im_a FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','");
  ASSERT_NO_FATAL_FAILURE(im.start("im_av"));
  const int64_t n = im.n;
  // The first range (the direct road into the empty table), then one append
  // timed so that the kills land inside the runs.
  ASSERT_TRUE(run_import(im.server.port(), n, 0, 0, im.sql));
  ASSERT_NO_FATAL_FAILURE(im.timed_import(0, n));
  int64_t ranges = 2;

  for (long round = 2; round <= im.rounds + 1; ++round) {
    std::string where = im.where(round);
    bool acked = false;
    ASSERT_NO_FATAL_FAILURE(im.killed_import(0, round * n, true, &acked, where));
    RDBC* c = im.server.login();
    ASSERT_NE(c, nullptr);
    int64_t rows = count_of(c, "SELECT COUNT(*) FROM im_a");
    bool in = count_of(c, "SELECT COUNT(*) FROM im_a WHERE id >= " + std::to_string(round * n)) > 0;
    printf("round %ld: %s, %s\n", round, acked ? "acknowledged" : "cut short", in ? "stored" : "absent");
    if (in || acked) ranges++;
    EXPECT_EQ(rows, ranges * n) << where;
    EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT id) FROM im_a"), rows) << where;
    if (in) {
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_a WHERE id >= " + std::to_string(round * n)), n) << where;
    }
    EXPECT_EQ(im.rows_by_v(c), rows) << where;
    for (int64_t id : {int64_t{0}, n, round * n, round * n + n - 1}) {
      int64_t want = id < n * 2 || in ? 1 : 0;
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_a WHERE id = " + std::to_string(id)), want) << where << ": " << id;
    }
    qvclient::disconnect(c);
    if (HasFailure()) break;
  }
  // The stores a rolled-back append left behind are gone: one more append
  // goes in whole next to the rows.
  if (!HasFailure()) {
    ASSERT_TRUE(run_import(im.server.port(), n, 0, (im.rounds + 2) * n, im.sql));
    RDBC* c = im.server.login();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM im_a"), (ranges + 1) * n);
    EXPECT_EQ(im.rows_by_v(c), (ranges + 1) * n);
    qvclient::disconnect(c);
  }
}

// Tables created, filled and mostly dropped in a loop, so that new tables
// take the chunks of dropped ones (released after the checkpoint that every
// 64 dropped stores ask for), the server killed at a named point of a
// store's end: its record back on the free list, its drop listed, a new
// store logged on a reused chunk. After the restart every kept table holds
// its own rows, each tagged with the table's number and found alike by a
// full read and through its index; a table cut short holds all its rows,
// none or is absent; more churn on the restarted server (whose start
// releases every dropped store) keeps it so.
TEST_F(SqlCrash, KillsAroundDropsLeaveNoTableReadingAnothersPages) {
  constexpr int kRows = 40, kKeepEvery = 3, kMaxCycles = 200, kMoreCycles = 30;
  sqltest::SqlServer server;
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  qvclient::disconnect(c);
  int next = 0;        // tables named so far
  std::set<int> kept;  // filled, acknowledged and never dropped
  auto cycle = [&](RDBC* conn, int i) {
    std::string t = "cz" + std::to_string(i), tag = std::to_string(i);
    std::string fill = "INSERT INTO " + t + " VALUES ";
    for (int r = 0; r < kRows; ++r)
      fill += (r ? ", (" : "(") + std::to_string(r) + ", " + tag + ", '" + t + std::string(100, 'p') + "')";
    for (const std::string& sql : {"CREATE TABLE " + t + " (id INT PRIMARY KEY, tag INT, pad VARCHAR(200))",
                                   "CREATE INDEX " + t + "_tag ON " + t + "(tag)", fill})
      if (!qvclient::run(conn, sql).ok) return false;
    if (i % kKeepEvery == 0) {
      kept.insert(i);
      return true;
    }
    return qvclient::run(conn, "DROP TABLE " + t).ok;
  };
  auto check = [&](RDBC* conn, const std::string& at) {
    for (int i = 0; i < next; ++i) {
      std::string t = "cz" + std::to_string(i), tag = std::to_string(i);
      qvclient::Outcome o = qvclient::run(conn, "SELECT COUNT(*) FROM " + t);
      int64_t all = o.ok && !o.rows.empty() ? atoll(o.rows[0][0].c_str()) : -1;  // -1: absent
      if (kept.count(i)) EXPECT_EQ(all, kRows) << at << ": " << t;
      else EXPECT_TRUE(all == -1 || all == 0 || all == kRows) << at << ": " << t << " holds " << all;
      if (all <= 0) continue;
      EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE tag = " + tag), all) << at << ": " << t;
      EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE tag <> " + tag + " OR pad NOT LIKE '" + t + "p%'"), 0)
          << at << ": " << t << " reads rows of another table";
    }
  };
  for (const char* point : {"store_released:10", "store_dropped:40", "store_chunk_reused:5"}) {
    server.stop();
    setenv("QV_KILL_POINT", point, 1);
    bool started = server.start();
    unsetenv("QV_KILL_POINT");
    ASSERT_TRUE(started) << point << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    bool killed = false;
    for (int k = 0; k < kMaxCycles && !killed; ++k) killed = !cycle(c, next++);
    qvclient::disconnect(c);
    EXPECT_TRUE(killed) << point << " was never reached";
    server.stop(SIGKILL);
    ASSERT_TRUE(server.start()) << point << "\n" << server.log();
    c = server.login();
    ASSERT_NE(c, nullptr);
    check(c, point);
    for (int k = 0; k < kMoreCycles; ++k) ASSERT_TRUE(cycle(c, next++)) << point;
    check(c, std::string(point) + ", then more churn");
    qvclient::disconnect(c);
    if (HasFailure()) return;
  }
}

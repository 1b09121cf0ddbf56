// Captured changes read back from a real server: a registered table's
// inserts, updates and deletes polled as rows with their SQL text, limits,
// the saved stream position, the header filter, the refusals, and the
// partition log files with their catalog rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::ok;

constexpr int kParts = 8;
constexpr int kSqlCol = 13;

class ModiPoll : public sqltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    for (const char* s : {
             "CREATE PROCEDURE ms_create(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE",
             "CREATE PROCEDURE sub_create(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER",
             "CREATE PROCEDURE poll(s VARCHAR, p INTEGER, f VARCHAR, lim BIGINT, sv INTEGER, fno INTEGER, "
             "off BIGINT, m INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA",
             "CREATE SCHEMA S", "CREATE TABLE S.T (A INTEGER PRIMARY KEY, B VARCHAR(20))",
             "EXECUTE ms_create('S', 'T')", "EXECUTE sub_create('SUB1', 'SYSDBA')"})
      ASSERT_TRUE(ok(c, s)) << s;
  }
  void TearDown() override {
    if (c) qvclient::disconnect(c);
  }
  qvclient::Outcome poll(int parti, const std::string& filter, long long limit, int save, int fno = -1,
                         long long off = 0, int mode = 0, const char* subs = "SUB1") {
    std::string f = filter.empty() ? "NULL" : "'" + filter + "'";
    std::string sql = "EXECUTE poll('" + std::string(subs) + "', " + std::to_string(parti) + ", " + f + ", " +
                      std::to_string(limit) + ", " + std::to_string(save) + ", " + std::to_string(fno) + ", " +
                      std::to_string(off) + ", " + std::to_string(mode) + ")";
    return qvclient::run(c, sql);
  }
  // The SQL texts of the row items of every partition, read without saving.
  std::vector<std::string> row_sql(const std::string& filter = "ACTION < 4", const char* subs = "SUB1") {
    std::vector<std::string> out;
    for (int p = 0; p < kParts; p++) {
      qvclient::Outcome o = poll(p, filter, 1LL << 40, 0, -1, 0, 0, subs);
      EXPECT_TRUE(o.ok) << o.error;
      for (auto& r : o.rows)
        if (r.size() == 14) out.push_back(r[kSqlCol]);
    }
    return out;
  }
};

TEST_F(ModiPoll, RowChangesComeBackAsSqlInCommitOrder) {
  qvclient::Outcome d = poll(0, "", 1, 0);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.columns, (std::vector<std::string>{"TRAN_ID", "ACTION", "PARTI_NO", "SRC_NID", "DB_ID", "OBJ_ID",
                                                 "DILIVER_TIME", "COMMIT_TIME", "FNO", "FPOS", "LOB_NUM", "DAT_LEN",
                                                 "DATA", "SQL"}));
  for (const char* s : {"INSERT INTO S.T VALUES (5, 'O''Hara')", "UPDATE S.T SET B = NULL WHERE A = 5",
                        "DELETE FROM S.T WHERE A = 5"})
    ASSERT_TRUE(ok(c, s)) << s;
  ASSERT_TRUE(ok(c, "BEGIN"));
  ASSERT_TRUE(ok(c, "INSERT INTO S.T VALUES (6, 'gone')"));
  ASSERT_TRUE(ok(c, "ROLLBACK"));
  EXPECT_EQ(row_sql(), (std::vector<std::string>{"INSERT INTO S.T ( A,B ) VALUES (5,'O''Hara')",
                                                 "UPDATE S.T SET B= null WHERE A=5", "DELETE FROM S.T WHERE A=5"}));
  // The registration's definition is the first item of every partition.
  qvclient::Outcome first = poll(3, "", 1, 0);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0][kSqlCol], "SET SCHEMA TO S;load meta");
  EXPECT_EQ(first.rows[0][9], "0");  // FPOS
  // A row after a change of the table is printed with the columns the
  // table had then; the rows before keep theirs.
  ASSERT_TRUE(ok(c, "ALTER TABLE S.T ADD COLUMN C INTEGER"));
  ASSERT_TRUE(ok(c, "INSERT INTO S.T VALUES (5, 'again', 7)"));
  std::vector<std::string> after = row_sql();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], "INSERT INTO S.T ( A,B ) VALUES (5,'O''Hara')");
  EXPECT_EQ(after[3], "INSERT INTO S.T ( A,B,C ) VALUES (5,'again',7)");
  // Every partition has its log row, MIN and MAX 0.
  qvclient::Outcome logs = qvclient::run(c, "SELECT COUNT(*), MAX(MIN_FILE_NO), MAX(MAX_FILE_NO) FROM SYS_MODIFY_LOGS");
  ASSERT_TRUE(logs.ok) << logs.error;
  ASSERT_EQ(logs.rows.size(), 1u);
  EXPECT_EQ(logs.rows[0], (std::vector<std::string>{"8", "0", "0"}));
}

TEST_F(ModiPoll, LimitsFilterAndSavedPosition) {
  for (int i = 1; i <= 6; i++)
    ASSERT_TRUE(ok(c, "INSERT INTO S.T VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')"));
  int total = 0, parti = -1;
  size_t most = 0;
  for (int p = 0; p < kParts; p++) {
    qvclient::Outcome o = poll(p, "ACTION = 1", 1LL << 40, 0);
    ASSERT_TRUE(o.ok) << o.error;
    total += static_cast<int>(o.rows.size());
    if (o.rows.size() > most) most = o.rows.size(), parti = p;
  }
  EXPECT_EQ(total, 6);
  ASSERT_GE(parti, 0);
  // A negative limit sends nothing; a limit of one byte sends one item.
  qvclient::Outcome none = poll(parti, "", -1, 0);
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.rows.empty());
  qvclient::Outcome one = poll(parti, "", 1, 0);
  ASSERT_TRUE(one.ok) << one.error;
  EXPECT_EQ(one.rows.size(), 1u);
  // Saved: the next poll from the stored position has nothing new, and a
  // later insert into the same partition is all it sees.
  qvclient::Outcome all = poll(parti, "ACTION = 1 AND NOT (OBJ_ID IS NULL) OR FALSE", 1LL << 40, 1);
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.rows.size(), most);
  qvclient::Outcome again = poll(parti, "", 1LL << 40, 1);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.rows.empty());
  // An explicit start: an item's own offset is taken, any other is not.
  const std::string fno = all.rows[0][8], fpos = all.rows[0][9];
  qvclient::Outcome at = poll(parti, "", 1, 0, std::stoi(fno), std::stoll(fpos));
  ASSERT_TRUE(at.ok) << at.error;
  ASSERT_EQ(at.rows.size(), 1u);
  EXPECT_EQ(at.rows[0][9], fpos);
  qvclient::Outcome off = poll(parti, "", 1, 0, std::stoi(fno), std::stoll(fpos) + 1);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.code, 10065) << off.error;
}

// The partition logs' files under the server's folder, by name.
std::vector<std::string> files_named(const std::string& top, const std::string& ext) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(top))
    if (e.path().extension() == ext) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ModiPoll, KilledRightAfterCommitLosesNoItem) {
  for (int i = 1; i <= 20; i++)
    ASSERT_TRUE(ok(c, "INSERT INTO S.T VALUES (" + std::to_string(i) + ", 'k')"));
  server.stop(SIGKILL);
  qvclient::disconnect(c);
  c = nullptr;
  ASSERT_TRUE(server.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(row_sql("ACTION = 1").size(), 20u);
  // The logs go on in their files after the restart.
  ASSERT_TRUE(ok(c, "INSERT INTO S.T VALUES (21, 'after')"));
  std::vector<std::string> sql = row_sql("ACTION = 1");
  ASSERT_EQ(sql.size(), 21u);
  EXPECT_NE(std::find(sql.begin(), sql.end(), "INSERT INTO S.T ( A,B ) VALUES (21,'after')"), sql.end());
  std::vector<std::string> meta = files_named(server.dir(), ".meta");
  EXPECT_EQ(meta, (std::vector<std::string>{"DB_000.meta", "DB_001.meta", "DB_002.meta", "DB_003.meta",
                                            "DB_004.meta", "DB_005.meta", "DB_006.meta", "DB_007.meta"}));
  EXPECT_EQ(files_named(server.dir(), ".DMF").size(), 8u);
}

// Without the replication right a user polls only the items of tables it
// may read.
TEST_F(ModiPoll, ItemsOfUnreadableTablesArePassedOver) {
  for (const char* s : {"CREATE USER MP_U IDENTIFIED BY 'MpUser_Pw1'", "GRANT EXECUTE ON poll TO MP_U",
                        "GRANT EXECUTE ON sub_create TO MP_U", "INSERT INTO S.T VALUES (1, 'a')"})
    ASSERT_TRUE(ok(c, s)) << s;
  RDBC* u = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", "MP_U", "MpUser_Pw1", nullptr, "", false);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(ok(u, "EXECUTE SYSDBA.sub_create('SUB2', 'MP_U')"));
  auto count_rows = [&] {
    size_t n = 0;
    for (int p = 0; p < kParts; p++) {
      qvclient::Outcome o = qvclient::run(u, "EXECUTE SYSDBA.poll('SUB2', " + std::to_string(p) +
                                                 ", 'ACTION = 1', 1000000, 0, -1, 0, 0)");
      EXPECT_TRUE(o.ok) << o.error;
      n += o.rows.size();
    }
    return n;
  };
  EXPECT_EQ(count_rows(), 0u);
  ASSERT_TRUE(ok(c, "GRANT SELECT ON S.T TO MP_U"));
  EXPECT_EQ(count_rows(), 1u);
  qvclient::disconnect(u);
}

// The polled SQL of every change, replayed into an empty copy, gives the
// source table back: literals of every common type, names that need
// delimiting, updates and deletes included.
TEST_F(ModiPoll, ReplayedSqlRebuildsTheTable) {
  const std::string cols =
      " (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, bi BIGINT, ok BOOLEAN, n NUMERIC(12,2), n0 NUMERIC(5,0), "
      "f FLOAT, d DOUBLE, dt DATE, tm TIME, ts TIMESTAMP, iv INTERVAL DAY(4) TO SECOND(6), vc VARCHAR(40), "
      "c CHAR(5), \"we\"\"ird col\" VARCHAR(10), cl CLOB, bl BLOB, g GUID, bn BINARY, iy INTERVAL YEAR, "
      "iym INTERVAL YEAR TO MONTH, idh INTERVAL DAY TO HOUR, ihm INTERVAL HOUR TO MINUTE)";
  for (const std::string& s : {
           "CREATE TABLE S.BK" + cols, "CREATE TABLE S.BK2" + cols, std::string("EXECUTE ms_create('S', 'BK')"),
           std::string("INSERT INTO S.BK VALUES (1, -5, 300, 9000000000, TRUE, 1234567890.12, 99999, 1.5, 2.25, "
                       "DATE '2024-01-15', TIME '10:20:30', TIMESTAMP '2024-01-15 10:20:30.25', "
                       "INTERVAL '3 04:05:06.5' DAY TO SECOND, 'h''llo', 'ab', 'q\"t', 'short clob', HEXTORAW('616263'), "
                       "'6F9619FF-8B86-D011-B42D-00C04FC964FF', HEXTORAW('00FF0A27'), INTERVAL '-3' YEAR, "
                       "INTERVAL '2-11' YEAR TO MONTH, INTERVAL '5 06' DAY TO HOUR, INTERVAL '-07:08' HOUR TO MINUTE)"),
           std::string("INSERT INTO S.BK VALUES (2, NULL, NULL, NULL, FALSE, -0.01, 0, 0.1, 0.1, NULL, NULL, NULL, "
                       "NULL, '', '', NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"),
           std::string("INSERT INTO S.BK (id, ts) VALUES (3, NULL)"),
           std::string("UPDATE S.BK SET vc = 'changed', d = 1e300, f = -3.25, bn = HEXTORAW('27'), "
                       "g = '00000000-0000-0000-0000-000000000001', idh = INTERVAL '-1 23' DAY TO HOUR WHERE id = 3"),
           std::string("UPDATE S.BK SET vc = NULL, g = NULL, iym = INTERVAL '-0-1' YEAR TO MONTH WHERE id = 1"), std::string("DELETE FROM S.BK WHERE id = 2"),
           std::string("INSERT INTO S.BK (id, f, d, n) VALUES (4, 3.4028234e38, 2.2250738585072014e-308, -0.01)"),
           std::string("INSERT INTO S.BK (id, f, d) VALUES (5, 1.17549435e-38, 0.30000000000000004)")})
    ASSERT_TRUE(ok(c, s)) << s;
  // Items in commit order per partition; rows of one key share one.
  std::vector<std::string> sql;
  for (int p = 0; p < kParts; p++) {
    qvclient::Outcome o = poll(p, "ACTION < 4 AND OBJ_ID IS NOT NULL", 1LL << 40, 0);
    ASSERT_TRUE(o.ok) << o.error;
    for (auto& r : o.rows)
      if (r[kSqlCol].find("S.BK ") != std::string::npos) sql.push_back(r[kSqlCol]);
  }
  ASSERT_EQ(sql.size(), 8u);
  for (std::string s : sql) {
    size_t at = s.find("S.BK ");
    s.replace(at, 5, "S.BK2 ");
    if (getenv("QV_SHOW_SQL")) printf("%s\n", s.c_str());
    EXPECT_TRUE(ok(c, s)) << s;
  }
  qvclient::Outcome a = qvclient::run(c, "SELECT * FROM S.BK ORDER BY id");
  qvclient::Outcome b = qvclient::run(c, "SELECT * FROM S.BK2 ORDER BY id");
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(a.rows.size(), 4u);
  EXPECT_EQ(a.rows, b.rows);
}

// With the whole database registered the log server's own catalog rows
// (file numbers of new logs, stream positions) are written without waiting
// on itself, and only user changes come back.
TEST_F(ModiPoll, WholeDatabaseRegistered) {
  for (const char* s : {"CREATE TABLE S.OLD (K INTEGER PRIMARY KEY)", "EXECUTE ms_create(NULL, NULL)",
                        "CREATE TABLE S.U (K INTEGER PRIMARY KEY, V INTEGER)", "INSERT INTO S.U VALUES (1, 10)",
                        "UPDATE S.U SET V = 11 WHERE K = 1", "INSERT INTO S.OLD VALUES (1)"})
    ASSERT_TRUE(ok(c, s)) << s;
  // A table made before the database was registered has its definition in
  // the log too; output mode 2 sends the data without SQL.
  qvclient::Outcome id = qvclient::run(c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'OLD'");
  ASSERT_TRUE(id.ok && id.rows.size() == 1) << id.error;
  int with_sql = 0, data_only = 0;
  for (int p = 0; p < kParts; p++) {
    std::string f = "OBJ_ID = " + id.rows[0][0] + " AND ACTION = 1";
    qvclient::Outcome a = poll(p, f, 1LL << 40, 0), b = poll(p, f, 1LL << 40, 0, -1, 0, 2);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    with_sql += static_cast<int>(a.rows.size());
    for (auto& r : a.rows) EXPECT_EQ(r[kSqlCol], "INSERT INTO S.OLD ( K ) VALUES (1)");
    data_only += static_cast<int>(b.rows.size());
    for (auto& r : b.rows) EXPECT_EQ(r[kSqlCol], "");
  }
  EXPECT_EQ(with_sql, 1);
  EXPECT_EQ(data_only, 1);
  auto of_u = [this] {
    std::vector<std::string> out;
    for (const std::string& s : row_sql("ACTION < 4"))
      if (s.find(" S.U ") != std::string::npos) out.push_back(s);
    return out;
  };
  EXPECT_EQ(of_u(), (std::vector<std::string>{"INSERT INTO S.U ( K,V ) VALUES (1,10)", "UPDATE S.U SET V=11 WHERE K=1"}));
  for (int p = 0; p < kParts; p++) ASSERT_TRUE(poll(p, "", 1LL << 40, 1).ok);
  ASSERT_TRUE(ok(c, "INSERT INTO S.U VALUES (2, 20)"));
  EXPECT_EQ(of_u(), (std::vector<std::string>{"INSERT INTO S.U ( K,V ) VALUES (2,20)"}));
  // A file switch: an item with empty SQL in every partition, then the
  // next file; the catalog's newest file follows.
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE ms_switch() AS LANGUAGE C NAME BLDIN_SWITCH_FILE"));
  ASSERT_TRUE(ok(c, "EXECUTE ms_switch()"));
  ASSERT_TRUE(ok(c, "INSERT INTO S.U VALUES (3, 30)"));
  bool seen = false;
  for (int p = 0; p < kParts; p++) {
    qvclient::Outcome o = poll(p, "ACTION = 15 OR OBJ_ID IS NOT NULL AND ACTION = 1", 1LL << 40, 0);
    ASSERT_TRUE(o.ok) << o.error;
    for (auto& r : o.rows) {
      if (r[1] == "15") {
        EXPECT_EQ(r[kSqlCol], "") << p;
        EXPECT_EQ(r[8], "0") << p;
      } else if (r[kSqlCol] == "INSERT INTO S.U ( K,V ) VALUES (3,30)") {
        EXPECT_EQ(r[8], "1");
        EXPECT_EQ(r[9], "0");
        seen = true;
      }
    }
  }
  EXPECT_TRUE(seen);
  qvclient::Outcome logs = qvclient::run(c, "SELECT MIN(MAX_FILE_NO), MAX(MAX_FILE_NO) FROM SYS_MODIFY_LOGS");
  ASSERT_TRUE(logs.ok) << logs.error;
  EXPECT_EQ(logs.rows, (std::vector<std::vector<std::string>>{{"1", "1"}}));
}

// Row and DDL texts reach the client in its own character set.
TEST_F(ModiPoll, TextsComeInTheSessionCharacterSet) {
  const std::string word = "\xe4\xb8\xad\xe6\x96\x87", in_gbk = "\xd6\xd0\xce\xc4";  // two Chinese characters
  for (const std::string& s : {std::string("EXECUTE ms_create('S', '*')"),
                               "CREATE TABLE S.G (A INTEGER PRIMARY KEY, B VARCHAR(20) DEFAULT '" + word + "')",
                               "INSERT INTO S.G VALUES (1, '" + word + "')", std::string("SET CLIENT_ENCODING TO 'GBK'")})
    ASSERT_TRUE(ok(c, s)) << s;
  std::vector<std::string> sql;
  for (const std::string& s : row_sql("ACTION = 1 OR ACTION BETWEEN 8 AND 14"))
    if (s.find(" S.G ") != std::string::npos || s.find("TABLE S.G") != std::string::npos) sql.push_back(s);
  ASSERT_TRUE(ok(c, "SET CLIENT_ENCODING TO 'UTF8'"));
  std::sort(sql.begin(), sql.end());
  sql.erase(std::unique(sql.begin(), sql.end()), sql.end());  // a DDL item is in every partition
  ASSERT_EQ(sql.size(), 2u);
  EXPECT_EQ(sql[0], "INSERT INTO S.G ( A,B ) VALUES (1,'" + in_gbk + "')");
  EXPECT_NE(sql[1].find("DEFAULT '" + in_gbk + "'"), std::string::npos) << sql[1];
}

TEST_F(ModiPoll, Refusals) {
  struct Case {
    int parti;
    const char* filter;
    int fno;
    const char* subs;
    int code;
  };
  const Case cases[] = {
      {0, "", -1, "NOSUCH", 21055},
      {0, "TRAN_ID+1", -1, "SUB1", 17009},
      {0, "ACTION = 1; DROP TABLE S.T", -1, "SUB1", 19132},
      {0, "(SELECT 1) = 1", -1, "SUB1", 19132},
      {0, "ACTION = 1) UNION (SELECT 1", -1, "SUB1", 19132},
      {0, "LENGTH(ACTION) = 1", -1, "SUB1", 19132},
      {0, "NOPE = 1", -1, "SUB1", 16007},
      {0, "", 99, "SUB1", 3010},
  };
  for (const Case& k : cases) {
    qvclient::Outcome o = poll(k.parti, k.filter, 10, 0, k.fno, 0, 0, k.subs);
    EXPECT_FALSE(o.ok) << k.filter;
    EXPECT_EQ(o.code, k.code) << k.filter << ": " << o.error;
  }
  qvclient::Outcome t = qvclient::run(c, "SELECT COUNT(*) FROM S.T");
  EXPECT_TRUE(t.ok) << t.error;
}

// Out-of-band large objects: a row item whose last 16 x count payload bytes
// are references {size, file number, offset} is followed by one row per
// reference with the referenced item's bytes. No sender writes such rows
// yet, so the log is a fixture in partition 9 (not written by the server):
// file 0 holds a large object A and the row item B referring to A and to
// the large object C at the start of file 1.
TEST_F(ModiPoll, LargeObjectReferencesComeAsExtraRows) {
  qvclient::Outcome dbs = qvclient::run(c, "SELECT DISTINCT DB_ID FROM SYS_MODIFY_LOGS");
  ASSERT_TRUE(dbs.ok && dbs.rows.size() == 1) << dbs.error;
  int db = std::stoi(dbs.rows[0][0]);
  char db_dir[16];
  snprintf(db_dir, sizeof db_dir, "DB%08X", db);
  const std::string first = "DB_00000000_00000000.DMF";
  // The registration's items reach the log files soon after its commit.
  std::string folder;
  for (int i = 0; i < 100 && folder.empty(); i++) {
    for (auto& e : std::filesystem::recursive_directory_iterator(server.dir()))
      if (e.path().filename() == first && e.path().parent_path().filename() == db_dir)
        folder = e.path().parent_path().string();
    if (folder.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(folder.empty()) << db_dir;
  auto path = [&](int parti, int fno) {
    char name[40];
    snprintf(name, sizeof name, "/DB_%08X_%08X.DMF", parti, fno);
    return folder + name;
  };
  using Bytes = std::string;
  // An item: the 60-byte header and the payload.
  auto item = [&](int action, int parti, int fno, int64_t off, int refs, const Bytes& payload) {
    Bytes h(60, '\0');
    auto put = [&h](size_t at, const void* v, size_t n) { memcpy(&h[at], v, n); };
    uint64_t trans = 501;
    uint16_t src = 1;
    int32_t obj = 77, len = static_cast<int32_t>(payload.size());
    int64_t cap = 1700000000123456, commit = 1700000000654321;
    auto f = static_cast<uint32_t>(fno);
    auto r = static_cast<int16_t>(refs);
    put(0, &trans, 8);
    h[8] = static_cast<char>(action);
    h[9] = static_cast<char>(parti);
    put(10, &src, 2);
    put(12, &db, 4);
    put(16, &cap, 8);
    put(24, &commit, 8);
    put(32, &f, 4);
    put(40, &off, 8);
    put(48, &obj, 4);
    put(52, &r, 2);
    put(56, &len, 4);
    return h + payload;
  };
  auto ref = [](int32_t size, uint32_t fno, int64_t off) {
    Bytes r(16, '\0');
    memcpy(&r[0], &size, 4);
    memcpy(&r[4], &fno, 4);
    memcpy(&r[8], &off, 8);
    return r;
  };
  auto write_file = [](const std::string& p, const Bytes& b) {
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    EXPECT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
    fclose(f);
  };
  const Bytes lob_a = "first large object", lob_c = "second one, longer than its reference";
  const int32_t c_size = 10;
  const Bytes row = "row bytes" + ref(static_cast<int32_t>(lob_a.size()), 0, 0) + ref(c_size, 1, 0);
  const Bytes a_item = item(4, 9, 0, 0, 0, lob_a);
  const int64_t b_off = static_cast<int64_t>(a_item.size());
  write_file(path(9, 0), a_item + item(1, 9, 0, b_off, 2, row));
  write_file(path(9, 1), item(4, 9, 0, 0, 0, lob_c));
  // Partition 10: counts that the payload cannot hold, and a reference to
  // an item that is no large object.
  const Bytes bad_row = item(1, 10, 0, 0, 5, "short");
  write_file(path(10, 0), bad_row + item(1, 10, 0, static_cast<int64_t>(bad_row.size()), 1, ref(3, 0, 0)));

  auto hex = [](const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : b) out += {digits[ch >> 4], digits[ch & 15]};
    return out;
  };
  qvclient::Outcome probe = poll(9, "", 1LL << 40, 0, 0, 0, 2);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_FALSE(probe.rows.empty());
  // DATA as the client prints BINARY: the bytes themselves or hex digits.
  bool as_hex = probe.rows[0][12] == hex(row);
  auto data = [&](const Bytes& b) { return as_hex ? hex(b) : b; };
  // TRAN_ID, ACTION, PARTI_NO, SRC_NID, DB_ID, OBJ_ID, FNO, FPOS, LOB_NUM,
  // DAT_LEN, DATA, SQL (the times apart).
  using Row = std::vector<std::string>;
  auto cols = [](const Row& r) {
    return Row{r[0], r[1], r[2], r[3], r[4], r[5], r[8], r[9], r[10], r[11], r[12], r[13]};
  };
  const std::string d = std::to_string(db);
  const Row b_row = {"501", "1", "9", "1", d, "77", "0", std::to_string(b_off), "2", std::to_string(row.size()),
                     data(row), ""};
  const Row a_row = {"501", "4", "9", "1", d, "77", "0", "0", "2", std::to_string(lob_a.size()), data(lob_a), ""};
  const Row c_row = {"501", "4", "9", "1", d, "77", "1", "0", "2", std::to_string(lob_c.size()),
                     data(lob_c.substr(0, c_size)), ""};
  struct Case {
    int parti;
    int fno;
    long long off;
    int mode;
    const char* filter;
    std::vector<Row> rows;
    int code;
  };
  const Case cases[] = {
      {9, 0, 0, 2, "", {b_row, a_row, c_row}, 0},
      {9, 0, b_off, 2, "", {b_row, a_row, c_row}, 0},
      {9, 0, 0, 2, "ACTION = 4", {}, 0},        // the sequential reader steps over large objects
      {9, 0, 0, 0, "", {}, 0},                  // no definition of table 77: the item and its objects skipped
      {9, 1, 0, 2, "", {}, 0},                  // nothing but a large object in file 1
      {10, 0, 0, 2, "", {}, 21069},             // five references in five bytes
      {10, 0, static_cast<long long>(bad_row.size()), 2, "", {}, 21069},  // a row item referred to
  };
  for (const Case& k : cases) {
    qvclient::Outcome o = poll(k.parti, k.filter, 1LL << 40, 0, k.fno, k.off, k.mode);
    std::string what = std::to_string(k.parti) + "/" + std::to_string(k.fno) + "/" + std::to_string(k.off) + "/" +
                       std::to_string(k.mode) + "/" + k.filter;
    if (k.code != 0) {
      EXPECT_FALSE(o.ok) << what;
      EXPECT_EQ(o.code, k.code) << what << ": " << o.error;
      continue;
    }
    ASSERT_TRUE(o.ok) << what << ": " << o.error;
    std::vector<Row> got;
    for (const Row& r : o.rows) {
      ASSERT_EQ(r.size(), 14u) << what;
      got.push_back(cols(r));
    }
    EXPECT_EQ(got, k.rows) << what;
  }
}

}  // namespace

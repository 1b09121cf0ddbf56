// IMPORT ... FROM STREAM against the real server through the link client:
// rejected lines reported at once and skipped, the import log and resuming
// by import number, a client that goes away mid-stream, lines too long or
// cut short, and qvsql streaming a file.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/imp_stmt.h"
#include "tests/e2e/server_test.h"
#include "tests/support/test_dir.h"
#include "tools/client.h"

namespace {

using sqltest::count_of;

// Lines from memory; stops (after closing the socket) at `cut` when set.
struct Lines {
  std::vector<std::string> lines;
  size_t at = 0;
  size_t cut = SIZE_MAX;
  RDBC* conn = nullptr;
  std::vector<std::pair<std::string, std::string>> rejects;
};

int next_line(void* arg, const char** line, int32_t* len) {
  auto* l = static_cast<Lines*>(arg);
  if (l->at == l->cut) {
    // What was sent reaches the server; then the connection ends.
    l->conn->head.flush(&l->conn->head);
    shutdown(l->conn->sock, SHUT_RDWR);
    return -1;
  }
  if (l->at >= l->lines.size()) return 0;
  const std::string& s = l->lines[l->at++];
  *line = s.data();
  *len = static_cast<int32_t>(s.size());
  return 1;
}

void rejected(void* arg, const char* error, const char* line, int32_t len) {
  static_cast<Lines*>(arg)->rejects.emplace_back(error, std::string(line, static_cast<size_t>(len)));
}

struct ImportRun {
  bool ok = false;
  std::string error;
  int64_t count = -1;
  int64_t position = -1;
  std::string value;  // a function's value (EXEC of a function)
};

// Runs the IMPORT with the lines; a broken connection gives ok false.
ImportRun import(RDBC* c, const std::string& sql, Lines& l, int64_t no) {
  l.conn = c;
  DlImportSource src{no, next_line, rejected, &l, -1, 0};
  ImportRun r;
  BinMem mem;
  init_bin_mem(&mem, 16 * 1024, false, nullptr);
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  thd->cur_mem = &mem.head;
  try {
    DBLkResult* res = dl_import_execute(c, sql.c_str(), &src);
    // A result set: its rows and what follows them, to the reply's end.
    while (res->kind == DL_ROWS && !res->finished) dl_next_record(res);
    r.ok = res->success;
    if (res->err_text) r.error = res->err_text;
    r.count = res->update_count;
    if (res->success && res->func_type) r.value = qvclient::cell_text(&res->func_value, res->func_type);
  } catch (const QVEx&) {
    r.ok = false;
    r.error = "broken";
  }
  thd->cur_mem = saved;
  mem.head.clear(&mem.head);
  r.position = src.position;
  return r;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; i++) out.push_back(std::to_string(i) + ",name" + std::to_string(i) + "," + std::to_string(i) + ".5");
  return out;
}

class ImportTest : public sqltest::SharedSessionTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(start_shared());
    RDBC* c = server->login();
    ASSERT_TRUE(c);
    ASSERT_TRUE(qvclient::run(c, "SET ENABLE_STREAM_IMPORT TO TRUE").ok);
    qvclient::disconnect(c);
  }
  void exec(const std::string& sql) {
    qvclient::Outcome o = qvclient::run(conn, sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
  }
  // A table (id INT PRIMARY KEY, name VARCHAR(20) indexed, amount DOUBLE).
  void make_table(const std::string& name) {
    exec("CREATE TABLE " + name + " (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE)");
    exec("CREATE INDEX " + name + "_n ON " + name + " (name)");
  }
  int64_t logged(const std::string& table, int64_t no) {
    return count_of(conn, "SELECT l.IMPORT_POS FROM SYS_IMPORT_LOGS l, SYS_TABLES t WHERE t.TABLE_ID = l.TABLE_ID AND "
                          "t.TABLE_NAME = '" + table + "' AND l.IMPORT_NO = " + std::to_string(no));
  }
  // Every index agrees with the rows: each row is found through each index.
  void expect_indexes_agree(const std::string& table, int64_t rows) {
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + table), rows);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + table + " a WHERE EXISTS (SELECT 1 FROM " + table +
                                 " b WHERE b.id = a.id) AND EXISTS (SELECT 1 FROM " + table +
                                 " c WHERE c.name = a.name OR a.name IS NULL)"),
              rows);
  }
  static std::string stream_sql(const std::string& table) {
    return "IMPORT TABLE " + table + " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','";
  }
};

}  // namespace

TEST_F(ImportTest, BadLinesComeBackAtOnceAndTheOthersAreStored) {
  make_table("imp_w");
  // A table that holds rows takes the append road: each line a command of
  // its own, a duplicate key rejected alone.
  exec("INSERT INTO imp_w VALUES (100, 'seed', 0)");
  Lines l;
  l.lines = {"1,a,1.5",      "2,b,2.5,",        "x,c,1",       "3",   "1,dup,0", "4,,null",
             "5,toolongname_toolongname_x,1", "6,f,abc"};
  ImportRun r = import(conn, stream_sql("imp_w"), l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 8) << "every line counts, the rejected ones too";
  EXPECT_EQ(r.position, 0);
  ASSERT_EQ(l.rejects.size(), 3u) << "a value cut to its column is a notice, not a rejection";
  EXPECT_EQ(l.rejects[0].second, "x,c,1") << "the line comes back as it was sent";
  EXPECT_NE(l.rejects[0].first.find("数据格式错"), std::string::npos) << l.rejects[0].first;
  EXPECT_EQ(l.rejects[1].second, "3");
  EXPECT_NE(l.rejects[1].first.find("流数据格式错误"), std::string::npos) << l.rejects[1].first;
  EXPECT_EQ(l.rejects[2].second, "1,dup,0") << "a duplicate key: the row stored before its index refused it is gone";
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_w WHERE name = 'dup'"), 0);
  auto rows = sqltest::rows(conn, "SELECT id, name, amount FROM imp_w ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "a", "1.5"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"4", "NULL", "NULL"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"5", "toolongname_toolongn", "1"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"6", "f", "0"})) << "a DOUBLE that is no number reads as 0";
  expect_indexes_agree("imp_w", 6);
}

// An append of more lines than one store holds to a table with rows: the
// duplicates of old and of new keys come back alone, the other lines are
// stored once, every index agrees, and the row count follows.
TEST_F(ImportTest, AnAppendKeepsItsIndexesAndRejectsDuplicateKeysAlone) {
  make_table("imp_ap");
  Lines first;
  for (int i = 1; i <= 1000; i++)
    first.lines.push_back(std::to_string(i) + ",old" + std::to_string(i % 7) + "," + std::to_string(i));
  ASSERT_TRUE(import(conn, stream_sql("imp_ap"), first, 0).ok);
  Lines l;
  int dups = 0;
  for (int i = 1001; i <= 41000; i++) {
    l.lines.push_back(std::to_string(i) + ",new" + std::to_string(i % 5000) + "," + std::string(60, 'q'));
    if (i % 5000 == 0) {
      l.lines.push_back(std::to_string(i % 1000 + 1) + ",dup,0");  // an old key
      l.lines.push_back(std::to_string(i) + ",dup,0");             // a key of this import
      dups += 2;
    }
  }
  ImportRun r = import(conn, stream_sql("imp_ap"), l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 40000 + dups);
  ASSERT_EQ(static_cast<int>(l.rejects.size()), dups);
  for (const auto& rej : l.rejects) EXPECT_NE(rej.first.find("违反唯一值约束"), std::string::npos) << rej.first;
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_ap WHERE name = 'dup'"), 0);
  // Each index finds old and new rows (a full agreement check is quadratic
  // at this size).
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_ap"), 41000);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_ap WHERE name = 'new7'"), 8);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_ap WHERE name = 'old3'"), 143);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_ap WHERE id BETWEEN 995 AND 1005"), 11);
}

// An empty table takes the lines through a table importer into stores of
// the statement's own, its indexes built once at the end: by each importer,
// rejected lines still come back and every index agrees with the rows.
TEST_F(ImportTest, AnEmptyTableIsFilledByEachImporter) {
  struct Case {
    const char* table;
    const char* mode;
  };
  for (const Case& c : {Case{"imp_d0", ""}, Case{"imp_d1", " USE MODE 1"}, Case{"imp_d2", " USE MODE 2"},
                        Case{"imp_d3", " USE MODE 3"}}) {
    SCOPED_TRACE(c.table);
    make_table(c.table);
    Lines l;
    // More than one ring of 8192 rows, and more than one chunk image.
    for (int i = 0; i < 30000; i++)
      l.lines.push_back(std::to_string(i) + ",name" + std::to_string(i % 5000) + "," + std::string(40, 'p'));
    l.lines.insert(l.lines.begin() + 100, "x,c,1");
    l.lines.insert(l.lines.begin() + 20000, "3");
    ImportRun r = import(conn, stream_sql(c.table) + c.mode, l, 31);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 30002);
    ASSERT_EQ(l.rejects.size(), 2u);
    EXPECT_EQ(l.rejects[0].second, "x,c,1");
    EXPECT_EQ(l.rejects[1].second, "3");
    EXPECT_EQ(logged(c.table, 31), 30002);
    // Each index finds the rows: the key's range, names across the file.
    std::string t = c.table;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t), 30000);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE id >= 0 AND id < 30000"), 30000);
    for (int id : {0, 8191, 8192, 16384, 29999})
      EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE id = " + std::to_string(id)), 1) << id;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE name = 'name7'"), 6);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE name = 'name4999'"), 6);
    // The next import finds rows and appends through the row layer.
    Lines more;
    more.lines = numbered(30000, 30010);
    r = import(conn, stream_sql(c.table), more, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t), 30010);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE id = 30009"), 1);
  }
}

// Lines of several pieces parsed by parallel tasks: the rejected lines come
// back in line order, each with its error; a REPLACE of those rows that
// fails (a duplicate key among its lines) leaves them as they were.
TEST_F(ImportTest, ParallelPiecesRejectInLineOrderAndAFailedReplaceKeepsTheRows) {
  make_table("imp_par");
  Lines l;
  std::vector<std::string> bad;
  for (int i = 0; i < 60000; i++) {
    l.lines.push_back(std::to_string(i) + ",name" + std::to_string(i % 5000) + "," + std::string(40, 'p'));
    if (i % 6000 == 17) l.lines.push_back(bad.emplace_back("x" + std::to_string(i) + ",c,1"));
    if (i % 6000 == 4000) l.lines.push_back(bad.emplace_back(std::to_string(i)));
  }
  ImportRun r = import(conn, stream_sql("imp_par") + " PARALLEL 4", l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 60000 + static_cast<int64_t>(bad.size()));
  ASSERT_EQ(l.rejects.size(), bad.size());
  for (size_t i = 0; i < bad.size(); i++) {
    EXPECT_EQ(l.rejects[i].second, bad[i]) << i;
    EXPECT_NE(l.rejects[i].first.find(i % 2 ? "流数据格式错误" : "数据格式错"), std::string::npos) << l.rejects[i].first;
  }
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_par WHERE id BETWEEN 0 AND 59999"), 60000);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_par WHERE name = 'name4999'"), 12);
  Lines dup;
  dup.lines = numbered(0, 30000);
  dup.lines.push_back("29999,again,1");
  r = import(conn, "IMPORT REPLACE TABLE imp_par FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','", dup,
             0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_par"), 60000);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_par WHERE name = 'name4999'"), 12);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_par WHERE id = 29999"), 1);
}

// A duplicate key found when the unique index is built fails the whole
// import: the table is empty again, its log row absent, and it takes the
// next import.
TEST_F(ImportTest, ADuplicateKeyFailsAWholeDirectImport) {
  make_table("imp_dup");
  Lines l;
  l.lines = numbered(0, 1000);
  l.lines.push_back("5,again,1");
  ImportRun r = import(conn, stream_sql("imp_dup"), l, 8);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_dup"), 0);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 8"), 0);
  Lines ok;
  ok.lines = numbered(0, 1000);
  r = import(conn, stream_sql("imp_dup"), ok, 8);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.position, 0);
  expect_indexes_agree("imp_dup", 1000);
}

// REPLACE: the old rows go with the commit, in the same transaction as the
// new ones come.
TEST_F(ImportTest, ReplaceSwapsTheRowsInOneTransaction) {
  make_table("imp_rep");
  exec("INSERT INTO imp_rep VALUES (1, 'old', 1), (2, 'old', 2)");
  Lines l;
  l.lines = numbered(10, 20);
  ImportRun r = import(conn, "IMPORT REPLACE TABLE imp_rep FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','",
                       l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  expect_indexes_agree("imp_rep", 10);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_rep WHERE name = 'old'"), 0);
  // A failing REPLACE leaves the old rows.
  Lines dup;
  dup.lines = {"1,a,1", "1,b,2"};
  r = import(conn, "IMPORT REPLACE TABLE imp_rep FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','",
             dup, 0);
  EXPECT_FALSE(r.ok);
  expect_indexes_agree("imp_rep", 10);
}

TEST_F(ImportTest, AnImportNumberResumesWhereTheLastRunStopped) {
  make_table("imp_r");
  Lines first;
  first.lines = numbered(0, 1000);
  ImportRun r = import(conn, stream_sql("imp_r"), first, 77);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(logged("IMP_R", 77), 1000);

  Lines again;
  again.lines = numbered(0, 1500);
  r = import(conn, stream_sql("imp_r"), again, 77);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.position, 1000);
  EXPECT_EQ(r.count, 500);
  EXPECT_TRUE(again.rejects.empty()) << again.rejects[0].first;
  EXPECT_EQ(logged("IMP_R", 77), 1500);
  expect_indexes_agree("imp_r", 1500);

  // Another table's import of the same number keeps a position of its own.
  make_table("imp_r2");
  Lines other;
  other.lines = numbered(0, 10);
  r = import(conn, stream_sql("imp_r2"), other, 77);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(logged("IMP_R2", 77), 10);
  EXPECT_EQ(logged("IMP_R", 77), 1500);

  // Number 0 names no import: position 0, no log row.
  Lines none;
  none.lines = numbered(2000, 2010);
  r = import(conn, stream_sql("imp_r2"), none, 0);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 0"), 0);
}

TEST_F(ImportTest, AClientThatGoesAwayKeepsTheLinesItSent) {
  make_table("imp_b");
  Lines l;
  l.lines = numbered(0, 1000);
  l.cut = 600;
  ImportRun r = import(conn, stream_sql("imp_b"), l, 5);
  EXPECT_FALSE(r.ok);
  qvclient::disconnect(conn);
  conn = server->login();
  ASSERT_TRUE(conn);
  // The server stores what it read before it met the end of the connection.
  for (int i = 0; i < 100 && count_of(conn, "SELECT COUNT(*) FROM imp_b") != 600; i++) usleep(50000);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_b"), 600);
  EXPECT_EQ(logged("IMP_B", 5), 600);
  Lines rest;
  rest.lines = numbered(0, 1000);
  r = import(conn, stream_sql("imp_b"), rest, 5);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.position, 600);
  EXPECT_TRUE(rest.rejects.empty()) << "no line twice";
  expect_indexes_agree("imp_b", 1000);
}

// Failed statements of every kind that queue or create stores, one after
// the other on one session: a direct IMPORT that fails on a duplicate key,
// a RESTORE of a damaged dump, a RESTORE whose rows are there already, and
// failed DDL. The DROP TABLE after them drops its own table only: the
// other tables keep every row, found through each index.
TEST_F(ImportTest, ADropAfterFailedImportsRestoresAndDdlDropsOnlyItsTable) {
  make_table("imp_keep");
  make_table("imp_gone");
  exec("INSERT INTO imp_gone VALUES (1, 'a', 1), (2, 'b', 1)");
  Lines keep;
  keep.lines = numbered(0, 500);
  ImportRun r = import(conn, stream_sql("imp_keep"), keep, 0);
  ASSERT_TRUE(r.ok) << r.error;
  exec("BACKUP TABLE imp_keep TO '/BACKUP/imp_ok.dump'");
  exec("BACKUP TABLE imp_keep TO '/BACKUP/imp_cut.dump'");
  const std::string dump = server->dir() + "/QHOME/BACKUP/imp_cut.dump";
  std::string damaged = qvtest::read_file(dump);
  ASSERT_GT(damaged.size(), 4096u);
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 64; i++) damaged[i] ^= 0x5a;
  std::ofstream(dump, std::ios::binary | std::ios::trunc) << damaged;
  for (int round = 0; round < 3; round++) {
    make_table("imp_dup" + std::to_string(round));
    Lines dup;
    dup.lines = numbered(0, 300);
    dup.lines.push_back("5,again,1");
    EXPECT_FALSE(import(conn, stream_sql("imp_dup" + std::to_string(round)), dup, 0).ok);
    EXPECT_FALSE(qvclient::run(conn, "RESTORE TABLE imp_keep RENAME TO imp_rest FROM '/BACKUP/imp_cut.dump'").ok)
        << "a damaged dump";
    EXPECT_FALSE(qvclient::run(conn, "RESTORE TABLE imp_keep FROM '/BACKUP/imp_ok.dump'").ok) << "rows already there";
    EXPECT_FALSE(qvclient::run(conn, "CREATE TABLE imp_keep (a INT)").ok);
    EXPECT_FALSE(qvclient::run(conn, "CREATE UNIQUE INDEX imp_gone_u ON imp_gone (amount)").ok);
    EXPECT_FALSE(qvclient::run(conn, "DROP TABLE imp_no_such").ok);
    exec("DROP TABLE imp_dup" + std::to_string(round));
  }
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'IMP_REST'"), 0);
  exec("DROP TABLE imp_gone");
  expect_indexes_agree("imp_keep", 500);
  RDBC* other = server->login();
  ASSERT_NE(other, nullptr) << "the server lives on";
  qvclient::disconnect(other);
  exec("DROP TABLE imp_keep");
}

TEST_F(ImportTest, LengthPrefixedLinesAreCheckedAgainstTheirLength) {
  exec("CREATE TABLE imp_p (id INT, name VARCHAR(20))");
  auto be = [](int n, int w) {
    std::string s;
    for (int i = w - 1; i >= 0; i--) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return s;
  };
  Lines l;
  // Map 0x01: id NULL, name with a 2-byte length.
  l.lines = {std::string(1, '\x01') + be(3, 2) + "abc", std::string(1, '\x01') + be(0, 2),
             std::string(1, '\x01') + be(200, 2) + "short", std::string(1, '\x09') + be(0x7FFFFFFF, 4) + "x",
             std::string(1, '\x00') + be(1, 2) + "7" + be(2, 2) + "ok"};
  ImportRun r = import(conn, "IMPORT TABLE imp_p FROM STREAM", l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 5);
  ASSERT_EQ(l.rejects.size(), 2u);
  auto rows = sqltest::rows(conn, "SELECT id, name FROM imp_p ORDER BY name");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"NULL", ""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"NULL", "abc"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"7", "ok"}));
}

TEST_F(ImportTest, ALineBeyondTheLimitIsRejectedWithoutBeingHeld) {
  exec("CREATE TABLE imp_l (id INT, name VARCHAR(20))");
  Lines l;
  l.lines = {"1,a,", std::string(IMPORT_LINE_MAX + 1, 'x'), "2,b,"};
  ImportRun r = import(conn, stream_sql("imp_l"), l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 3);
  ASSERT_EQ(l.rejects.size(), 1u);
  EXPECT_NE(l.rejects[0].first.find("流数据格式错误"), std::string::npos);
  EXPECT_EQ(l.rejects[0].second, std::string(64, 'x')) << "the line's head comes back";
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_l"), 2);
}

TEST_F(ImportTest, QvsqlStreamsAFileAndResumes) {
  exec("CREATE TABLE imp_q (id BIGINT PRIMARY KEY, n INT, s VARCHAR(40), d DOUBLE, t DATETIME)");
  qvtest::TempDir dir;
  std::string data = dir / "data.csv", out = dir / "out.txt", err = dir / "err.txt";
  {
    std::ofstream f(data);
    for (int i = 0; i < 20000; i++) f << i << "," << i % 7 << ",text " << i << "," << i * 0.5 << ",2024-01-02 03:04:05\r\n";
    f << "bad,1,x,1,2024-01-01 00:00:00\n";
  }
  auto qvsql = [&](const std::string& args) {
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 QVSQL_PASSWORD='" + std::string(sqltest::kPassword) + "' " +
                      QVSQL_BIN + " -p " + std::to_string(server->port()) + " " + args + " > " + out + " 2> " + err;
    int st = system(cmd.c_str());
    return st;
  };
  std::string sql = "-c \"IMPORT TABLE imp_q FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','\"";
  EXPECT_EQ(qvsql("-i " + data + " --import-no 9 " + sql), 0) << qvtest::read_file(err);
  EXPECT_NE(qvtest::read_file(out).find("(20000 lines imported, 1 rejected)"), std::string::npos)
      << qvtest::read_file(out);
  std::string errs = qvtest::read_file(err);
  EXPECT_NE(errs.find("bad,1,x,1,2024-01-01 00:00:00"), std::string::npos) << errs;
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_q"), 20000);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_q WHERE t = DATETIME '2024-01-02 03:04:05'"), 20000);
  // A second run with the same number passes over every line.
  EXPECT_EQ(qvsql("-i " + data + " --import-no 9 " + sql), 0) << qvtest::read_file(err);
  EXPECT_NE(qvtest::read_file(out).find("resumed after line 20001"), std::string::npos) << qvtest::read_file(out);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_q"), 20000);
  // A file that is not there.
  EXPECT_NE(qvsql("-i " + dir / "none.csv" + " " + sql), 0);
  EXPECT_NE(qvtest::read_file(err).find("none.csv"), std::string::npos);
}

// The import routines called by the client's own EXEC and block: the lines
// of its stream go in, the value is the lines received (rejected ones too),
// mode 2 empties the table first, and an empty separator reads the
// length-prefixed form as the NET routine does.
TEST_F(ImportTest, ImportRoutinesLoadFromTheClientsCallAndBlock) {
  make_table("imp_rt");
  exec("CREATE TABLE imp_rn (n BIGINT)");
  exec("CREATE FUNCTION imp_txt(t VARCHAR, m INTEGER, sep VARCHAR, idx BOOLEAN) RETURN BIGINT AS LANGUAGE C NAME "
       "BLDIN_IMPORT_TABLE_FROM_TXT;");
  exec("CREATE FUNCTION imp_net(t VARCHAR, m INTEGER, idx BOOLEAN) RETURN BIGINT AS LANGUAGE C NAME "
       "BLDIN_IMPORT_TABLE_FROM_NET;");
  Lines l;
  l.lines = {"1,a,1.5", "2,b,2.5", "x,bad,1"};
  ImportRun r = import(conn, "EXEC imp_txt('imp_rt', 0, ',', FALSE)", l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "3");
  ASSERT_EQ(l.rejects.size(), 1u);
  EXPECT_EQ(l.rejects[0].second, "x,bad,1");
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_rt"), 2);

  Lines again;
  again.lines = {"7,g,7", "8,h,8", "9,i,9"};
  r = import(conn,
             "DECLARE n BIGINT; BEGIN n := QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_rt', 2, ',', TRUE); "
             "INSERT INTO imp_rn VALUES (n); END;",
             again, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(count_of(conn, "SELECT n FROM imp_rn"), 3);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_rt"), 3) << "mode 2 emptied the table first";
  EXPECT_EQ(count_of(conn, "SELECT MIN(id) FROM imp_rt"), 7);
  expect_indexes_agree("imp_rt", 3);

  exec("CREATE TABLE imp_rp (id INT, name VARCHAR(20))");
  for (const char* sql : {"EXEC imp_txt('imp_rp', 1, '', FALSE)", "EXEC imp_net('imp_rp', 1, FALSE)"}) {
    Lines p;
    p.lines = {std::string("\x00\x00\x01" "5\x00\x02ok", 8)};
    r = import(conn, sql, p, 0);
    ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    EXPECT_EQ(r.value, "1") << sql;
    EXPECT_TRUE(p.rejects.empty()) << sql << ": " << (p.rejects.empty() ? "" : p.rejects[0].first);
  }
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_rp WHERE id = 5 AND name = 'ok'"), 2);
}

// Where the client cannot take part (a function of a query, a trigger, a
// job, a call after the reply's rows began), the routines answer 1302 at
// once: nothing is read from the client, nothing committed, and the
// connection goes on answering.
TEST_F(ImportTest, ImportRoutinesRefuseWhereTheClientCannotStream) {
  make_table("imp_x");
  exec("CREATE TABLE imp_xt (n INT)");
  exec("CREATE TABLE imp_xn (n BIGINT)");
  exec("CREATE TABLE imp_xo (m INT)");
  exec("INSERT INTO imp_xo VALUES (0)");
  exec("CREATE TRIGGER imp_xtr AFTER INSERT ON imp_xt FOR EACH ROW DECLARE n BIGINT; BEGIN "
       "n := QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', 0, ',', FALSE); END;");
  exec("CREATE FUNCTION imp_xf RETURN BIGINT AS BEGIN RETURN QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', 0, ',', FALSE); "
       "END;");
  exec("BEGIN QV_JOB.CREATE_JOB('IMP_XJ', 'PLSQL_BLOCK', 'DECLARE n BIGINT; BEGIN "
       "n := QV_BACKUP.IMPORT_TABLE_FROM_TXT(''imp_x'', 0, '','', FALSE); END;', 0, NULL, 'FREQ=DAILY', NULL, NULL, "
       "FALSE, FALSE, NULL); END;");
  const char* cases[] = {
      "BEGIN QV_JOB.RUN_JOB('IMP_XJ', TRUE); END;",
      "SELECT QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', 0, ',', FALSE) FROM DUAL",
      "SELECT imp_xf() FROM DUAL",
      "INSERT INTO imp_xn VALUES (QV_BACKUP.IMPORT_TABLE_FROM_NET('imp_x', 0, FALSE))",
      // A call on a column runs in the query (one on constants alone is
      // worked out by the block before the query, and may stream).
      "DECLARE n BIGINT; BEGIN SELECT QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', m, ',', FALSE) INTO n FROM imp_xo; END;",
      "INSERT INTO imp_xt VALUES (1)",
  };
  for (const char* sql : cases) {
    Lines l;
    l.lines = {"1,a,1"};
    ImportRun r = import(conn, sql, l, 0);
    EXPECT_FALSE(r.ok) << sql;
    // The code, or the message inside a cell's error.
    EXPECT_NE(r.error.find("客户端数据流"), std::string::npos) << sql << ": " << r.error;
    EXPECT_EQ(l.at, 0u) << sql << ": no line was asked for";
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_x"), 0) << sql;
  }
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_xt"), 0) << "the trigger's statement failed whole";
  {
    // A second-dialect batch whose rows went out first: its client is
    // reading rows.
    RDBC* t = server->login(true);
    ASSERT_TRUE(t);
    qvclient::Outcome o =
        qvclient::run(t, "SELECT 1 AS a DECLARE @n BIGINT SET @n = QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', 0, ',', 0)");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 22009) << o.error;
    EXPECT_TRUE(qvclient::run(t, "SELECT 1").ok) << "the session still answers";
    qvclient::disconnect(t);
  }
  // The client's block still streams once the refusals are past.
  Lines l;
  l.lines = {"1,a,1"};
  ImportRun r =
      import(conn, "DECLARE n BIGINT; BEGIN n := QV_BACKUP.IMPORT_TABLE_FROM_TXT('imp_x', 0, ',', FALSE); END;", l, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM imp_x"), 1);
}

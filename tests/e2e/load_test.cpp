// LOAD ... FROM STREAM against the real server: pieces of lines through the
// parse and insert tasks at several degrees, the refusals before and during
// the stream (a bad piece, a row fitting no partition) that leave the table
// as it was, a client that goes away after some pieces, and qvsql loading a
// file.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/e2e/server_test.h"
#include "tests/support/test_dir.h"
#include "tools/client.h"

namespace {

using sqltest::count_of;

// Lines sent in pieces of about piece_bytes; raw bytes go after the lines
// as they stand; at `cut` the connection ends.
struct Feed {
  std::vector<std::string> lines;
  size_t at = 0;
  size_t cut = SIZE_MAX;
  std::string raw;
  RDBC* conn = nullptr;
};

int next_line(void* arg, const char** line, int32_t* len) {
  auto* f = static_cast<Feed*>(arg);
  if (f->at == f->cut) {
    f->conn->head.flush(&f->conn->head);
    shutdown(f->conn->sock, SHUT_RDWR);
    return -1;
  }
  if (f->at >= f->lines.size()) {
    if (!f->raw.empty()) f->conn->head.send(&f->conn->head, f->raw.data(), static_cast<int>(f->raw.size()));
    f->raw.clear();
    return 0;
  }
  const std::string& s = f->lines[f->at++];
  *line = s.data();
  *len = static_cast<int32_t>(s.size());
  return 1;
}

struct LoadRun {
  bool ok = false;
  std::string error;
  int64_t count = -1;
};

LoadRun load(RDBC* c, const std::string& sql, Feed& f, int64_t no = 0, uint32_t piece_bytes = 4096) {
  f.conn = c;
  DlImportSource src{no, next_line, nullptr, &f, -1, piece_bytes};
  LoadRun r;
  BinMem mem;
  init_bin_mem(&mem, 16 * 1024, false, nullptr);
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  thd->cur_mem = &mem.head;
  try {
    DBLkResult* res = dl_import_execute(c, sql.c_str(), &src);
    r.ok = res->success;
    if (res->err_text) r.error = res->err_text;
    r.count = res->update_count;
  } catch (const QVEx&) {
    r.error = "broken";
  }
  thd->cur_mem = saved;
  mem.head.clear(&mem.head);
  return r;
}

// id, its bucket (id % 7), a text; each field ends with the separator.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; i++) out.push_back(std::to_string(i) + "," + std::to_string(i % 7) + ",s" + std::to_string(i) + ",");
  return out;
}

std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

class LoadTest : public sqltest::SharedSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SharedSessionTest::SetUp());
    exec("SET ENABLE_STREAM_IMPORT TO TRUE");
  }
  void exec(const std::string& sql) {
    qvclient::Outcome o = qvclient::run(conn, sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
  }
  // (id BIGINT PRIMARY KEY, v INT indexed, s VARCHAR(20)), or without indexes.
  void make_table(const std::string& name, bool indexed = true) {
    exec("CREATE TABLE " + name + " (id BIGINT" + (indexed ? " PRIMARY KEY" : "") + ", v INT, s VARCHAR(20))");
    if (indexed) exec("CREATE INDEX " + name + "_v ON " + name + " (v)");
  }
  // The table holds ids 0..rows-1 once each, and every index finds each row.
  void expect_rows(const std::string& t, int64_t rows, const std::string& where) {
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t), rows) << where;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(DISTINCT id) FROM " + t), rows) << where;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE id >= " + std::to_string(rows)), 0) << where;
    int64_t by_v = 0;
    for (int v = 0; v < 7; v++) by_v += count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE v = " + std::to_string(v));
    EXPECT_EQ(by_v, rows) << where;
    if (rows == 0) return;
    for (int64_t id : {int64_t{0}, rows / 2, rows - 1})
      EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM " + t + " WHERE id = " + std::to_string(id)), 1) << where;
  }
  static std::string load_sql(const std::string& t, const std::string& tail = "") {
    return "LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','" + tail;
  }
};

}  // namespace

// Every degree, the default and the extremes among them, loads every row
// of many pieces once, into an empty indexed table (new stores, the indexes
// built at the end), then again into the same table holding rows.
TEST_F(LoadTest, EveryDegreeLoadsEachRowOnce) {
  const char* degrees[] = {"", " NOPARALLEL", " PARALLEL 0", " PARALLEL 1", " PARALLEL 2, 4", " PARALLEL 16, 64"};
  int k = 0;
  for (const char* d : degrees) {
    std::string t = "ld_deg" + std::to_string(k++);
    make_table(t);
    Feed f;
    f.lines = numbered(0, 3000);
    LoadRun r = load(conn, load_sql(t, d), f);
    ASSERT_TRUE(r.ok) << d << ": " << r.error;
    EXPECT_EQ(r.count, 3000) << d;
    expect_rows(t, 3000, d);
    Feed more;
    more.lines = numbered(3000, 3500);
    r = load(conn, load_sql(t, d), more);
    ASSERT_TRUE(r.ok) << d << ": " << r.error;
    expect_rows(t, 3500, std::string(d) + ", second load");
  }
}

// Into a table that holds rows and has a unique index: a key met twice in
// the stream, or one the table holds already, fails the whole load (its
// rows and their entries go); the same stream without it goes in, each
// index finding every row.
TEST_F(LoadTest, AKeyTheUniqueIndexRefusesFailsTheWholeLoad) {
  make_table("ld_uq");
  Feed first;
  first.lines = numbered(0, 100);
  ASSERT_TRUE(load(conn, load_sql("ld_uq"), first).ok);
  struct Case {
    std::vector<std::string> lines;
    const char* what;
  } cases[] = {
      {numbered(100, 2000), "a key twice in the stream"},
      {numbered(100, 2000), "a key the table holds"},
  };
  cases[0].lines.push_back("1500,0,again,");
  cases[1].lines.insert(cases[1].lines.begin() + 700, "50,0,again,");
  for (Case& c : cases) {
    Feed f;
    f.lines = c.lines;
    LoadRun r = load(conn, load_sql("ld_uq", " PARALLEL 2, 4"), f);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find("[E13001]"), std::string::npos) << c.what << ": " << r.error;
    expect_rows("ld_uq", 100, c.what);
  }
  Feed f;
  f.lines = numbered(100, 2000);
  LoadRun r = load(conn, load_sql("ld_uq", " PARALLEL 2, 4"), f);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 1900);
  expect_rows("ld_uq", 2000, "after the refusals");
}

// LOAD appends no separator: a line without its final one is dropped
// silently, as are lines that do not convert, where IMPORT takes the first.
// An empty table, and tables holding rows with and without indexes.
TEST_F(LoadTest, LinesThatFailAreDroppedWithoutReport) {
  struct Case {
    const char* table;
    bool indexed;
    bool rows_first;
  } cases[] = {{"ld_drop_e", true, false}, {"ld_drop_i", true, true}, {"ld_drop_n", false, true}};
  for (const Case& c : cases) {
    make_table(c.table, c.indexed);
    int base = 0;
    if (c.rows_first) {
      exec(std::string("INSERT INTO ") + c.table + " VALUES (0, 0, 's0')");
      base = 1;
    }
    Feed f;
    f.lines = numbered(base, 250);
    f.lines.insert(f.lines.begin() + 10, "1000,1,unterminated");
    f.lines.insert(f.lines.begin() + 20, "x1001,1,bad number,");
    f.lines.insert(f.lines.begin() + 30, "1002,1,");
    LoadRun r = load(conn, load_sql(c.table, " PARALLEL 3, 2"), f, 0, 1 << 20);
    ASSERT_TRUE(r.ok) << c.table << ": " << r.error;
    EXPECT_EQ(r.count, 250 - base) << c.table;
    expect_rows(c.table, 250, c.table);
  }
  exec("CREATE TABLE ld_imp (id BIGINT, v INT, s VARCHAR(20))");
  Feed f;
  f.lines = {"1,2,3"};
  LoadRun r = load(conn, "IMPORT TABLE ld_imp FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','", f, 0, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM ld_imp"), 1);
}

// Refusals before the stream, and failures inside it that end the whole
// load: the table is as it was and the session goes on.
TEST_F(LoadTest, AFailedLoadLeavesTheTableAsItWas) {
  exec("CREATE TABLE ld_part (id BIGINT, v INT, s VARCHAR(20)) PARTITION BY RANGE (id) PARTITIONS "
       "(P1 VALUES LESS THAN (1000), P2 VALUES LESS THAN (2000))");
  exec("CREATE TABLE ld_part_e (id BIGINT, v INT, s VARCHAR(20)) PARTITION BY RANGE (id) PARTITIONS "
       "(P1 VALUES LESS THAN (1000), P2 VALUES LESS THAN (2000))");
  exec("CREATE TABLE ld_iot (id BIGINT PRIMARY KEY, v INT) ORGANIZATION INDEX");
  make_table("ld_bad");
  exec("INSERT INTO ld_part VALUES (5, 5, 'kept')");
  std::string ok_piece = be32(2) + be32(8 + 8) + be32(4) + "1,1," + be32(4) + "2,2,";
  struct Case {
    std::string sql;
    std::vector<std::string> lines;
    std::string raw;
    const char* code;
  } cases[] = {
      {load_sql("ld_none"), {}, "", "[E5021]"},
      {load_sql("ld_iot"), {}, "", "[E19067]"},
      // A row beyond the last partition: its insert task fails, whether the
      // table is empty (new stores) or holds rows (appended stores).
      {load_sql("ld_part", " PARALLEL 4, 2"), numbered(1990, 2010), "", "[E5247]"},
      {load_sql("ld_part_e", " PARALLEL 4, 2"), numbered(0, 3000), "", "[E5247]"},
      // Pieces whose lengths do not fill them, or that are too large; the
      // pieces around them are read but not stored.
      {load_sql("ld_bad"), {}, ok_piece + be32(2) + be32(13) + be32(4) + "1,1," + be32(9) + "x", "[E22006]"},
      {load_sql("ld_bad"), {}, ok_piece + be32(1) + be32(9) + be32(4) + "1,1,z", "[E22006]"},
      {load_sql("ld_bad"), {}, be32(1) + be32((64u << 20) + 1) + std::string((64u << 20) + 1, 'x'), "[E22006]"},
  };
  for (const Case& c : cases) {
    Feed f;
    f.lines = c.lines;
    f.raw = c.raw;
    LoadRun r = load(conn, c.sql, f);
    EXPECT_FALSE(r.ok) << c.sql;
    EXPECT_NE(r.error.find(c.code), std::string::npos) << c.sql << ": " << r.error;
  }
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM ld_part"), 1);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM ld_part_e"), 0);
  EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM ld_bad"), 0);
  Feed f;
  f.lines = numbered(0, 500);
  LoadRun r = load(conn, load_sql("ld_bad"), f);
  ASSERT_TRUE(r.ok) << r.error;
  expect_rows("ld_bad", 500, "after the refusals");
  exec("SET ENABLE_STREAM_IMPORT TO FALSE");
  Feed none;
  r = load(conn, load_sql("ld_bad"), none);
  // The refusal names the setting.
  EXPECT_NE(r.error.find("[E19247]"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("enable_stream_import"), std::string::npos) << r.error;
  exec("SET ENABLE_STREAM_IMPORT TO TRUE");
}

// Counts that cannot be true put the stream out of step: a negative line
// length of IMPORT, a LOAD piece of more lines than its bytes hold or of a
// negative byte count, and a byte count larger than the bytes sent (the
// client then waits for the reply). Each is answered with the error, the
// statement undone and the table released; the bytes the client sent after
// it are no request, and its connection goes.
TEST_F(LoadTest, CountsThatCannotBeTrueAreAnsweredAndReleaseTheTable) {
  make_table("ld_step");
  std::string ok_piece = be32(2) + be32(8 + 8) + be32(4) + "1,1," + be32(4) + "2,2,";
  struct Case {
    const char* what;
    const char* sql;
    uint32_t piece_bytes;  // 0: IMPORT's lines, one by one
    std::string raw;
  } cases[] = {
      {"negative line length", "IMPORT TABLE ld_step FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','",
       0, be32(0xFFFFFFF0) + "1,1,"},
      {"more lines than bytes", nullptr, 4096, be32(3) + be32(8) + be32(0) + be32(0) + ok_piece},
      {"negative byte count", nullptr, 4096, be32(1) + be32(0xFFFFFFFC) + be32(4) + "1,1,"},
      {"byte count past the bytes sent", nullptr, 4096, ok_piece + be32(1) + be32(400) + be32(4) + "3,3,"},
      {"byte count short of the lines", nullptr, 4096, be32(1) + be32(4) + be32(4) + "1,1,"},
  };
  int64_t loaded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RDBC* s = server->login();
    ASSERT_NE(s, nullptr);
    Feed f;
    f.raw = c.raw;
    LoadRun r = load(s, c.sql ? c.sql : load_sql("ld_step"), f, 0, c.piece_bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("[E22006]"), std::string::npos) << r.error;
    qvclient::disconnect(s);
    // Released: another session loads the table at once, and what the
    // refused stream held is not stored.
    Feed good;
    good.lines = numbered(static_cast<int>(loaded), static_cast<int>(loaded) + 10);
    LoadRun again = load(conn, load_sql("ld_step") + " PARALLEL 1, 1", good);
    ASSERT_TRUE(again.ok) << again.error;
    loaded += 10;
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM ld_step"), loaded);
  }
}

// A client gone after some pieces: the whole pieces it sent are loaded and
// committed, the import log is untouched, the next load goes on.
TEST_F(LoadTest, AClientThatGoesAwayKeepsTheWholePiecesItSent) {
  for (bool indexed : {true, false}) {
    std::string t = indexed ? "ld_cut_i" : "ld_cut_n";
    make_table(t, indexed);
    Feed f;
    f.lines = numbered(0, 20000);
    f.cut = 12345;
    LoadRun r = load(conn, load_sql(t, " PARALLEL 2, 4"), f, 6);
    EXPECT_FALSE(r.ok);
    qvclient::disconnect(conn);
    conn = server->login();
    ASSERT_TRUE(conn);
    // The load commits once the server met the end of the connection.
    int64_t rows = -1;
    for (int i = 0; i < 200; i++) {
      rows = count_of(conn, "SELECT COUNT(*) FROM " + t);
      if (rows > 0) break;
      usleep(50000);
    }
    EXPECT_GT(rows, 12345 - 4096 / 8);
    EXPECT_LE(rows, 12345);
    expect_rows(t, rows, t);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 6"), 0);
  }
}

// qvsql sends a file as pieces with the option IMPORT uses. The full size
// (10^6 rows) with QV_LOAD_FULL set.
TEST_F(LoadTest, QvsqlLoadsAFile) {
  const int n = getenv("QV_LOAD_FULL") ? 1000000 : 60000;
  make_table("ld_q");
  qvtest::TempDir dir;
  std::string data = dir / "data.csv", out = dir / "out.txt", err = dir / "err.txt";
  {
    std::ofstream f(data);
    for (int i = 0; i < n; i++) f << i << "," << i % 7 << ",s" << i << ",\r\n";
  }
  std::string cmd = "ASAN_OPTIONS=detect_leaks=0 QVSQL_PASSWORD='" + std::string(sqltest::kPassword) + "' " +
                    QVSQL_BIN + " -p " + std::to_string(server->port()) + " -i " + data + " -c \"" +
                    load_sql("ld_q", " PARALLEL 2, 4") + "\" > " + out + " 2> " + err;
  EXPECT_EQ(system(cmd.c_str()), 0) << qvtest::read_file(err);
  EXPECT_NE(qvtest::read_file(out).find("(" + std::to_string(n) + " lines imported"), std::string::npos)
      << qvtest::read_file(out);
  expect_rows("ld_q", n, "qvsql");
}

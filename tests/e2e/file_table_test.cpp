// External tables over the wire, on a server whose mount map gives it a
// folder /EXT for outside files: a text table over a file read with
// filters, a heap-file ("ROW") table filled by INSERT and read back, the
// refused changes, the paths refused (outside the map, "..", a symbolic
// link out, the server's own folders), the node's error log read as a
// table, and external tables kept across restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "FileTab_55";

class FileTableTest : public qvtest::WireServerTest {
 protected:
  FileTableTest() : WireServerTest(kPassword) {}

  void SetUp() override {
    ext = dir / "ext";
    mkdir(ext.c_str(), 0770);
    mkdir((dir / "SETUP").c_str(), 0770);
    std::ofstream(dir / "SETUP/mount.ini") << "\r\n/EXT      " << ext;
    std::ofstream(ext + "/people.txt", std::ios::binary)
        << "1,ann,2.5\r\n2,bob,\r\n3,cid,7.25,extra\r\n4\r\nunterminated,x";
    symlink("/etc/passwd", (ext + "/out.txt").c_str());
    start();
  }

  // Rows of a reply as text cells ("NULL" for a NULL); an error as "E:" and
  // its text.
  static std::vector<std::string> rows(const std::vector<WireMsg>& m) {
    std::vector<std::string> out;
    for (const WireMsg& x : m) {
      if (x.tag == 'E') out.push_back("E:" + x.text);
      if (x.tag != 'R') continue;
      std::string line;
      for (size_t i = 0; i < x.values.size(); ++i) {
        if (i) line += "|";
        line += x.values[i] ? *x.values[i] : "NULL";
      }
      out.push_back(line);
    }
    return out;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << qvtest::read_file(out);
    WireServerTest::TearDown();
  }

  std::string ext;
};

TEST_F(FileTableTest, TextTableIsReadWithFilters) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE p (id INT, name VARCHAR(10), score NUMERIC(5,2)) ORGANIZATION EXTERNAL "
                        "(TYPE text DEFAULT DIR '/EXT/' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0D0A' FIELDS "
                        "TERMINATED BY ',') LOCATION 'people.txt')")),
            "K");
  // The last bytes, not ended by the delimiter, are the last record (its
  // id no number: 0); a record with one field leaves the other columns
  // NULL.
  EXPECT_EQ(rows(run(c, "SELECT CAST(id AS VARCHAR(5)), name, CAST(score AS VARCHAR(10)) FROM p")),
            (std::vector<std::string>{"1|ann|2.5", "2|bob|NULL", "3|cid|7.25", "4|NULL|NULL", "0|x|NULL"}));
  EXPECT_EQ(rows(run(c, "SELECT name FROM p WHERE id >= 2 AND score IS NOT NULL")),
            (std::vector<std::string>{"cid"}));
  // A text table takes no rows; no table kind of file is updated or deleted.
  EXPECT_NE(qvtest::error_text(run(c, "INSERT INTO p VALUES (5, 'eve', 1)")).find("[E5036]"), std::string::npos);
  EXPECT_NE(qvtest::error_text(run(c, "UPDATE p SET name = 'x'")).find("[E5038]"), std::string::npos);
  EXPECT_NE(qvtest::error_text(run(c, "DELETE FROM p")).find("[E5037]"), std::string::npos);
  // Another session reads the same table.
  WireClient c2(port);
  login(c2);
  EXPECT_EQ(rows(run(c2, "SELECT name FROM p WHERE id = 1")), std::vector<std::string>{"ann"});
}

TEST_F(FileTableTest, RowTableKeepsInsertedRows) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE r (a INT, b VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                        "'/EXT/r.dat')")),
            "K");
  EXPECT_EQ(rows(run(c, "SELECT b FROM r")), std::vector<std::string>{});
  for (const char* v : {"(1, 'one')", "(2, NULL)", "(3, 'three')"})
    ASSERT_EQ(run(c, std::string("INSERT INTO r VALUES ") + v).back().tag, 'K') << v;
  EXPECT_EQ(rows(run(c, "SELECT CAST(a AS VARCHAR(5)), b FROM r WHERE a <> 2")),
            (std::vector<std::string>{"1|one", "3|three"}));
  EXPECT_NE(qvtest::error_text(run(c, "UPDATE r SET b = 'x'")).find("[E5038]"), std::string::npos);
  EXPECT_NE(qvtest::error_text(run(c, "DELETE FROM r WHERE a = 1")).find("[E5037]"), std::string::npos);
  // Frames: u16 length, the row, the length again, one per row.
  struct stat st;
  ASSERT_EQ(stat((ext + "/r.dat").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 3 * 4);
  // A file cut inside its last frame is refused with a numbered error.
  ASSERT_EQ(truncate((ext + "/r.dat").c_str(), st.st_size - 1), 0);
  EXPECT_NE(qvtest::error_text(run(c, "SELECT b FROM r")).find("[E17003]"), std::string::npos);
}

TEST_F(FileTableTest, PathsOutsideTheFolderAreRefused) {
  WireClient c(port);
  login(c);
  struct Case {
    const char* clause;
    const char* code;
  } cases[] = {
      {"TYPE ROW LOCATION 'r.dat'", "[E3057]"},                          // no logical path
      {"TYPE ROW LOCATION '/etc/passwd'", "[E3057]"},                    // absolute, unmapped
      {"TYPE ROW LOCATION '/EXT/../SETUP/qova.ini'", "[E3057]"},         // climbs out
      {"TYPE ROW DEFAULT DIR '/EXT/..' LOCATION 'x.dat'", "[E3057]"},    // climbs out by the folder
      {"TYPE text LOCATION '/EXT/out.txt'", "[E3057]"},                  // a link out of the folder
      {"TYPE text LOCATION '/CATA/SYSTEM.DBF'", "[E3057]"},              // the server's own files
      {"TYPE text LOCATION '/EXT/none.txt'", "[E2027]"},                 // no such text file
  };
  for (const Case& k : cases) {
    std::string sql = std::string("CREATE TABLE x (a INT) ORGANIZATION EXTERNAL (") + k.clause + ")";
    EXPECT_NE(qvtest::error_text(run(c, sql)).find(k.code), std::string::npos) << k.clause;
  }
  EXPECT_NE(qvtest::error_text(run(c, "CREATE TABLE x (a INT PRIMARY KEY) ORGANIZATION EXTERNAL (TYPE ROW "
                                      "LOCATION '/EXT/k.dat')"))
                .find("[E2025]"),
            std::string::npos);
}

TEST_F(FileTableTest, ErrorLogReadsAsATable) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(run(c, "SELECT x FROM no_such_table")[0].tag, 'E');
  std::vector<WireMsg> m = run(c, "SELECT CAST(err_no AS VARCHAR(10)), sql_str FROM sys_error_log");
  ASSERT_EQ(m.back().tag, 'K') << qvtest::error_text(m);
  bool seen = false;
  for (const std::string& r : rows(m)) seen = seen || r.find("no_such_table") != std::string::npos;
  EXPECT_TRUE(seen);
  EXPECT_EQ(run(c, "SELECT COUNT(*) FROM sys_event_log").back().tag, 'K');
  // No trace file: an empty table, not an error.
  EXPECT_EQ(rows(run(c, "SELECT info_text FROM sys_trace_log")), std::vector<std::string>{});
  EXPECT_NE(qvtest::error_text(run(c, "DELETE FROM sys_error_log")).find("[E5037]"), std::string::npos);
}

// An external table is the node's, not its creator's session's: every
// session sees it (also after the creator has gone), a second CREATE of the
// name is refused, and DROP by any session removes it for all.
TEST_F(FileTableTest, ExternalTableIsSeenByEverySession) {
  const char* create =
      "CREATE TABLE p (id INT, name VARCHAR(10)) ORGANIZATION EXTERNAL (TYPE text DEFAULT DIR '/EXT/' ACCESS "
      "PARAMETERS (RECORDS DELIMITED BY X'0D0A' FIELDS TERMINATED BY ',') LOCATION 'people.txt')";
  WireClient other(port);
  login(other);
  {
    WireClient creator(port);
    login(creator);
    ASSERT_EQ(tags(run(creator, create)), "K");
    EXPECT_EQ(tags(run(creator, "COMMIT")), "K");
    EXPECT_EQ(rows(run(other, "SELECT name FROM p WHERE id = 1")), std::vector<std::string>{"ann"});
    EXPECT_NE(qvtest::error_text(run(other, create)).find("[E5022]"), std::string::npos);
  }
  WireClient later(port);
  login(later);
  EXPECT_EQ(rows(run(later, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM p")), std::vector<std::string>{"5"});
  EXPECT_EQ(rows(run(later, "SELECT q.name FROM p q, p r WHERE q.id = r.id AND r.id = 3")),
            std::vector<std::string>{"cid"});
  EXPECT_EQ(tags(run(other, "DROP TABLE p")), "K");
  EXPECT_NE(qvtest::error_text(run(later, "SELECT name FROM p")).find("[E5021"), std::string::npos);
  EXPECT_NE(qvtest::error_text(run(other, "SELECT name FROM p")).find("[E5021"), std::string::npos);
  // The name is free again.
  EXPECT_EQ(tags(run(later, create)), "K");
  EXPECT_EQ(tags(run(later, "DROP TABLE p")), "K");
}

// A committed external table is kept across restarts like any table, text
// and heap-file layouts alike with their delimiters and columns; a dropped
// one stays dropped, also after a kill; a damaged definitions file loses
// its tables, never the start.
TEST_F(FileTableTest, ExternalTableIsKeptAcrossRestart) {
  {
    WireClient c(port);
    login(c);
    ASSERT_EQ(tags(run(c, "CREATE TABLE p (id INT, name VARCHAR(10), v NUMERIC(6,2)) ORGANIZATION EXTERNAL (TYPE "
                          "text DEFAULT DIR '/EXT/' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0D0A' FIELDS "
                          "TERMINATED BY ',') LOCATION 'people.txt')")),
              "K");
    ASSERT_EQ(tags(run(c, "CREATE TABLE r (a INT, b VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                          "'/EXT/r.dat')")),
              "K");
    ASSERT_EQ(run(c, "INSERT INTO r VALUES (1, 'one')").back().tag, 'K');
    ASSERT_EQ(tags(run(c, "CREATE TABLE gone (a INT) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/EXT/g.dat')")),
              "K");
    ASSERT_EQ(tags(run(c, "DROP TABLE gone")), "K");
    ASSERT_EQ(tags(run(c, "COMMIT")), "K");
  }
  stop(9);
  start();
  {
    WireClient c(port);
    login(c);
    EXPECT_EQ(rows(run(c, "SELECT name, CAST(v AS VARCHAR(10)) FROM p WHERE id = 3")),
              std::vector<std::string>{"cid|7.25"});
    EXPECT_EQ(rows(run(c, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM p")), std::vector<std::string>{"5"});
    EXPECT_EQ(rows(run(c, "SELECT CAST(a AS VARCHAR(5)), b FROM r")), std::vector<std::string>{"1|one"});
    ASSERT_EQ(run(c, "INSERT INTO r VALUES (2, 'two')").back().tag, 'K');
    EXPECT_EQ(rows(run(c, "SELECT b FROM r WHERE a = 2")), std::vector<std::string>{"two"});
    EXPECT_NE(qvtest::error_text(run(c, "SELECT a FROM gone")).find("[E5021"), std::string::npos);
    EXPECT_NE(qvtest::error_text(run(c, "CREATE TABLE r (a INT) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                                        "'/EXT/r2.dat')"))
                  .find("[E5022]"),
              std::string::npos);
    ASSERT_EQ(tags(run(c, "DROP TABLE p")), "K");
  }
  stop();
  start();
  {
    WireClient c(port);
    login(c);
    EXPECT_NE(qvtest::error_text(run(c, "SELECT id FROM p")).find("[E5021"), std::string::npos);
    EXPECT_EQ(rows(run(c, "SELECT b FROM r WHERE a = 1")), std::vector<std::string>{"one"});
  }
  stop();
  std::ofstream(dir / "SETUP/external_tables.dat", std::ios::trunc) << "QVEXT 1\nT 1 x\n";
  start();
  WireClient c(port);
  login(c);
  EXPECT_NE(qvtest::error_text(run(c, "SELECT a FROM r")).find("[E5021"), std::string::npos);
  EXPECT_EQ(tags(run(c, "SELECT 1 FROM DUAL")).back(), 'K');
}

// Parallel plans of external tables (one ejector reads each file whole)
// give the serial plan's rows at every degree, also under joins, grouping
// and set operations: CR LF records with a lone CR inside one, records
// with fewer and more fields than columns, an empty record, the last
// record without its delimiter, a one-column file without field
// delimiters, heap files with rows and without a file. A text file removed
// after its table was defined fails alike.
TEST_F(FileTableTest, ParallelPlansReadExternalTablesAsTheSerialPlan) {
  std::ofstream(ext + "/crlf.txt", std::ios::binary) << "1,ann,2.5\r\n2,bob\r\n3,c\rid,7.25,extra\r\n4\r\n\r\n5,last";
  std::ofstream(ext + "/one.txt", std::ios::binary) << "alpha\nbeta\ngamma\nbeta";
  std::ofstream(ext + "/gone.txt", std::ios::binary) << "x\n";
  std::ofstream(dir / "SETUP/qova.ini", std::ios::app) << "max_parallel = 4;\n";
  stop(9);
  start();
  WireClient c(port);
  login(c);
  for (const char* ddl :
       {"CREATE TABLE tx (id INT, name VARCHAR(10), score NUMERIC(5,2)) ORGANIZATION EXTERNAL (TYPE text DEFAULT "
        "DIR '/EXT/' ACCESS PARAMETERS (RECORDS DELIMITED BY X'0D0A' FIELDS TERMINATED BY ',') LOCATION 'crlf.txt')",
        "CREATE TABLE t1 (w VARCHAR(10)) ORGANIZATION EXTERNAL (TYPE text DEFAULT DIR '/EXT/' ACCESS PARAMETERS "
        "(RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',') LOCATION 'one.txt')",
        "CREATE TABLE tm (w VARCHAR(10)) ORGANIZATION EXTERNAL (TYPE text DEFAULT DIR '/EXT/' ACCESS PARAMETERS "
        "(RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',') LOCATION 'gone.txt')",
        "CREATE TABLE hr (a INT, b VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/EXT/hr.dat')",
        "CREATE TABLE h0 (a INT, b VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/EXT/h0.dat')",
        "INSERT INTO hr VALUES (1, 'one'), (2, NULL), (3, 'three'), (4, 'beta'), (5, 'five')"})
    ASSERT_EQ(qvtest::error_text(run(c, ddl)), "") << ddl;
  ASSERT_EQ(unlink((ext + "/gone.txt").c_str()), 0);
  EXPECT_EQ(rows(run(c, "SELECT CAST(id AS VARCHAR(5)), name, CAST(score AS VARCHAR(10)) FROM tx PARALLEL 4")),
            (std::vector<std::string>{"1|ann|2.5", "2|bob|NULL", "3|c\rid|7.25", "4|NULL|NULL", "NULL|NULL|NULL",
                                      "5|last|NULL"}));
  EXPECT_EQ(rows(run(c, "SELECT w FROM t1 PARALLEL 4")), (std::vector<std::string>{"alpha", "beta", "gamma", "beta"}));
  const char* queries[] = {
      "SELECT id, name, score FROM tx",
      "SELECT COUNT(*), MAX(name), SUM(score) FROM tx WHERE id > 1",
      "SELECT w, COUNT(*) FROM t1 GROUP BY w",
      "SELECT a, b FROM hr",
      "SELECT a, b FROM h0",
      "SELECT COUNT(*), MAX(b) FROM h0",
      "SELECT tx.name, hr.b FROM tx JOIN hr ON tx.id = hr.a",
      "SELECT tx.id, hr.a FROM tx LEFT JOIN hr ON tx.id < hr.a - 2",
      "SELECT w FROM t1 INTERSECT SELECT b FROM hr",
      "SELECT w FROM t1 UNION SELECT name FROM tx",
      "SELECT b FROM hr EXCEPT SELECT w FROM t1",
  };
  for (const char* q : queries) {
    std::vector<std::string> serial = rows(run(c, q));
    std::sort(serial.begin(), serial.end());
    for (int n = 1; n <= 4; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      std::vector<std::string> got = rows(run(c, p));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, serial) << p;
    }
  }
  std::vector<std::string> plan = rows(run(c, "EXPLAIN SELECT tx.name, hr.b FROM tx, hr WHERE tx.id < hr.a PARALLEL 4"));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_LT(plan[0].find("EjCollector"), plan[0].find("TextScan")) << plan[0];
  EXPECT_NE(plan[0].find("HeapScan"), std::string::npos) << plan[0];
  // The file of tm was removed after the table was defined.
  for (const char* deg : {"", " PARALLEL 4"})
    EXPECT_NE(qvtest::error_text(run(c, std::string("SELECT w FROM tm") + deg)).find("[E2027]"), std::string::npos)
        << deg;
  EXPECT_EQ(rows(run(c, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM tx PARALLEL 4")), std::vector<std::string>{"6"});
}

}  // namespace

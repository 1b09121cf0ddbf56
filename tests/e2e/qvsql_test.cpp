// The command-line client against a real server: scripts from standard
// input and files (errors with their file line, stop on error, notices,
// NULL shown apart from 'NULL', comments), a load through \copy, a large
// result streamed in bounded memory, refused logins with their reasons,
// the shell at a pseudo-terminal (prompt, history, Ctrl-C and the settings
// made again, Ctrl-D), quit and exit, no login without a password, and C
// programs built against libqvclient: the user guide's example and one
// with parameters of every kind.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"
#include "tests/support/test_dir.h"

namespace {

struct Invocation {
  int status = -1;
  std::string out, err;
  long max_rss_kb = 0;
};

// Runs qvsql with `args`, `input` on standard input and `password` in
// QVSQL_PASSWORD (none: no such variable), without a controlling terminal;
// with its peak resident memory.
Invocation qvsql_args(const std::string& args, const std::optional<std::string>& password, const std::string& input,
                      const std::string& host = "127.0.0.1") {
  qvtest::TempDir dir;
  std::string in = dir / "in.sql", out = dir / "out.txt", err = dir / "err.txt";
  std::ofstream(in) << input;
  // A small quarantine, so that the sanitizer keeps no freed memory around.
  std::string env = password ? "QVSQL_PASSWORD='" + *password + "'" : "";
  std::string cmd = "ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0 " + env + " exec " + QVSQL_BIN + " -h " +
                    host + " " + args + " < " + in + " > " + out + " 2> " + err;
  Invocation r;
  pid_t pid = fork();
  if (pid == 0) {
    if (!password) unsetenv("QVSQL_PASSWORD");
    setsid();  // no terminal to ask a password at
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  rusage use{};
  wait4(pid, &st, 0, &use);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.max_rss_kb = use.ru_maxrss;
  r.out = qvtest::read_file(out);
  r.err = qvtest::read_file(err);
  return r;
}

Invocation qvsql(int port, const std::optional<std::string>& password, const std::string& input,
                 const std::string& args = "") {
  return qvsql_args("-p " + std::to_string(port) + " -d SYSTEM -u SYSDBA " + args, password, input);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class QvsqlTest : public sqltest::SharedServerTest {
 protected:
  static int port() { return server->port(); }
};

}  // namespace

TEST_F(QvsqlTest, RunsAScriptAndReportsErrors) {
  Invocation ok = qvsql(port(), sqltest::kPassword, "SET LOCK_TIMEOUT TO 77;\nSHOW LOCK_TIMEOUT;\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "LOCK_TIMEOUT\n------------\n77\n(1 row)\n");

  // The failing statement is reported with its line and the next one still
  // runs.
  Invocation bad = qvsql(port(), sqltest::kPassword, "SHOW NO_SUCH_VAR;\n-- a comment; with a semicolon\nSHOW AUTO_COMMIT");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("<stdin>:1: [E1004] ", 0), 0u) << bad.err;
  EXPECT_TRUE(has(bad.out, "TRUE")) << bad.out;

  // A script or a \copy file that cannot be read fails; it is no empty
  // script and no empty load.
  qvtest::TempDir dir;
  Invocation dir_script = qvsql(port(), sqltest::kPassword, "", "-f " + dir.path());
  EXPECT_EQ(dir_script.status, 2) << dir_script.out;
  EXPECT_TRUE(has(dir_script.err, "cannot read")) << dir_script.err;
  Invocation dir_copy = qvsql(port(), sqltest::kPassword,
                              "CREATE TABLE qs_dir (a INT);\n\\copy qs_dir FROM '" + dir.path() + "'\n");
  EXPECT_EQ(dir_copy.status, 1) << dir_copy.out;
  EXPECT_TRUE(has(dir_copy.err, "cannot read")) << dir_copy.err;
}

TEST_F(QvsqlTest, ScriptsStopOnErrorNameTheLineAndPrintNotices) {
  qvtest::TempDir dir;
  std::string file = dir / "script.sql";
  std::ofstream(file) << "/* a table;\n   for the script */\n"
                         "CREATE TABLE qs_t (id INT PRIMARY KEY, c CHAR(3), t VARCHAR(10));\n"
                         "INSERT INTO qs_t VALUES (1, 'abcdef', 'NULL'), (2, NULL, NULL);\n"
                         "SELECT id, c, t AS text_col FROM qs_t /* inline; */ ORDER BY id;\n"
                         "SELECT *\n  FROM qs_no_such;\n"
                         "INSERT INTO qs_t VALUES (3, 'x', 'y');\n";
  Invocation go = qvsql(port(), sqltest::kPassword, "", "--null '<null>' -f " + file);
  EXPECT_EQ(go.status, 1) << go.err;
  // INSERT counts its rows; the cut CHAR value is a notice on standard
  // error; NULL is shown apart from the text 'NULL'; headers are the
  // columns' own names and aliases.
  EXPECT_TRUE(has(go.out, "(2 rows affected)")) << go.out;
  EXPECT_TRUE(has(go.err, "[E")) << "a notice for the cut value: " << go.err;
  EXPECT_TRUE(has(go.out, "ID | C      | TEXT_COL\n")) << go.out;
  EXPECT_TRUE(has(go.out, "1  | abc    | NULL\n")) << go.out;
  EXPECT_TRUE(has(go.out, "2  | <null> | <null>\n")) << go.out;
  // The failing SELECT names the line it starts on and prints no row count.
  EXPECT_TRUE(has(go.err, file + ":6: [E5021")) << go.err;
  EXPECT_EQ(go.out.find("(0 rows)"), std::string::npos) << go.out;
  EXPECT_TRUE(has(go.out, "(1 row affected)")) << "the script went on: " << go.out;

  Invocation stop = qvsql(port(), sqltest::kPassword, "SELECT * FROM qs_no_such;\nINSERT INTO qs_t VALUES (4, 'x', 'y');\n",
                          "--stop-on-error");
  EXPECT_EQ(stop.status, 3) << stop.err;
  Invocation count = qvsql(port(), sqltest::kPassword, "SELECT COUNT(*) AS n FROM qs_t;", "--csv");
  EXPECT_EQ(count.out, "N\n3\n") << "the statement after the failure did not run";

  Invocation cmd = qvsql(port(), sqltest::kPassword, "", "-c 'SELECT 1 AS a, NULL AS b' -c 'SELECT 2 AS c' --csv");
  EXPECT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(cmd.out, "A,B\n1,\nC\n2\n");
}

TEST_F(QvsqlTest, ProceduralBlocksEndAtASlashLine) {
  // A block holds ";" of its own and ends at a line holding only "/"; BEGIN
  // of a transaction and DECLARE ... CURSOR stay ordinary statements.
  Invocation r = qvsql(port(), sqltest::kPassword,
                       "CREATE TABLE qs_b (n INT);\n"
                       "DECLARE\n  x INT := 1;\nBEGIN\n  x := x + 1;\nEND;\n/\n"
                       "DECLARE\n  n INT := 0;\nBEGIN\n  n := 1 / n;\nEND;\n/\n"
                       "BEGIN;\nINSERT INTO qs_b VALUES (9);\nCOMMIT;\n"
                       "DECLARE qs_c CURSOR FOR SELECT 1 FROM DUAL;\n"
                       "SELECT n FROM qs_b ORDER BY n;\n",
                       "--csv");
  // The second block runs whole and fails once, with the line it starts on.
  EXPECT_EQ(r.status, 1) << r.err;
  // The error names the block's line and the statement's place in it.
  EXPECT_EQ(r.err.rfind("<stdin>:8: [E19005 L4 C3] ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("[E", r.err.find("[E") + 1), std::string::npos) << "one error only: " << r.err;
  EXPECT_TRUE(has(r.out, "N\n9\n")) << r.out;
  // A block left without its "/" at the end of the input still runs.
  Invocation tail = qvsql(port(), sqltest::kPassword, "BEGIN\n  NULL;\nEND;\n");
  EXPECT_EQ(tail.status, 0) << tail.err;
}

// A type without a body ends at its ";" (only a TYPE BODY waits for "/");
// quit or exit alone on a line leaves; without QVSQL_PASSWORD and without a
// terminal qvsql sends no empty password and does not log in.
TEST_F(QvsqlTest, TypeSpecsEndAtTheirSemicolonQuitLeavesAndNoPasswordIsNoLogin) {
  for (const char* leave : {"quit", "EXIT;"}) {
    Invocation r = qvsql(port(), sqltest::kPassword,
                         std::string("CREATE OR REPLACE TYPE qs_ty AS OBJECT (a INT, b VARCHAR(10));\n"
                                     "SELECT 'after the type' AS t;\n") +
                             leave + "\nSELECT 'not run' AS t;\n",
                         "--csv");
    EXPECT_EQ(r.status, 0) << leave << ": " << r.err;
    EXPECT_TRUE(has(r.out, "after the type")) << leave << ": " << r.out;
    EXPECT_FALSE(has(r.out, "not run")) << leave << ": " << r.out;
  }
  Invocation none = qvsql(port(), std::nullopt, "SELECT 1;\n");
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_TRUE(has(none.err, "no password")) << none.err;
  EXPECT_FALSE(has(none.err, "refused")) << "nothing was sent: " << none.err;
}

// A routine is created from a text ending at "/"; EXECUTE prints a
// function's value as a one-column result and OUT values as lines.
TEST_F(QvsqlTest, CreatesAndExecutesRoutines) {
  Invocation r = qvsql(port(), sqltest::kPassword,
                       "CREATE OR REPLACE PROCEDURE qs_p(a IN INT, b OUT INT) AS\nBEGIN\n  b := a * 3;\nEND;\n/\n"
                       "CREATE OR REPLACE FUNCTION qs_f(a INT) RETURN INT AS\nBEGIN\n  RETURN a + 100;\nEND;\n/\n"
                       "EXECUTE qs_p(5, ?);\n"
                       "EXECUTE qs_f(1);\n"
                       "EXECUTE qs_p(1);\n"
                       // A function's cursor comes as its rows, read after
                       // the call; a "?" given to its IN parameter comes
                       // back as an output parameter after them.
                       "CREATE OR REPLACE FUNCTION qs_cf(n IN INT) RETURN SYS_REFCURSOR AS\n"
                       "  c SYS_REFCURSOR;\nBEGIN\n  OPEN c FOR SELECT n AS v FROM DUAL;\n  RETURN c;\nEND;\n/\n"
                       "EXECUTE qs_cf(7);\n"
                       "EXECUTE qs_cf(?);\n",
                       "--csv");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.out, "OUT 0: 15\n")) << r.out;
  EXPECT_TRUE(has(r.out, "RESULT\n101\n")) << r.out;
  EXPECT_TRUE(has(r.err, "<stdin>:13: [E10019]")) << r.err;
  EXPECT_TRUE(has(r.out, "V\n7\n")) << r.out;
  EXPECT_TRUE(has(r.out, "OUT 0: NULL\n")) << r.out;
  EXPECT_FALSE(has(r.err, "Sanitizer")) << r.err;
}

// A --time-zone the login would not take as given (it falls back to the
// server's zone without a word) or no zone on earth is refused before the
// login, saying the form it wants; the zones at the edges log in.
TEST_F(QvsqlTest, TimeZonesOutOfFormOrRangeAreRefusedAtStart) {
  for (const char* zone : {"UTC+00:00", "garbage", "GMT+25:00", "GMT-14:01", "GMT+05:60", "GMT+8", ""}) {
    Invocation r = qvsql(port(), sqltest::kPassword, "SELECT 1;", "--time-zone '" + std::string(zone) + "'");
    EXPECT_EQ(r.status, 2) << zone;
    EXPECT_TRUE(has(r.err, "qvsql: bad time zone \"" + std::string(zone) + "\"")) << zone << ": " << r.err;
    EXPECT_EQ(r.out, "") << zone;
  }
  for (const char* zone : {"GMT+14:00", "gmt-05:30", "GMT-14:00"}) {
    Invocation r = qvsql(port(), sqltest::kPassword, "SELECT 1;", "--csv --time-zone " + std::string(zone));
    EXPECT_EQ(r.status, 0) << zone << ": " << r.err;
    EXPECT_TRUE(has(r.out, "1\n")) << zone << ": " << r.out;
  }
}

TEST_F(QvsqlTest, TsqlBatchesEndAtAGoLine) {
  // In a TSQL session ";" ends nothing: a batch runs at a line holding only
  // GO (any case, blanks around it), the last one at the end of the input,
  // and its statements run in order. A GO inside a string is text.
  Invocation r = qvsql(port(), sqltest::kPassword,
                       "CREATE TABLE qs_ts (n INT, s VARCHAR(10))\n"
                       "INSERT INTO qs_ts VALUES (1, 'go\nGO\n');\n"
                       "INSERT INTO qs_ts VALUES (2, NULL)\n"
                       "  go  \n"
                       "SELECT TOP 1 [n] FROM qs_ts WITH (NOLOCK) WHERE s = NULL\n"
                       "GO\n"
                       "SELECT COUNT(*) AS c FROM qs_ts\n",
                       "--csv --tsql");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "N\n2\n")) << r.out;
  EXPECT_TRUE(has(r.out, "C\n2\n")) << r.out;
  // A mistake fails its batch with the line the batch starts on; the next
  // batch still runs.
  Invocation bad = qvsql(port(), sqltest::kPassword, "SELECT 1.\nGO\nSELECT 2 AS x\n", "--csv --tsql");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("<stdin>:1: [E19129", 0), 0u) << bad.err;
  EXPECT_TRUE(has(bad.out, "X\n2\n")) << bad.out;
  // A batch of several result sets shows each in turn (counts of the
  // statements between are passed over), so the next batch gets its own
  // answer; an error after the first result set is the batch's.
  Invocation many = qvsql(port(), sqltest::kPassword,
                          "SELECT 1 AS a UPDATE qs_ts SET n = n SELECT n, s FROM qs_ts SELECT NULL AS b\nGO\n"
                          "SELECT 2 AS c SELECT x FROM qs_no_such\nGO\nSELECT 3 AS d\n",
                          "--csv --tsql");
  EXPECT_EQ(many.status, 1);
  EXPECT_TRUE(has(many.out, "A\n1\nN,S\n")) << many.out;
  EXPECT_TRUE(has(many.out, "2,\nB\n\nC\n2\nD\n3\n")) << many.out;
  EXPECT_EQ(many.err.rfind("<stdin>:3: [E5021", 0), 0u) << many.err;
}

// TSQL procedures and procedural batches: a procedure's body runs to its
// GO, PRINT texts show as they come, EXEC's ? comes back as an OUT line, a
// batch missing its END fails with its first line.
TEST_F(QvsqlTest, TsqlProceduresAndPrint) {
  Invocation r = qvsql(port(), sqltest::kPassword,
                       "CREATE PROCEDURE qs_add @a INT, @r INT OUTPUT AS\n"
                       "  SET @r = @a + 1\n"
                       "  PRINT 'adding'\n"
                       "GO\n"
                       "DECLARE @n INT = 0 WHILE @n < 2 BEGIN PRINT @n SET @n = @n + 1 END\n"
                       "GO\n"
                       "EXEC qs_add 41, ?\n"
                       "GO\n"
                       "BEGIN PRINT 1\n"
                       "GO\n",
                       "--csv --tsql");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.out, "0\n1\n")) << r.out;
  EXPECT_TRUE(has(r.out, "adding\nOUT 0: 42\n")) << r.out;
  EXPECT_EQ(r.err.rfind("<stdin>:9: [E19132", 0), 0u) << r.err;
}

// SEND_MSG texts reach standard output as the statement runs, one a line,
// and the rows still come whole.
TEST_F(QvsqlTest, PrintsMessagesAsTheyArrive) {
  Invocation go = qvsql(port(), sqltest::kPassword,
                        "CREATE TABLE qs_msg (id INT);\nINSERT INTO qs_msg VALUES (1), (2), (3);\n"
                        "SELECT id, SEND_MSG('row ' || id) AS sent FROM qs_msg ORDER BY id;\n"
                        "SELECT SEND_MSG(NULL) AS sent;\n",
                        "--csv");
  EXPECT_EQ(go.status, 0) << go.err;
  size_t r1 = go.out.find("row 1\n"), r2 = go.out.find("row 2\n"), r3 = go.out.find("row 3\n");
  ASSERT_NE(r3, std::string::npos) << go.out;
  EXPECT_LT(r1, r2) << go.out;
  EXPECT_LT(r2, r3) << go.out;
  EXPECT_TRUE(has(go.out, "3,TRUE\n")) << go.out;
  EXPECT_TRUE(has(go.out, "NULL\nSENT\nTRUE\n") || has(go.out, "SENT\nNULL\nTRUE\n")) << go.out;
}

// Geometric values print in their text forms; predicates filter rows.
TEST_F(QvsqlTest, PrintsGeometricValues) {
  Invocation make = qvsql(port(), sqltest::kPassword,
                          "CREATE TABLE qs_geo (id INT, p POINT, b BOX);\n"
                          "INSERT INTO qs_geo VALUES (1, POINT(1.5, -2), BOX(0,0,10,5)), (2, POINT('123456789,0.1'), NULL);\n");
  ASSERT_EQ(make.status, 0) << make.err;
  Invocation all = qvsql(port(), sqltest::kPassword, "SELECT id, p, b FROM qs_geo ORDER BY id;", "--csv");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "ID,P,B\n1,\"1.5,-2\",\"0,0,10,5\"\n2,\"1.2345679e+08,0.1\",\n");
  Invocation hit = qvsql(port(), sqltest::kPassword, "SELECT id FROM qs_geo WHERE p WITHIN BOX(0,-5,5,5);", "--csv");
  EXPECT_EQ(hit.out, "ID\n1\n") << hit.err;
  Invocation bad = qvsql(port(), sqltest::kPassword, "SELECT POINT('5');", "--csv");
  EXPECT_TRUE(has(bad.err + bad.out, "17003")) << bad.err << bad.out;
}

// A ROWID prints as the text the server sends, which names the row again;
// intervals print in their text forms, a timestamp with its fraction.
TEST_F(QvsqlTest, PrintsRowidsIntervalsAndTimestampsAsText) {
  ASSERT_EQ(qvsql(port(), sqltest::kPassword, "CREATE TABLE qs_rid (k INT);\nINSERT INTO qs_rid VALUES (7);\n").status, 0);
  Invocation rid = qvsql(port(), sqltest::kPassword, "SELECT ROWID FROM qs_rid;", "--csv");
  ASSERT_EQ(rid.status, 0) << rid.err;
  ASSERT_EQ(rid.out.rfind("ROWID\n", 0), 0u) << rid.out;
  std::string text = rid.out.substr(6, rid.out.size() - 7);
  EXPECT_EQ(text.size(), 24u) << text;
  Invocation back = qvsql(port(), sqltest::kPassword, "SELECT k FROM qs_rid WHERE ROWID = '" + text + "';", "--csv");
  EXPECT_EQ(back.out, "K\n7\n") << back.err;
  Invocation iv = qvsql(port(), sqltest::kPassword,
                        "SELECT INTERVAL '1 02:03:04' DAY TO SECOND, INTERVAL '-1-2' YEAR TO MONTH;", "--csv");
  EXPECT_EQ(iv.out, "EXPR1,EXPR2\n1 02:03:04,-1-02\n") << iv.err;
  Invocation ts = qvsql(port(), sqltest::kPassword,
                        "SELECT TIMESTAMP '2024-01-01 10:00:00.25', TIMESTAMP '1969-12-31 23:59:59.5', "
                        "TIMESTAMP '2024-01-01 10:00:00';",
                        "--csv");
  EXPECT_EQ(ts.out, "EXPR1,EXPR2,EXPR3\n2024-01-01 10:00:00.25,1969-12-31 23:59:59.5,2024-01-01 10:00:00\n") << ts.err;
}

TEST_F(QvsqlTest, DescribesTables) {
  ASSERT_EQ(qvsql(port(), sqltest::kPassword,
                  "CREATE TABLE qs_d (id INT PRIMARY KEY, price NUMERIC(10,2) DEFAULT 1.5 NOT NULL, name VARCHAR(20));\n"
                  "CREATE INDEX qs_d_name ON qs_d(name);\n")
                .status,
            0);
  Invocation d = qvsql(port(), sqltest::kPassword, "\\d qs_d\n\\dt QS_%\n\\di qs_d%\n\\du\n", "-E");
  EXPECT_EQ(d.status, 0) << d.err;
  for (const char* part : {"Table SYSDBA.QS_D", "PRICE  | NUMERIC(10,2) | not null | 1.5", "NAME   | VARCHAR(20)",
                           "PRIMARY KEY", "QS_D_NAME", "SYSDBA", "/* qvsql */ SELECT"})
    EXPECT_TRUE(has(d.out, part)) << part << "\n" << d.out;
}

TEST_F(QvsqlTest, LoadsACsvFileAndStreamsALargeResult) {
  qvtest::TempDir dir;
  std::string csv = dir / "rows.csv";
  {
    std::ofstream out(csv);
    out << "id,name,note\n";
    for (int i = 0; i < 100000; ++i)
      out << i << ",row " << i << "," << (i % 10 == 0 ? "" : i % 10 == 1 ? "\"\"" : "\"a, \"\"quoted\"\" note\"") << "\n";
  }
  Invocation load = qvsql(port(), sqltest::kPassword,
                          "CREATE TABLE qs_big (id INT PRIMARY KEY, name VARCHAR(40), note VARCHAR(40));\n"
                          "\\copy qs_big FROM '" + csv + "' HEADER\n"
                          "SELECT COUNT(*) AS n, COUNT(note) AS notes, MAX(note) AS q FROM qs_big;\n",
                          "--csv");
  EXPECT_EQ(load.status, 0) << load.err;
  // An empty unquoted field is NULL, a quoted one the empty text.
  EXPECT_TRUE(has(load.out, "(100000 rows loaded)")) << load.out;
  EXPECT_TRUE(has(load.out, "100000,90000,\"a, \"\"quoted\"\" note\"")) << load.out;

  // Rows are printed as they arrive: reading 100,000 rows takes about the
  // memory of reading 1,000.
  Invocation small = qvsql(port(), sqltest::kPassword, "SELECT * FROM qs_big WHERE id < 1000;");
  Invocation large = qvsql(port(), sqltest::kPassword, "SELECT * FROM qs_big;");
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_TRUE(has(large.out, "(100000 rows)"));
  EXPECT_LT(large.max_rss_kb - small.max_rss_kb, 16 * 1024) << small.max_rss_kb << " KB for 1,000 rows, "
                                                              << large.max_rss_kb << " KB for 100,000";
}

// A failing \copy names the file line of the row that failed (a record
// with a quoted line break before it counts its lines), the rows before it
// are loaded; in one transaction the stop at max_trans_modify names the
// setting. LOAD and IMPORT count the lines they did not take, and a LOAD
// that takes none says why.
TEST_F(QvsqlTest, LoadsSayWhichLineFailedAndCountTheLinesNotTaken) {
  qvtest::TempDir dir;
  std::string bad = dir / "bad.csv", many = dir / "many.csv", plain = dir / "plain.csv";
  std::ofstream(bad) << "id,note\n1,a\n2,\"two\nlines\"\n3,c\nx,d\n5,e\n";
  {
    std::ofstream out(many);
    for (int i = 0; i < 10005; ++i) out << i << ",n\n";
  }
  std::ofstream(plain) << "1,a\n2,b\n3,c\n";
  Invocation copy = qvsql(port(), sqltest::kPassword,
                          "CREATE TABLE qs_copy (id INT, note VARCHAR(20));\n"
                          "\\copy qs_copy FROM '" + bad + "' HEADER\n");
  EXPECT_EQ(copy.status, 1) << copy.err;
  EXPECT_TRUE(has(copy.err, "(line 6 of " + bad + ")")) << copy.err;
  EXPECT_TRUE(has(copy.out, "(3 rows loaded)")) << copy.out;

  Invocation trans = qvsql(port(), sqltest::kPassword,
                           "SET AUTO_COMMIT TO OFF;\n\\copy qs_copy FROM '" + many + "'\nROLLBACK;\n");
  EXPECT_EQ(trans.status, 1) << trans.err;
  EXPECT_TRUE(has(trans.err, "(line 10001 of " + many + ")")) << trans.err;
  EXPECT_TRUE(has(trans.err, "max_trans_modify")) << trans.err;

  const std::string setup = "SET ENABLE_STREAM_IMPORT TO TRUE;\nCREATE TABLE qs_load (id INT, note VARCHAR(20));\n";
  Invocation load = qvsql(port(), sqltest::kPassword,
                          setup + "LOAD TABLE qs_load FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';\n",
                          "-i " + plain);
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_TRUE(has(load.out, "(0 lines imported, 3 rejected)")) << load.out;
  EXPECT_TRUE(has(load.err, "[E5271]")) << load.err;
  Invocation import = qvsql(port(), sqltest::kPassword,
                            "SET ENABLE_STREAM_IMPORT TO TRUE;\n"
                            "IMPORT TABLE qs_load FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY '|';\n",
                            "-i " + plain);
  EXPECT_EQ(import.status, 0) << import.err;
  EXPECT_TRUE(has(import.out, "(0 lines imported, 3 rejected)")) << import.out;
}

// RESTORE DATABASE tells each table it passes over, with the reason, as it
// goes, and ends with an error that names them; the other tables are in.
TEST_F(QvsqlTest, RestoreDatabaseNamesEachTableItPassedOver) {
  Invocation r = qvsql(port(), sqltest::kPassword,
                       "CREATE TABLE qs_keep (a INT);\nCREATE TABLE qs_back (a INT);\nINSERT INTO qs_back VALUES (1);\n"
                       "BACKUP DATABASE TO '/BACKUP/qs.dump';\nDROP TABLE qs_back;\n"
                       "RESTORE DATABASE SYSTEM FROM '/BACKUP/qs.dump';\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "[E3122] 表SYSDBA.QS_KEEP")) << r.err;
  EXPECT_TRUE(has(r.err, "[E3121]")) << r.err;
  EXPECT_FALSE(has(r.err, "QS_BACK")) << r.err;
  Invocation n = qvsql(port(), sqltest::kPassword, "SELECT a + 40 FROM qs_back;\n", "--csv");
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_TRUE(has(n.out, "41")) << n.out;
}

// Each refusal is tried once and says why; a refused password goes to the
// event log with the address and user, never the password. On a server of
// its own: the ban it ends with shuts out the whole loopback address.
TEST(QvsqlLoginTest, RefusedLoginsSayWhy) {
  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  struct Case {
    const char* what;
    std::string args, password, says;
    int status;
  };
  const std::string p = "-p " + std::to_string(server.port());
  const Case cases[] = {
      {"wrong password", p, "Wrong-Pw-1", "refused: Illegal user.", 2},
      {"unknown database", p + " -d NODB", sqltest::kPassword, "refused: Cann't open database:NODB", 2},
      {"no server", "-p 1", sqltest::kPassword, "no server at 127.0.0.1:1", 2},
      // One try per refusal: a single failure does not ban the address.
      {"right password after one failure", p, sqltest::kPassword, "", 0},
      {"second failure", p, "Wrong-Pw-2", "refused: Illegal user.", 2},
      {"third failure", p, "Wrong-Pw-3", "refused: Illegal user.", 2},
      {"banned address", p, sqltest::kPassword, "refused: Address banned after failed logins.", 2},
  };
  for (const Case& c : cases) {
    Invocation r = qvsql_args(c.args, c.password, "SELECT 1;");
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (*c.says.c_str()) {
      EXPECT_TRUE(has(r.err, c.says)) << c.what << ": " << r.err;
    }
  }
  std::string events = server.trace();
  EXPECT_TRUE(has(events, "127.0.0.1")) << events;
  EXPECT_TRUE(has(events, "SYSDBA")) << events;
  EXPECT_FALSE(has(events, "Wrong-Pw-1")) << "the password is not logged";
}

namespace {

// qvsql on a pseudo-terminal, as a user at a terminal runs it.
class Terminal {
 public:
  Terminal(int port, const std::string& home) {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("QVSQL_PASSWORD", sqltest::kPassword, 1);
      setenv("TERM", "dumb", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::string p = std::to_string(port);
      execl(QVSQL_BIN, "qvsql", "-p", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  void type(const std::string& keys) { ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // Output until `want` shows (true) or 30 s pass; what was read is kept.
  bool wait_for(const std::string& want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has(seen_.substr(from_), want)) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    from_ = seen_.find(want, from_) + want.size();
    return true;
  }
  int exit_status() {
    int st = 0;
    for (int i = 0; i < 300 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(100000);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  size_t from_ = 0;
};

}  // namespace

TEST_F(QvsqlTest, InteractiveShell) {
  qvtest::TempDir home;
  {
    Terminal t(port(), home.path());
    ASSERT_TRUE(t.wait_for("SYSTEM> ")) << t.seen();
    // A statement over two lines: the second prompt says it goes on.
    t.type("SELECT 41 + 1\r");
    ASSERT_TRUE(t.wait_for("SYSTEM-> ")) << t.seen();
    t.type("AS answer;\r");
    ASSERT_TRUE(t.wait_for("ANSWER")) << t.seen();
    ASSERT_TRUE(t.wait_for("42")) << t.seen();
    ASSERT_TRUE(t.wait_for("SYSTEM> ")) << t.seen();
    // Ctrl-C stops a running statement and keeps the shell: the new session
    // gets the session variables set before, and the user hears what went.
    t.type("SET AUTO_COMMIT TO OFF;\r");
    ASSERT_TRUE(t.wait_for("SYSTEM> ")) << t.seen();
    t.type("SELECT SLEEP(60000) AS s;\r");
    usleep(1500000);
    t.type("\x03");
    ASSERT_TRUE(t.wait_for("cancelled")) << t.seen();
    ASSERT_TRUE(t.wait_for("Gone with the old session")) << t.seen();
    ASSERT_TRUE(t.wait_for("set again: SET AUTO_COMMIT TO OFF")) << t.seen();
    ASSERT_TRUE(t.wait_for("SYSTEM> ")) << t.seen();
    t.type("SHOW AUTO_COMMIT;\r");
    ASSERT_TRUE(t.wait_for("FALSE")) << t.seen();
    ASSERT_TRUE(t.wait_for("SYSTEM> ")) << t.seen();
    t.type("SELECT 7 AS seven;\r");
    ASSERT_TRUE(t.wait_for("(1 row)")) << t.seen();
    // An error at the terminal does not end the shell.
    t.type("SELECT * FROM qs_none;\r");
    ASSERT_TRUE(t.wait_for("[E5021")) << t.seen();
    t.type("\x04");  // Ctrl-D leaves
    EXPECT_EQ(t.exit_status(), 0) << t.seen();
  }
  std::string history = qvtest::read_file(home / ".qvsql_history");
  EXPECT_TRUE(has(history, "SELECT 41 + 1")) << history;
  EXPECT_TRUE(has(history, "SELECT 7 AS seven;")) << history;
}

namespace {

// Builds a C program with the C compiler against the library and its header
// alone, runs it with the port as its argument; its exit status (-1: it did
// not build) and output.
int build_and_run_c(const std::string& source, int port, std::string* output) {
  qvtest::TempDir dir;
  std::ofstream(dir / "prog.c") << source;
  std::string build = std::string("cc -Wall -Werror -o ") + (dir / "prog") + " " + (dir / "prog.c") + " -I" +
                      QVCLIENT_INCLUDE + " -L" + QVCLIENT_LIB_DIR + " -lqvclient > " + (dir / "cc.txt") + " 2>&1";
  if (system(build.c_str()) != 0) {
    *output = qvtest::read_file(dir / "cc.txt");
    return -1;
  }
  std::string out = dir / "out.txt";
  std::string run = std::string("LD_LIBRARY_PATH=") + QVCLIENT_LIB_DIR +
                    " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 QVSQL_PASSWORD='" + sqltest::kPassword +
                    "' " + (dir / "prog") + " " + std::to_string(port) + " > " + out + " 2>&1";
  int st = system(run.c_str());
  *output = qvtest::read_file(out);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// The example program of USAGE.md runs against the server.
TEST_F(QvsqlTest, UserGuideExampleBuildsAndRuns) {
  std::string guide = qvtest::read_file(std::string(QOVA_SOURCE_DIR) + "/USAGE.md");
  size_t at = guide.find("```c\n");
  ASSERT_NE(at, std::string::npos) << "USAGE.md holds a C example";
  size_t end = guide.find("```", at + 5);
  std::string got;
  EXPECT_EQ(build_and_run_c(guide.substr(at + 5, end - at - 5), port(), &got), 0) << got;
  EXPECT_TRUE(has(got, "inserted 3")) << got;
  EXPECT_TRUE(has(got, "ID=2 NAME=pear")) << got;
  EXPECT_TRUE(has(got, "ID=3 NAME=(null)")) << got;
  EXPECT_TRUE(has(got, "error 5021")) << got;
}

// A C program sends parameters of every kind through the library, queries
// among them, statement after statement on one connection
// (tests/e2e/client_params.c checks each answer).
TEST_F(QvsqlTest, LibraryParametersOfEveryKindStatementAfterStatement) {
  std::string source = qvtest::read_file(std::string(QOVA_SOURCE_DIR) + "/tests/e2e/client_params.c");
  ASSERT_FALSE(source.empty());
  std::string got;
  EXPECT_EQ(build_and_run_c(source, port(), &got), 0) << got;
  EXPECT_TRUE(has(got, "every check held")) << got;
}

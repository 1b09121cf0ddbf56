// Databases, tablespaces, directories and the file functions against the
// real server: a new database's administrator logs in with the password of
// its file, the control file and the datafiles agree with the statements,
// other users get the refusals, and a small tree of folders (a link out of
// the mount folder, a link inside it, "..", absolute paths) shows that no
// path leaves the mount folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/e2e/server_test.h"
#include "tests/support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using sqltest::rows;

int code(int err_no) { return err_info_tab[err_no].code; }

class SpaceDirTest : public sqltest::SessionTest {
 protected:
  void TearDown() override {
    if (c) qvclient::disconnect(c);
    for (RDBC* o : others) qvclient::disconnect(o);
  }
  // A session of a new user without any right granted.
  RDBC* new_user(const std::string& name) {
    std::string pw = "Pw_" + name + "_93x";
    EXPECT_TRUE(qvclient::run(c, "CREATE USER " + name + " IDENTIFIED BY '" + pw + "'").ok);
    RDBC* o = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", name.c_str(), pw.c_str());
    if (o) others.push_back(o);
    return o;
  }
  // The administrator's session of a new database in character set `cs`,
  // logged in with the password of its file.
  RDBC* new_database(const std::string& name, const std::string& cs) {
    EXPECT_TRUE(qvclient::run(c, "CREATE DATABASE " + name + " CHARACTER SET '" + cs + "'").ok);
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    std::string id = one(c, "SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME = '" + upper + "'");
    std::string pw = qvtest::read_file(server.dir() + "/SETUP/" + id + ".sysdba.pwd");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
    RDBC* d = qvclient::connect("127.0.0.1", server.port(), upper, "SYSDBA", pw.c_str());
    if (d) others.push_back(d);
    return d;
  }
  std::string data() const { return server.dir() + "/QHOME/DATA"; }
  std::string one(RDBC* s, const std::string& sql) {
    auto r = rows(s, sql);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "?";
  }

  std::vector<RDBC*> others;
};

TEST_F(SpaceDirTest, NewDatabaseAdministratorLogsInAndUsesItsCharacterSet) {
  ASSERT_TRUE(qvclient::run(c, "CREATE DATABASE shop CHARACTER SET 'UTF8' MAX TABLE 5").ok);
  std::string id = one(c, "SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME = 'SHOP'");
  std::string pw_file = server.dir() + "/SETUP/" + id + ".sysdba.pwd";
  std::string pw = qvtest::read_file(pw_file);
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  ASSERT_FALSE(pw.empty()) << pw_file;
  struct stat st;
  ASSERT_EQ(stat(pw_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the server reads the first password";

  RDBC* d = qvclient::connect("127.0.0.1", server.port(), "SHOP", "SYSDBA", pw.c_str());
  ASSERT_NE(d, nullptr) << "the new database's administrator logs in with the password of its file";
  others.push_back(d);
  ASSERT_TRUE(qvclient::run(d, "CREATE TABLE goods (id INT, name VARCHAR(20))").ok);
  ASSERT_TRUE(qvclient::run(d, "INSERT INTO goods VALUES (1, 'caf\xC3\xA9')").ok);
  auto r = rows(d, "SELECT name, LENGTH(name), LENGTHB(name) FROM goods");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "caf\xC3\xA9");
  EXPECT_EQ(r[0][1], "4") << "characters counted in the database's UTF-8";
  EXPECT_EQ(r[0][2], "5");
  // Only the system database creates databases; the check comes first.
  qvclient::Outcome o = qvclient::run(d, "CREATE DATABASE other CHARACTER SET nosuch");
  EXPECT_EQ(o.code, code(err::NEED_SYS_DB)) << o.error;
  // The old password file of the system database is not touched.
  EXPECT_EQ(qvclient::connect("127.0.0.1", server.port(), "SHOP", "SYSDBA", sqltest::kPassword), nullptr);
}

// A client speaking EUC-JP to a UTF-8 database: its text is stored as UTF-8
// and comes back in its own bytes (which the link client turns into the
// thread's UTF-8 on receipt).
TEST_F(SpaceDirTest, EucJpClientKeepsItsText) {
  for (const char* cs : {"ujis", "eucjpms"}) {
    RDBC* j = dl_login("127.0.0.1", server.port(), "SYSTEM", "SYSDBA", sqltest::kPassword, cs, nullptr, nullptr, 0,
                       true, false, nullptr);
    ASSERT_NE(j, nullptr) << cs;
    others.push_back(j);
    std::string table = std::string("jp_") + cs;
    ASSERT_TRUE(qvclient::run(j, "CREATE TABLE " + table + " (s VARCHAR(20))").ok);
    // あい, half-width katakana ｱ and the JIS X 0212 character 丂, in EUC-JP.
    ASSERT_TRUE(qvclient::run(j, "INSERT INTO " + table + " VALUES ('\xA4\xA2\xA4\xA4 \x8E\xB1 \x8F\xB0\xA1')").ok);
    auto r = rows(c, "SELECT s, LENGTH(s), LENGTHB(s) FROM " + table);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], "\xE3\x81\x82\xE3\x81\x84 \xEF\xBD\xB1 \xE4\xB8\x82") << cs;
    EXPECT_EQ(r[0][1], "6");
    EXPECT_EQ(r[0][2], "14") << "kept in the database's UTF-8";
    auto back = rows(j, "SELECT s FROM " + table);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], r[0][0]) << cs;
  }
}

// A session's text takes its database's character set from the login on,
// whatever set the worker serving it had before.
TEST_F(SpaceDirTest, LoginTakesTheDatabasesCharacterSet) {
  RDBC* g = new_database("gshop", "GBK");
  ASSERT_NE(g, nullptr);
  const char* han = "\xE4\xB8\xAD\xE6\x96\x87";  // two Han characters, 6 bytes in UTF-8
  for (int round = 0; round < 3; ++round) {  // the system session in between runs in UTF-8
    EXPECT_EQ(one(c, std::string("SELECT LENGTHB('") + han + "') FROM DUAL"), "6");
    auto r = rows(g, std::string("SELECT LENGTH('") + han + "'), LENGTHB('" + han + "') FROM DUAL");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], "2");
    EXPECT_EQ(r[0][1], "4") << "GBK keeps a Han character in 2 bytes";
  }
  // Columns keep and return the text in the database's set.
  ASSERT_TRUE(qvclient::run(g, "CREATE TABLE words (id INT, c CHAR(10), v VARCHAR(20))").ok);
  ASSERT_TRUE(qvclient::run(g, std::string("INSERT INTO words VALUES (1, '") + han + "', 'a" + han + "')").ok);
  auto r = rows(g, "SELECT c, v, LENGTHB(c), LENGTHB(v) FROM words WHERE v LIKE 'a%'");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], han);
  EXPECT_EQ(r[0][1], std::string("a") + han);
  EXPECT_EQ(r[0][2], "4");
  EXPECT_EQ(r[0][3], "5");
  EXPECT_EQ(one(g, std::string("SELECT id FROM words WHERE c = '") + han + "'"), "1");
}

// A database in a Czech collation orders its text in Czech (ch between h
// and i, c before č) and its index answers a LIKE prefix as a full scan does.
TEST_F(SpaceDirTest, CzechDatabaseOrdersInCzech) {
  RDBC* z = new_database("cz", "latin2_czech_cs");
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(qvclient::run(z, "CREATE TABLE w (s VARCHAR(20))").ok);
  ASSERT_TRUE(qvclient::run(z, "INSERT INTO w VALUES ('igl\xC3\xBA'), ('\xC4\x8D" "as'), ('hrad'), ('chata'), "
                               "('cena'), ('Ab'), ('ab'), ('\xC3\xA1" "b'), ('chl\xC3\xA9" "b'), ('Chrudim')")
                  .ok);
  std::vector<std::string> want = {"ab", "Ab", "\xC3\xA1" "b", "cena", "\xC4\x8D" "as", "hrad", "chata",
                                   "chl\xC3\xA9" "b", "Chrudim", "igl\xC3\xBA"};
  auto r = rows(z, "SELECT s FROM w ORDER BY s");
  ASSERT_EQ(r.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(r[i][0], want[i]) << i;
  ASSERT_TRUE(qvclient::run(z, "CREATE INDEX w_s ON w(s)").ok);
  for (const char* pattern : {"ch%", "Ch%", "h%", "c%", "ab%"}) {
    std::string p = pattern;
    auto by_index = rows(z, "SELECT s FROM w WHERE s LIKE '" + p + "' ORDER BY s");
    auto by_scan = rows(z, "SELECT s FROM w WHERE s || '' LIKE '" + p + "' ORDER BY s");
    EXPECT_EQ(by_index, by_scan) << pattern;
  }
  EXPECT_EQ(rows(z, "SELECT s FROM w WHERE s LIKE 'ch%' ORDER BY s").size(), 2u);
}

TEST_F(SpaceDirTest, OtherUsersAreRefused) {
  ASSERT_TRUE(qvclient::run(c, "CREATE SCHEMA owned").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE DIR '/DATA/pub'").ok);
  RDBC* u = new_user("plain");
  ASSERT_NE(u, nullptr);
  struct Case {
    const char* sql;
    int err_no;
  } cases[] = {
      {"SELECT DROP_FILE(NULL)", err::NO_AUTH},
      {"SELECT DROP_FILE('/DATA/pub')", err::NO_AUTH},
      {"SELECT RENAME_FILE(NULL, NULL)", err::NO_AUTH},
      {"SELECT DROP_OS_FILE('/etc/passwd')", err::NO_AUTH},
      {"SELECT RENAME_OS_FILE('/DATA/a.log', '/DATA/b')", err::NO_AUTH},
      {"CREATE TABLESPACE tsu DATAFILE 'tsu.dbf'", err::NO_AUTH},
      {"ALTER TABLESPACE LSYS1 ADD DATAFILE 'tsu.dbf'", err::NO_AUTH},
      {"CREATE DIR '/DATA/mine'", err::NO_AUTH},
      {"CREATE DATABASE mine", err::NO_AUTH},
      {"CREATE SCHEMA mine", err::NO_AUTH},
      {"ALTER SCHEMA owned OWNER TO plain", err::NO_AUTH},
      {"ALTER SCHEMA owned RENAME TO mine", err::NO_AUTH},
  };
  for (const Case& k : cases) {
    qvclient::Outcome o = qvclient::run(u, k.sql);
    EXPECT_EQ(o.code, code(k.err_no)) << k.sql << ": " << o.error;
  }
  EXPECT_TRUE(fs::is_directory(data() + "/pub"));
  EXPECT_FALSE(fs::exists(data() + "/mine"));
  EXPECT_FALSE(fs::exists(data() + "/tsu.dbf"));
  // SHOW DIRECTORY answers the description and no rows.
  qvclient::Outcome o = qvclient::run(u, "SHOW DIR '/DATA'");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.columns.size(), 3u);
  EXPECT_TRUE(o.rows.empty());
  o = qvclient::run(c, "SHOW DIR '/DATA'");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_FALSE(o.rows.empty());
  // The owner of a schema may give it away; the administrator too.
  ASSERT_TRUE(qvclient::run(c, "CREATE SCHEMA theirs AUTHORIZATION plain").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE theirs.t (a INT)").ok);
  new_user("heir");
  o = qvclient::run(u, "ALTER SCHEMA theirs OWNER TO heir");
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM SYS_OBJECTS o, SYS_USERS u WHERE o.USER_ID = u.USER_ID AND "
                   "u.USER_NAME = 'HEIR'"),
            "1");
}

TEST_F(SpaceDirTest, ControlFileAndDatafilesAgree) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLESPACE ts DATAFILE 'ts1.dbf' SIZE 32 M").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLESPACE tz DATAFILE '/DATA/z1.DBF' SIZE 64 M AUTO EXTEND OFF").ok);
  ASSERT_TRUE(qvclient::run(c, "ALTER TABLESPACE tz ADD DATAFILE 'z2.dbf' SIZE 64 M NEXT 128 M MAXSIZE 1 G").ok);
  qvclient::Outcome o = qvclient::run(c, "ALTER TABLESPACE tz ADD DATAFILE 'z3.dbf' SIZE 64 M");
  EXPECT_EQ(o.code, code(err::LAST_FILE)) << o.error;
  ASSERT_TRUE(qvclient::run(c, "ALTER TABLESPACE tz ALTER DATAFILE 'z2.dbf' MAXSIZE 2 G").ok);
  server.stop();
  ASSERT_TRUE(server.start()) << server.log();
  qvclient::disconnect(c);
  c = server.login();
  ASSERT_NE(c, nullptr);

  std::map<std::string, sqltest::CtlFile> listed;
  for (const sqltest::CtlFile& f : sqltest::ctl_files(server.dir() + "/QHOME/CATA/QOVA.CTL")) listed[f.path] = f;
  ASSERT_TRUE(listed.count("/DATA/ts1.dbf")) << "a path without a folder is a file of the data home";
  EXPECT_EQ(listed["/DATA/ts1.dbf"].space, "TS");
  EXPECT_EQ(listed["/DATA/ts1.dbf"].size, 64 << 20) << "sizes round up to 64 MB";
  ASSERT_TRUE(listed.count("/DATA/z1.DBF"));
  EXPECT_EQ(listed["/DATA/z1.DBF"].max_size, 64 << 20);
  ASSERT_TRUE(listed.count("/DATA/z2.dbf"));
  EXPECT_EQ(listed["/DATA/z2.dbf"].max_size, int64_t{2} << 30);
  EXPECT_EQ(listed["/DATA/z2.dbf"].step, 128 << 20);
  EXPECT_FALSE(listed.count("/DATA/z3.dbf"));
  for (const auto& [path, f] : listed) {
    if (path.rfind("/DATA/", 0) != 0) continue;
    std::string os = data() + path.substr(5);
    ASSERT_TRUE(fs::exists(os)) << path;
    EXPECT_GE(static_cast<int64_t>(fs::file_size(os)), f.size) << path;
  }
  EXPECT_FALSE(fs::exists(data() + "/z3.dbf"));
  EXPECT_FALSE(fs::exists(server.dir() + "/QHOME/CATA/SPACE.LST"));
  // Rows stored after the new spaces came survive the restart.
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE after_ts (id INT PRIMARY KEY, pad VARCHAR(200))").ok);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO after_ts VALUES (" + std::to_string(i) + ", '" +
                                     std::string(150, static_cast<char>('a' + i)) + "')")
                    .ok);
  server.stop();
  ASSERT_TRUE(server.start()) << server.log();
  qvclient::disconnect(c);
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM after_ts"), "20");
}

// The folder tree: QHOME/DATA/in (made by CREATE DIRECTORY) holding f.txt,
// QHOME/DATA/out a link to a folder outside every mount folder holding
// secret.txt, QHOME/DATA/inlink a link to QHOME/DATA/in.
TEST_F(SpaceDirTest, PathsStayInsideTheMountFolders) {
  qvtest::TempDir outside;
  std::ofstream(outside / "secret.txt") << "secret";
  ASSERT_TRUE(qvclient::run(c, "CREATE DIR '/DATA/in'").ok);
  struct stat st;
  ASSERT_EQ(stat((data() + "/in").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  std::ofstream(data() + "/in/f.txt") << "12345";
  fs::create_directory_symlink(outside.path(), data() + "/out");
  fs::create_directory_symlink(data() + "/in", data() + "/inlink");
  std::string abs_data = fs::canonical(data()).string();

  struct Case {
    std::string sql;
    std::string want;  // the one value, or "E<external code>"
  } cases[] = {
      // Inside: logical, through an inside link, absolute OS paths.
      {"SELECT FILE_EXISTS('/DATA/in/f.txt')", "TRUE"},
      {"SELECT FILE_EXISTS('/DATA/inlink/f.txt')", "TRUE"},
      {"SELECT FILELEN('/DATA/in/f.txt')", "5"},
      {"SELECT OS_FILE_EXISTS('" + abs_data + "/in/f.txt')", "TRUE"},
      {"SELECT OS_FILE_EXISTS('" + abs_data + "/in/../in/f.txt')", "TRUE"},
      // A link out of the folder.
      {"SELECT FILE_EXISTS('/DATA/out/secret.txt')", "FALSE"},
      {"SELECT DIR_EXISTS('/DATA/out')", "FALSE"},
      {"SELECT FILELEN('/DATA/out/secret.txt')", "NULL"},
      {"SELECT OS_PATH('/DATA/out/secret.txt')", "NULL"},
      {"SELECT OS_FILE_EXISTS('" + abs_data + "/out/secret.txt')", "FALSE"},
      {"SELECT DROP_FILE('/DATA/out/secret.txt')", "FALSE"},
      {"SELECT DROP_OS_FILE('" + abs_data + "/out/secret.txt')", "E" + std::to_string(code(err::PATH))},
      {"SELECT RENAME_FILE('/DATA/out/secret.txt', '/DATA/in/got.txt')", "FALSE"},
      {"SELECT RENAME_FILE('/DATA/in/f.txt', '/DATA/out/f.txt')", "FALSE"},
      {"SELECT RENAME_OS_FILE('" + abs_data + "/in/f.txt', '" + outside.path() + "/f.txt')",
       "E" + std::to_string(code(err::PATH))},
      {"CREATE DIR '/DATA/out/x'", "E" + std::to_string(code(err::PATH))},
      {"CREATE TABLESPACE tout DATAFILE '/DATA/out/t.dbf'", "E" + std::to_string(code(err::PATH))},
      {"SHOW DIR '/DATA/out'", "E" + std::to_string(code(err::PATH))},
      // "..", absolute paths outside.
      {"SELECT FILE_EXISTS('/DATA/in/../../SETUP/qova.ini')", "FALSE"},
      {"SELECT OS_FILE_EXISTS('" + abs_data + "/../../SETUP/qova.ini')", "FALSE"},
      {"SELECT OS_FILE_EXISTS('" + outside.path() + "/secret.txt')", "FALSE"},
      {"SELECT OS_FILE_EXISTS('/etc/passwd')", "FALSE"},
      {"SELECT DROP_OS_FILE('" + outside.path() + "/secret.txt')", "E" + std::to_string(code(err::PATH))},
      {"SELECT DROP_FILE('/DATA/in/../../SETUP/qova.ini')", "FALSE"},
      {"CREATE DIR '/DATA/in/../../escaped'", "E" + std::to_string(code(err::PATH))},
      {"CREATE TABLESPACE tup DATAFILE '/DATA/in/../../up.dbf'", "E" + std::to_string(code(err::PATH))},
  };
  for (const Case& k : cases) {
    qvclient::Outcome o = qvclient::run(c, k.sql);
    std::string got = !o.ok ? "E" + std::to_string(o.code)
                            : (o.rows.size() == 1 && o.rows[0].size() == 1 ? o.rows[0][0] : "");
    EXPECT_EQ(got, k.want) << k.sql << ": " << o.error;
  }
  EXPECT_EQ(qvtest::read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(outside / "t.dbf"));
  EXPECT_FALSE(fs::exists(outside / "f.txt"));
  EXPECT_FALSE(fs::exists(server.dir() + "/escaped"));
  EXPECT_FALSE(fs::exists(server.dir() + "/QHOME/up.dbf"));
  EXPECT_TRUE(fs::exists(server.dir() + "/SETUP/qova.ini"));
  EXPECT_TRUE(fs::exists(data() + "/in/f.txt"));
}

}  // namespace

namespace {

// 4 KB blocks give chunks of 2048 blocks, more than a space's bitmap table
// counts; a temporary space size under 8 chunks is not cut to at a restart.
using SmallBlocks = sqltest::ServerTest;

TEST_F(SmallBlocks, FourKilobyteBlocksAndATinyTemporarySizeServeAndSurviveRestarts) {
  ASSERT_NO_FATAL_FAILURE(start_session("block_size = 4096;\n"));
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE small_blk (id INT PRIMARY KEY, pad VARCHAR(300))").ok);
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO small_blk VALUES (" + std::to_string(i) + ", '" +
                                     std::string(250, static_cast<char>('a' + i % 26)) + "')")
                    .ok);
  qvclient::disconnect(c);
  server.stop();
  std::ofstream(server.dir() + "/SETUP/qova.ini", std::ios::app) << "def_temp_space_size = 1;\n";
  for (int start = 0; start < 2; ++start) {
    c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    auto r = rows(c, "SELECT COUNT(*), MAX(id) FROM small_blk");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"300", "299"}));
    auto sorted = rows(c, "SELECT id FROM small_blk ORDER BY pad DESC, id");
    ASSERT_EQ(sorted.size(), 300u);
    EXPECT_EQ(sorted[0][0], "25");
    qvclient::disconnect(c);
    server.stop();
    for (const auto& e : fs::directory_iterator(server.dir() + "/QHOME/TEMP"))
      EXPECT_GE(static_cast<int64_t>(fs::file_size(e.path())), int64_t{64} << 20) << e.path();
  }
}

}  // namespace

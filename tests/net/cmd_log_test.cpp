// COMMAND.LOG: line layout with and without a socket and a database,
// parameter items, short texts, masked secrets, rotation under an injected
// clock, and logging switched on and off by the request loop's setting.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "net/cmd_log.h"
#include "net/params.h"
#include "net/session.h"
#include "server/config.h"
#include "server/log.h"
#include "server/thd.h"
#include "tests/net/net_fixture.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"
#include "types/type_ids.h"

namespace {

// Drives reg_command on a connection inside a temporary working directory and checks the contents
// and permissions of the log files. The fixture enters that directory, sets the fixed clock and
// only then opens the log, because the log's path is relative and its lines and rotated names
// carry the time. Its destructor closes the log before it undoes the rest. Tests write through log
// and read back through file, so a line has to be readable as soon as reg_command returns.
time_t fixed_clock() {
  tm t{};
  // tm counts years from 1900 and months from 0, so 126 and 11 become the 2026 and 12 in WHEN;
  // timegm reads the fields as UTC.
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 13, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
  return timegm(&t);
}

const std::string BOM = "\xEF\xBB\xBF";
const std::string WHEN = "2026-12-13 09:05:07---";

class CmdLogTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  // Initialized before the constructor body changes directory, so it still names the directory to
  // return to.
  std::filesystem::path saved_cwd = std::filesystem::current_path();
  int32_t saved_size = g_errlog_size;
  qvtest::ThdScope scope;
  nettest::Pair pair;

  CmdLogTest() {
    std::filesystem::current_path(dir.path());
    set_log_clock(fixed_clock);
    open_command_log();
    pair.conn->session_id = 12;
    strcpy(pair.conn->user_name, "U");
    curr_thd()->db_id = 1;
  }
  ~CmdLogTest() override {
    close_command_log();
    g_errlog_size = saved_size;
    set_log_clock(nullptr);
    std::filesystem::current_path(saved_cwd);
  }
  void log(const std::string& text) { reg_command(pair.conn, text.data(), static_cast<int>(text.size())); }
  std::string file() { return qvtest::read_file(dir / "QVLOG/COMMAND.LOG"); }
};

TEST_F(CmdLogTest, LineLayoutShortTextsAndSecrets) {
  log("SELECT 1");
  log("ab");  // two bytes: not logged
  log("x");
  log("abc");
  // The quoted text, quotes included, is replaced by stars, and the CR and LF become two blanks so
  // the entry stays on one line.
  log("CREATE USER u IDENTIFIED BY 'Top-Secret1'\r\nDEFAULT ROLE r");
  curr_thd()->db_id = 0;
  pair.conn->user_name[0] = 0;
  // With no database, no user name and an internal connection, the line starts at the session id
  // and shows the loopback address.
  pair.conn->kind = DBC_INTERNAL;
  log("COMMIT");
  const std::string head = "---U  12  10.0.0.5  1  " + WHEN;
  EXPECT_EQ(file(), BOM + head + "SELECT 1\r\n" + head + "x\r\n" + head + "abc\r\n" + head +
                        "CREATE USER u IDENTIFIED BY *************  DEFAULT ROLE r\r\n" + "12  127.0.0.1  " + WHEN +
                        "COMMIT\r\n");
}

TEST_F(CmdLogTest, FirstRowParameters) {
  QVParam params[4] = {};
  params[0].type = TYPE_INTEGER;
  var_set<int32_t>(&params[0].value, 5);
  params[1].type = TYPE_CHAR;
  var_set_view(&params[1].value, "ab", 2);
  params[2].type = TYPE_CHAR;  // NULL
  params[3].type = TYPE_DATE;
  // The connection is given a pointer to this local array, so the pointer is cleared again before
  // the test returns; the fixture's connection lives longer.
  pair.conn->params = params;
  pair.conn->param_num = 4;
  pair.conn->param_rows = 1;
  log("INSERT INTO t VALUES(?, ?, ?, ?)");
  pair.conn->param_rows = 0;  // counts of zero: no parameter part
  log("SELECT 1");
  pair.conn->params = nullptr;
  const std::string head = "---U  12  10.0.0.5  1  " + WHEN;
  EXPECT_EQ(file(), BOM + head + "INSERT INTO t VALUES(?, ?, ?, ?) {PN=4,GN=1 <1,I4,5><2,S,\"ab\"><3,S,\"\"><4,TID:" +
                        std::to_string(TYPE_DATE) + ">}\r\n" + head + "SELECT 1\r\n");
}

TEST_F(CmdLogTest, RotatesAtErrlogSizeIntoAFreshFile) {
  g_errlog_size = 1;
  log(std::string(1 << 20, 'x'));  // the file is past 1 MB after this line
  log("SELECT 2");
  std::string rotated = qvtest::read_file(dir / "QVLOG/COMMAND_26_12_13_09_05_07.LOG");
  // 23 is the length of the text before WHEN, from the leading dashes to the blanks after the
  // database id; the final 2 is CR LF.
  EXPECT_EQ(rotated.size(), BOM.size() + 23 + WHEN.size() + (1 << 20) + 2);
  EXPECT_EQ(file(), BOM + "---U  12  10.0.0.5  1  " + WHEN + "SELECT 2\r\n");
}

TEST_F(CmdLogTest, RotationsWithinOneSecondKeepEveryFileOwnerOnly) {
  g_errlog_size = 1;
  // Three crossings at the same clock second: each earlier file gets a name
  // of its own instead of being replaced.
  for (const char* tail : {"A", "B", "C"}) log(std::string(1 << 20, 'x') + tail);
  log("SELECT 2");
  struct Case {
    const char* name;
    const char* tail;
  } cases[] = {
      {"QVLOG/COMMAND_26_12_13_09_05_07.LOG", "xA\r\n"},
      {"QVLOG/COMMAND_26_12_13_09_05_07_1.LOG", "xB\r\n"},
      {"QVLOG/COMMAND_26_12_13_09_05_07_2.LOG", "xC\r\n"},
  };
  for (const Case& c : cases) {
    std::string rotated = qvtest::read_file(dir / c.name);
    // Guards the substr below: size() - 4 is unsigned and would wrap for a shorter text.
    ASSERT_GT(rotated.size(), 4u) << c.name;
    EXPECT_EQ(rotated.substr(rotated.size() - 4), c.tail) << c.name;
    auto perms = std::filesystem::status(dir / c.name).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write) << c.name;
  }
  EXPECT_EQ(file(), BOM + "---U  12  10.0.0.5  1  " + WHEN + "SELECT 2\r\n");
}

TEST_F(CmdLogTest, AnExistingFileIsMadeOwnerOnly) {
  log("SELECT 0");
  // The mode is loosened while the log is closed, so tightening it falls to the reopening.
  close_command_log();
  std::filesystem::permissions(dir / "QVLOG/COMMAND.LOG", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
  open_command_log();
  log("SELECT 1");
  EXPECT_EQ(std::filesystem::status(dir / "QVLOG/COMMAND.LOG").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CmdLogTest, ClosingLeavesTheFileForTheNextLine) {
  log("SELECT 1");
  close_command_log_file();
  log("SELECT 2");
  const std::string head = "---U  12  10.0.0.5  1  " + WHEN;
  // One byte order mark only: the reopened file is appended to and not treated as new.
  EXPECT_EQ(file(), BOM + head + "SELECT 1\r\n" + head + "SELECT 2\r\n");
}

}  // namespace

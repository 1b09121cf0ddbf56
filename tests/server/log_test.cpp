// The three logs: line layout, field cleaning, secret masking, the level
// filter, excluded numbers and rotation under an injected clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/dbc.h"
#include "server/config.h"
#include "server/log.h"
#include "server/thd.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"

namespace {

time_t fixed_clock() {
  tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2024-03-05 14:07:09. timegm reads it as
  // UTC whatever zone the machine is in.
  t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9;
  return timegm(&t);
}

const std::string BOM = "\xEF\xBB\xBF";
// The address, user and database columns as they look when the thread has no connection.
const std::string NO_CONN = "                  \t                  \t                  \t";

class LogTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  std::filesystem::path saved_cwd = std::filesystem::current_path();
  int32_t saved_level = g_error_level, saved_size = g_errlog_size;
  qvtest::ThdScope scope;

  LogTest() {
    // The logs lie in QVLOG under the working directory, so the move into the temporary directory
    // has to come before init_err_mgr.
    std::filesystem::current_path(dir.path());
    set_log_clock(fixed_clock);
    init_err_mgr();
  }
  ~LogTest() override {
    g_error_level = saved_level;
    g_errlog_size = saved_size;
    // LevelFilterAndExcludedNumbers sets a bit in this global table, which would silence that
    // number in later tests.
    memset(g_ex_errno_tab, 0, sizeof g_ex_errno_tab);
    set_log_clock(nullptr);
    // The members are destroyed after this body, so the process has left the temporary directory
    // by the time dir is destroyed.
    std::filesystem::current_path(saved_cwd);
  }
  std::string error_log() { return qvtest::read_file(dir / "QVLOG/ERROR.LOG"); }
};

TEST_F(LogTest, ErrorLineWithoutConnection) {
  // A tab, CR or LF in the message becomes one blank each, so a message can neither start a line
  // of its own nor shift the columns.
  reg_err_log(3, 154, 19059, "bad\tset\r\nforged");
  EXPECT_EQ(error_log(), BOM + "1\tERROR  \t154\t19059\t2024-03-05 14:07:09  \t" + NO_CONN + "bad set  forged\t\r\n");
}

TEST_F(LogTest, ErrorLineWithConnectionMasksSecretsAndCleansFields) {
  DBC conn{};
  conn.kind = DBC_SOCKET;
  strcpy(conn.ip_text, "10.1.2.3");
  strcpy(conn.user_name, "ADMINISTRATOR");  // 13 characters: exactly two blanks follow
  Thd& thd = scope.thd();
  thd.dbc = &conn;
  thd.db_id = 7;
  char cmd[] = "CREATE USER u IDENTIFIED BY 'se''cret'\n\tPASSWORD EXPIRE;";
  thd.cmd_text = cmd;
  // Level 12 has no name and is written as L12.
  reg_err_log(12, 5, 19005, "m");
  // The secret is masked with its quotes and keeps its length: 'se''cret' is 10 characters with
  // the doubled quote inside, hence ten stars. The line feed and tab after it become two blanks,
  // and PASSWORD EXPIRE stays because no secret follows it.
  EXPECT_EQ(error_log(), BOM + "1\tL12    \t5\t19005\t2024-03-05 14:07:09  \t10.1.2.3          \tADMINISTRATOR  \t7" +
                             std::string(17, ' ') + "\tm\tCREATE USER u IDENTIFIED BY ********** " +
                             " PASSWORD EXPIRE;\r\n");
  conn.kind = DBC_INTERNAL;
  thd.db_id = 0;
  thd.cmd_text = nullptr;
  reg_err_log(1, 5, 19005, "n");
  std::string log = error_log();
  EXPECT_NE(log.find("\tNOTICE \t5\t19005\t2024-03-05 14:07:09  \t127.0.0.1         \tADMINISTRATOR  \t" +
                     std::string(18, ' ') + "\tn\t\r\n"),
            std::string::npos)
      << log;
}

TEST(MaskSecretsTest, Cases) {
  struct Case { const char* in; const char* want; };
  // A secret counts only after the real keywords: inside a literal, or as the tail of a longer
  // word such as mypassword, they are ignored. Comments between the keywords and the secret are
  // skipped, and an unquoted secret is masked too.
  for (Case c : {Case{"alter user a identified by abc123", "alter user a identified by ******"},
                 Case{"ALTER USER a PASSWORD = 'x y'", "ALTER USER a PASSWORD = *****"},
                 Case{"restore database d from 'f' ENCRYPTOR IS \"k\"", "restore database d from 'f' ENCRYPTOR IS ***"},
                 Case{"select 'identified by x' from t", "select 'identified by x' from t"},
                 Case{"select mypassword from t", "select mypassword from t"},
                 Case{"ALTER USER a PASSWORD EXPIRE", "ALTER USER a PASSWORD EXPIRE"},
                 Case{"create user a identified /* c */ by 'pw'", "create user a identified /* c */ by ****"},
                 Case{"create user a identified\n-- c\n by pw", "create user a identified\n-- c\n by **"}}) {
    // Masking works in place, so it needs a writable copy. The length does not change, and the
    // string's size stays right.
    std::string s = c.in;
    mask_secrets(s.data(), s.size());
    EXPECT_EQ(s, c.want) << "input: " << c.in;
  }
}

TEST_F(LogTest, LevelFilterAndExcludedNumbers) {
  struct Case { int error_level; int level; bool logged; };
  // Setting 3 lets even notices through, 2 starts at level 2 and 1 at level 4, while 0 keeps out
  // even level 9.
  for (Case c : {Case{3, 1, true}, Case{2, 1, false}, Case{2, 3, true}, Case{2, 2, true}, Case{1, 3, false},
                 Case{1, 4, true}, Case{1, 12, true}, Case{0, 9, false}}) {
    g_error_level = c.error_level;
    size_t before = error_log().size();
    reg_err_log(c.level, 5, 19005, "x");
    EXPECT_EQ(error_log().size() > before, c.logged) << "error_level " << c.error_level << " level " << c.level;
  }
  g_error_level = 3;
  size_t before = error_log().size();
  // Number 11 is left out although its bit in the table is not set.
  reg_err_log(3, 11, 19011, "never");
  // The table has one bit for each error number: 70 is byte 8, bit 6. Number 71 is the next bit of
  // the same byte and must still be logged.
  g_ex_errno_tab[70 / 8] |= 1 << (70 % 8);
  reg_err_log(3, 70, 17002, "excluded");
  EXPECT_EQ(error_log().size(), before);
  reg_err_log(3, 71, 17003, "neighbour");
  EXPECT_GT(error_log().size(), before);
}

// Time stamps are in the server's zone (def_timezone), whatever zone the
// machine runs in: the clock reads 14:07:09 UTC.
TEST_F(LogTest, EventAndTraceLines) {
  int32_t saved_timez = g_sys_timez;
  // Five and a half hours behind UTC, so 14:07:09 has to appear as 08:37:09. The half hour also
  // shows that minutes are shifted.
  g_sys_timez = -5 * 3600 - 1800;
  // A machine zone nine hours ahead would print 23:07:09, so any use of local time shows at once.
  setenv("TZ", "JST-9", 1);
  tzset();
  reg_sys_event("SYS_START", "SYSTEM", nullptr, "port %d", 5432);
  reg_sys_trace("MEM_ERR", nullptr);
  unsetenv("TZ");
  tzset();
  g_sys_timez = saved_timez;
  // Unlike the error log, the event and trace logs start without a byte order mark.
  EXPECT_EQ(qvtest::read_file(dir / "QVLOG/EVENT.LOG"),
            "1\t SYS_START   \t2024-03-05 08:37:09  \tSYSTEM            \t" + std::string(18, ' ') + "\tport 5432\r\n");
  EXPECT_EQ(qvtest::read_file(dir / "QVLOG/TRACE.LOG"), "1\t MEM_ERR     \t2024-03-05 08:37:09  \t\r\n");
}

TEST_F(LogTest, RotatesOnceTheSizeIsReached) {
  g_errlog_size = 1;
  {
    std::ofstream pad(dir / "QVLOG/ERROR.LOG", std::ios::app | std::ios::binary);
    // The size limit of 1 means 1 MB. With the 3 bytes of the mark already there, this brings the
    // file to 1048575 bytes, one below the limit.
    pad << std::string(1048576 - 3 - 1, 'p');
  }
  reg_err_log(3, 5, 19005, "a");  // file still below 1 MB before this line
  EXPECT_FALSE(std::filesystem::exists(dir / "QVLOG/ERROR_24_03_05_14_07_09.LOG"));
  // The size is checked before a line is written, so "a" could cross the limit in the old file,
  // and it is "b" that moves that file aside under the clock's time and starts a new one.
  reg_err_log(3, 5, 19005, "b");
  std::string rotated = qvtest::read_file(dir / "QVLOG/ERROR_24_03_05_14_07_09.LOG");
  EXPECT_GT(rotated.size(), 1048576u) << "the line before the crossing stays in the full file";
  EXPECT_NE(rotated.find("\ta\t\r\n"), std::string::npos);
  std::string fresh = error_log();
  EXPECT_EQ(fresh.substr(0, 3), BOM);
  EXPECT_NE(fresh.find("\tb\t\r\n"), std::string::npos);
  EXPECT_EQ(fresh.find("\ta\t\r\n"), std::string::npos);
}

}  // namespace

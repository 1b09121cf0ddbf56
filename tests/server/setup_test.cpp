// qova.ini: layout written on first start, read/merge/write-back, clamps,
// refused values, the single-instance lock and run-time changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "server/config.h"
#include "server/error.h"
#include "server/setup.h"
#include "tests/support/test_dir.h"

namespace {

// Expands the parameter table with macros that keep just the variable and its default, so a new
// table entry is reset with no change here. Titles expand to nothing. Settings are process-wide
// globals, so without this one test's values would leak into the next.
void restore_defaults() {
#define QV_RESET(name, var, dflt, desc) var = dflt;
#define QV_RESET_INT(name, var, dflt, lo, hi, desc) var = dflt;
#define QV_SKIP(title)
  QV_SETUP_PARAMS(QV_SKIP, QV_RESET, QV_RESET_INT, QV_RESET)
#undef QV_RESET
#undef QV_RESET_INT
#undef QV_SKIP
  g_task_fib_num = 32;
  // Drops the hooks too. A test that needs charset, time zone or time conversion must install them
  // after this call, and a later call in the same test removes them again.
  g_setup_hooks = {};
}

// Turns a raised QVEx into its number so that tables can hold the expected error, with 0 for a
// normal return. Any other exception type passes through and fails the test.
int raised_no(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// Gives each test its own folder tree and default settings. Tests write or edit the ini file, call
// load() and then look at the globals or at the file as written back. close_setups() has to come
// between two loads of one test.
class SetupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    restore_defaults();
    // The loader gets the bin folder and reaches the file as bin/../SETUP/qova.ini, so both
    // folders must exist before load().
    mkdir((dir / "bin").c_str(), 0770);
    mkdir((dir / "SETUP").c_str(), 0770);
  }
  void TearDown() override {
    // Lets go of the file and its lock while the temporary folder still exists; dir is destroyed
    // only after TearDown.
    close_setups();
    restore_defaults();
  }
  std::string ini() const { return dir / "SETUP/qova.ini"; }
  std::string bin() const { return dir / "bin"; }
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before a following load(). Line ends go out exactly as given.
  void write_ini(const std::string& text) const { std::ofstream(ini(), std::ios::binary) << text; }
  int load() { return try_load_setups(bin().c_str()); }
  // The line of a parameter in the file, without its line end.
  std::string line_of(const std::string& name) const {
    std::string text = qvtest::read_file(ini());
    // Matches only the layout the server writes: four blanks, the name in its table spelling, one
    // blank on each side of the sign. A hand-edited line is therefore found only after a load has
    // rewritten it; otherwise the result is empty.
    size_t at = text.find("    " + name + " = ");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find("\r\n", at) - at);
  }
  qvtest::TempDir dir;
};

TEST_F(SetupFile, FirstStartWritesTheWholeTableInFileLayout) {
  ASSERT_EQ(load(), SETUP_LOADED);
  std::string text = qvtest::read_file(ini());
  // The rule line is '#' and 52 underscores. The head is compared as bytes up to the first
  // parameter, which fixes the blank line before a section title and the two blanks before a
  // description.
  const std::string rule = "#" + std::string(52, '_') + "\r\n";
  std::string head = rule + "#                 QovaSQL Setup                      \r\n" +
                     "#                        Qova SQL Server 11.0.0\r\n" + rule +
                     "\r\n#网络侦听设置\r\n    listen_port = 5138;  侦听端口\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(line_of("def_timefmt"), "    def_timefmt = \"YYYY-MM-DD HH24:MI:SS\";  默认客户端时间格式");
  EXPECT_EQ(line_of("use_std_nio").rfind("    use_std_nio = false;  是否使用", 0), 0u);
  EXPECT_EQ(line_of("max_temp_space_size"), "    max_temp_space_size = -1;  默认临时表空间的最大尺度(单位:M)");
  EXPECT_EQ(line_of("para_eje_seqscan_num"), "    para_eje_seqscan_num = 2;  弹射器堆扫描器并行执行路数 ");
  EXPECT_TRUE(text.ends_with("    debug_flag = 0;  数据库调试标记\r\n"));
  int params = 0, titles = 0;
  // The text starts with '#', so a line feed is never at position 0 and at - 1 stays in range.
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++) {
    EXPECT_EQ(text[at - 1], '\r') << "bare line feed at byte " << at;
  }
  // A parameter line is counted by the line end and four blanks before it, a title by the blank
  // line before its '#'. The rule lines of the head follow a single line end and so are not taken
  // for titles.
  for (size_t at = 0; (at = text.find("\r\n    ", at)) != std::string::npos; at++) params++;
  for (size_t at = 0; (at = text.find("\r\n\r\n#", at)) != std::string::npos; at++) titles++;
  // A parameter added to the table changes this count and the row count in
  // ViewRowsAndResourceReport.
  EXPECT_EQ(params, 123);
  EXPECT_EQ(titles, 11);
}

TEST_F(SetupFile, ReloadKeepsEditsAndAddsMissingParameters) {
  ASSERT_EQ(load(), SETUP_LOADED);
  close_setups();
  std::string text = qvtest::read_file(ini());
  // Replaces the line together with its two-byte line end, so the new text must bring its own; an
  // empty text removes the line. A failed ASSERT in here leaves only the lambda, not the test.
  auto replace_line = [&](const std::string& name, const std::string& with) {
    size_t at = text.find("    " + name + " = ");
    ASSERT_NE(at, std::string::npos) << name;
    text.replace(at, text.find("\r\n", at) + 2 - at, with);
  };
  // The edits cover what a person may type: another case, extra blanks, no description. Blanks
  // inside quotes stay ("YYYY MM"), those in the bare 03 : 00 vanish, and a quoted number may
  // start with a blank.
  replace_line("listen_port", "LISTEN_PORT   =   6000   ;  changed\r\n");
  replace_line("nio_timeout", "nio_timeout=77;\r\n");
  replace_line("errlog_size", "");
  // In the file a boolean word such as yes counts as false, with no error; modify_setup refuses
  // the same word with 559.
  replace_line("send_warning", "    send_warning = yes;\r\n");
  replace_line("core_dump", "    core_dump = TrUe;\r\n");
  replace_line("def_timefmt", "    def_timefmt = \"YYYY MM\";\r\n");
  replace_line("analyze_time", "    analyze_time = 03 : 00;\r\n");
  replace_line("max_idle_time", "    max_idle_time = \" 42\";\r\n");
  text += "    no_such_param = 5;\r\n    min_pass_len = 9";  // unterminated: not applied
  write_ini(text);
  // Clears what the first load left, so that the values checked below can only come from the
  // edited file.
  restore_defaults();
  // Must follow restore_defaults(), which would overwrite it. A value set by hand shows that the
  // missing line is filled from the variable.
  g_errlog_size = 250;  // current value written for the missing line

  ASSERT_EQ(load(), SETUP_LOADED);
  EXPECT_EQ(g_listen_port, 6000);
  EXPECT_EQ(g_nio_timeout, 77);
  EXPECT_FALSE(g_send_warning);
  EXPECT_TRUE(g_core_dump);
  EXPECT_STREQ(g_def_timefmt, "YYYY MM");
  EXPECT_STREQ(g_analyze_time, "03:00");
  EXPECT_EQ(g_max_idle_time, 42);
  EXPECT_EQ(g_min_pass_len, 8);
  EXPECT_EQ(line_of("errlog_size"), "    errlog_size = 250;  错误日志分割长度(单位:M)");
  EXPECT_EQ(line_of("listen_port"), "    listen_port = 6000;  侦听端口");
  EXPECT_EQ(line_of("def_timefmt"), "    def_timefmt = \"YYYY MM\";  默认客户端时间格式");
  // The file is written from the table, so an unknown name is gone after the load.
  EXPECT_EQ(qvtest::read_file(ini()).find("no_such_param"), std::string::npos);
}

// A start over a file that already holds what it would write leaves the
// file alone (no write, no sync); a changed value is written.
TEST_F(SetupFile, UnchangedFileIsNotRewritten) {
  ASSERT_EQ(load(), SETUP_LOADED);
  close_setups();
  // Nanoseconds are compared as well, since a rewrite within the same second would not show in the
  // seconds alone.
  auto mtime = [&] {
    struct stat st {};
    stat(ini().c_str(), &st);
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  auto before = mtime();
  std::string text = qvtest::read_file(ini());
  ASSERT_EQ(load(), SETUP_LOADED);
  // Both ways of writing are covered: the write-back inside load() and an explicit save.
  save_setups();
  EXPECT_EQ(mtime(), before) << "the unchanged file was written again";
  g_listen_port = 6001;
  save_setups();
  EXPECT_NE(mtime(), before);
  EXPECT_EQ(line_of("listen_port"), "    listen_port = 6001;  侦听端口");
  EXPECT_NE(qvtest::read_file(ini()), text);
}

// What the loader leaves out is said with its line, on the console (and in
// EVENT.LOG); the rest of the file still applies. Descriptions and comments
// after an entry are no setting, nor are blank lines of a file with bare
// line feeds part of the next name.
TEST_F(SetupFile, IgnoredEntriesAreWarnedAboutWithTheirLine) {
  struct Case {
    std::string text;
    const char* warning;  // null: none
    int32_t port;         // listen_port after the load
  } cases[] = {
      {"listen_port = 6001; nio_timeout = 5;\r\n", "A second setting at line 1 of qova.ini ignored: nio_timeout = 5",
       6001},
      {"\n\nlisten_port = 6002;\ninit_data_space_num = 1; def_data_space_size = 64;\n",
       "A second setting at line 4 of qova.ini ignored: def_data_space_size = 64", 6002},
      {"# a comment = with an equals sign\r\nlisten_port = 6003;  port # x = y\r\n", nullptr, 6003},
      {"listen_port = 6004;\r\nlisten_prot = 6005;\r\n", "Unknown setting at line 2 of qova.ini ignored: listen_prot",
       6004},
      {"listen_port = ;\r\n", "A setting without a value at line 1 of qova.ini ignored: listen_port", 5138},
      {"nio_timeout = 5;\r\n\r\n  listen_port = 6006", "A setting not ended by ';' at line 3 of qova.ini ignored",
       5138},
      {"\n\n\tlisten_port = 6007;\n", nullptr, 6007},
      // An empty text as the server writes it back.
      {"listen_port = 6008;\r\n    msg_test_filter = \"\";  filter\r\n", nullptr, 6008},
  };
  for (const Case& c : cases) {
    restore_defaults();
    write_ini(c.text);
    testing::internal::CaptureStdout();
    ASSERT_EQ(load(), SETUP_LOADED) << c.text;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_listen_port, c.port) << c.text;
    if (c.warning)
      EXPECT_NE(out.find(c.warning), std::string::npos) << c.text << "\n" << out;
    else
      EXPECT_EQ(out.find("qova.ini ignored"), std::string::npos) << c.text << "\n" << out;
    close_setups();
  }
}

// Each case writes one setting and checks one variable, which need not be the setting's own:
// task_thd_num = 20 is checked through g_task_fib_num, 4 * 20 = 80. Most values out of range move
// to the nearer bound, but dlock_check_delay of 0 or -5 becomes 3000.
TEST_F(SetupFile, ClampsAndDerivedValuesAfterLoad) {
  struct Case {
    const char* line;
    int32_t* var;
    int32_t expect;
  } cases[] = {
      {"max_malloc_once = 10", &g_max_malloc_once, 64},
      {"max_malloc_once = 5000", &g_max_malloc_once, 1024},
      {"conn_fail_cnt = 1000", &g_conn_fail_cnt, 100},
      {"conn_fail_cnt = 1", &g_conn_fail_cnt, 2},
      {"max_parallel = 0", &g_max_parallel, 1},
      {"max_parallel = 601", &g_max_parallel, 600},
      {"cata_parti_num = 3", &g_cata_parti_num, 4},
      {"cata_parti_num = 65", &g_cata_parti_num, 64},
      {"init_data_space_num = 0", &g_init_data_space_num, 1},
      {"init_temp_space_num = 33", &g_init_temp_space_num, 32},
      {"init_undo_space_num = -4", &g_init_undo_space_num, 1},
      {"store_drop_delay = 1", &g_store_drop_delay, 2},
      {"store_drop_delay = 119", &g_store_drop_delay, 118},
      {"undo_delay_free = 60001", &g_undo_delay_free, 60000},
      {"node_dead_delay = 4", &g_node_dead_delay, 5},
      {"node_dead_delay = 61", &g_node_dead_delay, 60},
      {"restore_thd_num = 9", &g_restore_thd_num, 8},
      {"ddl_timeout = 99", &g_ddl_timeout, 100},
      {"ddl_timeout = 60001", &g_ddl_timeout, 60000},
      {"dlock_check_delay = 0", &g_dlock_check_delay, 3000},
      {"dlock_check_delay = -5", &g_dlock_check_delay, 3000},
      {"task_thd_num = 2", &g_task_thd_num, 4},
      {"rsync_thd_num = 0", &g_rsync_thd_num, 4},
      {"rtran_thd_num = 3", &g_rtran_thd_num, 4},
      {"max_hash_mem = 500", &g_max_hash_mem, 128},
      {"write_back_thd_num = 7", &g_write_back_thd_num, 1},  // aio on by default
      {"task_thd_num = 20", &g_task_fib_num, 80},
  };
  for (const Case& c : cases) {
    restore_defaults();
    // The ';' is needed: an entry without it is not applied, and the case would then see the
    // default.
    write_ini(std::string(c.line) + ";\r\n");
    ASSERT_EQ(load(), SETUP_LOADED) << c.line;
    EXPECT_EQ(*c.var, c.expect) << c.line;
    close_setups();
  }

  // Settings that act on other variables, loaded together. With datafile_use_aio off,
  // write_back_thd_num is 10, while the case above with it on forces 1. cata_case_sensitive = true
  // goes with g_cata_caps false.
  restore_defaults();
  write_ini("use_undo_space=false;\r\nuse_std_nio=false;\r\ndatafile_use_aio=false;\r\n"
            "datafile_write_through=true;\r\ncata_case_sensitive=true;\r\n");
  ASSERT_EQ(load(), SETUP_LOADED);
  EXPECT_FALSE(g_redo_write_through);
  EXPECT_EQ(g_redofile_flag, 0);
  EXPECT_EQ(g_datafile_flag, 4096);
  EXPECT_EQ(g_write_back_thd_num, 10);
  EXPECT_FALSE(g_use_std_nio);  // the setting chooses the listener
  EXPECT_FALSE(g_cata_caps);
  // The file did not name this parameter; the load has added it with its current value.
  EXPECT_EQ(line_of("max_malloc_once"), "    max_malloc_once = 512;  最大单次分配内存块大小(单位:M)");
}

TEST_F(SetupFile, DerivedValuesComeFromTheInstalledHooks) {
  g_setup_hooks.timez2sec = [](const char* t) { return strcmp(t, "GMT-05:30") == 0 ? -19800 : 1; };
  // Takes a text and its length and returns milliseconds: 3.5 hours are 12600000. The loader keeps
  // seconds, hence 12600 below. The text must arrive without its quotes to match.
  g_setup_hooks.str2time = [](const char* t, int n) { return std::string(t, n) == "03:30:00" ? 12600000 : 0; };
  write_ini("def_timezone = GMT-05:30;\r\nanalyze_time = \"03:30:00\";\r\n");
  ASSERT_EQ(load(), SETUP_LOADED);
  EXPECT_EQ(g_sys_timez, -19800);
  EXPECT_EQ(g_analyze_secs, 12600);
}

// Differs from the clamp test in that these values raise an error instead of being moved into
// range: 154 for an unknown charset, 578 for the rest. As the load stops before its write-back,
// the file must still hold the very bytes of the case.
TEST_F(SetupFile, BadFileEntriesStopLoadingAndLeaveTheFileAlone) {
  g_setup_hooks.charset_known = [](const char* n) { return strcasecmp(n, "GBK") == 0; };
  g_setup_hooks.check_timez = [](const char* t) { return strncmp(t, "GMT", 3) == 0; };
  struct Case {
    std::string text;
    int err;
    const char* named = nullptr;  // the setting standard output names
  } cases[] = {
      {"def_charset = KLINGON;\r\n", 154},
      {"def_timezone = UTC+08:00;\r\n", 578, "def_timezone"},
      {"def_timefmt = YYYY\tMM;\r\n", 578, "def_timefmt"},
      {"listen_port = " + std::string(300, '1') + ";\r\n", 578},
      {std::string(100, 'x') + " = 1;\r\n", 578},
      // Numbers outside their range are refused, never wrapped or cut.
      {"listen_port = 99999999999;\r\n", 578, "listen_port"},
      {"listen_port = 0;\r\n", 578, "listen_port"},
      {"LISTEN_PORT = 65536;\r\n", 578, "listen_port"},
      {"block_size = 1;\r\n", 578, "block_size"},
      {"block_size = 3000;\r\n", 578, "block_size"},
      {"block_size = 1048576;\r\n", 578, "block_size"},
      {"write_back_thd_num = 0;\r\n", 578, "write_back_thd_num"},
      {"system_sga_mem = 2147483647;\r\n", 578, "system_sga_mem"},
      {"def_redo_file_size = 0;\r\n", 578, "def_redo_file_size"},
      {"pass_mode = -1;\r\n", 578, "pass_mode"},
  };
  for (const Case& c : cases) {
    write_ini(c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(raised_no([&] { load(); }), c.err) << c.text.substr(0, 40);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.named) {
      EXPECT_NE(out.find(std::string("Bad value of ") + c.named + " in qova.ini."), std::string::npos) << out;
    }
    EXPECT_EQ(qvtest::read_file(ini()), c.text);
    // Needed after a failed load too, before the next case writes the file anew.
    close_setups();
  }
  // The accepted side of the limits: 65535 is the highest port, where 65536 was refused above.
  // This also removes the hooks, so the load runs without them.
  restore_defaults();
  write_ini("block_size = 16384;\r\nlisten_port = 65535;\r\n");
  ASSERT_EQ(load(), SETUP_LOADED);
  EXPECT_EQ(g_block_size, 16384);
  EXPECT_EQ(g_listen_port, 65535);
}

// fcntl locks belong to the process: a second instance is a child process.
int status_in_child(const std::string& folder) {
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  fflush(stdout);
  pid_t pid = fork();
  // The child leaves by _exit, so it runs no fixture clean-up or exit handlers of the test
  // program. 100 means it got the file, 0 that it was turned away.
  if (pid == 0) _exit(try_load_setups(folder.c_str()) == SETUP_LOADED ? 100 : 0);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal gives -1, which matches neither expected status.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(SetupFile, SecondInstanceIsTurnedAwayWhileTheFileIsLocked) {
  // Do not read the file in this process between a load and the child's attempt: closing any
  // descriptor of a file drops all fcntl locks the process holds on it.
  ASSERT_EQ(load(), SETUP_LOADED);  // fresh file: created and locked
  EXPECT_EQ(status_in_child(bin()), 0);
  close_setups();
  EXPECT_EQ(status_in_child(bin()), 100);
  ASSERT_EQ(load(), SETUP_LOADED);  // existing file
  testing::internal::CaptureStdout();
  pid_t pid = fork();
  if (pid == 0) {
    // Unlike try_load_setups, this call is expected to end the process itself, with status 0.
    // Reaching the next line means it returned, and 100 fails the test.
    load_setups(bin().c_str());
    _exit(100);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(SetupFile, UnreadableFileEndsStartWithStatus3) {
  // A directory under the file's name cannot be opened for writing even by root, which taking away
  // permissions would not ensure.
  mkdir(ini().c_str(), 0770);  // exists, cannot be opened for writing
  testing::internal::CaptureStdout();
  EXPECT_EQ(load(), 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Cann't open file:'" + bin() + "/../SETUP/qova.ini'."), std::string::npos) << out;
}

TEST_F(SetupFile, MissingFolderRunsOnDefaults) {
  // The parent folder is missing as well, so the file can be neither opened nor created. The load
  // still reports success.
  std::string folder = dir / "nowhere/bin";
  testing::internal::CaptureStdout();
  EXPECT_EQ(try_load_setups(folder.c_str()), SETUP_LOADED);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Can not open or create file:qova.ini."), std::string::npos);
  EXPECT_EQ(modify_setup("listen_port", "7000"), 1);  // saves nothing, changes the value
  EXPECT_EQ(g_listen_port, 7000);
}

// The cases run in order on the same settings, and a refused value must leave the last accepted
// one: listen_port stays 6001 after both bad ports. 4294972297 is 2^32 + 5001, so cutting it to 32
// bits would give a valid port; the check has to come before the narrowing. Quotes, ';', '#' and
// line feeds are refused in texts because they would end or split the entry in the file.
TEST_F(SetupFile, ModifySetupConvertsChecksAndSaves) {
  g_setup_hooks.charset_known = [](const char* n) { return strcasecmp(n, "GBK") == 0 || strcasecmp(n, "UTF8") == 0; };
  g_setup_hooks.check_timez = [](const char* t) { return strncmp(t, "GMT", 3) == 0; };
  ASSERT_EQ(load(), SETUP_LOADED);
  struct Case {
    const char* name;
    const char* value;
    // 1 for a value that was applied, also when it was clamped as with ddl_timeout 5 to 100; 0 for
    // an unknown or empty name, which raises nothing.
    int ret;        // when no error
    int err;        // raised error, 0 for none
    // Null where the name is unknown, and setup_value_text must then return false.
    const char* shown;  // setup_value_text afterwards
  } cases[] = {
      {"send_warning", "off", 1, 0, "FALSE"},
      {"SEND_WARNING", "On", 1, 0, "TRUE"},
      {"send_warning", "yes", 0, 559, "TRUE"},
      {"send_warning", "", 0, 559, "TRUE"},
      {"listen_port", "6001", 1, 0, "6001"},
      {"listen_port", "4294972297", 0, 578, "6001"},
      {"listen_port", "-1", 0, 578, "6001"},
      {"block_size", "3000", 0, 578, "8192"},
      {"ddl_timeout", "5", 1, 0, "100"},
      {"node_dead_delay", "1000", 1, 0, "60"},
      {"conn_fail_cnt", "0", 1, 0, "2"},
      {"def_timefmt", "YYYY-MM-DD", 1, 0, "YYYY-MM-DD"},
      {"def_timefmt", "x\";\r\n    listen_port = 1", 0, 578, "YYYY-MM-DD"},
      {"def_timefmt", "a;b", 0, 578, "YYYY-MM-DD"},
      {"def_timefmt", "a#b", 0, 578, "YYYY-MM-DD"},
      {"def_timefmt", "a\nb", 0, 578, "YYYY-MM-DD"},
      {"def_timezone", "GMT-05:30", 1, 0, "GMT-05:30"},
      {"def_timezone", "UTC+1:00", 0, 578, "GMT-05:30"},
      {"def_charset", "utf8", 1, 0, "utf8"},
      {"def_charset", "klingon", 0, 154, "utf8"},
      {"no_such_param", "1", 0, 0, nullptr},
      {"", "1", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    int ret = -1;
    EXPECT_EQ(raised_no([&] { ret = modify_setup(c.name, c.value); }), c.err) << c.name << "=" << c.value;
    if (!c.err) {
      EXPECT_EQ(ret, c.ret) << c.name << "=" << c.value;
    }
    std::string shown;
    EXPECT_EQ(setup_value_text(c.name, shown), c.shown != nullptr) << c.name;
    if (c.shown) {
      EXPECT_EQ(shown, c.shown) << c.name << "=" << c.value;
    }
  }
  EXPECT_EQ(line_of("def_timefmt"), "    def_timefmt = \"YYYY-MM-DD\";  默认客户端时间格式");
  EXPECT_EQ(line_of("listen_port"), "    listen_port = 6001;  侦听端口");
  EXPECT_EQ(line_of("def_timezone"), "    def_timezone = \"GMT-05:30\";  默认客户端时区");

  // The defaults are set before closing, so if close_setups() saved the current values, 6001 would
  // be lost from the file and the checks below would fail.
  restore_defaults();  // what was saved comes back on the next start
  close_setups();
  ASSERT_EQ(load(), SETUP_LOADED);
  EXPECT_EQ(g_listen_port, 6001);
  EXPECT_STREQ(g_def_charset, "utf8");
  EXPECT_EQ(g_ddl_timeout, 100);
}

// Needs no folder or loaded file: the rows come from the table, and only their names, descriptions
// and fixed columns are checked, not the current values.
TEST(SetupTable, ViewRowsAndResourceReport) {
  std::vector<SetupViewRow> rows;
  append_setup_rows(rows);
  ASSERT_EQ(rows.size(), 123u);
  EXPECT_EQ(rows[0].var_name, "listen_port");
  EXPECT_EQ(rows[0].descri, "侦听端口");
  EXPECT_EQ(rows.back().var_name, "debug_flag");
  for (const SetupViewRow& r : rows) {
    EXPECT_TRUE(r.is_global);
    EXPECT_EQ(r.access, "R/W");
    EXPECT_LE(r.var_name.size(), 32u);
  }
  testing::internal::CaptureStdout();
  ability_test();
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 matches only at the start, so nothing may be printed before the heading.
  EXPECT_EQ(out.rfind("Resource limit:", 0), 0u) << out;
  EXPECT_NE(out.find("\tFile number:     hard limit="), std::string::npos) << out;
  EXPECT_NE(out.find("\tProc's total memory(M): hard limit="), std::string::npos) << out;
}

}  // namespace

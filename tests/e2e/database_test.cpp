// The node database across restarts of the real server: a first start
// creates the control file and the basic tablespaces, a clean stop leaves run
// state 3, and the next start opens the same database instead of creating it.
// A first start killed midway (also while it runs the initialisation script)
// is completed by the next one into the database a clean first start makes;
// a damaged header is refused. QV_FIRST_START_KILLS sets the number of killed
// first starts (default 3), QV_CRASH_SEED their moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/sql_server.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tools/client.h"

namespace {

constexpr int kTimeout = qvtest::kServerStartMs;

struct Ctl {
  uint32_t magic = 0;
  int32_t run_state = -1;
  uint64_t trans_id = 0;
};

Ctl read_ctl(const std::string& path) {
  std::string b = qvtest::read_file(path);
  Ctl c;
  if (b.size() < 128) return c;
  memcpy(&c.magic, b.data(), 4);
  memcpy(&c.trans_id, b.data() + 32, 8);
  memcpy(&c.run_state, b.data() + 76, 4);
  return c;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Database, SecondStartOpensTheDatabaseTheFirstCreated) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt", ctl = dir / "QHOME/CATA/QOVA.CTL";
  uint64_t ids[2] = {}, stopped[2] = {};
  std::string mounts[2];
  for (int run = 1; run <= 2; ++run) {
    pid_t pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", run, kTimeout)) << qvtest::read_file(out);
    Ctl open = read_ctl(ctl);
    EXPECT_EQ(open.magic, 1999722u) << "run " << run;
    EXPECT_EQ(open.run_state, 1) << "run " << run << ": open";
    ids[run - 1] = open.trans_id;
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
    Ctl closed = read_ctl(ctl);
    EXPECT_EQ(closed.run_state, 3) << "run " << run << ": clean stop";
    stopped[run - 1] = closed.trans_id;
    mounts[run - 1] = qvtest::read_file(dir / "SETUP/mount.ini");
  }
  EXPECT_EQ(mounts[0],
            "\r\n/QVLOG      ./QVLOG\r\n/CATA      ./QHOME/CATA\r\n/DATA      ./QHOME/DATA\r\n/TEMP      ./QHOME/TEMP"
            "\r\n/REDO      ./QHOME/REDO\r\n/BACKUP      ./QHOME/BACKUP\r\n/ARCH      ./QHOME/ARCH"
            "\r\n/UNDO      ./QHOME/UNDO\r\n/MODI      ./QHOME/QMODI");
  EXPECT_EQ(mounts[1], mounts[0]) << "a second start adds no mapping";
  EXPECT_EQ(ids[1], stopped[0] + 1000) << "each start moves the transaction ids on";
  std::string events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
  EXPECT_EQ(count(events, "tablespace(258,LSYS1) inited."), 1) << events;
  EXPECT_EQ(count(events, "tablespace(259,DATA1) inited."), 1) << events;
}

// Small files, so that a creation is quick: one undo space, short redo files.
std::string small_home(const std::string& dir) {
  mkdir((dir + "/SETUP").c_str(), 0770);
  std::ofstream(dir + "/SETUP/qova.ini")
      << "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 64;\n"
         "def_temp_space_size = 64;\ndata_buff_mem = 32;\ninit_undo_space_num = 1;\n"
         "def_undo_space_size = 64;\ndef_redo_file_size = 16;\n";
  std::string prog = qvtest::program_path_in(dir);
  qvtest::use_sysdba_password(sqltest::kPassword);
  return prog;
}

// What the system database holds, by name: its objects, the script's
// packages and synonyms, and the accounts ("no login" when none is possible).
std::string catalog_listing(int port) {
  qvclient::init_program();
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword);
  if (!c) return "no login";
  std::string text;
  for (const char* sql : {"SELECT OBJ_NAME, OBJ_TYPE, DROPED FROM SYS_OBJECTS ORDER BY 1, 2",
                          "SELECT PACK_NAME, VALID FROM SYS_PACKAGES ORDER BY 1",
                          "SELECT SYNO_NAME, TARG_NAME, VALID FROM SYS_SYNONYMS ORDER BY 1",
                          "SELECT USER_NAME FROM SYS_USERS ORDER BY 1"}) {
    text += std::string(sql) + "\n";
    for (const auto& row : sqltest::rows(c, sql)) {
      for (const std::string& cell : row) text += cell + " ";
      text += "\n";
    }
  }
  qvclient::disconnect(c);
  return text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits until the output says "All service started." `times` times; false at
// once when the process ends first (its status in *status, -1 while it runs).
bool wait_started(pid_t pid, const std::string& out, int times, int* status) {
  *status = -1;
  for (int waited = 0; waited <= kTimeout; waited += 20) {
    if (count(qvtest::read_file(out), "All service started.") >= times) return true;
    int ended = 0;
    if (waitpid(pid, &ended, WNOHANG) == pid) return *status = ended, false;
    usleep(20000);
  }
  return false;
}

// A clean first start of a small home: the listing of what it made and how
// long its initialisation script ran, as its output shows it.
struct CleanStart {
  std::string listing;
  int script_ms = 0;
};
CleanStart clean_first_start() {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt", prog = small_home(dir.path());
  pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  CleanStart clean;
  auto began = std::chrono::steady_clock::now();
  bool in_script = false;
  for (int polls = 0; polls < kTimeout; ++polls) {
    std::string text = qvtest::read_file(out);
    if (!in_script && text.find("Create system database...") != std::string::npos) {
      in_script = true;
      began = std::chrono::steady_clock::now();
    }
    if (text.find("Create system database...ok.") != std::string::npos || waitpid(pid, nullptr, WNOHANG) == pid) {
      clean.script_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count());
      break;
    }
    usleep(1000);
  }
  bool listening = qvtest::wait_for_output(out, "Listening at port", 1, kTimeout);
  if (listening) clean.listing = catalog_listing(qvtest::listen_port_in(dir.path()));
  kill(pid, SIGTERM);
  qvtest::wait_status(pid, kTimeout);
  EXPECT_TRUE(listening) << qvtest::read_file(out);
  return clean;
}

// Starts the server of a killed home and checks that it completes the
// creation: up, holding `want`, stopped cleanly, no creation list left, and
// opened again by the start after.
void check_completed(const std::string& dir, const std::string& prog, const std::string& want, const char* what) {
  std::string out = dir + "/out.txt";
  int said = count(qvtest::read_file(out), "All service started.");
  int listened = count(qvtest::read_file(out), "Listening at port");
  pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir, out);
  int status;
  bool up = wait_started(pid, out, said + 1, &status);
  std::string stall = up || status != -1 ? "" : qvtest::stall_report(pid);
  std::string listing = "not listening";
  if (up && qvtest::wait_for_output(out, "Listening at port", listened + 1, kTimeout))
    listing = catalog_listing(qvtest::listen_port_in(dir));
  if (status == -1) {
    kill(pid, up ? SIGTERM : SIGKILL);
    status = qvtest::wait_status(pid, kTimeout);
  }
  ASSERT_TRUE(up) << what << ", status " << status << "\n"
                  << qvtest::read_file(out) << qvtest::read_file(dir + "/QVLOG/EVENT.LOG") << stall;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
  EXPECT_EQ(listing, want) << what << ": the completed database holds what a clean first start makes";
  EXPECT_FALSE(exists(dir + "/QHOME/CATA/CREATE.LST")) << "creation complete";
  pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir, out);
  EXPECT_TRUE(wait_started(pid, out, said + 2, &status)) << "the completed database opens\n"
                                                          << qvtest::read_file(out);
  if (status == -1) {
    kill(pid, SIGTERM);
    qvtest::wait_status(pid, kTimeout);
  }
}

// Every file of the creation in the order it makes them: a kill lands just
// after one of them appears (and a random moment more).
const char* const kCreated[] = {"QHOME/CATA/QOVA.CTL", "QHOME/REDO/REDO2.LOG", "QHOME/CATA/GSYS1.SYS",
                                "QHOME/CATA/LSYS1.SYS", "QHOME/CATA/UNDO.SYS", "QHOME/DATA/DATA1.DBF",
                                "QHOME/TEMP/TEMP1.DBF", "QHOME/UNDO/UNDO1.DBF"};

TEST(Database, KilledFirstStartsLeaveAHomeThatTheNextStartCompletes) {
  CleanStart clean = clean_first_start();
  ASSERT_NE(clean.listing.find("QV_OUTPUT"), std::string::npos) << "the script ran\n" << clean.listing;
  const char* env = getenv("QV_FIRST_START_KILLS");
  int kills = env ? atoi(env) : 3;
  std::mt19937 rnd(getenv("QV_CRASH_SEED") ? static_cast<uint32_t>(atoi(getenv("QV_CRASH_SEED"))) : 63);
  int n = static_cast<int>(sizeof kCreated / sizeof kCreated[0]);
  for (int k = 0; k < kills;) {
    qvtest::TempDir dir;
    std::string out = dir / "out.txt", prog = small_home(dir.path());
    // Up to three kills on one home, each at a later or earlier file.
    for (int again = 1 + static_cast<int>(rnd() % 3); again > 0 && k < kills; --again, ++k) {
      const char* mark = kCreated[k % n];
      pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
      // A start that ends before the file appears failed: no use waiting on.
      // (The file may be one an earlier start left, which this one removes.)
      int status = 0;
      bool made = false, ended = false;
      for (int waited = 0; !(made = exists(dir / mark)) && !ended && waited < kTimeout; waited++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        usleep(1000);
      }
      if (ended || !made) {
        std::string stall = ended ? "" : qvtest::stall_report(pid);
        if (!ended) kill(pid, SIGKILL), status = qvtest::wait_status(pid, kTimeout);
        FAIL() << "start " << k + 1 << " ended or did not make " << mark << ", status " << status << "\n"
               << qvtest::read_file(out) << qvtest::read_file(dir / "QVLOG/EVENT.LOG") << stall;
      }
      usleep(rnd() % 20000);
      kill(pid, SIGKILL);
      qvtest::wait_status(pid, kTimeout);
    }
    // A killed start may have got as far as saying it is up.
    check_completed(dir.path(), prog, clean.listing, ("after " + std::to_string(k) + " kills").c_str());
    if (HasFatalFailure()) return;
  }
}

// Kills while the initialisation script runs, at shares (in thousandths) of
// the time the script took a clean start, one or two on a home: the next
// start makes the database again and it holds what the clean start's holds.
// A home whose kill found the script done is tried again with earlier kills.
TEST(Database, FirstStartKilledInItsScriptIsMadeAgainByTheNextStart) {
  CleanStart clean = clean_first_start();
  ASSERT_NE(clean.listing.find("QV_OUTPUT"), std::string::npos) << "the script ran\n" << clean.listing;
  const std::vector<int> homes[] = {{150}, {500}, {300, 700}};
  for (const std::vector<int>& shares : homes) {
    bool late = true;
    for (int divisor = 1; late && divisor <= 16; divisor *= 2) {
      qvtest::TempDir dir;
      std::string out = dir / "out.txt", prog = small_home(dir.path());
      late = false;
      for (int share : shares) {
        std::string before = qvtest::read_file(out);
        int creating = count(before, "Create system database..."), created = count(before, "Create system database...ok.");
        int said = count(before, "All service started.");
        pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
        // Until this start says it creates the system database, or that it
        // is up without creating it, or ends.
        bool ended = false;
        for (int polls = 0; polls < kTimeout && !ended; ++polls) {
          std::string text = qvtest::read_file(out);
          if (count(text, "Create system database...") > creating || count(text, "All service started.") > said)
            break;
          ended = waitpid(pid, nullptr, WNOHANG) == pid;
          usleep(1000);
        }
        ASSERT_FALSE(ended) << qvtest::read_file(out);
        usleep(static_cast<useconds_t>(clean.script_ms) * static_cast<useconds_t>(share) / divisor);
        kill(pid, SIGKILL);
        qvtest::wait_status(pid, kTimeout);
        late = late || count(qvtest::read_file(out), "Create system database...ok.") > created;
      }
      std::string what = "killed at " + std::to_string(shares[0]) + "/1000 of the script's time divided by " +
                         std::to_string(divisor);
      check_completed(dir.path(), prog, clean.listing, what.c_str());
      if (HasFatalFailure()) return;
      if (!late) {
        EXPECT_NE(qvtest::read_file(dir / "QVLOG/EVENT.LOG").find("removing the files of an interrupted database"),
                  std::string::npos)
            << what << ": made again";
      }
    }
    EXPECT_FALSE(late) << "no kill landed while the script ran (" << clean.script_ms << " ms)";
  }
}

TEST(Database, RunStateDamagedToNoDatabaseIsRefusedNotCreatedOver) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt", ctl = dir / "QHOME/CATA/QOVA.CTL", prog = small_home(dir.path());
  pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", 1, kTimeout)) << qvtest::read_file(out);
  kill(pid, SIGTERM);
  qvtest::wait_status(pid, kTimeout);
  std::string image = qvtest::read_file(ctl);
  ASSERT_GT(image.size(), 128u);
  memset(&image[76], 0, 4);  // run state 0: "no database"
  std::ofstream(ctl, std::ios::binary | std::ios::trunc) << image;
  pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  int status = qvtest::wait_status(pid, kTimeout);
  // A start that cannot succeed says why and stops the watchdog.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
  EXPECT_NE(qvtest::read_file(out).find("Start-up failed at "), std::string::npos) << qvtest::read_file(out);
  EXPECT_EQ(qvtest::read_file(ctl), image) << "the tablespace list is kept";
  EXPECT_NE(qvtest::read_file(dir / "QVLOG/EVENT.LOG").find("lists tablespaces: not created again"), std::string::npos);
}

TEST(Database, ForeignControlFileStopsTheStart) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt";
  std::string prog = qvtest::program_path_in(dir.path());
  for (const char* d : {"QHOME", "QHOME/CATA"}) mkdir((dir / d).c_str(), 0770);
  FILE* f = fopen((dir / "QHOME/CATA/QOVA.CTL").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string junk(256, 'j');
  fwrite(junk.data(), 1, junk.size(), f);
  fclose(f);
  pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  int status = qvtest::wait_status(pid, kTimeout);
  // A start that cannot succeed says why and stops the watchdog.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
  EXPECT_NE(qvtest::read_file(out).find("Start-up failed at "), std::string::npos) << qvtest::read_file(out);
  EXPECT_EQ(qvtest::read_file(dir / "QHOME/CATA/QOVA.CTL"), junk) << "never overwritten";
}

}  // namespace

// BACKUP SYSTEM and RESTORE SYSTEM against real servers: a restore into a
// fresh home serves every row of the backup and nothing of that home's own
// history; a restore into the same home replays the live redo after the
// backup, unless a tablespace was made since; an ONLINE backup taken while
// another session commits restores to a prefix of the committed rows with its
// index in agreement, and one taken while many sessions keep writing ends
// (new writers wait while it fixes its end) and restores a prefix of each
// session's transactions, each whole; a damaged file is refused while the server keeps
// serving; the program restores a file given on its command line; an
// incremental chain restores its last state, also across a crash between its
// backups, and takes no backup of another database; a restore that fails half
// way keeps the home closed; a tablespace cannot be added while a backup runs;
// a backup whose redo does not fit the home's redo files is refused before the
// server stops, and so is one with a file in a folder the home does not map;
// no dump or backup replaces a file of the server's own, in whatever folder;
// free chunks and the zero blocks of the system files are left out of a full
// backup and stay holes when restored, while a file in the older form restores
// as well and one with an unknown entry kind is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/error.h"
#include "stmt/backup_file.h"
#include "tests/e2e/server_test.h"
#include "tests/support/server_proc.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;
using Rows = std::vector<std::vector<std::string>>;

using SysBackup = sqltest::RuntimeTest;

int code_of(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  return o.ok ? 0 : o.code;
}

int ext(int no) { return err_info_tab[no].code; }

void make_tables(RDBC* c, int from, int to) {
  if (from == 1) {
    ok(c, "CREATE TABLE bk_a (id INT PRIMARY KEY, v VARCHAR(40), n NUMERIC(12,2))");
    ok(c, "CREATE INDEX bk_a_v ON bk_a(v)");
    ok(c, "CREATE TABLE bk_b (k VARCHAR(20) PRIMARY KEY, c CLOB)");
  }
  for (int i = from; i <= to; i++)
    ok(c, "INSERT INTO bk_a VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', " +
              std::to_string(i) + ".25)");
  ok(c, "INSERT INTO bk_b VALUES ('k" + std::to_string(to) + "', REPLICATE('x', 20000))");
}

Rows table_a(RDBC* c) { return rows(c, "SELECT id, v, n FROM bk_a ORDER BY id"); }
Rows table_b(RDBC* c) { return rows(c, "SELECT k, LENGTH(c) FROM bk_b ORDER BY k"); }
Rows by_index(RDBC* c) { return rows(c, "SELECT v FROM bk_a WHERE v >= 'v' ORDER BY v"); }

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// BACKUP SYSTEM TO '/BACKUP/<name>' ONLINE in a session of its own, on a
// thread: started() waits for the trace line of its start, finish() for
// its end and gives its outcome.
class OnlineBackup {
 public:
  OnlineBackup(sqltest::SqlServer& s, const std::string& name)
      : server_(s), name_(name), runner_([this] {
          qvtest::ThdScope ts;
          RDBC* b = server_.login();
          if (!b) return;
          outcome_ = qvclient::run(b, "BACKUP SYSTEM TO '/BACKUP/" + name_ + "' ONLINE");
          qvclient::disconnect(b);
        }) {}
  bool started() {
    return qvtest::wait_for_output(server_.dir() + "/QVLOG/TRACE.LOG", "backup system to /BACKUP/" + name_ + " start",
                                   1, qvtest::kServerStartMs);
  }
  qvclient::Outcome finish() {
    runner_.join();
    return outcome_;
  }

 private:
  sqltest::SqlServer& server_;
  std::string name_;
  qvclient::Outcome outcome_;
  std::thread runner_;
};

// RESTORE SYSTEM answers and the server stops with status 1 (the watchdog's
// restart; the test starts it again itself).
void restore_and_restart(sqltest::SqlServer& s, RDBC* c, const std::string& path, const std::string& until = "") {
  qvclient::Outcome o = qvclient::run(c, "RESTORE SYSTEM FROM '" + path + "'" + until);
  EXPECT_TRUE(o.ok) << o.error;
  qvclient::disconnect(c);
  EXPECT_TRUE(qvtest::wait_for_output(s.dir() + "/QVLOG/EVENT.LOG", "exiting after restore system", 1, 60000));
  s.stop(SIGTERM);
  ASSERT_TRUE(s.start()) << s.log();
}

// A fresh home b restores a's backup file /BACKUP/<name> and starts again.
void restore_in_fresh_home(sqltest::SqlServer& a, sqltest::SqlServer& b, const std::string& name) {
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  copy_file(a.dir() + "/QHOME/BACKUP/" + name, b.dir() + "/QHOME/BACKUP/" + name);
  restore_and_restart(b, d, "/BACKUP/" + name);
}

TEST_F(SysBackup, AFreshHomeServesTheBackupAndNotItsOwnHistory) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 300);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/full.bak'"));
  Rows a_rows = table_a(c), b_rows = table_b(c), idx = by_index(c);
  ASSERT_EQ(a_rows.size(), 300u);
  make_tables(c, 301, 320);  // after the backup: not in it
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  // The fresh home's own history, which must not be replayed onto the files.
  ok(d, "CREATE TABLE own_t (x INT)");
  ok(d, "INSERT INTO own_t VALUES (1)");
  copy_file(a.dir() + "/QHOME/BACKUP/full.bak", b.dir() + "/QHOME/BACKUP/full.bak");
  restore_and_restart(b, d, "/BACKUP/full.bak");
  d = b.login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(table_a(d), a_rows);
  EXPECT_EQ(table_b(d), b_rows);
  EXPECT_EQ(by_index(d), idx);
  EXPECT_NE(code_of(d, "SELECT * FROM own_t"), 0);
  // The restored database takes changes and keeps them over a restart.
  ok(d, "INSERT INTO bk_a VALUES (1000, 'after', 1)");
  qvclient::disconnect(d);
  b.stop();
  ASSERT_TRUE(b.start()) << b.log();
  d = b.login();
  EXPECT_EQ(count_of(d, "SELECT COUNT(*) FROM bk_a"), 301);
  qvclient::disconnect(d);
}

TEST_F(SysBackup, TheSameHomeReplaysItsLiveRedoAfterTheBackup) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 100);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/same.bak'"));
  make_tables(c, 101, 150);
  ok(c, "DELETE FROM bk_a WHERE id <= 10");
  Rows a_rows = table_a(c), b_rows = table_b(c);
  restore_and_restart(a, c, "/BACKUP/same.bak");
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_a(c), a_rows);
  EXPECT_EQ(table_b(c), b_rows);
  qvclient::disconnect(c);
}

// A tablespace made after the backup is not in the control image the
// restore lays back, so the live redo (which may change it) is not
// replayed: the home restarts with the backup's state and serves.
TEST_F(SysBackup, ASpaceMadeAfterTheBackupEndsTheRestoreAtTheBackup) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 50);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/late.bak'"));
  Rows a_rows = table_a(c);
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_late DATAFILE 'bk_late.dbf' SIZE 64 M"));
  for (int k = 0; k < 4; k++) {
    std::string t = "bk_late" + std::to_string(k);
    ASSERT_TRUE(ok(c, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v VARCHAR(200))"));
    ASSERT_TRUE(ok(c, "INSERT INTO " + t + " VALUES (1, REPLICATE('x', 200))"));
    for (int i = 0; i < 8; i++)
      ASSERT_TRUE(ok(c, "INSERT INTO " + t + " SELECT id + " + std::to_string(1 << i) + ", v FROM " + t));
  }
  make_tables(c, 51, 60);
  restore_and_restart(a, c, "/BACKUP/late.bak");
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_a(c), a_rows);
  EXPECT_NE(code_of(c, "SELECT COUNT(*) FROM bk_late0"), 0);
  ASSERT_TRUE(ok(c, "INSERT INTO bk_a VALUES (5000, 'later', 1)"));
  qvclient::disconnect(c);
}

TEST_F(SysBackup, UntilTimeStopsBeforeTheFirstLaterTransaction) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 40);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/until.bak'"));
  make_tables(c, 41, 60);
  Rows a_rows = table_a(c);
  usleep(1100000);
  Rows now = rows(c, "SELECT CURRENT_TIMESTAMP");
  ASSERT_EQ(now.size(), 1u);
  usleep(1100000);
  make_tables(c, 61, 90);
  restore_and_restart(a, c, "/BACKUP/until.bak", " UNTIL TIME '" + now[0][0] + "'");
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_a(c), a_rows);
  // The restored home goes on from there and keeps what it is given.
  ok(c, "INSERT INTO bk_a VALUES (5000, 'later', 1)");
  qvclient::disconnect(c);
  a.stop();
  ASSERT_TRUE(a.start()) << a.log();
  c = a.login();
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 61);
  qvclient::disconnect(c);
}

TEST_F(SysBackup, AnOnlineBackupUnderCommittingWritersRestoresACommittedPrefix) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE bk_w (id INT PRIMARY KEY, v VARCHAR(20))");
  ok(c, "CREATE INDEX bk_w_v ON bk_w(v)");
  std::atomic<bool> stop{false};
  std::atomic<int> acked{0};
  std::thread writer([&] {
    qvtest::ThdScope ts;
    RDBC* w = a.login();
    if (!w) return;
    for (int i = 1; !stop; i++) {
      if (!qvclient::run(w, "INSERT INTO bk_w VALUES (" + std::to_string(i) + ", 'w" + std::to_string(i) + "')").ok)
        break;
      acked = i;
    }
    qvclient::disconnect(w);
  });
  while (acked < 200) usleep(10000);
  int before = acked;
  qvclient::Outcome o = qvclient::run(c, "BACKUP SYSTEM TO '/BACKUP/online.bak' ONLINE");
  int after = acked;
  usleep(200000);
  stop = true;
  writer.join();
  ASSERT_TRUE(o.ok) << o.error;
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  restore_in_fresh_home(a, b, "online.bak");
  if (HasFatalFailure()) return;
  RDBC* d = b.login();
  ASSERT_NE(d, nullptr);
  int64_t n = count_of(d, "SELECT COUNT(*) FROM bk_w");
  // Every row acknowledged before the backup began, none past one that was
  // still in flight when it ended, and no gap: the rows are 1..n.
  EXPECT_GE(n, before);
  EXPECT_LE(n, after + 1);
  EXPECT_EQ(count_of(d, "SELECT MAX(id) FROM bk_w"), n);
  EXPECT_EQ(count_of(d, "SELECT COUNT(*) FROM bk_w WHERE v >= 'w'"), n);
  qvclient::disconnect(d);
}

// Many sessions commit transactions of two changes back to back, so that
// at almost any moment one of them has a writer open: the backup holds new
// writers at their first change while the open ones commit, ends at once,
// and holds for each session the transactions it had acknowledged before
// the backup began, none past the one in flight at its end, each whole.
TEST_F(SysBackup, AnOnlineBackupUnderManyWritersEndsAndRestoresEachOnesPrefix) {
  constexpr int kWriters = 16;
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE bk_m (w INT, i INT, PRIMARY KEY (w, i))");
  ok(c, "CREATE TABLE bk_n (w INT PRIMARY KEY, n INT)");
  for (int w = 0; w < kWriters; w++) ok(c, "INSERT INTO bk_n VALUES (" + std::to_string(w) + ", 0)");
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::array<std::atomic<int>, kWriters> acked{};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++)
    writers.emplace_back([&, w] {
      qvtest::ThdScope ts;
      RDBC* s = a.login();
      std::string ws = std::to_string(w);
      bool good = s && qvclient::run(s, "SET AUTO_COMMIT TO OFF").ok;
      for (int i = 1; good && !stop; i++) {
        std::string is = std::to_string(i);
        good = qvclient::run(s, "INSERT INTO bk_m VALUES (" + ws + ", " + is + ")").ok &&
               qvclient::run(s, "UPDATE bk_n SET n = " + is + " WHERE w = " + ws).ok &&
               qvclient::run(s, "COMMIT").ok;
        if (good) acked[w] = i;
      }
      if (!good) failed++;
      if (s) qvclient::disconnect(s);
    });
  auto all_reach = [&](int n) {
    for (auto& k : acked)
      if (k < n) return false;
    return true;
  };
  for (int waited = 0; !all_reach(10) && waited < 60000 && failed == 0; waited += 10) usleep(10000);
  std::array<int, kWriters> before{}, after{};
  for (int w = 0; w < kWriters; w++) before[w] = acked[w];
  // Without the hold it waits for a quiet moment that hardly comes, and
  // fails with 1301 when its wait ends.
  qvclient::Outcome o = qvclient::run(c, "BACKUP SYSTEM TO '/BACKUP/many.bak' ONLINE");
  for (int w = 0; w < kWriters; w++) after[w] = acked[w];
  usleep(200000);
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(failed, 0);
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  restore_in_fresh_home(a, b, "many.bak");
  if (HasFatalFailure()) return;
  RDBC* d = b.login();
  ASSERT_NE(d, nullptr);
  Rows got = rows(d, "SELECT n.w, n.n, COUNT(m.i), MAX(m.i) FROM bk_n n LEFT JOIN bk_m m ON m.w = n.w GROUP BY n.w, n.n "
                     "ORDER BY n.w");
  ASSERT_EQ(got.size(), static_cast<size_t>(kWriters));
  for (int w = 0; w < kWriters; w++) {
    int n = std::stoi(got[w][1]);
    EXPECT_EQ(got[w][2], std::to_string(n)) << "writer " << w;
    if (n > 0) {
      EXPECT_EQ(got[w][3], std::to_string(n)) << "writer " << w;
    }
    EXPECT_GE(n, before[w]) << "writer " << w;
    EXPECT_LE(n, after[w] + 1) << "writer " << w;
  }
  qvclient::disconnect(d);
}

TEST_F(SysBackup, DamagedOrForeignFilesAreRefusedAndTheServerServesOn) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 50);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/f.bak'"));
  ASSERT_TRUE(ok(c, "BACKUP TABLE bk_a TO '/BACKUP/t.dump'"));
  const std::string file = a.dir() + "/QHOME/BACKUP/f.bak";
  std::string bytes = qvtest::read_file(file);
  ASSERT_GT(bytes.size(), 100000u);
  struct Case {
    const char* name;
    size_t at;        // byte flipped
    size_t cut;       // kept length (0: whole)
    int err;
  };
  const Case cases[] = {
      {"flip.bak", bytes.size() / 2, 0, 822},
      {"flip_head.bak", 40, 0, 822},
      {"cut.bak", 0, bytes.size() - 100, 1199},
  };
  for (const Case& k : cases) {
    std::string b = bytes;
    if (k.cut) b.resize(k.cut);
    else
      b[k.at] = static_cast<char>(b[k.at] ^ 0x5A);
    std::ofstream(a.dir() + "/QHOME/BACKUP/" + k.name, std::ios::binary) << b;
    EXPECT_EQ(code_of(c, std::string("RESTORE SYSTEM FROM '/BACKUP/") + k.name + "'"), ext(k.err)) << k.name;
  }
  EXPECT_EQ(code_of(c, "RESTORE SYSTEM FROM '/BACKUP/t.dump'"), ext(840));
  EXPECT_EQ(code_of(c, "RESTORE SYSTEM FROM '/BACKUP/none.bak'"), ext(839));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 50);
  qvclient::disconnect(c);
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 50);
  qvclient::disconnect(c);
}

// A server program run by hand on a home: its output file, and its sessions.
struct Program {
  std::string home, prog, out;
  int port;
  explicit Program(const std::string& dir)
      : home(dir), prog(qvtest::program_path_in(dir)), out(dir + "/out.txt"), port(qvtest::listen_port_in(dir)) {}
  pid_t spawn(const std::vector<std::string>& args) const {
    return qvtest::spawn_server(QOVA_BIN, prog, args, home, out);
  }
  // Runs to its end: the exit status, or -1.
  int run(const std::vector<std::string>& args) const {
    int st = qvtest::wait_status(spawn(args), qvtest::kServerStartMs);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int listened() const {
    std::string text = qvtest::read_file(out);
    int n = 0;
    for (size_t at = text.find("Listening at port"); at != std::string::npos;
         at = text.find("Listening at port", at + 1))
      n++;
    return n;
  }
  // Null when refused, the reason in why.
  RDBC* connect(std::string* why) const {
    qvclient::LoginFailure f;
    RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword,
                                &f, "", false);
    if (!c) *why = f.text;
    return c;
  }
  std::string os(const std::string& db_path) const { return home + "/QHOME" + db_path; }
};

// A home given a backup file on the program's command line: an empty home
// is made first (the program then stops with status 1, the watchdog's cue)
// and restored at the next start, before it listens. A tablespace whose
// file lies in a folder of CREATE DIR gets that folder in the new home.
TEST_F(SysBackup, TheProgramRestoresAFileGivenOnItsCommandLine) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ok(c, "CREATE DIR '/DATA/bk_sub'"));
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_sub_ts DATAFILE '/DATA/bk_sub/bk_sub_ts.dbf' SIZE 64 M"));
  make_tables(c, 1, 120);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/shell.bak'"));
  Rows a_rows = table_a(c);
  qvclient::disconnect(c);
  a.stop();

  qvtest::TempDir home;
  Program p(home.path());
  std::string file = a.dir() + "/QHOME/BACKUP/shell.bak";
  ASSERT_EQ(p.run({"-child", "-restore", file}), 1) << qvtest::read_file(p.out);
  // The output file is appended to by every run.
  int before = p.listened();
  pid_t pid = p.spawn({"-child"});
  ASSERT_TRUE(qvtest::wait_for_output(p.out, "Listening at port", before + 1, qvtest::kServerStartMs))
      << qvtest::read_file(p.out);
  std::string why;
  RDBC* d = p.connect(&why);
  ASSERT_NE(d, nullptr) << why << qvtest::read_file(p.out) << qvtest::read_file(home / "QVLOG/EVENT.LOG");
  EXPECT_EQ(table_a(d), a_rows);
  EXPECT_EQ(rows(d, "SELECT FILE_EXISTS('/DATA/bk_sub/bk_sub_ts.dbf')"), Rows{{"TRUE"}});
  qvclient::disconnect(d);
  kill(pid, SIGTERM);
  qvtest::wait_status(pid, qvtest::kServerStartMs);
  EXPECT_EQ(access(p.os("/CATA/RESTORE.REQ").c_str(), F_OK), -1);
}

// While a system backup runs, a new tablespace or datafile is refused: the
// backup's control image and file list are those of its start, and a file
// made meanwhile would be missing from the restored home (or the file
// refused at restore). The ONLINE backup waits at its end for w1's open
// transaction, which keeps it running while w2 tries; a backup that ended,
// also by an error, lets them through again.
TEST_F(SysBackup, NoTablespaceIsAddedWhileABackupRuns) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 50);
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_fix DATAFILE 'bk_fix.dbf' SIZE 64 M AUTO EXTEND OFF"));
  EXPECT_EQ(code_of(c, "BACKUP SYSTEM TO '/NO_SUCH_DIR/x.bak' ONLINE"), ext(830));
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_t1 DATAFILE 'bk_t1.dbf'"));
  RDBC* w1 = a.login();
  RDBC* w2 = a.login();
  ASSERT_TRUE(w1 && w2);
  for (RDBC* w : {w1, w2}) ASSERT_TRUE(ok(w, "SET AUTO_COMMIT TO OFF"));
  ASSERT_TRUE(ok(w1, "INSERT INTO bk_a VALUES (1001, 'w1', 1)"));
  ASSERT_TRUE(ok(w2, "INSERT INTO bk_a VALUES (1002, 'w2', 1)"));
  OnlineBackup backup(a, "gate.bak");
  ASSERT_TRUE(backup.started());
  const char* changes[] = {"CREATE TABLESPACE bk_t2 DATAFILE 'bk_t2.dbf'",
                           "ALTER TABLESPACE bk_fix ADD DATAFILE 'bk_fix2.dbf' SIZE 64 M"};
  for (const char* sql : changes) EXPECT_EQ(code_of(w2, sql), ext(1178)) << sql;
  for (RDBC* w : {w1, w2}) ASSERT_TRUE(ok(w, "COMMIT"));
  qvclient::Outcome o = backup.finish();
  EXPECT_TRUE(o.ok) << o.error;
  for (const char* sql : changes) EXPECT_TRUE(ok(c, sql)) << sql;
  for (RDBC* x : {c, w1, w2}) qvclient::disconnect(x);
}

// The bytes of the DATA-file entries (kind 2) of each backup in a system
// backup file, in file order (a "$CtlInfo" entry begins each).
std::vector<int64_t> data_bytes_per_backup(const std::string& b) {
  std::vector<int64_t> out;
  for (size_t at = 0; at + 13 <= b.size();) {
    int64_t len;
    int32_t n, kind;
    memcpy(&len, b.data() + at, 8);
    memcpy(&n, b.data() + at + 9, 4);
    if (len < 13 || n < 0 || static_cast<size_t>(len) > b.size() - at || 13 + static_cast<int64_t>(n) + 4 > len) break;
    std::string name = b.substr(at + 13, static_cast<size_t>(n));
    memcpy(&kind, b.data() + at + 13 + n, 4);
    if (name == "$CtlInfo") out.push_back(0);
    else if (!out.empty() && name[0] != '$' && (kind & 0xFF) == 2)
      out.back() += len;
    at += static_cast<size_t>(len);
  }
  return out;
}

// A full backup with two incremental backups appended, the second taken
// while a writer commits: restored into a fresh home it gives the state at
// the end of the last one; the second, after the first cleared the marks,
// copies fewer DATA blocks than the full backup.
TEST_F(SysBackup, AnIncrementalChainRestoresTheStateOfItsLastBackup) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 200);
  const std::string file = a.dir() + "/QHOME/BACKUP/chain.bak";
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/chain.bak'"));
  make_tables(c, 201, 300);
  ok(c, "UPDATE bk_a SET v = 'u' || v WHERE MOD(id, 7) = 0");
  ok(c, "DELETE FROM bk_a WHERE id BETWEEN 20 AND 40");
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/chain.bak'"));
  ok(c, "CREATE TABLE bk_w (id INT PRIMARY KEY, v VARCHAR(20))");
  make_tables(c, 301, 320);
  ok(c, "UPDATE bk_a SET n = n + 1 WHERE id > 290");
  std::atomic<bool> stop{false};
  std::atomic<int> acked{0};
  std::thread writer([&] {
    qvtest::ThdScope ts;
    RDBC* w = a.login();
    if (!w) return;
    for (int i = 1; !stop && i < 100000; i++) {
      if (!qvclient::run(w, "INSERT INTO bk_w VALUES (" + std::to_string(i) + ", 'w" + std::to_string(i) + "')").ok)
        break;
      acked = i;
    }
    qvclient::disconnect(w);
  });
  for (int i = 0; i < 6000 && acked < 50; i++) usleep(10000);
  int w_before = acked;
  qvclient::Outcome o = qvclient::run(c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/chain.bak' ONLINE");
  int w_after = acked;
  stop = true;
  writer.join();
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_GE(w_before, 50);
  std::vector<int64_t> data = data_bytes_per_backup(qvtest::read_file(file));
  ASSERT_EQ(data.size(), 3u);
  EXPECT_LT(data[2], data[0]);
  Rows a_rows = table_a(c), b_rows = table_b(c), idx = by_index(c);
  ok(c, "DELETE FROM bk_a");  // after the chain: not in it
  // An incremental backup in a file of its own has no base to restore.
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM INCREMENT TO '/BACKUP/alone.bak'"));
  EXPECT_EQ(code_of(c, "RESTORE SYSTEM FROM '/BACKUP/alone.bak'"), ext(822));
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  copy_file(file, b.dir() + "/QHOME/BACKUP/chain.bak");
  restore_and_restart(b, d, "/BACKUP/chain.bak");
  d = b.login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(table_a(d), a_rows);
  EXPECT_EQ(table_b(d), b_rows);
  EXPECT_EQ(by_index(d), idx);
  int64_t n = count_of(d, "SELECT COUNT(*) FROM bk_w");
  EXPECT_GE(n, w_before);
  EXPECT_LE(n, w_after + 1);
  EXPECT_EQ(count_of(d, "SELECT MAX(id) FROM bk_w"), n);
  qvclient::disconnect(d);
}

// Marks stay on the blocks; an incremental backup copies a marked block only
// when it differs from what the last one met: one right after another copies
// less than the first, and one after a crash still holds the blocks changed
// before it, whose changes existed only in the redo.
TEST_F(SysBackup, AnIncrementalAfterACrashHoldsTheBlocksChangedBeforeIt) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 400);
  const std::string file = a.dir() + "/QHOME/BACKUP/crash.bak";
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/crash.bak'"));
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/crash.bak'"));
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/crash.bak'"));
  std::vector<int64_t> data = data_bytes_per_backup(qvtest::read_file(file));
  ASSERT_EQ(data.size(), 3u);
  EXPECT_LT(data[2], data[1]);
  ok(c, "UPDATE bk_a SET v = 'c' || v WHERE MOD(id, 3) = 0");
  ok(c, "COMMIT");
  Rows a_rows = table_a(c), idx = by_index(c);
  qvclient::disconnect(c);
  a.stop(SIGKILL);
  c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(table_a(c), a_rows);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/crash.bak'"));
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  copy_file(file, b.dir() + "/QHOME/BACKUP/crash.bak");
  restore_and_restart(b, d, "/BACKUP/crash.bak");
  d = b.login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(table_a(d), a_rows);
  EXPECT_EQ(by_index(d), idx);
  qvclient::disconnect(d);
}

// Rewrites a system backup file in the form older servers wrote: the parts
// copied whole (a system file, a DATA file's first chunk) as bare blocks
// before the records, and a record for every later block of a DATA file
// (each run of never-used blocks one never-used record per block).
void to_older_form(const std::string& from, const std::string& to) {
  BackupFileRef in = open_backup_file_os(from.c_str(), false);
  BackupFileRef out = create_backup_file_os(to.c_str());
  ASSERT_TRUE(in && out);
  std::vector<uint8_t> buf;
  std::string name;
  for (const char* e = in->first_entry(); e; e = in->next_entry()) {
    name = e;
    if (name == CHECKSUM_ENTRY) continue;
    out->entry_begin(name.c_str());
    int32_t kind = -1, bs = 0;
    int64_t size = 0;
    if (name[0] == '/') {
      ASSERT_EQ(in->read_file(&kind, 4), 4);
      ASSERT_EQ(in->read_file(&size, 8), 8);
      ASSERT_EQ(in->read_file(&bs, 4), 4);
      ASSERT_EQ(kind & 0x100, 0x100) << name;
      kind &= 0xFF;
      out->write_file(&kind, 4);
      out->write_file(&size, 8);
      out->write_file(&bs, 4);
    }
    if (kind >= 0) {
      const int64_t blocks = size / bs;
      const int64_t bare = kind == 2 ? std::min<int64_t>(blocks, (8 << 20) / bs) : blocks;
      std::vector<uint8_t> image(static_cast<size_t>(bare * bs));
      std::vector<uint8_t> later;  // the records past the bare part
      auto put = [&later](const void* p, size_t n) {
        later.insert(later.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
      };
      int32_t num;
      int16_t form;
      while (in->read_file(&num, 4) == 4) {
        ASSERT_EQ(in->read_file(&form, 2), 2);
        if (form == -4 || form == -5) {
          int32_t n;
          ASSERT_EQ(in->read_file(&n, 4), 4);
          for (int32_t k = 0; k < n; k++) {
            int32_t at = num + k;
            uint8_t* blk = at < bare ? image.data() + static_cast<size_t>(at) * bs : nullptr;
            buf.assign(static_cast<size_t>(bs), 0);
            if (form == -5) {
              ASSERT_EQ(in->read_file(blk ? blk : buf.data(), bs), bs);
            }
            if (blk) continue;
            const int16_t f = form == -5 ? 0 : -2;
            put(&at, 4);
            put(&f, 2);
            if (form == -5) put(buf.data(), static_cast<size_t>(bs));
          }
          continue;
        }
        ASSERT_GE(num, bare);
        put(&num, 4);
        put(&form, 2);
        int64_t n = 0;
        if (form > 0) {
          uint16_t free_n;
          ASSERT_EQ(in->read_file(&free_n, 2), 2);
          put(&free_n, 2);
          n = bs - free_n;
        } else if (form == 0) {
          n = bs;
        } else if (form == -1) {
          int16_t m;
          ASSERT_EQ(in->read_file(&m, 2), 2);
          put(&m, 2);
          n = m;
        }
        buf.resize(static_cast<size_t>(n));
        ASSERT_EQ(in->read_file(buf.data(), static_cast<int32_t>(n)), n);
        put(buf.data(), buf.size());
      }
      for (size_t at = 0; at < image.size(); at += 1 << 20)
        out->write_file(image.data() + at, static_cast<int32_t>(std::min<size_t>(1 << 20, image.size() - at)));
      for (size_t at = 0; at < later.size(); at += 1 << 20)
        out->write_file(later.data() + at, static_cast<int32_t>(std::min<size_t>(1 << 20, later.size() - at)));
    } else {
      int32_t got;
      buf.resize(1 << 16);
      while ((got = in->read_file(buf.data(), 1 << 16)) > 0) out->write_file(buf.data(), got);
    }
    out->entry_end();
  }
  out->finish_file();
}

// Copies a system backup file with `flag` added to every data-file entry's
// kind, as a later format might.
void with_kind_flag(const std::string& from, const std::string& to, int32_t flag) {
  BackupFileRef in = open_backup_file_os(from.c_str(), false);
  BackupFileRef out = create_backup_file_os(to.c_str());
  ASSERT_TRUE(in && out);
  std::vector<uint8_t> buf(1 << 16);
  std::string name;
  for (const char* e = in->first_entry(); e; e = in->next_entry()) {
    name = e;
    if (name == CHECKSUM_ENTRY) continue;
    out->entry_begin(name.c_str());
    if (name[0] == '/') {
      int32_t kind;
      ASSERT_EQ(in->read_file(&kind, 4), 4);
      kind |= flag;
      out->write_file(&kind, 4);
    }
    int32_t got;
    while ((got = in->read_file(buf.data(), 1 << 16)) > 0) out->write_file(buf.data(), got);
    out->entry_end();
  }
  out->finish_file();
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// base's backups with other's behind them, as an incremental backup
// appended from other's database would have left the file.
void with_foreign_backup(const std::string& base, const std::string& other, const std::string& to) {
  BackupFileRef out = create_backup_file_os(to.c_str());
  ASSERT_TRUE(out);
  std::vector<uint8_t> buf(1 << 16);
  std::string name;
  for (const std::string& from : {base, other}) {
    BackupFileRef in = open_backup_file_os(from.c_str(), false);
    ASSERT_TRUE(in);
    for (const char* e = in->first_entry(); e; e = in->next_entry()) {
      name = e;
      if (name == CHECKSUM_ENTRY || (from == other && name == "Qova Backup File")) continue;
      out->entry_begin(name.c_str());
      int32_t got;
      while ((got = in->read_file(buf.data(), 1 << 16)) > 0) out->write_file(buf.data(), got);
      out->entry_end();
    }
  }
  out->finish_file();
}

// An incremental backup goes only onto a full backup of its own database:
// appended to another's it is refused (840) and that file stays as it was;
// a file whose later backup is of another database is refused by RESTORE
// (822) while the server serves on.
TEST_F(SysBackup, AnotherDatabasesBackupTakesNoIncrementalBackup) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 30);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/a.bak'"));
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  make_tables(d, 1, 20);
  ASSERT_TRUE(ok(d, "BACKUP SYSTEM TO '/BACKUP/b.bak'"));
  const std::string dir = b.dir() + "/QHOME/BACKUP/";
  copy_file(a.dir() + "/QHOME/BACKUP/a.bak", dir + "a.bak");
  const std::string before = qvtest::read_file(dir + "a.bak");
  EXPECT_EQ(code_of(d, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/a.bak'"), ext(840));
  EXPECT_TRUE(qvtest::read_file(dir + "a.bak") == before);
  with_foreign_backup(dir + "a.bak", dir + "b.bak", dir + "mixed.bak");
  EXPECT_EQ(code_of(d, "RESTORE SYSTEM FROM '/BACKUP/mixed.bak'"), ext(822));
  EXPECT_EQ(count_of(d, "SELECT COUNT(*) FROM bk_a"), 20);
  qvclient::disconnect(d);
}

// A full backup leaves out the DATA space's free chunks and the zero blocks
// of the parts it copies whole (the system files); restored, they are holes
// of the files. A file in the form older servers wrote (bare blocks, a
// record for every later block) restores the same rows; a file whose entries
// carry a kind flag this server does not know is refused.
TEST_F(SysBackup, UnusedSpaceIsLeftOutAndOlderFilesWithEveryBlockRestoreToo) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 400);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/new.bak'"));
  Rows a_rows = table_a(c), b_rows = table_b(c), idx = by_index(c);
  const std::string dir = a.dir() + "/QHOME/BACKUP/";
  to_older_form(dir + "new.bak", dir + "old.bak");
  std::vector<int64_t> new_data = data_bytes_per_backup(qvtest::read_file(dir + "new.bak"));
  std::vector<int64_t> old_data = data_bytes_per_backup(qvtest::read_file(dir + "old.bak"));
  ASSERT_EQ(new_data.size(), 1u);
  ASSERT_EQ(old_data.size(), 1u);
  EXPECT_LT(new_data[0], old_data[0]);
  // The system files are mostly never used.
  EXPECT_LT(file_size(dir + "new.bak") * 4, file_size(dir + "old.bak"));
  with_kind_flag(dir + "new.bak", dir + "later.bak", 0x200);
  EXPECT_EQ(code_of(c, "RESTORE SYSTEM FROM '/BACKUP/later.bak'"), ext(822));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 400);

  restore_and_restart(a, c, "/BACKUP/old.bak");
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_a(c), a_rows);
  EXPECT_EQ(table_b(c), b_rows);
  EXPECT_EQ(by_index(c), idx);

  restore_and_restart(a, c, "/BACKUP/new.bak");
  c = a.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(table_a(c), a_rows);
  EXPECT_EQ(table_b(c), b_rows);
  EXPECT_EQ(by_index(c), idx);
  int64_t data_size = 0, data_allocated = 0;
  for (const sqltest::CtlFile& f : sqltest::ctl_files(a.dir() + "/QHOME/CATA/QOVA.CTL")) {
    struct stat st;
    if (f.space.rfind("DATA", 0) != 0 || stat((a.dir() + "/QHOME" + f.path).c_str(), &st) != 0) continue;
    data_size += st.st_size;
    data_allocated += st.st_blocks * 512;
  }
  ASSERT_GT(data_size, 0);
  EXPECT_LT(data_allocated, data_size / 2);
  ok(c, "INSERT INTO bk_a VALUES (1000, 'after', 1)");
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 401);
  qvclient::disconnect(c);
}

// An ONLINE backup's redo reaches back to the first record of the oldest
// open transaction. Restored into a home whose redo files cannot hold it,
// the statement refuses it before the server stops (the restart would
// change nothing), and the home serves on as it was.
TEST_F(SysBackup, ABackupRedoTooWideForTheRedoFilesIsRefusedBeforeTheStop) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 10);
  RDBC* w = a.login();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ok(w, "SET AUTO_COMMIT TO OFF"));
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(ok(w, "INSERT INTO bk_b VALUES ('wide" + std::to_string(i) + "', REPLICATE('x', 1000000))"));
  OnlineBackup backup(a, "wide.bak");
  ASSERT_TRUE(backup.started());
  ASSERT_TRUE(ok(w, "COMMIT"));
  qvclient::Outcome o = backup.finish();
  ASSERT_TRUE(o.ok) << o.error;
  for (RDBC* x : {c, w}) qvclient::disconnect(x);
  a.stop();

  sqltest::SqlServer b;
  std::ofstream(b.dir() + "/SETUP/qova.ini", std::ios::app) << "def_redo_file_size = 1;\n";
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "CREATE TABLE own_t (x INT)"));
  copy_file(a.dir() + "/QHOME/BACKUP/wide.bak", b.dir() + "/QHOME/BACKUP/wide.bak");
  EXPECT_EQ(code_of(d, "RESTORE SYSTEM FROM '/BACKUP/wide.bak'"), ext(822));
  qvclient::disconnect(d);
  d = b.login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(count_of(d, "SELECT COUNT(*) FROM own_t"), 0);
  EXPECT_NE(code_of(d, "SELECT COUNT(*) FROM bk_a"), 0);
  qvclient::disconnect(d);
}

// A backup whose tablespace lies in a logical folder that this home does not
// map is refused by RESTORE before the server stops (the restart could not
// lay that file out), and the home serves on.
TEST_F(SysBackup, AFolderThisHomeDoesNotMapIsRefusedBeforeTheStop) {
  sqltest::SqlServer a;
  ASSERT_EQ(mkdir((a.dir() + "/disk2").c_str(), 0770), 0);
  std::ofstream(a.dir() + "/SETUP/mount.ini", std::ios::app) << "/BK_DISK2      " << a.dir() << "/disk2\r\n";
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_d2 DATAFILE '/BK_DISK2/bk_d2.dbf' SIZE 64 M"));
  make_tables(c, 1, 10);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/d2.bak'"));
  qvclient::disconnect(c);
  a.stop();

  sqltest::SqlServer b;
  RDBC* d = sqltest::start_and_login(b);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "CREATE TABLE own_t (x INT)"));
  copy_file(a.dir() + "/QHOME/BACKUP/d2.bak", b.dir() + "/QHOME/BACKUP/d2.bak");
  EXPECT_EQ(code_of(d, "RESTORE SYSTEM FROM '/BACKUP/d2.bak'"), ext(822));
  EXPECT_EQ(count_of(d, "SELECT COUNT(*) FROM own_t"), 0);
  qvclient::disconnect(d);
}

// Dumps and backups go into a folder mapped for the administrator's own use
// but never over a file of the server's own, however a mapping leads there:
// a data file placed in that folder, the SETUP folder or the logs through a
// mapping of the whole home. The refused files keep what they held.
TEST_F(SysBackup, ADumpReplacesNoFileOfTheServerWhateverFolderHoldsIt) {
  sqltest::SqlServer a;
  ASSERT_EQ(mkdir((a.dir() + "/disk2").c_str(), 0770), 0);
  std::ofstream(a.dir() + "/SETUP/mount.ini", std::ios::app)
      << "/BK_DISK2      " << a.dir() << "/disk2\r\n/BK_HOME      " << a.dir() << "\r\n";
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ok(c, "CREATE TABLESPACE bk_d2 DATAFILE '/BK_DISK2/bk_d2.dbf' SIZE 64 M"));
  make_tables(c, 1, 10);
  std::string mount = qvtest::read_file(a.dir() + "/SETUP/mount.ini");
  for (const char* target : {"/BK_DISK2/bk_d2.dbf", "/BK_HOME/disk2/bk_d2.dbf", "/BK_HOME/SETUP/mount.ini",
                             "/BK_HOME/QVLOG/EVENT.LOG", "/BK_HOME/QHOME/CATA/QOVA.CTL"}) {
    EXPECT_EQ(code_of(c, std::string("BACKUP TABLE bk_a TO '") + target + "'"), ext(996)) << target;
    EXPECT_EQ(code_of(c, std::string("BACKUP SYSTEM TO '") + target + "' ONLINE"), ext(996)) << target;
  }
  EXPECT_EQ(qvtest::read_file(a.dir() + "/SETUP/mount.ini"), mount);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM bk_a"), 10);
  // A dump of the folder, and its replacement by the next one, are taken.
  ASSERT_TRUE(ok(c, "BACKUP TABLE bk_a TO '/BK_DISK2/bk_a.dump'"));
  ASSERT_TRUE(ok(c, "BACKUP TABLE bk_a TO '/BK_HOME/disk2/bk_a.dump'"));
  qvclient::disconnect(c);
}

// A restore that fails once the home's files are being replaced leaves the
// home marked: no start opens it (even without the restore request) until
// a restore completes, which then serves the backup.
TEST_F(SysBackup, AFailureWhileFilesAreReplacedLeavesTheHomeClosedUntilARestoreCompletes) {
  sqltest::SqlServer a;
  RDBC* c = sqltest::start_and_login(a);
  ASSERT_NE(c, nullptr);
  make_tables(c, 1, 80);
  ASSERT_TRUE(ok(c, "BACKUP SYSTEM TO '/BACKUP/mid.bak'"));
  Rows a_rows = table_a(c);
  qvclient::disconnect(c);
  a.stop();
  std::string file = a.dir() + "/QHOME/BACKUP/mid.bak";

  qvtest::TempDir home;
  Program p(home.path());
  ASSERT_EQ(p.run({"-child", "-restore", file}), 1) << qvtest::read_file(p.out);
  // The last data file the backup holds cannot be written: a folder stands
  // in its place.
  std::string blocked;
  for (const sqltest::CtlFile& f : sqltest::ctl_files(p.os("/CATA/QOVA.CTL")))
    if (f.space.rfind("UNDO", 0) != 0 && f.space.rfind("TEMP", 0) != 0) blocked = p.os(f.path);
  ASSERT_FALSE(blocked.empty());
  ASSERT_EQ(unlink(blocked.c_str()), 0) << blocked;
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  // Status 3: the watchdog does not start it again.
  EXPECT_EQ(p.run({"-child"}), 3);
  EXPECT_NE(qvtest::read_file(p.out).find("cannot be opened until a restore completes"), std::string::npos)
      << qvtest::read_file(p.out);
  ASSERT_EQ(unlink(p.os("/CATA/RESTORE.REQ").c_str()), 0);
  EXPECT_EQ(p.run({"-child"}), 3);
  EXPECT_NE(qvtest::read_file(p.out).find("did not finish"), std::string::npos) << qvtest::read_file(p.out);

  ASSERT_EQ(rmdir(blocked.c_str()), 0);
  int before = p.listened();
  pid_t pid = p.spawn({"-child", "-restore", file});
  ASSERT_TRUE(qvtest::wait_for_output(p.out, "Listening at port", before + 1, qvtest::kServerStartMs))
      << qvtest::read_file(p.out);
  std::string why;
  RDBC* d = p.connect(&why);
  ASSERT_NE(d, nullptr) << why << qvtest::read_file(p.out);
  EXPECT_EQ(table_a(d), a_rows);
  qvclient::disconnect(d);
  kill(pid, SIGTERM);
  qvtest::wait_status(pid, qvtest::kServerStartMs);
}

}  // namespace

// A BACKUP killed with the server (SIGKILL at a random moment of its
// writing) never leaves a file that RESTORE accepts under the final name:
// the older dump of that name restores as it was, and the new one exists
// only when its BACKUP finished. A RESTORE TABLE killed so leaves its table
// absent or whole; killed at its last step before the commit (a kill
// point), absent. A BACKUP SYSTEM ONLINE killed so, while
// another session commits, leaves the server to restart with every
// committed row and the file of that name whole, and the next backup and
// its restore work. A start that replaces the files for RESTORE SYSTEM,
// killed at a random moment (its replay included), leaves the next start to
// finish the restore.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>

#include "server/config.h"
#include "stmt/backup_file.h"
#include "server/error.h"
#include "tests/e2e/server_test.h"
#include "tests/support/server_proc.h"

namespace {

using sqltest::count_of;

// The seed of a case's random moments: QV_LOOP_SEED, or the time.
unsigned loop_seed() {
  const char* seed_env = getenv("QV_LOOP_SEED");
  unsigned seed = seed_env ? static_cast<unsigned>(atol(seed_env)) : static_cast<unsigned>(time(nullptr));
  printf("seed %u\n", seed);
  return seed;
}

class BackupKill : public sqltest::SessionTest {
 protected:
  std::mt19937 rng{loop_seed()};  // seeded before the server starts
};

TEST_F(BackupKill, AKilledBackupLeavesTheOlderDumpAsItWas) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE bkk (id INT PRIMARY KEY, c CLOB)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO bkk VALUES (1, 'old')").ok);
  ASSERT_TRUE(qvclient::run(c, "BACKUP TABLE bkk TO '/BACKUP/k.dump'").ok);
  // Enough rows that writing the dump takes a while.
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO bkk SELECT id + 1, REPLICATE('v', 60000) FROM bkk").ok);
  for (int i = 0; i < 7; i++)
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO bkk SELECT id + " + std::to_string(2 << i) +
                                     ", REPLICATE('v', 60000) FROM bkk")
                    .ok);
  qvclient::disconnect(c);
  const std::string file = server.dir() + "/QHOME/BACKUP/k.dump";
  const std::string old_dump = qvtest::read_file(file);
  ASSERT_FALSE(old_dump.empty());

  for (int round = 0; round < 3; round++) {
    std::thread backup([&] {
      qvtest::ThdScope thread_scope;
      RDBC* b = server.login();
      if (b) qvclient::run(b, "BACKUP TABLE bkk TO '/BACKUP/k.dump'");
      // The connection dies with the server; the outcome is read below.
    });
    usleep(static_cast<useconds_t>(rng() % 400000));
    server.stop(SIGKILL);
    backup.join();
    c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    // Whatever the file under the name is, RESTORE takes it whole or not at
    // all: the old dump (one row) or a finished new one (every row).
    qvclient::Outcome o = qvclient::run(c, "RESTORE TABLE bkk RENAME TO bkk_r FROM '/BACKUP/k.dump'");
    ASSERT_TRUE(o.ok) << o.error;
    int64_t rows = count_of(c, "SELECT COUNT(*) FROM bkk_r");
    EXPECT_TRUE(rows == 1 || rows == 256) << "round " << round << ": " << rows << " rows";
    ASSERT_TRUE(qvclient::run(c, "DROP TABLE bkk_r").ok);
    qvclient::disconnect(c);
    // The old dump back for the next round.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << old_dump;
  }
}

// RESTORE TABLE ... RENAME TO creates and loads the table in one
// transaction: killed (SIGKILL) at moments spread over a restore's span,
// from its first instants to its end, the server restarts with the table
// absent or with every row and its keys, and the same RESTORE then works.
TEST_F(BackupKill, AKilledRestoreLeavesTheTableAbsentOrComplete) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE rsk (id INT IDENTITY(1, 1) PRIMARY KEY, k INT, v VARCHAR(200))").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX rsk_k ON rsk (k)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO rsk (k, v) VALUES (1, REPLICATE('r', 200))").ok);
  for (int i = 0; i < 13; i++)
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO rsk (k, v) SELECT k + " + std::to_string(1 << i) + ", v FROM rsk").ok);
  const int64_t rows = int64_t{1} << 13;
  ASSERT_TRUE(qvclient::run(c, "BACKUP TABLE rsk TO '/BACKUP/rsk.dump'").ok);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(qvclient::run(c, "RESTORE TABLE rsk RENAME TO rsk_r FROM '/BACKUP/rsk.dump'").ok);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(qvclient::run(c, "DROP TABLE rsk_r").ok);
  qvclient::disconnect(c);

  // The restored table: absent (false) or whole with its keys (true).
  auto restored = [&](int round) {
    qvclient::Outcome o = qvclient::run(c, "SELECT COUNT(*) FROM rsk_r");
    if (!o.ok) {
      EXPECT_EQ(o.code, 5021) << "round " << round << ": " << o.error;
      return false;
    }
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rsk_r"), rows) << "round " << round;
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rsk_r WHERE k >= 0"), rows) << "round " << round;
    EXPECT_EQ(qvclient::run(c, "INSERT INTO rsk_r (id, k) VALUES (1, 0)").code, 13001) << "round " << round;
    return true;
  };
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; round++) {
    std::thread restore([&] {
      qvtest::ThdScope thread_scope;
      RDBC* r = server.login();
      if (r) qvclient::run(r, "RESTORE TABLE rsk RENAME TO rsk_r FROM '/BACKUP/rsk.dump'");
      // The connection dies with the server; the outcome is read below.
    });
    // Round 0 at the first instants, the last just past the span.
    usleep(static_cast<useconds_t>(span_us * round / (kRounds - 1) + rng() % 20000));
    server.stop(SIGKILL);
    restore.join();
    c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    printf("round %d: killed %s\n", round, restored(round) ? "after the commit" : "before the commit");
    // Whatever the kill left, the RESTORE runs again (after the DROP of a
    // whole table) and gives every row; the identity goes on past them.
    qvclient::run(c, "DROP TABLE rsk_r");
    qvclient::Outcome o = qvclient::run(c, "RESTORE TABLE rsk RENAME TO rsk_r FROM '/BACKUP/rsk.dump'");
    ASSERT_TRUE(o.ok) << "round " << round << ": " << o.error;
    EXPECT_TRUE(restored(round));
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO rsk_r (k) VALUES (-1)").ok) << "round " << round;
    ASSERT_TRUE(qvclient::run(c, "DROP TABLE rsk_r").ok);
    qvclient::disconnect(c);
  }
}

// RESTORE TABLE killed at the end of its work, every row and index entry
// stored and checkpointed but the transaction not committed: the row
// commands inside it commit nothing on their own, so the restart finds no
// table, and the same RESTORE then works.
TEST_F(BackupKill, ARestoreKilledBeforeItsCommitLeavesNoTable) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE rbk (id INT PRIMARY KEY, k INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX rbk_k ON rbk (k)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO rbk VALUES (1, 10), (2, 20), (3, 30)").ok);
  ASSERT_TRUE(qvclient::run(c, "BACKUP TABLE rbk TO '/BACKUP/rbk.dump'").ok);
  qvclient::disconnect(c);
  server.stop();
  setenv("QV_KILL_POINT", "restore_before_commit", 1);
  bool started = server.start();
  unsetenv("QV_KILL_POINT");
  ASSERT_TRUE(started);
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(qvclient::run(c, "RESTORE TABLE rbk RENAME TO rbk_r FROM '/BACKUP/rbk.dump'").ok);
  server.stop(SIGKILL);
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qvclient::run(c, "SELECT COUNT(*) FROM rbk_r").code, 5021);
  ASSERT_TRUE(qvclient::run(c, "RESTORE TABLE rbk RENAME TO rbk_r FROM '/BACKUP/rbk.dump'").ok);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rbk_r WHERE k = 20"), 1);
  EXPECT_EQ(qvclient::run(c, "INSERT INTO rbk_r VALUES (2, 0)").code, 13001);
}

// Whether the file is a finished backup container (its trailer matches).
bool whole_file(const std::string& path) {
  BackupFileRef f = open_backup_file_os(path.c_str(), false);
  if (!f) return false;
  try {
    verify_backup_file(f.get(), path.c_str());
    return true;
  } catch (const QVEx&) {
    return false;
  }
}

TEST_F(BackupKill, AKilledSystemBackupLeavesTheServerAndTheFileWhole) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE skb (id INT PRIMARY KEY, v VARCHAR(300))").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE skw (id INT PRIMARY KEY, v VARCHAR(20))").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO skb VALUES (1, REPLICATE('b', 300))").ok);
  for (int i = 0; i < 14; i++) {
    qvclient::Outcome o = qvclient::run(c, "INSERT INTO skb SELECT id + " + std::to_string(1 << i) + ", v FROM skb");
    ASSERT_TRUE(o.ok) << i << ": " << o.error;
  }
  const std::string file = server.dir() + "/QHOME/BACKUP/sys.bak";
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(qvclient::run(c, "BACKUP SYSTEM TO '/BACKUP/sys.bak' ONLINE").ok);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  qvclient::disconnect(c);
  ASSERT_TRUE(whole_file(file));

  int acked = 0;  // the writer's last acknowledged id
  for (int round = 0; round < 3; round++) {
    std::atomic<bool> stop{false};
    std::atomic<int> last{acked};
    std::thread writer([&] {
      qvtest::ThdScope thread_scope;
      RDBC* w = server.login();
      if (!w) return;
      for (int i = last + 1; !stop; i++) {
        if (!qvclient::run(w, "INSERT INTO skw VALUES (" + std::to_string(i) + ", 'w')").ok) break;
        last = i;
      }
      qvclient::disconnect(w);
    });
    std::thread backup([&] {
      qvtest::ThdScope thread_scope;
      RDBC* b = server.login();
      if (b) qvclient::run(b, "BACKUP SYSTEM TO '/BACKUP/sys.bak' ONLINE");
    });
    usleep(static_cast<useconds_t>(rng() % (span_us + span_us / 5 + 1)));
    server.stop(SIGKILL);
    stop = true;
    backup.join();
    writer.join();
    acked = last;
    // Under the final name: the older backup or a finished new one.
    EXPECT_TRUE(whole_file(file)) << "round " << round;
    c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM skw WHERE id <= " + std::to_string(acked)), acked)
        << "round " << round;
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM skb"), 1 << 14);
    acked = static_cast<int>(std::max<int64_t>(acked, count_of(c, "SELECT COALESCE(MAX(id), 0) FROM skw")));
    qvclient::disconnect(c);
  }

  // The next backup and its restore work.
  c = server.login();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "BACKUP SYSTEM TO '/BACKUP/sys.bak' ONLINE").ok);
  int64_t rows = count_of(c, "SELECT COUNT(*) FROM skw");
  qvclient::Outcome o = qvclient::run(c, "RESTORE SYSTEM FROM '/BACKUP/sys.bak'");
  ASSERT_TRUE(o.ok) << o.error;
  qvclient::disconnect(c);
  EXPECT_TRUE(qvtest::wait_for_output(server.dir() + "/QVLOG/EVENT.LOG", "exiting after restore system", 1, 60000));
  server.stop(SIGTERM);
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM skw"), rows);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM skw WHERE id >= 0"), rows);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM skb"), 1 << 14);
  qvclient::disconnect(c);
}

// RESTORE SYSTEM stops the server without a checkpoint; the start that
// replaces the files is killed at random moments (before, while and after
// the home is marked, and while it replays the redo over the restored
// files) and a later start finishes the restore: every row
// acknowledged before the RESTORE is there (the redo after the backup
// replayed), a transaction left open is not, and the index agrees.
TEST_F(BackupKill, ARestoreKilledWhileReplacingFilesFinishesAtALaterStart) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE rkb (id INT PRIMARY KEY, k INT, v VARCHAR(300))").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX rkb_k ON rkb(k)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO rkb VALUES (1, 1, REPLICATE('b', 300))").ok);
  for (int i = 0; i < 10; i++)
    ASSERT_TRUE(qvclient::run(c, "INSERT INTO rkb SELECT id + " + std::to_string(1 << i) + ", id, v FROM rkb").ok);
  ASSERT_TRUE(qvclient::run(c, "BACKUP SYSTEM TO '/BACKUP/r.bak' ONLINE").ok);
  // After the backup: committed, and one transaction left open.
  ASSERT_TRUE(qvclient::run(c, "UPDATE rkb SET k = k + 5000 WHERE MOD(id, 3) = 0").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO rkb SELECT id + 2000, k, 'late' FROM rkb WHERE id <= 200").ok);
  RDBC* open_trans = server.login();
  ASSERT_NE(open_trans, nullptr);
  ASSERT_TRUE(qvclient::run(open_trans, "SET AUTO_COMMIT TO OFF").ok);
  ASSERT_TRUE(qvclient::run(open_trans, "INSERT INTO rkb VALUES (9999, 9999, 'open')").ok);
  const std::string by_k = "SELECT COUNT(*) FROM rkb WHERE k >= 5000";
  const int64_t rows = count_of(c, "SELECT COUNT(*) FROM rkb"), moved = count_of(c, by_k);
  ASSERT_EQ(rows, 1024 + 200);

  auto t0 = std::chrono::steady_clock::now();
  qvclient::Outcome o = qvclient::run(c, "RESTORE SYSTEM FROM '/BACKUP/r.bak'");
  ASSERT_TRUE(o.ok) << o.error;
  qvclient::disconnect(c);
  EXPECT_TRUE(qvtest::wait_for_output(server.dir() + "/QVLOG/EVENT.LOG", "exiting after restore system", 1, 60000));
  server.stop(SIGTERM);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();

  const std::string dir = server.dir(), out = dir + "/killed_out.txt";
  const std::string request = dir + "/QHOME/CATA/RESTORE.REQ";
  struct stat st;
  EXPECT_EQ(stat(request.c_str(), &st), 0);
  const std::string trace = dir + "/QVLOG/TRACE.LOG", events = dir + "/QVLOG/EVENT.LOG";
  auto times_in = [](const std::string& path, const std::string& text) {
    std::string all = qvtest::read_file(path);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
  };
  for (int round = 0; round < 4; round++) {
    int repairs = times_in(events, "Repairing system");
    pid_t pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir), {"-child"}, dir, out);
    // The first start dies once the home is marked and its control file
    // replaced, the second while it replays the redo over the restored
    // files (their blocks written past the double-write area), the others
    // at random moments.
    if (round == 0) {
      EXPECT_TRUE(qvtest::wait_for_output(trace, "restore ctl:", 1, qvtest::kServerStartMs));
    } else if (round == 1) {
      EXPECT_TRUE(qvtest::wait_for_output(events, "Repairing system", repairs + 1, qvtest::kServerStartMs));
      usleep(static_cast<useconds_t>(rng() % 20000));
    } else {
      usleep(static_cast<useconds_t>(rng() % (2 * span_us + 500000)));
    }
    kill(pid, SIGKILL);
    qvtest::wait_status(pid, qvtest::kServerStartMs);
  }
  ASSERT_TRUE(server.start()) << server.log() << qvtest::read_file(out);
  EXPECT_NE(stat(request.c_str(), &st), 0);
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rkb"), rows);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rkb WHERE id >= 0"), rows);
  EXPECT_EQ(count_of(c, by_k), moved);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM rkb WHERE id = 9999"), 0);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO rkb VALUES (9999, 1, 'after')").ok);
  qvclient::disconnect(c);
}

}  // namespace

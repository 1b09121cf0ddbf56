// A BACKUP killed with the server (SIGKILL at a random moment of its
// writing) never leaves a file that RESTORE accepts under the final name:
// the older dump of that name restores as it was, and the new one exists
// only when its BACKUP finished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "server/config.h"
#include "tests/e2e/sql_server.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"

namespace {

using sqltest::count_of;

TEST(BackupKill, AKilledBackupLeavesTheOlderDumpAsItWas) {
  qvtest::start_runtime();
  init_charsets();
  qvtest::ThdScope scope;
  const char* seed_env = getenv("QV_LOOP_SEED");
  unsigned seed = seed_env ? static_cast<unsigned>(atol(seed_env)) : static_cast<unsigned>(time(nullptr));
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);

  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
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
    ASSERT_TRUE(server.start()) << server.log();
    c = server.login();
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

}  // namespace

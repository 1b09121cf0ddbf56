// Datafile faults under a real server, injected by the preloaded shim
// (tests/support/shim): writes and syncs of the data space's files fail once
// a trigger file appears. A failed write never loses an acknowledged commit:
// the checkpoint keeps the saved recovery start and the redo from there, the
// space goes out of service with a clear error while the other spaces go on,
// and after a kill and a restart without the fault every committed row is
// there. A full disk is no media
// error: the space stays in service and work resumes once room is freed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "server/err_no.h"
#include "server/error.h"
#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::rows;

int ext_code(int err_no) { return err_info_tab[err_no].code; }

// A server whose data-space files fail while `trigger` exists, with errno
// `err` ("EIO" or "ENOSPC"), the calls `ops` names (the shim's letters).
// Datafiles are written synchronously, so that every block write passes the
// shim's positioned write.
class FaultyServer {
 public:
  // match: the part of a datafile's path that chooses the failing files.
  FaultyServer(const char* err, const char* ops, const char* match = "/QHOME/DATA/", const char* ini = "")
      : trigger_(server_.dir() + "/FAIL"), err_(err), ops_(ops), match_(match) {
    std::ofstream(server_.dir() + "/SETUP/qova.ini", std::ios::app) << "datafile_use_aio = FALSE;\n" << ini;
  }
  bool start() {
    const char* asan = getenv("ASAN_OPTIONS");
    std::string saved_asan = asan ? asan : "";
    // The shim is not the sanitizer runtime: it may come first.
    setenv("ASAN_OPTIONS", (saved_asan.empty() ? "" : saved_asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", QV_IO_FAIL_SHIM, 1);
    setenv("QV_FAIL_TRIGGER", trigger_.c_str(), 1);
    setenv("QV_FAIL_MATCH", match_, 1);
    setenv("QV_FAIL_ERRNO", err_, 1);
    setenv("QV_FAIL_OPS", ops_, 1);
    bool ok = server_.start();
    unsetenv("LD_PRELOAD");
    if (asan) setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    return ok;
  }
  void fail(bool on) {
    if (on) std::ofstream(trigger_) << "on\n";
    else unlink(trigger_.c_str());
  }
  sqltest::SqlServer& server() { return server_; }

 private:
  sqltest::SqlServer server_;
  std::string trigger_;
  const char* err_;
  const char* ops_;
  const char* match_;
};

bool insert(RDBC* c, int k, qvclient::Outcome* out = nullptr) {
  qvclient::Outcome o = qvclient::run(c, "INSERT INTO m_t VALUES (" + std::to_string(k) + ", " + std::to_string(k * 7) + ")");
  if (out) *out = o;
  return o.ok;
}

std::set<int> keys(RDBC* c) {
  std::set<int> s;
  for (const auto& r : rows(c, "SELECT k FROM m_t")) s.insert(atoi(r.at(0).c_str()));
  return s;
}

using MediaError = sqltest::RuntimeTest;

TEST_F(MediaError, AFailedDatafileWriteLosesNoAcknowledgedCommit) {
  FaultyServer fs("EIO", "ws");
  sqltest::SqlServer& server = fs.server();
  ASSERT_TRUE(fs.start()) << server.log();
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE m_t (k INT PRIMARY KEY, v INT)").ok);
  std::set<int> acked;
  int k = 1;
  for (; k <= 200; k++)
    if (insert(c, k)) acked.insert(k);
  ASSERT_EQ(acked.size(), 200u);

  fs.fail(true);
  // Changed blocks cannot reach the data space: the checkpoint keeps the
  // recovery start, and says so while the space is still in service (once
  // it is offline, the media error says it).
  qvclient::Outcome o = qvclient::run(c, "CHECKPOINT");
  if (!o.ok) {
    EXPECT_EQ(o.code, ext_code(err::CKPT_FAILED)) << o.error;
  }
  // The space failed: the table's statements fail cleanly (the maintenance
  // thread marks the space; until then inserts may still be acknowledged,
  // and each of those must survive too).
  qvclient::Outcome last;
  int refused = 0;
  for (int tries = 0; tries < 100000 && refused == 0; tries++, k++) {
    if (insert(c, k, &last)) acked.insert(k);
    else refused++;
    if (refused == 0) usleep(1000);
  }
  ASSERT_EQ(refused, 1) << "the failed space was never taken out of service";
  EXPECT_EQ(last.code, ext_code(err::BLK_ERROR)) << last.error;
  qvclient::Outcome sel = qvclient::run(c, "SELECT COUNT(*) FROM m_t");
  EXPECT_FALSE(sel.ok) << "rows of failed media are not served";
  std::string trace = server.trace();
  EXPECT_NE(trace.find("media error."), std::string::npos) << trace;
  EXPECT_NE(trace.find("Checkpoint("), std::string::npos);
  EXPECT_NE(trace.find("recovery start kept at"), std::string::npos);
  qvclient::disconnect(c);

  server.stop(SIGKILL);
  fs.fail(false);
  ASSERT_TRUE(fs.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  std::set<int> found = keys(c);
  for (int a : acked) EXPECT_TRUE(found.count(a)) << "acknowledged row " << a << " lost";
  for (int f : found) EXPECT_LT(f, k) << "row never sent";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM m_t WHERE v = k * 7"), static_cast<int64_t>(found.size()));
  // The space is in service again: new rows go in and a checkpoint passes.
  EXPECT_TRUE(insert(c, k + 1));
  EXPECT_TRUE(qvclient::run(c, "CHECKPOINT").ok);
  qvclient::disconnect(c);
}

// The files of ARCH kept for a recovery start (REDO_K_...).
int kept_redo_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/QHOME/ARCH"))
    if (e.path().filename().string().rfind("REDO_K_", 0) == 0) n++;
  return n;
}

// The spaces holding a table's stores.
std::set<std::string> table_spaces(RDBC* c, const std::string& table) {
  std::set<std::string> s;
  for (const auto& r : rows(c, "SELECT DISTINCT s.SPACE_ID FROM SYS_STORES s, SYS_GSTORES g, SYS_TABLES t WHERE "
                               "s.GSTO_NO = g.GSTO_NO AND g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = '" +
                                   table + "'"))
    s.insert(r.at(0));
  return s;
}

TEST_F(MediaError, AnOfflineSpaceLetsTheOthersRunPastTheRedoLog) {
  // Redo files of 1 MB: the rows below are many times the log's size.
  FaultyServer fs("EIO", "rws", "/QHOME/DATA/DATA1.DBF", "def_redo_file_size = 1;\n");
  sqltest::SqlServer& server = fs.server();
  ASSERT_TRUE(fs.start()) << server.log();
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
  // m_t lies in the default space only; a second space takes every other
  // chunk, so one of the tables made after it lies in it alone.
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE m_t (k INT PRIMARY KEY, v INT)").ok);
  std::set<int> acked;
  int k = 1;
  for (; k <= 100; k++)
    if (insert(c, k)) acked.insert(k);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLESPACE ok_ts DATAFILE 'ok_ts.dbf' SIZE 32 M").ok);
  std::string ok_id =
      std::to_string(count_of(c, "SELECT SPACE_ID FROM SYS_TABLESPACES WHERE SPACE_NAME = 'OK_TS'"));
  std::string other;
  for (int i = 0; i < 4 && other.empty(); i++) {
    std::string name = "O_T" + std::to_string(i);
    ASSERT_TRUE(qvclient::run(c, "CREATE TABLE " + name + " (k INT, pad VARCHAR(200))").ok);
    if (table_spaces(c, name) == std::set<std::string>{ok_id}) other = name;
  }
  ASSERT_FALSE(other.empty()) << "no table lies in the second space alone";
  ASSERT_TRUE(qvclient::run(c, "CHECKPOINT").ok);

  fs.fail(true);
  // The default space fails at its next transfer and goes offline.
  qvclient::run(c, "CHECKPOINT");
  qvclient::Outcome last;
  int refused = 0;
  for (int tries = 0; tries < 100000 && refused == 0; tries++, k++) {
    if (insert(c, k, &last)) acked.insert(k);
    else refused++;
    if (refused == 0) usleep(1000);
  }
  ASSERT_EQ(refused, 1) << "the failed space was never taken out of service";

  // The other space goes on far past the redo log's size: checkpoints move
  // on for it while the redo since the saved start is kept.
  std::string pad(200, 'p');
  int other_rows = 0;
  for (int stmt = 0; stmt < 400; stmt++) {
    std::string sql = "INSERT INTO " + other + " VALUES ";
    for (int r = 0; r < 50; r++) sql += (r ? ", (" : "(") + std::to_string(other_rows + r) + ", '" + pad + "')";
    qvclient::Outcome o = qvclient::run(c, sql);
    ASSERT_TRUE(o.ok) << o.error;
    other_rows += 50;
  }
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + other), other_rows);
  EXPECT_GE(kept_redo_files(server.dir()), 2) << server.trace();
  EXPECT_FALSE(qvclient::run(c, "SELECT COUNT(*) FROM m_t").ok);
  // The system jobs that fail on the offline space end their transactions.
  EXPECT_EQ(server.trace().find("given back active"), std::string::npos) << server.trace();
  qvclient::disconnect(c);

  server.stop(SIGKILL);
  fs.fail(false);
  ASSERT_TRUE(fs.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  std::set<int> found = keys(c);
  for (int a : acked) EXPECT_TRUE(found.count(a)) << "acknowledged row " << a << " lost";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM m_t WHERE v = k * 7"), static_cast<int64_t>(found.size()));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM " + other), other_rows);
  EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT k) FROM " + other), other_rows);
  // Back in service; the start-up checkpoint passed the kept redo and let
  // its files go.
  EXPECT_TRUE(insert(c, k + 1));
  EXPECT_TRUE(qvclient::run(c, "CHECKPOINT").ok);
  EXPECT_EQ(kept_redo_files(server.dir()), 0);
  qvclient::disconnect(c);
}

TEST_F(MediaError, AFullDiskKeepsTheSpaceInServiceUntilRoomIsFreed) {
  // Block writes find the disk full; a failed sync would be another matter
  // (no later sync of the run vouches for the file, see the storage tests).
  FaultyServer fs("ENOSPC", "w");
  sqltest::SqlServer& server = fs.server();
  ASSERT_TRUE(fs.start()) << server.log();
  RDBC* c = server.login();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE m_t (k INT PRIMARY KEY, v INT)").ok);
  for (int k = 1; k <= 50; k++) ASSERT_TRUE(insert(c, k));

  fs.fail(true);
  qvclient::Outcome o = qvclient::run(c, "CHECKPOINT");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.code, ext_code(err::CKPT_FAILED)) << o.error;
  // No media error: the table goes on answering and taking rows.
  for (int k = 51; k <= 60; k++) EXPECT_TRUE(insert(c, k)) << k;
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM m_t"), 60);
  EXPECT_EQ(server.trace().find("media error."), std::string::npos);

  fs.fail(false);
  o = qvclient::run(c, "CHECKPOINT");
  EXPECT_TRUE(o.ok) << "the blocks are written once there is room: " << o.error << "\n" << server.trace();
  for (int k = 61; k <= 70; k++) EXPECT_TRUE(insert(c, k)) << k;
  qvclient::disconnect(c);

  server.stop(SIGKILL);
  ASSERT_TRUE(fs.start()) << server.log();
  c = server.login();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM m_t"), 70);
  qvclient::disconnect(c);
}

}  // namespace

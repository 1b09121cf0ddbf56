// Datafile faults under a real server, injected by the preloaded shim
// (tests/support/shim): writes and syncs of the data space's files fail once
// a trigger file appears. A failed write never loses an acknowledged commit:
// the checkpoint refuses to move the recovery start and says why, the space
// goes out of service with a clear error, and after a kill and a restart
// without the fault every committed row is there. A full disk is no media
// error: the space stays in service and work resumes once room is freed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "server/err_no.h"
#include "server/error.h"
#include "tests/e2e/sql_server.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"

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
  FaultyServer(const char* err, const char* ops) : trigger_(server_.dir() + "/FAIL"), err_(err), ops_(ops) {
    std::ofstream(server_.dir() + "/SETUP/qova.ini", std::ios::app) << "datafile_use_aio = FALSE;\n";
  }
  bool start() {
    const char* asan = getenv("ASAN_OPTIONS");
    std::string saved_asan = asan ? asan : "";
    // The shim is not the sanitizer runtime: it may come first.
    setenv("ASAN_OPTIONS", (saved_asan.empty() ? "" : saved_asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", QV_IO_FAIL_SHIM, 1);
    setenv("QV_FAIL_TRIGGER", trigger_.c_str(), 1);
    setenv("QV_FAIL_MATCH", "/QHOME/DATA/", 1);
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

TEST(MediaError, AFailedDatafileWriteLosesNoAcknowledgedCommit) {
  qvtest::start_runtime();
  init_charsets();
  qvtest::ThdScope scope;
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
  // Changed blocks cannot reach the data space: the checkpoint says so and
  // keeps the recovery start.
  qvclient::Outcome o = qvclient::run(c, "CHECKPOINT");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.code, ext_code(err::CKPT_FAILED)) << o.error;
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
  EXPECT_NE(trace.find("failed: datafile writes or syncs failed"), std::string::npos);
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

TEST(MediaError, AFullDiskKeepsTheSpaceInServiceUntilRoomIsFreed) {
  qvtest::start_runtime();
  init_charsets();
  qvtest::ThdScope scope;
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

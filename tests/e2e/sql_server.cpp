/*
 * Runs a database server as a child process for tests and gives them short helpers to query it.
 * start() spawns the server in the fixture's own directory, and login() needs that server to be
 * listening. The process id links start(), stop() and the destructor, with -1 meaning there is no
 * child to signal. Query helpers record failures through GoogleTest but return normally, so a test
 * goes on unless it checks the result.
 */
#include "tests/e2e/sql_server.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "server/error.h"
#include "tests/support/home_seed.h"
#include "tests/support/server_proc.h"

namespace sqltest {

SqlServer::SqlServer() {
  prog_ = qvtest::program_path_in(dir_.path());
  port_ = qvtest::listen_port_in(dir_.path());
  out_ = dir_ / "out.txt";
  qvtest::use_sysdba_password(kPassword);
}

SqlServer::~SqlServer() {
  // A failed test shows how its server ended (a crash report, a stall).
  bool alive = pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  // waitpid with WNOHANG returns 0 only while the child still runs. Otherwise the id is dropped,
  // because the kernel may give a reaped id to another process, which stop() would then kill.
  if (!alive) pid_ = -1;  // reaped already
  stop(SIGKILL);
  if (const char* want = getenv("QV_SERVER_TRACE_GREP")) {
    // Diagnosis: the server's event and trace lines holding the text.
    std::string t = trace();
    // A last line without a newline ends at t.size(), so at becomes t.size() + 1 and the loop
    // stops. For "a\nb" the lines start at 0 and 2, then at is 4.
    for (size_t at = 0, end; at < t.size(); at = end + 1) {
      end = t.find('\n', at);
      if (end == std::string::npos) end = t.size();
      std::string line = t.substr(at, end - at);
      if (line.find(want) != std::string::npos) fprintf(stderr, "[trace] %s\n", line.c_str());
    }
  }
  // A server shared by a suite ends in its tear-down, outside any test.
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  if (::testing::Test::HasFailure() || (suite && suite->Failed())) {
    std::string out = log();
    if (out.size() > 6000) out = "..." + out.substr(out.size() - 6000);
    fprintf(stderr, "---- server output (%s at the end of the test) ----\n%s\n----\n", alive ? "running" : "gone",
            out.c_str());
  }
}

bool SqlServer::start() {
  // Seeding happens before the first start only, so a restart works on the files the earlier run
  // left.
  if (starts_ == 0) qvtest::seed_home(dir_.path());
  pid_ = qvtest::spawn_server(QOVA_BIN, prog_, {"-child"}, dir_.path(), out_);
  ++starts_;
  stall_.clear();
  // starts_ is already raised here, so the first start passes 1 and a restart 2. On a timeout pid_
  // stays set, which leaves the child for stop() or the destructor to end.
  if (qvtest::wait_for_output(out_, "Listening at port", starts_, kTimeoutMs)) return true;
  stall_ = qvtest::stall_report(pid_);
  return false;
}

void SqlServer::stop(int sig) {
  // kill() with 0 or -1 would signal a whole group of processes, not one child.
  if (pid_ <= 0) return;
  kill(pid_, sig);
  qvtest::wait_status(pid_, kTimeoutMs);
  pid_ = -1;
}

RDBC* SqlServer::login(bool tsql) const {
  return qvclient::connect("127.0.0.1", port_, "SYSTEM", "SYSDBA", kPassword, nullptr, "", tsql);
}

std::string SqlServer::log() const { return qvtest::read_file(out_) + stall_; }

std::string SqlServer::trace() const {
  return qvtest::read_file(dir_ / "QVLOG/EVENT.LOG") + qvtest::read_file(dir_ / "QVLOG/TRACE.LOG");
}

bool kind_works(RDBC* conn, const std::string& kind, std::string* why) {
  // Statements on objects that do not exist: once the kind runs they fail
  // with a lookup error instead of the refusal.
  static const std::map<std::string, std::string> probes = {
      {"select", "SELECT 1"},
      {"create", "CREATE TABLE QV_PROBE_NO_SCHEMA.QV_PROBE(A INT)"},
      {"insert", "INSERT INTO QV_PROBE_NONE VALUES (1)"},
      {"update", "UPDATE QV_PROBE_NONE SET A = 1"},
      {"delete", "DELETE FROM QV_PROBE_NONE"},
      {"drop", "DROP TABLE QV_PROBE_NONE"},
      {"index", "CREATE INDEX QV_PROBE_I ON QV_PROBE_NONE(A)"},
      {"view", "CREATE VIEW QV_PROBE_NO_SCHEMA.QV_PROBE_V AS SELECT 1"},
      {"savepoint", "SAVEPOINT QV_PROBE"},
      {"setop", "SELECT 1 UNION SELECT 2"},
      {"with", "WITH QV_PROBE_W AS (SELECT 1 AS A) SELECT A FROM QV_PROBE_W"},
      {"scalar_subquery", "SELECT 1 WHERE 1 = (SELECT 1)"},
  };
  auto it = probes.find(kind);
  if (it == probes.end()) {
    *why = "unknown requirement \"" + kind + "\"";
    return false;
  }
  qvclient::Outcome o = qvclient::run(conn, it->second);
  // Only this one error code counts as a refusal. Any other failure, such as a missing table,
  // means the kind runs.
  if (!o.ok && o.code == err_info_tab[245].code) {
    *why = kind + " is not built yet (" + o.error + ")";
    return false;
  }
  // The rollback also discards uncommitted work the caller has on this connection.
  if (kind == "savepoint") qvclient::run(conn, "ROLLBACK");
  return true;
}

std::vector<CtlFile> ctl_files(const std::string& ctl_path) {
  // After the 128-byte header: texts (a tag byte, a 4-byte length, the
  // bytes) and raw numbers, as the server writes them.
  std::string b = qvtest::read_file(ctl_path);
  size_t at = 128;
  // Moves at only when the whole text fits. "<TABLESPACES>" has 13 bytes, so reading it at 128
  // leaves at on 146.
  auto text = [&](std::string& out) {
    if (at + 5 > b.size()) return false;
    uint32_t n;
    memcpy(&n, b.data() + at + 1, 4);
    if (at + 5 + n > b.size()) return false;
    out.assign(b.data() + at + 5, n);
    at += 5 + n;
    return true;
  };
  // The width read is that of the variable, so changing a CtlFile field's type shifts everything
  // parsed after it.
  auto raw = [&](auto& v) {
    if (at + sizeof v > b.size()) return false;
    memcpy(&v, b.data() + at, sizeof v);
    at += sizeof v;
    return true;
  };
  std::vector<CtlFile> files;
  std::string item, space;
  if (!text(item) || item != "<TABLESPACES>") return files;
  while (text(item) && item == "<TABLESPACE>") {
    uint32_t id, kind;
    if (!raw(id) || !raw(kind) || !text(space)) break;
    // The text that ends this loop is already consumed, so the outer loop goes on with the one
    // after it.
    while (text(item) && item == "<FILE>") {
      CtlFile f{space, "", 0, 0, 0};
      // A truncated entry is dropped, and the files read before it are still returned.
      if (!text(f.path) || !raw(f.size) || !raw(f.max_size) || !raw(f.step) || !text(item)) return files;
      files.push_back(f);
    }
  }
  return files;
}

RDBC* start_and_login(SqlServer& s) {
  if (!s.start()) {
    ADD_FAILURE() << "the server did not start:\n" << s.log();
    return nullptr;
  }
  RDBC* c = s.login();
  if (!c) ADD_FAILURE() << "no session on the server";
  return c;
}

bool ok(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  EXPECT_TRUE(o.ok) << sql << ": " << o.error;
  return o.ok;
}

std::vector<std::vector<std::string>> rows(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  EXPECT_TRUE(o.ok) << sql << ": " << o.error;
  return o.rows;
}

int64_t count_of(RDBC* c, const std::string& sql) {
  auto r = rows(c, sql);
  // Gives -1 when there is no first cell, while a cell that does not start with a number gives 0.
  return !r.empty() && !r[0].empty() ? atoll(r[0][0].c_str()) : -1;
}

}  // namespace sqltest

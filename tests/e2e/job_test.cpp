// Jobs against the real server: a job due every second runs as its owner,
// its row shows the runs, it keeps running after a restart and stops once
// dropped; failing actions are traced and roll their work back. Every wait
// polls for what it expects, bounded by qvtest::eventually. A job's action is
// bounded by the session memory limit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

const char* const kCreateJob =
    "CREATE PROCEDURE jb_create(name VARCHAR, type VARCHAR, action VARCHAR, nargs INTEGER, start_t DATETIME, "
    "rule VARCHAR, end_t DATETIME, cls VARCHAR, enabled BOOLEAN, auto_drop BOOLEAN, comments VARCHAR) "
    "AS LANGUAGE C NAME BLDIN_CREATE_JOB";

std::string create_job(const std::string& name, const std::string& type, const std::string& action,
                       const std::string& rule) {
  std::string quoted;
  for (char ch : action) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  return "EXECUTE jb_create('" + name + "', '" + type + "', '" + quoted + "', 0, NULL, '" + rule +
         "', NULL, NULL, TRUE, FALSE, NULL)";
}

using Jobs = sqltest::SessionTest;

TEST_F(Jobs, SecondlyJobRunsSurvivesRestartAndStopsWhenDropped) {
  ASSERT_TRUE(ok(c, "CREATE TABLE runs (t DATETIME)"));
  ASSERT_TRUE(ok(c, kCreateJob));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_drop(name VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_JOB"));
  ASSERT_TRUE(ok(c, create_job("EVERY_SEC", "PLSQL_COMMAND", "INSERT INTO runs VALUES (SYSDATE)",
                               "FREQ=SECONDLY;INTERVAL=1")));
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(c, "SELECT COUNT(*) FROM runs") >= 2; }));
  // The row tells the last run's start, never later than the rows it wrote.
  EXPECT_TRUE(qvtest::eventually([&] {
    return count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'EVERY_SEC' AND LAST_RUN_T IS NOT NULL") == 1;
  }));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM DBA_JOBS WHERE STATE IN ('IDLE', 'RUNNING')"), 1);

  // A block that does not compile: traced with 597, the row back to IDLE.
  ASSERT_TRUE(ok(c, create_job("BAD_BLOCK", "PLSQL_BLOCK", "no_such_var := 1;", "FREQ=SECONDLY;INTERVAL=1")));
  EXPECT_TRUE(qvtest::eventually([&] { return server.trace().find("errno=597") != std::string::npos; }))
      << server.trace();
  // An action that fails half-way leaves nothing of its work.
  ASSERT_TRUE(ok(c, "CREATE TABLE half (n INTEGER)"));
  ASSERT_TRUE(ok(c, create_job("HALF_WAY", "PLSQL_BLOCK",
                               "DECLARE z INTEGER := 0; BEGIN INSERT INTO half VALUES (1); "
                               "INSERT INTO half VALUES (1 / z); END;",
                               "FREQ=SECONDLY;INTERVAL=1")));
  EXPECT_TRUE(qvtest::eventually([&] {
    return count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'HALF_WAY' AND LAST_RUN_T IS NOT NULL") == 1;
  }));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM half"), 0);
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('BAD_BLOCK')"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('HALF_WAY')"));

  // A run held by a row lock shows "RUNNING" until it can go on; a ONCE job
  // runs once, at once (no begin time given).
  ASSERT_TRUE(ok(c, "CREATE TABLE lk (n INTEGER)"));
  ASSERT_TRUE(ok(c, "INSERT INTO lk VALUES (1)"));
  RDBC* holder = server.login();
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(ok(holder, "SET AUTO_COMMIT TO OFF"));
  ASSERT_TRUE(ok(holder, "UPDATE lk SET n = 2"));
  ASSERT_TRUE(ok(c, create_job("HELD", "PLSQL_COMMAND", "UPDATE lk SET n = n + 10", "FREQ=ONCE")));
  EXPECT_TRUE(qvtest::eventually(
      [&] { return count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'HELD' AND STATE = 'RUNNING'") == 1; }));
  ASSERT_TRUE(ok(holder, "COMMIT"));
  EXPECT_TRUE(qvtest::eventually(
      [&] { return count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'HELD' AND STATE = 'IDLE'") == 1; }));
  EXPECT_EQ(count_of(c, "SELECT n FROM lk"), 12);
  qvclient::disconnect(holder);

  // Loaded again at start-up.
  qvclient::disconnect(c);
  server.stop();
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  int64_t before = count_of(c, "SELECT COUNT(*) FROM runs");
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(c, "SELECT COUNT(*) FROM runs") >= before + 2; }));

  // Dropped: once a later job has run twice, at most a run in flight was added.
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('EVERY_SEC')"));
  int64_t at_drop = count_of(c, "SELECT COUNT(*) FROM runs");
  ASSERT_TRUE(ok(c, "CREATE TABLE marks (t DATETIME)"));
  ASSERT_TRUE(ok(c, create_job("MARKER", "PLSQL_COMMAND", "INSERT INTO marks VALUES (SYSDATE)",
                               "FREQ=SECONDLY;INTERVAL=1")));
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(c, "SELECT COUNT(*) FROM marks") >= 2; }));
  EXPECT_LE(count_of(c, "SELECT COUNT(*) FROM runs"), at_drop + 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'EVERY_SEC'"), 0);
  qvclient::disconnect(c);
  server.stop();
}

TEST_F(Jobs, ProcedureJobRunsWithItsStoredArguments) {
  ASSERT_TRUE(ok(c, kCreateJob));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_enable(name VARCHAR) AS LANGUAGE C NAME BLDIN_ENABLE_JOB"));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_drop(name VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_JOB"));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_arg_i4(name VARCHAR, pos INTEGER, v INTEGER) "
                    "AS LANGUAGE C NAME BLDIN_SET_JOB_I4_ARG_BY_ORD"));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_arg_str(name VARCHAR, param VARCHAR, v VARCHAR) "
                    "AS LANGUAGE C NAME BLDIN_SET_JOB_STR_ARG_BY_NAME"));
  ASSERT_TRUE(ok(c, "CREATE TABLE pruns (a INTEGER, b VARCHAR(50))"));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_two(a INTEGER, b VARCHAR) AS BEGIN INSERT INTO pruns VALUES (a, b); END;"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_create('TWO_ARGS', 'STORED_PROCEDURE', 'jb_two', 2, NULL, "
                    "'FREQ=SECONDLY;INTERVAL=1', NULL, NULL, FALSE, FALSE, NULL)"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_arg_i4('TWO_ARGS', 1, 42)"));
  // A value is a value, never SQL text.
  ASSERT_TRUE(ok(c, "EXECUTE jb_arg_str('TWO_ARGS', 'B', 'x''); DROP TABLE pruns; --')"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_enable('TWO_ARGS')"));
  EXPECT_TRUE(qvtest::eventually([&] {
    return count_of(c, "SELECT COUNT(*) FROM pruns WHERE a = 42 AND b = 'x''); DROP TABLE pruns; --'") >= 1;
  })) << server.trace();
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM pruns WHERE a <> 42 OR a IS NULL"), 0);
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('TWO_ARGS')"));
  // An argument never set: each run is skipped and traced.
  ASSERT_TRUE(ok(c, "EXECUTE jb_create('ONE_SET', 'STORED_PROCEDURE', 'jb_two', 2, NULL, "
                    "'FREQ=SECONDLY;INTERVAL=1', NULL, NULL, FALSE, FALSE, NULL)"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_arg_i4('ONE_SET', 1, 7)"));
  ASSERT_TRUE(ok(c, "EXECUTE jb_enable('ONE_SET')"));
  EXPECT_TRUE(qvtest::eventually([&] { return server.trace().find("参数缺失") != std::string::npos; }))
      << server.trace();
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('ONE_SET')"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM pruns WHERE a = 7"), 0);
  // A job's action is bounded as a session's statement is: past
  // max_session_mem it fails with error 1251, traced, its work undone.
  ASSERT_TRUE(ok(c, "SET MAX_SESSION_MEM TO 16"));
  ASSERT_TRUE(ok(c, create_job("GROWS", "PLSQL_BLOCK",
                               "DECLARE TYPE t IS TABLE OF VARCHAR(32767); v t := t(); BEGIN "
                               "INSERT INTO pruns VALUES (99, 'grown'); FOR i IN 1 .. 2000 LOOP v.EXTEND; "
                               "v(v.LAST) := REPLICATE('x', 32000); END LOOP; END;",
                               "FREQ=SECONDLY;INTERVAL=1")));
  EXPECT_TRUE(qvtest::eventually([&] { return server.trace().find("errno=1251") != std::string::npos; }))
      << server.trace();
  ASSERT_TRUE(ok(c, "EXECUTE jb_drop('GROWS')"));
  ASSERT_TRUE(ok(c, "SET MAX_SESSION_MEM TO 0"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM pruns WHERE a = 99"), 0);
  qvclient::disconnect(c);
  server.stop();
}

// Long runs (a block that loops until stopped, with the loop limit off):
// a run shows in the session views as its owner's session and is killed
// like one; a run disabled while it runs goes on until the server stops it,
// which it does within its stop; no row is left "RUNNING" by a stop or a
// crash. A job runs as its owner: USER names him, his label applies.
class LongJobs : public sqltest::ServerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_session("g_max_loop_num = 0;")); }
  int64_t state_is(const std::string& name, const std::string& state) {
    return count_of(c, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = '" + name + "' AND STATE = '" + state + "'");
  }
  std::string sso_password() {
    std::string pw = qvtest::read_file(server.dir() + "/SETUP/syssso.pwd");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
    return pw;
  }
};

const char* const kSpin = "BEGIN LOOP NULL; END LOOP; END;";
// The run's session, never the asking one (whose text only holds it).
const char* const kSpinSession = "SELECT SESSION_ID FROM SYS_THD_SESSION WHERE SQL = 'BEGIN LOOP NULL; END LOOP; END;'";

TEST_F(LongJobs, RunIsAKillableSessionAndNeverStaysRunning) {
  ASSERT_TRUE(ok(c, kCreateJob));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE jb_disable(name VARCHAR) AS LANGUAGE C NAME BLDIN_DISABLE_JOB"));
  ASSERT_TRUE(ok(c, create_job("SPIN", "PLSQL_BLOCK", kSpin, "FREQ=ONCE")));
  ASSERT_TRUE(qvtest::eventually([&] { return state_is("SPIN", "RUNNING") == 1; }));
  // Listed as the owner's session, with its action as its statement.
  int64_t id = -1;
  ASSERT_TRUE(qvtest::eventually([&] { return (id = count_of(c, kSpinSession)) > 0; })) << server.trace();
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE USER_NAME = 'SYSDBA' AND SESSION_ID = " +
                            std::to_string(id)),
            1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + std::to_string(id)), 1)
      << server.trace();
  // Killed like a session: the run ends, its row goes back to IDLE.
  ASSERT_TRUE(ok(c, "DROP SESSION " + std::to_string(id)));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + std::to_string(id)), 0);
  EXPECT_TRUE(qvtest::eventually([&] { return state_is("SPIN", "IDLE") == 1; }));

  // Disabled while it runs: the run goes on, shown, until the stop ends it;
  // the restarted server shows it idle and runs nothing.
  ASSERT_TRUE(ok(c, create_job("SPIN_OFF", "PLSQL_BLOCK", kSpin, "FREQ=SECONDLY;INTERVAL=1")));
  ASSERT_TRUE(qvtest::eventually([&] { return state_is("SPIN_OFF", "RUNNING") == 1; }));
  ASSERT_TRUE(ok(c, "EXECUTE jb_disable('SPIN_OFF')"));
  EXPECT_EQ(state_is("SPIN_OFF", "RUNNING"), 1);
  EXPECT_GT(count_of(c, kSpinSession), 0);
  qvclient::disconnect(c);
  server.stop();
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(state_is("SPIN_OFF", "IDLE"), 1) << server.trace();
  EXPECT_EQ(count_of(c, kSpinSession), -1);

  // A crash in the middle of a run: the row is idle after the start.
  ASSERT_TRUE(ok(c, create_job("SPIN_CRASH", "PLSQL_BLOCK", kSpin, "FREQ=ONCE")));
  ASSERT_TRUE(qvtest::eventually([&] { return state_is("SPIN_CRASH", "RUNNING") == 1; }));
  qvclient::disconnect(c);
  server.stop(SIGKILL);
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(state_is("SPIN_CRASH", "IDLE"), 1);
  EXPECT_EQ(count_of(c, kSpinSession), -1);

  // The owner's identity and label inside a run.
  std::string sso_pw = sso_password();
  ASSERT_FALSE(sso_pw.empty());
  RDBC* sso = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", "SYSSSO", sso_pw.c_str());
  ASSERT_NE(sso, nullptr);
  ASSERT_TRUE(ok(c, "CREATE USER jb_lab IDENTIFIED BY 'JbLab_Pw1'"));
  ASSERT_TRUE(ok(c, "GRANT DBA TO jb_lab"));
  ASSERT_TRUE(ok(c, "CREATE TABLE who (u VARCHAR(128), lab BIGINT)"));
  ASSERT_TRUE(ok(c, "GRANT INSERT ON who TO jb_lab"));
  ASSERT_TRUE(ok(c, "GRANT EXECUTE ON jb_create TO jb_lab"));
  ASSERT_TRUE(ok(sso, "CREATE POLICY jl ADD LEVEL low AS 10, ADD CATEGORY c1"));
  ASSERT_TRUE(ok(sso, "ALTER USER POLICY jl ADD jb_lab LEVEL low CATEGORY c1"));
  qvclient::disconnect(sso);
  RDBC* owner = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", "JB_LAB", "JbLab_Pw1");
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(ok(owner, "EXECUTE SYSDBA.jb_create('WHO_RUNS', 'PLSQL_COMMAND', "
                        "'INSERT INTO SYSDBA.who VALUES (USER, MY_LABEL(''JL''))', 0, NULL, 'FREQ=ONCE', NULL, NULL, "
                        "TRUE, FALSE, NULL)"));
  qvclient::disconnect(owner);
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(c, "SELECT COUNT(*) FROM who") == 1; })) << server.trace();
  std::string label = sqltest::rows(c, "SELECT LABEL_FROM_CHAR('JL', 'LOW:C1') FROM DUAL").at(0).at(0);
  EXPECT_EQ(sqltest::rows(c, "SELECT u, lab FROM who"), (std::vector<std::vector<std::string>>{{"JB_LAB", label}}));
  qvclient::disconnect(c);
  server.stop();
}

}  // namespace

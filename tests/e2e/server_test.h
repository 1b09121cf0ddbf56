// Fixtures of the cases that talk to real servers: the runtime and the
// character sets up, a thread context of the case's own (the client keeps
// its replies there) and, for most, a server of the case's own with a
// session on it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/sql_server.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"

namespace sqltest {

// Brings the runtime and the character sets up before the members after it.
struct RuntimeUp {
  RuntimeUp() {
    qvtest::start_runtime();
    init_charsets();
  }
};

// A case that starts its servers itself.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeUp runtime_;
  qvtest::ThdScope scope_;
};

// A case with a server of its own, started by the case (start_session), so
// that it may set the server up first.
class ServerTest : public RuntimeTest {
 protected:
  // Adds `ini` (lines "name = value;") to the server's qova.ini, starts it
  // and logs in as c; the case fails, with the server's output, when either
  // fails.
  void start_session(const std::string& ini = "") {
    if (!ini.empty()) std::ofstream(server.dir() + "/SETUP/qova.ini", std::ios::app) << ini;
    c = start_and_login(server);
    ASSERT_NE(c, nullptr);
  }

  SqlServer server;
  RDBC* c = nullptr;  // the case disconnects it
};

// A case that begins with its server running and a session c on it.
class SessionTest : public ServerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_session()); }
};

// A case with two servers of its own, `remote` and `local`, and a session
// on each.
class RemoteLocalTest : public RuntimeTest {
 protected:
  void SetUp() override {
    r = start_and_login(remote);
    ASSERT_NE(r, nullptr);
    l = start_and_login(local);
    ASSERT_NE(l, nullptr);
  }

  SqlServer remote, local;
  RDBC* r = nullptr;  // on remote; the case disconnects both
  RDBC* l = nullptr;  // on local
};

// Cases that share one server, started before a suite's first case and
// stopped after its last, with the runtime up and a thread context kept as
// long (the client keeps its replies there).
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_shared()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete scope;
    scope = nullptr;
  }
  // Starts the suite's server after adding `ini` to its qova.ini.
  static void start_shared(const std::string& ini = "") {
    qvtest::start_runtime();
    init_charsets();
    scope = new qvtest::ThdScope;
    server = new SqlServer;
    if (!ini.empty()) std::ofstream(server->dir() + "/SETUP/qova.ini", std::ios::app) << ini;
    ASSERT_TRUE(server->start()) << server->log();
  }

  static inline SqlServer* server = nullptr;
  static inline qvtest::ThdScope* scope = nullptr;
};

// The same, each case with a session of its own on the shared server.
class SharedSessionTest : public SharedServerTest {
 protected:
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    conn = server->login();
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    if (conn) qvclient::disconnect(conn);
  }

  RDBC* conn = nullptr;
};

}  // namespace sqltest

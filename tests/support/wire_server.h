// A test fixture owning a real server on a private directory and port, with
// the helpers the wire-level tests share: log in as SYSDBA, run a statement,
// read a reply's tags and error text.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"

namespace qvtest {

constexpr int kServerTimeoutMs = kServerStartMs;

class WireServerTest : public testing::Test {
 protected:
  explicit WireServerTest(const char* password) : password_(password) {}

  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // Starts the server (again, after stop) and waits until it listens.
  void start();
  // SIGTERM (a clean stop) or another signal, and waits for the process.
  void stop(int sig = 15);
  // Logs in as SYSDBA on database SYSTEM; fails the test when refused.
  void login(WireClient& c) const;
  static std::vector<WireMsg> run(const WireClient& c, const std::string& sql);
  // The rows of a query over INTEGER columns, each as "v1|v2|...", sorted;
  // fails the test when the query fails.
  static std::vector<std::string> sorted_int_rows(const WireClient& c, const std::string& sql);

  TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;

 private:
  const char* password_;
  int starts_ = 0;
};

// The tags of a reply, e.g. "ARK", an error shown as "E(text)".
std::string tags(const std::vector<WireMsg>& m);
// The first error's text; "" without one.
std::string error_text(const std::vector<WireMsg>& m);
// An INTEGER value as sent (four bytes, high first) as text; NULL as "NULL".
std::string int_text(const std::optional<std::string>& v);

}  // namespace qvtest

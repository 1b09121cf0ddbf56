// Clients of the real server over loopback: the listening message, a login
// and a request answered "K", refusals of wrong passwords, malformed login
// chunks, the ban of an address after repeated failed logins while another
// address still logs in, and the refusal of a connection past the limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_client.h"
#include "net/wire_msg.h"

namespace {

using qvtest::TempDir;

constexpr int kTimeout = qvtest::kServerStartMs;
const char* kPassword = "Adm1n-test-pw";

using qvtest::be32;
using qvtest::login_text;
using qvtest::refusal;
using qvtest::request;
using Client = qvtest::WireClient;

constexpr int kFullClients = 1100;  // past any session limit of the select form

// Raises the open-file limit (inherited by the server) so that both ends of
// kFullClients connections fit; false when the hard limit is too low.
bool room_for_files() {
  const rlim_t need = 3 * kFullClients;
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= need) return true;
  if (rl.rlim_max < need) return false;
  rl.rlim_cur = need;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

class ListenTest : public testing::Test {
 protected:
  TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;

  bool many_files = false;

  void SetUp() override {
    many_files = room_for_files();
    std::string prog = qvtest::program_path_in(dir.path());
    std::ofstream(dir / "SETUP/qova.ini", std::ios::app)
        << "conn_fail_cnt = 2;\nnio_timeout = 20;\n";
    qvtest::use_sysdba_password(kPassword);
    port = qvtest::listen_port_in(dir.path());
    out = dir / "out.txt";
    pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "Listening at port", 1, kTimeout)) << qvtest::read_file(out);
  }
  void TearDown() override {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n"
                                                                               << qvtest::read_file(out);
    // The password never reaches the output or the logs.
    EXPECT_EQ(qvtest::read_file(out).find(kPassword), std::string::npos);
  }
};

TEST_F(ListenTest, LoginRequestAndRefusals) {
  EXPECT_NE(qvtest::read_file(out).find("Listening at port " + std::to_string(port) + " ... \r\n"), std::string::npos);
  {
    Client c(port);
    ASSERT_GE(c.fd, 0);
    c.put(login_text(kPassword));
    ASSERT_EQ(c.get(1), "K");
    c.put(".." + request("BEGIN"));
    EXPECT_EQ(c.get(1), "K");
    c.put(request("COMMIT"));
    EXPECT_EQ(c.get(1), "K");
    // One output INTEGER parameter comes back as "P" before the "K".
    std::string out_int = be32(1) + std::string("\0\0\0\2\0\5", 6) + be32(4) + be32(7);
    c.put(request("COMMIT", out_int));
    EXPECT_EQ(c.get(14), "P" + be32(0) + be32(5) + be32(4) + be32(7) + "K");
    c.put(request("COMMIT", be32(0x80000001)));  // a malformed block: closed without a reply
    EXPECT_EQ(c.rest(), "");
  }
  {
    Client c(port);
    c.put(login_text(kPassword));
    ASSERT_EQ(c.get(1), "K");
    c.put("..");  // keep-alive bytes only: still idle
    c.put(request("COMMIT"));
    EXPECT_EQ(c.get(1), "K");
    c.put("X");  // not a request: dropped
    EXPECT_EQ(c.rest(), "");
  }
  struct Row {
    const char* what;
    std::string chunk;
    std::string reply;
  };
  const Row rows[] = {
      {"wrong password", login_text("not-it"), refusal("Illegal user.")},
      {"unknown database", "LOGIN DATABASE=NODB USER=SYSDBA PASSWORD=x", refusal("Cann't open database:NODB")},
      {"no password", "LOGIN DATABASE=SYSTEM USER=SYSDBA", ""},
      {"first word", "SIGNIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=x", ""},
      {"1024 bytes", "LOGIN USER=SYSDBA PASSWORD=" + std::string(1024 - 27, 'x'), ""},
  };
  for (const Row& r : rows) {
    // A wrong password counts for the ban: each case from its own address.
    static int host = 10;
    std::string from = "127.0.0." + std::to_string(host++);
    Client c(port, from.c_str());
    ASSERT_GE(c.fd, 0) << r.what;
    c.put(r.chunk);
    EXPECT_EQ(c.rest(), r.reply) << r.what;
  }
}

TEST_F(ListenTest, AddressWithFailedLoginsIsShutOut) {
  for (int i = 0; i < 2; ++i) {
    Client c(port, "127.0.0.2");
    c.put(login_text("bad-guess"));
    EXPECT_EQ(c.rest(), refusal("Illegal user.")) << i;
  }
  {
    Client c(port, "127.0.0.2");  // refused with its reason, even with the right password
    c.put(login_text(kPassword));
    EXPECT_EQ(c.rest(), refusal("Address banned after failed logins."));
  }
  // Written to EVENT.LOG as every refused login is.
  EXPECT_TRUE(qvtest::eventually([&] {
    return qvtest::read_file(dir / "QVLOG/EVENT.LOG").find("Address banned after failed logins (127.0.0.2)") !=
           std::string::npos;
  })) << qvtest::read_file(dir / "QVLOG/EVENT.LOG");
  Client ok(port, "127.0.0.1");
  ok.put(login_text(kPassword));
  EXPECT_EQ(ok.get(1), "K");
}

// Connections that never log in fill the sessions: the one past the limit is
// refused, and the server still serves a login once they are gone.
TEST_F(ListenTest, ConnectionPastTheLimitIsRefused) {
  if (!many_files) GTEST_SKIP() << "open-file limit too low";
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kFullClients; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_GE(clients.back()->fd, 0) << i;
  }
  // Accepts go in connection order: the last one comes past the limit.
  EXPECT_EQ(clients.back()->rest(), refusal("Connect exceeding"));
  clients.clear();
  // The listener drops the closed ones as it reads their end.
  EXPECT_TRUE(qvtest::eventually([&] {
    Client c(port);
    c.put(login_text(kPassword));
    return c.get(1) == "K";
  }));
}

// Clients that send the head of a request and then nothing hold no worker:
// with far more of them than the pool has workers (and than it can grow to
// in the probe's wait), another session's requests are answered while every
// half-sender still holds its connection; each half-sent request is answered
// once its rest comes, and one never finished ends with its connection.
TEST_F(ListenTest, HalfSentRequestsHoldNoWorker) {
  constexpr int kHalf = 60;
  // A 100-byte statement: its first four bytes now, the rest later.
  std::string sql = "COMMIT";
  sql.resize(100, ' ');
  const std::string whole = request(sql);
  const size_t head = 1 + 4 + 4;  // "?", the length, four bytes of text
  std::vector<std::unique_ptr<Client>> half;
  for (int i = 0; i < kHalf; ++i) {
    // The one left unfinished waits past the server's 20 s network time-out.
    half.push_back(std::make_unique<Client>(port, "127.0.0.1", i == 0 ? 90 : 20));
    ASSERT_GE(half.back()->fd, 0) << i;
    half.back()->put(login_text(kPassword));
    ASSERT_EQ(half.back()->get(1), "K") << i;
  }
  for (auto& c : half) c->put(whole.substr(0, head));
  {
    // Long enough for a worker to come free, far too short for the pool to
    // grow past the half-senders.
    Client probe(port, "127.0.0.1", 8);
    probe.put(login_text(kPassword));
    ASSERT_EQ(probe.get(1), "K");
    for (const char* q : {"SELECT 1", "SELECT 2", "COMMIT"}) {
      probe.put(request(q));
      std::vector<WireMsg> reply = qvtest::read_reply(probe);
      ASSERT_FALSE(reply.empty()) << q;
      EXPECT_EQ(reply.back().tag, 'K') << q;
      for (const WireMsg& m : reply) EXPECT_NE(m.tag, 'E') << q << ": " << m.text;
    }
  }
  // Every half-sender is still connected and unanswered.
  for (int i = 0; i < kHalf; ++i) {
    char b;
    ssize_t r = ::recv(half[i]->fd, &b, 1, MSG_DONTWAIT);
    EXPECT_TRUE(r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << i << " got " << r;
  }
  // The rest comes, in two pieces for some: each request is answered.
  for (int i = 1; i < kHalf; ++i) {
    if (i % 2) {
      half[i]->put(whole.substr(head, 50));
      half[i]->put(whole.substr(head + 50));
    } else {
      half[i]->put(whole.substr(head));
    }
  }
  for (int i = 1; i < kHalf; ++i) EXPECT_EQ(half[i]->get(1), "K") << i;
  // The one never finished is ended after the network time-out.
  EXPECT_EQ(half[0]->rest(), "");
  EXPECT_NE(qvtest::read_file(dir / "QVLOG/TRACE.LOG").find("Request not completed in time"), std::string::npos);
}

}  // namespace

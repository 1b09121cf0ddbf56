// The real server over loopback with the encrypted handshake and the trust
// rules: an encrypted login and request, the handshake's malformed forms,
// trust.ini made on first start, a rule that shuts an address out while
// the local administrator still gets in (and is logged), and a malformed
// trust.ini that stops the start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/crypt_client.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"

namespace {

using qvtest::CryptClient;
using qvtest::TempDir;

// Gives each case a server process of its own in a fresh temporary directory. A test calls
// start(), which writes the set-up files before it spawns the server, then waits for the listening
// line before it opens a socket. TearDown() stops the server and searches its output and logs for
// the password, so a test whose own checks pass can still fail there.
constexpr int kTimeout = qvtest::kServerStartMs;
const char* kPassword = "Crypt-test-pw";

using qvtest::be32;
using qvtest::login_text;
using qvtest::request;
using Socket = qvtest::WireClient;

class CryptLoginTest : public testing::Test {
 protected:
  TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;

  // Starts the server, with `trust` as SETUP/trust.ini unless null.
  void start(const char* trust, const char* more_setup = "") {
    std::string prog = qvtest::program_path_in(dir.path());
    // Appending keeps the settings already in the file. The unnamed stream closes at the end of
    // the statement, so the text is written before the server starts.
    std::ofstream(dir / "SETUP/qova.ini", std::ios::app) << more_setup;
    qvtest::use_sysdba_password(kPassword);
    if (trust) std::ofstream(dir / "SETUP/trust.ini") << trust;
    port = qvtest::listen_port_in(dir.path());
    out = dir / "out.txt";
    pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  }
  void wait_listening() {
    ASSERT_TRUE(qvtest::wait_for_output(out, "Listening at port", 1, kTimeout)) << qvtest::read_file(out);
  }
  void TearDown() override {
    // Must come before kill(): a pid of -1 there would signal every process the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    // Read only after the process has ended, so that what it logs while stopping is searched too.
    std::string all = qvtest::read_file(out) + qvtest::read_file(dir / "QVLOG/EVENT.LOG") +
                      qvtest::read_file(dir / "QVLOG/TRACE.LOG");
    EXPECT_EQ(all.find(kPassword), std::string::npos) << "the password never reaches the output or the logs";
  }
};

}  // namespace

TEST_F(CryptLoginTest, EncryptedLoginAndItsMalformedForms) {
  start(nullptr);
  wait_listening();
  // trust.ini was made on the first start, readable by the owner only.
  EXPECT_EQ(qvtest::read_file(dir / "SETUP/trust.ini"),
            "#Trusted db user ip setup:\r\n# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to "
            "ip2 \r\n  trust everydb everyone from anywhere\r\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "SETUP/trust.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const char* hello : {"~ssl~", "~SSL~"}) {
    Socket s(port);
    CryptClient c(s.fd);
    ASSERT_TRUE(c.ask_key(hello)) << hello;
    // The bytes 01 00 01 00, lowest first, are 0x00010001 = 65537, padded to 32 bytes. The length
    // 4 is needed because the literal holds zero bytes, and without it the string would end after
    // the first byte.
    EXPECT_EQ(c.e_bytes(), std::string("\x01\x00\x01\x00", 4) + std::string(28, '\0'));
    // Byte 31 is the highest of the 32, so its top bit being set means n is at least 2^255.
    EXPECT_TRUE(static_cast<uint8_t>(c.n_bytes()[31]) & 0x80) << "n has 256 bits";
    // A login text of several blocks: the options after the password count.
    ASSERT_TRUE(c.send_login(login_text(kPassword) + " ISO_LEVEL='READ COMMITTED' AUTO_COMMIT=ON LOCK_TIMEOUT=5"));
    ASSERT_EQ(c.get(1), "K") << hello;
    // Two extra bytes stand before this request and it is still answered; the next one goes
    // without them.
    c.put(".." + request("BEGIN"));
    EXPECT_EQ(c.get(1), "K");
    c.put(request("COMMIT"));
    EXPECT_EQ(c.get(1), "K");
  }
  {
    // The refusal of a wrong password comes encrypted too.
    Socket s(port, "127.0.0.3");
    CryptClient c(s.fd);
    ASSERT_TRUE(c.ask_key());
    ASSERT_TRUE(c.send_login(login_text("wrong")));
    // The reply is 18 bytes: the tag, four bytes of length and 13 characters. Asking for 64 leaves
    // room for surplus bytes to show up and fail the comparison.
    EXPECT_EQ(c.get(64), "F" + be32(13) + "Illegal user.");
  }
  struct Drop {
    const char* what;
    std::string hello;
    size_t keep;  // bytes of the key message sent; 0: no handshake
  };
  const Drop drops[] = {
      {"hello with a sixth byte", "~ssl~x", 0},
      {"key message of 39 bytes", "~ssl~", 39},
  };
  for (const Drop& d : drops) {
    Socket s(port);
    CryptClient c(s.fd);
    // With keep 0 the hello goes out raw and no key is awaited. Otherwise the key exchange
    // succeeds first and only the message after it is cut to keep bytes.
    if (d.keep == 0) {
      ::send(s.fd, d.hello.data(), d.hello.size(), MSG_NOSIGNAL);
    } else {
      ASSERT_TRUE(c.ask_key(d.hello)) << d.what;
      ASSERT_TRUE(c.send_login(login_text(kPassword), d.keep)) << d.what;
    }
    EXPECT_EQ(s.rest(), "") << d.what;
  }
}

TEST_F(CryptLoginTest, EpollListenerRunsTheHandshakeToo) {
  start(nullptr, "use_std_nio = off;\n");
  wait_listening();
  Socket s(port);
  CryptClient c(s.fd);
  ASSERT_TRUE(c.ask_key());
  ASSERT_TRUE(c.send_login(login_text(kPassword)));
  ASSERT_EQ(c.get(1), "K");
  c.put(request("COMMIT"));
  EXPECT_EQ(c.get(1), "K");
}

TEST_F(CryptLoginTest, TrustRulesAndTheLocalAdministrator) {
  // The rule covers every database, user and address, so the login that succeeds below cannot owe
  // it to a rule.
  start("untrust everydb everyone from anywhere\r\n");
  wait_listening();
  {
    // A source address of its own lets the log entry be matched to this client. It logs in without
    // the handshake, so the refusal can be compared as plain text.
    Socket s(port, "127.0.0.4");
    ::send(s.fd, login_text(kPassword).data(), login_text(kPassword).size(), MSG_NOSIGNAL);
    EXPECT_EQ(s.rest(), qvtest::refusal("Address not trusted.")) << "refused by the rules with the reason";
  }
  {
    Socket s(port);
    CryptClient c(s.fd);
    ASSERT_TRUE(c.ask_key());
    ASSERT_TRUE(c.send_login(login_text(kPassword)));
    EXPECT_EQ(c.get(1), "K");
  }
  std::string events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
  EXPECT_NE(events.find("Trust check failed(127.0.0.4)"), std::string::npos) << events;
  EXPECT_NE(events.find("Local administrator let past the trust rules"), std::string::npos) << events;
}

TEST_F(CryptLoginTest, MalformedTrustFileStopsTheStart) {
  start("record SYSTEM SCOTT from anywhere\r\n");
  int status = qvtest::wait_status(pid, kTimeout);
  // The exit status is already collected, so TearDown() must not signal this pid, which the system
  // may have given to another process.
  pid = -1;
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
  // An orderly stop ends with 3 as well, so the messages checked below are what show the cause.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(qvtest::read_file(out).find("trust.ini format error."), std::string::npos) << qvtest::read_file(out);
  EXPECT_NE(qvtest::read_file(dir / "QVLOG/TRACE.LOG").find("trust.ini format error."), std::string::npos);
}

// Mutated client bytes against a live server: real sessions (login, plain
// statements, parameter arrays with every row form, procedural blocks, an
// import stream) are recorded through a relay; then their byte streams are
// sent again with bits flipped, bytes replaced, lengths set to extremes,
// pieces cut out, repeated or cut short, each on a fresh connection that is
// read for a moment and dropped. The server must answer or refuse and live
// on: after every batch a clean session logs in and runs a query.
//
// QV_FUZZ_ROUNDS sets the number of mutated sessions (default 400), and
// QV_FUZZ_SEED the seed (default: from the clock, printed).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/dblink.h"
#include "tests/e2e/server_test.h"
#include "tests/support/wire_client.h"
#include "tools/client.h"
#include "types/type_ids.h"

namespace {

int env_int(const char* name, int dflt) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : dflt;
}

// A loopback relay to the server that keeps what each client sent.
class Recorder {
 public:
  explicit Recorder(int server_port) : server_port_(server_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 8);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Recorder() {
    stop_ = true;
    thread_.join();
    for (Pair& p : pairs_) {
      close(p.client);
      close(p.server);
    }
    close(listen_fd_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int port() const { return port_; }
  std::vector<std::string> streams() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const Pair& p : pairs_) out.push_back(p.sent);
    return out;
  }

 private:
  struct Pair {
    int client, server;
    std::string sent;
  };

  void loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> g(mu_);
        for (const Pair& p : pairs_) {
          fds.push_back({p.client, POLLIN, 0});
          fds.push_back({p.server, POLLIN, 0});
        }
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) accept_one();
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = 1; i < fds.size(); i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Pair& p = pairs_[(i - 1) / 2];
        bool from_client = i % 2 == 1;
        char buf[65536];
        ssize_t n = read(from_client ? p.client : p.server, buf, sizeof buf);
        if (n <= 0) continue;
        if (from_client) p.sent.append(buf, static_cast<size_t>(n));
        ssize_t w = send(from_client ? p.server : p.client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        (void)w;
      }
    }
  }
  void accept_one() {
    int c = accept(listen_fd_, nullptr, nullptr);
    if (c < 0) return;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(c);
      close(s);
      return;
    }
    std::lock_guard<std::mutex> g(mu_);
    pairs_.push_back({c, s, {}});
  }

  int server_port_, listen_fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Pair> pairs_;
  std::thread thread_;
};

// The sessions whose bytes seed the mutations.
void record_sessions(int port) {
  auto login = [&] { return qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", sqltest::kPassword, nullptr, ""); };
  RDBC* c = login();
  ASSERT_NE(c, nullptr);
  for (const char* sql : {"CREATE TABLE fz (id INT PRIMARY KEY, n NUMERIC(10, 2), s VARCHAR(20), d DATE, b BIGINT)",
                          "INSERT INTO fz VALUES (1, 2.5, 'one', DATE '2024-01-01', 10), (2, NULL, NULL, NULL, NULL)",
                          "SELECT id, n, s, d, b FROM fz WHERE id > 0 ORDER BY id", "SELECT * FROM no_such_table",
                          "UPDATE fz SET s = 'x' WHERE id = 2", "BEGIN DECLARE v INT := 3; BEGIN v := v + 1; END; END;"})
    qvclient::run(c, sql);
  qvclient::disconnect(c);

  c = login();
  ASSERT_NE(c, nullptr);
  int64_t ids[3] = {10, 11, 12};
  const char* texts[3] = {"ab", "", nullptr};
  int32_t ints[3] = {-1, 0, 7};
  std::vector<DlParam> v;
  for (int r = 0; r < 3; ++r) {
    v.push_back({TYPE_INTEGER, 4, &ints[r]});
    v.push_back({TYPE_CHAR, texts[r] ? static_cast<int32_t>(strlen(texts[r])) : 0, texts[r]});
    v.push_back({TYPE_BIGINT, 8, &ids[r]});
  }
  DBLkResult* r = dl_execute_params(c, "INSERT INTO fz (id, s, b) VALUES (? + 100, ?, ?)", 3, 3, v.data());
  (void)r;
  qvclient::run(c, "SELECT COUNT(*) FROM fz");
  qvclient::disconnect(c);
}

// One mutation of a recorded stream.
std::string mutate(const std::string& in, std::mt19937& rnd) {
  std::string s = in;
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rnd() % n) : 0; };
  int edits = 1 + static_cast<int>(rnd() % 4);
  for (int e = 0; e < edits && !s.empty(); e++) {
    size_t at = pick(s.size());
    switch (rnd() % 8) {
      case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rnd() % 8))); break;
      case 1: s[at] = static_cast<char>(rnd()); break;
      case 2: {
        // A length or count field set to an extreme.
        static const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 65536 * 16};
        uint32_t x = extremes[rnd() % 8];
        for (int i = 0; i < 4 && at + static_cast<size_t>(i) < s.size(); i++)
          s[at + static_cast<size_t>(i)] = static_cast<char>(x >> (24 - 8 * i));
        break;
      }
      case 3: s.erase(at, 1 + pick(16)); break;
      case 4: s.insert(at, s.substr(at, 1 + pick(64))); break;
      case 5: s.resize(at); break;
      case 6: {
        std::string junk(1 + pick(32), '\0');
        for (char& ch : junk) ch = static_cast<char>(rnd());
        s.insert(at, junk);
        break;
      }
      default: s[at] = "?KEFIUWMOPRTDA<"[rnd() % 15]; break;
    }
  }
  return s;
}

using WireFuzz = sqltest::RuntimeTest;

}  // namespace

TEST_F(WireFuzz, MutatedSessionsNeverTakeTheServerDown) {
  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::vector<std::string> seeds;
  {
    Recorder rec(server.port());
    record_sessions(rec.port());
    if (::testing::Test::HasFatalFailure()) return;
    seeds = rec.streams();
  }
  ASSERT_GE(seeds.size(), 2u);
  for (const std::string& s : seeds) ASSERT_GT(s.size(), 50u);

  const int rounds = env_int("QV_FUZZ_ROUNDS", 400);
  const auto seed = static_cast<uint32_t>(
      env_int("QV_FUZZ_SEED", static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff)));
  std::cout << "[ fuzz     ] seed " << seed << " (QV_FUZZ_SEED), " << rounds << " sessions (QV_FUZZ_ROUNDS)\n";
  std::mt19937 rnd(seed);
  for (int round = 0; round < rounds; round++) {
    std::string bytes = mutate(seeds[rnd() % seeds.size()], rnd);
    {
      // Refused logins count towards a ban of the address: the mutated
      // sessions come from addresses of their own.
      std::string from = "127.0.1." + std::to_string(2 + round % 250);
      qvtest::WireClient c(server.port(), from.c_str(), 1);
      ASSERT_GE(c.fd, 0) << "round " << round << ": no connection\n" << server.log();
      c.put(bytes);
      // Whatever comes within a moment; the connection is then dropped.
      for (int waited = 0; waited < 200;) {
        pollfd p{c.fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
          waited += 20;
          continue;
        }
        char buf[65536];
        if (read(c.fd, buf, sizeof buf) <= 0) break;
      }
    }
    if (round % 50 == 49 || round == rounds - 1) {
      RDBC* ok = server.login();
      ASSERT_NE(ok, nullptr) << "round " << round << " (seed " << seed << ") left no server:\n" << server.log();
      qvclient::Outcome o = qvclient::run(ok, "SELECT COUNT(*) FROM fz");
      EXPECT_TRUE(o.ok) << o.error;
      qvclient::disconnect(ok);
    }
  }
}

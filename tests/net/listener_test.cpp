// Both listener forms in this process over loopback: login replies, a
// refused password counting in the ban list, the refusals while repairing
// and when full, and the stop routine ending the thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/listener.h"
#include "net/session.h"
#include "server/boot.h"
#include "server/config.h"
#include "tests/support/auth_user.h"
#include "tests/support/server_proc.h"
#include "tests/support/trans_env.h"
#include "tests/support/wire_client.h"

namespace {

using qvtest::refusal;

// Connects from `from`, sends the chunk and returns every byte until the
// server closes or 10 s pass; with `first_only` the first byte alone.
std::string exchange(int port, const char* from, const std::string& chunk, bool first_only) {
  qvtest::WireClient c(port, from, 10);
  if (c.fd < 0) return "";
  c.put(chunk);
  return first_only ? c.get(1).substr(0, 1) : c.rest();
}

TEST(Listener, BothFormsLogInRefuseAndBan) {
  ThdScope scope;
  qvtest::CachedDatabase system_db(1, "SYSTEM");
  qvtest::CachedUser admin(1, 1, "SYSDBA", "Lsn-test-pw");
  const std::string good = "LOGIN USER=SYSDBA PASSWORD=Lsn-test-pw";
  const std::string bad = "LOGIN USER=SYSDBA PASSWORD=guess";
  for (bool epoll : {false, true}) {
    SCOPED_TRACE(epoll ? "epoll" : "select");
    clear_forbid_list();
    int port = qvtest::free_port();
    std::thread listener = server_thread([&](ThdScope&) {
      if (epoll)
        tcp_listen_daem1(port);
      else
        tcp_listen_daem(port);
    });
    ASSERT_TRUE(eventually([] { return net_listen_running(); }));
    EXPECT_EQ(exchange(port, "127.0.0.1", good, true), "K");
    EXPECT_EQ(exchange(port, "127.0.0.1", std::string(1100, 'L'), false), "") << "1024 bytes or more";
    for (int i = 0; i < g_conn_fail_cnt; ++i) EXPECT_EQ(exchange(port, "127.0.0.3", bad, false), refusal("Illegal user."));
    EXPECT_EQ(exchange(port, "127.0.0.3", good, false), refusal("Address banned after failed logins.")) << "banned";
    EXPECT_EQ(exchange(port, "127.0.0.1", good, true), "K") << "other addresses log in";
    {
      // Both forms bound a send to a client that stops reading.
      qvtest::WireClient held(port, "127.0.0.1", 10);
      held.put(good);
      ASSERT_EQ(held.get(1), "K");
      timeval tv{};
      socklen_t len = sizeof tv;
      int sock = 0;
      pthread_mutex_lock(&net_mutex);
      for (DLink* l = dbc_list.next; l != &dbc_list && !sock; l = l->next) sock = tcp_of_link(l)->sock;
      pthread_mutex_unlock(&net_mutex);
      ASSERT_GT(sock, 0);
      ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
      EXPECT_EQ(tv.tv_sec, g_nio_timeout);
    }
    stop_net_listen();
    listener.join();
    EXPECT_FALSE(net_listen_running());
    // Sessions left logged in are closed as the shutdown does.
    pthread_mutex_lock(&net_mutex);
    while (dbc_list.next != &dbc_list) {
      TcpDBC* c = tcp_of_link(dbc_list.next);
      c->close(c);
    }
    pthread_mutex_unlock(&net_mutex);
  }
  clear_forbid_list();
}

// Raises the open-file limit so that a test can hold `need` sockets (the
// server ends included); false when the hard limit is too low.
bool room_for_files(rlim_t need) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= need) return true;
  if (rl.rlim_max < need) return false;
  rl.rlim_cur = need;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// A client connecting while the system repairs, and one connecting when the
// sessions are full (the select form also stops at the descriptors its set
// can hold, which loopback pairs in one process reach first), gets "F" and
// the reason, and is closed.
TEST(Listener, BothFormsRefuseWhileRepairingAndWhenFull) {
  constexpr int kClients = TCP_POOL_USERS + 40;
  if (!room_for_files(3 * kClients)) GTEST_SKIP() << "open-file limit too low";
  ThdScope scope;
  for (bool epoll : {false, true}) {
    SCOPED_TRACE(epoll ? "epoll" : "select");
    int port = qvtest::free_port();
    std::thread listener = server_thread([&](ThdScope&) {
      if (epoll)
        tcp_listen_daem1(port);
      else
        tcp_listen_daem(port);
    });
    ASSERT_TRUE(eventually([] { return net_listen_running(); }));
    sys_state = 5;
    EXPECT_EQ(exchange(port, "127.0.0.1", "", false), refusal("System repairing"));
    sys_state = 1;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
      clients.push_back(fd);
    }
    // Accepts go in connection order: the last one comes past the limit.
    timeval tv{20, 0};
    setsockopt(clients.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char b[64];
    for (ssize_t r; (r = recv(clients.back(), b, sizeof b, 0)) > 0;) got.append(b, static_cast<size_t>(r));
    EXPECT_EQ(got, refusal("Connect exceeding"));
    for (int fd : clients) close(fd);
    stop_net_listen();
    listener.join();
    pthread_mutex_lock(&net_mutex);
    while (dbc_list.next != &dbc_list) {
      TcpDBC* c = tcp_of_link(dbc_list.next);
      c->close(c);
    }
    pthread_mutex_unlock(&net_mutex);
  }
}

}  // namespace

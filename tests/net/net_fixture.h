// Connections over a socket pair for the session-layer tests: the server end
// is a pooled TcpDBC, the test holds the client end and reads replies with the
// wire reader.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/session.h"
#include "net/wire_msg.h"
#include "tests/support/trans_env.h"

namespace nettest {

struct Pair {
  TcpDBC* conn = nullptr;
  int client = -1;
  Pair() {
    init_session_mgr();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    conn = create_tcp_dbc(sv[0], 0x0A000005);  // 10.0.0.5
    client = sv[1];
  }
  ~Pair() {
    if (client >= 0) ::close(client);
  }
  void put(const void* p, size_t n) const {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
      ssize_t w = ::send(client, b, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      b += w;
      n -= static_cast<size_t>(w);
    }
  }
  void put(const std::string& s) const { put(s.data(), s.size()); }
  // Bytes the server wrote so far (none when nothing waits).
  std::vector<uint8_t> take() const {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
      ssize_t r = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
};

// A request after its "?": length, text, the terminating byte, an empty
// parameter block.
inline std::string request(const std::string& sql) {
  std::string r;
  uint32_t n = static_cast<uint32_t>(sql.size());
  r += static_cast<char>(n >> 24);
  r += static_cast<char>(n >> 16);
  r += static_cast<char>(n >> 8);
  r += static_cast<char>(n);
  r += sql;
  r += '\0';
  r.append(4, '\0');
  return r;
}

// The replies in order, decoded; stops at an undecodable byte.
inline std::vector<WireMsg> replies(const std::vector<uint8_t>& b) {
  std::vector<WireMsg> out;
  size_t at = 0;
  while (at < b.size()) {
    WireMsg m;
    long n = wire_read(b.data() + at, b.size() - at, 0, &m);
    if (n <= 0) break;
    out.push_back(m);
    at += static_cast<size_t>(n);
  }
  return out;
}

// The tags of the replies, as a text ("EK").
inline std::string tags(const std::vector<WireMsg>& ms) {
  std::string s;
  for (const WireMsg& m : ms) s += m.tag;
  return s;
}

}  // namespace nettest

/*
 * Composes the byte strings of a wire client and carries them over one loopback TCP socket. A test
 * sends a string with put and collects the answer raw with get or decoded with read_reply, which
 * pulls bytes through get until a K message ends the reply. Bytes behind that K stay in
 * read_reply's own buffer and go with it, so a request is sent after the reply before it was read.
 */
#include "tests/support/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/wire_msg.h"

namespace qvtest {

std::string be32(uint32_t n) {
  std::string s(4, '\0');
  // The shift runs 24, 16, 8, 0: 258 gives the bytes 00 00 01 02.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
  return s;
}

std::string request(const std::string& sql, const std::string& params) {
  // The length leaves out the end byte: it is 8 for SELECT 1, though nine bytes precede the
  // parameters.
  return "?" + be32(static_cast<uint32_t>(sql.size())) + sql + '\0' + params;
}

std::string refusal(const std::string& text) { return "F" + be32(static_cast<uint32_t>(text.size())) + text; }

std::string login_text(const std::string& password) {
  return "LOGIN DATABASE=SYSTEM USER=sysdba PASSWORD='" + password + "'";
}

WireClient::WireClient(int port, const char* from, int timeout_s) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeout_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, from, &me.sin_addr);
  // The port in me stays 0, so the system picks the local one.
  bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    fd = -1;
  }
}

WireClient::~WireClient() {
  if (fd >= 0) close(fd);
}

void WireClient::put(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

std::string WireClient::get(size_t n) const {
  std::string out;
  char buf[4096];
  timed_out_ = false;
  while (out.size() < n) {
    // One read takes up to 4096 bytes whatever n is, so the result may be longer than n.
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::vector<WireMsg> read_reply(const WireClient& c) {
  std::vector<WireMsg> msgs;
  std::string buf;
  int columns = 0;
  for (;;) {
    WireMsg m;
    long used = wire_read(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), columns, &m);
    if (used < 0) return msgs;
    if (used == 0) {
      std::string more = c.get(1);
      if (more.empty() && c.timed_out()) {
        // The answer may still come: the connection is ended, so that the
        // next request is not answered with this one's late reply.
        fprintf(stderr, "no reply within the client's time-out: connection ended\n");
        shutdown(c.fd, SHUT_RDWR);
      }
      if (more.empty()) return msgs;
      buf += more;
      continue;
    }
    buf.erase(0, static_cast<size_t>(used));
    // The column count of A is handed to wire_read for the messages that follow it.
    if (m.tag == 'A') columns = static_cast<int>(m.items.size());
    msgs.push_back(m);
    if (m.tag == 'K') return msgs;
  }
}

}  // namespace qvtest

// A client end of the wire for tests: a loopback connection from a chosen
// local address, raw bytes out and in, and the message pieces the tests
// compose (big-endian lengths, requests, login texts, refusals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WireMsg;

namespace qvtest {

std::string be32(uint32_t n);
// "?", the length, the text, its end byte and the parameter block.
std::string request(const std::string& sql, const std::string& params = be32(0));
// "F" with the length and the text.
std::string refusal(const std::string& text);
// The login text of SYSDBA on database SYSTEM.
std::string login_text(const std::string& password);

class WireClient {
 public:
  // Connects to 127.0.0.1:port from `from`; fd stays -1 when that fails.
  // Reads give up after timeout_s seconds without a byte.
  explicit WireClient(int port, const char* from = "127.0.0.1", int timeout_s = 20);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void put(const std::string& bytes) const;
  // Reads until n bytes came, the server closed or the time-out passed
  // (then timed_out() says so).
  std::string get(size_t n) const;
  bool timed_out() const { return timed_out_; }
  // Every byte until the server closes.
  std::string rest() const { return get(SIZE_MAX); }

  int fd = -1;

 private:
  mutable bool timed_out_ = false;
};

// The messages of one reply up to and including "K" (fewer when the bytes
// stop or cannot be decoded).
std::vector<WireMsg> read_reply(const WireClient& c);

}  // namespace qvtest

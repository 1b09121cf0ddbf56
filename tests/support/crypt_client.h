// The client side of the encrypted connection handshake, for tests and
// benchmarks: "~ssl~", the server's e and n, then the session key and the
// login text as RSA blocks (encrypted with OpenSSL's big numbers, not the
// server's arithmetic), after which every byte passes the keystreams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TuringState;

namespace qvtest {

class CryptClient {
 public:
  // Over a connected socket, which stays the caller's.
  explicit CryptClient(int fd);
  ~CryptClient();
  CryptClient(const CryptClient&) = delete;
  CryptClient& operator=(const CryptClient&) = delete;

  // Sends `hello` and reads the 64-byte key; false when fewer bytes came.
  bool ask_key(const std::string& hello = "~ssl~");
  // The key message: a random session key below n and `login` with its end
  // mark in 30-byte pieces; then both keystreams are keyed. Only the first
  // `keep` bytes of the message are sent.
  bool send_login(const std::string& login, size_t keep = SIZE_MAX);
  // Bytes through the send keystream, and replies through the receive one
  // (until `n` bytes came, the server closed, or the socket timed out).
  void put(const std::string& bytes);
  std::string get(size_t n);

  const std::string& e_bytes() const { return e_; }
  const std::string& n_bytes() const { return n_; }

 private:
  int fd_;
  std::string e_, n_;
  std::unique_ptr<TuringState> send_, recv_;
};

}  // namespace qvtest

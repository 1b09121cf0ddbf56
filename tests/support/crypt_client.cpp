// Client side of the encrypted handshake; see crypt_client.h.
#include "tests/support/crypt_client.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cstring>

#include "net/crypto/turing.h"

namespace qvtest {

namespace {

// Plays the client's part of the encrypted handshake over a connected socket. The calls build on
// each other: ask_key stores e and n, send_login encrypts with them and keys both keystreams, and
// only then can put and get run.
constexpr size_t kBlock = 32;
constexpr size_t kText = 30;

bool send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t w = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// A result shorter than n is the only sign of a close, an error or a timeout.
std::string recv_upto(int fd, size_t n) {
  std::string out;
  char b[4096];
  while (out.size() < n) {
    size_t want = n - out.size() < sizeof b ? n - out.size() : sizeof b;
    ssize_t r = ::recv(fd, b, want, 0);
    if (r <= 0) break;
    out.append(b, static_cast<size_t>(r));
  }
  return out;
}

// block^e mod n, all 32 little-endian bytes.
std::string rsa_block(const std::string& block, const std::string& e, const std::string& n) {
  auto le = [](const std::string& s) {
    return BN_lebin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr);
  };
  BIGNUM *x = le(block), *be = le(e), *bn = le(n), *y = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(y, x, be, bn, ctx);
  std::string out(kBlock, '\0');
  // Padding to the full 32 bytes keeps the block size fixed even when the result has high zero
  // bytes.
  BN_bn2lebinpad(y, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(kBlock));
  BN_CTX_free(ctx);
  BN_free(x);
  BN_free(be);
  BN_free(bn);
  BN_free(y);
  return out;
}

}  // namespace

CryptClient::CryptClient(int fd) : fd_(fd) {}
CryptClient::~CryptClient() = default;

bool CryptClient::ask_key(const std::string& hello) {
  if (!send_all(fd_, hello)) return false;
  std::string key = recv_upto(fd_, 2 * kBlock);
  if (key.size() != 2 * kBlock) return false;
  e_ = key.substr(0, kBlock);
  n_ = key.substr(kBlock);
  return true;
}

bool CryptClient::send_login(const std::string& login, size_t keep) {
  std::string session_key(kBlock, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(session_key.data()), static_cast<int>(kBlock));
  // Blocks are little-endian, so the last byte is the most significant one.
  session_key[kBlock - 1] = static_cast<char>(session_key[kBlock - 1] & 0x3F);  // below n, whose top bit is set
  std::string msg = rsa_block(session_key, e_, n_);
  // The end mark counts as text: a login of 30 characters makes 31 bytes and so two blocks.
  std::string text = login + '\0';
  for (size_t at = 0; at < text.size(); at += kText) {
    std::string piece = text.substr(at, kText);
    piece.resize(kText, '\0');
    // Two filler bytes bring the 30 up to a block; as the highest bytes, 0x07 also keeps the
    // number below n.
    piece += "\x07\x07";
    msg += rsa_block(piece, e_, n_);
  }
  if (keep < msg.size()) msg.resize(keep);
  if (!send_all(fd_, msg)) return false;
  uint8_t key[kBlock];
  memcpy(key, session_key.data(), kBlock);
  // Both states start from the same key but advance separately, each by the bytes of its own
  // direction, so sending does not shift the receive stream.
  send_ = std::make_unique<TuringState>();
  recv_ = std::make_unique<TuringState>();
  turing_setup(send_.get(), key);
  turing_setup(recv_.get(), key);
  return true;
}

void CryptClient::put(const std::string& bytes) {
  std::string b = bytes;
  turing_apply(send_.get(), reinterpret_cast<uint8_t*>(b.data()), b.size());
  send_all(fd_, b);
}

std::string CryptClient::get(size_t n) {
  std::string b = recv_upto(fd_, n);
  // Only the bytes that arrived are run through, so the keystream stays in step after a short
  // read.
  turing_apply(recv_.get(), reinterpret_cast<uint8_t*>(b.data()), b.size());
  return b;
}

}  // namespace qvtest

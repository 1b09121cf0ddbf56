// Messages of the encrypted handshake on the server: the key pair and its
// public half, then the key message opened into the session key and the
// login text. Everything runs on the listener thread with net_mutex held.
#include "net/handshake.h"

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/crypto/rsa_key.h"
#include "net/crypto/turing.h"
#include "net/session.h"
#include "server/error.h"
#include "server/log.h"

namespace {

constexpr int TEXT_PER_BLOCK = 30;  // login bytes in each 32-byte block

bool send_block(int sock, const Digit* number) {
  const auto* p = reinterpret_cast<const uint8_t*>(number);
  size_t left = RSA_BLOCK;
  while (left > 0) {
    ssize_t w = ::send(sock, p, left, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool is_handshake_hello(const char* chunk, int length) {
  return length == HANDSHAKE_HELLO_LEN && strncasecmp(chunk, "~ssl~", HANDSHAKE_HELLO_LEN) == 0;
}

bool send_handshake_key(TcpDBC* c) {
  Digit n[RSA_DIGITS], e[RSA_DIGITS], d[RSA_DIGITS];
  // A failed key generation drops the connection rather than send a key
  // nobody holds.
  if (GenerateRSAKeys(n, e, d, RSA_EXP_65537) != 0) {
    reg_sys_trace("TCP_NET_ERR", "RSA key generation failed");
    return false;
  }
  static_assert(sizeof c->rsa_d == sizeof d && sizeof c->rsa_n == sizeof n);
  memcpy(c->rsa_d, d, sizeof d);
  memcpy(c->rsa_n, n, sizeof n);
  explicit_bzero(d, sizeof d);
  if (!send_block(c->sock, e) || !send_block(c->sock, n)) return false;
  c->encrypted = 1;
  return true;
}

void rsa_decrypt(Session* c, uint8_t* bytes, int length) {
  if (length > 0) rsa_decrypt_bytes(c->rsa_d, c->rsa_n, bytes, static_cast<size_t>(length));
}

int open_key_message(TcpDBC* c, char* buf, int length) {
  if (length < KEY_MSG_MIN) return -1;
  auto* bytes = reinterpret_cast<uint8_t*>(buf);
  rsa_decrypt(c, bytes, length);
  explicit_bzero(c->rsa_d, sizeof c->rsa_d);
  try {
    init_turing_key(c, bytes, static_cast<int>(RSA_BLOCK));
  } catch (const QVEx&) {
    explicit_bzero(buf, static_cast<size_t>(length));
    return -1;
  }
  int text_len = length - static_cast<int>(RSA_BLOCK);
  memmove(buf, buf + RSA_BLOCK, static_cast<size_t>(text_len));
  explicit_bzero(buf + text_len, RSA_BLOCK);
  // Keep the first 30 bytes of every block: the two top bytes only kept the
  // block below n.
  int out = text_len < TEXT_PER_BLOCK ? text_len : TEXT_PER_BLOCK;
  for (int i = 1; i <= text_len / static_cast<int>(RSA_BLOCK); ++i) {
    int from = i * static_cast<int>(RSA_BLOCK);
    int take = text_len - from < TEXT_PER_BLOCK ? text_len - from : TEXT_PER_BLOCK;
    memmove(buf + TEXT_PER_BLOCK * i, buf + from, static_cast<size_t>(take));
    out = TEXT_PER_BLOCK * i + take;
  }
  // A text without its own end mark still ends inside the message.
  explicit_bzero(buf + out, static_cast<size_t>(length - out));
  return text_len;
}

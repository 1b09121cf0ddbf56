// The server side of the encrypted connection handshake, run by the listener
// on a connection that is not logged in, with net_mutex held: "~ssl~" (any
// letter case, alone in the first chunk) is answered with a fresh RSA public
// key (e, then n, 32 little-endian bytes each); the next chunk holds the
// RSA-encrypted session key and login text. From then on every byte in both
// directions passes through the connection's keystreams. This only obscures
// the login: it authenticates nothing and its key is small, so confidentiality
// needs a TLS tunnel or an isolated network.
#pragma once

#include <cstdint>

struct Session;
struct TcpDBC;

constexpr int HANDSHAKE_HELLO_LEN = 5;
constexpr int KEY_MSG_MIN = 40;  // the key block and 8 bytes of text

// Whether a first chunk of `length` bytes asks for the handshake.
bool is_handshake_hello(const char* chunk, int length);
// Makes the connection's key pair and sends e and n, one write each; marks
// the connection encrypted. False when no key pair could be made or a write
// failed: the caller drops the connection. REQUIRES: not yet encrypted.
bool send_handshake_key(TcpDBC* conn);
// The key message of `length` bytes in buf (room for length + 1 bytes):
// decrypts it in place, keys both keystreams from its first block and leaves
// the NUL-terminated login text at the front of buf. Returns the length the
// login takes (length - 32), or -1 when the message is shorter than
// KEY_MSG_MIN or the keystreams could not be made: the caller drops the
// connection. The private exponent is wiped once used.
int open_key_message(TcpDBC* conn, char* buf, int length);
// bytes = bytes^d mod n with the connection's key, block by block in place.
void rsa_decrypt(Session* conn, uint8_t* bytes, int length);

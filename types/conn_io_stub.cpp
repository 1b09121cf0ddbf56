// Temporary connection access for the type output routines, reading a DBC*
// as a ConnStub until the session layer's connection record lands; the wire
// framing below stays.
#include "types/conn_io.h"

namespace {
ConnStub* stub(DBC* conn) { return reinterpret_cast<ConnStub*>(conn); }
}  // namespace

void conn_send(DBC* conn, const void* bytes, int n) { stub(conn)->send(stub(conn), bytes, n); }
bool conn_text_mode(DBC* conn) { return stub(conn)->text_mode; }
bool conn_lob_locator(DBC* conn) { return stub(conn)->lob_locator; }
CharSet* conn_client_cset(DBC* conn) { return stub(conn)->client_cset; }
CharSet* conn_db_cset(DBC* conn) { return stub(conn)->db_cset; }

void wire_send_absent(DBC* conn) {
  static const uint8_t zero[4] = {0, 0, 0, 0};
  conn_send(conn, zero, 4);
}

void wire_send_value(DBC* conn, const void* bytes, uint32_t n) {
  uint8_t head[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  conn_send(conn, head, 4);
  if (n) conn_send(conn, bytes, static_cast<int>(n));
}

// Sending a value as its length and bytes through the connection.
#include "types/wire.h"

#include "server/dbc.h"

// Frames values for the client and polls it for a cancel between batches of rows.
void send_len(DBC* conn, uint32_t len) {
  // Shifting keeps the order independent of the host: 300 goes out as 0, 0, 1, 44.
  uint8_t head[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  conn->send(conn, head, 4);
}

void send_var_bytes(DBC* conn, const void* bytes, uint32_t len) {
  send_len(conn, len);
  if (len) conn->send(conn, bytes, static_cast<int>(len));
}

void send_absent(DBC* conn) {
  static const uint8_t zero[4] = {0, 0, 0, 0};
  conn->send(conn, zero, 4);
}

bool stream_cancelled(DBC* conn, int64_t rows_sent) {
  // Zero needs its own test because 0 % 200 is also 0.
  if (rows_sent <= 0 || rows_sent % ROWS_PER_CHECK != 0) return false;
  conn->flush(conn);
  if (conn->test_in(conn) <= 0) return false;
  char b = 0;
  if (conn->read(conn, &b, 1) != 1) return false;
  return b == '.';
}

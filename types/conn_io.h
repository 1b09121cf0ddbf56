// What the type output routines need of a client connection: its send
// operation, the text-form and LOB-locator flags and its character sets, and
// the framing every value shares (a 4-byte big-endian length, then the bytes;
// the length 0 for an absent value). A connection is used by the one thread
// serving it. Send failures raise in the connection layer (level 8).
#pragma once

#include <cstdint>

struct DBC;
struct CharSet;

void conn_send(DBC* conn, const void* bytes, int n);
bool conn_text_mode(DBC* conn);
bool conn_lob_locator(DBC* conn);
CharSet* conn_client_cset(DBC* conn);
CharSet* conn_db_cset(DBC* conn);

// Four zero bytes.
void wire_send_absent(DBC* conn);
// The big-endian length n, then the n bytes in a second send.
void wire_send_value(DBC* conn, const void* bytes, uint32_t n);

// Stand-in connection until the session layer lands: conn_* read a DBC*
// as a ConnStub*. Tests build one.
struct ConnStub {
  void (*send)(ConnStub* self, const void* bytes, int n);
  bool text_mode;
  bool lob_locator;
  CharSet* client_cset;
  CharSet* db_cset;
  void* user;
};

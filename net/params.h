// The parameter block of a client request: the values bound to the
// statement's markers, for one row or many (bulk binding). Read with the
// connection's read operation on the worker serving the request; the array
// and everything hanging from it live in the thread's current memory context
// until the request's memory is reset. A protocol violation takes the
// connection out of the ring and raises 572 or 573 at level 8, after which
// the request handler closes it without a reply.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct Session;

// One parameter of one row.
struct QVParam {
  int32_t type;    // type id as sent (16 bits, widened)
  int32_t mode;    // direction flags as sent; PARAM_OUT marks an output
  char* name;      // NUL-terminated, or null
  int32_t length;  // value length exactly as sent
  QVVar value;
};

constexpr int32_t PARAM_OUT = 2;
constexpr int32_t PARAM_MAX_PER_ROW = 2048;
constexpr int64_t PARAM_MAX_TOTAL = 3276800;
// The value object of a large object the client streams on request: kind,
// zero, then 8 bytes of the client's handle in the order sent.
constexpr int32_t LOB_CLIENT_STREAM = 44;

// Reads the block: null when its head is 0 (both counts 0), else rows x count
// records in row-major order. Raises 573 (level 8) for a head with the top
// bit set, more than PARAM_MAX_PER_ROW parameters or more than
// PARAM_MAX_TOTAL records; 572 (level 8, through net_error) for a length its
// type does not accept, a type that cannot be sent, and malformed bulk
// chunks; 572 from the socket; 64 when memory runs out.
QVParam* net_read_params(Session* conn, int32_t* count, int32_t* rows);

// Whether a value of `type` may be sent with `length`, and how many bytes a
// positive length makes the reader consume (a streamed object sends only its
// handle). The request framer and the decoder share these.
bool param_length_ok(int32_t type, int32_t length);
int32_t param_wire_bytes(int32_t type, int32_t length);

// Sends a "P" message for each output parameter among the first `count`
// records: tag, position, type and the value part of its type (nothing for
// types without one). Nothing when params is null. A REF CURSOR parameter
// (a cursor a routine opened into it stays open after the call): with the
// session's return_cursor_id a second header and the cursor's name follow,
// and the cursor stays open for FETCH by name; without it the "P" ends at
// the type, and after the last "P" each cursor's rows follow as a result
// set ("A", "R"), in the order of the parameters, and it is closed. Writes
// with the connection's send; raises what send and the cursor's rows raise.
void send_qry_out_params(Session* conn, const QVParam* params, int32_t count);

// The open cursor a REF CURSOR parameter holds, or null.
struct Cursor;
Cursor* param_cursor(const QVParam& p);

// Ends the connection after a protocol violation: not alive, close_reason
// CLOSE_NET_FAIL, out of the ring (takes net_mutex); raises 572 at level 8.
[[noreturn]] void net_error(Session* conn);

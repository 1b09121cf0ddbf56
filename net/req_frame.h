// Framing of a client request (the bytes after its "?" marker: length, text,
// terminating byte and parameter block) from the bytes received so far, so
// that a request reaches a worker only once all of it is in memory and no
// worker ever waits on a socket for the rest of one. The framer follows the
// reader's steps (request.cpp, params.cpp) field by field without decoding
// values; where the reader would refuse a field (a bad length, a refused
// head, a malformed chunk) the request ends there, and the worker meets the
// same refusal from the buffered bytes.
#pragma once

#include <cstdint>

struct ReqFrame {
  int64_t pos;       // bytes of the request scanned so far
  int64_t chunk_end; // end of the bulk chunk being waited for
  int64_t filled;    // bulk values framed
  int64_t total;     // bulk values expected
  int32_t count;     // parameters per row
  int32_t index;     // next row-0 parameter
  int16_t* types;    // row-0 parameter types (malloc), or null
  int8_t phase;
};

// Starts a frame (releasing what an earlier one held).
void frame_reset(ReqFrame* f);
// Continues over `avail` bytes of the request (from its first length byte,
// the same bytes as at earlier calls plus any that came since). Returns the
// number of bytes the request takes once they are all there, else 0.
int64_t frame_request(ReqFrame* f, const uint8_t* bytes, int64_t avail);

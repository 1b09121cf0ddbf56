// Call bodies as bytes for the wire tests: a body written into buffers of
// the heap (no transport), a fixed-width value read at an offset, and the
// error a reader raises over a body.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "cluster/clu_body.h"
#include "server/error.h"

namespace wire_bytes {

using Bytes = std::vector<uint8_t>;

// A zeroed buffer of the heap with room for size bytes (freed with free).
inline MsgBuff* alloc_plain(uint32_t size) {
  auto* b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + size));
  b->cap = size;
  return b;
}

// The body fill writes, as bytes (one buffer of 60000); the buffers go back
// to the heap also when fill raises.
inline Bytes body_of(const std::function<void(BodyWriter&)>& fill) {
  static auto alloc = alloc_plain;
  MsgBuff* first = alloc(CALL_HEAD_SIZE + 60000);
  BodyWriter w(first, 60000, +alloc);
  try {
    fill(w);
  } catch (...) {
    free(w.finish());  // the buffer has no transport to go back to
    throw;
  }
  MsgBuff* done = w.finish();
  Bytes out(done->bytes() + CALL_HEAD_SIZE, done->bytes() + CALL_HEAD_SIZE + w.size());
  free(done);
  return out;
}

template <class T>
T at(const Bytes& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// The number of the error read raises over body, 0 when it raises none.
inline int refusal(const Bytes& body, const std::function<void(BodyReader&)>& read) {
  try {
    BodyReader in(body.data(), body.size());
    read(in);
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

}  // namespace wire_bytes

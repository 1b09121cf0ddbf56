// The bytes of a call body written in one buffer, for the tests that check
// the byte forms of the call messages.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"

namespace wire_test {

// A body written by fill (at most 60000 bytes), as bytes.
inline std::vector<uint8_t> body_of(const std::function<void(BodyWriter&)>& fill) {
  static auto alloc = [](uint32_t size) {
    auto* b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + size));
    b->cap = size;
    return b;
  };
  MsgBuff* first = alloc(CALL_HEAD_SIZE + 60000);
  BodyWriter w(first, 60000, +alloc);
  try {
    fill(w);
  } catch (...) {
    free(w.finish());  // the buffer has no transport to go back to
    throw;
  }
  MsgBuff* done = w.finish();
  std::vector<uint8_t> out(done->bytes() + CALL_HEAD_SIZE, done->bytes() + CALL_HEAD_SIZE + w.size());
  free(done);
  return out;
}

}  // namespace wire_test

// The request framer: a resumable walk over the fields of a request.
#include "net/req_frame.h"

#include <cstdlib>
#include <cstring>

#include "net/params.h"
#include "net/wire_msg.h"

namespace {

// A request moves from F_LEN to F_HEAD, alternates F_ROW0 and F_ROW0_REST for each parameter of
// the first row, then F_CHUNK and F_CHUNK_BODY until the bulk values are counted. Each phase
// changes the frame only once its bytes are in, so a return of 0 resumes at the same field.
enum : int8_t { F_LEN, F_HEAD, F_ROW0, F_ROW0_REST, F_CHUNK, F_CHUNK_BODY, F_DONE };

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
int16_t be16(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }

constexpr int32_t STREAM_HANDLE = 8;
constexpr uint32_t HEAD_REFUSED = 0x80000000u;

}  // namespace

// The frame must be zeroed before its first reset, since types is freed here. Zeroing also sets
// the phase to F_LEN.
void frame_reset(ReqFrame* f) {
  free(f->types);
  memset(f, 0, sizeof *f);
}

int64_t frame_request(ReqFrame* f, const uint8_t* b, int64_t avail) {
  for (;;) {
    switch (f->phase) {
      case F_LEN: {
        if (avail < f->pos + 4) return 0;
        int32_t len = static_cast<int32_t>(be32(b + f->pos));
        f->pos += 4;
        // The reader refuses a negative or oversized length before it reads
        // the text. An empty text is a whole request (its terminating byte
        // and parameter block follow), refused once it is read.
        if (len < 0 || len > REQ_MAX_LEN) return f->phase = F_DONE, f->pos;
        // This may put pos beyond avail; the next phase's check waits for the skipped bytes too.
        f->pos += int64_t{len} + 1;
        f->phase = F_HEAD;
        break;
      }
      case F_HEAD: {
        if (avail < f->pos + 4) return 0;
        uint32_t head = be32(b + f->pos);
        f->pos += 4;
        if (head == 0 || (head & HEAD_REFUSED)) return f->phase = F_DONE, f->pos;
        int32_t n = static_cast<int32_t>(head & 0xFFFF);
        int32_t r = static_cast<int32_t>(head >> 16);
        if (r == 0) r = 1;
        if (n > PARAM_MAX_PER_ROW || int64_t{n} * r > PARAM_MAX_TOTAL || n == 0) return f->phase = F_DONE, f->pos;
        f->count = n;
        // The first row is framed field by field, so only later rows count: head 0x00030002 is 3
        // rows of 2, leaving 4 bulk values.
        f->total = r == 1 ? 0 : int64_t{r - 1} * n;
        f->types = static_cast<int16_t*>(calloc(static_cast<size_t>(n), sizeof(int16_t)));
        if (!f->types) return f->phase = F_DONE, f->pos;  // the reader meets the memory error
        f->phase = F_ROW0;
        break;
      }
      case F_ROW0: {
        if (f->index == f->count) {
          f->phase = F_CHUNK;
          break;
        }
        if (avail < f->pos + 2) return 0;
        int16_t name_len = be16(b + f->pos);
        // A zero or negative name length has no name bytes after it.
        f->pos += 2 + (name_len > 0 ? name_len : 0);
        f->phase = F_ROW0_REST;
        break;
      }
      case F_ROW0_REST: {
        if (avail < f->pos + 8) return 0;
        int16_t type = be16(b + f->pos + 2);
        int32_t len = static_cast<int32_t>(be32(b + f->pos + 4));
        f->pos += 8;
        if (!param_length_ok(type, len)) return f->phase = F_DONE, f->pos;
        if (len > 0) f->pos += param_wire_bytes(type, len);
        f->types[f->index++] = type;
        f->phase = F_ROW0;
        break;
      }
      case F_CHUNK: {
        if (f->filled >= f->total) {
          // The last value was skipped unseen, so its bytes may still be missing.
          if (avail < f->pos) return 0;
          f->phase = F_DONE;
          return f->pos;
        }
        if (avail < f->pos + 4) return 0;
        int32_t size = static_cast<int32_t>(be32(b + f->pos));
        f->pos += 4;
        if (size < 0) return f->phase = F_DONE, f->pos;
        f->chunk_end = f->pos + size;
        f->phase = F_CHUNK_BODY;
        break;
      }
      case F_CHUNK_BODY: {
        // The reader takes a chunk whole before it decodes its items.
        if (avail < f->chunk_end) return 0;
        // With the whole chunk present, this walk never stops to wait, so no value is counted
        // twice in filled.
        int64_t at = f->pos;
        while (at < f->chunk_end) {
          if (f->filled >= f->total || f->chunk_end - at < 4) return f->phase = F_DONE, f->chunk_end;
          int32_t len = static_cast<int32_t>(be32(b + at));
          at += 4;
          // Bulk items carry only a length; their type comes from the first row. With count 2,
          // filled 3 uses types[1].
          int16_t type = f->types[f->filled % f->count];
          if (!param_length_ok(type, len)) return f->phase = F_DONE, f->chunk_end;
          if (len > 0) {
            // A value may not run past its chunk, and a streamed object needs its full handle.
            if (len > f->chunk_end - at || (type == LOB_CLIENT_STREAM && len < STREAM_HANDLE))
              return f->phase = F_DONE, f->chunk_end;
            at += len;
          }
          ++f->filled;
        }
        f->pos = f->chunk_end;
        f->phase = F_CHUNK;
        break;
      }
      default:
        // A finished frame keeps giving the same size until it is reset.
        return f->pos;
    }
  }
}

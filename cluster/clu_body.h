// Bodies of the call messages (single-node and multi-node calls): the body
// starts at message byte 48, after the call head, and holds fixed-width
// integers, raw bytes, length-prefixed data blocks and value cells back to
// back in host byte order, without padding or tags.
//
// A body longer than one buffer continues in further large buffers chained
// through next_frag, each with its own copy of the 48-byte head and its own
// length (48 + the body bytes it holds); the transport carries the chain as
// the fragments of one message and the receiver joins them. A fixed-width
// value never straddles two buffers (the rest of a full buffer stays empty);
// raw bytes fill every buffer to exactly the data size.
//
// Value form: u16 24, the 24-byte cell image, and for data held out of line
// u16 (length) and the data bytes. The pointer words of the image travel as
// zeros. A NULL is written with its out-of-line bit cleared; a value of
// 65,536 bytes or more does not fit the 16-bit length and raises 1138.
//
// The reader works on one joined run and checks every length against what
// the run holds: a body that claims more than it holds, a cell image of
// another size, a reference or object cell (whose words are addresses), or
// inline data longer than the inline room raise 1138 (level 3). It never
// reads past the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/clu_msg.h"
#include "types/qvvar.h"

constexpr int CALL_HEAD_SIZE = 48;
// "RFC参数发送错误": a value or body the call messages cannot carry.
constexpr int ERR_RFC_ARG = 1138;
// Bytes of the value form of a cell without out-of-line data, and the extra
// bytes in front of out-of-line data.
constexpr int VAR_WIRE_HEAD = 26;
constexpr int VAR_WIRE_OUTLINE = 2;
// Largest data block and largest out-of-line value of the message form.
constexpr uint32_t BODY_DATA_MAX = 0xFFFF;

class BodyWriter {
 public:
  using Alloc = MsgBuff* (*)(uint32_t size);
  // Writes the body of first, whose 48-byte head the caller fills (before or
  // after writing: finish copies the head into every later buffer).
  // data_size is the most body bytes per buffer; alloc takes a large buffer.
  BodyWriter(MsgBuff* first, int data_size, Alloc alloc);
  // Frees the chain when finish was not called (a failed build).
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  void put_ui8(uint64_t v) { put_fixed(&v, 8); }
  void put_ui4(uint32_t v) { put_fixed(&v, 4); }
  void put_i4(int32_t v) { put_fixed(&v, 4); }
  void put_oid(int32_t v) { put_fixed(&v, 4); }
  void put_ui2(uint16_t v) { put_fixed(&v, 2); }
  void put_i2(int16_t v) { put_fixed(&v, 2); }
  void put_ui1(uint8_t v) { put_fixed(&v, 1); }
  void put_bool(bool v) { put_ui1(v ? 1 : 0); }
  // n raw bytes; 0 writes nothing.
  void put_any(const void* bytes, size_t n);
  // u16 n and the bytes; n 0 stands for no data. Raises 1138 above
  // BODY_DATA_MAX.
  void put_data(const void* bytes, uint32_t n);
  // One value (references followed). Raises 1138 for a value object or an
  // out-of-line value longer than BODY_DATA_MAX.
  void put_var(const QVVar* v);

  // Body bytes written so far (all buffers).
  size_t size() const { return total_; }
  // Sets each buffer's length and head, returns the first buffer with its
  // chain; the writer lets go of it.
  MsgBuff* finish();
  MsgBuff* first() const { return first_; }

 private:
  void put_fixed(const void* v, uint32_t w);
  void chain();

  MsgBuff* first_;
  MsgBuff* cur_;
  uint32_t cursor_ = 0;
  uint32_t first_len_ = 0;  // the first buffer's length once it is full
  uint32_t data_size_;
  size_t total_ = 0;
  Alloc alloc_;
};

// The value form of v appended to out, for bodies built as bytes (the
// multi-node calls); raises as put_var.
void append_var_form(std::vector<unsigned char>& out, const QVVar* v);

class BodyReader {
 public:
  BodyReader(const unsigned char* body, size_t len) : p_(body), len_(len) {}
  // The body of a joined call message (from byte 48 to its length, bounded
  // by what the buffer holds).
  explicit BodyReader(const MsgBuff* joined);

  uint64_t ui8() { return fixed<uint64_t>(); }
  uint32_t ui4() { return fixed<uint32_t>(); }
  int32_t i4() { return fixed<int32_t>(); }
  int32_t oid() { return fixed<int32_t>(); }
  uint16_t ui2() { return fixed<uint16_t>(); }
  int16_t i2() { return fixed<int16_t>(); }
  uint8_t ui1() { return fixed<uint8_t>(); }
  bool boolean() { return ui1() != 0; }
  void get_any(void* out, size_t n);
  // n bytes in place, valid as long as the body is; 1138 past the end.
  const unsigned char* take(size_t n);
  // A data block in a new block of curr_mem() (*n its length); null for
  // length 0.
  void* read_data(uint32_t* n = nullptr);
  // One value into v (its previous contents are not released): data of up
  // to 8 bytes inline, longer data in a new block of curr_mem() that is both
  // the data and the cell's own buffer, capacity the length.
  void get_var(QVVar* v);

  size_t pos() const { return pos_; }
  size_t left() const { return len_ - pos_; }

 private:
  void need(size_t n) const;
  template <typename T>
  T fixed() {
    T v;
    get_any(&v, sizeof v);
    return v;
  }

  const unsigned char* p_;
  size_t len_;
  size_t pos_ = 0;
};

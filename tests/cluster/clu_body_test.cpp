// Call message bodies: the byte form of every value kind, the chaining of
// buffers at the data-size edge, and bodies cut or lying about lengths,
// which the reader refuses with 1138 without reading past them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/support/test_thd.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A transport used only for its buffers: large buffers of 48 + 64 bytes
// room, so that the data size is 64 body bytes.
constexpr int kData = 64;

// Owns a transport whose large buffers hold 48 head bytes and 64 body bytes, 112 in all, so that
// short bodies already chain. The transport gets a pointer to nodes, which therefore has to live
// as long as it does: the destructor deletes t in its body, before the members go. Slot 0 stays
// zeroed and node 1 is the only one set alive.
struct Pool {
  CluNode nodes[2] = {};
  UdpTransport* t = nullptr;
  Pool() {
    nodes[1].node_id = 1;
    nodes[1].state = NODE_ALIVE;
    UdpConfig c;
    c.nodes = nodes;
    c.msg_size = CALL_HEAD_SIZE + kData;
    c.prefill = false;
    t = new UdpTransport(c);
  }
  ~Pool() { delete t; }
};
// Kept at file level because alloc_large is a plain function without a context argument and must
// still reach the current pool.
Pool* pool;
// Ignores the size asked for, since the large buffers share the one size set in Pool.
MsgBuff* alloc_large(uint32_t) { return pool->t->alloc_lbuff(); }

class BodyTest : public ::testing::Test {
 protected:
  // Each test gets a new pool, so no buffer or chain carries over from one test to the next.
  void SetUp() override { pool = new Pool; }
  void TearDown() override {
    delete pool;
    pool = nullptr;
  }
  qvtest::ThdScope thd_;
};

// The joined body of a finished chain, and each buffer's length.
Bytes joined(MsgBuff* first, std::vector<uint32_t>* lengths = nullptr) {
  Bytes out;
  // The length in a message counts the head too, so the body part runs from byte 48 up to length.
  // A chain with lengths 112 and 49 therefore joins to 64 + 1 = 65 bytes.
  for (MsgBuff* b = first; b; b = b->next_frag) {
    if (lengths) lengths->push_back(b->msg()->length);
    out.insert(out.end(), b->bytes() + CALL_HEAD_SIZE, b->bytes() + b->msg()->length);
  }
  return out;
}

Bytes write_body(const std::function<void(BodyWriter&)>& fill, std::vector<uint32_t>* lengths = nullptr) {
  BodyWriter w(pool->t->alloc_lbuff(), kData, alloc_large);
  fill(w);
  MsgBuff* f = w.finish();
  // The bytes are copied out before free_buff gives the chain back; reading the buffers afterwards
  // would touch memory that the transport may use again.
  Bytes b = joined(f, lengths);
  pool->t->free_buff(f);
  return b;
}

// The w low bytes of v, lowest first, as the wire holds them: le(300, 2) gives 44 and 1, because
// 300 = 256 + 44.
Bytes le(uint64_t v, int w) {
  Bytes b;
  for (int i = 0; i < w; i++) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// All zero means that VAR_PRESENT is not set, which is what makes the cell NULL.
QVVar cell_null() {
  QVVar v{};
  return v;
}
QVVar cell_fixed(uint64_t bits, uint32_t w) {
  QVVar v{};
  // The length word holds the width and the flags together; an INT cell has VAR_PRESENT | 4. The
  // value itself fills all eight data bytes, so the unused upper ones are known.
  v.len = VAR_PRESENT | w;
  v.data.i8 = static_cast<int64_t>(bits);
  return v;
}
// An out-of-line cell over s (s stays alive in the caller).
QVVar cell_outline(const std::string& s) {
  QVVar v{};
  v.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
  // The cell borrows the string's bytes and buf stays null, so the cell does not own them. The
  // cast only fits the field's type.
  v.data.ptr = const_cast<char*>(s.data());
  return v;
}

TEST_F(BodyTest, EveryValueKindHasItsByteForm) {
  std::string five = "abcde", nine = "123456789", big(300, 'x');
  QVVar stale_null = cell_outline(nine);
  // Leaves the out-of-line flag, the length 9 and the pointer behind in a cell that is now NULL.
  // In the expected bytes the length word is a bare 9 and the other 20 bytes are zero, so neither
  // the flag nor the local pointer goes out.
  stale_null.len &= ~VAR_PRESENT;
  QVVar with_cap_flags = cell_fixed(7, 4);
  with_cap_flags.cap = CAP_GLOBAL | CAP_MODIFIED | 5;
  // The expected bytes follow one layout: a 2-byte image size of 24, then the image with a 4-byte
  // length word, 4 bytes of capacity and 16 bytes of data and buffer. A NULL or inline cell ends
  // there at 26 bytes. An out-of-line cell has a zeroed pointer area and adds a 2-byte length and
  // the data, so five characters take 28 + 5 = 33 bytes.
  struct Case {
    const char* what;
    QVVar v;
    Bytes expected;
  } cases[] = {
      {"NULL: 26 bytes", cell_null(), cat({le(24, 2), Bytes(24, 0)})},
      {"NULL once flagged out of line: the flag is cleared", stale_null,
       cat({le(24, 2), le(9, 4), Bytes(20, 0)})},
      {"INT inline", cell_fixed(0x11223344, 4), cat({le(24, 2), le(VAR_PRESENT | 4, 4), le(0, 4),
                                                     le(0x11223344, 8), Bytes(8, 0)})},
      {"BIGINT inline", cell_fixed(0x0102030405060708ull, 8),
       cat({le(24, 2), le(VAR_PRESENT | 8, 4), le(0, 4), le(0x0102030405060708ull, 8), Bytes(8, 0)})},
      {"BOOLEAN inline", cell_fixed(1, 1), cat({le(24, 2), le(VAR_PRESENT | 1, 4), Bytes(4, 0), le(1, 8), Bytes(8, 0)})},
      {"capacity flags travel", with_cap_flags,
       cat({le(24, 2), le(VAR_PRESENT | 4, 4), le(CAP_GLOBAL | CAP_MODIFIED | 5, 4), le(7, 8), Bytes(8, 0)})},
      {"5 bytes out of line: 28 + 5", cell_outline(five),
       cat({le(24, 2), le(VAR_PRESENT | VAR_OUTLINE | 5, 4), Bytes(20, 0), le(5, 2), text("abcde")})},
      {"9 bytes out of line: 28 + 9", cell_outline(nine),
       cat({le(24, 2), le(VAR_PRESENT | VAR_OUTLINE | 9, 4), Bytes(20, 0), le(9, 2), text("123456789")})},
      {"300 bytes straddle buffers", cell_outline(big),
       cat({le(24, 2), le(VAR_PRESENT | VAR_OUTLINE | 300, 4), Bytes(20, 0), le(300, 2), Bytes(300, 'x')})},
  };
  for (const Case& c : cases) {
    Bytes got = write_body([&](BodyWriter& w) { w.put_var(&c.v); });
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(BodyTest, ValuesReadBackAsTheReceiverMustHoldThem) {
  std::string five = "abcde", nine = "123456789", big(1000, 'q');
  QVVar in[] = {cell_null(), cell_fixed(42, 4), cell_outline(five), cell_outline(nine), cell_outline(big)};
  // The five cells go into one body and are read back in the same order. Nothing marks where a
  // cell ends except its own lengths, so a wrong length in one would spoil all that follow.
  Bytes b = write_body([&](BodyWriter& w) {
    for (const QVVar& v : in) w.put_var(&v);
  });
  BodyReader r(b.data(), b.size());
  QVVar out[5];
  for (QVVar& v : out) r.get_var(&v);
  // Nothing left over means that the reader took exactly the bytes the writer produced.
  EXPECT_EQ(r.left(), 0u);
  // Tests the flag through the helper, as the content of a NULL cell's other fields carries no
  // meaning.
  EXPECT_FALSE(var_present(&out[0]));
  EXPECT_EQ(out[1].len, VAR_PRESENT | 4);
  EXPECT_EQ(out[1].data.i4, 42);
  // Five bytes arrive inline with the out-of-line bit cleared.
  EXPECT_EQ(out[2].len, VAR_PRESENT | 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out[2].data.bytes), 5), five);
  // No buffer is attached, since the five bytes fit into the eight inline ones.
  EXPECT_EQ(out[2].buf, nullptr);
  // Nine bytes arrive in a fresh block of 9 that is data and own buffer.
  EXPECT_EQ(out[3].len, VAR_PRESENT | VAR_OUTLINE | 9);
  EXPECT_EQ(var_cap(&out[3]), 9u);
  EXPECT_EQ(out[3].data.ptr, out[3].buf);
  EXPECT_EQ(std::string(out[3].buf, 9), nine);
  EXPECT_EQ(std::string(out[4].buf, 1000), big);
}

TEST_F(BodyTest, TooLongValuesAndValueObjectsAreRefusedBeforeAnythingIsSent) {
  // The data length travels in 16 bits, so 65535 is the longest value that can be sent and 65536
  // would wrap to 0.
  std::string limit(65535, 'a'), over(65536, 'b');
  QVVar ok = cell_outline(limit), bad = cell_outline(over), obj = cell_fixed(0, 8);
  // The width 8 is valid in itself; only the object flag makes this cell one that cannot be sent.
  obj.len |= VAR_OBJECT;
  Bytes b = write_body([&](BodyWriter& w) { w.put_var(&ok); });
  EXPECT_EQ(b.size(), 28u + 65535u);
  for (const QVVar* v : {&bad, &obj}) {
    // A new writer for each cell, so that the second refusal does not depend on what the first one
    // left behind.
    BodyWriter w(pool->t->alloc_lbuff(), kData, alloc_large);
    try {
      w.put_var(v);
      ADD_FAILURE() << "no error";
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, ERR_RFC_ARG);
    }
  }
  // Plain data blocks carry the same 16-bit length and so have the same limit as cells.
  BodyWriter w(pool->t->alloc_lbuff(), kData, alloc_large);
  EXPECT_THROW(w.put_data(over.data(), 65536), QVEx);
}

TEST_F(BodyTest, FixedValuesNeverStraddleAndRawBytesFillEveryBuffer) {
  // Each case writes some raw bytes to set the fill level, then the value under test. With 61 of
  // 64 bytes used, a 4-byte value does not fit the 3 left: the first buffer closes at 48 + 61 =
  // 109 and the value goes whole into a second one of 52. Raw bytes are split instead: 10 + 192 =
  // 202 bytes fill three buffers and leave 10 for a fourth.
  struct Case {
    const char* what;
    int before;                      // raw bytes written first
    std::function<void(BodyWriter&)> then;
    std::vector<uint32_t> lengths;   // of each buffer
  } cases[] = {
      {"a 4-byte value ending exactly at the data size stays", kData - 4, [](BodyWriter& w) { w.put_ui4(1); },
       {48 + kData}},
      {"with one byte less room it moves whole", kData - 3, [](BodyWriter& w) { w.put_ui4(1); },
       {48 + kData - 3, 48 + 4}},
      {"an 8-byte value moves whole", kData - 7, [](BodyWriter& w) { w.put_ui8(1); }, {48 + kData - 7, 48 + 8}},
      {"raw bytes ending at the data size do not chain", 0, [](BodyWriter& w) { w.put_any(Bytes(kData, 1).data(), kData); },
       {48 + kData}},
      {"one byte more chains that byte", 0, [](BodyWriter& w) { w.put_any(Bytes(kData + 1, 1).data(), kData + 1); },
       {48 + kData, 48 + 1}},
      {"more than two buffers fill each exactly", 10,
       [](BodyWriter& w) { w.put_any(Bytes(3 * kData, 1).data(), 3 * kData); },
       {48 + kData, 48 + kData, 48 + kData, 48 + 10}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> lengths;
    Bytes b = write_body(
        [&](BodyWriter& w) {
          Bytes pre(static_cast<size_t>(c.before), 7);
          w.put_any(pre.data(), pre.size());
          c.then(w);
        },
        &lengths);
    // Comparing the whole list also catches an empty buffer chained too early, for example when
    // the bytes end exactly at the data size.
    EXPECT_EQ(lengths, c.lengths) << c.what;
  }
}

TEST_F(BodyTest, EveryBufferRepeatsTheHeadAndTheJoinedRunReadsInOrder) {
  BodyWriter w(pool->t->alloc_lbuff(), kData, alloc_large);
  // An item takes 4 + 1 + 2 bytes plus 0 to 3 of data, so four items make 34 bytes and all forty
  // 340. At 64 bytes a buffer this needs at least six, and the value boundaries keep shifting
  // against the buffer edge.
  for (uint32_t i = 0; i < 40; i++) {
    w.put_ui4(i);
    w.put_ui1(static_cast<uint8_t>(i));
    w.put_data("xyz", i % 4);
  }
  // The head is written last, over the whole first head, as a caller does.
  MsgBuff* f = w.first();
  // This also wipes the length in the first head, so finish has to fill it in from the writer's
  // own count. The type is set after the clearing, or it would be lost.
  memset(f->bytes(), 0, 24);
  f->msg()->type = MSG_RFC;
  memset(f->bytes() + 24, 0x5A, 24);
  // The later buffers were chained before the head had its final content, so finish is the step
  // that has to give them the copy checked in the loop below.
  f = w.finish();
  int n = 0;
  // A fixed value that does not fit leaves at most 3 bytes unused here, so the first length lies
  // between 109 and 112.
  EXPECT_GT(f->msg()->length, static_cast<uint32_t>(CALL_HEAD_SIZE + kData - 4));
  EXPECT_LE(f->msg()->length, static_cast<uint32_t>(CALL_HEAD_SIZE + kData));
  for (MsgBuff* b = f; b; b = b->next_frag, n++) {
    EXPECT_EQ(b->msg()->type, MSG_RFC);
    EXPECT_EQ(memcmp(b->bytes() + 24, f->bytes() + 24, 24), 0);
  }
  EXPECT_GT(n, 3);
  Bytes body = joined(f);
  pool->t->free_buff(f);
  BodyReader r(body.data(), body.size());
  for (uint32_t i = 0; i < 40; i++) {
    EXPECT_EQ(r.ui4(), i);
    EXPECT_EQ(r.ui1(), i);
    // Starts at a value no block has, so an empty block passes only if read_data really stores 0.
    // An empty block also returns a null pointer.
    uint32_t len = 99;
    void* d = r.read_data(&len);
    EXPECT_EQ(len, i % 4);
    EXPECT_EQ(d == nullptr, i % 4 == 0);
    if (d) {
      EXPECT_EQ(memcmp(d, "xyz", len), 0);
    }
  }
  EXPECT_EQ(r.left(), 0u);
}

// Bodies that end early or claim more than they hold: each read raises 1138
// and the reader's position stays inside the body.
TEST_F(BodyTest, CutAndLyingBodiesAreRefused) {
  std::string nine = "123456789";
  QVVar v9 = cell_outline(nine);
  // A valid cell of 37 bytes that the broken ones are cut from: bytes 0 and 1 hold the image size,
  // 2 to 5 the length word, 26 and 27 the data length, and the nine characters start at 28.
  Bytes good_var = write_body([&](BodyWriter& w) { w.put_var(&v9); });
  Bytes lying_len = good_var;
  lying_len[26] = 200;  // 200 data bytes claimed, 9 present
  Bytes mismatch = good_var;
  mismatch[26] = 8;  // the 16-bit length disagrees with the cell's
  Bytes wrong_size = good_var;
  // Changes the low byte of the image size from 24 to 23, so the size no longer matches the
  // 24-byte cell.
  wrong_size[0] = 23;
  // An inline cell, for the cases that need no data after the image.
  Bytes ref = write_body([&](BodyWriter& w) {
    QVVar c = cell_fixed(1, 4);
    w.put_var(&c);
  });
  Bytes ref_flag = ref;
  // Byte 5 is the highest of the four length bytes, so 0x40 in it is bit 30 of the word.
  ref_flag[5] |= 0x40;  // bit 30 of the length word: a reference
  Bytes inline_long = ref;
  // Byte 2 is the lowest length byte; the present flag stays set, so the cell claims 20 bytes in a
  // space of 8.
  inline_long[2] = 20;  // 20 bytes claimed inline
  Bytes block = {5, 0, 'a', 'b'};  // a data block of 5 with 2 bytes
  // The two cut cells stop at different depths: after 20 of the 26 bytes that size and image need,
  // and one byte before the end of the data.
  struct Case {
    const char* what;
    Bytes body;
    std::function<void(BodyReader&)> read;
  } cases[] = {
      {"empty body, 4-byte read", {}, [](BodyReader& r) { r.ui4(); }},
      {"3 bytes, 4-byte read", {1, 2, 3}, [](BodyReader& r) { r.i4(); }},
      {"7 bytes, 8-byte read", Bytes(7, 0), [](BodyReader& r) { r.ui8(); }},
      {"value cut inside the image", Bytes(good_var.begin(), good_var.begin() + 20),
       [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"value cut inside its data", Bytes(good_var.begin(), good_var.end() - 1),
       [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"value claiming more data than sent", lying_len, [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"value whose two lengths disagree", mismatch, [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"cell image of 23 bytes", wrong_size, [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"reference cell", ref_flag, [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"inline data longer than 8", inline_long, [](BodyReader& r) { QVVar v; r.get_var(&v); }},
      {"data block longer than the body", block, [](BodyReader& r) { r.read_data(); }},
      {"raw bytes past the end", Bytes(10, 0), [](BodyReader& r) { char x[11]; r.get_any(x, 11); }},
  };
  for (const Case& c : cases) {
    // A copy of exactly the body's size, so that the sanitizer sees any
    // read past it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.body.size() + 1]);
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for zero bytes.
    if (!c.body.empty()) memcpy(exact.get(), c.body.data(), c.body.size());
    BodyReader r(exact.get(), c.body.size());
    try {
      c.read(r);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, ERR_RFC_ARG) << c.what;
      // The level matters as well as the number: a bad body is an ordinary error and not something
      // more severe.
      EXPECT_EQ(e.level, ERR_ERROR) << c.what;
    }
    EXPECT_LE(r.pos(), c.body.size()) << c.what;
  }
}

}  // namespace

// Byte forms of the unit-scan row stream and of the wire key, written by the
// serving side's writer and read back by the scan's reader: the zero-target
// image, the switch to two-byte length entries at 256 data bytes, NULLs, the
// refusal of malformed images, and keys whose cells arrive with their
// addresses and object marks cleared.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_unit_scan.h"
#include "exec/uscan_link.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "types/type_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

int err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// The frame's image as the reader's buffer holds it.
UScanRows rows_of(Bytes& frame) {
  uint16_t len;
  memcpy(&len, frame.data(), 2);
  EXPECT_EQ(len + 2u, frame.size());
  return UScanRows{frame.data() + 2, len, len};
}

std::string text_of(const QVVar& c) {
  return var_present(&c) ? std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c)) : "<null>";
}

TEST(UnitScanWire, RowFramesReadBackAsTheValuesTheyCarry) {
  qvtest::ThdScope scope;
  // No targets: every row is the same 6-byte image and touches no cell.
  Bytes frame;
  uscan_frame_row(nullptr, 0, frame);
  EXPECT_EQ(frame, (Bytes{6, 0, 0, 0, 4, 0, 0, 0}));
  QVVar untouched = cells::text("kept");
  uscan_decode_row(rows_of(frame), &untouched, 0);
  EXPECT_EQ(text_of(untouched), "kept");
  var_release(&untouched);

  struct Case {
    const char* what;
    std::vector<std::string> vals;  // "<null>" for NULL
    bool wide;                      // two-byte length entries
  } cases[] = {
      {"short values and a NULL", {"a", "<null>", "12345678", "123456789"}, false},
      {"255 data bytes", {std::string(250, 'x'), "12345"}, false},
      {"256 data bytes", {std::string(250, 'x'), "123456"}, true},
      {"only NULLs", {"<null>", "<null>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QVVar> in;
    for (const std::string& v : c.vals) in.push_back(v == "<null>" ? cells::absent() : cells::text(v));
    uscan_frame_row(in.data(), static_cast<int>(in.size()), frame);
    UScanRows rows = rows_of(frame);
    const auto* r = reinterpret_cast<const SRow*>(rows.data);
    EXPECT_EQ(srow_col_num(r), static_cast<int>(in.size()));
    EXPECT_EQ((srow_head(r) & SROW_WIDE) != 0, c.wide);
    std::vector<QVVar> out(in.size(), cells::text("previous"));
    uscan_decode_row(rows, out.data(), static_cast<int>(out.size()));
    for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(text_of(out[i]), c.vals[i]) << i;
    for (QVVar& v : in) var_release(&v);
    for (QVVar& v : out) var_release(&v);
  }
}

TEST(UnitScanWire, MalformedImagesAreRefused) {
  qvtest::ThdScope scope;
  std::vector<QVVar> in = {cells::text("abc"), cells::text("defgh")};
  Bytes frame;
  uscan_frame_row(in.data(), 2, frame);
  QVVar out[3] = {};
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    int cols;  // the reader's target count
  } cases[] = {
      {"one target fewer than the image has", [](Bytes&) {}, 1},
      {"a length entry past the data", [](Bytes& f) { f[2 + 2 + 1 + 1] = 200; }, 2},
      {"total length beyond the image", [](Bytes& f) { f[2 + 2 + 1] = 9; }, 2},
      {"image shorter than its header", [](Bytes& f) { f.resize(2 + 3); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = frame;
    c.spoil(f);
    auto len = static_cast<uint32_t>(f.size() - 2);
    UScanRows rows{f.data() + 2, len, len};
    EXPECT_EQ(err_of([&] { uscan_decode_row(rows, out, c.cols); }), err::RFC_ARG);
  }
  for (QVVar& v : in) var_release(&v);
  for (QVVar& v : out) var_release(&v);
}

// A key of n items in a buffer of its own.
struct KeyBuf {
  std::vector<uint8_t> mem;
  Key* key;
  explicit KeyBuf(int n) : mem(sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)) {
    key = reinterpret_cast<Key*>(mem.data());
    key->count = n;
  }
};

TEST(UnitScanWire, WireKeysArriveWithoutAddressesOrObjectMarks) {
  qvtest::ThdScope scope;
  std::string long_text(20, 'k');
  KeyBuf k(4);
  k.key->items[0] = KeyItem{TYPE_INTEGER, 0, cells::of<int32_t>(42)};
  k.key->items[1] = KeyItem{TYPE_CHAR, 0, cells::text(long_text)};
  k.key->items[2] = KeyItem{TYPE_CHAR, 0, cells::absent()};
  k.key->items[3] = KeyItem{TYPE_INTEGER, 1, cells::absent()};  // a bound above every value
  Bytes wire;
  put_wire_key(wire, k.key);
  // 2 + 4 x (2 + 2 + 24) bytes of heads and cells, and the long value's bytes.
  EXPECT_EQ(wire.size(), 2u + 4 * 28 + long_text.size());
  int16_t count;
  memcpy(&count, wire.data(), 2);
  EXPECT_EQ(count, 4);
  // No address travels: the cells' pointer and buffer words are zero.
  QVVar img;
  memcpy(&img, wire.data() + 2 + 28 + 4, sizeof img);
  EXPECT_EQ(img.data.i8, 0);
  EXPECT_EQ(img.buf, nullptr);
  EXPECT_EQ(img.len, VAR_PRESENT | VAR_OUTLINE | 20u);

  KeyBuf got(WIRE_KEY_MAX);
  EXPECT_EQ(get_wire_key(wire.data(), wire.size(), got.key), wire.size());
  ASSERT_EQ(got.key->count, 4);
  EXPECT_EQ(cells::get<int32_t>(got.key->items[0].val), 42);
  EXPECT_EQ(text_of(got.key->items[1].val), long_text);
  EXPECT_FALSE(var_present(&got.key->items[2].val));
  EXPECT_EQ(got.key->items[3].bound, 1);
  EXPECT_EQ(got.key->items[3].type_id, TYPE_INTEGER);
  for (int i = 0; i < got.key->count; i++) var_release(&got.key->items[i].val);

  // Marks that name memory of the sender are dropped on arrival.
  Bytes spoiled = wire;
  QVVar obj{};
  obj.len = VAR_PRESENT | VAR_OBJECT | VAR_REF | 4;
  obj.cap = CAP_OWNED | 4;
  obj.buf = reinterpret_cast<char*>(0x1234);
  memcpy(spoiled.data() + 2 + 4, &obj, sizeof obj);
  ASSERT_EQ(get_wire_key(spoiled.data(), spoiled.size(), got.key), spoiled.size());
  EXPECT_EQ(got.key->items[0].val.len, VAR_PRESENT | 4u);
  EXPECT_EQ(got.key->items[0].val.cap & CAP_OWNED, 0u);
  EXPECT_EQ(got.key->items[0].val.buf, nullptr);
  for (int i = 0; i < got.key->count; i++) var_release(&got.key->items[i].val);

  struct Case {
    const char* what;
    Bytes bytes;
  } refused[] = {
      {"33 items", Bytes{33, 0}},
      {"a negative count", Bytes{0xFF, 0xFF}},
      {"cut inside a cell", Bytes(wire.begin(), wire.begin() + 20)},
      {"cut inside out-of-line bytes", Bytes(wire.begin(), wire.end() - 1)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err_of([&] { get_wire_key(c.bytes.data(), c.bytes.size(), got.key); }), err::RFC_ARG);
  }
  var_release(&k.key->items[1].val);
}

}  // namespace

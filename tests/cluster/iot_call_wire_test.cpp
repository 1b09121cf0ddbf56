// Byte forms of the remote index-organised row calls, written and read
// back: the row of a changing call, the stored row with its checks, the key
// column types and the key record of the key checks; and the refusals of
// bodies whose lengths or counts do not agree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_iot_calls.h"
#include "cluster/clu_row_calls.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_page.h"
#include "storage/row_image.h"
#include "tests/cluster/row_call_support.h"
#include "tests/support/cells.h"
#include "types/type_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value out because fields can lie at unaligned offsets, such as the 8-byte row id at
// 10.
template <class T>
T at(const Bytes& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// Overwrites bytes in a copy and never lengthens it, so off plus the patch must stay within b. The
// original remains good for the next case.
Bytes patched(const Bytes& b, size_t off, const Bytes& bytes) {
  Bytes p = b;
  std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<long>(off));
  return p;
}

TEST(IotCallWire, AChangedRowIsStoreBlockSlotFlagsAndRowIdAndItsPlaceIsChecked) {
  // The slot is negative on purpose: -3 must survive the round trip, while a negative block is
  // refused below.
  IotRowChange c{0x01020304, 17, -3, 0x0102, 0x0000A1B2C3D4E5F6ull};
  Bytes b = body_of([&](BodyWriter& w) { put_iot_row_change(w, c); });
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(at<uint32_t>(b, 0), 0x01020304u);
  EXPECT_EQ(at<int16_t>(b, 4), 17);
  EXPECT_EQ(at<int16_t>(b, 6), -3);
  EXPECT_EQ(at<int16_t>(b, 8), 0x0102);
  EXPECT_EQ(at<uint64_t>(b, 10), 0x0000A1B2C3D4E5F6ull);
  BodyReader r(b.data(), b.size());
  IotRowChange back = get_iot_row_change(r);
  EXPECT_EQ(memcmp(&back, &c, sizeof c), 0);

  // Values are low byte first, so FF FF at offset 4 is block -1 and FF 7F is 32767. The row id
  // occupies bytes 10 to 17, so a 1 at byte 16 sets bit 48, the first one beyond 48 bits.
  struct Bad {
    const char* what;
    Bytes body;
  } bad[] = {
      {"a negative block", patched(b, 4, {0xFF, 0xFF})},
      {"a block past the chunk", patched(b, 4, {0xFF, 0x7F})},
      {"a row id over 48 bits", patched(b, 16, {1})},
      {"cut short", Bytes(b.begin(), b.end() - 1)},
  };
  for (const Bad& x : bad) {
    BodyReader rb(x.body.data(), x.body.size());
    EXPECT_EQ(cells::raised([&] { get_iot_row_change(rb); }), ERR_RFC_ARG) << x.what;
  }
  // Without the 2-byte flags the row id moves from offset 10 to 8.
  Bytes ref = body_of([&](BodyWriter& w) { put_iot_row_ref(w, IotRowRef{5, 1, 2, 3}); });
  EXPECT_EQ(ref.size(), 16u) << "an image call's row has no flags";
  EXPECT_EQ(at<uint64_t>(ref, 8), 3u);
}

TEST(IotCallWire, AStoredRowTravelsAsItsOwnLengthAndOnlyWellFormedRowsAreTaken) {
  TransThd scope;
  // The 300-byte value makes a row whose length needs both bytes of the length field.
  for (int data : {20, 300}) {
    BRow* row = make_iot_row(curr_mem(), cells::record_of({cells::text_cell("k1"),
                                                           cells::text_cell(std::string(static_cast<size_t>(data), 'v'))}));
    int len = brow_len(brow_bytes(row));
    Bytes b = body_of([&](BodyWriter& w) { put_brow(w, row); });
    ASSERT_EQ(at<uint16_t>(b, 0), len) << data;
    ASSERT_EQ(b.size(), static_cast<size_t>(len) + 2) << "no spare bytes after the row";
    BodyReader r(b.data(), b.size());
    BRow* back = get_brow(r);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(back), b.data() + 2) << "the row is used in place";
    EXPECT_EQ(memcmp(back, row, static_cast<size_t>(len)), 0);

    // The first byte of the row after its prefix, behind the 2-byte length; it holds the
    // low-boundary flag and the column count.
    size_t head = 2 + BROW_PREFIX;
    // The claimed length and the body both grow by one, so they agree with each other. Only the
    // length the row gives for itself can expose the extra byte.
    Bytes longer = patched(b, 0, {static_cast<uint8_t>(len + 1), static_cast<uint8_t>((len + 1) >> 8)});
    longer.push_back(0);
    struct Bad {
      const char* what;
      Bytes body;
    } bad[] = {
        {"length one short of the row", patched(b, 0, {static_cast<uint8_t>(len - 1), static_cast<uint8_t>((len - 1) >> 8)})},
        {"length one past the row", longer},
        {"no row", Bytes{0, 0}},
        {"the low-boundary row", patched(b, head, {static_cast<uint8_t>(b[head] | BROW_LOW_BOUND)})},
        {"another column count", patched(b, head, {static_cast<uint8_t>(b[head] + 0x40)})},
        {"only the prefix", patched(Bytes(b.begin(), b.begin() + 2 + BROW_PREFIX), 0, {BROW_PREFIX, 0})},
    };
    for (const Bad& x : bad) {
      BodyReader rb(x.body.data(), x.body.size());
      EXPECT_EQ(cells::raised([&] { get_brow(rb); }), ERR_RFC_ARG) << x.what << ", " << data;
    }
    // Only the row that was made is freed; the one read back points into b.
    mc_free(row);
  }
}

TEST(IotCallWire, KeyTypesAreACountAndABlockOfThatManyBytes) {
  const uint8_t types[] = {TYPE_CHAR, TYPE_INTEGER};
  Bytes b = body_of([&](BodyWriter& w) { put_key_types(w, types, 2); });
  EXPECT_EQ(b, (Bytes{2, 2, 0, TYPE_CHAR, TYPE_INTEGER}));
  BodyReader r(b.data(), b.size());
  uint8_t k = 0;
  const uint8_t* back = get_key_types(r, k);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(memcmp(back, types, 2), 0);
  // The three bodies have a count of zero, a count of 2 with a block of 1, and a block that claims
  // 2 bytes where one is left.
  for (const Bytes& bad : {Bytes{0, 0, 0}, Bytes{2, 1, 0, TYPE_CHAR}, Bytes{2, 2, 0, TYPE_CHAR}}) {
    BodyReader rb(bad.data(), bad.size());
    EXPECT_EQ(cells::raised([&] { get_key_types(rb, k); }), ERR_RFC_ARG) << int(bad[0]) << "," << int(bad[1]);
  }
}

TEST(IotCallWire, AKeyCheckSendsTheKeyRecordWithoutColumnNumbers) {
  TransThd scope;
  std::string long_value(12, 'v');
  ProbeKey key({cells::text_cell(long_value), cells::bytes_cell("ab")});
  // The number written after the key shows that the reader stops exactly at the end of the record,
  // long value included.
  Bytes b = body_of([&](BodyWriter& w) {
    put_key_record(w, key.key);
    w.put_i2(2);
  });
  // The 72-byte key block fills bytes 2 to 73. The long value's length is at 74, its 12 bytes at
  // 76 to 87, and the trailing count at 88. The short value "ab" adds nothing after the block.
  ASSERT_EQ(at<uint16_t>(b, 0), 72);
  EXPECT_EQ(at<uint16_t>(b, 74), 12) << "the long value follows the key";
  ASSERT_EQ(b.size(), 2u + 72 + 2 + 12 + 2);
  EXPECT_EQ(at<int16_t>(b, 88), 2) << "the count of key columns comes next";
  BodyReader r(b.data(), b.size());
  Key* back = get_key_record(r);
  ASSERT_EQ(back->count, 2);
  // The key that comes back is freed by the caller, but this value still lies in b, so b must
  // outlive it.
  EXPECT_EQ(var_bytes(&back->items[0].val), b.data() + 76) << "the value is used in place";
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back->items[1].val)), 2), "ab");
  EXPECT_EQ(r.i2(), 2);
  mc_free(back);

  Bytes empty{0, 0};
  BodyReader re(empty.data(), empty.size());
  EXPECT_EQ(cells::raised([&] { get_key_record(re); }), ERR_RFC_ARG) << "a key block of length 0";
}

}  // namespace

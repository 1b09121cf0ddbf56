// Byte forms of the large-object tablet calls, written and read back: an
// index run (head and positions) and a control record block at their
// offsets, and the refusals of lengths that do not agree with the count or
// the body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_lob_calls.h"
#include "server/error.h"
#include "tests/cluster/body_bytes.h"
#include "types/lob_store.h"

namespace {

using wire_bytes::at;
using wire_bytes::body_of;
using wire_bytes::Bytes;

// Gives the error number of a QVEx that f throws and 0 when f returns. An exception of another
// type is not caught here and fails the test.
int err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

TEST(LobCallWire, AnIndexRunHasItsHeadThenEightBytesAPosition) {
  const uint64_t pos[3] = {0x0000001500011000ull, 0x0000001500012000ull, 0x0000001600020000ull};
  Bytes b = body_of([&](BodyWriter& w) {
    LobIdxAt a{77, 0x0000001500030000ll, 5, 3};
    w.put_any(&a, sizeof a);
    put_lob_poss(w, pos, 3);
  });
  // The 46 bytes are the 20-byte LobIdxAt head, a u16 byte length of 3 * 8 = 24 and the positions.
  // Position i therefore starts at 22 + 8 * i, which puts position 2 at offset 38.
  ASSERT_EQ(b.size(), 20u + 2 + 24);
  EXPECT_EQ(at<uint32_t>(b, 0), 77u);
  EXPECT_EQ(at<int64_t>(b, 4), 0x0000001500030000ll);
  EXPECT_EQ(at<int32_t>(b, 12), 5);
  EXPECT_EQ(at<int32_t>(b, 16), 3);
  EXPECT_EQ(at<uint16_t>(b, 20), 24);
  EXPECT_EQ(at<uint64_t>(b, 22), pos[0]);
  EXPECT_EQ(at<uint64_t>(b, 38), pos[2]);

  BodyReader r(b.data(), b.size());
  LobIdxAt back;
  r.get_any(&back, sizeof back);
  uint64_t got[3] = {};
  get_lob_poss(r, got, back.count);
  EXPECT_EQ(memcmp(got, pos, sizeof pos), 0);
  EXPECT_EQ(r.left(), 0u);

  // A count the length does not give, a run past the body's end, no run.
  struct Bad {
    const char* what;
    size_t len;
    int k;
  } bad[] = {{"two positions for three", b.size(), 2}, {"a body cut short", b.size() - 1, 3}, {"a count below 0", b.size(), -1}};
  // Each case reads the head again from a fresh reader, so the run starts at offset 20 as in the
  // good read and only the body length or the count differs.
  for (const Bad& c : bad) {
    BodyReader in(b.data(), c.len);
    in.get_any(&back, sizeof back);
    EXPECT_EQ(err_of([&] { get_lob_poss(in, got, c.k); }), ERR_RFC_ARG) << c.what;
  }
  Bytes none = body_of([&](BodyWriter& w) { put_lob_poss(w, nullptr, 0); });
  EXPECT_EQ(none, (Bytes{0, 0}));
  // 0x10000 / 8 = 8192 positions would take 65536 bytes, one more than a u16 can hold. pos has
  // only three elements, so the refusal has to come before the positions are copied.
  EXPECT_EQ(err_of([&] { body_of([&](BodyWriter& w) { put_lob_poss(w, pos, 0x10000 / 8); }); }), ERR_RFC_ARG)
      << "more positions than a u16 length counts";
}

TEST(LobCallWire, AControlRecordTravelsWholeBehindItsLength) {
  LobCtl ctl{};
  ctl.undo_pos = -1;
  ctl.length = 123456;
  ctl.pages = 61;
  ctl.pos[0] = 0x0000001500011000ull;
  ctl.idx1 = 0x0000001500022000ull;
  ctl.writer[5] = 9;
  Bytes b = body_of([&](BodyWriter& w) {
    LobSaveAt a{12, 2};
    w.put_any(&a, sizeof a);
    put_lob_ctl(w, &ctl);
  });
  ASSERT_EQ(b.size(), 8u + 2 + LOB_CTL_SIZE);
  EXPECT_EQ(at<uint32_t>(b, 0), 12u);
  EXPECT_EQ(at<int32_t>(b, 4), 2);
  EXPECT_EQ(at<uint16_t>(b, 8), LOB_CTL_SIZE);
  EXPECT_EQ(memcmp(b.data() + 10, &ctl, LOB_CTL_SIZE), 0);

  // get_lob_ctl starts at the u16 length, so the reader skips the 8 bytes of LobSaveAt.
  BodyReader r(b.data() + 8, b.size() - 8);
  LobCtl back{};
  ASSERT_TRUE(get_lob_ctl(r, back));
  EXPECT_EQ(memcmp(&back, &ctl, sizeof ctl), 0);

  Bytes null_rec = body_of([&](BodyWriter& w) { put_lob_ctl(w, nullptr); });
  BodyReader n(null_rec.data(), null_rec.size());
  EXPECT_FALSE(get_lob_ctl(n, back)) << "length 0: no record";
  Bytes wrong = b;
  // Offset 8 is the first byte of the u16 length. The record bytes behind it stay as they were, so
  // the error can only come from the length.
  wrong[8] = 119;
  BodyReader w(wrong.data() + 8, wrong.size() - 8);
  EXPECT_EQ(err_of([&] { get_lob_ctl(w, back); }), ERR_RFC_ARG) << "a record of another size";
  // 8 of the 9 bytes are the skipped head. The last one is missing from the record, while the
  // length still says LOB_CTL_SIZE.
  BodyReader cut(b.data() + 8, b.size() - 9);
  EXPECT_EQ(err_of([&] { get_lob_ctl(cut, back); }), ERR_RFC_ARG) << "a record cut short";
}

}  // namespace

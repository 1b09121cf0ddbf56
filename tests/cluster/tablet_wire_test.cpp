// Byte forms of the index tablet calls, written and read back: index rows
// as data blocks (a B-tree row's negative length travels as its absolute
// value and comes back unchanged), full-text rows, R-tree entries and
// tablet descriptors; and the refusals of rows that do not fit their block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_tablet_calls.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/bitmap.h"
#include "storage/bitmap_page.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/ftlet_page.h"
#include "storage/rtlet.h"
#include "tests/cluster/body_bytes.h"
#include "tests/storage/tree_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_bytes::body_of;

// Returns 0 when f throws nothing, so a missing refusal shows up as 0 against the expected number.
// Exceptions other than QVEx pass through and fail the test themselves.
int err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// A block starts with its length in two bytes, which do not count themselves: a 37-byte row makes
// a body of 39 bytes. The body must hold at least those two bytes.
uint16_t block_len(const Bytes& b) {
  uint16_t n;
  memcpy(&n, b.data(), 2);
  return n;
}

Bytes bt_row(const std::vector<tree_rows::Col>& cols, uint64_t pos) { return tree_rows::leaf_entry(cols, pos, 10); }

TEST(TabletWire, BtreeRowsTravelWithTheirAbsoluteLength) {
  Bytes plain = bt_row({std::string("abc"), std::nullopt}, 77);
  Bytes negative = plain;
  // Only the sign of the two-byte length changes, so both rows must give the same block length,
  // and the final comparison of all bytes shows whether the sign survived.
  int16_t neg = static_cast<int16_t>(-static_cast<int16_t>(plain.size()));
  memcpy(negative.data() + LEAF_FORM.len_at, &neg, 2);
  for (const Bytes* row : {&plain, &negative}) {
    Bytes body = body_of([&](BodyWriter& w) { put_btlrow(w, reinterpret_cast<const BtLRow*>(row->data())); });
    ASSERT_EQ(block_len(body), row->size());
    ASSERT_EQ(body.size(), 2 + row->size());
    BodyReader in(body.data(), body.size());
    std::vector<uint64_t> keep;
    const BtLRow* got = get_btlrow(in, 2, keep);
    EXPECT_EQ(Bytes(row_bytes(got), row_bytes(got) + row->size()), *row) << "sign included";
    EXPECT_EQ(in.left(), 0u);
  }
}

TEST(TabletWire, RowsThatDoNotFitTheirBlockAreRefused) {
  Bytes good = bt_row({std::string("abc")}, 5);
  // Works on a fresh copy of the good row each time, so a case carries exactly one wrong two-byte
  // field.
  auto with = [&](int at, int16_t v) {
    Bytes r = good;
    memcpy(r.data() + at, &v, 2);
    return r;
  };
  // The first three cases damage the row. The last two keep it intact and pass a column count that
  // its head cannot satisfy, so the refusal has to come from checking n. An offset of 4 points
  // into the head, before the place where the key offsets themselves begin.
  struct Case {
    const char* what;
    Bytes row;
    int n;
  } cases[] = {
      {"length field above the block", with(LEAF_FORM.len_at, static_cast<int16_t>(good.size() + 1)), 1},
      {"key offset past the row", with(LEAF_FORM.offs_at, static_cast<int16_t>(good.size() + 4)), 1},
      {"key offset inside the head", with(LEAF_FORM.offs_at, 4), 1},
      {"more key columns than the head holds", good, 7},
      {"no key column", good, 0},
  };
  for (const Case& c : cases) {
    // The bytes go in as a raw block because put_btlrow takes the length from the row itself, and
    // the first case needs the field and the block to disagree.
    Bytes body = body_of([&](BodyWriter& w) { w.put_data(c.row.data(), static_cast<uint32_t>(c.row.size())); });
    std::vector<uint64_t> keep;
    EXPECT_EQ(err_of([&] {
                BodyReader in(body.data(), body.size());
                get_btlrow(in, c.n, keep);
              }),
              ERR_RFC_ARG)
        << c.what;
  }
}

TEST(TabletWire, BitmapRowsKeepTheirLength) {
  Bytes row = tree_rows::leaf_entry({std::string("k1")}, 130, BMP_LEAF_FORM.offs_at);
  Bytes body = body_of([&](BodyWriter& w) { put_bmplrow(w, reinterpret_cast<const BmpLRow*>(row.data())); });
  ASSERT_EQ(block_len(body), row.size());
  BodyReader in(body.data(), body.size());
  std::vector<uint64_t> keep;
  BmpLRow* got = get_bmplrow(in, 1, keep);
  EXPECT_EQ(Bytes(row_bytes(got), row_bytes(got) + row.size()), row);
}

TEST(TabletWire, FullTextRowOfThreeItemsAndAFiveByteWordIs37Bytes) {
  // The third position, 1 << 40, does not fit in 32 bits, so a form that cut positions to four
  // bytes would fail here.
  const int64_t poss[] = {4, 9, 1LL << 40};
  Bytes row = make_ftlrow("words", 5, poss, 3);
  Bytes body = body_of([&](BodyWriter& w) { put_ftlrow(w, row.data()); });
  EXPECT_EQ(block_len(body), 37);
  ASSERT_EQ(body.size(), 39u);
  BodyReader in(body.data(), body.size());
  std::vector<uint64_t> keep;
  const uint8_t* got = get_ftlrow(in, keep);
  EXPECT_EQ(ft_wlen(got), 5);
  ASSERT_EQ(ft_nitems(got), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(ft_stored(got, i), poss[i]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got + 2), 5), "words");

  // An item count the block does not hold, and no word.
  for (const Bytes& bad : {Bytes(row.begin(), row.end() - 1), make_ftlrow("", 0, poss, 1)}) {
    // The first bad row is one byte short, 36 bytes for a count of three items; the second is
    // complete but has a word length of 0. Both are written raw, so the writer cannot adjust them.
    Bytes b = body_of([&](BodyWriter& w) { w.put_data(bad.data(), static_cast<uint32_t>(bad.size())); });
    EXPECT_EQ(err_of([&] {
                BodyReader r(b.data(), b.size());
                get_ftlrow(r, keep);
              }),
              ERR_RFC_ARG);
  }
}

TEST(TabletWire, RtreeEntriesAndDescriptors) {
  // The 40 bytes are four coordinates and the position, at 8 bytes each.
  RtLRow e{Rect{1.5, -2, 3, 4.25}, 99};
  Bytes body = body_of([&](BodyWriter& w) { put_rtlrow(w, &e); });
  EXPECT_EQ(block_len(body), 40);
  BodyReader in(body.data(), body.size());
  RtLRow got = get_rtlrow(in);
  EXPECT_EQ(memcmp(&got, &e, sizeof e), 0);

  // Descriptors: a minus-infinity B-tree one is 8 bytes, a full-text one
  // its word plus 6, an R-tree one 40.
  Bytes bt = {9, 0, 0, 0, 8, 0, 0, 0};
  // Four bytes of tablet number, two bytes of word length (3) and the word: 6 + 3 = 9 bytes. The
  // numbers are laid out low byte first.
  Bytes ft = {7, 0, 0, 0, 3, 0, 'a', 'b', 'c'};
  Rtlet rt{};
  rt.gsto_no = 5;
  struct Case {
    LetFamily family;
    const void* desc;
    size_t len;
  } cases[] = {{LetFamily::btree, bt.data(), 8}, {LetFamily::fulltext, ft.data(), 9}, {LetFamily::rtree, &rt, 40}};
  for (const Case& c : cases) {
    Bytes b = body_of([&](BodyWriter& w) { put_let(w, c.family, c.desc); });
    EXPECT_EQ(block_len(b), c.len);
    BodyReader r(b.data(), b.size());
    void* d = get_let(r, c.family);
    EXPECT_EQ(memcmp(d, c.desc, c.len), 0);
    // The descriptor returned by get_let belongs to the caller, who frees it with mc_free.
    mc_free(d);
  }
  // A full-text descriptor whose word is longer than its block.
  Bytes cut = body_of([&](BodyWriter& w) { w.put_data(ft.data(), 8); });
  EXPECT_EQ(err_of([&] {
              BodyReader r(cut.data(), cut.size());
              get_let(r, LetFamily::fulltext);
            }),
            ERR_RFC_ARG);
}

}  // namespace

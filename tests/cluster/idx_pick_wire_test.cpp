// Byte forms of the index-build data streams: the word item and its order,
// the rows a frame carries built with the serialiser both ends use, and the
// refusals of rows whose header does not fit their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_idx_pick.h"
#include "server/err_no.h"
#include "storage/row_image.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "types/qvvar.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts from an empty buffer, so the result holds one item and nothing else. The length is passed
// as 16 bits, so w must stay below 65536 bytes.
Bytes item(uint16_t count, const std::string& w) {
  Bytes out;
  put_word_item(out, count, w.data(), static_cast<uint16_t>(w.size()));
  return out;
}

// The serialised row of a word item and a position.
Bytes pick_row(const Bytes& it, int64_t pos) {
  // Both cells are views, the second one of the local pos, so the row has to be serialised before
  // this function returns.
  QVVar cells[2]{};
  var_set_view(&cells[0], it.data(), static_cast<uint32_t>(it.size()));
  var_set_view(&cells[1], &pos, 8);
  // The buffer is sized for the longest row, then cut to the length build_srow returns, because
  // the reader refuses even one spare byte.
  Bytes out(SROW_MAX_LEN);
  out.resize(static_cast<size_t>(build_srow(cells, 2, out.data())));
  return out;
}

TEST(IdxPickWire, WordItemHeadCountAndBytes) {
  Bytes b = item(300, "AB");
  // Both numbers are 16-bit with the low byte first: 300 is 1 * 256 + 44, and the word length 2
  // follows. An empty word still takes the whole 4-byte head.
  EXPECT_EQ(b, (Bytes{44, 1, 2, 0, 'A', 'B'}));
  EXPECT_EQ(item(1, ""), (Bytes{1, 0, 0, 0}));
}

TEST(IdxPickWire, WordItemsCompareByWordAlone) {
  struct Case {
    const char* a;
    uint16_t ca;
    const char* b;
    uint16_t cb;
    int want;
  } cases[] = {
      {"ABC", 1, "ABC", 9, 0},  // the count takes no part
      {"AB", 5, "ABC", 1, -1},  // a prefix first
      {"ABD", 1, "ABC", 1, 1},
      {"", 1, "A", 1, -1},
      {"\xC3\xA9", 1, "Z", 1, 1},  // bytes unsigned
  };
  for (const Case& c : cases) {
    Bytes a = item(c.ca, c.a), b = item(c.cb, c.b);
    int r = word_item_cmp(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
    // The result is reduced to -1, 0 or 1, so the test relies on its sign and not on its size. The
    // swapped call below must give the opposite sign, as a sort needs.
    EXPECT_EQ((r > 0) - (r < 0), c.want) << c.a << " / " << c.b;
    int back = word_item_cmp(b.data(), static_cast<int>(b.size()), a.data(), static_cast<int>(a.size()));
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " / " << c.a;
  }
}

TEST(IdxPickWire, FrameRowsReadBackAndMalformedOnesAreRefused) {
  qvtest::ThdScope thd;
  Bytes good = pick_row(item(2, "DATABASE"), int64_t{0x0000001500010003});
  FtPickRow r;
  get_ft_pick_row(good.data(), static_cast<int>(good.size()), r);
  EXPECT_EQ(r.word, "DATABASE");
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.pos, int64_t{0x0000001500010003});
  // Narrow offsets: head, null byte, data length, the position's start.
  ASSERT_EQ(good.size(), 2u + 1 + 2 + 12 + 8);
  // The 20 data bytes are the item, 4 of head and 8 of word, and the 8-byte position. The position
  // therefore starts at data offset 12.
  EXPECT_EQ(good[3], 20);
  EXPECT_EQ(good[4], 12);

  // Data begins at byte 5, so b[7] is the low byte of the word length, and 9 claims one byte more
  // than the word has. Moving the split in b[4] to 13 leaves the position 20 - 13 = 7 bytes.
  struct Bad {
    const char* what;
    std::function<void(Bytes&)> spoil;
  } bad[] = {
      {"cut short", [](Bytes& b) { b.pop_back(); }},
      {"a byte too many", [](Bytes& b) { b.push_back(0); }},
      {"three columns", [](Bytes& b) { b[0] = static_cast<uint8_t>(3 << 6); }},
      {"the position's offset past the data", [](Bytes& b) { b[4] = 30; }},
      {"an item shorter than its head", [](Bytes& b) { b[4] = 3; }},
      {"a word length past the item", [](Bytes& b) { b[7] = 9; }},
      {"a position of 7 bytes", [](Bytes& b) { b[4] = 13; }},
      {"a NULL word", [](Bytes& b) { b[2] = 1; }},
      {"a header only", [](Bytes& b) { b.resize(2); }},
  };
  for (const Bad& k : bad) {
    Bytes b = good;
    k.spoil(b);
    EXPECT_EQ(cells::raised([&] { get_ft_pick_row(b.data(), static_cast<int>(b.size()), r); }), err::RFC_ARG)
        << k.what;
  }
}

TEST(IdxPickWire, KeyRowsGiveTheirCellsNullAbsent) {
  qvtest::ThdScope thd;
  int64_t pos = 77;
  QVVar in[3]{};
  // in[1] stays zeroed, which makes it the NULL cell that must come back absent.
  var_set_view(&in[0], "k1", 2);
  var_set_view(&in[2], &pos, 8);
  Bytes row(SROW_MAX_LEN);
  row.resize(static_cast<size_t>(build_srow(in, 3, row.data())));
  // The check comes first because pick_row_cells is given no length and cannot find a short row
  // itself.
  check_pick_row(row.data(), static_cast<int>(row.size()), 3);
  QVVar out[3];
  pick_row_cells(row.data(), 3, out);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&out[0])), var_len(&out[0])), "k1");
  EXPECT_FALSE(var_present(&out[1]));
  int64_t got;
  memcpy(&got, var_bytes(&out[2]), 8);
  EXPECT_EQ(got, 77);
  EXPECT_EQ(cells::raised([&] { check_pick_row(row.data(), static_cast<int>(row.size()), 2); }), err::RFC_ARG)
      << "a column count other than asked";
}

}  // namespace

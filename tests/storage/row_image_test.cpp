// Row images: exact bytes of a few rows, offset width switch, limits, the
// column rules of the heap-row builder and the reading helpers.
#include <cstring>
#include <string>
#include <vector>

#include "server/mem.h"
#include "server/err_no.h"
#include "storage/column_desc.h"
#include "storage/row_image.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/cells.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using cells::bytes_cell;
using cells::int_cell;
using cells::record_of;

// Builds row images from small arrays of cells and compares them byte for byte, as hex text, with
// images written out by hand. The same column image is tested in three settings: bare, behind the
// heap row's prefix and behind the index-organized row's prefix. Further tests cover the longest
// accepted image and what column descriptions change: padding, reserved space for nulls, dropped
// columns and refused values. Helpers make the cells and the hex text, and a thread scope held by
// the fixture lasts for the whole test.
QVVar null_cell(uint32_t len = 0) {
  QVVar c{};
  // The present bit stays clear, which makes the cell null; a length given here still asks the
  // builder to reserve that many data bytes.
  c.len = len;
  return c;
}

// Two lower-case digits per byte with one space between bytes and none at the end; expected
// strings must use the same form.
std::string hex(const uint8_t* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

class RowImageTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

TEST_F(RowImageTest, BareImagesHaveExactBytes) {
  std::string a256(256, 'x');
  struct Case {
    const char* what;
    std::vector<QVVar> cells;
    std::string head_hex;  // the header bytes (head, bitmap, offsets)
    int len;
  };
  // In these headers the two head bytes, low byte first, hold the column count times 64 (3
  // columns: c0 00). A null bitmap byte follows, then the total data length, then the start of
  // each column after the first. For the first case that is 06, 04, 04: the int fills 0 to 4, the
  // null is empty at 4 and 'ab' runs from 4 to 6, so the image is 6 + 6 = 12 bytes.
  std::vector<Case> cases = {
      {"int, null, 'ab'", {int_cell(7), null_cell(), bytes_cell("ab")}, "c0 00 02 06 04 04", 12},
      {"single null", {null_cell()}, "40 00 01 00", 4},
      {"null reserving 3 bytes", {null_cell(3), bytes_cell("z")}, "80 00 01 04 03", 9},
      {"256 data bytes: wide", {bytes_cell(a256)}, "60 00 00 01 00", 5 + 256},
  };
  for (auto& c : cases) {
    int len = 0;
    SRow* r = make_srow(c.cells.data(), static_cast<int>(c.cells.size()), len);
    int h = srow_header_len(r);
    EXPECT_EQ(hex(srow_bytes(r), h), c.head_hex) << c.what;
    EXPECT_EQ(len, c.len) << c.what;
    EXPECT_EQ(srow_len(r), c.len) << c.what;
  }
  // Data bytes of the first case and the extents a reader finds.
  std::vector<QVVar> cells = {int_cell(7), null_cell(), bytes_cell("ab")};
  int len;
  SRow* r = make_srow(cells.data(), 3, len);
  // The header of this row is 6 bytes, so its data starts there; the null column leaves no gap
  // between the int and 'ab'.
  EXPECT_EQ(hex(srow_bytes(r) + 6, 6), "07 00 00 00 61 62");
  int clen;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(srow_col(r, 2, clen)), 2), "ab");
  EXPECT_EQ(clen, 2);
  EXPECT_TRUE(srow_is_null(r, 1));
  EXPECT_FALSE(srow_is_null(r, 2));
}

TEST_F(RowImageTest, OffsetWidthSwitchesAt256DataBytes) {
  // A one-byte offset can hold 255 at most. With two columns the lengths are 2 + 1 + 2 + 255 = 260
  // and 2 + 1 + 4 + 256 = 263.
  for (int d : {255, 256}) {
    std::string a(d - 1, 'a');
    std::vector<QVVar> cells = {bytes_cell("b"), bytes_cell(a)};
    int len;
    SRow* r = make_srow(cells.data(), 2, len);
    bool wide = srow_head(r) & SROW_WIDE;
    EXPECT_EQ(wide, d == 256) << "D=" << d;
    int w = wide ? 2 : 1;
    EXPECT_EQ(len, 2 + 1 + 2 * w + d) << "D=" << d;
    int s, e;
    srow_extent(r, 1, s, e);
    // Extents count from the start of the data, not of the image, so they do not move when the
    // header widens.
    EXPECT_EQ(s, 1) << "D=" << d;
    EXPECT_EQ(e, d) << "D=" << d;
  }
}

TEST_F(RowImageTest, MinimumDataLengthsPadTheLastColumn) {
  std::vector<QVVar> cells = {bytes_cell("q")};
  int cap = 0;
  // This form raises the single data byte to two: the length byte says 02, a zero follows 'q', and
  // cap comes back as 4 + 2 = 6.
  SRow* r = make_srow(cells.data(), 1, nullptr, cap);
  EXPECT_EQ(hex(srow_bytes(r), cap), "40 00 00 02 71 00");
  // Result-cell form: inline up to 8 bytes, in the cell's buffer above.
  QVVar out{};
  make_srow(cells.data(), 1, &out);
  // The result-cell form does not pad: 4 header bytes and 1 data byte make 5, which fits inline.
  EXPECT_EQ(var_len(&out), 5u);
  EXPECT_FALSE(out.len & VAR_OUTLINE);
  std::vector<QVVar> two = {bytes_cell("abcd"), bytes_cell("efgh")};
  make_srow(two.data(), 2, &out);
  // Header 5 plus data 8 is 13, over the inline limit, so the cell now points to a buffer that has
  // to be released at the end.
  EXPECT_EQ(var_len(&out), 13u);
  EXPECT_TRUE(out.len & VAR_OUTLINE);
  EXPECT_EQ(hex(static_cast<uint8_t*>(out.data.ptr), 5), "80 00 00 08 04");
  var_release(&out);
}

TEST_F(RowImageTest, LengthLimitsPerImage) {
  // One column: H = 5 once D > 255, so D = limit - 5 is the longest accepted.
  struct Case {
    const char* what;
    int srow_len;
    bool heap;
    int err;
  };
  // Both limits meet at the same total: a heap row adds an 18-byte prefix, and 59,981 + 18 =
  // 59,999.
  std::vector<Case> cases = {
      {"bare 59,999", 59999, false, 0},
      {"bare 60,000", 60000, false, err::REC_LEN},
      {"heap 59,981", 59981, true, 0},
      {"heap 59,982", 59982, true, err::REC_LEN},
  };
  for (auto& c : cases) {
    std::string data(c.srow_len - 5, 'k');
    std::vector<QVVar> cells = {bytes_cell(data)};
    Record* rec = record_of(cells);
    // The length checks inside count only for accepted cases; a rejected one leaves the builder by
    // an exception before reaching them.
    int err = raised([&] {
      if (c.heap) {
        Row* r = make_heap_row(curr_mem(), rec);
        EXPECT_EQ(row_len(r), ROW_PREFIX + c.srow_len) << c.what;
      } else {
        int len;
        make_srow(cells.data(), 1, len);
        EXPECT_EQ(len, c.srow_len) << c.what;
      }
    });
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST_F(RowImageTest, HeapRowPrefixAndTinyImage) {
  Record* rec = record_of({bytes_cell("z")});
  Row* r = make_heap_row(curr_mem(), rec);
  // The 18-byte prefix plus a 5-byte image; the single data byte is not padded here.
  EXPECT_EQ(row_len(r), 23);
  EXPECT_EQ(row_undo_pos(r), -1);
  EXPECT_EQ(hex(row_bytes(r) + 8, 15), "00 00 00 00 00 00 00 00 00 00 40 00 00 01 7a");
  // Only the low 48 bits of the writer are kept, so the leading 01 02 is lost, and the lock id is
  // its low 24 bits. Both are stored high byte first, unlike the numbers in the image header.
  row_set_writer(r, 0x0102030405A6B7C8ull);
  EXPECT_EQ(row_writer(r), 0x030405A6B7C8ull);
  EXPECT_EQ(row_lock_id(r), 0xA6B7C8u);
  EXPECT_EQ(hex(row_bytes(r) + 8, 10), "03 04 05 a6 b7 c8 a6 b7 c8 00");
}

TEST_F(RowImageTest, InMemoryLargeObjectStoresTagLengthBytes) {
  struct {
    int32_t kind;
    uint32_t len;
    const uint8_t* data;
  } lob{42, 5, reinterpret_cast<const uint8_t*>("hello")};
  QVVar c{};
  c.len = VAR_PRESENT | VAR_OBJECT | 16;
  c.data.ptr = &lob;
  // A 4-byte tag, a 4-byte length and the 5 bytes of "hello".
  EXPECT_EQ(count_obj_len(&c), 13u);
  int len;
  SRow* r = make_srow(&c, 1, len);
  // The tag written is 40 (hex 28), not the object's own kind 42, and the bytes themselves are
  // stored instead of the pointer.
  EXPECT_EQ(hex(srow_bytes(r) + 4, 13), "28 00 00 00 05 00 00 00 68 65 6c 6c 6f");
}

class HeapColumnRulesTest : public RowImageTest {
 protected:
  TType char_t{}, num_t{}, int_t{};
  void SetUp() override {
    char_t.type_id = TYPE_CHAR;
    num_t.type_id = TYPE_NUMERIC;
    int_t.type_id = 4;
  }
  // Flags not passed in stay zero, so a column is nullable, not serial and of fixed width until a
  // test sets otherwise. The field keeps a pointer to the type, which must outlive it.
  static Field col(const char* name, const TType* type, int deleted, int32_t scale, int32_t len) {
    Field f{};
    f.name = name;
    f.type = type;
    f.DELETED = static_cast<uint8_t>(deleted);
    f.SCALE = scale;
    f.fixed_len = len;
    return f;
  }
  Field fixed_char(const char* name, int n) { return col(name, &char_t, 0, n, n); }
};

TEST_F(HeapColumnRulesTest, PaddingNullWidthsAndDroppedColumns) {
  Field f[5] = {fixed_char("C", 10), fixed_char("V", 10), col("N", &num_t, 0, 5 << 16, 4),
                col("D", &int_t, 1, 0, 4), col("I", &int_t, 0, 0, 4)};
  // Varying with no fixed length: the same "ab" that column C pads to 10 bytes takes only 2 here.
  f[1].VARYING = 1;
  f[1].fixed_len = 0;
  // The dropped column D is given a value, 9, to show that it is ignored and stored as an empty
  // null.
  Record* rec = record_of({bytes_cell("ab"), bytes_cell("ab"), null_cell(), int_cell(9), int_cell(-1)});
  Row* r = make_heap_row(curr_mem(), f, rec);
  SRow* s = row_srow(r);
  // Data: "ab" + 8 zeros, "ab", 4 reserved zeros for the NULL NUMERIC, nothing
  // for the dropped column, then the int.
  EXPECT_EQ(srow_data_len(s), 10 + 2 + 4 + 0 + 4);
  // Five columns times 64 is 0x140, written low byte first; 0c sets bits 2 and 3.
  EXPECT_EQ(hex(srow_bytes(s), 2 + 1), "40 01 0c");  // 5 columns; nulls: N and D
  int len;
  uint8_t* c0 = srow_col(s, 0, len);
  EXPECT_EQ(hex(c0, len), "61 62 00 00 00 00 00 00 00 00");
  srow_col(s, 1, len);
  EXPECT_EQ(len, 2);
  srow_col(s, 2, len);
  EXPECT_EQ(len, 4);
  srow_col(s, 3, len);
  EXPECT_EQ(len, 0);
  uint8_t* c4 = srow_col(s, 4, len);
  EXPECT_EQ(hex(c4, len), "ff ff ff ff");
}

TEST_F(HeapColumnRulesTest, NullInNotNullColumnNamesIt) {
  // Either flag alone must refuse the null: the first round sets NOT_NULL, the second IS_SERIAL.
  for (int serial : {0, 1}) {
    Field f = fixed_char("PRICE", 4);
    (serial ? f.IS_SERIAL : f.NOT_NULL) = 1;
    Record* rec = record_of({null_cell()});
    EXPECT_EQ(raised([&] { make_heap_row(curr_mem(), &f, rec); }), err::NULL_VAL) << "serial=" << serial;
    EXPECT_NE(std::string(curr_thd()->err_text).find("PRICE"), std::string::npos) << curr_thd()->err_text;
  }
}

TEST_F(HeapColumnRulesTest, NumericWiderThanColumnIsCutOnlyWhenLossless) {
  Field f{};
  f.name = "AMT";
  f.type = &num_t;
  f.SCALE = 5 << 16;
  f.fixed_len = 3;
  // The explicit length keeps the zero bytes, which are the point of the test; without it the
  // string would end at the first one.
  std::string zero_high("\x02\x39\x30\x00\x00", 5);   // high magnitude bytes zero
  std::string real_high("\x02\x39\x30\x01\x00", 5);
  Record* ok = record_of({bytes_cell(zero_high)});
  Row* r = make_heap_row(curr_mem(), &f, ok);
  int len;
  EXPECT_EQ(hex(srow_col(row_srow(r), 0, len), 3), "02 39 30");
  EXPECT_EQ(len, 3);
  Record* bad = record_of({bytes_cell(real_high)});
  // Cutting from 5 bytes to 3 would drop the 01 in the fourth byte, so the row is refused.
  EXPECT_EQ(raised([&] { make_heap_row(curr_mem(), &f, bad); }), err::COL_DATA_LEN);
}

TEST_F(RowImageTest, IotUpdateFillsUnsetColumnsFromOldImage) {
  std::string long_v(20, 'L');
  Record* old_rec = record_of({int_cell(1), bytes_cell(long_v), bytes_cell("s")});
  BRow* old = make_iot_row(curr_mem(), old_rec);
  EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(old), 16), "00 00 00 00 00 00 ff ff ff ff ff ff ff ff 00 00");
  QVVar changed_null = null_cell();
  // This mark separates a column set to null from one the update leaves alone: the unmarked null
  // in column 1 takes the old 20-byte value, the marked one in column 2 replaces "s" with null.
  changed_null.cap = CAP_MODIFIED;
  Record* upd = record_of({int_cell(2), null_cell(), changed_null});
  BRow* fresh = make_iot_row(curr_mem(), old, upd);
  SRow* s = reinterpret_cast<SRow*>(reinterpret_cast<uint8_t*>(fresh) + BROW_PREFIX);
  int len;
  EXPECT_EQ(hex(srow_col(s, 0, len), 4), "02 00 00 00");
  uint8_t* c1 = srow_col(s, 1, len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c1), len), long_v);
  EXPECT_TRUE(srow_is_null(s, 2));
}

}  // namespace

// The import line format: a table of lines and the values or errors they
// give, over both forms.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/err_no.h"
#include "server/mem.h"
#include "stmt/imp_line.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/time_mask.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// A column: type id, dropped flag.
struct Col {
  int type;
  bool dropped = false;
};

// What a cell must hold: NULL, or the printed value.
struct Want {
  // When this is true the text is not compared, so null_v() can leave it empty.
  bool null;
  std::string text;
};
Want null_v() { return {true, ""}; }
// v("") asks for a present cell holding an empty string, which the prefixed cases tell apart from
// NULL.
Want v(const std::string& s) { return {false, s}; }

// table_of() builds the table, convert() runs one line against it and shown() prints a cell for
// comparison. The table, its descriptors and the line buffer are members that the next call
// overwrites, so a test has one live table and one live line at a time.
class ImpLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qvtest::start_runtime(); }

  // A table of the columns (descriptors live in the fixture).
  Table* table_of(const std::vector<Col>& cols) {
    // Both vectors get their full size before the loop takes addresses into them, as a later
    // resize could leave the type and fields pointers dangling. Assigning fresh elements also
    // clears the dropped flags of the case before.
    types_.assign(cols.size(), TType{});
    fields_.assign(cols.size(), Field{});
    for (size_t i = 0; i < cols.size(); i++) {
      types_[i].type_id = cols[i].type;
      fields_[i].name = "C";
      fields_[i].type = &types_[i];
      // A dropped column keeps its place in fields and still counts in field_num, so the record
      // has a cell for it and the expected values need an entry for it.
      fields_[i].DELETED = cols[i].dropped;
    }
    table_ = Table{};
    table_.fields = fields_.data();
    table_.field_num = static_cast<int>(cols.size());
    return &table_;
  }

  // The line converted (a copy with a NUL after it); the error number, 0.
  int convert(Table* t, const std::string& line, char sep, Record* rec) {
    // The copy is a member because a CLOB or BLOB cell may point into it after the call returns.
    // Cells must be read before the next convert() replaces the bytes.
    buf_.assign(line.begin(), line.end());
    buf_.push_back('\0');
    // The length passed leaves out the added NUL: "7," is passed as 2 while the buffer holds 3
    // bytes.
    return cells::raised([&] { text2record(t, buf_.data(), static_cast<int>(line.size()), sep, rec, ctx_); });
  }

  // Gives the text that the expected values are written in. std::to_string prints floating values
  // with six decimals, so 2.5 reads "2.500000". A LOB reads as its kind number, a colon and its
  // bytes: 42 for the unconverted lines here, 43 for the converted CLOB.
  static std::string shown(const QVVar& c, int type) {
    switch (type) {
      case TYPE_BOOL: return c.data.bytes[0] ? "true" : "false";
      case TYPE_INTEGER: return std::to_string(cells::get<int32_t>(c));
      case TYPE_BIGINT: return std::to_string(cells::get<int64_t>(c));
      case TYPE_DOUBLE: return std::to_string(cells::get<double>(c));
      case TYPE_FLOAT: return std::to_string(cells::get<float>(c));
      case TYPE_CLOB:
      case TYPE_BLOB: {
        const Blob* h = lob_of(&c);
        return std::to_string(lob_kind(h)) + ":" + std::string(lob_bytes(h), h->len);
      }
      default: return cells::str(c);
    }
  }

  qvtest::ThdScope thd_;
  // Both character sets are the same by default, so text needs no conversion. A test that wants
  // one changes client on its own fixture object, which leaves the other tests alone.
  LineCtx ctx_{qv_charset_utf8_general_ci, qv_charset_utf8_general_ci, nullptr};
  std::vector<TType> types_;
  std::vector<Field> fields_;
  Table table_{};
  std::vector<char> buf_;
};

struct Case {
  const char* name;
  std::vector<Col> cols;
  std::string line;
  // 0 selects the length-prefixed form; other values are the separator character of the text form.
  char sep;
  int error;
  std::vector<Want> want;  // every cell, also after an error
};

const std::vector<Col> kICD = {{TYPE_INTEGER}, {TYPE_CHAR}, {TYPE_DOUBLE}};
const std::vector<Col> kIC = {{TYPE_INTEGER}, {TYPE_CHAR}};

// Appending one char at a time keeps zero bytes, which a string built from a plain literal would
// stop at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST_F(ImpLineTest, LinesGiveTheirValuesOrTheirErrors) {
  // In the prefixed lines the map gives each column two bits, lowest first: 00 is a 2-byte length,
  // 01 is NULL and 10 is a 4-byte length, with the high byte of a length first. So 0x08 is 00 for
  // column 0 and 10 for column 1: the bytes 0, 1, '5' give "5", then 0, 0, 0, 2 announce the two
  // bytes of "ok". In the text form a field counts once its separator is seen, which is why
  // "7,abc,2.5" fails and leaves the third cell NULL.
  const std::vector<Case> cases = {
      {"all fields", kICD, "7,abc,2.5,", ',', 0, {v("7"), v("abc"), v("2.500000")}},
      {"no final separator", kICD, "7,abc,2.5", ',', err::STREAM_FORMAT, {v("7"), v("abc"), null_v()}},
      {"empty and NULL word", kICD, "7,,null,", ',', 0, {v("7"), null_v(), null_v()}},
      {"NULL in capitals", kICD, "NULL,NuLl,1,", ',', 0, {null_v(), null_v(), v("1.000000")}},
      {"longer than NULL", kICD, "7,NULLS,2,", ',', 0, {v("7"), v("NULLS"), v("2.000000")}},
      {"prefix of NULL", kICD, "7,NU,2,", ',', 0, {v("7"), v("NU"), v("2.000000")}},
      {"another separator", kICD, "7|a,b|3|", '|', 0, {v("7"), v("a,b"), v("3.000000")}},
      {"extra fields ignored", kICD, "1,x,2,9,9,", ',', 0, {v("1"), v("x"), v("2.000000")}},
      {"too few fields", kICD, "1,x,", ',', err::STREAM_FORMAT, {v("1"), v("x"), null_v()}},
      {"malformed integer", kICD, "7x,a,1,", ',', err::DATA_FORMAT, {null_v(), null_v(), null_v()}},
      {"integer out of range", {{TYPE_INTEGER}}, "2147483648,", ',', err::DATA_LEN, {null_v()}},
      {"double text that is no number", kICD, "1,b,x,", ',', 0, {v("1"), v("b"), v("0.000000")}},
      {"overflow keeps the columns before", {{TYPE_CHAR}, {TYPE_INTEGER}}, "keep,99999999999,", ',',
       err::DATA_LEN, {v("keep"), null_v()}},
      {"float text that is no number", {{TYPE_FLOAT}}, "abc,", ',', 0, {v("0.000000")}},
      {"bigint", {{TYPE_BIGINT}}, "-9223372036854775808,", ',', 0, {v("-9223372036854775808")}},
      {"bad date", {{TYPE_DATE}}, "2024-13-45,", ',', err::TIME_VALUE, {null_v()}},
      {"dropped middle column", {{TYPE_INTEGER}, {TYPE_INTEGER, true}, {TYPE_CHAR}}, "7,x,", ',', 0,
       {v("7"), null_v(), v("x")}},
      {"dropped column needs a separator", {{TYPE_INTEGER}, {TYPE_INTEGER, true}}, "7,", ',',
       err::STREAM_FORMAT, {v("7"), null_v()}},
      {"dropped column with its separator", {{TYPE_INTEGER}, {TYPE_INTEGER, true}}, "7,,", ',', 0,
       {v("7"), null_v()}},
      {"no text form", {{TYPE_TIMEZ}, {TYPE_INTEGER}}, "10:00:00+08,3,", ',', 0, {null_v(), v("3")}},
      {"clob borrows the line", {{TYPE_CLOB}, {TYPE_BLOB}}, "long text,raw,", ',', 0, {v("42:long text"), v("42:raw")}},
      // Length-prefixed: map 0x01 = column 0 NULL, column 1 with a 2-byte length.
      {"prefixed NULL and text", kIC, bytes({0x01, 0, 3}) + "abc", 0, 0, {null_v(), v("abc")}},
      {"prefixed empty CHAR is present", kIC, bytes({0x01, 0, 0}), 0, 0, {null_v(), v("")}},
      {"prefixed 4-byte length", kIC, bytes({0x08, 0, 1, '5', 0, 0, 0, 2}) + "ok", 0, 0, {v("5"), v("ok")}},
      {"prefixed empty integer is NULL", kIC, bytes({0x00, 0, 0, 0, 1}) + "z", 0, 0, {null_v(), v("z")}},
      {"prefixed length beyond the line", kIC, bytes({0x01, 0, 9}) + "abc", 0, err::STREAM_FORMAT,
       {null_v(), null_v()}},
      {"prefixed length cut short", kIC, bytes({0x01, 0}), 0, err::STREAM_FORMAT, {null_v(), null_v()}},
      {"prefixed huge 4-byte length", kIC, bytes({0x09, 0xFF, 0xFF, 0xFF, 0xFF}), 0, err::STREAM_FORMAT,
       {null_v(), null_v()}},
      {"prefixed empty line", kIC, "", 0, err::STREAM_FORMAT, {null_v(), null_v()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table* t = table_of(c.cols);
    Record* rec = make_record(t->field_num, false);
    // A value left from an earlier line must not survive.
    var_write(&rec->cells[0], "previous line value", 19);
    EXPECT_EQ(convert(t, c.line, c.sep, rec), c.error);
    // The loop below indexes the columns and the cells by the size of want, so a case with a wrong
    // number of expected values has to stop here.
    ASSERT_EQ(c.want.size(), c.cols.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      SCOPED_TRACE(i);
      const QVVar& cell = rec->cells[i];
      EXPECT_EQ(!var_present(&cell), c.want[i].null);
      // A cell whose presence is wrong has already been reported above, and shown() must not read
      // a value from an absent one.
      if (var_present(&cell) && !c.want[i].null) {
        EXPECT_EQ(shown(cell, c.cols[i].type), c.want[i].text);
      }
    }
    // The cells are released while the record still exists, since freeing it first would leave
    // nothing to release them through.
    for (int i = 0; i < rec->count; i++) var_release(&rec->cells[i]);
    mc_free(rec);
  }
}

// One record serves all the lines, so the first false text is converted over a cell that still
// holds true from "tRuE" and has to overwrite it.
TEST_F(ImpLineTest, BooleanTextIsTrueOnlyForTrueAndT) {
  Table* t = table_of({{TYPE_BOOL}});
  Record* rec = make_record(1, false);
  for (const char* s : {"TRUE", "true", "T", "t", "tRuE"}) {
    // The separator is added because a last field without one raises STREAM_FORMAT.
    ASSERT_EQ(convert(t, std::string(s) + ",", ',', rec), 0);
    EXPECT_EQ(rec->cells[0].data.bytes[0], 1) << s;
  }
  for (const char* s : {"1", "yes", "F", "false", "TRUEX"}) {
    ASSERT_EQ(convert(t, std::string(s) + ",", ',', rec), 0);
    // Text that is not a true word gives a present false, neither NULL nor an error. "TRUEX" shows
    // that the whole field is compared and not just its start.
    EXPECT_TRUE(var_present(&rec->cells[0])) << s;
    EXPECT_EQ(rec->cells[0].data.bytes[0], 0) << s;
  }
  mc_free(rec);
}

TEST_F(ImpLineTest, ConvertedClobOwnsItsCopy) {
  // This has to be set before convert(), which passes ctx_ along with the line.
  ctx_.client = qv_charset_latin1;
  Table* t = table_of({{TYPE_CLOB}, {TYPE_CHAR}});
  Record* rec = make_record(2, false);
  // Each accented latin1 letter becomes two bytes in UTF-8 (e9 to c3 a9), so the four bytes of the
  // first field grow to five and cannot stay in place in the line. The hex escapes end at the
  // comma and at the "v"; a hex digit put right after one would be read as part of it.
  ASSERT_EQ(convert(t, "caf\xe9,na\xefve text,", ',', rec), 0);
  EXPECT_EQ(shown(rec->cells[0], TYPE_CLOB), "43:caf\xc3\xa9");
  EXPECT_EQ(cells::str(rec->cells[1]), "na\xc3\xafve text");
  for (int i = 0; i < rec->count; i++) var_release(&rec->cells[i]);
  mc_free(rec);
}

}  // namespace

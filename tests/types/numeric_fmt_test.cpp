// The number format model: masks checked, values printed under a mask and
// the printed texts read back under the same mask, through the pure routines
// and the TO_CHAR / TO_NUMBER entries with their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/err_no.h"
#include "tests/types/type_test_util.h"
#include "types/decimal.h"
#include "types/numeric.h"
#include "types/numeric_fmt.h"

namespace {

using typetest::cell;
using typetest::raised;

// Checks number masks in two layers. The string helpers below parse a mask, then print a value
// under it or read a text back, and return either the resulting text or a marker such as "<387>"
// or "<4>", so failures and results compare as plain strings. The table-driven tests use those
// helpers. The last test goes through the cell entries instead, where the same problems come back
// as raised errors and an absent argument gives an absent result.
std::string fmt_dec_text(const uint8_t* d) {
  char buf[80];
  numeric2str(d, DEC_MAX_LEN, buf);
  return buf;
}

// The value comes back through d because ASSERT_EQ can only stand in a function returning void.
// The last argument, -1, sets no precision or scale, so the digits are kept as written.
void fmt_parse_value(const std::string& text, uint8_t* d) {
  ASSERT_EQ(str2numeric(text.data(), static_cast<int>(text.size()), d, -1), NUM_OK) << text;
}

std::string fmt_print(const std::string& value, const std::string& mask) {
  NumFmt f;
  if (!parse_num_fmt(mask.data(), static_cast<int>(mask.size()), &f)) return "<387>";
  uint8_t d[DEC_MAX_LEN];
  fmt_parse_value(value, d);
  char out[NUM_FMT_OUT_MAX];
  int n = num_fmt_print(d, DEC_MAX_LEN, f, out);
  // The length comes from num_fmt_print's return value, so the text is not taken to end in a zero
  // byte.
  return std::string(out, static_cast<size_t>(n));
}

// The value a text reads as under a mask, or "<code>".
std::string fmt_read(const std::string& text, const std::string& mask) {
  NumFmt f;
  if (!parse_num_fmt(mask.data(), static_cast<int>(mask.size()), &f)) return "<387>";
  uint8_t d[DEC_MAX_LEN];
  int rc = num_fmt_read(text.data(), static_cast<int>(text.size()), f, d);
  // A refused text shows its return code, so the "<4>" in the tables is num_fmt_read's own result
  // and stays distinct from the "<387>" of a refused mask.
  if (rc != NUM_OK) return "<" + std::to_string(rc) + ">";
  return fmt_dec_text(d);
}

// value, mask, printed text, and what that text reads back as under the mask
// (the value rounded to the mask's fraction positions; "<4>" for "#").
struct FmtTriple {
  const char* value;
  const char* mask;
  const char* text;
  const char* back;
};

// The number of "#" follows the rounded value, not the mask: 1234.567 under "99.9" becomes 1234.6,
// six characters, so six marks, and 9.95 under "9.9" becomes 10.0, four marks. A sign is not
// counted. Without FM the unused positions print as blanks, up to the first 0 of the mask: 5 under
// "9099" gives " 005". A value that rounds to zero loses its minus, as -0.001 under "9.99" does.
const FmtTriple kFmtTriples[] = {
    {"1234.567", "9999.99", "1234.57", "1234.57"},
    {"1234.567", "9,999.99", "1,234.57", "1234.57"},
    {"1234.567", "$9,999.99", "$1,234.57", "1234.57"},
    {"1234.567", "S9999.99", "+1234.57", "1234.57"},
    {"1234.567", "9999.99S", "1234.57+", "1234.57"},
    {"1234.567", "9999", "1235", "1235"},
    {"1234.567", "99.9", "######", "<4>"},
    {"1234.567", "9G999D99", "1,234.57", "1234.57"},
    {"1234.567", "99 99", "12 35", "1235"},
    {"1234.567", "fm9g999d99", "1,234.57", "1234.57"},
    {"0", "9999.99", "   0.00", "0"},
    {"0", "0000.00", "0000.00", "0"},
    {"0", "$9,999.99", "    $0.00", "0"},
    {"0", "FM9999.99", "0.00", "0"},
    {"0", "99.9", " 0.0", "0"},
    {"5", "0999", "0005", "5"},
    {"5", "9099", " 005", "5"},
    {"5", "9909", "  05", "5"},
    {"5", "9990", "   5", "5"},
    {"12", "9,0,0,0", "  0,1,2", "12"},
    {"5", "09,999", "00,005", "5"},
    {"5", "9B9", " 5", "5"},
    {"12", "B9B9", "12", "12"},
    {"5", " 9 9 9 ", "     5 ", "5"},
    {"5", "9 . 9", "5 . 0", "5"},
    {"0.005", "9.99", "0.01", "0.01"},
    {"9.95", "9.9", "####", "<4>"},
    {"0.95", "9.9", "1.0", "1"},
    {"5.55", "9.99999", "5.55000", "5.55"},
    {"5", "S$999", "  +$5", "5"},
    {"-1234.567", "9999.99", "-1234.57", "-1234.57"},
    {"-0.5", "9999.99", "   -0.50", "-0.5"},
    {"-0.5", "$9,999.99", "    -$0.50", "-0.5"},
    {"-0.5", "S9999.99", "   -0.50", "-0.5"},
    {"-0.5", "9999.99S", "   0.50-", "-0.5"},
    {"-0.5", "FM9999.99", "-0.50", "-0.5"},
    {"-1234.567", "99.9", "######", "<4>"},
    {"123", "FM9", "###", "<4>"},
    {"-1234567.891", "FM$9,999,999.99S", "$1,234,567.89-", "-1234567.89"},
    {"-0.001", "9.99", "0.00", "0"},
    {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
     "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
    {"0.00000000000000000000000000000000000001", "9.99999999999999999999999999999999999999",
     "0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
};

TEST(NumericFormat, PrintsAndReadsBackEachTriple) {
  for (const FmtTriple& t : kFmtTriples) {
    EXPECT_EQ(fmt_print(t.value, t.mask), t.text) << t.value << " with " << t.mask;
    // Reads the table's text rather than what fmt_print returned, so a printing error does not
    // hide or cause a reading error.
    EXPECT_EQ(fmt_read(t.text, t.mask), t.back) << t.text << " under " << t.mask;
  }
}

// Position matters as much as the letters: "S$999" prints in the table above while "$S999" is
// refused, and FM goes with a trailing S but not with a leading one. A point needs a digit
// position on both sides, and no group separator may follow it.
TEST(NumericFormat, RefusesMalformedMasks) {
  for (const char* mask : {".99", "999.", "9.9.9", "9D9D9", "9.D9", "99X", "9S99", "SS999", "$$99", "FMS999",
                           "$S999", "F999", "9.9,9", "99F", "S999S", "9.9G"})
    EXPECT_EQ(fmt_print("5", mask), "<387>") << mask;
  // An empty mask has no digit position: every value overflows it.
  EXPECT_EQ(fmt_print("5", ""), "#");
}

TEST(NumericFormat, OnlyTheFirstBytesOfAMaskCount) {
  std::string mask(NUM_FMT_MAX, '9');
  // The tail "X.9" would make the mask malformed if it were looked at; it starts just past the
  // limit, so the value prints under NUM_FMT_MAX nines.
  EXPECT_EQ(fmt_print("5", mask + "X.9"), std::string(NUM_FMT_MAX - 1, ' ') + "5");
  EXPECT_EQ(fmt_print("5", std::string(NUM_FMT_MAX - 1, '9') + ".9"), "<387>") << "the point ends the cut mask";
}

// Reading does not round: "1.234" under "9.99" has one fraction digit too many and fails. A
// leading minus needs no S, but once the mask has one, the sign must stand on that side.
TEST(NumericFormat, ReadsLenientlyButOnlyWhatTheMaskAllows) {
  struct {
    const char* text;
    const char* mask;
    const char* expect;
  } cases[] = {
      {"1234", "9,999", "1234"},       // separators may be left out
      {"  -12.5  ", "999.99", "-12.5"},
      {"+12", "S99", "12"},
      {"12-", "99S", "-12"},
      {"12", "$99", "12"},             // the currency sign may be left out
      {"1234", "999", "<4>"},          // more digits than positions
      {"1.234", "9.99", "<4>"},
      {"1.5", "99", "<4>"},            // a point the mask lacks
      {"1,2", "99", "<4>"},
      {"+12", "99", "<4>"},            // a plus sign only under S
      {"-12", "99S", "<4>"},           // the sign where S puts it
      {"$", "$99", "<4>"},
      {".", "9.9", "<4>"},
      {"12a", "999", "<4>"},
      {"1 2", "9 9", "12"},
      {"12.", "99.9", "12"},
  };
  for (auto& c : cases) EXPECT_EQ(fmt_read(c.text, c.mask), c.expect) << c.text << " under " << c.mask;
}

// A null pointer leaves the cell absent, which is how a NULL argument is made.
QVVar fmt_text_cell(const char* s) {
  QVVar v = cell();
  if (s) var_write(&v, s, static_cast<uint32_t>(strlen(s)));
  return v;
}

QVVar fmt_num_cell(const char* s) {
  uint8_t d[DEC_MAX_LEN];
  fmt_parse_value(s, d);
  QVVar v = cell();
  put_numeric(&v, d);
  return v;
}

std::string fmt_cell_text(const QVVar& v) {
  if (!var_present(&v)) return "NULL";
  return std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v));
}

TEST(NumericFormat, EntriesRaiseOnBadMasksAndPassNulls) {
  QVVar args[2] = {fmt_num_cell("5"), fmt_text_cell("99X")};
  QVVar out = cell();
  EXPECT_EQ(raised([&] { numeric_to_str2(args, &out); }), err::BAD_FORMAT);
  // The cell is released before it is overwritten, since the assignment would otherwise drop any
  // buffer it owns.
  var_release(&args[1]);
  args[1] = fmt_text_cell("9.9");
  numeric_to_str2(args, &out);
  EXPECT_EQ(fmt_cell_text(out), "5.0");
  var_release(&args[0]);
  args[0] = cell();
  // out still holds "5.0" from the call before, so this also shows that an absent value clears an
  // earlier result.
  numeric_to_str2(args, &out);
  EXPECT_EQ(fmt_cell_text(out), "NULL");

  QVVar targs[2] = {fmt_text_cell("1,234.5"), fmt_text_cell("9,999.99")};
  str_to_number2(targs, &out);
  char buf[80];
  numeric2str(static_cast<const uint8_t*>(var_bytes(&out)), static_cast<int>(var_len(&out)), buf);
  EXPECT_STREQ(buf, "1234.5");
  var_release(&targs[0]);
  targs[0] = fmt_text_cell("12x");
  EXPECT_EQ(raised([&] { str_to_number2(targs, &out); }), err::DATA_FORMAT);
  var_release(&targs[1]);
  // The text is still the bad "12x", so the expected error shows that a malformed mask is reported
  // ahead of a malformed text.
  targs[1] = fmt_text_cell("9.");
  EXPECT_EQ(raised([&] { str_to_number2(targs, &out); }), err::BAD_FORMAT);
  for (auto* v : {&args[0], &args[1], &targs[0], &targs[1], &out}) var_release(v);
}

}  // namespace

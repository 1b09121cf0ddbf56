// BOOLEAN, ROWVERSION, BINARY, GUID and ROWID: ordering, wire forms through
// a capturing connection, functions, and conversions into them, including
// short texts converted into a cell that held a longer value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cells.h"
#include "types/binary.h"
#include "types/boolean.h"
#include "types/guid.h"
#include "types/rowid.h"
#include "types/rowversion.h"

using namespace cells;

namespace {

using Bytes = std::vector<uint8_t>;

// The cell holds exactly the bytes given, with no terminator, so var_len afterwards is the size of
// the list.
QVVar raw(const Bytes& b) {
  QVVar c{};
  var_write(&c, b.data(), static_cast<uint32_t>(b.size()));
  return c;
}
// Copies the content out, so the vector stays usable after the cell is overwritten or released.
Bytes bytes(const QVVar& c) {
  auto* p = static_cast<const uint8_t*>(var_bytes(&c));
  return Bytes(p, p + var_len(&c));
}
// Returns the whole message, length prefix included, which is why the expected lists start with
// four length bytes: {0, 0, 0, 1, 'T'} is a payload of one.
Bytes wire(OutputFn out, QVVar v, bool text_mode = false) {
  Wire w(text_mode);
  out(&v, w.conn());
  return w.bytes;
}
QVVar boolean_of(uint8_t b) { return of<uint8_t>(b); }
// Keeps an absent cell ("NULL") apart from a present one holding unknown. Any present value other
// than 0 and 1 reads as "UNKNOWN".
std::string truth(const QVVar& r) {
  if (!var_present(&r)) return "NULL";
  return boolean(r) == 1 ? "TRUE" : boolean(r) == 0 ? "FALSE" : "UNKNOWN";
}
// The result cell starts absent, so "NULL" means that the function wrote no value. The function
// pointer is called unchecked and must not be null.
std::string run1(OpFn fn, QVVar a) {
  QVVar r{};
  fn(&a, &r);
  return var_present(&r) ? str(r) : "NULL";
}

TEST(Boolean, OrderWireFormAndFunctions) {
  const uint8_t T = 1, F = 0, U = BOOL_UNKNOWN;
  // unknown < false < true < NULL
  EXPECT_LT(bool_cmp(&U, 1, &F, 1), 0);
  EXPECT_LT(bool_cmp(&F, 1, &T, 1), 0);
  // A null pointer with length 0 stands for NULL here, and it sorts after every truth value.
  EXPECT_LT(bool_cmp(&T, 1, nullptr, 0), 0);
  // The letter and the length are the same in both modes. NULL is a bare length of zero, while
  // unknown is a real one-byte value.
  for (bool text_mode : {false, true}) {
    EXPECT_EQ(wire(bool_output, boolean_of(T), text_mode), (Bytes{0, 0, 0, 1, 'T'}));
    EXPECT_EQ(wire(bool_output, boolean_of(F), text_mode), (Bytes{0, 0, 0, 1, 'F'}));
    EXPECT_EQ(wire(bool_output, boolean_of(U), text_mode), (Bytes{0, 0, 0, 1, 'U'}));
    EXPECT_EQ(wire(bool_output, absent(), text_mode), (Bytes{0, 0, 0, 0}));
  }
  struct Case {
    const char* fn;
    QVVar arg;
    std::string want;
  } cases[] = {
      {"TO_CHAR", boolean_of(U), "UNKNOW"}, {"TO_CHAR", boolean_of(F), "FALSE"},
      {"IS_TRUE", boolean_of(U), "TRUE"},   {"IS_TRUE", absent(), "UNKNOWN"},
      {"IS_FALSE", boolean_of(U), "FALSE"}, {"IS_FALSE", boolean_of(F), "TRUE"},
  };
  // Functions are found by name, so these rows do not depend on the order of the method table.
  for (Case& c : cases) {
    for (int k = 0; k < bool_method_count; ++k) {
      if (std::string(bool_methods[k].name) != c.fn) continue;
      QVVar r{};
      bool_methods[k].fn(&c.arg, &r);
      // TO_CHAR yields text and the other two yield a truth value, so the name decides how the
      // result cell is read.
      EXPECT_EQ(std::string(c.fn) == "TO_CHAR" ? (var_present(&r) ? str(r) : "NULL") : truth(r), c.want) << c.fn;
    }
  }
  // Comparing with NULL must give a present unknown; an absent result would read "NULL" and fail.
  QVVar eq[2] = {boolean_of(T), absent()}, r{};
  bool_ops[0].fn(eq, &r);
  EXPECT_EQ(truth(r), "UNKNOWN");
}

TEST(Boolean, ConversionsRefuseWhatNamesNoTruthValue) {
  // The text rows turn on the first character: "Tomorrow" is TRUE and "f" is FALSE, while " T" is
  // refused because a leading blank is not skipped. Integers pass only as -1, 0 or 1 in these
  // rows, and a binary source of two bytes is refused.
  struct Case {
    ConvFn fn;
    QVVar src;
    std::string want;  // truth or "E71"
  } cases[] = {
      {str_to_bool, text("Tomorrow"), "TRUE"}, {str_to_bool, text("f"), "FALSE"},
      {str_to_bool, text("yes"), "E71"},       {str_to_bool, text(" T"), "E71"},
      {str_to_bool, text(""), "NULL"},         {i4_to_bool, of<int32_t>(-1), "UNKNOWN"},
      {i4_to_bool, of<int32_t>(2), "E71"},     {i2_to_bool, of<int16_t>(1), "TRUE"},
      {i1_to_bool, of<int8_t>(0), "FALSE"},    {bin_to_bool, raw({2}), "UNKNOWN"},  // taken as is
      {bin_to_bool, raw({1, 0}), "E71"},       {bin_to_bool, raw({0}), "FALSE"},
  };
  for (Case& c : cases) {
    // The target starts as TRUE, so a conversion that raises without first clearing it is caught
    // by the check on presence below.
    QVVar r = boolean_of(1);
    int err = raised([&] { c.fn(&c.src, -1, &r); });
    std::string got = err ? "E" + std::to_string(err) : truth(r);
    EXPECT_EQ(got, c.want);
    if (err && c.fn != bin_to_bool) {
      EXPECT_FALSE(var_present(&r)) << "left absent before raising";
    }
  }
}

TEST(RowVersion, UnsignedOrderBetweenAndWireForm) {
  // With the top bit set, 1 << 63 would be negative as a signed number and sort below 1, so ">" is
  // true only for an unsigned comparison.
  QVVar top = of<uint64_t>(1ull << 63), one = of<uint64_t>(1);
  QVVar gt[2] = {top, one}, r{};
  rowver_ops[3].fn(gt, &r);  // ">"
  EXPECT_EQ(truth(r), "TRUE");
  // The first digit says whether the lower bound is included and the second whether the upper one
  // is. For x = 5 in 5..9, BETWEEN10 is TRUE and BETWEEN01 is FALSE.
  struct Case {
    int method;  // BETWEEN00, 01, 10, 11
    uint64_t x, lo, hi;
    bool null_bound;
    std::string want;
  } cases[] = {
      {3, 5, 5, 5, false, "TRUE"},  {0, 5, 5, 5, false, "FALSE"}, {2, 5, 5, 9, false, "TRUE"},
      {1, 5, 5, 9, false, "FALSE"}, {3, 5, 1, 9, true, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    // Only the upper bound can become NULL. The answer is then unknown, although 5 already passes
    // the lower bound of 1.
    QVVar a[3] = {of<uint64_t>(c.x), of<uint64_t>(c.lo), c.null_bound ? absent() : of<uint64_t>(c.hi)};
    rowver_methods[c.method].fn(a, &r);
    EXPECT_EQ(truth(r), c.want) << rowver_methods[c.method].name << " " << c.x << " " << c.lo << " " << c.hi;
  }
  // The length goes out high byte first but the value low byte first, so 0x0102030405060708 leaves
  // as 8, 7, 6 down to 1.
  EXPECT_EQ(wire(rowver_output, of<uint64_t>(0x0102030405060708ull)), (Bytes{0, 0, 0, 8, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(wire(rowver_output, absent()), (Bytes{0, 0, 0, 0}));
}

// Returns nullptr for a name not in the table. Callers use the result at once, so a renamed method
// shows up as a crash here, not as a failed expectation.
OpFn binary_method(const char* name) {
  for (int k = 0; k < binary_method_count; ++k)
    if (std::string(binary_methods[k].name) == name) return binary_methods[k].fn;
  return nullptr;
}

TEST(Binary, HexMd5Base64AndWireForm) {
  EXPECT_EQ(run1(binary_method("UPPER"), raw({0x00, 0xAB, 0xFF})), "00ABFF");
  EXPECT_EQ(run1(binary_method("LOWER"), raw({0x00, 0xAB, 0xFF})), "00abff");
  EXPECT_EQ(run1(binary_method("RAWTOHEX"), raw({1, 2, 3, 4, 5})), "0102030405");
  // Digits pair up from the left and a lone last digit becomes a whole byte: "ABC" gives AB and
  // 0C. "G0" is not refused but gives 0x70, and an empty text gives a present value of no bytes.
  struct Hex {
    const char* text;
    Bytes want;
  } hex[] = {{"", {}}, {"0a", {0x0A}}, {"7", {0x07}}, {"G0", {0x70}}, {"ABC", {0xAB, 0x0C}}};
  // The method and the conversion must agree on every row, since both turn hex text into bytes.
  for (const Hex& h : hex) {
    QVVar src = text(h.text), r{};
    binary_method("HEXTORAW")(&src, &r);
    EXPECT_TRUE(var_present(&r)) << h.text;
    EXPECT_EQ(bytes(r), h.want) << h.text;
    QVVar c{};
    str_to_bin(&src, -1, &c);
    EXPECT_EQ(bytes(c), h.want) << h.text;
  }
  QVVar md5{};
  QVVar empty = raw({});
  binary_method("MD5")(&empty, &md5);
  EXPECT_EQ(var_len(&md5), 16u);
  // Base64 turns each started group of 3 bytes into 4 characters: 7 bytes make 3 groups, hence 12.
  for (auto [n, chars] : {std::pair{1, 4}, {2, 4}, {3, 4}, {7, 12}}) {
    QVVar src = raw(Bytes(n, 0xA5)), enc{}, dec{};
    binary_method("BASE64_ENCODE")(&src, &enc);
    EXPECT_EQ(var_len(&enc), static_cast<uint32_t>(chars)) << n;
    binary_method("BASE64_DECODE")(&enc, &dec);
    EXPECT_EQ(bytes(dec), Bytes(n, 0xA5)) << n;
  }
  // Text mode leaves the bytes unencoded. On the wire an empty value and NULL look alike, both a
  // zero length.
  EXPECT_EQ(wire(binary_output, raw({1, 2, 3}), true), (Bytes{0, 0, 0, 3, 1, 2, 3}));
  EXPECT_EQ(wire(binary_output, raw({})), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(wire(binary_output, absent()), (Bytes{0, 0, 0, 0}));
}

// Sixteen different bytes, so that any swap or shift in a conversion shows in the result.
Bytes counting() {
  Bytes b(16);
  for (int k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(k);
  return b;
}

TEST(Guid, TextFormsRoundTripAndOrder) {
  const std::string display = "0F0E0D0C-0B0A-0908-0706-050403020100";
  // The text runs from byte 15 down to byte 0. Its length is 36: 32 digits and 4 hyphens.
  Bytes w = wire(guid_output, raw(counting()), true);
  EXPECT_EQ(std::string(w.begin() + 4, w.end()), display);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0, 0, 0, 36}));
  // Hyphens may stand anywhere and are not counted as digits. With 31 digits the missing last one
  // reads as 0, so "...010-" equals "...0100", while more than 32 digits are refused.
  struct Case {
    std::string text;
    std::string want;  // plain upper form, or "E71"
  } cases[] = {
      {display, "0F0E0D0C0B0A09080706050403020100"},
      {"0f0e0d0c0b0a09080706050403020100", "0F0E0D0C0B0A09080706050403020100"},
      {"0F-0E0D0C0B0A0908070605-04030201-00-", "0F0E0D0C0B0A09080706050403020100"},
      {"0F0E0D0C0B0A0908070605040302010000", "E71"},           // 34 characters
      {"0F0E0D0C0B0A0908070605040302010-", "0F0E0D0C0B0A09080706050403020100"},  // 31 digits
      {"0F0E0D0C0B0A09080706050403020G00", "E71"},
  };
  for (Case& c : cases) {
    QVVar src = text(c.text), g{};
    int err = raised([&] { str2guid(&src, -1, &g); });
    // A row that expects "E71" but converts anyway still fails, because its plain text is then
    // compared with "E71".
    if (err) {
      EXPECT_EQ("E" + std::to_string(err), c.want) << c.text;
      continue;
    }
    QVVar plain{};
    guid2str(&g, -1, &plain);
    EXPECT_EQ(str(plain), c.want) << c.text;
  }
  QVVar g = raw(counting()), lower{};
  guid_methods[1].fn(&g, &lower);
  EXPECT_EQ(str(lower), "0f0e0d0c0b0a09080706050403020100");
  // Bytes 0-7 decide first, as a little-endian number.
  Bytes a(16, 0), b(16, 0);
  // The first half of a is 1 << 56 and that of b is 0, so the 0xFF in byte 8 of b must not matter.
  a[7] = 1;
  b[8] = 0xFF;
  EXPECT_GT(guid_cmp(a.data(), 16, b.data(), 16), 0);
}

TEST(Guid, ShortTextsAndBinarySourcesNeverLeaveForeignBytes) {
  // A cell that held FF... then takes a text of 30 digits: the low bytes are zero.
  QVVar full = text(std::string(32, 'F')), r{};
  str2guid(&full, -1, &r);
  QVVar short_text = text("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFF----");  // 28 digits
  // The 28 digits fill 14 bytes, from byte 15 down to byte 2. Byte 0 gets no digit and must be
  // zero, not the FF left by the first conversion.
  str2guid(&short_text, -1, &r);
  EXPECT_EQ(bytes(r)[0], 0);
  EXPECT_EQ(bytes(r)[15], 0xFF);
  // BINARY → GUID copies: the result survives the source's release.
  QVVar src = raw(counting()), g{};
  bin_to_guid(&src, -1, &g);
  EXPECT_NE(var_bytes(&g), var_bytes(&src));
  // Releasing the source before reading g makes the comparison depend on the copy alone.
  var_release(&src);
  EXPECT_EQ(bytes(g), counting());
  QVVar short_bin = raw({1, 2});
  EXPECT_EQ(raised([&] { bin_to_guid(&short_bin, -1, &g); }), 71);
}

TEST(Rowid, Base64WireFormConvertsBackAndShortTextsLeaveZeros) {
  Bytes addr = counting();
  // 16 bytes make 6 base64 groups, so 24 characters, and with the 4 length bytes the message has
  // 28.
  Bytes w = wire(rowid_output, raw(addr), true);
  ASSERT_EQ(w.size(), 28u);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0, 0, 0, 24}));
  QVVar t = text(std::string(w.begin() + 4, w.end())), r{};
  str_to_rowid(&t, -1, &r);
  EXPECT_EQ(bytes(r), addr);
  // A long text is cut to 31 characters first: "////" is FF FF FF each time.
  QVVar longer = text(std::string(1000, '/')), cut{};
  // 31 characters hold 7 full groups, or 21 bytes, which is more than the 16 the rowid needs.
  str_to_rowid(&longer, -1, &cut);
  EXPECT_EQ(bytes(cut), Bytes(16, 0xFF));
  // A text decoding to 3 bytes into a cell that held 16: the rest is zero.
  QVVar reused = raw(Bytes(16, 0xEE)), shorter = text("AQID");
  str_to_rowid(&shorter, -1, &reused);
  EXPECT_EQ(bytes(reused), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(wire(rowid_output, absent()), (Bytes{0, 0, 0, 0}));
}

TEST(Rowid, OrderAndMinMax) {
  Bytes lo(16, 1), hi(16, 1);
  hi[0] = 2;
  QVVar lt[2] = {raw(lo), raw(hi)}, r{};
  rowid_ops[2].fn(lt, &r);  // "<"
  EXPECT_EQ(truth(r), "TRUE");
  for (int k = 0; k < rowid_aggre_count; ++k) {
    const Aggre& a = rowid_aggres[k];
    bool is_min = std::string(a.name) == "MIN";
    // Both buffers start zeroed, but only state goes through ini; other must accumulate correctly
    // from zeros alone.
    uint8_t state[AGG_STATE_MAX] = {}, other[AGG_STATE_MAX] = {};
    a.ini(state);
    QVVar none = absent(), out{};
    // A NULL is skipped, so the result stays absent and the same state can still take values
    // afterwards.
    a.accumulate(state, &none);
    a.result(state, &out);
    EXPECT_FALSE(var_present(&out)) << a.name << " of NULLs only";
    QVVar x = raw(hi), y = raw(lo);
    // The larger value sits in state and the smaller in other, so merge must replace the value for
    // MIN and keep it for MAX.
    a.accumulate(state, &x);
    a.accumulate(other, &y);
    a.merge(state, other);
    a.final(state);
    a.result(state, &out);
    EXPECT_EQ(bytes(out), is_min ? lo : hi) << a.name;
  }
}

}  // namespace

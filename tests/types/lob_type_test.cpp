// BLOB and CLOB: handles made from bytes and loaded back, comparison and
// lengths, CONTAINS, TO_CHAR across character sets, and the plain and
// locator wire forms byte for byte.
#include <gtest/gtest.h>

#include "server/err_no.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "types/lob.h"

using namespace cells;

namespace {

// Builds a LOB cell through the real conversion with no declared type (-1). The caller owns the
// result and must pass it to var_release.
QVVar lob_from(const std::string& bytes) {
  QVVar src = text(bytes), r{};
  bin2lob(&src, -1, &r);
  return r;
}

// A cell holding a handle the test owns (kinds 34 and 42).
QVVar cell_of(Blob* h) {
  QVVar c{};
  // cap stays zero from the initializer, so the cell does not carry CAP_OWNED and the wire test's
  // cleanup leaves the caller's Blob alone.
  c.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  c.data.ptr = h;
  return c;
}

// Callers shift this id into the top byte of the Blob's first word, where the LOB kind occupies
// lower bits.
int gbk_id() { return static_cast<int>(load_charset("gbk_chinese_ci")->registry_id); }

TEST(Lob, HandleRoundTripAndEmptyForms) {
  QVVar b = lob_from(std::string("\x00\x01\xff", 3)), back{};
  // The leading zero byte shows that the length travels with the data; anything that treated the
  // bytes as a C string would load back nothing.
  Blob* h = lob_of(&b);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lob_kind(h), LOB_OWNED);
  EXPECT_TRUE(b.cap & CAP_OWNED);
  lob2bin(&b, -1, &back);
  EXPECT_EQ(str(back), std::string("\x00\x01\xff", 3));
  QVVar e{}, len{};
  create_empty_lob(nullptr, &e);
  lob_length(&e, &len);
  EXPECT_EQ(get<int32_t>(len), 0);
  QVVar none{};
  // back still holds the three bytes loaded above, so an absent source has to overwrite it.
  bin2lob(&none, -1, &back);
  EXPECT_FALSE(var_present(&back));
  var_release(&b);
  var_release(&e);
}

TEST(Lob, CompareEqualityAndLengths) {
  // Results are exactly -1, 0 or 1. A LOB that is a prefix of the other counts as the greater, so
  // "ab" against "abc" gives 1, the reverse of strcmp order.
  struct Case { std::string a, b; int cmp; } cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", 1}, {"", "", 0},
  };
  for (const auto& c : cases) {
    QVVar args[2] = {lob_from(c.a), lob_from(c.b)}, r{};
    lob_compare(args, &r);
    EXPECT_EQ(get<int32_t>(r), c.cmp) << c.a << " vs " << c.b;
    lob_equ(args, &r);
    EXPECT_EQ(boolean(r), c.cmp == 0) << c.a << " = " << c.b;
    lob_ne(args, &r);
    EXPECT_EQ(boolean(r), c.cmp != 0) << c.a << " <> " << c.b;
    var_release(&args[0]);
    var_release(&args[1]);
  }
  QVVar args[2] = {lob_from("x"), absent()}, r{};
  lob_equ(args, &r);
  // With one side absent, equality gives 0xFF, the boolean for unknown, whereas the comparison
  // below gives an absent cell.
  EXPECT_EQ(boolean(r), 0xFF);
  lob_compare(args, &r);
  EXPECT_FALSE(var_present(&r));
  var_release(&args[0]);

  // Three two-byte characters in the thread's UTF-8: LENGTH 3, LENGTHB 6.
  QVVar c = lob_from("\xC3\xA9\xC3\xA0\xC3\xBC");
  clob_len(&c, &r);
  EXPECT_EQ(get<int32_t>(r), 3);
  clob_blen(&c, &r);
  EXPECT_EQ(get<int32_t>(r), 6);
  // The cell is present but holds a plain integer, not a LOB object; its length comes out absent,
  // not zero.
  QVVar no_handle = of<int32_t>(0);
  clob_len(&no_handle, &r);
  EXPECT_FALSE(var_present(&r));
  var_release(&c);
}

TEST(Lob, ContainsUsesWildcards) {
  // The pattern may match anywhere inside the text, with _ for one character and % for a run:
  // "a_c" finds "abc" in "xxabcxx". An absent LOB yields 0xFF, but a present cell without a handle
  // yields 0.
  struct Case { QVVar clob; QVVar pat; int want; } cases[] = {
      {lob_from("xxabcxx"), text("a_c"), 1},
      {lob_from("xxabcxx"), text("b%x"), 1},
      {lob_from("xxabcxx"), text("abd"), 0},
      {absent(), text("x"), 0xFF},
      {of<int32_t>(0), text("x"), 0},  // a LOB without a handle
  };
  for (auto& c : cases) {
    QVVar args[2] = {c.clob, c.pat}, r{};
    clob_contain_str(args, &r);
    EXPECT_EQ(boolean(r), c.want) << "case " << (&c - cases);
    var_release(&c.clob);
  }
}

TEST(Lob, ToCharConvertsFromTheHandlesCharset) {
  std::string gbk = "\xD6\xD0\xCE\xC4";
  Blob h{LOB_BY_PTR | (gbk_id() << 24), 4, {0}};
  // The handle only points at the string's bytes, so gbk must outlive every use of h. Its four
  // bytes are two characters, which become six bytes in UTF-8.
  h.u.ptr = gbk.data();
  QVVar c = cell_of(&h), r{};
  clob_to_nstr(&c, &r);
  EXPECT_EQ(str(r), "\xE4\xB8\xAD\xE6\x96\x87");
  QVVar none{};
  clob_to_nstr(&none, &r);
  EXPECT_FALSE(var_present(&r));
  var_release(&r);
}

TEST(LobWire, PlainAndLocatorForms) {
  std::string gbk = "\xD6\xD0";
  Blob clob_gbk{LOB_BY_PTR | (gbk_id() << 24), 2, {0}};
  clob_gbk.u.ptr = gbk.data();
  Blob stored{LOB_STORED, 5, {0}};
  stored.u.lob_id = 1;
  Blob stored_gbk{LOB_STORED | (gbk_id() << 24), 5, {0}};
  stored_gbk.u.lob_id = 1;
  // In the expected locator of the stored CLOB, this character set byte stands where the BLOB
  // locator has its "=" sign.
  std::string id_char(1, static_cast<char>(gbk_id()));
  // Each message is a big-endian length and then the payload, and locator mode puts a b or c in
  // front of inline data. An empty CLOB still sends one zero byte, an empty BLOB none. The
  // literals split after \x0f because the B or C that follows would otherwise be read as another
  // hex digit.
  struct Case { OutputFn fn; QVVar v; bool locator; std::string want; } cases[] = {
      {blob_output, absent(), false, std::string("\0\0\0\0", 4)},
      {blob_output, lob_from(""), false, std::string("\0\0\0\0", 4)},
      {blob_output, lob_from(""), true, std::string("\0\0\0\1b", 5)},
      {blob_output, lob_from("ab"), false, std::string("\0\0\0\2ab", 6)},
      {blob_output, lob_from("ab"), true, std::string("\0\0\0\3bab", 7)},
      {blob_output, of<int32_t>(0), false, std::string("\0\0\0\1\0", 5)},
      {blob_output, of<int32_t>(0), true, std::string("\0\0\0\2b\0", 6)},
      {clob_output, lob_from(""), false, std::string("\0\0\0\1\0", 5)},
      {clob_output, lob_from(""), true, std::string("\0\0\0\2c\0", 6)},
      {clob_output, lob_from("ab"), true, std::string("\0\0\0\3cab", 7)},
      // Text stored in GBK goes to the UTF-8 client converted.
      {clob_output, cell_of(&clob_gbk), false, std::string("\0\0\0\3\xE4\xB8\xAD", 7)},
      {clob_output, cell_of(&clob_gbk), true, std::string("\0\0\0\4c\xE4\xB8\xAD", 8)},
      {blob_output, cell_of(&stored), true, std::string("\0\0\0\x0f" "BAQAAAAAAAAA= 5", 19)},
      {clob_output, cell_of(&stored_gbk), true, std::string("\0\0\0\x0f" "CAQAAAAAAAAA", 16) + id_char + " 5"},
  };
  for (auto& c : cases) {
    Wire w(false, c.locator);
    c.fn(&c.v, w.conn());
    EXPECT_EQ(w.sent(), c.want) << "case " << (&c - cases);
    // Rows made by cell_of point at Blobs on this function's stack, so only cells marked as owned
    // may be released.
    if (c.v.cap & CAP_OWNED) var_release(&c.v);
  }
}

TEST(LobWire, StoredObjectOfNoTabletIsRefusedBeforeAnythingIsSent) {
  Blob stored{LOB_STORED, 5, {0}};
  stored.u.lob_id = 1;
  QVVar c = cell_of(&stored), r{};
  Wire w;
  // Without locator mode the content itself has to be read, and that fails here; the locator rows
  // above send a similar handle because they need only its id and length.
  EXPECT_EQ(raised([&] { blob_output(&c, w.conn()); }), err::BLK_ERROR);
  // The error must come before the length prefix goes out, or the client would wait for a payload
  // that never follows.
  EXPECT_TRUE(w.bytes.empty());
  EXPECT_EQ(raised([&] { lob2bin(&c, -1, &r); }), err::BLK_ERROR);
}

}  // namespace

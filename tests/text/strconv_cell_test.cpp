// Conversion into value cells: inline and out-of-line results, reuse and
// growth of the cell's buffer, absent values, a text lying in the cell itself.
#include <gtest/gtest.h>

#include <string>

#include "server/error.h"
#include "server/mem.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/qvvar.h"

namespace {

const std::string kZhGbk = "\xD6\xD0\xCE\xC4";              // 中文
const std::string kZhUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";     // 中文

std::string cell_text(const QVVar* v) {
  return std::string(static_cast<const char*>(var_bytes(v)), var_len(v));
}

// A thread context whose current memory context is a fresh BinMem, so the
// test can see what a conversion allocated.
class StrconvCell : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = create_bin_mem(nullptr, 64 * 1024, false);
    scope_.thd().cur_mem = &ctx_->head;
    gbk_ = load_charset("gbk");
    utf8_ = load_charset("utf8");
    ASSERT_NE(gbk_, nullptr);
    ASSERT_NE(utf8_, nullptr);
  }
  void TearDown() override {
    scope_.thd().cur_mem = &scope_.thd().thd_mem.head;
    ctx_->head.clear(&ctx_->head);
    mc_free(ctx_);
  }
  uint64_t in_use() const { return bin_mem_in_use(ctx_); }

  qvtest::ThdScope scope_;
  BinMem* ctx_ = nullptr;
  CharSet* gbk_ = nullptr;
  CharSet* utf8_ = nullptr;
};

TEST_F(StrconvCell, WritesInlineOrIntoTheCellBuffer) {
  struct Case {
    const char* from;
    const char* to;
    std::string text;
    std::string expected;
    bool outline;  // the area (or, for one set, the text) exceeds 8 bytes
  } cases[] = {
      {"gbk", "utf8", kZhGbk, kZhUtf8, true},         // area 4 * 3 + 4
      {"utf8", "gbk", kZhUtf8, kZhGbk, true},         // area 6 * 2 + 4
      {"utf8", "gbk", "ab", "ab", false},             // area 2 * 2 + 4 = 8
      {"gbk", "utf8", "x", "x", false},               // area 7
      {"gbk", "utf8", "\xD6\xD0", "\xE4\xB8\xAD", true},  // 3 bytes, area 10
      {"utf8", "utf8", "12345678", "12345678", false},
      {"utf8", "utf8", "123456789", "123456789", true},
      {"gbk", "utf8", "a\x81", "a", true},  // truncated GBK byte stepped over; area 10
  };
  for (const auto& c : cases) {
    QVVar v{};
    strconv(load_charset(c.from), load_charset(c.to), c.text.data(),
            static_cast<int>(c.text.size()), &v);
    ASSERT_TRUE(var_present(&v)) << c.from << "->" << c.to << " " << c.text;
    EXPECT_EQ(cell_text(&v), c.expected) << c.from << "->" << c.to << " " << c.text;
    EXPECT_EQ((v.len & VAR_OUTLINE) != 0, c.outline) << c.from << "->" << c.to << " " << c.text;
    EXPECT_EQ(v.buf != nullptr, c.outline) << c.from << "->" << c.to << " " << c.text;
    var_release(&v);
  }
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(StrconvCell, ReusesTheBufferAndGrowsItToTwiceTheArea) {
  QVVar v{};
  std::string gbk10 = kZhGbk + kZhGbk + "ab";  // 10 bytes: area 34
  strconv(gbk_, utf8_, gbk10.data(), static_cast<int>(gbk10.size()), &v);
  EXPECT_EQ(cell_text(&v), kZhUtf8 + kZhUtf8 + "ab");
  EXPECT_EQ(var_cap(&v), 34u);
  char* buf = v.buf;
  uint64_t used = in_use();

  // A shorter text, a NUL-terminated one, and the same set: no allocation.
  strconv(gbk_, utf8_, kZhGbk.data(), static_cast<int>(kZhGbk.size()), &v);
  EXPECT_EQ(cell_text(&v), kZhUtf8);
  strconv(utf8_, gbk_, kZhUtf8.c_str(), 0, &v);
  EXPECT_EQ(cell_text(&v), kZhGbk);
  std::string same(30, 'q');
  strconv(utf8_, utf8_, same.data(), static_cast<int>(same.size()), &v);
  EXPECT_EQ(cell_text(&v), same);
  EXPECT_EQ(v.buf, buf);
  EXPECT_EQ(in_use(), used);

  // Larger than the capacity: grown to twice the area, old bytes not reused.
  std::string gbk20 = gbk10 + gbk10;  // area 64
  strconv(gbk_, utf8_, gbk20.data(), static_cast<int>(gbk20.size()), &v);
  EXPECT_EQ(cell_text(&v), kZhUtf8 + kZhUtf8 + "ab" + kZhUtf8 + kZhUtf8 + "ab");
  EXPECT_EQ(var_cap(&v), 128u);
  var_release(&v);
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(StrconvCell, NullTextGivesAbsentValueAndEmptyTextAPresentOne) {
  QVVar v{};
  strconv(gbk_, utf8_, kZhGbk.data(), static_cast<int>(kZhGbk.size()), &v);
  char* buf = v.buf;
  strconv(gbk_, utf8_, nullptr, 4, &v);
  EXPECT_FALSE(var_present(&v));
  EXPECT_EQ(var_bytes(&v), nullptr);
  EXPECT_EQ(v.buf, buf);  // kept for the next row

  for (CharSet* to : {utf8_, gbk_}) {
    strconv(gbk_, to, "", 0, &v);
    EXPECT_TRUE(var_present(&v)) << (to == utf8_ ? "utf8" : "gbk");
    EXPECT_EQ(var_len(&v), 0u) << (to == utf8_ ? "utf8" : "gbk");
  }
  var_release(&v);
}

TEST_F(StrconvCell, ConvertsTheCellsOwnText) {
  // Out of line, the area needing a larger buffer than the cell has.
  QVVar v{};
  std::string gbk12 = kZhGbk + kZhGbk + kZhGbk;
  var_write(&v, gbk12.data(), static_cast<uint32_t>(gbk12.size()));
  strconv(gbk_, utf8_, v.buf, static_cast<int>(var_len(&v)), &v);
  EXPECT_EQ(cell_text(&v), kZhUtf8 + kZhUtf8 + kZhUtf8);
  // Back again within the now larger buffer.
  strconv(utf8_, gbk_, v.buf, static_cast<int>(var_len(&v)), &v);
  EXPECT_EQ(cell_text(&v), gbk12);
  // Inline bytes converted in place.
  var_write(&v, "ab", 2);
  strconv(utf8_, gbk_, reinterpret_cast<const char*>(v.data.bytes), 2, &v);
  EXPECT_EQ(cell_text(&v), "ab");
  var_release(&v);
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(StrconvCell, AreaBeyondTheLargestValueIsRefusedAndTheCellKept) {
  QVVar v{};
  var_write(&v, "kept", 4);
  std::string big((VAR_MAX_LEN - 4) / 3 + 1, 'a');  // area VAR_MAX_LEN + 1
  try {
    strconv(gbk_, utf8_, big.data(), static_cast<int>(big.size()), &v);
    ADD_FAILURE() << "no error for " << big.size() << " bytes";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 73);
  }
  EXPECT_EQ(cell_text(&v), "kept");
  var_release(&v);
}

}  // namespace

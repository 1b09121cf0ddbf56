// The SYS_ERR_DEFS rows read back through the row-image readers: one row per
// error-table row in order, the exact cells of named, unnamed and placeholder
// rows, texts in the thread's character set, rows in the caller's context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/error.h"
#include "server/mem.h"
#include "storage/err_defs_view.h"
#include "storage/row_image.h"
#include "tests/storage/storage_fixture.h"
#include "text/charset.h"
#include "text/strconv.h"

namespace {

// Runs the maker of the error-definition rows and checks what it appends against err_info_tab.
// read_row decodes a row image into the plain values of an ErrDefsRow, which the tests compare
// cell by cell. The fixture gives the maker a memory context of its own, so the owner of a row
// shows where it was allocated.
struct ErrDefsRow {
  int32_t no;
  int32_t code;
  std::string name;
  std::string msg;
};

// The cell is copied out with memcpy because it need not be aligned for an int32_t inside the row
// image.
int32_t int_col(SRow* r, int col) {
  int len;
  uint8_t* p = srow_col(r, col, len);
  EXPECT_EQ(len, 4) << "column " << col;
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

std::string text_col(SRow* r, int col) {
  int len;
  uint8_t* p = srow_col(r, col, len);
  return std::string(reinterpret_cast<char*>(p), len);
}

// No cell may be null: a row without a name has to give an empty text instead.
ErrDefsRow read_row(SRow* r) {
  EXPECT_EQ(srow_col_num(r), 4);
  for (int c = 0; c < 4; c++) EXPECT_FALSE(srow_is_null(r, c)) << "column " << c;
  return {int_col(r, 0), int_col(r, 1), text_col(r, 2), text_col(r, 3)};
}

class ErrDefsViewTest : public ::testing::Test {
 protected:
  void SetUp() override { init_link_mem(&rows_mem_, false, nullptr); }
  void TearDown() override {
    // The array holds pointers into rows_mem_, so it is emptied before that memory goes.
    rows_.clear();
    rows_mem_.head.clear(&rows_mem_.head);
  }
  void make_rows() { sys_errdefs_rows_maker(&rows_mem_.head, rows_); }

  ThdScope thd_;
  LinkMem rows_mem_;
  XVector<SRow*> rows_;
};

TEST_F(ErrDefsViewTest, OneRowPerTableRowInOrderAppendedInTheGivenContext) {
  // A dummy element that is never read as a row; it shows that the maker appends and does not
  // start the array anew.
  SRow* earlier = reinterpret_cast<SRow*>(mc_alloc0(curr_mem(), 4));
  rows_.add(earlier);
  make_rows();
  ASSERT_EQ(rows_.count, 1 + ERR_TAB_ROWS);
  EXPECT_EQ(rows_[0], earlier);
  for (int i = 0; i < ERR_TAB_ROWS; i++) {
    SRow* r = rows_[1 + i];
    ASSERT_EQ(mc_owner(r), &rows_mem_.head) << "row " << i;
    ErrDefsRow got = read_row(r);
    const ErrInfo& want = err_info_tab[i];
    ASSERT_EQ(got.no, i);
    ASSERT_EQ(got.code, want.code) << "row " << i;
    ASSERT_EQ(got.name, want.name) << "row " << i;
    ASSERT_EQ(got.msg, want.msg) << "row " << i;
  }
}

TEST_F(ErrDefsViewTest, NamedUnnamedAndPlaceholderRowsHaveExactCells) {
  make_rows();
  ASSERT_EQ(rows_.count, ERR_TAB_ROWS);
  struct Case {
    int no;
    int32_t code;
    std::string name;
    std::string msg;
  };
  // no serves as the index into rows_ too. The name of row 1250 is the four letters NULL, not a
  // null cell.
  const Case cases[] = {
      {0, 0, "NO_ERR", ""},
      {11, 19011, "", "当前命令提前中止"},
      {68, 1004, "ERR_SESSION_VAR", "不存在会话变量%s"},
      {569, 19116, "", "单次内存分配申请超过最大限额(%dM)"},
      {1250, 0, "NULL", "为占位对齐v12"},
      {154, 19059, "ERR_NO_CHAR_SET", "系统不支持字符集%s"},
  };
  for (const Case& c : cases) {
    ErrDefsRow got = read_row(rows_[c.no]);
    EXPECT_EQ(got.no, c.no);
    EXPECT_EQ(got.code, c.code) << "row " << c.no;
    EXPECT_EQ(got.name, c.name) << "row " << c.no;
    EXPECT_EQ(got.msg, c.msg) << "row " << c.no;
  }
}

TEST_F(ErrDefsViewTest, TextsAreInTheThreadCharacterSet) {
  // Set before make_rows, since the texts are converted while the rows are made.
  thd_.thd().cset = qv_charset_gbk_chinese_ci;
  make_rows();
  ASSERT_EQ(rows_.count, ERR_TAB_ROWS);
  for (int no : {11, 68, 569}) {
    const char* utf8 = err_info_tab[no].msg;
    int n;
    char* gbk = strconv(curr_mem(), qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, utf8,
                        static_cast<int>(strlen(utf8)), &n);
    ErrDefsRow got = read_row(rows_[no]);
    EXPECT_EQ(got.msg, std::string(gbk, n)) << "row " << no << " from " << utf8;
    // Rules out an unconverted text: the message of row 68 takes 23 bytes in UTF-8 but 16 in GBK.
    EXPECT_NE(got.msg, utf8) << "row " << no;
    EXPECT_EQ(got.name, err_info_tab[no].name) << "row " << no;
    mc_free(gbk);
  }
}

}  // namespace

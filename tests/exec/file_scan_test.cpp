// External-table files: the text field conversion per column type and its
// errors, records split at the field delimiter, heap files written by the
// row append and read back frame by frame, and damaged heap files refused
// with a numbered error instead of being decoded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/file_scan.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/row_image.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"
#include "types/conv_table.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

using cells::raised;

// Tests describe a table with field() and table(), then call the conversion, split, append and
// frame-reading functions directly, without running a scan operator. Files go into dir_, a
// temporary folder that belongs to the fixture.
class FileScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool done = [] {
      qvtest::start_lock_runtime();
      init_dtype_tab();
      init_converts_map();
      init_buildin_ops();
      return true;
    }();
    (void)done;
  }

  static Field field(const char* type, int32_t scale = -1, bool varying = false) {
    Field f{};
    f.name = "C";
    f.type = get_sys_type(type);
    f.SCALE = scale;
    f.VARYING = varying;
    return f;
  }

  // A descriptor over os_path with the given columns.
  FileTable table(const std::string& os_path, std::vector<Field>& cols, uint8_t layout, char fd = ',') {
    // os_path points into the fixture's path_, so a second call to table() changes the path under
    // an earlier descriptor. Finish with one table before making the next. The descriptor also
    // points into cols, which must outlive it and not grow.
    path_ = os_path;
    FileTable t{};
    t.os_path = path_.data();
    t.file_layout = layout;
    t.field_delim = fd;
    t.rec_delim = const_cast<char*>("\n");
    t.fields = cols.data();
    t.field_num = static_cast<int>(cols.size());
    t.name = const_cast<char*>("F");
    return t;
  }

  // Header and cells share one zeroed block, so a cell that is never set reads as NULL.
  static Record* record(int n) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(n)));
    r->kind = TYPE_RECORD;
    r->count = static_cast<int16_t>(n);
    return r;
  }

  static std::string text_of(const QVVar& c) {
    if (!var_present(&c)) return "NULL";
    return std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c));
  }

  std::string path_;
  qvtest::TempDir dir_;
};

// Numbers may have trailing blanks, text without digits becomes 0, and a value too large for its
// type raises an error instead of wrapping: 40000 does not fit a SMALLINT. CHAR keeps its trailing
// blanks.
TEST_F(FileScanTest, TextFieldsConvertByColumnType) {
  struct Case {
    const char* type;
    int32_t scale;
    const char* text;
    int err;           // raised error, 0 none
    const char* want;  // "NULL", or the value as the check below reads it
  } cases[] = {
      {"INTEGER", -1, "", 0, "NULL"},
      {"INTEGER", -1, "42", 0, "42"},
      {"INTEGER", -1, "-7  ", 0, "-7"},
      {"INTEGER", -1, "abc", 0, "0"},
      {"INTEGER", -1, "99999999999", err::DATA_LEN, ""},
      {"SMALLINT", -1, "40000", err::DATA_LEN, ""},
      {"TINYINT", -1, "-128", 0, "-128"},
      {"BIGINT", -1, "9223372036854775807", 0, "9223372036854775807"},
      {"BIGINT", -1, "99999999999999999999", err::DATA_LEN, ""},
      {"BOOLEAN", -1, "TrUe", 0, "1"},
      {"BOOLEAN", -1, "t", 0, "1"},
      {"BOOLEAN", -1, "yes", 0, "0"},
      {"DOUBLE", -1, "2.5 ", 0, "2.5"},
      {"CHAR", 10, "ab  ", 0, "ab  "},
      {"BINARY", 4, "\x01\x02", 0, "\x01\x02"},
  };
  for (const Case& k : cases) {
    Field f = field(k.type, k.scale);
    ASSERT_NE(f.type, nullptr) << k.type;
    QVVar cell{};
    // strlen gives the field's length, so no sample text may contain a zero byte, the BINARY one
    // included.
    int e = raised([&] { text_field_value(f, k.text, strlen(k.text), nullptr, nullptr, &cell); });
    EXPECT_EQ(e, k.err) << k.type << " '" << k.text << "'";
    // No value is compared when an error was raised, nor when one was expected and did not come;
    // the check above has already reported that.
    if (e || k.err) {
      var_release(&cell);
      continue;
    }
    std::string got;
    // Each type is read from its own member of the cell. std::to_string prints a double with six
    // decimals, so "2.500000" is cut to its first three characters.
    if (!var_present(&cell)) got = "NULL";
    else if (f.type->type_id == TYPE_INTEGER) got = std::to_string(cell.data.i4);
    else if (f.type->type_id == TYPE_TINYINT) got = std::to_string(cell.data.i1);
    else if (f.type->type_id == TYPE_BIGINT) got = std::to_string(cell.data.i8);
    else if (f.type->type_id == TYPE_BOOL) got = std::to_string(cell.data.bytes[0]);
    else if (f.type->type_id == TYPE_DOUBLE) got = std::to_string(cell.data.r8).substr(0, 3);
    else got = text_of(cell);
    EXPECT_EQ(got, k.want) << k.type << " '" << k.text << "'";
    var_release(&cell);
  }
  // Text that is no date is refused, not stored as something else.
  Field d = field("DATE");
  QVVar cell{};
  // Month 13 does not exist; which error is raised is left open, only that there is one.
  EXPECT_NE(raised([&] { text_field_value(d, "2026-13-45", 10, nullptr, nullptr, &cell); }), 0);
  var_release(&cell);
}

TEST_F(FileScanTest, RecordsSplitAtTheFieldDelimiter) {
  std::vector<Field> cols = {field("INTEGER"), field("CHAR", 10, true), field("CHAR", 10, true)};
  // Splitting works on bytes in memory, so no file with this name is opened.
  FileTable t = table("unused", cols, FILE_LAYOUT_TEXT, '\t');
  struct Case {
    const char* rec;
    const char* want;  // cells joined by "|"
  } cases[] = {
      {"1\tab\tcd", "1|ab|cd"},
      {"2\t\tcd", "2|NULL|cd"},          // empty field
      {"3\tab", "3|ab|NULL"},            // missing field
      {"4", "4|NULL|NULL"},              // no delimiter at all
      {"5\ta\tb\tignored", "5|a|b"},     // extra field
      {"", "NULL|NULL|NULL"},
  };
  // One record serves all lines, so missing fields must be set to NULL actively: after "3\tab" the
  // line "4" may not still show "ab".
  Record* rec = record(3);
  for (const Case& k : cases) {
    split_text_record(&t, k.rec, strlen(k.rec), rec);
    std::string got = var_present(&rec->cells[0]) ? std::to_string(rec->cells[0].data.i4) : "NULL";
    got += "|" + text_of(rec->cells[1]) + "|" + text_of(rec->cells[2]);
    EXPECT_EQ(got, k.want) << k.rec;
  }
  for (int i = 0; i < 3; i++) var_release(&rec->cells[i]);
}

TEST_F(FileScanTest, HeapFileReadsBackWhatWasAppended) {
  std::vector<Field> cols = {field("INTEGER"), field("CHAR", 300, true)};
  FileTable t = table(dir_ / "rows.dat", cols, FILE_LAYOUT_HEAP);
  // The empty text stands for a NULL column: its cell is left unset when the row is built.
  std::vector<std::string> texts = {"short", std::string(280, 'x'), ""};
  std::vector<int64_t> at;
  for (size_t i = 0; i < texts.size(); i++) {
    Record* r = record(2);
    r->cells[0] = cells::fixed_cell<int32_t>(static_cast<int32_t>(i));
    if (!texts[i].empty()) r->cells[1] = cells::text_cell(texts[i]);
    // The append returns where the row was written; the positions are compared later with those
    // the reader arrives at.
    at.push_back(insert_file_table(&t, r).pos);
  }
  EXPECT_EQ(at[0], 0);
  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The reader moves pos to the start of the next frame by itself, so before each read it must
  // equal the position the append gave for that row.
  int64_t pos = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(pos, at[i]);
    SRow* row = read_heap_frame(fd, &pos, 2);
    ASSERT_NE(row, nullptr) << i;
    int len = 0;
    uint8_t* a = srow_col(row, 0, len);
    int32_t v;
    memcpy(&v, a, 4);
    EXPECT_EQ(v, static_cast<int32_t>(i));
    EXPECT_EQ(srow_is_null(row, 1), texts[i].empty());
    if (!texts[i].empty()) {
      uint8_t* b = srow_col(row, 1, len);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b), static_cast<size_t>(len)), texts[i]);
    }
    // Every frame comes back as a newly allocated row that the caller frees.
    mc_free(row);
  }
  // A clean end of file gives a null row and no error, unlike the cut frames in the next test.
  EXPECT_EQ(read_heap_frame(fd, &pos, 2), nullptr);
  close(fd);
}

TEST_F(FileScanTest, DamagedHeapFilesAreRefused) {
  std::vector<Field> cols = {field("INTEGER"), field("CHAR", 20, true)};
  FileTable t = table(dir_ / "good.dat", cols, FILE_LAYOUT_HEAP);
  Record* r = record(2);
  r->cells[0] = cells::fixed_cell<int32_t>(7);
  r->cells[1] = cells::text_cell("seven");
  insert_file_table(&t, r);
  std::string good;
  {
    std::ifstream in(path_, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The byte at index 6 is overwritten below, so the file needs at least seven bytes.
  ASSERT_GT(good.size(), 6u);
  std::string flipped_tail = good;
  // The frame repeats its length at the end; flipping one bit of the last byte makes the two
  // copies disagree.
  flipped_tail.back() ^= 1;
  std::string bad_offsets = good;
  bad_offsets[2 + 2 + 1 + 1] = static_cast<char>(0xFF);  // column 1's start past the data
  struct Case {
    const char* name;
    std::string bytes;
    // The column count the reader is told to expect. In the "other column count" case the bytes
    // are intact and only this number, 3 instead of 2, is wrong.
    int cols;
  } cases[] = {
      {"cut in the frame", good.substr(0, good.size() - 3), 2},
      {"one length byte", good.substr(0, 1), 2},
      {"trailing length differs", flipped_tail, 2},
      {"offsets past the data", bad_offsets, 2},
      {"other column count", good, 3},
      {"text file", "hello world, no frames here\n", 2},
  };
  for (const Case& k : cases) {
    std::string p = dir_ / "bad.dat";
    // Truncating matters because the same file is rewritten for each case, and a shorter one would
    // otherwise keep the tail of the one before.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << k.bytes;
    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int64_t pos = 0;
    EXPECT_EQ(raised([&] {
                SRow* row = read_heap_frame(fd, &pos, k.cols);
                // Reached only if a damaged frame is accepted after all; the row is freed and the
                // missing error fails the check.
                if (row) mc_free(row);
              }),
              err::DATA_FORMAT)
        << k.name;
    close(fd);
  }
}

TEST_F(FileScanTest, AppendRefusesWhatCannotBeWritten) {
  std::vector<Field> cols = {field("CHAR", 60000, true)};
  // A folder that does not exist: the file cannot be created, nothing counts.
  FileTable t = table(dir_ / "none/rows.dat", cols, FILE_LAYOUT_HEAP);
  Record* r = record(1);
  r->cells[0] = cells::text_cell("x");
  EXPECT_EQ(raised([&] { insert_file_table(&t, r); }), err::EXT_FILE_NO_EXIST);
  // A symbolic link is never followed.
  std::string target = dir_ / "target.dat";
  // The target exists and can be written, so the refusal below is due to the link itself and not
  // to a missing file.
  std::ofstream(target) << "";
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "link.dat").c_str()), 0);
  FileTable l = table(dir_ / "link.dat", cols, FILE_LAYOUT_HEAP);
  EXPECT_EQ(raised([&] { insert_file_table(&l, r); }), err::EXT_FILE_NO_EXIST);
  // A row whose image passes the 16-bit frame is refused before any write.
  FileTable big = table(dir_ / "big.dat", cols, FILE_LAYOUT_HEAP);
  // 70000 bytes of text alone exceed 65535, the largest length 16 bits can hold.
  r->cells[0] = cells::text_cell(std::string(70000, 'y'));
  EXPECT_EQ(raised([&] { insert_file_table(&big, r); }), err::REC_LEN);
  // The file must not even exist, which shows that the length is checked before the file is
  // created.
  EXPECT_NE(access((dir_ / "big.dat").c_str(), F_OK), 0);
}

}  // namespace

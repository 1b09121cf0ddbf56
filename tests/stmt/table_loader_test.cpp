// The parallel loader: the tasks a degree asks for, the check of a piece's
// line lengths, and the pipeline on a small table: a piece's rows in lists
// of 100 to consecutive insert tasks, every row stored once, and IMPORT's
// refused lines kept in line order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "server/config.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "stmt/table_loader.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/store.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"

namespace {

TEST(LoadDegree, HighHalfParsesLowHalfInserts) {
  struct Case {
    int32_t degree;
    int parse, insert;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {(64 << 16) | 16, 32, 8}, {(4 << 16) | 2, 4, 2}, {-1, 32, 8}, {5 << 16, 5, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(load_parse_tasks(c.degree), c.parse) << std::hex << c.degree;
    EXPECT_EQ(load_insert_tasks(c.degree), c.insert) << std::hex << c.degree;
  }
}

std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

TEST(LoadPiece, LineLengthsMustFillThePieceExactly) {
  struct Case {
    std::string bytes;
    uint32_t lines;
    bool sound;
  } cases[] = {
      {be32(2) + "ab" + be32(0), 2, true},
      {be32(2) + "ab" + be32(0), 1, false},       // bytes left over
      {be32(2) + "ab" + be32(0), 3, false},       // a line beyond the bytes
      {be32(3) + "ab", 1, false},                 // a length beyond the bytes
      {be32(0xFFFFFFFF) + "abc", 1, false},       // a length that wraps
      {"ab", 1, false},                           // no room for a length
      {"", 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load_piece_sound(c.bytes.data(), c.lines, static_cast<uint32_t>(c.bytes.size())), c.sound)
        << c.lines << " lines in " << c.bytes.size() << " bytes";
}

constexpr int32_t kT = 7311;

class TableLoaderTest : public tabrows::TableRowsTest {
 protected:
  TableLoaderTest() { cattest::start_type_tables(); }
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    // The runtime first: its start resets the thread list the workers join.
    cattest::start_catalog();
    g_task_thd_num = 4;
    init_task_pool();
    init_table_loader_tasks();
    init_heap_table_tasks();
  }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    tabrows::TableRow d;
    d.id = kT;
    d.name = "LOAD_T";
    d.cols = {tabrows::ColumnRow{"A"}, tabrows::ColumnRow{"B", "CHAR", 20, true}};
    write_table(d);
    end_command();
    begin_command(false);
    t_ = open_table(1, kT, LOCK_IX);
    ASSERT_NE(t_, nullptr);
  }
  int64_t stored() {
    int64_t rows = 0;
    for (uint32_t g = t_->first_gstore; g;) {
      GStore r{};
      if (!get_gstore(g, r)) break;
      rows += heap_major_store(g)->row_num;
      g = r.next_no;
    }
    return rows;
  }
  Table* t_ = nullptr;
};

TEST_F(TableLoaderTest, APieceGoesInListsOfAHundredToConsecutiveInsertTasks) {
  LoadSetup s;
  s.t = t_;
  s.sep = ',';
  s.degree = (1 << 16) | 3;
  s.ctx = session_line_ctx();
  TableLoader* l = new_table_loader(s);
  std::string data;
  // 250 rows and two lines that are dropped: a bad number, no final separator.
  for (int i = 0; i < 252; i++) {
    std::string line = i == 7 ? "x," + std::to_string(i) + "," : i == 9 ? "9,nine" : std::to_string(i) + ",r,";
    data += be32(static_cast<uint32_t>(line.size())) + line;
  }
  LoadPiece* p = loader_new_piece(l, 252, static_cast<uint32_t>(data.size()));
  memcpy(p->data, data.data(), data.size());
  ASSERT_TRUE(loader_put_piece(l, p));
  EXPECT_EQ(loader_finish(l), 250);
  int64_t want[3] = {100, 100, 50};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(loader_insert_stats(l, i).lists, 1) << i;
    EXPECT_EQ(loader_insert_stats(l, i).rows, want[i]) << i;
  }
  delete_table_loader(l);
  EXPECT_EQ(stored(), 250);
}

TEST_F(TableLoaderTest, ALoaderDeletedBeforeItsEndStopsEveryTask) {
  LoadSetup s;
  s.t = t_;
  s.sep = ',';
  s.degree = (8 << 16) | 4;
  s.ctx = session_line_ctx();
  TableLoader* l = new_table_loader(s);
  std::string line = "1,r,";
  std::string data = be32(4) + line;
  LoadPiece* p = loader_new_piece(l, 1, static_cast<uint32_t>(data.size()));
  memcpy(p->data, data.data(), data.size());
  ASSERT_TRUE(loader_put_piece(l, p));
  delete_table_loader(l);  // returns: no task is left waiting
}

// IMPORT's lines through the loader: a line without its last separator
// gets one, every refused line (the caller's own among them) comes out
// once, in line order across pieces parsed by several tasks, with its
// error and its bytes as received.
TEST_F(TableLoaderTest, ImportLinesKeepEveryRefusedLineInLineOrder) {
  LoadSetup s;
  s.t = t_;
  s.sep = ',';
  s.degree = (4 << 16) | 2;
  s.ctx = session_line_ctx();
  s.import_lines = true;
  TableLoader* l = new_table_loader(s);
  std::vector<std::string> bad;
  int64_t good = 0, line_no = 0;
  for (int piece = 0; piece < 8; piece++) {
    std::string data;
    int64_t first = line_no + 1;
    for (int i = 0; i < 300; i++) {
      ++line_no;
      std::string line = i % 97 == piece ? "x" + std::to_string(line_no) + ",r" : std::to_string(line_no) + (i % 2 ? ",r" : ",r,");
      if (line[0] == 'x')
        bad.push_back(line);
      else
        good++;
      data += be32(static_cast<uint32_t>(line.size())) + line;
    }
    LoadPiece* p = loader_new_piece(l, 300, static_cast<uint32_t>(data.size()));
    memcpy(p->data, data.data(), data.size());
    p->first_line = first;
    ASSERT_TRUE(loader_put_piece(l, p));
    if (piece == 3) {
      // A line the caller refused itself, between the pieces.
      ++line_no;
      bad.push_back("held");
      loader_note_reject(l, {line_no, "refused here", "held"});
    }
  }
  EXPECT_EQ(loader_finish(l), good);
  std::vector<LoadReject> got = loader_take_rejects(l);
  ASSERT_EQ(got.size(), bad.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].text, bad[i]) << i;
    EXPECT_FALSE(got[i].why.empty()) << i;
    if (i) {
      EXPECT_LT(got[i - 1].line, got[i].line);
    }
  }
  EXPECT_EQ(got[16].why, "refused here") << "after the 16 lines of the four pieces before it";
  EXPECT_TRUE(loader_take_rejects(l).empty()) << "each line once";
  delete_table_loader(l);
  EXPECT_EQ(stored(), good);
}

}  // namespace

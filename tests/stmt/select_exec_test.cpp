// The SELECT executor over table rows, on a connection that keeps what is
// sent: the description and rows as a client decodes them, the window of
// LIMIT and OFFSET, a NULL cell, the cancel byte at a flush, and a column
// that fails while its row is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "net/wire_msg.h"
#include "parser/parse.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "types/conv_table.h"
#include "types/type_ids.h"
#include "types/wire.h"

namespace {

constexpr int32_t kT = 6201, kBig = 6202;

// A connection whose output is kept and whose input is a prepared string.
struct MemConn {
  DBC dbc{};
  std::string out;
  std::string in;
  int flushes = 0;

  static MemConn* of(DBC* c) { return reinterpret_cast<MemConn*>(c); }
  MemConn() {
    dbc.send = [](DBC* c, const void* b, int n) {
      of(c)->out.append(static_cast<const char*>(b), static_cast<size_t>(n));
      return n;
    };
    dbc.flush = [](DBC* c) { return ++of(c)->flushes, 0; };
    dbc.test_in = [](DBC* c) { return static_cast<int>(of(c)->in.size()); };
    dbc.read = [](DBC* c, char* b, int n) {
      MemConn* m = of(c);
      int k = std::min(n, static_cast<int>(m->in.size()));
      m->in.copy(b, static_cast<size_t>(k));
      m->in.erase(0, static_cast<size_t>(k));
      return k;
    };
    dbc.kind = DBC_INTERNAL;
  }
};
static_assert(offsetof(MemConn, dbc) == 0);

struct Result {
  std::vector<WireItem> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool whole = true;  // every byte decoded into complete messages
};

Result decode(const std::string& bytes) {
  Result r;
  size_t at = 0;
  int columns = 0;
  while (at < bytes.size()) {
    WireMsg m;
    long used = wire_read(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, columns, &m);
    if (used <= 0) {
      r.whole = false;
      break;
    }
    at += static_cast<size_t>(used);
    if (m.tag == 'A') {
      r.columns = m.items;
      columns = static_cast<int>(m.items.size());
    } else if (m.tag == 'R') {
      r.rows.push_back(m.values);
    }
  }
  return r;
}

std::string be32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
  return s;
}

class SelectExecTest : public tabrows::TableRowsTest {
 protected:
  SelectExecTest() {
    static bool types = [] {
      init_dtype_tab();
      init_converts_map();
      init_buildin_ops();
      init_buildin_mthds();
      init_buildin_aggrs();
      return true;
    }();
    (void)types;
  }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}}, 10);
    table(kBig, "BIG", {{"N"}}, 250);
    // An internal session: rights are not what these tests look at.
    saved_user_ = curr_thd()->user_id;
    curr_thd()->user_id = -1;
    // T: (i, NULL for odd i else i * 10) for i = 1 .. 10; BIG: 1 .. 250.
    Table* t = open_table(1, kT, LOCK_IX);
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 10; i++) {
      std::vector<QVVar> cells = {cells::int_cell(i), i % 2 ? QVVar{} : cells::int_cell(i * 10)};
      insert_table_row(t, cells::record_of(cells), 0);
    }
    Table* big = open_table(1, kBig, LOCK_IX);
    ASSERT_NE(big, nullptr);
    for (int i = 1; i <= 250; i++) {
      std::vector<QVVar> cells = {cells::int_cell(i)};
      insert_table_row(big, cells::record_of(cells), 0);
    }
    end_command();
    begin_command(false);
    saved_ = curr_thd()->dbc;
    curr_thd()->dbc = &conn.dbc;
  }
  void TearDown() override {
    curr_thd()->dbc = saved_;
    curr_thd()->user_id = saved_user_;
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t rows) {
    tabrows::TableRow d;
    d.id = id;
    d.record_num = rows;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  static SelectNode* plan_of(const char* sql) {
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
    return static_cast<SelectNode*>(plan(curr_mem(), parse_select(nullptr, s, QMODE_DIRECT, nullptr)));
  }
  // Runs the statement as the dispatcher does; 0 or the error number.
  int exec(const char* sql) {
    try {
      exec_select(static_cast<Node*>(lfirst(parse_fragment(sql, 0))));
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  MemConn conn;
  DBC* saved_ = nullptr;
  int32_t saved_user_ = 0;
};

std::optional<std::string> i4(int32_t v) { return be32(v); }

TEST_F(SelectExecTest, RowsWindowAndCounts) {
  struct Case {
    const char* sql;
    std::vector<int32_t> firsts;  // the first column of each row
  } cases[] = {
      {"SELECT a, b FROM t LIMIT 3 OFFSET 2", {3, 4, 5}},
      {"SELECT a, b FROM t WHERE 1 = 0", {}},
      {"SELECT a, b FROM t LIMIT 0", {}},
      {"SELECT a, b FROM t LIMIT 5 OFFSET 9", {10}},
      {"SELECT a, b FROM t LIMIT 5 OFFSET 20", {}},
  };
  for (const Case& c : cases) {
    conn.out.clear();
    conn.dbc.row_count = -1;
    ASSERT_EQ(exec(c.sql), 0) << c.sql;
    Result r = decode(conn.out);
    EXPECT_TRUE(r.whole) << c.sql;
    // "A" goes out even when no row follows.
    ASSERT_EQ(r.columns.size(), 2u) << c.sql;
    EXPECT_EQ(r.columns[0].ints[0], TYPE_INTEGER) << c.sql;
    std::vector<int32_t> got;
    for (const auto& row : r.rows) {
      ASSERT_EQ(row.size(), 2u);
      ASSERT_TRUE(row[0].has_value()) << c.sql;
      got.push_back(static_cast<int32_t>(static_cast<uint8_t>((*row[0])[3]) | static_cast<uint8_t>((*row[0])[2]) << 8));
    }
    EXPECT_EQ(got, c.firsts) << c.sql;
    EXPECT_EQ(conn.dbc.row_count, static_cast<int32_t>(c.firsts.size())) << c.sql;
    EXPECT_EQ(conn.dbc.row_found, c.firsts.empty() ? 0 : 1) << c.sql;
  }
}

TEST_F(SelectExecTest, NullCellIsLengthZeroAndNamesDescribeColumns) {
  ASSERT_EQ(exec("SELECT a, b FROM t LIMIT 2"), 0);
  Result r = decode(conn.out);
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(r.columns[0].text, "T.A");
  EXPECT_EQ(r.columns[1].text, "T.B");
  // Row 1 has B NULL: an int32 0 with nothing behind it.
  EXPECT_NE(conn.out.find("R" + be32(4) + be32(1) + be32(0)), std::string::npos);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1][1], i4(20));
}

TEST_F(SelectExecTest, CancelByteEndsRowsAtTheFlush) {
  struct Case {
    std::string input;
    int32_t rows;
    size_t left;  // input bytes not read
  } cases[] = {
      {".", 200, 0},   // ends at the first check, no error
      {"x", 250, 0},   // another byte is read and dropped
      {"", 250, 0},
  };
  for (const Case& c : cases) {
    conn.out.clear();
    conn.in = c.input;
    conn.flushes = 0;
    ASSERT_EQ(exec("SELECT n FROM big"), 0) << c.input;
    Result r = decode(conn.out);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(static_cast<int32_t>(r.rows.size()), c.rows) << c.input;
    EXPECT_EQ(conn.dbc.row_count, c.rows) << c.input;
    EXPECT_EQ(conn.dbc.row_found, 1);
    EXPECT_EQ(conn.in.size(), c.left) << c.input;
    EXPECT_EQ(conn.flushes, 1) << c.input;
  }
}

int g_output_calls = 0;
void fail_third(QVVar*, DBC* c) {
  if (++g_output_calls == 3) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  send_absent(c);
}

TEST_F(SelectExecTest, FailingColumnCompletesItsRowAndKeepsTheCount) {
  SelectNode* node = plan_of("SELECT a, b, a FROM t");
  ASSERT_NE(node, nullptr);
  node->targets[1].output = fail_third;
  g_output_calls = 0;
  int err = 0;
  try {
    do_select(node, true);
  } catch (const QVEx& e) {
    err = e.err_no;
  }
  EXPECT_EQ(err, err::NO_SUPPORT);
  Result r = decode(conn.out);
  EXPECT_TRUE(r.whole);
  ASSERT_EQ(r.rows.size(), 3u);
  // The failing column and the ones after it are int32 0.
  EXPECT_EQ(r.rows[2][0], i4(3));
  EXPECT_EQ(r.rows[2][1], std::nullopt);
  EXPECT_EQ(r.rows[2][2], std::nullopt);
  EXPECT_EQ(conn.dbc.row_count, 2);
  EXPECT_EQ(conn.dbc.row_found, 1);
}

TEST_F(SelectExecTest, WithoutSendingRowsAreOnlyCounted) {
  SelectNode* node = plan_of("SELECT a FROM t LIMIT 100 OFFSET 4");
  ASSERT_NE(node, nullptr);
  do_select(node, false);
  EXPECT_EQ(conn.out, "");
  EXPECT_EQ(conn.dbc.row_count, 6);
  EXPECT_EQ(conn.dbc.row_found, 1);
}

}  // namespace

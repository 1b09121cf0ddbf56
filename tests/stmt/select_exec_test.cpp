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
#include "stmt/dml_into.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "types/conv_table.h"
#include "types/type_ids.h"
#include "types/value_obj.h"
#include "types/wire.h"

namespace {

// Ids under which SetUp writes the two tables and then reopens them to insert rows.
constexpr int32_t kT = 6201, kBig = 6202;

// A connection whose output is kept and whose input is a prepared string.
struct MemConn {
  // Has to stay the first member: the callbacks receive a DBC pointer and turn it back into the
  // MemConn around it.
  DBC dbc{};
  std::string out;
  std::string in;
  // Runs on across statements, so a test that checks it sets it to zero first.
  int flushes = 0;

  // Valid only for a DBC that sits inside a MemConn, since the cast relies on both having the same
  // address.
  static MemConn* of(DBC* c) { return reinterpret_cast<MemConn*>(c); }
  MemConn() {
    // Reports all n bytes as taken, so the executor never meets a short or failed send here. The
    // lambdas capture nothing and reach their state through of(c).
    dbc.send = [](DBC* c, const void* b, int n) {
      of(c)->out.append(static_cast<const char*>(b), static_cast<size_t>(n));
      return n;
    };
    // The comma expression counts the call and then yields 0 as the result.
    dbc.flush = [](DBC* c) { return ++of(c)->flushes, 0; };
    // Gives the number of unread input bytes, which is 0 once the string is used up.
    dbc.test_in = [](DBC* c) { return static_cast<int>(of(c)->in.size()); };
    // Hands over at most n bytes and removes them from the front of the string. What remains in
    // `in` is therefore exactly what was not read, which the cancel test measures. With no input
    // left it returns 0 and does not wait.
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
// Guards the cast in of(): a member placed before dbc would stop the build here instead of
// corrupting memory at run time.
static_assert(offsetof(MemConn, dbc) == 0);

// What a client would know after reading the output: the last description, the rows in order with
// nullopt for a NULL cell, and whether the bytes ended on a message boundary.
struct Result {
  std::vector<WireItem> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool whole = true;  // every byte decoded into complete messages
};

// Splits the bytes into messages one after another. A row message does not state how many cells it
// has, so the count from the latest "A" is passed to wire_read for the rows behind it. Messages
// with other tags are stepped over.
Result decode(const std::string& bytes) {
  Result r;
  size_t at = 0;
  int columns = 0;
  while (at < bytes.size()) {
    WireMsg m;
    long used = wire_read(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, columns, &m);
    // Without progress the loop would never end, so it stops here. Rows decoded up to this point
    // stay in the result, and `whole` tells the caller that bytes were left over.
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

// Builds the big-endian form of a number by shifting 24, 16, 8 and 0 bits, so 20 becomes 00 00 00
// 14 in hex. The value is made unsigned first so that a negative number shifts as a plain bit
// pattern.
std::string be32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
  return s;
}

// Fixture with two filled tables and the session's connection replaced by a MemConn. Tests either
// run SQL text through exec(), or take a plan from plan_of(), alter or bind it, and pass it to
// do_select themselves.
class SelectExecTest : public tabrows::TableRowsTest {
 protected:
  // Being in the constructor, this runs before any SetUp, including the table work of the base
  // class.
  SelectExecTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to check
    // before it builds on the result.
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}}, 10);
    table(kBig, "BIG", {{"N"}}, 250);
    // An internal session: rights are not what these tests look at.
    run_as_internal_user();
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
    // The inserts are finished as one command, and the statement under test runs in the next.
    end_command();
    begin_command(false);
    // The connection is swapped last, so nothing sent while the tables are being filled lands in
    // conn.out.
    saved_ = curr_thd()->dbc;
    curr_thd()->dbc = &conn.dbc;
  }
  void TearDown() override {
    // conn is a member and dies with the fixture, so the session must get its own connection back
    // before then. It is done first, so the base TearDown already works with the original one.
    curr_thd()->dbc = saved_;
    TableRowsTest::TearDown();
  }

  // Writes the table's description. `rows` merely fills record_num; the cells themselves are
  // inserted by SetUp, whose loops must agree with the number given here.
  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t rows) {
    tabrows::TableRow d;
    d.id = id;
    d.record_num = rows;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  // Parses and plans the first statement of the text without running it, so that the caller can
  // change the node or bind INTO targets before do_select. The casts expect that statement to be a
  // SELECT.
  static SelectNode* plan_of(const char* sql) {
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
    return static_cast<SelectNode*>(plan(curr_mem(), parse_select(nullptr, s, QMODE_DIRECT, nullptr)));
  }
  // Runs the statement as the dispatcher does; 0 or the error number.
  int exec(const char* sql) {
    // Only QVEx becomes a return value; another exception would leave this function and fail the
    // test. Whatever was sent before the error stays in conn.out.
    try {
      exec_select(static_cast<Node*>(lfirst(parse_fragment(sql, 0))));
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  MemConn conn;
  DBC* saved_ = nullptr;
};

// Returns an optional so that it compares directly with a decoded cell: a NULL cell then fails the
// comparison instead of being dereferenced.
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
  // T holds 1 to 10, so OFFSET 9 leaves the single row 10 although LIMIT allows five, and OFFSET
  // 20 skips past the end without an error.
  for (const Case& c : cases) {
    conn.out.clear();
    // An impossible count, so that a number left over from the case before cannot pass for this
    // one's. Two cases in a row expect 0.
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
      // Joins the two low bytes of the four-byte big-endian value, which is enough for numbers as
      // small as these: 00 00 00 0A gives 10 | 0 << 8 = 10.
      got.push_back(static_cast<int32_t>(static_cast<uint8_t>((*row[0])[3]) | static_cast<uint8_t>((*row[0])[2]) << 8));
    }
    EXPECT_EQ(got, c.firsts) << c.sql;
    // The count covers the rows inside the window; those skipped by OFFSET are not part of it.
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
  // The second row is i = 2, whose B is 2 * 10.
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
  // The 250 rows of BIG pass one flush, after row 200, and the input is looked at there. A "."
  // ends the result with the 200 rows already sent, while other input or none lets the remaining
  // 50 follow.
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
    // The byte is consumed in both cases, so it cannot be mistaken for the start of the next
    // request.
    EXPECT_EQ(conn.in.size(), c.left) << c.input;
    EXPECT_EQ(conn.flushes, 1) << c.input;
  }
}

// Kept outside the function because an output function receives just the cell and the connection.
// The test has to zero it before running.
int g_output_calls = 0;
// Raises on the third call before writing anything for its cell. The earlier calls send an absent
// value, so in this test B is NULL in every row, whatever the table holds.
void fail_third(QVVar*, DBC* c) {
  if (++g_output_calls == 3) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  send_absent(c);
}

TEST_F(SelectExecTest, FailingColumnCompletesItsRowAndKeepsTheCount) {
  SelectNode* node = plan_of("SELECT a, b, a FROM t");
  ASSERT_NE(node, nullptr);
  // Replaces the output of the middle column, so the failure in row 3 comes with one cell already
  // sent and one still to come.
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
  // The error must not leave a row cut off: the client counts cells by the description, so missing
  // ones would make it read the next message as data.
  EXPECT_TRUE(r.whole);
  ASSERT_EQ(r.rows.size(), 3u);
  // The failing column and the ones after it are int32 0.
  EXPECT_EQ(r.rows[2][0], i4(3));
  EXPECT_EQ(r.rows[2][1], std::nullopt);
  EXPECT_EQ(r.rows[2][2], std::nullopt);
  // Three rows can be decoded but two are counted, since the row that failed was filled up only to
  // keep the stream readable.
  EXPECT_EQ(conn.dbc.row_count, 2);
  EXPECT_EQ(conn.dbc.row_found, 1);
}

TEST_F(SelectExecTest, WithoutSendingRowsAreOnlyCounted) {
  SelectNode* node = plan_of("SELECT a FROM t LIMIT 100 OFFSET 4");
  ASSERT_NE(node, nullptr);
  // With false as the second argument not even the description goes out, yet the window still
  // applies: 10 rows less the 4 skipped gives 6.
  do_select(node, false);
  EXPECT_EQ(conn.out, "");
  EXPECT_EQ(conn.dbc.row_count, 6);
  EXPECT_EQ(conn.dbc.row_found, 1);
}

// A number sent big-endian in 1, 2, 4 or 8 bytes.
int64_t num(const std::optional<std::string>& v) {
  // A value that no case expects, so an unexpected NULL shows up as a mismatch.
  if (!v) return INT64_MIN;
  // The first byte is read as signed and carries the sign into all 64 bits, whatever the width
  // sent: FF FE gives -2. The later bytes are added as unsigned so that they cannot disturb the
  // bits above them.
  int64_t n = static_cast<int8_t>((*v)[0]);
  for (size_t i = 1; i < v->size(); ++i) n = n << 8 | static_cast<uint8_t>((*v)[i]);
  return n;
}

TEST_F(SelectExecTest, WithoutFromReadsOneRowOfDual) {
  struct Case {
    const char* sql;
    std::vector<int64_t> firsts;  // the first column of each row
  } cases[] = {
      {"SELECT 1 + 1", {2}},
      {"SELECT id, id * 3 FROM dual", {1}},
      {"SELECT 7 FROM DUAL WHERE 1 = 0", {}},
      {"SELECT id FROM dual WHERE id = 2", {}},
      {"SELECT 5 LIMIT 0", {}},
      // The scan of DUAL begins again for every row of the outer side.
      {"SELECT t.a FROM t, dual WHERE t.a > dual.id + 7", {9, 10}},
  };
  // The single row of DUAL has id 1. In the join the condition becomes t.a > 8, which keeps 9 and
  // 10; were DUAL read just once, the later rows of T would find no partner.
  for (const Case& c : cases) {
    conn.out.clear();
    ASSERT_EQ(exec(c.sql), 0) << c.sql;
    Result r = decode(conn.out);
    EXPECT_TRUE(r.whole) << c.sql;
    // The description is sent even where the condition or LIMIT 0 leaves no row.
    EXPECT_FALSE(r.columns.empty()) << c.sql;
    std::vector<int64_t> got;
    for (const auto& row : r.rows) got.push_back(num(row[0]));
    EXPECT_EQ(got, c.firsts) << c.sql;
    EXPECT_EQ(conn.dbc.row_count, static_cast<int32_t>(c.firsts.size())) << c.sql;
  }
  // DUAL's column is an INTEGER: four bytes.
  ASSERT_EQ(exec("SELECT 1 WHERE SYSDATE IS NOT NULL"), 0);
  // The statement before has also sent a row, which decode() would otherwise count with this
  // one's.
  conn.out.clear();
  ASSERT_EQ(exec("SELECT id FROM dual"), 0);
  Result id = decode(conn.out);
  ASSERT_EQ(id.rows.size(), 1u);
  EXPECT_EQ(id.columns[0].ints[0], TYPE_INTEGER);
  EXPECT_EQ(id.rows[0][0], i4(1));
  conn.out.clear();
  ASSERT_EQ(exec("SELECT NULL, ''"), 0);
  Result r = decode(conn.out);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], std::nullopt);
}

// ---- INTO targets, described as the procedural runtime describes them.

QVVar ref_to(QVVar* var) {
  QVVar r{};
  // A reference points at the test's own variable and does not own it, so the variable has to
  // outlive the descriptor that holds this cell.
  r.len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
  r.data.ptr = var;
  return r;
}
QVVar int_word(int32_t v) {
  QVVar c{};
  var_set<int32_t>(&c, v);
  return c;
}
// The cell holding a collection object.
QVVar holding(PlsObj* o) {
  QVVar c{};
  c.len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  // The cell owns the object, and the tests give it back with var_release on this cell. Two such
  // cells for one object would both claim it.
  c.cap = CAP_OWNED;
  c.data.ptr = o;
  return c;
}
// Finds the cell at position i, counted from 0, for each kind of collection. A nested table stores
// its cells in chunks, so i is split into a chunk number and a place inside it. For an index table
// i is the position among the entries, not the key, and [1] picks the value. There is no range
// check; callers compare elements() first.
QVVar* element(QVVar* coll, int i) {
  auto* o = static_cast<PlsObj*>(coll->data.ptr);
  switch (o->kind) {
    case TYPE_VARRAY: return &reinterpret_cast<PlsVarray*>(o)->cells[i];
    case TYPE_NESTED_TABLE: return &reinterpret_cast<PlsTab*>(o)->dir[i / PLS_TAB_CHUNK][i % PLS_TAB_CHUNK];
    default: return &reinterpret_cast<PlsITab*>(o)->entries[i][1];
  }
}
int32_t elements(QVVar* coll) {
  auto* o = static_cast<PlsObj*>(coll->data.ptr);
  switch (o->kind) {
    case TYPE_VARRAY: return reinterpret_cast<PlsVarray*>(o)->count;
    case TYPE_NESTED_TABLE: return reinterpret_cast<PlsTab*>(o)->count;
    default: return reinterpret_cast<PlsITab*>(o)->count;
  }
}
// Picks the union member by the stored length, so the same helper reads a value before and after
// conversion to BIGINT. An absent value gives INT64_MIN, which no test expects.
int64_t int_of(const QVVar* v) {
  if (!var_present(v)) return INT64_MIN;
  return var_len(v) == 8 ? v->data.i8 : var_len(v) == 4 ? v->data.i4 : var_len(v) == 2 ? v->data.i2 : v->data.i1;
}
// Takes the length from the variable, as the bytes need not end in a zero. The value has to be
// present.
std::string text_of(const QVVar* v) {
  return std::string(static_cast<const char*>(var_bytes(v)), var_len(v));
}

// Adds INTO targets to the same tables and connection. A test describes its variables as a flat
// list of cells, and run_into binds that list to a plan and executes it.
class SelectIntoTest : public SelectExecTest {
 protected:
  void TearDown() override {
    // into_ctl is meant for a control block on the stack of run_into, so no pointer to one may
    // remain in the session when a test ends.
    curr_thd()->into_ctl = nullptr;
    SelectExecTest::TearDown();
  }
  // Binds, runs and unbinds as the procedural runtime does; 0 or the error.
  int run_into(const char* sql, std::vector<QVVar>& descri, int count, int mode, int limit = -1) {
    SelectNode* node = plan_of(sql);
    // Keeps a missing plan apart from both success and the errors that the tests expect.
    if (!node) return -1;
    DMLIntoCtl ctl{};
    DMLIntoCtl* prev = curr_thd()->into_ctl;
    int err = 0;
    try {
      // Binding needs the finished plan and must precede the run. Both calls share one try block,
      // so a refusal while binding and a failure on a later row come back the same way.
      set_dml_into(&ctl, node, curr_mem(), descri.data(), count, mode, limit);
      do_select(node, true);
    } catch (const QVEx& e) {
      err = e.err_no;
    }
    // Reached after success and after an error alike. ctl ends with this function, so the session
    // must not go on pointing to it.
    curr_thd()->into_ctl = prev;
    return err;
  }
};

TEST_F(SelectIntoTest, RefusedBeforeAnyRow) {
  QVVar x{}, y{};
  PlsTab* tab = make_pls_tab(0, false, TYPE_INTEGER);
  QVVar coll = holding(reinterpret_cast<PlsObj*>(tab));
  struct Case {
    const char* what;
    std::vector<QVVar> descri;
    int count, mode, err;
  } cases[] = {
      {"two variables for three columns",
       {ref_to(&x), int_word(TYPE_INTEGER), int_word(-1), ref_to(&y), int_word(TYPE_INTEGER), int_word(-1)}, 2,
       INTO_SCALARS, err::INTO_COUNT},
      {"a column that cannot become a GUID",
       {ref_to(&x), int_word(TYPE_INTEGER), int_word(-1), ref_to(&y), int_word(TYPE_GUID), int_word(-1),
        ref_to(&y), int_word(TYPE_INTEGER), int_word(-1)},
       3, INTO_SCALARS, err::INTO_TYPE},
      {"bulk collect into a scalar",
       {ref_to(&x), int_word(TYPE_NESTED_TABLE), int_word(TYPE_INTEGER), int_word(-1), ref_to(&coll),
        int_word(TYPE_NESTED_TABLE), int_word(TYPE_INTEGER), int_word(-1), ref_to(&coll),
        int_word(TYPE_NESTED_TABLE), int_word(TYPE_INTEGER), int_word(-1)},
       3, INTO_BULK, err::INTO_NO_TARGET},
      {"bulk collect of records into no variable", {QVVar{}, int_word(TYPE_NESTED_TABLE)}, 3, INTO_BULK_RECORDS,
       err::INTO_NO_TARGET},
  };
  for (Case& c : cases) {
    conn.out.clear();
    // The marker has to survive: a statement that starts and finds no rows sets the count to 0, so
    // -1 shows that execution never got that far.
    conn.dbc.row_count = -1;
    EXPECT_EQ(run_into("SELECT a, b, a FROM t", c.descri, c.count, c.mode), c.err) << c.what;
    EXPECT_EQ(conn.out, "") << c.what;
    EXPECT_EQ(conn.dbc.row_count, -1) << c.what << ": no row was read";
  }
  var_release(&coll);
}

TEST_F(SelectIntoTest, ScalarsTakeTheLastRowWithoutSendingIt) {
  QVVar a{}, b{}, s{};
  // b held a long text: the NULL of row 1 frees its buffer.
  var_write(&b, "a value longer than eight", 25);
  // Each variable takes three cells: the reference, the type to convert to, and a number that is
  // 20 for the CHAR and -1 for the others.
  std::vector<QVVar> d = {ref_to(&a), int_word(TYPE_BIGINT), int_word(-1), ref_to(&b), int_word(TYPE_INTEGER),
                          int_word(-1),  ref_to(&s), int_word(TYPE_CHAR),   int_word(20)};
  ASSERT_EQ(run_into("SELECT a, b, a FROM t LIMIT 1", d, 3, INTO_SCALARS), 0);
  EXPECT_EQ(conn.out, "");
  EXPECT_EQ(conn.dbc.row_count, 1);
  // The column is a four-byte INTEGER, so a length of 8 shows that the value was converted and not
  // copied as it was.
  EXPECT_EQ(var_len(&a), 8u) << "converted to BIGINT";
  EXPECT_EQ(int_of(&a), 1);
  EXPECT_FALSE(var_present(&b));
  EXPECT_EQ(b.buf, nullptr);
  EXPECT_EQ(text_of(&s), "1");
  // Rows 7 to 10 match and each overwrites the one before, so the variables end with (10, 100, 10)
  // while the count is 4. The same descriptor is used again, with b going from NULL back to a
  // value.
  ASSERT_EQ(run_into("SELECT a, b, a FROM t WHERE a > 6", d, 3, INTO_SCALARS), 0);
  EXPECT_EQ(conn.dbc.row_count, 4);
  EXPECT_EQ(int_of(&a), 10);
  EXPECT_EQ(int_of(&b), 100);
  EXPECT_EQ(text_of(&s), "10");

  // Same type: 8 bytes stay inline, 9 go to the variable's own buffer.
  QVVar p{}, q{};
  std::vector<QVVar> texts = {ref_to(&p), int_word(TYPE_CHAR), int_word(-1), ref_to(&q), int_word(TYPE_CHAR),
                              int_word(-1)};
  ASSERT_EQ(run_into("SELECT 'abcdefgh', 'abcdefghi'", texts, 2, INTO_SCALARS), 0);
  EXPECT_EQ(text_of(&p), "abcdefgh");
  EXPECT_EQ(p.buf, nullptr);
  EXPECT_EQ(text_of(&q), "abcdefghi");
  EXPECT_NE(q.buf, nullptr);
  // The long text is read through the variable's own buffer, so it does not depend on memory of
  // the finished statement.
  EXPECT_EQ(q.data.ptr, q.buf);
  for (QVVar* v : {&a, &b, &s, &p, &q}) var_release(v);
}

TEST_F(SelectIntoTest, BulkCollectStartsEmptyAndAppendsEveryRow) {
  struct Case {
    int32_t kind;
    int limit;
    std::vector<int64_t> want;
  } cases[] = {
      {TYPE_NESTED_TABLE, -1, {8, 9, 10}},
      {TYPE_VARRAY, -1, {8, 9, 10}},
      {TYPE_INDEX_TABLE, -1, {8, 9, 10}},
      {TYPE_NESTED_TABLE, 2, {8, 9}},
  };
  for (const Case& c : cases) {
    // The varray has room for 5, enough for the three rows even beside the old element.
    PlsObj* o = c.kind == TYPE_VARRAY        ? reinterpret_cast<PlsObj*>(make_pls_varray(5, false, TYPE_BIGINT))
                : c.kind == TYPE_INDEX_TABLE ? reinterpret_cast<PlsObj*>(make_pls_itab(TYPE_INTEGER, false, TYPE_BIGINT))
                                             : reinterpret_cast<PlsObj*>(make_pls_tab(0, false, TYPE_BIGINT));
    QVVar coll = holding(o);
    // An element from before the run. If the collection were not emptied first, 77 would stand
    // ahead of 8 and the size would be one too large.
    QVVar old = int_word(77);
    if (c.kind == TYPE_VARRAY) append_varray_with_data(reinterpret_cast<PlsVarray*>(o), &old, false);
    else if (c.kind == TYPE_INDEX_TABLE) append_itab_with_data(reinterpret_cast<PlsITab*>(o), &old, false);
    else append_tab_with_data(reinterpret_cast<PlsTab*>(o), &old, false);
    std::vector<QVVar> d = {ref_to(&coll), int_word(c.kind), int_word(TYPE_BIGINT), int_word(-1)};
    ASSERT_EQ(run_into("SELECT a FROM t WHERE a > 7", d, 1, INTO_BULK, c.limit), 0) << c.kind;
    // The count is 3 in the limited case too, where the collection keeps just 8 and 9: the limit
    // bounds what is stored, not the rows counted.
    EXPECT_EQ(conn.dbc.row_count, 3) << c.kind;
    ASSERT_EQ(elements(&coll), static_cast<int32_t>(c.want.size())) << c.kind;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(var_len(element(&coll, static_cast<int>(i))), 8u) << c.kind;
      EXPECT_EQ(int_of(element(&coll, static_cast<int>(i))), c.want[i]) << c.kind;
    }
    var_release(&coll);
  }
  // A varray full before the last row: 810, the rows before it kept.
  QVVar small = holding(reinterpret_cast<PlsObj*>(make_pls_varray(2, false, TYPE_INTEGER)));
  std::vector<QVVar> d = {ref_to(&small), int_word(TYPE_VARRAY), int_word(TYPE_INTEGER), int_word(-1)};
  // Rows 8 and 9 fill both places and row 10 finds none. The failed row is not counted, so the
  // collection and row_count both stay at 2.
  EXPECT_EQ(run_into("SELECT a FROM t WHERE a > 7", d, 1, INTO_BULK), err::VARRAY_FULL);
  EXPECT_EQ(elements(&small), 2);
  EXPECT_EQ(conn.dbc.row_count, 2);
  var_release(&small);
}

TEST_F(SelectIntoTest, RecordsTakeConvertedFields) {
  // One record variable: the last row.
  QVVar rec{};
  // A record has one reference for the whole, followed by a pair of type and number for each
  // field, unlike scalars, which repeat the reference.
  std::vector<QVVar> d = {ref_to(&rec), int_word(TYPE_BIGINT), int_word(-1), int_word(TYPE_CHAR), int_word(10)};
  ASSERT_EQ(run_into("SELECT a, b FROM t WHERE a < 5", d, 2, INTO_RECORD), 0);
  // rec began as an empty variable, so the record object in it was made by the run. The later cast
  // to Record depends on this check.
  ASSERT_TRUE(rec.len & VAR_OBJECT);
  auto* r = static_cast<Record*>(rec.data.ptr);
  ASSERT_EQ(r->count, 2);
  EXPECT_EQ(var_len(&r->cells[0]), 8u);
  EXPECT_EQ(int_of(&r->cells[0]), 4);
  EXPECT_EQ(text_of(&r->cells[1]), "40");
  var_release(&rec);

  // A nested table of records: one element per row, fields converted.
  QVVar coll = holding(reinterpret_cast<PlsObj*>(make_pls_tab(0, false, TYPE_RECORD)));
  // For a collection of records the kind of collection stands between the reference and the field
  // pairs.
  std::vector<QVVar> dr = {ref_to(&coll), int_word(TYPE_NESTED_TABLE), int_word(TYPE_BIGINT), int_word(-1),
                           int_word(TYPE_CHAR), int_word(10)};
  ASSERT_EQ(run_into("SELECT a, b FROM t WHERE a > 7", dr, 2, INTO_BULK_RECORDS), 0);
  ASSERT_EQ(elements(&coll), 3);
  // The B values of rows 8, 9 and 10; nullptr marks the odd row, whose B is NULL.
  const char* bs[] = {"80", nullptr, "100"};
  for (int i = 0; i < 3; ++i) {
    auto* e = static_cast<Record*>(element(&coll, i)->data.ptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(int_of(&e->cells[0]), 8 + i);
    EXPECT_EQ(var_len(&e->cells[0]), 8u);
    // A NULL column leaves its field absent, while the record itself is still appended with its
    // other field set.
    if (bs[i]) EXPECT_EQ(text_of(&e->cells[1]), bs[i]);
    else EXPECT_FALSE(var_present(&e->cells[1]));
  }
  var_release(&coll);
}

}  // namespace

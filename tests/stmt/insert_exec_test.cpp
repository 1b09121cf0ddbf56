// The INSERT executor on a connection that keeps what is sent: array inserts
// of parameter rows (the count of rows done before a failing one, then the
// error; what an array insert refuses) and the transaction's change limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "net/wire_msg.h"
#include "parser/parse.h"
#include "query/stmt_param.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/dml_insert.h"
#include "storage/btree_index.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "types/conv_table.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t kT = 6401, kKeyed = 6402;

struct MemConn {
  DBC dbc{};
  std::string out;
  static MemConn* of(DBC* c) { return reinterpret_cast<MemConn*>(c); }
  MemConn() {
    dbc.send = [](DBC* c, const void* b, int n) {
      of(c)->out.append(static_cast<const char*>(b), static_cast<size_t>(n));
      return n;
    };
    dbc.flush = [](DBC*) { return 0; };
    dbc.kind = DBC_INTERNAL;
  }
};
static_assert(offsetof(MemConn, dbc) == 0);

// The tags sent, with the count of each "U".
std::string replies(const std::string& bytes) {
  std::string r;
  size_t at = 0;
  while (at < bytes.size()) {
    WireMsg m;
    long used = wire_read(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, 0, &m);
    if (used <= 0) return r + "?";
    at += static_cast<size_t>(used);
    r += m.tag;
    if (m.tag == 'U') r += std::to_string(m.ints[0]);
  }
  return r;
}

class InsertExecTest : public tabrows::TableRowsTest {
 protected:
  InsertExecTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    tabrows::TableRow d;
    d.id = kT;
    d.name = "T";
    tabrows::ColumnRow a{"A"};
    a.not_null = true;
    d.cols = {a, {"B"}};
    write_table(d);
    end_command();
    begin_command(false);
    Thd* thd = curr_thd();
    saved_ = thd->dbc;
    thd->dbc = &conn.dbc;
  }
  void TearDown() override {
    Thd* thd = curr_thd();
    thd->dbc = saved_;
    thd->params = nullptr;
    thd->param_num = thd->param_rows = 0;
    g_max_trans_modify = 10000;
    TableRowsTest::TearDown();
  }

  // Parameter rows of (A, B); a negative A binds NULL.
  void bind_rows(const std::vector<int32_t>& as) {
    params_.clear();
    for (int32_t a : as) {
      params_.push_back({TYPE_INTEGER, nullptr, a < 0 ? QVVar{} : cells::int_cell(a)});
      params_.push_back({TYPE_INTEGER, nullptr, cells::int_cell(a * 10)});
    }
    Thd* thd = curr_thd();
    thd->params = params_.data();
    thd->param_num = 2;
    thd->param_rows = static_cast<int32_t>(as.size());
  }

  int exec(const char* sql) {
    conn.out.clear();
    try {
      exec_insert(static_cast<Node*>(lfirst(parse_fragment(sql, 0))));
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  MemConn conn;
  DBC* saved_ = nullptr;
  std::vector<StmtParam> params_;
};

TEST_F(InsertExecTest, ArrayInsertCountsRowsDoneBeforeAFailure) {
  struct Case {
    const char* sql;
    std::vector<int32_t> rows;
    int err;
    const char* replies;
    int32_t row_count;
  } cases[] = {
      {"INSERT INTO t VALUES (?, ?)", {1, 2, 3, 4, 5}, 0, "U5", 5},
      {"INSERT INTO t VALUES (?, ?)", {1, 2, -1, 4, 5}, err::NULL_VAL, "U2", 2},
      {"INSERT INTO t VALUES (?, ?) RETURNING a", {1, 2}, err::NO_SUPPORT, "", 0},
      {"INSERT INTO t VALUES (?, ?), (7, 70)", {1, 2}, err::NO_SUPPORT, "", 0},
  };
  for (const Case& c : cases) {
    bind_rows(c.rows);
    EXPECT_EQ(exec(c.sql), c.err) << c.sql;
    EXPECT_EQ(replies(conn.out), c.replies) << c.sql;
    if (!c.err || c.row_count) {
      EXPECT_EQ(conn.dbc.row_count, c.row_count) << c.sql;
    }
    // The parameter rows are the request's again after the statement.
    EXPECT_EQ(curr_thd()->params, params_.data());
  }
}

TEST_F(InsertExecTest, ArrayRowsAreFoundThroughEveryIndex) {
  // KEYED(A primary key, B with a plain index): the plain index takes an
  // array's entries at its end, in key order.
  tabrows::TableRow d;
  d.id = kKeyed;
  d.name = "KEYED";
  tabrows::ColumnRow a{"A"};
  a.not_null = true;
  d.cols = {a, {"B"}};
  write_table(d);
  tabrows::IndexRow pk;
  pk.table = kKeyed;
  pk.id = kKeyed * 10 + 1;
  pk.name = "KEYED_PK";
  pk.keys = "\"A\"";
  pk.field_num = 1;
  pk.unique = pk.primary = true;
  write_index(pk);
  tabrows::IndexRow bx = pk;
  bx.id = kKeyed * 10 + 2;
  bx.name = "KEYED_B";
  bx.keys = "\"B\"";
  bx.unique = bx.primary = false;
  bx.gsto_no = 0;  // a store of its own
  write_index(bx);
  end_command();
  TransCtl* ctl = curr_thd()->curr_trans;
  // One command each; a failed one is undone.
  auto command = [&](const std::vector<int32_t>& as) {
    ctl->cmd_no++;
    begin_command(false);
    bind_rows(as);
    int e = exec("INSERT INTO keyed VALUES (?, ?)");
    if (e) rollback_cmd(ctl->cmd_no);
    else end_command();
    return e;
  };
  // Whether a row with B = b is found through the plain index.
  auto found = [&](int32_t b) {
    Table* t = open_table(1, kKeyed, LOCK_IX);
    Index* plain = nullptr;
    for (List* l = t ? t->indexes : nullptr; l; l = lnext(l))
      if (!static_cast<Index*>(lfirst(l))->is_unique) plain = static_cast<Index*>(lfirst(l));
    EXPECT_NE(plain, nullptr);
    if (!plain) return false;
    std::vector<QVVar> key{cells::int_cell(b)};
    int key_col = 0, col = 1;
    return btidx_check_fkey(plain, cells::record_of(key), &key_col, &col, 1) != 0;
  };
  // Keys in scattered order, over many leaves.
  constexpr int32_t kRows = 400;
  std::vector<int32_t> scattered;
  for (int32_t i = 0; i < kRows; i++) scattered.push_back(i * 7919 % kRows + 1);
  struct Case {
    std::vector<int32_t> rows;
    int err;
    std::vector<int32_t> there, not_there;  // values of A (B = 10 A)
  } cases[] = {
      {scattered, 0, {1, 2, kRows / 2, kRows}, {0, kRows + 1}},
      // A refused row undoes its array: none of its rows is found.
      {{kRows + 5, kRows + 3, 7}, err::DUP_VAL_ON_INDEX, {7}, {kRows + 5, kRows + 3}},
      {{kRows + 9, -1}, err::NULL_VAL, {}, {kRows + 9}},
      {{kRows + 4, kRows + 2}, 0, {kRows + 2, kRows + 4}, {kRows + 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.rows), c.err) << c.rows.size();
    for (int32_t a : c.there) EXPECT_TRUE(found(a * 10)) << a;
    for (int32_t a : c.not_there) EXPECT_FALSE(found(a * 10)) << a;
  }
  int missing = 0;
  for (int32_t a = 1; a <= kRows; a++) missing += !found(a * 10);
  EXPECT_EQ(missing, 0);
  begin_command(false);
}

TEST_F(InsertExecTest, ChangeLimitOfTheTransaction) {
  g_max_trans_modify = 3;
  curr_thd()->curr_trans->modify_count = 0;
  // The count may reach the limit plus one; the next change is refused.
  EXPECT_EQ(exec("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3), (4, 4)"), 0);
  EXPECT_EQ(replies(conn.out), "IIII");
  EXPECT_EQ(exec("INSERT INTO t VALUES (5, 5)"), err::TRANS_MODIFY_MAX);
  g_max_trans_modify = 0;
  EXPECT_EQ(exec("INSERT INTO t VALUES (5, 5)"), 0);
}

}  // namespace

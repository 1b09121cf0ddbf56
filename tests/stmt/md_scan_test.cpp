// MDScan over a heap table with an index on A and none leading with B: the
// index choice, rows found by values (a NULL value as IS NULL) through the
// index or a sequential scan, and the found row updated and removed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/list.h"
#include "server/mem.h"
#include "stmt/md_scan.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/ttype.h"

namespace {

using cells::fixed_cell;
using cells::text_cell;

enum Col { A, B, COLS };

class MDScanTest : public IndexedTableTest {
 protected:
  MDScanTest() : IndexedTableTest(16) {}
  void SetUp() override {
    // The program-wide tables are built once, as the other fixtures do:
    // building them again would replace the type descriptors and empty the
    // catalog cache under the tests that run after this one.
    cattest::start_catalog();
    cattest::start_glock_centre();
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    fields_[A].name = "A";
    fields_[A].type = sys_dtypes[TYPE_BIGINT];
    fields_[A].ts_kind = 'n';
    fields_[B].name = "B";
    fields_[B].type = sys_dtypes[TYPE_CHAR];
    fields_[B].VARYING = 1;
    fields_[B].SCALE = 16;
    fields_[B].ts_kind = 'n';
    table_.name = const_cast<char*>("T");
    table_.fields = fields_;
    table_.field_num = COLS;
    table_.acl_mask = 15;
    table_.SUBPARTI_NUM = 1;
    ix_a_ = add_index("IX_A", false, A, TYPE_BIGINT);
    table_.indexes = qvtest::index_list(g_mem, {ix_a_});
    checkpoint();
    start_checkpoints();
  }

  void statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    try {
      fn();
    } catch (QVEx&) {
      rollback_cmd(ctl_->cmd_no);
      throw;
    }
    end_command();
  }
  void insert(int64_t a, const char* b) {
    QVVar bc = b ? text_cell(b) : QVVar{};
    statement([&] { insert_table_row(&table_, cells::record_of({fixed_cell(a), bc}), 0); });
  }
  // B of the row MDScan finds by the values, "<none>" when none, "<null>"
  // for NULL; `indexed` gets whether an index was used.
  std::string find(std::initializer_list<std::pair<int, QVVar>> given, bool* indexed = nullptr) {
    std::vector<int> cols;
    std::vector<QVVar> vals;
    for (auto& [c, v] : given) {
      cols.push_back(c);
      vals.push_back(v);
    }
    std::string out = "<none>";
    statement([&] {
      MDScan s(&table_, static_cast<int>(cols.size()), cols.data(), vals.data(), false);
      if (indexed) *indexed = s.index != nullptr;
      if (!s.scan_begin()) return;
      const QVVar* v = s.value(B);
      out = var_present(v) ? cells::str(*v) : "<null>";
    });
    return out;
  }

  Field fields_[COLS]{};
  Index* ix_a_ = nullptr;
};

TEST_F(MDScanTest, FindsRowsByValuesThroughIndexOrSequentialScan) {
  insert(1, "one");
  insert(2, "two");
  insert(3, nullptr);
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, QVVar>> given;
    std::string want;
    bool indexed;
  };
  const Case cases[] = {
      {"A through the index", {{A, fixed_cell(int64_t{2})}}, "two", true},
      {"A and B, B as a filter", {{A, fixed_cell(int64_t{1})}, {B, text_cell("one")}}, "one", true},
      {"A and a B that differs", {{A, fixed_cell(int64_t{1})}, {B, text_cell("two")}}, "<none>", true},
      {"no such A", {{A, fixed_cell(int64_t{9})}}, "<none>", true},
      {"B first: sequential", {{B, text_cell("two")}}, "two", false},
      {"NULL B matches IS NULL", {{B, QVVar{}}}, "<null>", false},
      {"NULL A leaves the index", {{A, QVVar{}}}, "<none>", false},
  };
  for (const Case& c : cases) {
    bool indexed = false;
    EXPECT_EQ(find(c.given, &indexed), c.want) << c.what;
    EXPECT_EQ(indexed, c.indexed) << c.what;
  }
}

TEST_F(MDScanTest, UpdatesAndRemovesTheRowItFound) {
  insert(1, "one");
  insert(2, "two");
  int cols[] = {A};
  QVVar two = fixed_cell(int64_t{2});
  statement([&] {
    MDScan s(&table_, 1, cols, &two, true);
    ASSERT_TRUE(s.scan_begin());
    s.update(cells::record_of({QVVar{}, text_cell("deux", true)}));
  });
  EXPECT_EQ(find({{A, fixed_cell(int64_t{2})}}), "deux");
  EXPECT_EQ(find({{B, text_cell("two")}}), "<none>");
  QVVar one = fixed_cell(int64_t{1});
  statement([&] {
    MDScan s(&table_, 1, cols, &one, true);
    ASSERT_TRUE(s.scan_begin());
    s.remove();
  });
  EXPECT_EQ(find({{A, fixed_cell(int64_t{1})}}), "<none>");
  EXPECT_EQ(find({{B, text_cell("one")}}), "<none>");
  EXPECT_EQ(find({{A, fixed_cell(int64_t{2})}}), "deux");
}

// Indexes on (A, B) and (A): given (A, B) the first, given (A) the first of
// the equal ones, given (B) none.
TEST(MDScanIndex, PicksTheIndexMatchingMostLeadingColumns) {
  Table t{};
  Field f[2]{};
  t.fields = f;
  t.field_num = 2;
  qvtest::IndexPtr ab = qvtest::make_test_index(g_mem, &t, 1, "IX_AB", false, {{A, TYPE_BIGINT}, {B, TYPE_CHAR}});
  qvtest::IndexPtr a = qvtest::make_test_index(g_mem, &t, 2, "IX_A", false, {{A, TYPE_BIGINT}});
  t.indexes = qvtest::index_list(g_mem, {a.get(), ab.get()});
  struct Case {
    std::vector<int> cols;
    Index* want;
    int matched;
  };
  const Case cases[] = {{{A, B}, ab.get(), 2}, {{A}, a.get(), 1}, {{B}, nullptr, 0}, {{B, A}, nullptr, 0}, {{}, nullptr, 0}};
  for (const Case& c : cases) {
    int matched = -1;
    EXPECT_EQ(md_pick_index(&t, c.cols.data(), static_cast<int>(c.cols.size()), &matched), c.want) << c.cols.size();
    EXPECT_EQ(matched, c.matched) << c.cols.size();
  }
  freeList(t.indexes);
}

}  // namespace

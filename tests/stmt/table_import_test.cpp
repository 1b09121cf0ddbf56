// The synchronous table importer on a small table: rings of 8192 rows
// transferred when full and at the flush, a store filling half-way through
// a transfer followed by a new one, and every row stored once; the table
// transfer's text and its run.
#include <gtest/gtest.h>

#include <string>

#include "catalog/cata_tab_open.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/imp_stmt.h"
#include "stmt/table_import.h"
#include "tests/stmt/dml_script.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"

namespace {

constexpr int32_t kT = 7301;

class TableImportTest : public tabrows::TableRowsTest {
 protected:
  TableImportTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp returns from the base function alone, so without this
    // test the body would go on with a fixture that is only half set up.
    if (HasFatalFailure()) return;
    run_as_internal_user();
    tabrows::TableRow d;
    d.id = kT;
    d.name = "IMP_T";
    d.cols = {tabrows::ColumnRow{"A"}, tabrows::ColumnRow{"B", "CHAR", 8000, true}};
    write_table(d);
    // The definition is written in one command and the table opened in the next. That second
    // command stays open, with the table held under LOCK_IX, for the test body to run in.
    end_command();
    begin_command(false);
    t_ = open_table(1, kT, LOCK_IX);
    ASSERT_NE(t_, nullptr);
  }
  // Builds a record of A = a and B = len bytes of 'r', then turns it into a heap row laid out by
  // the table's own fields. Tests pick the row size through len, up to the 8000 bytes B is
  // declared with.
  Row* row(int a, size_t len) {
    return make_heap_row(curr_mem(), t_->fields,
                         cells::record_of({cells::int_cell(a), cells::text_cell(std::string(len, 'r'))}));
  }
  // Stores in the table's list and the rows they count.
  std::pair<int, int64_t> stored() {
    int stores = 0;
    int64_t rows = 0;
    // Follows the list from first_gstore through next_no, where 0 ends it. A store that cannot be
    // looked up also ends the walk, so the totals would come out short and the caller's comparison
    // would fail.
    for (uint32_t g = t_->first_gstore; g;) {
      GStore r{};
      if (!get_gstore(g, r)) break;
      stores++;
      rows += heap_major_store(g)->row_num;
      g = r.next_no;
    }
    return {stores, rows};
  }
  Table* t_ = nullptr;
};

TEST_F(TableImportTest, AFullRingIsTransferredAtOnceAndTheFlushTransfersTheRest) {
  PartiImport1 p;
  parti_import1_init(&p, t_->first_gstore, true, t_->PCTFREE);
  EXPECT_EQ(p.current, t_->first_gstore) << "with the import lock the list's last store takes rows";
  // Rows 0 to 8190 leave one place free in the ring, so nothing is transferred. The next add
  // brings the count to 8192 and starts the transfer.
  for (int i = 0; i < IMPORT_RING - 1; i++) parti_import1_add(&p, row(i, 1));
  EXPECT_EQ(p.transfers, 0);
  EXPECT_EQ(stored().second, 0);
  parti_import1_add(&p, row(IMPORT_RING - 1, 1));
  EXPECT_GE(p.transfers, 1) << "the 8192nd row";
  // A transfer that filled a store returns with the rest queued (the test
  // stores are small): every row is stored or still in the ring.
  EXPECT_GT(stored().second, 0);
  EXPECT_EQ(stored().second + p.count, IMPORT_RING);
  // The count is noted here because a full ring may have taken more than one transfer. The next
  // check needs at least two rows to have left the ring, or the added row would fill it again.
  int64_t before = p.transfers;
  parti_import1_add(&p, row(IMPORT_RING, 1));
  EXPECT_EQ(p.transfers, before) << "a ring that is not full waits";
  parti_import1_flush(&p);
  EXPECT_EQ(p.count, 0u);
  EXPECT_GT(p.transfers, before);
  EXPECT_EQ(stored().second, IMPORT_RING + 1);
  parti_import1_free(&p);
}

TEST_F(TableImportTest, AStoreThatFillsHalfWayIsFollowedByANewOne) {
  PartiImport1 p;
  parti_import1_init(&p, t_->first_gstore, true, t_->PCTFREE);
  // 3000-byte rows: a store takes fewer than 1000 of them.
  constexpr int kRows = 2500;
  // The 2500 rows are fewer than the 8192 of the ring, so their number alone starts no transfer
  // before the flush. At fewer than 1000 rows a store, they need at least three stores.
  for (int i = 0; i < kRows; i++) parti_import1_add(&p, row(i, 3000));
  parti_import1_flush(&p);
  auto [stores, rows] = stored();
  EXPECT_GE(stores, 3);
  EXPECT_EQ(rows, kRows) << "every row once, across the stores";
  EXPECT_NE(p.current, t_->first_gstore);
  parti_import1_free(&p);
}

TEST_F(TableImportTest, WithoutTheImportLockAnImporterWritesIntoAStoreOfItsOwn) {
  PartiImport1 p;
  parti_import1_init(&p, t_->first_gstore, false, t_->PCTFREE);
  EXPECT_NE(p.current, t_->first_gstore);
  parti_import1_add(&p, row(1, 10));
  parti_import1_flush(&p);
  // Two stores and one row: the table's first store, which stays in the list, and the importer's
  // own, which must be linked into the same list for this walk to find it.
  EXPECT_EQ(stored(), std::make_pair(2, int64_t{1}));
  parti_import1_free(&p);
}

TEST_F(TableImportTest, TheTableImporterRoutesRecordsAndStoresThemAtTheFlush) {
  TableImport* imp = new_table_import(1, t_);
  for (int i = 0; i < 100; i++) {
    Record* rec = cells::record_of({cells::int_cell(i), cells::text_cell("x")});
    imp->insert(rec);
  }
  EXPECT_EQ(stored().second, 0) << "queued";
  imp->flush();
  delete imp;
  EXPECT_EQ(stored().second, 100);
}

TEST(TransferText, NamesAreQuotedWithInnerQuotesDoubled) {
  struct Case {
    std::string target;
    std::vector<std::string> cols;
    std::string list, source, want;
  };
  // Names are put in quotes with inner quotes doubled, while the select list goes in as it is
  // given: x, y stays bare in the second case. No columns give an empty pair of brackets, and a
  // name holding SQL text stays one quoted name.
  for (const Case& c : {
           Case{"T", {"A"}, "\"A\"", "S", R"(IMPORT TABLE "T"("A") FROM SELECT "A" FROM "S";)"},
           Case{"new\"t", {"a\"b", "c"}, "x, y", "o\"\"ld",
                R"(IMPORT TABLE "new""t"("a""b","c") FROM SELECT x, y FROM "o""""ld";)"},
           Case{"t); DROP TABLE x; --", {}, "1", "s",
                R"(IMPORT TABLE "t); DROP TABLE x; --"() FROM SELECT 1 FROM "s";)"},
       })
    EXPECT_EQ(transfer_import_text(c.target, c.cols, c.list, c.source), c.want);
}

constexpr int32_t kSrc = 7302;
constexpr int32_t kDst = 7303;

class TransferTest : public tabrows::TableRowsTest {
 protected:
  TransferTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    saved_checkpoint_ = ddl_index_checkpoint;
    // The hook is a plain function pointer, so the lambda can capture nothing and counts in a
    // static member. The old hook is kept and put back in TearDown, and the count is reset for the
    // next test.
    ddl_index_checkpoint = [] { checkpoints++; };
    checkpoints = 0;
    tabrows::TableRow src;
    src.id = kSrc;
    src.name = "SRC\"Q";
    src.cols = {tabrows::ColumnRow{"A"}, tabrows::ColumnRow{"B"}};
    write_table(src);
    tabrows::TableRow dst;
    dst.id = kDst;
    dst.name = "DST";
    dst.cols = {tabrows::ColumnRow{"A"}, tabrows::ColumnRow{"B"}};
    write_table(dst);
    tabrows::IndexRow x;
    x.table = kDst;
    x.id = kDst * 10 + 1;
    x.name = "I_DST_A";
    x.keys = "\"A\"";
    x.unique = true;
    write_index(x);
    Table* st = open_table(1, kSrc, LOCK_IX);
    ASSERT_NE(st, nullptr);
    for (int i = 1; i <= 20; i++) insert(st, cells::record_of({cells::int_cell(i), cells::int_cell(i * 10)}));
    end_command();
    ctl_ = curr_thd()->curr_trans;
  }
  void TearDown() override {
    ddl_index_checkpoint = saved_checkpoint_;
    // The test body has ended its last command, so one is opened here for the base TearDown to run
    // in.
    begin_command(false);
    TableRowsTest::TearDown();
  }
  std::vector<std::string> rows(const char* sql) {
    return dml_script::rows(ctl_, sql, [](const QVVar* v, int32_t) { return v ? std::to_string(v->data.i4) : "NULL"; });
  }
  static int checkpoints;
  void (*saved_checkpoint_)() = nullptr;
  TransCtl* ctl_ = nullptr;
};
int TransferTest::checkpoints = 0;

TEST_F(TransferTest, RowsArriveThroughTheImporterAndTheIndexIsBuiltOnce) {
  std::string text = transfer_import_text("DST", {"A", "B"}, "\"A\" + 100, \"B\"", "SRC\"Q");
  ctl_->cmd_no++;
  begin_command(false);
  EXPECT_EQ(import_table_for_transfer(text.c_str()), 20);
  end_command();
  // One checkpoint for 20 rows: the count does not grow with the rows, as it would if the hook ran
  // for each insert.
  EXPECT_EQ(checkpoints, 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM DST"), std::vector<std::string>{"20"});
  // Source row 5 is (5, 50). The select list adds 100 to A, so it arrives as (105, 50), which
  // shows that the expressions were computed and the columns kept in order.
  EXPECT_EQ(rows("SELECT B FROM DST WHERE A = 105"), std::vector<std::string>{"50"});
  // A text that is no IMPORT from a query.
  begin_command(false);
  EXPECT_EQ(cells::raised([] { import_table_for_transfer("SELECT 1 FROM DUAL"); }), 90);
  end_command();
}

}  // namespace

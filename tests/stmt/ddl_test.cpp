// CREATE TABLE, TRUNCATE and DROP run through their handlers over a node
// database with the system tables: statements map to catalog rows (partition
// names, numbers and bounds) or to their numbered errors, and a refused
// statement leaves no row behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <array>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_ddl_text.h"
#include "catalog/cata_statis.h"
#include "exec/sample_scan.h"
#include "query/col_histogram.h"
#include "stmt/analyze_daem.h"
#include "types/type_ids.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "query/scan.h"
#include "query/qv_plan_util.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/list.h"
#include "server/lock_wait.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"
#include "storage/store.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/stmt/ddl_script.h"
#include "types/auth_check.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {

class DdlTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    curr_thd()->user_id = 1;
    add_schema(1, 1, "SYSDBA");
    Table* dbs = sys_tables[kSysDatabases];
    Record* r = new_cata_record(dbs);
    set_field_i4(r, dbs, "DB_ID", 1);
    set_field_str(r, dbs, "DB_NAME", "SYSTEM");
    set_field_i4(r, dbs, "MAX_OBJ_ID", 0x100000);
    insert(dbs, r);
    ddl_index_sleep_ms = [](int) {};
    checkpoints = 0;
    ddl_index_checkpoint = [] { checkpoints++; };
    saved_vals_ = g_parti_vals_hook;
    g_parti_vals_hook = tabrows::int_bounds;
    // The table owner holds every right; other users' grants are not loaded.
    saved_auth_ = g_auth_checks.check_auth;
    g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  }
  void TearDown() override {
    for (const char* name : created_) {
      ObjInfo info = get_obj_info(1, 1, name);
      if (info.obj_type) ids_.push_back(info.obj_id);
    }
    g_auth_checks.check_auth = saved_auth_;
    g_parti_vals_hook = saved_vals_;
    TableRowsTest::TearDown();
  }

  // 0 when the statement succeeded, else the raised error's number.
  int run(const std::string& sql) { return ddltest::run_ddl_text(sql); }
  int create(const char* name, const std::string& rest) {
    created_.push_back(name);
    return run(std::string("CREATE TABLE ") + name + " " + rest);
  }

  // "NO:NAME=VAL" of each partition row of the table, in scan order.
  static std::vector<std::string> partitions(const char* table) {
    std::vector<std::string> out;
    ObjInfo info = get_obj_info(1, 1, table);
    if (!info.obj_type) return out;
    QVVar id{};
    var_set<int32_t>(&id, info.obj_id);
    CScanRef s(new_cscan(1, sys_tables[kSysPartis], "TABLE_ID", &id, false));
    if (s->begin())
      while (s->next())
        out.push_back(std::to_string(get_field_i4(s.get(), "PARTI_NO")) + ":" + get_field_str(s.get(), "PARTI_NAME") +
                      "=" + get_field_str(s.get(), "PARTI_VAL"));
    std::sort(out.begin(), out.end());
    return out;
  }

  // "NAME KEYS local=L stores=S" of each index row of the table, S the
  // number of its partition rows, or 1 for a row with its own store.
  static std::vector<std::string> indexes(const char* table) {
    std::vector<std::string> out;
    ObjInfo info = get_obj_info(1, 1, table);
    if (!info.obj_type) return out;
    QVVar id{};
    var_set<int32_t>(&id, info.obj_id);
    CScanRef s(new_cscan(1, sys_tables[kSysIndexes], "TABLE_ID", &id, false));
    if (s->begin())
      while (s->next()) {
        QVVar iid{};
        var_set<int32_t>(&iid, get_field_i4(s.get(), "INDEX_ID"));
        int parts = 0;
        CScanRef p(new_cscan(1, sys_tables[kSysIdxPartis], "INDEX_ID", &iid, false));
        if (p->begin())
          while (p->next()) parts++;
        int stores = get_field_i4(s.get(), "GSTO_NO") != 0 ? 1 : parts;
        out.push_back(std::string(get_field_str(s.get(), "INDEX_NAME")) + " " + get_field_str(s.get(), "KEYS") +
                      " local=" + std::to_string(get_field_bool(s.get(), "IS_LOCAL")) +
                      " stores=" + std::to_string(stores));
      }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Rows (a, b, p) committed by the next statement's frame.
  static void add_rows(const char* table, std::initializer_list<std::array<int, 3>> rows) {
    begin_trans(false);
    Table* t = open_table(1, table, LOCK_IX, 1000);
    ASSERT_NE(t, nullptr);
    for (const auto& v : rows) {
      Record* r = new_cata_record(t);
      set_field_i4(r, t, "A", v[0]);
      set_field_i4(r, t, "B", v[1]);
      set_field_i4(r, t, "P", v[2]);
      insert(t, r);
    }
  }

  static inline int checkpoints = 0;
  std::vector<const char*> created_;
  decltype(AuthChecks::check_auth) saved_auth_ = nullptr;
  PartiValsFn saved_vals_ = nullptr;
};

TEST_F(DdlTest, PartitionsAreNamedAndStoredInBoundOrder) {
  struct Case {
    const char* name;
    const char* rest;
    std::vector<std::string> rows;
  } cases[] = {
      {"R1", "(k INTEGER) PARTITION BY RANGE (k) PARTITIONS ((100), (10))", {"0:PART2=10", "1:PART1=100"}},
      {"R2", "(k INTEGER) PARTITION BY RANGE (k) PARTITIONS (P1 VALUES LESS THAN (5), (1), P2 VALUES LESS THAN (9), (MAXVALUES))",
       {"0:PART1=1", "1:P1=5", "2:P2=9", "3:PART2=MAXVALUES"}},
      {"H1", "(k INTEGER, v VARCHAR(8)) PARTITION BY HASH (k) PARTITIONS 4",
       {"0:PART1=0", "1:PART2=1", "2:PART3=2", "3:PART4=3"}},
      {"L1", "(s INTEGER) PARTITION BY LIST (s) PARTITIONS ((7), (NULL), (3), (OTHERVALUES))",
       {"0:PART2=NULL", "1:PART3=3", "2:PART1=7", "3:PART4=OTHERVALUES"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(create(c.name, c.rest), 0) << c.rest;
    EXPECT_EQ(partitions(c.name), c.rows) << c.rest;
  }
}

TEST_F(DdlTest, RefusedDefinitionsRaiseTheirErrorAndLeaveNoTable) {
  std::string many = "(";
  for (int i = 0; i < 1024; i++) many += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
  many += ")";
  struct Case {
    std::string rest;
    int err;
  } cases[] = {
      {"(a INTEGER, \"A\" INTEGER)", 225},
      {many, 882},
      {"(a CHAR(30000), b CHAR(30000))", 918},
      {"(a INTEGER) COPY NUMBER 4", 313},
      {"(a INTEGER CHECK (a > 0) DEFERRABLE)", 144},
      {"(a SMALLINT IDENTITY)", 908},
      {"(a INTEGER NOT NULL NULL)", 211},
      {"(a INTEGER, b INTEGER, CONSTRAINT u1 UNIQUE (a), CONSTRAINT u2 UNIQUE (a, b))", 921},
      {"(a INTEGER REFERENCES NOPK)", 257},
      {"(k INTEGER) PARTITION BY RANGE (k) PARTITIONS ((10), (10))", 445},
      {"(k INTEGER) PARTITION BY RANGE (k) PARTITIONS ((MAXVALUES), (MAXVALUES))", 445},
      {"(k INTEGER) PARTITION BY RANGE (k) PARTITIONS ((k))", 396},
      {"(k INTEGER) PARTITION BY RANGE (k) PARTITIONS ((1, 2))", 398},
      {"(k INTEGER) PARTITION BY RANGE (z) PARTITIONS ((1))", 464},
      {"(k INTEGER) PARTITION BY RANGE (k) PARTITIONS (P VALUES LESS THAN (1), P VALUES LESS THAN (2))", 463},
  };
  ASSERT_EQ(create("NOPK", "(x INTEGER)"), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(create("BAD", c.rest), c.err) << c.rest.substr(0, 80);
    EXPECT_EQ(get_obj_info(1, 1, "BAD").obj_type, 0) << c.rest.substr(0, 80);
  }
  EXPECT_EQ(run("CREATE TABLE a.b.c.d (x INTEGER)"), 279);
  EXPECT_EQ(create("NOPK", "(y INTEGER)"), 364);
  // The reverse order of the keys passes the duplicate check.
  EXPECT_EQ(create("UK2", "(a INTEGER, b INTEGER, CONSTRAINT u1 UNIQUE (a, b), CONSTRAINT u2 UNIQUE (a))"), 0);
}

// A primary key and a unique key on the same columns leave one key and one
// index; the key's columns become NOT NULL.
TEST_F(DdlTest, KeysLeaveOneIndexPerColumnList) {
  ASSERT_EQ(create("K1", "(a INTEGER, b INTEGER, PRIMARY KEY (a, b), UNIQUE (a, b))"), 0);
  ObjInfo info = get_obj_info(1, 1, "K1");
  QVVar id{};
  var_set<int32_t>(&id, info.obj_id);
  std::vector<std::string> rows;
  for (int tab : {kSysIndexes, kSysConstraints}) {
    CScanRef s(new_cscan(1, sys_tables[tab], "TABLE_ID", &id, false));
    if (s->begin())
      while (s->next())
        rows.push_back(tab == kSysIndexes ? std::string("I ") + get_field_str(s.get(), "KEYS")
                                          : std::string("C ") + get_field_str(s.get(), "CONS_TYPE") + " " +
                                                get_field_str(s.get(), "DEFINE"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"I \"A\",\"B\"", "C P \"A\",\"B\""}));
  Table* t = open_table(1, "K1", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->fields[0].NOT_NULL && t->fields[1].NOT_NULL);
  EXPECT_EQ(length(t->indexes), 1);
}

TEST_F(DdlTest, AnIndexOnTheReferencingKeyServesTheKeysScan) {
  ASSERT_EQ(create("P1", "(a INTEGER PRIMARY KEY)"), 0);
  ASSERT_EQ(create("C1", "(id INTEGER PRIMARY KEY, p INTEGER REFERENCES P1(a) ON DELETE CASCADE)"), 0);
  auto scan_tag = [] {
    Table* p = open_table(1, "P1", LOCK_IS, 1000);
    for (List* l = p ? p->constraints : nullptr; l; l = lnext(l)) {
      auto* r = static_cast<FkeyCons*>(lfirst(l));
      if (r->kind == CONS_REFKEY) return r->fk_scan ? r->fk_scan->node_tag : -1;
    }
    return 0;
  };
  EXPECT_EQ(scan_tag(), ST_SEQ_SCAN);
  ASSERT_EQ(run("CREATE INDEX C1_P ON C1(p)"), 0);
  EXPECT_EQ(scan_tag(), ST_BTIDX_SCAN);
}

TEST_F(DdlTest, TruncateEmptiesAndDropRemovesTheTable) {
  ASSERT_EQ(create("T1", "(a INTEGER, b VARCHAR(10))"), 0);
  std::vector<std::string> before = partitions("T1");
  EXPECT_EQ(run("TRUNCATE TABLE T1"), 0);
  EXPECT_EQ(run("DROP TABLE T1"), 0);
  EXPECT_EQ(get_obj_info(1, 1, "T1").obj_type, 0);
  EXPECT_EQ(run("DROP TABLE T1"), 191);
  EXPECT_EQ(run("TRUNCATE TABLE T1"), 191);
  EXPECT_EQ(run("DROP TABLESPACE X"), 50);
}

// The stores a DDL drops at its end are queued on the thread, not in the
// failing statement's memory: however a DDL fails, its queued drops are
// forgotten with its rolled-back catalog rows, and the worker's next DDL,
// after the failed request's memory is gone, drops its own stores only.
TEST_F(DdlTest, ADdlAfterAFailedOneDropsOnlyItsOwnStores) {
  ASSERT_EQ(create("KEEP", "(a INTEGER)"), 0);
  auto store_of = [](const char* name) {
    Table* t = open_table(1, name, LOCK_IS, 1000);
    return t ? t->first_gstore : 0u;
  };
  uint32_t kept = store_of("KEEP");
  ASSERT_NE(kept, 0u);
  struct Case {
    const char* how;
    const char* next;  // the table the next DDL drops
    void (*fail)();
  };
  const Case cases[] = {
      {"a numbered error", "GONE1", [] { qv_raise(ERR_ERROR, err::NO_SUPPORT); }},
      {"a library exception", "GONE2", [] { throw std::length_error("damaged length"); }},
  };
  Thd* thd = curr_thd();
  for (const Case& c : cases) {
    ASSERT_EQ(create(c.next, "(a INTEGER)"), 0) << c.how;
    uint32_t gone = store_of(c.next);
    ASSERT_NE(gone, 0u) << c.how;
    // The failed statement runs in memory of its own, given back whole as
    // a worker's request memory is.
    BinMem* request = create_bin_mem(nullptr, 8192, false);
    {
      CurrMemScope in_request(&request->head);
      EXPECT_ANY_THROW(run_ddl([&] {
        drop_table(1, "KEEP", 0);
        c.fail();
      })) << c.how;
    }
    request->head.clear(&request->head);
    mc_free(request);
    EXPECT_EQ(thd->gsto_drop_num, 0) << c.how;
    EXPECT_EQ(run(std::string("DROP TABLE ") + c.next), 0) << c.how;
    GStore g;
    EXPECT_FALSE(get_gstore(gone, g)) << c.how << ": the next DDL's own store";
    EXPECT_TRUE(get_gstore(kept, g)) << c.how << ": a store the failed DDL had queued";
    EXPECT_NE(get_obj_info(1, 1, "KEEP").obj_type, 0) << c.how;
    EXPECT_EQ(thd->gsto_drops, nullptr) << c.how;
  }
  EXPECT_EQ(run("DROP TABLE KEEP"), 0);
}

// A DDL inside an open transaction commits it and begins the next one; when
// new writers are held meanwhile (an online backup fixing its end) and that
// begin gives up at the lock time-out, the DDL still reports its success.
TEST_F(DdlTest, ADdlThatCommittedWhileWritersAreHeldReportsItsSuccess) {
  ASSERT_EQ(create("T1", "(a INTEGER PRIMARY KEY, b INTEGER)"), 0);
  static std::atomic<bool> held, release;
  static std::thread holder;
  held = release = false;
  // The hold begins inside the TRUNCATE, before its commit.
  ddl_index_sleep_ms = [](int) {
    if (held) return;
    holder = std::thread([] {
      qvtest::ThdScope own;  // the holder is a thread of its own
      enable_new_trans(false);
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      enable_new_trans(true);
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  begin_trans(false);
  t_session_lock_timeout = 50;
  int rc = run("TRUNCATE TABLE T1");
  t_session_lock_timeout = 0;
  release = true;
  if (holder.joinable()) holder.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(run("DROP TABLE T1"), 0);
}

// Same keys under another name, the unique key rules of a partitioned
// table, and a checkpoint only after a success.
TEST_F(DdlTest, CreateIndexRowsLayoutAndRefusals) {
  ASSERT_EQ(create("PT", "(a INTEGER, b INTEGER, p INTEGER) PARTITION BY RANGE (p) PARTITIONS ((10), (MAXVALUES))"), 0);
  struct Case {
    const char* sql;
    int err;
  } cases[] = {
      {"CREATE INDEX I1 ON PT(\"A\")", 0},
      {"CREATE INDEX I2 ON PT(a)", 241},
      {"CREATE INDEX I1 ON PT(b)", 241},
      {"CREATE INDEX I3 ON NOTAB(a)", 191},
      {"CREATE INDEX I3 ON PT(zz)", 220},
      {"CREATE UNIQUE INDEX U1 ON PT(b)", 0},
      {"CREATE UNIQUE INDEX U2 ON PT(a, b) LOCAL", 420},
      {"CREATE UNIQUE INDEX U3 ON PT(p, a)", 0},
      {"CREATE INDEX I4 ON PT(b, a) GLOBAL", 0},
  };
  int expected_checkpoints = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.sql), c.err) << c.sql;
    if (c.err == 0) expected_checkpoints++;
    EXPECT_EQ(checkpoints, expected_checkpoints) << c.sql;
  }
  EXPECT_EQ(indexes("PT"), (std::vector<std::string>{"I1 \"A\" local=1 stores=2", "I4 \"B\",\"A\" local=0 stores=1",
                                                    "U1 \"B\" local=0 stores=1", "U3 \"P\",\"A\" local=1 stores=2"}));
}

// The build covers the rows already there: a unique index over duplicates
// fails and leaves no row, over distinct values it refuses a later duplicate.
TEST_F(DdlTest, CreateIndexBuildsOverExistingRows) {
  ASSERT_EQ(create("BT", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  add_rows("BT", {{1, 5, 0}, {2, 5, 0}, {3, 6, 0}});
  EXPECT_EQ(run("CREATE UNIQUE INDEX UB ON BT(b)"), 12);
  EXPECT_EQ(checkpoints, 0);
  EXPECT_TRUE(indexes("BT").empty());
  EXPECT_EQ(run("CREATE UNIQUE INDEX UA ON BT(a)"), 0);
  Table* t = open_table(1, "BT", LOCK_IX, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(length(t->indexes), 1);
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "A", 2);
  set_field_i4(r, t, "B", 7);
  set_field_i4(r, t, "P", 0);
  try {
    insert(t, r);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 12);
  }
}

// ANALYZE counts the distinct non-NULL values of the chosen columns: the
// repeat rate (non-NULL rows per value) and the dispersion (values) reach
// the catalog rows and the table's descriptor, whose equality selectivity
// then follows them.
TEST_F(DdlTest, AnalyzeStoresDistinctCountsOfTheChosenColumns) {
  ASSERT_EQ(create("AN", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  add_rows("AN", {{1, 5, 0}, {2, 5, 0}, {3, 6, 0}, {4, 6, 1}, {5, 7, 1}, {6, 7, 1}});
  {
    Table* t = open_table(1, "AN", LOCK_IX, 1000);
    ASSERT_NE(t, nullptr);
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "A", 7);  // B and P NULL
    insert(t, r);
  }
  auto stats = [] {
    Table* t = open_table(1, "AN", LOCK_IS, 1000);
    std::string s;
    for (int i = 0; t && i < t->field_num; i++)
      s += (i ? " " : "") + std::to_string(t->fields[i].repet_rate).substr(0, 4) + "/" +
           std::to_string(static_cast<int>(t->fields[i].dispersion));
    return s;
  };
  EXPECT_EQ(run("ANALYZE TABLE AN COMPUTE STATISTICS FOR COLUMNS (B)"), 0);
  EXPECT_EQ(stats(), "0.00/0 2.00/3 0.00/0");
  EXPECT_EQ(run("ANALYZE TABLE AN COMPUTE STATISTICS"), 0);
  EXPECT_EQ(stats(), "1.00/7 2.00/3 3.00/2");
  // The statistics are the catalog's: a reload reads them back.
  Table* t = open_table(1, "AN", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  const_cast<Field*>(t->fields)[1].repet_rate = 0;
  reget_table_stats(t);
  EXPECT_EQ(stats(), "1.00/7 2.00/3 3.00/2");
  t->record_num = 7;
  EXPECT_DOUBLE_EQ(get_field_select_rate(t, 1, nullptr), 2.0 / 7);
  EXPECT_EQ(run("ANALYZE TABLE NOPE COMPUTE STATISTICS"), 191);
  EXPECT_EQ(run("ANALYZE TABLE AN COMPUTE STATISTICS FOR COLUMNS (B, ZZ)"), 220);
}

// The analysis stores the extremes and a histogram of each column beside the
// distinct counts; a sample (1 in 4 rows or blocks) estimates ranges of a
// skewed column and its distinct values close to the exact counts.
TEST_F(DdlTest, AnalyzeStoresExtremesAndHistogramsFromASample) {
  // Above the 1999 rows under which a store is sampled by rows.
  constexpr int kRows = 3000;
  ASSERT_EQ(create("AZ", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  // b: 90% of the rows in 1..10, the rest spread up to 10^6.
  begin_trans(false);
  {
    Table* t = open_table(1, "AZ", LOCK_IX, 1000);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kRows; i++) {
      Record* r = new_cata_record(t);
      set_field_i4(r, t, "A", i);
      set_field_i4(r, t, "B", i % 10 ? 1 + (i * 7) % 10 : 11 + (i * 7919) % 1000000);
      set_field_i4(r, t, "P", i % 3);
      insert(t, r);
    }
  }
  EXPECT_EQ(run("ANALYZE TABLE AZ COMPUTE STATISTICS"), 0);
  Table* t = open_table(1, "AZ", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  auto text = [&](const QVVar& v) { return column_stat_text(v, TYPE_INTEGER); };
  EXPECT_EQ(text(t->fields[0].min_val), "0");
  EXPECT_EQ(text(t->fields[0].max_val), "2999");
  EXPECT_EQ(t->fields[0].dispersion, kRows);
  EXPECT_EQ(t->fields[2].dispersion, 3);
  ASSERT_NE(t->fields[1].histogram, nullptr);
  int32_t bounds;
  memcpy(&bounds, t->fields[1].histogram, sizeof bounds);
  EXPECT_EQ(bounds, 64);
  t->record_num = kRows;
  int32_t one = 1, ten = 10, half = 500000;
  QVVar lo{}, hi{}, mid{};
  var_set<int32_t>(&lo, one);
  var_set<int32_t>(&hi, ten);
  var_set<int32_t>(&mid, half);
  auto near = [](double est, double exact) { return est < exact * 2 && est > exact / 2; };
  double narrow = compute_val_rate(t, 1, &lo, &hi) * kRows, wide = compute_val_rate(t, 1, &mid, nullptr) * kRows;
  EXPECT_TRUE(near(narrow, kRows * 0.9)) << narrow;
  EXPECT_TRUE(near(wide, kRows * 0.05)) << wide;
  for (int mode : {SAMPLE_ROWS, SAMPLE_BLOCKS}) {
    begin_trans(false);
    int cols[] = {0, 1, 2};
    analyze_columns_sampled(t, cols, 3, 4, mode);
    commit_trans(curr_thd()->curr_trans);
    t = open_table(1, "AZ", LOCK_IS, 1000);
    t->record_num = kRows;
    EXPECT_TRUE(near(t->fields[0].dispersion, kRows)) << "mode " << mode << ": " << t->fields[0].dispersion;
    EXPECT_EQ(t->fields[2].dispersion, 3) << "mode " << mode;
    narrow = compute_val_rate(t, 1, &lo, &hi) * kRows;
    wide = compute_val_rate(t, 1, &mid, nullptr) * kRows;
    EXPECT_TRUE(near(narrow, kRows * 0.9)) << "mode " << mode << ": " << narrow;
    EXPECT_TRUE(near(wide, kRows * 0.05)) << "mode " << mode << ": " << wide;
  }
}

// The automatic path with an injected clock: a table with the threshold
// policy is reported, changed past its threshold, queued by the check and
// analysed by its task; a table gone fails its task without stopping more.
TEST_F(DdlTest, ReportedTableChangedPastItsThresholdIsAnalysed) {
  init_statis_analyze_mgr(1024);
  ASSERT_EQ(create("AU", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  add_rows("AU", {{1, 5, 0}, {2, 5, 0}, {3, 6, 0}, {4, 6, 1}});
  commit_trans(curr_thd()->curr_trans);
  Table* t = open_table(1, "AU", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  begin_trans(false);
  set_table_ana_cfg(1, t->obj_id, ANA_THRESHOLD, 10, 6, 0);
  commit_trans(curr_thd()->curr_trans);
  reget_table_stat_cfg(t);
  int32_t id = t->obj_id;
  report_statis_tables(1000);
  StatisEntryInfo e{};
  ASSERT_TRUE(get_statis_entry(1, id, e));
  EXPECT_EQ(e.flags, ANA_THRESHOLD);
  EXPECT_EQ(e.ana_rows, 4u);
  EXPECT_EQ(check_tables_immediate(1060), 0);
  add_rows("AU", {{5, 7, 1}, {6, 7, 1}});
  commit_trans(curr_thd()->curr_trans);
  report_statis_tables(1100);
  EXPECT_EQ(check_tables_immediate(1120), 1);
  AnalyzeTask task{};
  ASSERT_TRUE(take_analyze_task(task, 0));
  EXPECT_EQ(task.sample, 1);
  run_analyze_task(task);
  t = open_table(1, "AU", LOCK_IS, 1000);
  EXPECT_EQ(t->fields[1].dispersion, 3);
  EXPECT_EQ(column_stat_text(t->fields[0].max_val, TYPE_INTEGER), "6");
  // Dropped: its entry goes, and a task left for it is traced and dropped.
  ASSERT_EQ(run("DROP TABLE AU"), 0);
  EXPECT_FALSE(get_statis_entry(1, id, e));
  run_analyze_task(task);
  EXPECT_EQ(analyze_queue_len(), 0);
}

// The index ends give the leading key column's extremes.
TEST_F(DdlTest, IndexEndsGiveTheLeadingColumnsExtremes) {
  ASSERT_EQ(create("IE", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  add_rows("IE", {{5, 50, 0}, {1, 90, 0}, {3, 70, 1}});
  ASSERT_EQ(run("CREATE INDEX IE_A ON IE(a)"), 0);
  ASSERT_EQ(run("CREATE INDEX IE_BP ON IE(b, p)"), 0);
  Table* t = open_table(1, "IE", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  for (List* l = t->indexes; l; l = lnext(l)) {
    pick_field_max_vals(t, static_cast<Index*>(lfirst(l)));
    pick_field_min_vals(t, static_cast<Index*>(lfirst(l)));
  }
  auto text = [&](const QVVar& v) { return var_present(&v) ? column_stat_text(v, TYPE_INTEGER) : "-"; };
  EXPECT_EQ(text(t->fields[0].min_val) + ".." + text(t->fields[0].max_val), "1..5");
  EXPECT_EQ(text(t->fields[1].min_val) + ".." + text(t->fields[1].max_val), "50..90");
  EXPECT_EQ(text(t->fields[2].min_val) + ".." + text(t->fields[2].max_val), "-..-");
}

// With reg_ddl on, TRUNCATE and DROP that succeed reach the command log with
// the statement's text, and every RENAME, refused or not; refused TRUNCATEs
// and DROPs and CREATE do not, nor anything when off.
TEST_F(DdlTest, DdlReachesTheCommandLogWhenSwitchedOn) {
  static std::vector<std::string> logged;
  logged.clear();
  auto saved_hook = g_ddl_command_log;
  bool saved_on = g_reg_ddl;
  g_ddl_command_log = [](DBC*, const char* text, int len) { logged.emplace_back(text, static_cast<size_t>(len)); };
  Thd* thd = curr_thd();
  DBC conn{};
  thd->dbc = &conn;
  struct Case {
    bool on;
    std::string sql;
  } cases[] = {
      {true, "CREATE TABLE L1 (a INTEGER)"},   {true, "TRUNCATE TABLE L1"},          {false, "TRUNCATE TABLE L1"},
      {true, "TRUNCATE TABLE NOTAB"},          {true, "ALTER TABLE NOTAB RENAME TO L9"},
      {false, "ALTER TABLE L1 RENAME TO L2"}, {true, "ALTER TABLE L2 RENAME TO L1"},
      {true, "DROP TABLE L1"},                 {true, "DROP TABLE L1"},
  };
  created_.push_back("L1");
  for (Case& c : cases) {
    g_reg_ddl = c.on;
    thd->cmd_text = c.sql.data();
    run(c.sql);
  }
  thd->cmd_text = nullptr;
  thd->dbc = nullptr;
  g_reg_ddl = saved_on;
  g_ddl_command_log = saved_hook;
  EXPECT_EQ(logged, (std::vector<std::string>{"TRUNCATE TABLE L1", "ALTER TABLE NOTAB RENAME TO L9",
                                              "ALTER TABLE L2 RENAME TO L1", "DROP TABLE L1"}));
}

// A column rename that fails after the cached descriptor took the new name
// (here a stored check that no longer parses) leaves the cache as the
// rolled-back catalog: the old name in both.
TEST_F(DdlTest, AFailedRenameLeavesTheCachedTableAsTheCatalog) {
  ASSERT_EQ(create("RNF", "(a INTEGER, b INTEGER, CONSTRAINT RNF_CK CHECK (a > 0))"), 0);
  ObjInfo info = get_obj_info(1, 1, "RNF");
  ASSERT_EQ(info.obj_type, 5);
  std::string define;
  auto set_define = [&](const char* text) {
    QVVar id{};
    var_set<int32_t>(&id, info.obj_id);
    CScanRef s(new_cscan(1, sys_tables[kSysConstraints], "TABLE_ID", &id, true));
    ASSERT_TRUE(s->begin() && s->next());
    if (char* old = get_field_str(s.get(), "DEFINE")) define = old;
    Record* r = new_cata_record(s->table);
    set_field_str(r, s->table, "DEFINE", text);
    s->update(r);
  };
  set_define("((");
  ASSERT_NE(open_table(1, "RNF", LOCK_IS, 1000), nullptr);
  EXPECT_NE(run("ALTER TABLE RNF RENAME COLUMN a TO c"), 0);
  Table* t = open_table(1, "RNF", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->fields[0].name, "A");
  EXPECT_EQ(scan_get_field_no(1, info.obj_id, "A"), 0);
  EXPECT_LT(scan_get_field_no(1, info.obj_id, "C"), 0);
  // A rename that passes changes both.
  set_define(std::string(define).c_str());
  EXPECT_EQ(run("ALTER TABLE RNF RENAME COLUMN b TO d"), 0);
  t = open_table(1, "RNF", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->fields[1].name, "D");
  EXPECT_EQ(scan_get_field_no(1, info.obj_id, "D"), 1);
}

}  // namespace

// ALTER TABLE refusals name the statement's object and change nothing; the
// operation mask and the constraint names move only when the whole
// statement passes.
TEST_F(DdlTest, AlterTableRefusalsAndSingleSettings) {
  ASSERT_EQ(create("AT", "(a INTEGER, b INTEGER, p INTEGER, CONSTRAINT CK1 CHECK (a > 0))"), 0);
  ObjInfo info = get_obj_info(1, 1, "AT");
  auto acl = [&] {
    QVVar id{};
    var_set<int32_t>(&id, info.obj_id);
    CScanRef s(new_cscan(1, sys_tables[kSysTables], "TABLE_ID", &id, false));
    return s->begin() && s->next() ? get_field_i4(s.get(), "ACL_MASK") : -1;
  };
  auto enabled = [&](const char* name) {
    QVVar id{};
    var_set<int32_t>(&id, info.obj_id);
    CScanRef s(new_cscan(1, sys_tables[kSysConstraints], "TABLE_ID", &id, false));
    if (s->begin())
      while (s->next())
        if (std::string(get_field_str(s.get(), "CONS_NAME")) == name) return int(get_field_bool(s.get(), "ENABLE"));
    return -1;
  };
  int mask = acl();
  struct Case {
    const char* sql;
    int err;
    const char* text;  // the error's recorded text when not null
  } cases[] = {
      {"ALTER TABLE NOTAB ADD c INTEGER", 191, nullptr},
      {"ALTER TABLE SYS_TABLES ADD c INTEGER", 402, nullptr},
      {"ALTER TABLE AT DISABLE SELECT, INSERT", 922, nullptr},
      {"ALTER TABLE AT REBUILD HEAP", 245, nullptr},
      {"ALTER TABLE AT DROP PARTITION P1", 399, "分区P1不存在"},
      {"ALTER TABLE AT DISABLE CONSTRAINT CK1, NOPE, \"x\"\"y\"", 414, "约束\"NOPE\",\"x\"\"y\"不存在"},
      {"ALTER TABLE AT DROP CONSTRAINT CK1, CK1", 414, "约束\"CK1\"不存在"},
      {"ALTER TABLE AT DROP COLUMN a, a", 443, nullptr},
      {"ALTER TABLE AT ADD a INTEGER", 221, nullptr},
      {"ALTER TABLE AT DROP COLUMN a, b, p", 254, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.sql), c.err) << c.sql;
    if (c.text) {
      EXPECT_STREQ(curr_thd()->err_text, c.text) << c.sql;
    }
  }
  EXPECT_EQ(acl(), mask);
  EXPECT_EQ(enabled("CK1"), 1);

  EXPECT_EQ(run("ALTER TABLE AT DISABLE INSERT"), 0);
  EXPECT_EQ(acl(), mask & ~4);
  EXPECT_EQ(run("ALTER TABLE AT ENABLE INSERT, DELETE"), 0);
  EXPECT_EQ(acl(), mask | 4 | 8);
  EXPECT_EQ(run("ALTER TABLE AT DISABLE CONSTRAINT CK1"), 0);
  EXPECT_EQ(enabled("CK1"), 0);
  EXPECT_EQ(run("ALTER TABLE AT DROP CONSTRAINT CK1"), 0);
  EXPECT_EQ(enabled("CK1"), -1);
}

// With an object depending on the table, dropping or altering columns and
// SET OFFLINE are refused; CASCADE lets a column change through.
TEST_F(DdlTest, AlterTableWithDependants) {
  ASSERT_EQ(create("DT", "(a INTEGER, b INTEGER, p INTEGER)"), 0);
  ObjInfo info = get_obj_info(1, 1, "DT");
  begin_trans(false);
  reg_depend(1, OBJ_TABLE, 1, info.obj_id, 9, 1, info.obj_id + 1000);
  commit_trans(curr_thd()->curr_trans);
  EXPECT_EQ(run("ALTER TABLE DT DROP COLUMN b"), 195);
  EXPECT_EQ(run("ALTER TABLE DT ALTER b SET NOT NULL"), 195);
  EXPECT_EQ(run("ALTER TABLE DT SET OFFLINE"), 195);
  EXPECT_EQ(run("ALTER TABLE DT ALTER b DROP DEFAULT CASCADE"), 0);
}

TEST_F(DdlTest, ReindexNamesItsIndex) {
  ASSERT_EQ(create("RT", "(a INTEGER PRIMARY KEY, b INTEGER, p INTEGER)"), 0);
  add_rows("RT", {{1, 5, 0}, {2, 6, 0}});
  EXPECT_EQ(run("REINDEX RT.NOSUCH"), 240);
  EXPECT_EQ(run("REINDEX NOTAB.I"), 191);
  EXPECT_EQ(run("REINDEX RT.*"), 0);
  Table* t = open_table(1, "RT", LOCK_IX, 1000);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(length(t->indexes), 1);
  EXPECT_TRUE(static_cast<Index*>(lfirst(t->indexes))->valid);
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "A", 2);
  set_field_i4(r, t, "B", 7);
  set_field_i4(r, t, "P", 0);
  try {
    insert(t, r);
    ADD_FAILURE() << "duplicate accepted after the rebuild";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 12);
  }
}

// One partition of a local index: emptied and built again from that
// partition's rows, the other partition's entries untouched, valid after.
// A global index, an unknown partition and a missing name are refused.
TEST_F(DdlTest, ReindexOnePartitionOfALocalIndex) {
  ASSERT_EQ(create("RP", "(a INTEGER, b INTEGER, p INTEGER) PARTITION BY RANGE (p) "
                         "PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (MAXVALUES))"), 0);
  ASSERT_EQ(run("CREATE INDEX RPA ON RP(a)"), 0);
  ASSERT_EQ(run("CREATE INDEX RPG ON RP(b) GLOBAL"), 0);
  add_rows("RP", {{1, 5, 1}, {2, 6, 2}, {3, 7, 3}, {4, 8, 20}, {5, 9, 30}});
  ASSERT_EQ(run("REINDEX RP.RPA PARTITION NOSUCH"), 1142);
  // Entries per partition slot of RPA (leaf entries of its tablets).
  auto counts = [] {
    Table* t = open_table(1, "RP", LOCK_IS, 1000);
    EXPECT_NE(t, nullptr);
    Index* x = t ? get_index(t, "RPA") : nullptr;
    EXPECT_NE(x, nullptr);
    std::vector<int> out;
    for (int slot = 0; x && slot < 2; slot++) {
      int n = 0;
      for (const Tablet& tb : pick_btlets(x, slot, 0)) n += btlet_get_irow_num(get_store(tb.store));
      out.push_back(n);
    }
    if (x) out.push_back(x->valid);
    return out;
  };
  std::vector<int> before = counts();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_GT(before[0], before[1]);
  struct Case {
    const char* sql;
    int err;
  } cases[] = {
      {"REINDEX RP.RPG PARTITION P1", 245},
      {"REINDEX RP.NOSUCH PARTITION P1", 240},
      {"REINDEX RP.RPA PARTITION P2", 0},
      {"REINDEX RP.RPA PARTITION p1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(counts(), before) << c.sql;
  }
}

// The partition rows of one table: "NO:NAME stores=S" with S the store
// numbers of GSTO_NOS (4 bytes each), for SYS_PARTIS, SYS_LOBS or the
// SYS_IDX_PARTIS rows of one index.
static std::vector<std::string> pc_parti_rows(int sys, const char* key, int32_t id, const char* stores) {
  std::vector<std::string> out;
  QVVar k{};
  var_set<int32_t>(&k, id);
  CScanRef s(new_cscan(1, sys_tables[sys], key, &k, false));
  if (s->begin())
    while (s->next()) {
      std::string row = std::to_string(get_field_i4(s.get(), "PARTI_NO"));
      if (sys != kSysLobs) {
        char* name = get_field_str(s.get(), "PARTI_NAME");
        row += std::string(":") + (name ? name : "");
      }
      int len = get_field_len(s.get(), stores);
      const uint8_t* b = get_field_bin(s.get(), stores);
      int nonzero = 0;
      for (int i = 0; b && i + 4 <= len; i += 4) {
        uint32_t g;
        memcpy(&g, b + i, 4);
        nonzero += g != 0;
      }
      row += " stores=" + std::to_string(len / 4) + "/" + std::to_string(nonzero);
      out.push_back(row);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// ADD and DROP PARTITION keep the partition rows of the table, of its LOB
// column and of its local index numbered alike, each new row with one store
// per subpartition; a refused change leaves every row as it was.
TEST_F(DdlTest, PartitionChangesNumberEveryPartitionRowAlike) {
  ASSERT_EQ(create("PC", "(a INTEGER, b INTEGER, p INTEGER, c CLOB) PARTITION BY LIST (p) "
                         "PARTITIONS (PA VALUES (10), PC VALUES (30)) SUBPARTITION BY HASH (b) SUBPARTITIONS 4"),
            0);
  ASSERT_EQ(run("CREATE INDEX PCI ON PC(p, a)"), 0);
  ObjInfo info = get_obj_info(1, 1, "PC");
  auto index_id = [&] {
    Table* t = open_table(1, "PC", LOCK_IS, 1000);
    Index* x = t ? get_index(t, "PCI") : nullptr;
    return x ? x->index_id : 0;
  };
  auto snapshot = [&] {
    std::vector<std::string> all;
    for (const std::string& r : pc_parti_rows(kSysPartis, "TABLE_ID", info.obj_id, "GSTO_NOS")) all.push_back("T " + r);
    for (const std::string& r : pc_parti_rows(kSysLobs, "TABLE_ID", info.obj_id, "LOB_GSTOS")) all.push_back("L " + r);
    for (const std::string& r : pc_parti_rows(kSysIdxPartis, "INDEX_ID", index_id(), "GSTO_NOS"))
      all.push_back("I " + r);
    return all;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(snapshot(), (V{"T 0:PA stores=4/4", "T 1:PC stores=4/4", "L 0 stores=4/4", "L 1 stores=4/4",
                           "I 0:PA stores=4/4", "I 1:PC stores=4/4"}));
  V before = snapshot();
  struct Case {
    const char* sql;
    int err;
  } refused[] = {
      {"ALTER TABLE PC ADD PARTITION PD VALUES (30)", 393},
      {"ALTER TABLE PC ADD PARTITION pa VALUES (20)", 462},
      {"ALTER TABLE PC ADD PARTITION PB VALUES LESS THAN (20)", 394},
      {"ALTER TABLE PC ADD PARTITION PB VALUES (20, 1)", 395},
      {"ALTER TABLE PC DROP PARTITION PB", 399},
      {"ALTER TABLE PC TRUNCATE PARTITION PB", 399},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(snapshot(), before) << c.sql;
  }
  ASSERT_EQ(run("ALTER TABLE PC ADD PARTITION PB VALUES (20)"), 0);
  EXPECT_EQ(snapshot(), (V{"T 0:PA stores=4/4", "T 1:PB stores=4/4", "T 2:PC stores=4/4", "L 0 stores=4/4",
                           "L 1 stores=4/4", "L 2 stores=4/4", "I 0:PA stores=4/4", "I 1:PB stores=4/4",
                           "I 2:PC stores=4/4"}));
  ASSERT_EQ(run("ALTER TABLE PC DROP PARTITION PA"), 0);
  EXPECT_EQ(snapshot(), (V{"T 0:PB stores=4/4", "T 1:PC stores=4/4", "L 0 stores=4/4", "L 1 stores=4/4",
                           "I 0:PB stores=4/4", "I 1:PC stores=4/4"}));
  Table* t = open_table(1, "PC", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->PARTI_NUM, 2);
  Index* x = get_index(t, "PCI");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->parti_num, 2);
  EXPECT_TRUE(x->valid);
}

// TRUNCATE PARTITION empties the partition's rows and its local index
// slot, leaves the other partition alone and marks a global index invalid
// (REBUILD GLOBAL INDEX builds it again); DROP PARTITION too.
TEST_F(DdlTest, TruncatePartitionEmptiesOneSlotOfEachLocalIndex) {
  ASSERT_EQ(create("TP", "(a INTEGER, b INTEGER, p INTEGER) PARTITION BY RANGE (p) "
                         "PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (MAXVALUES))"), 0);
  ASSERT_EQ(run("CREATE INDEX TPA ON TP(a)"), 0);
  ASSERT_EQ(run("CREATE INDEX TPG ON TP(b) GLOBAL"), 0);
  add_rows("TP", {{1, 5, 1}, {2, 6, 2}, {3, 7, 3}, {4, 8, 20}, {5, 9, 30}});
  ASSERT_EQ(run("CREATE INDEX TPX ON TP(p) LOCAL"), 0);
  // Entries per partition slot of TPA, rows per slot, whether TPG is valid.
  auto state = [] {
    Table* t = open_table(1, "TP", LOCK_IS, 1000);
    EXPECT_NE(t, nullptr);
    std::vector<int> out;
    if (!t) return out;
    Index* x = get_index(t, "TPA");
    for (int slot = 0; x && slot < 2; slot++) {
      int n = 0;
      for (const Tablet& tb : pick_btlets(x, slot, 0)) n += btlet_get_irow_num(get_store(tb.store));
      out.push_back(n);
    }
    Index* g = get_index(t, "TPG");
    out.push_back(g && g->valid);
    return out;
  };
  std::vector<int> before = state();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[2], 1);
  // The three entries of P1's rows leave the first slot, none the second.
  ASSERT_EQ(run("ALTER TABLE TP TRUNCATE PARTITION P1"), 0);
  EXPECT_EQ(state(), (std::vector<int>{before[0] - 3, before[1], 0}));
  ASSERT_EQ(run("ALTER TABLE TP TRUNCATE PARTITION P1 REBUILD GLOBAL INDEX"), 0);
  EXPECT_EQ(state(), (std::vector<int>{before[0] - 3, before[1], 1}));
  int cps = checkpoints;
  ASSERT_EQ(run("ALTER TABLE TP DROP PARTITION P2 REBUILD GLOBAL INDEX"), 0);
  EXPECT_EQ(checkpoints, cps + 1);
  Table* t = open_table(1, "TP", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->PARTI_NUM, 1);
  Index* g = get_index(t, "TPG");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->valid);
  EXPECT_EQ(run("ALTER TABLE TP DROP PARTITION P1"), 1158);
}

// Giving a table away takes its owner or an administrator: the ALTER right
// alone (every right, here) is not enough.
TEST_F(DdlTest, OwnerToNeedsTheOwnerOrAnAdministrator) {
  ASSERT_EQ(create("OT", "(a INTEGER)"), 0);
  Thd* thd = curr_thd();
  thd->user_id = 200;
  int err = run("ALTER TABLE OT OWNER TO SYSDBA");
  thd->user_id = 1;
  EXPECT_EQ(err, 168);
  EXPECT_EQ(get_obj_info(1, 1, "OT").owner_id, 1);
}

// The dump's definition text: CREATE TABLE of each shape, its table2sql
// text with the placeholder, the table dropped and created again from the
// text under the same name gives the same columns, partitions and text.
TEST_F(DdlTest, Table2sqlTextCreatesTheSameTableAgain) {
  struct Case {
    const char* name;
    const char* rest;
  } cases[] = {
      {"S1", "(id INTEGER PRIMARY KEY)"},
      {"S2", "(v VARCHAR(20), c CHAR(5), n NUMERIC(12,2), n0 NUMERIC(5,0), d DOUBLE NOT NULL, b BIGINT)"},
      {"S3", "(iv INTERVAL DAY(4) TO SECOND(6), iw INTERVAL DAY(4) TO SECOND, ym INTERVAL YEAR(3) TO MONTH, "
             "ts TIMESTAMP, dt DATETIME, dd DATE, tt TIME)"},
      {"S4", "(\"we\"\"ird\" INTEGER, \"lower\" VARCHAR(3), cl CLOB, bl BLOB, bo BOOLEAN)"},
      {"S5", "(k INTEGER, v VARCHAR(8)) PARTITION BY HASH (k) PARTITIONS 3"},
      {"S6", "(k INTEGER) PARTITION BY RANGE (k) PARTITIONS (P1 VALUES LESS THAN (5), P2 VALUES LESS THAN (MAXVALUES))"},
      {"S7", "(s INTEGER, v INTEGER) PARTITION BY LIST (s) PARTITIONS (A VALUES (1), B VALUES (OTHERVALUES))"},
      {"S8", "(a INTEGER, b INTEGER, gone INTEGER, c INTEGER, PRIMARY KEY (a, b))"},
  };
  auto shape = [](const char* name) {
    Table* t = open_table(1, name, LOCK_IS, 1000);
    std::string out;
    if (!t) return out;
    for (int i = 0; i < t->field_num; i++) {
      const Field& f = t->fields[i];
      if (f.DELETED) continue;
      out += std::string(f.name) + ":" + std::to_string(f.type->type_id) + ":" + std::to_string(f.SCALE) + ":" +
             std::to_string(f.NOT_NULL) + ":" + std::to_string(f.VARYING) + " ";
    }
    return out + "parts " + std::to_string(t->PARTI_TYPE) + "/" + std::to_string(t->PARTI_NUM);
  };
  for (const Case& c : cases) {
    ASSERT_EQ(create(c.name, c.rest), 0) << c.rest;
    if (std::string(c.name) == "S8") {
      ASSERT_EQ(run("ALTER TABLE S8 DROP COLUMN gone"), 0);
    }
    Table* t = open_table(1, c.name, LOCK_IS, 1000);
    ASSERT_NE(t, nullptr) << c.name;
    std::string text = table2sql(t, true);
    std::string before = shape(c.name);
    std::vector<std::string> parts = partitions(c.name);
    ASSERT_EQ(run(std::string("DROP TABLE ") + c.name), 0) << c.name;
    size_t at = text.find("%s");
    ASSERT_NE(at, std::string::npos) << text;
    std::string again = text.substr(0, at) + "\"SYSDBA\".\"" + c.name + "\"" + text.substr(at + 2);
    ASSERT_EQ(run(again), 0) << again;
    EXPECT_EQ(shape(c.name), before) << again;
    EXPECT_EQ(partitions(c.name), parts) << again;
    t = open_table(1, c.name, LOCK_IS, 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(table2sql(t, true), text);
  }
  // The exact text of a one-column key table.
  Table* t = open_table(1, "S1", LOCK_IS, 1000);
  EXPECT_STREQ(table2sql(t, true), "CREATE TABLE %s (\n\"ID\" INTEGER PRIMARY KEY  NOT NULL \n)\n\n");
  EXPECT_STREQ(table2sql(t, false), "CREATE TABLE \"S1\" (\n\"ID\" INTEGER PRIMARY KEY  NOT NULL \n)\n\n");
}

// Opening user tables from their catalog rows: names, the cached
// descriptor, the loader's normalisation and refusals, partitions, and the
// index descriptors with their slots, bounds and validity.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_name_list.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/dbc.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/column_desc.h"
#include "storage/index_key.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "server/event_center.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "tests/support/cells.h"

namespace {

using tabrows::ColumnRow;
using tabrows::IndexRow;
using tabrows::TableRow;

// Writes catalog rows, opens the tables they describe and checks the descriptors that the loader
// builds. The helpers idx, parted and invalid shape index rows, the fixture's writers store them,
// and open_table or open_table_index turns them into Table and Index objects. Rows must be in
// place before the first open, because a loaded descriptor is cached and shared by later opens.
// Damage is made by altering a row description before it is written. The tests with threads first
// commit the main transaction, then give each thread a transaction control of its own.
IndexRow idx(int32_t table, int32_t id, const char* name, const char* keys, int field_num = 1) {
  IndexRow x;
  x.table = table;
  x.id = id;
  x.name = name;
  x.keys = keys;
  x.field_num = field_num;
  return x;
}

// The same with a partitioning: kind, count, key; subpartitioning likewise
// (kind 0: none).
IndexRow parted(IndexRow x, int32_t type, int32_t num, const char* key, int32_t sub_type = 0, int32_t sub_num = 0,
                const char* sub_key = "") {
  x.parti_type = type;
  x.parti_num = num;
  x.parti_key = key;
  x.subparti_type = sub_type;
  x.subparti_num = sub_num;
  x.subparti_key = sub_key;
  return x;
}

// Takes a copy, so the caller's row stays valid; the result describes an index that the catalog
// itself already marks as invalid.
IndexRow invalid(IndexRow x) {
  x.valid = false;
  return x;
}

class TabOpen : public tabrows::TableRowsTest {
 protected:
  // The bounds hook is global, so its former value is kept and put back in TearDown. int_bounds
  // stands in for the query layer and reads integer lists such as "10,1".
  void SetUp() override {
    TableRowsTest::SetUp();
    saved_vals_ = g_parti_vals_hook;
    g_parti_vals_hook = tabrows::int_bounds;
  }
  void TearDown() override {
    g_parti_vals_hook = saved_vals_;
    TableRowsTest::TearDown();
  }
  // A and B are INTEGER and C is CHAR(10), numbered 0 to 2 by position. No store is named, so
  // write_table makes one.
  static TableRow abc(int32_t id, const char* name) {
    TableRow d;
    d.id = id;
    d.name = name;
    d.cols = {{"A"}, {"B"}, {"C", "CHAR", 10}};
    return d;
  }
  // Finds an index by id wherever it stands in the list, invalid ones included. Null means that
  // the table is null or that the index is not attached.
  static Index* index_of(Table* t, int32_t id) {
    for (List* c = t ? t->indexes : nullptr; c; c = lnext(c))
      if (static_cast<Index*>(lfirst(c))->index_id == id) return static_cast<Index*>(lfirst(c));
    return nullptr;
  }
  PartiValsFn saved_vals_ = nullptr;
};

TEST_F(TabOpen, NamesThatAreNoCatalogTable) {
  // The schema goes into the cache alone. That is enough for "S40.t_unknown" to get past the
  // schema look-up and end as a missing table, whereas "nosuch.t" fails at its schema.
  add_schema(1, 40, "S40");
  std::string long_name = std::string(300, 'S') + "." + std::string(300, 'T');
  // A malformed name or an unknown schema raises, while a well-formed name without a table gives
  // null. "SYS" and "SYSX" show that beginning like a system table is not enough.
  struct Case {
    std::string name;
    int want_err;
    const char* sys;  // the system table found, or null
  } cases[] = {
      {"a.b.c", err::OBJ_NAME_ERR, nullptr},
      {"nosuch.t", err::SCHEMA_NOT_EXIST, nullptr},
      {long_name, err::OBJ_NAME_ERR, nullptr},
      {"t_unknown", 0, nullptr},
      {"S40.t_unknown", 0, nullptr},
      {"sys_tables", 0, "SYS_TABLES"},
      {"Sys_Users", 0, "SYS_USERS"},
      {"dual", 0, "DUAL"},
      {"SYS", 0, nullptr},
      {"SYSX", 0, nullptr},
  };
  for (bool caps : {true, false}) {
    // May still be false when the test ends; the base fixture's TearDown sets it back to true.
    g_cata_caps = caps;
    for (const Case& c : cases) {
      Table* t = nullptr;
      EXPECT_EQ(cells::raised([&] { t = open_table(1, c.name.c_str(), LOCK_IS, 1000); }), c.want_err)
          << c.name.substr(0, 20) << " caps " << caps;
      if (c.want_err) continue;
      if (!c.sys) {
        EXPECT_EQ(t, nullptr) << c.name;
        continue;
      }
      // Without the case rule the system look-up compares exactly.
      if (!caps) continue;
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_STREQ(t->name, c.sys);
    }
  }
}

TEST_F(TabOpen, ATableLoadsOnceAndIsSharedByNameAndId) {
  TableRow d = abc(5001, "T1");
  write_table(d);
  Table* t = open_table(1, "t1", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->obj_id, 5001);
  EXPECT_EQ(t->field_num, 3);
  EXPECT_STREQ(t->fields[2].name, "C");
  EXPECT_EQ(t->fields[2].fixed_len > 0, true);
  EXPECT_EQ(t->first_gstore, d.gsto_no);
  // Without partitions the per-partition row counts need no array: the pointer leads to the
  // table's own record_num.
  EXPECT_EQ(t->parti_rows, &t->record_num);
  EXPECT_TRUE(is_opened_table(t));
  EXPECT_EQ(open_table(1, "T1", LOCK_IS, 1000), t);
  EXPECT_EQ(open_table(1, 5001, LOCK_IS), t);
  EXPECT_EQ(open_cached_table(1, 5001, LOCK_IS), t);
  EXPECT_EQ(open_table(1, 5999, LOCK_IS), nullptr);
  EXPECT_EQ(open_cached_table(1, 5999, LOCK_IS), nullptr);
  // Closing takes the descriptor out of the cache. The cached look-up then gives null, while
  // open_table loads the table again from its rows.
  close_table(t, 0);
  EXPECT_EQ(open_cached_table(1, 5001, LOCK_IS), nullptr);
  Table* again = open_table(1, 5001, LOCK_IS);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->name, "T1");
}

TEST_F(TabOpen, LoaderNormalisesStoredSettings) {
  // PCTFREE is brought into 0 to 99, so -5 becomes 0 and 150 becomes 99. A HOTSPOT_NUM below 1
  // becomes 1, and 30 and 4 pass unchanged.
  struct Case {
    int32_t pctfree, hotspot;
    int32_t want_pctfree, want_hotspot;
  } cases[] = {{-5, 0, 0, 1}, {150, -3, 99, 1}, {30, 4, 30, 4}};
  int32_t id = 5010;
  for (const Case& c : cases) {
    TableRow d = abc(id, ("N" + std::to_string(id)).c_str());
    d.pctfree = c.pctfree;
    d.hotspot = c.hotspot;
    write_table(d);
    Table* t = open_table(1, id++, LOCK_IS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->PCTFREE, c.want_pctfree) << c.pctfree;
    EXPECT_EQ(t->HOTSPOT_NUM, c.want_hotspot) << c.hotspot;
    // The row stores 0 subpartitions; the descriptor counts the undivided table as 1.
    EXPECT_EQ(t->SUBPARTI_NUM, 1);
  }
}

TEST_F(TabOpen, DamagedOrOfflineRowsOpenAsNull) {
  // With three columns the valid numbers are 0 to 2, so 3 is the first one outside. The negative
  // case uses -1000 because -1 tells write_table to use the column's position. Giving the third
  // column number 1 both repeats B and leaves number 2 without a row.
  struct Case {
    const char* what;
    void (*change)(TableRow&);
  } cases[] = {
      {"offline", [](TableRow& d) { d.online = false; }},
      {"table type 2", [](TableRow& d) { d.table_type = 2; }},
      {"column number equal to the count", [](TableRow& d) { d.cols[2].col_no = 3; }},
      {"negative column number", [](TableRow& d) { d.cols[0].col_no = -1000; }},
      {"a column row missing", [](TableRow& d) { d.field_num = 4; }},
      {"two rows of one column", [](TableRow& d) { d.cols[2].col_no = 1; }},
      {"unknown type", [](TableRow& d) { d.cols[1].type = "NOSUCHTYPE"; }},
  };
  int32_t id = 5020;
  for (const Case& c : cases) {
    TableRow d = abc(id, ("D" + std::to_string(id)).c_str());
    c.change(d);
    write_table(d);
    EXPECT_EQ(open_table(1, d.name.c_str(), LOCK_IS, 1000), nullptr) << c.what;
    // A failed load has to take back its marks as well: no entry may remain among the tables being
    // opened, and nothing on the thread's open_objs list.
    EXPECT_EQ(cache_get_opening_tab(1, id), nullptr) << c.what;
    EXPECT_EQ(curr_thd()->open_objs, nullptr) << c.what;
    id++;
  }
}

TEST_F(TabOpen, ARowOfAnotherIdIsAnError) {
  TableRow d = abc(5030, "MOVED");
  write_table(d);
  // Registers the name for 5031 without a table row of that id.
  reg_obj_info(1, 1, 1, 5031, "MOVED2", 5, false);
  ids_.push_back(5031);
  d.id = 5031;
  d.name = "MOVED2";
  // The registry names 5031, the table row of that name carries 5032.
  TableRow other = abc(5032, "MOVED2");
  Table* st = sys_tables[kSysTables];
  // Built by hand because write_table would also register 5032, and the two ids would no longer
  // disagree.
  Record* r = new_cata_record(st);
  set_field_i4(r, st, "DB_ID", 1);
  set_field_i4(r, st, "SCHEMA_ID", 1);
  set_field_i4(r, st, "TABLE_ID", 5032);
  set_field_str(r, st, "TABLE_NAME", "MOVED2");
  set_field_bool(r, st, "ONLINE", true);
  insert(st, r);
  EXPECT_EQ(cells::raised([&] { open_table(1, "MOVED2", LOCK_IS, 1000); }), err::TAB_NO_EXIST);
}

TEST_F(TabOpen, StatisticsAndHistograms) {
  // The text is a stated count followed by the values in brackets. The result counts the values
  // read, up to the stated count: "3[1.5,2.5]" gives 2. A value not closed by a comma or bracket
  // is dropped, so the same text without "]" gives 1. Text without a leading count gives null.
  struct Case {
    const char* text;
    int want_count;  // -1: none
    double first;
  } cases[] = {
      {"3[1.5,2.5]", 2, 1.5}, {"3[1.5,2.5", 1, 1.5}, {"abc", -1, 0},
      {"2[1,2,3,4]", 2, 1},  // never more than the stated count
      {"0[]", 0, 0},
  };
  for (const Case& c : cases) {
    void* h = parse_histogram(curr_mem(), c.text);
    if (c.want_count < 0) {
      EXPECT_EQ(h, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.text;
    int32_t n;
    // The block begins with a 4-byte count, and the doubles start at byte 8.
    memcpy(&n, h, 4);
    EXPECT_EQ(n, c.want_count) << c.text;
    if (n) {
      EXPECT_EQ(reinterpret_cast<double*>(static_cast<char*>(h) + 8)[0], c.first) << c.text;
    }
  }
  TableRow d = abc(5040, "STATS");
  // The text is converted to the column's own type, so "42" becomes an integer. Text that does not
  // convert leaves the value absent and does not stop the table from opening.
  d.cols[0].max_val = "42";
  d.cols[0].min_val = "not a number";
  d.cols[1].histogram = "3[1.5,2.5]";
  write_table(d);
  Table* t = open_table(1, "STATS", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(var_present(&t->fields[0].max_val));
  EXPECT_EQ(t->fields[0].max_val.data.i4, 42);
  EXPECT_FALSE(var_present(&t->fields[0].min_val));
  ASSERT_NE(t->fields[1].histogram, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(t->fields[1].histogram), 2);
}

TEST_F(TabOpen, PartitionKeysBoundsAndStores) {
  TableRow d;
  d.id = 5050;
  d.name = "PT";
  d.cols = {{"A"}, {"B\"Q"}, {"C"}};
  d.parti_type = 1;  // RANGE
  d.parti_num = 3;
  // The second column's name contains a quote, which is doubled inside the quoted form: "B""Q" in
  // the key text stands for B"Q.
  d.parti_key = "A,\"B\"\"Q\"";
  write_table(d);
  // write_table makes no store for a partitioned table; each partition row brings its own.
  uint32_t s[3] = {new_store(1, 5050), new_store(1, 5050), new_store(1, 5050)};
  write_table_parti(d, 0, "P0", "10,1", {s[0]});
  write_table_parti(d, 1, "P1", "20,1", {s[1]}, false);
  write_table_parti(d, 2, "P2", "MAXVALUES", {s[2]});
  Table* t = open_table(1, "PT", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->parti_key_num, 2);
  EXPECT_EQ(t->parti_keys[0], 0);
  EXPECT_EQ(t->parti_keys[1], 1);
  EXPECT_TRUE(t->fields[0].key_col && t->fields[1].key_col && !t->fields[2].key_col);
  EXPECT_EQ(t->slot_gstores[1], s[1]);
  EXPECT_STREQ(t->parti_names[2], "P2");
  // Bit p stands for partition p. P0 and P2 are online and P1 was written offline, hence 101 in
  // binary.
  EXPECT_EQ(t->online_map[0], 0b101);
  // int_bounds sets `bound` to 0, so the 1 comes from the loader, which recognises MAXVALUES by
  // itself.
  EXPECT_EQ(t->parti_bounds[2]->items[1].bound, 1);
  EXPECT_EQ(t->parti_bounds[1]->items[0].val.data.i4, 20);

  // A key column that cannot be used raises an error, unlike the damaged rows above, which open as
  // null. ROWID is refused as a partition key just like an unknown name.
  struct Case {
    int32_t id;
    const char* key;
    int want_err;
  } cases[] = {{5051, "A,ROWID", err::FIELD_NO_EXIST}, {5052, "NOSUCH", err::FIELD_NO_EXIST}};
  for (const Case& c : cases) {
    TableRow bad = d;
    bad.id = c.id;
    bad.name = "PT" + std::to_string(c.id);
    bad.parti_key = c.key;
    write_table(bad);
    EXPECT_EQ(cells::raised([&] { open_table(1, c.id, LOCK_IS); }), c.want_err) << c.key;
    // The entry for a table being opened must also go when the load ends by an exception.
    EXPECT_EQ(cache_get_opening_tab(1, c.id), nullptr);
  }
  // A partition row outside the table, or a partition without a row.
  TableRow holes = d;
  holes.id = 5053;
  holes.name = "PT5053";
  write_table(holes);
  write_table_parti(holes, 0, "P0", "10,1", {s[0]});
  write_table_parti(holes, 7, "P7", "20,1", {s[1]});
  EXPECT_EQ(open_table(1, 5053, LOCK_IS), nullptr);
}

TEST_F(TabOpen, NameListTokens) {
  // A quoted name ends at its closing quote, and a doubled quote inside it yields one. An unquoted
  // name runs to the comma, so "X) " keeps its parenthesis and space. An empty quoted name ends
  // the list, which is why B is not reached, and a missing closing quote lets the name run to the
  // end.
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"(\"A\",\"B\")(\"C\",\"D\")", {"(", "A", "B", ")", "(", "C", "D", ")"}},
      {"\"A\"\"B\",C", {"A\"B", "C"}},
      {"X) ,Y", {"X) ", "Y"}},
      {"A,\"\",B", {"A"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // One buffer as long as the text serves all tokens, so each is copied into `got` before the
    // next call can overwrite it.
    std::vector<char> buf(strlen(c.text) + 1);
    std::vector<std::string> got;
    int32_t pos = 0;
    while (char* tok = next_token(c.text, &pos, buf.data())) got.push_back(tok);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST_F(TabOpen, IndexSlotsOfEachPartitioning) {
  TableRow d = abc(5060, "IT");
  write_table(d);
  IndexRow plain = idx(5060, 61, "I_PLAIN", "\"A\"");
  write_index(plain);
  // Three partitions of four subpartitions make 12 slots. No bound texts are written for this
  // kind, and the descriptor has no bounds.
  IndexRow grid = parted(idx(5060, 62, "I_GRID", "\"A\",\"B\"", 2), 3, 3, "A", 3, 4, "B");
  write_index(grid);
  std::vector<uint32_t> stores;
  for (int p = 0; p < 3; p++) {
    std::vector<uint32_t> row;
    for (int j = 0; j < 4; j++) row.push_back(new_store(1, 5060));
    stores.insert(stores.end(), row.begin(), row.end());
    write_idx_parti(grid, p, ("G" + std::to_string(p)).c_str(), nullptr, row);
  }
  // The index is keyed on C but divided by A and B: partitioning columns need not be index keys.
  IndexRow bounds = parted(idx(5060, 63, "I_RANGE", "\"C\""), 1, 2, "A", 2, 2, "B");
  write_index(bounds);
  write_idx_parti(bounds, 0, "R0", "5", {new_store(1, 5060), new_store(1, 5060)});
  write_idx_parti(bounds, 1, "R1", "maxvalues", {new_store(1, 5060), new_store(1, 5060)});
  write_idx_subparti(bounds, 0, "L0", "7");
  write_idx_subparti(bounds, 1, "L1", "OTHERVALUES");

  Table* t = open_table(1, "IT", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  Index* x = index_of(t, 61);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->valid);
  EXPECT_EQ(x->parti_num, 1);
  EXPECT_EQ(x->subparti_num, 1);
  // The row stores 0 for both partition counts; the descriptor turns them into 1 and 1, which
  // makes one slot.
  EXPECT_EQ(idx_slot_count(x), 1);
  EXPECT_EQ(x->btlets[0].head, plain.gsto_no);

  x = index_of(t, 62);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->valid);
  EXPECT_EQ(idx_slot_count(x), 12);
  // Slots lie partition by partition: partition 2, subpartition 1 is slot 2 * 4 + 1 = 9.
  EXPECT_EQ(x->btlets[9].head, stores[2 * 4 + 1]);
  EXPECT_STREQ(x->parti_names[2], "G2");
  EXPECT_EQ(x->parti_bounds, nullptr);

  x = index_of(t, 63);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->valid);
  EXPECT_EQ(x->parti_bounds[0]->items[0].val.data.i4, 5);
  // Written in lower case as "maxvalues", and still recognised as the open bound.
  EXPECT_EQ(x->parti_bounds[1]->items[0].bound, 1);
  EXPECT_EQ(x->subparti_bounds[1]->items[0].bound, 1);
  EXPECT_STREQ(x->subparti_names[0], "L0");
  // C is named by I_RANGE alone, so its flag shows that index keys mark table columns too.
  EXPECT_TRUE(t->fields[0].key_col && t->fields[1].key_col && t->fields[2].key_col);
}

TEST_F(TabOpen, DamagedAndInvalidIndexRows) {
  TableRow d = abc(5070, "BAD");
  write_table(d);
  int reported = 0;
  // The report hook is a plain function pointer and cannot capture, so it reaches the local count
  // through this static pointer. The hook is put back right after the open, while `reported` is
  // still alive.
  static int* counter;
  counter = &reported;
  auto saved = g_report_index_invalid;
  g_report_index_invalid = [](int32_t, int32_t) { (*counter)++; };
  IndexRow off = invalid(idx(5070, 71, "I_OFF", "\"A\""));
  write_index(off);
  // The key text names two columns while field_num stays at 1.
  IndexRow long_keys = idx(5070, 72, "I_LONG", "\"A\",\"B\"");
  write_index(long_keys);
  IndexRow outside = parted(idx(5070, 73, "I_OUT", "\"A\""), 3, 2, "A");
  write_index(outside);
  write_idx_parti(outside, 0, "P0", nullptr, {new_store(1, 5070)});
  // Partition 5 lies outside the two partitions, and partition 1 has no row.
  write_idx_parti(outside, 5, "P5", nullptr, {new_store(1, 5070)});
  IndexRow few = parted(idx(5070, 74, "I_FEW", "\"A\""), 3, 1, "A", 3, 3, "B");
  write_index(few);
  // One store is given where three subpartitions need three.
  write_idx_parti(few, 0, "P0", nullptr, {new_store(1, 5070)});

  Table* t = open_table(1, "BAD", LOCK_IS, 1000);
  g_report_index_invalid = saved;
  ASSERT_NE(t, nullptr);
  // A damaged index does not keep its table from opening: it is attached, but marked invalid.
  for (int32_t id : {71, 72, 73, 74}) {
    Index* x = index_of(t, id);
    ASSERT_NE(x, nullptr) << id;
    EXPECT_FALSE(x->valid) << id;
  }
  EXPECT_EQ(reported, 3) << "a row stored invalid is not reported again";
  // The validity task stores the finding: the index's row says invalid, so
  // the one-index loader attaches nothing for it any more.
  run_validity_change(ValidityRec{VK_INDEX, 1, 72, 0, 0});
  // The attached descriptor has to go first, so that the next call reads the index's row again.
  close_table_index(t, 72);
  open_table_index(t, 72);
  EXPECT_EQ(index_of(t, 72), nullptr);

  // One table with only the index whose row says invalid.
  TableRow only = abc(5071, "ONLY");
  write_table(only);
  IndexRow inv = invalid(idx(5071, 75, "I_INV", "\"A\""));
  write_index(inv);
  Table* o = open_table(1, "ONLY", LOCK_IS, 1000);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(length(o->indexes), 1);
  // The same row through the one-index loader: nothing attached.
  close_table_index(o, 75);
  EXPECT_EQ(open_table_indexes(o, 5071), 1 << 16);
  // The list must be empty before the one-index loader is tried, so that the null below proves it
  // attached nothing.
  close_table_index(o, 75);
  open_table_index(o, 75);
  EXPECT_EQ(o->indexes, nullptr);
  IndexRow later = idx(5071, 76, "I_LATER", "\"B\"");
  // Written after the table was opened: the loader adds the index to the existing descriptor
  // without a reopen.
  write_index(later);
  open_table_index(o, 76);
  ASSERT_NE(index_of(o, 76), nullptr);
  EXPECT_TRUE(index_of(o, 76)->valid);
  // The name is matched without regard to case; an unknown name gives 0 and no error.
  EXPECT_EQ(get_index_id(1, 5071, "i_later"), 76);
  EXPECT_EQ(get_index_id(1, 5071, "nosuch"), 0);
  EXPECT_EQ(get_index_table_oid(1, 76), 5071);
}

TEST_F(TabOpen, LocalIndexSharesTheTablePartitioningAndClips) {
  TableRow d = abc(5080, "LOC");
  d.parti_type = 3;
  d.parti_num = 2;
  d.parti_key = "A";
  d.subparti_type = 3;
  d.subparti_num = 2;
  d.subparti_key = "B";
  write_table(d);
  for (int p = 0; p < 2; p++) write_table_parti(d, p, "P", nullptr, {new_store(1, 5080), new_store(1, 5080)});
  // clip_flag is set for A, B, C, which starts with the partition column A followed by the
  // subpartition column B. B, A has them in the other order and A alone lacks B, so neither gets
  // the flag.
  struct Case {
    int32_t id;
    const char* keys;
    int field_num;
    bool want_clip;
  } cases[] = {{81, "\"A\",\"B\",\"C\"", 3, true}, {82, "\"B\",\"A\"", 2, false}, {83, "\"A\"", 1, false}};
  for (const Case& c : cases) {
    // The key texts stay empty, since a local index takes its partitioning columns from the table.
    IndexRow x = parted(idx(5080, c.id, ("L" + std::to_string(c.id)).c_str(), c.keys, c.field_num), 3, 2, "", 3, 2);
    x.local = true;
    write_index(x);
    for (int p = 0; p < 2; p++) write_idx_parti(x, p, "P", nullptr, {new_store(1, 5080), new_store(1, 5080)});
  }
  Table* t = open_table(1, "LOC", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  for (const Case& c : cases) {
    Index* x = index_of(t, c.id);
    ASSERT_NE(x, nullptr) << c.keys;
    EXPECT_TRUE(x->valid) << c.keys;
    EXPECT_EQ(x->clip_flag, c.want_clip) << c.keys;
    // Compares addresses: the index points at the table's own key array and holds no copy, so it
    // must not outlive or free it.
    EXPECT_EQ(x->parti_keys, t->parti_keys);
  }
}

// Two threads opening a table nobody has opened yet get one descriptor.
TEST_F(TabOpen, ConcurrentFirstOpensLoadOnce) {
  TableRow d = abc(5090, "COLD");
  write_table(d);
  // Commits the rows so that the transactions of the other threads can see them.
  end_command();
  commit_trans(nullptr);
  std::atomic<Table*> got[2] = {nullptr, nullptr};
  std::atomic<int> failed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; i++)
    ts.emplace_back([&, i] {
      // Each thread needs its own Thd, with database and schema set as the fixture does for the
      // main thread, and a transaction control bound before begin_trans.
      qvtest::ThdScope scope;
      curr_thd()->db_id = 1;
      curr_thd()->schema_id = 1;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      try {
        begin_trans(false);
        begin_command(false);
        got[i] = open_table(1, "COLD", LOCK_IS, 5000);
        end_command();
        commit_trans(nullptr);
      } catch (QVEx&) {
        // An exception leaving a thread's function would end the whole program, so it is counted
        // here and checked after the join.
        failed++;
      }
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
  for (std::thread& t : ts) t.join();
  // TearDown ends a command, so the main thread must have one open again.
  begin_trans(false);
  begin_command(false);
  EXPECT_EQ(failed.load(), 0);
  ASSERT_NE(got[0].load(), nullptr);
  EXPECT_EQ(got[0].load(), got[1].load());
}

// A transaction holding the table in X: an open whose wait runs out fails.
TEST_F(TabOpen, ALockNotGrantedInTimeIsResourceBusy) {
  TableRow d = abc(5095, "BUSY");
  write_table(d);
  end_command();
  commit_trans(nullptr);
  // The threads take turns by this number: 1 means the holder has made its attempt at the lock, 2
  // that the main thread is done and the holder may commit.
  std::atomic<int> stage{0};
  std::atomic<bool> held{false};
  std::thread holder([&] {
    qvtest::ThdScope scope;
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = 1;
    TransCtl* ctl = take_trans_ctl();
    bind_trans(ctl);
    try {
      begin_trans(false);
      begin_command(false);
      held = open_table(1, "BUSY", LOCK_X, 5000) != nullptr;
    } catch (QVEx&) {
    }
    // Set even if the open failed, since the main thread would otherwise wait forever; `held`
    // tells whether the lock was really taken.
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    try {
      end_command();
      commit_trans(nullptr);
    } catch (QVEx&) {
    }
    clean_trans(ctl);
    give_back_trans_ctl(ctl);
  });
  while (stage.load() != 1) std::this_thread::yield();
  begin_trans(false);
  begin_command(false);
  // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends the
  // program.
  EXPECT_TRUE(held.load());
  EXPECT_EQ(cells::raised([] { open_table(1, "BUSY", LOCK_S, 50); }), err::RES_LOCK_TIMEOUT);
  // Must come before the join, because the holder keeps its transaction open until it sees 2.
  stage = 2;
  holder.join();
  EXPECT_NE(open_table(1, "BUSY", LOCK_S, 1000), nullptr);
}

}  // namespace

// A global temporary table opens as the session's own instance on temporary
// stores. This fixture has no temporary space: the open fails with 47 and
// leaves neither an instance on the session's list nor a cached descriptor
// (the failed load is freed once).
TEST_F(TabOpen, AGlobalTemporaryInstanceWithoutStoreLeavesNothing) {
  TableRow d = abc(5101, "GT");
  d.temp_type = 2;
  write_table(d);
  Thd* thd = curr_thd();
  DBC session{};
  // Puts the thread's former session back however the test is left. It is declared after `session`
  // and so destroyed first, which keeps the thread from pointing at a dead object.
  struct Restore {
    Thd* thd;
    DBC* dbc;
    ~Restore() { thd->dbc = dbc; }
  } restore{thd, thd->dbc};
  thd->dbc = &session;
  EXPECT_EQ(cells::raised([] { open_table(1, "GT", LOCK_IS, 1000); }), 47);
  EXPECT_EQ(session.temp_tables, nullptr);
  EXPECT_EQ(open_cached_table(1, 5101, LOCK_IS), nullptr);
  thd->dbc = nullptr;
  EXPECT_EQ(open_table(1, "GT", LOCK_IS, 1000), nullptr) << "no session: no instance";
}

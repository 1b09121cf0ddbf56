// Constraint rows over the system tables of a single-node database, with
// table descriptors built in memory: loading the records of a table (either
// side of a foreign key first, a key on the table itself, checks that no
// longer compile), resolving a foreign key again, registering rows with
// their uniqueness rules, renaming a column in the definitions and the
// removals. The row layer's record builders are stand-ins that count.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/row_layer_hooks.h"
#include "parser/ddl_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "tests/support/cells.h"

namespace {

// The one database id the fixture's openers accept; with any other they return null.
constexpr int32_t kDb = 3;

struct Fakes {
  int check_calls = 0;
  int scan_calls = 0;
};
Fakes fakes;

// Copies the column numbers of the index in key order. The record is allocated from cata_mem and
// not from the table's context, so clearing the table does not release it; drop_tables frees it
// separately.
Constraint* fake_check_ukey(const char* name, Index* x) {
  auto* c = static_cast<UKeyCons*>(mc_alloc0(cata_mem, sizeof(UKeyCons)));
  c->kind = CONS_UKEY;
  c->enabled = 1;
  c->name = name ? mc_strdup(cata_mem, name) : nullptr;
  c->index = x;
  c->key_num = x->field_num;
  // One slot more than the key has columns. The zeroed allocation leaves that last slot 0, the
  // same layout the tests expect in foreign key records.
  c->cols = static_cast<int32_t*>(mc_alloc0(cata_mem, sizeof(int32_t) * static_cast<size_t>(x->field_num + 1)));
  for (int i = 0; i < x->field_num; i++) c->cols[i] = x->keys[i].field_no;
  return c;
}

// Texts holding "bad" do not compile.
Constraint* fake_check_val(Table*, const char* text) {
  // Counted before the text is looked at, so a failed attempt counts as well. That is how the
  // tests tell a check that was tried and refused from one that was never tried.
  fakes.check_calls++;
  if (strstr(text, "bad")) return nullptr;
  // The name is left unset here. ChecksAndKeys later finds the record as CK_GOOD, so the loader
  // fills the name in after the hook returns.
  auto* c = static_cast<CheckCons*>(mc_alloc0(cata_mem, sizeof(CheckCons)));
  c->kind = CONS_CHECK;
  c->enabled = 1;
  return c;
}

// A marker that is never read: the record itself.
Scan* fake_fkey_scan(Table*, FkeyCons* r) {
  fakes.scan_calls++;
  return reinterpret_cast<Scan*>(r);
}

// Plays the table opener. Tests write constraint rows with add_row, describe tables with table and
// index, then call open, which loads the constraints from those rows. The descriptors live in maps
// here and must be dropped before the same id is described again.
class ConsRows : public SysTablesDbTest {
 protected:
  void SetUp() override {
    SysTablesDbTest::SetUp();
    // The hooks are global, so the earlier set is kept for TearDown. Only three are replaced; the
    // row insertion that add_row uses stays the one the base fixture left in place.
    saved_ = g_row_layer;
    g_row_layer.make_check_ukey = fake_check_ukey;
    g_row_layer.make_check_val = fake_check_val;
    g_row_layer.make_fkey_scan = fake_fkey_scan;
    fakes = Fakes{};
    // The openers are handed over as plain function pointers and so must be static. This pointer
    // is how they reach the maps of the running test.
    self = this;
  }
  void TearDown() override {
    drop_tables();
    g_row_layer = saved_;
    self = nullptr;
    SysTablesDbTest::TearDown();
  }

  // A heap table descriptor of the test database, known to open_by_id.
  Table* table(int32_t id, std::vector<const char*> cols) {
    // Each table gets a memory context of its own, and the descriptor itself is allocated in it.
    // Fields, names and indexes go there too, so one clear releases them together.
    LinkMem* m = create_link_mem(cata_mem, true);
    auto* t = static_cast<Table*>(mc_alloc0(&m->head, sizeof(Table)));
    t->mem = &m->head;
    t->db_id = kDb;
    t->obj_id = id;
    t->obj_type = 5;
    // The name follows from the id, so table 70 is T70, which is what open_by_name is asked for.
    t->name = mc_strdup(t->mem, ("T" + std::to_string(id)).c_str());
    t->field_num = static_cast<int>(cols.size());
    auto* f = static_cast<Field*>(mc_alloc0(t->mem, sizeof(Field) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) f[i].name = mc_strdup(t->mem, cols[i]);
    t->fields = f;
    tables_[id] = t;
    return t;
  }
  Index* index(Table* t, std::vector<int> keys, bool primary, bool unique) {
    // The key array trails the struct, hence the extra room for each key. Keys are zero-based
    // field positions in key order: {1, 0} on (ID, REGION, NOTE) is the key (REGION, ID).
    auto* x = static_cast<Index*>(mc_alloc0(t->mem, sizeof(Index) + sizeof(IdxKey) * keys.size()));
    x->table = t;
    x->is_primary = primary;
    x->is_unique = unique;
    x->field_num = static_cast<int>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) x->keys[i].field_no = keys[i];
    t->indexes = mc_lappend(t->mem, t->indexes, x);
    return x;
  }
  // Forgets every descriptor (records released as closing would).
  void drop_tables() {
    for (auto& [id, t] : tables_) {
      // Records come from cata_mem, so they are freed one at a time, and this must happen before
      // the context is cleared, since the walk still needs the descriptor.
      for (List* l = t->constraints; l; l = lnext(l)) free_constraint(static_cast<Constraint*>(lfirst(l)));
      // Copied out first because the descriptor lies inside the context: after the clear, t->mem
      // could no longer be read.
      MemCtx* m = t->mem;
      m->clear(m);
      mc_free(m);
    }
    tables_.clear();
    opened_.clear();
  }

  // Opening by id as the table opener does: a table is marked opened before
  // its constraints load, so a thread meets the descriptor it is opening.
  static Table* open_by_id(int32_t db, int32_t id) {
    auto it = self->tables_.find(id);
    if (db != kDb || it == self->tables_.end()) return nullptr;
    // insert reports true only for the first opening, so constraints load once. Marking before
    // loading also ends the recursion: opening 11 opens its parent 10, whose load asks for 11
    // again and gets the descriptor back at once.
    if (self->opened_.insert(id).second) load_constraints(it->second, id, open_by_id);
    return it->second;
  }
  static Table* open_by_name(int32_t db, const char* name, int) {
    // The last argument is ignored, so a name is found whatever value the caller passes there.
    for (auto& [id, t] : self->tables_)
      if (db == kDb && strcmp(t->name, name) == 0) return t;
    return nullptr;
  }
  Table* open(int32_t id) { return open_by_id(kDb, id); }

  // One constraint row in plain values. The defaults describe a valid constraint with no
  // referenced table, so most tests give just the first four fields.
  struct Row {
    int32_t table_id;
    const char* name;
    const char* type;
    const char* define;
    int32_t ref_table_id = 0;
    bool valid = true;
    const char* delete_action = nullptr;
    const char* update_action = nullptr;
    bool deferrable = false;
    bool initdeferred = false;
    const char* match = nullptr;
  };
  // Writes the row directly, past the uniqueness rules of reg_constraint, so tests can set up any
  // mix of rows, including invalid ones.
  static void add_row(const Row& r) {
    Table* t = sys_tables[kSysConstraints];
    Record* rec = new_cata_record(t);
    set_field_i4(rec, t, "DB_ID", kDb);
    set_field_i4(rec, t, "TABLE_ID", r.table_id);
    // Left out when zero, so that the column stays NULL in rows that reference no table.
    if (r.ref_table_id) set_field_i4(rec, t, "REF_TABLE_ID", r.ref_table_id);
    set_field_str(rec, t, "CONS_NAME", r.name);
    set_field_str(rec, t, "CONS_TYPE", r.type);
    set_field_str(rec, t, "DEFINE", r.define);
    set_field_str(rec, t, "DELETE_ACTION", r.delete_action);
    set_field_str(rec, t, "UPDATE_ACTION", r.update_action);
    set_field_str(rec, t, "MATCH_TYPE", r.match);
    set_field_bool(rec, t, "DEFERRABLE", r.deferrable);
    set_field_bool(rec, t, "INITDEFERRED", r.initdeferred);
    set_field_bool(rec, t, "ENABLE", true);
    set_field_bool(rec, t, "VALID", r.valid);
    g_row_layer.insert_table_row(t, rec, 0);
    // The record remains the caller's after the insert, so it is freed here.
    mc_free(rec);
  }
  // A column of the first row of a table and name, "<null>" when NULL or
  // "<none>" without a row.
  static std::string column(int32_t table_id, const char* name, const char* col) {
    // The scan is given pointers into these two cells. They are declared before it and so outlive
    // it.
    KeyCell tid(table_id), n(name);
    CScanRef s(new_cscan(kDb, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, false));
    s->add_key("CONS_NAME", &n.v);
    if (!s->begin() || !s->next()) return "<none>";
    // NULL is tested before the typed getters, so it shows up as a text of its own and not as 0 or
    // false.
    if (cata_test_null(s.get(), col)) return "<null>";
    // The getter is chosen by column name. A column not listed here is read as text, so a test
    // that asks for another integer or boolean column has to add it.
    if (!strcmp(col, "REF_TABLE_ID")) return std::to_string(get_field_i4(s.get(), col));
    if (!strcmp(col, "VALID") || !strcmp(col, "ENABLE") || !strcmp(col, "IS_SYS"))
      return get_field_bool(s.get(), col) ? "true" : "false";
    char* v = get_field_str(s.get(), col);
    return v ? v : "<null>";
  }
  // Counts the rows stored for the table itself. Foreign keys of other tables that reference it
  // are not included.
  static int rows_of(int32_t table_id) {
    KeyCell tid(table_id);
    CScanRef s(new_cscan(kDb, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }

  // The cast fits the two foreign key kinds only, which share FkeyCons: CONS_FKEY on the child and
  // CONS_REFKEY on the parent. Other kinds must not be asked for.
  static std::vector<FkeyCons*> records(Table* t, int32_t kind) {
    std::vector<FkeyCons*> out;
    for (List* l = t->constraints; l; l = lnext(l)) {
      auto* c = static_cast<Constraint*>(lfirst(l));
      if (c->kind == kind) out.push_back(static_cast<FkeyCons*>(c));
    }
    return out;
  }
  // Takes n + 1 entries, so the comparison covers the trailing zero slot too. That is why the
  // expected lists for two columns have three numbers.
  static std::vector<int32_t> cols(const int32_t* a, int32_t n) { return {a, a + n + 1}; }

  static ConsRows* self;
  std::map<int32_t, Table*> tables_;
  std::set<int32_t> opened_;
  RowLayerHooks saved_{};
};
ConsRows* ConsRows::self = nullptr;

// Parent 10 (ID, REGION, NOTE) keyed by (REGION, ID); child 11 (NOTE,
// CUST_ID, REGION) references it by (CUST_ID, REGION) -> (ID, REGION).
TEST_F(ConsRows, ForeignKeyPairFromEitherSide) {
  // DEFINE holds two lists, the child's columns and then the parent's, paired by position: CUST_ID
  // with ID, REGION with REGION. The delete and update actions differ, so mixing them up would
  // show.
  add_row({11, "FK_CUST", "F", R"(("CUST_ID","REGION")("ID","REGION"))", 10, true, "c", "r", true, true, "F"});
  struct Case {
    const char* what;
    int32_t first;
    bool served;
    bool parent_cached;  // opened before the key existed: no load of its rows
    size_t want_fkey, want_refkey;
  } cases[] = {
      {"child first", 11, true, false, 1, 1},
      {"parent first", 10, true, false, 1, 1},
      {"parent cached", 11, true, true, 1, 1},
      // Opening either table opens the other, whose rows give the parent
      // its record even without an index.
      {"no serving index, child first", 11, false, false, 0, 1},
      {"no serving index, parent first", 10, false, false, 0, 1},
      {"no serving index, parent cached", 11, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    Table* parent = table(10, {"ID", "REGION", "NOTE"});
    Table* child = table(11, {"NOTE", "CUST_ID", "REGION"});
    // The key order (REGION, ID) is the reverse of the order in DEFINE, so a loader that copied
    // the definition without sorting it by the index would fail.
    Index* x = c.served ? index(parent, {1, 0}, true, true) : nullptr;
    // Marking the parent as opened keeps open_by_id from loading its rows, so its record can come
    // only from the load of the child.
    if (c.parent_cached) opened_.insert(10);
    open(c.first);
    std::vector<FkeyCons*> fk = records(child, CONS_FKEY), rk = records(parent, CONS_REFKEY);
    ASSERT_EQ(fk.size(), c.want_fkey) << c.what;
    ASSERT_EQ(rk.size(), c.want_refkey) << c.what;
    if (!fk.empty()) {
      EXPECT_EQ(fk[0]->ref_index, x) << c.what;
      // Key order puts REGION first. It is field 2 of the child, then CUST_ID is field 1, and the
      // closing 0 is the spare slot. In the parent the same key reads 1, 0.
      EXPECT_EQ(cols(fk[0]->cols, 2), (std::vector<int32_t>{2, 1, 0})) << c.what << ": key order";
      EXPECT_EQ(cols(fk[0]->ref_cols, 2), (std::vector<int32_t>{1, 0, 0})) << c.what;
      EXPECT_EQ(fk[0]->ref_table_id, 10);
      EXPECT_EQ(fk[0]->deferred, 1);
      EXPECT_EQ(fk[0]->match_type, 'F');
      EXPECT_STREQ(fk[0]->name, "FK_CUST");
    }
    if (!rk.empty()) {
      EXPECT_EQ(rk[0]->fk_table, child) << c.what;
      EXPECT_EQ(rk[0]->fk_table_id, 11);
      EXPECT_EQ(rk[0]->delete_action, 'c');
      EXPECT_EQ(rk[0]->update_action, 'r');
      EXPECT_NE(rk[0]->fk_scan, nullptr) << c.what << ": every referenced-key record gets its scan";
      // The two arrays pair up position by position, whichever side built them.
      std::set<std::pair<std::string, std::string>> pairs;
      for (int i = 0; i < 2; i++)
        pairs.emplace(parent->fields[rk[0]->cols[i]].name, child->fields[rk[0]->fk_cols[i]].name);
      EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"ID", "CUST_ID"}, {"REGION", "REGION"}}))
          << c.what;
    }
    // CUST_ID is marked once when the parent has a record of the key, and not at all when it has
    // none, so the expected record count serves as the expected mark. NOTE is in no key and stays
    // 0.
    EXPECT_EQ(child->fields[1].key_col, c.want_refkey) << c.what;
    EXPECT_EQ(child->fields[0].key_col, 0) << c.what;
    // The next case describes tables 10 and 11 afresh, so the old descriptors have to go first.
    // Pointers taken in this round are dead from here on.
    drop_tables();
  }
}

TEST_F(ConsRows, SelfReferenceGetsBothRecordsOnce) {
  // The table is both child and parent, so one row has to yield two records in the same list.
  add_row({20, "FK_PARENT", "F", R"(("PARENT")("ID"))", 20});
  Table* t = table(20, {"ID", "PARENT"});
  Index* x = index(t, {0}, true, true);
  open(20);
  std::vector<FkeyCons*> fk = records(t, CONS_FKEY), rk = records(t, CONS_REFKEY);
  ASSERT_EQ(fk.size(), 1u);
  ASSERT_EQ(rk.size(), 1u);
  EXPECT_EQ(fk[0]->ref_index, x);
  EXPECT_EQ(rk[0]->fk_table, t);
  EXPECT_NE(rk[0]->fk_scan, nullptr);
  // One scan for the one referenced-key record. A load that handled the row once as child and once
  // again as parent would count two, and would also raise the mark on PARENT above 1.
  EXPECT_EQ(fakes.scan_calls, 1);
  EXPECT_EQ(t->fields[1].key_col, 1);
}

// Constraint names are unique per table only: each child keeps its pair.
TEST_F(ConsRows, ChildrenNamingTheirKeysAlike) {
  // Two rows that differ in nothing but the child's id. Matching records by constraint name alone
  // would take the second for a repeat of the first.
  for (int32_t child : {31, 32}) add_row({child, "FK", "F", R"(("P")("ID"))", 30});
  // Starts once from the parent, whose load meets both children, and once from a child. The later
  // calls to open do nothing for a table that is already open.
  for (int32_t first : {30, 31}) {
    Table* parent = table(30, {"ID"});
    index(parent, {0}, true, true);
    Table* a = table(31, {"P"});
    Table* b = table(32, {"P"});
    open(first);
    open(31);
    open(32);
    std::vector<FkeyCons*> rk = records(parent, CONS_REFKEY);
    ASSERT_EQ(rk.size(), 2u) << first;
    EXPECT_EQ(std::set<Table*>({rk[0]->fk_table, rk[1]->fk_table}), std::set<Table*>({a, b})) << first;
    EXPECT_EQ(records(a, CONS_FKEY).size(), 1u);
    EXPECT_EQ(records(b, CONS_FKEY).size(), 1u);
    drop_tables();
  }
}

TEST_F(ConsRows, ChecksAndKeys) {
  add_row({40, "CK_GOOD", "C", R"(("A" > 0))"});
  add_row({40, "CK_BAD", "C", R"(("A" bad 0))"});
  // Stored as invalid from the start and also holding a text that would not compile, so any
  // attempt to build it would show in the call count.
  add_row({40, "CK_OLD", "C", R"(("A" bad 1))", 0, false});
  add_row({40, "PK", "P", R"("A")"});
  add_row({40, "UK_NONE", "U", R"("B")"});
  add_row({40, "NN", "N", R"("A")"});
  Table* t = table(40, {"A", "B"});
  // Marked primary but not unique, and it still serves the primary key.
  index(t, {0}, true, false);
  index(t, {1}, false, false);  // not unique: serves no key
  curr_thd()->err_no = 0;
  open(40);
  // A check that does not compile leaves its error on the thread, and the table opens all the
  // same. The message quotes the text of CK_BAD, and that row is marked invalid in the system
  // table.
  EXPECT_EQ(curr_thd()->err_no, err::CHECK_EXPR_ERR);
  EXPECT_NE(std::string(curr_thd()->err_text).find(R"(("A" bad 0))"), std::string::npos) << curr_thd()->err_text;
  EXPECT_EQ(column(40, "CK_BAD", "VALID"), "false");
  EXPECT_EQ(column(40, "CK_GOOD", "VALID"), "true");
  std::set<std::string> names;
  for (List* l = t->constraints; l; l = lnext(l)) names.emplace(static_cast<Constraint*>(lfirst(l))->name);
  // The other four leave no record: CK_BAD failed, CK_OLD was already invalid, UK_NONE has no
  // index to serve it, and a NOT NULL row makes none.
  EXPECT_EQ(names, (std::set<std::string>{"CK_GOOD", "PK"}));
  // CK_GOOD and CK_BAD were tried; CK_OLD was passed over because of its VALID column.
  EXPECT_EQ(fakes.check_calls, 2);

  // The next opening does not try the bad text again.
  drop_tables();
  fakes.check_calls = 0;
  curr_thd()->err_no = 0;
  t = table(40, {"A", "B"});
  open(40);
  // Only CK_GOOD is left to compile, since the first opening stored CK_BAD as invalid. The system
  // rows outlive the descriptors, which is what carries that over.
  EXPECT_EQ(fakes.check_calls, 1);
  EXPECT_EQ(curr_thd()->err_no, 0);
}

TEST_F(ConsRows, ResolvingAForeignKeyAgain) {
  // The definition lists B, A against Y, X, the reverse of the parent's key (X, Y), so resolving
  // has to reorder both lists.
  add_row({51, "FK", "F", R"(("B","A")("Y","X"))", 50, true, "u", "d"});
  struct Case {
    const char* what;
    const char* name;
    // Number of columns the caller's record has space for. The stored key has two, so a record
    // with room for one must be refused.
    int32_t room;
    bool served;
    bool want;
  } cases[] = {
      {"resolved", "FK", 2, true, true},
      {"no row", "FK_NONE", 2, true, false},
      {"no serving index", "FK", 2, false, false},
      {"record too small", "FK", 1, true, false},
  };
  for (const Case& c : cases) {
    Table* parent = table(50, {"X", "Y"});
    Index* x = c.served ? index(parent, {0, 1}, true, true) : nullptr;
    Table* child = table(51, {"A", "B"});
    // With both marked as opened, open_by_id loads nothing, so any record found on the parent was
    // built by load_check_fkey itself.
    opened_ = {50, 51};  // both cached, records not yet built
    // The name is what the row is looked up by; the column arrays come in zeroed and are filled by
    // the call.
    auto* rec = static_cast<FkeyCons*>(mc_alloc0(child->mem, sizeof(FkeyCons)));
    rec->kind = CONS_FKEY;
    rec->name = mc_strdup(child->mem, c.name);
    rec->key_num = c.room;
    rec->cols = static_cast<int32_t*>(mc_alloc0(child->mem, sizeof(int32_t) * static_cast<size_t>(c.room + 1)));
    rec->ref_cols = static_cast<int32_t*>(mc_alloc0(child->mem, sizeof(int32_t) * static_cast<size_t>(c.room + 1)));
    EXPECT_EQ(load_check_fkey(child, rec, open_by_id), c.want) << c.what;
    std::vector<FkeyCons*> rk = records(parent, CONS_REFKEY);
    // A refused call must not leave a record behind on the parent.
    EXPECT_EQ(rk.size(), c.want ? 1u : 0u) << c.what;
    if (c.want) {
      EXPECT_EQ(rec->ref_index, x);
      EXPECT_EQ(rec->ref_table_id, 50);
      // X pairs with A, field 0 of the child, and Y with B, field 1. After sorting by the key both
      // arrays read 0, 1 with the spare zero behind.
      EXPECT_EQ(cols(rec->cols, 2), (std::vector<int32_t>{0, 1, 0})) << "key order (X, Y)";
      EXPECT_EQ(cols(rec->ref_cols, 2), (std::vector<int32_t>{0, 1, 0}));
      EXPECT_EQ(rk[0]->fk_table, child);
      EXPECT_NE(rk[0]->fk_scan, nullptr);
      EXPECT_EQ(rk[0]->delete_action, 'u');
      EXPECT_EQ(rk[0]->update_action, 'd');
    }
    // The record was never put in the child's constraint list, so drop_tables would not find it.
    // It is freed before the context it came from is cleared.
    mc_free(rec->cols);
    mc_free(rec->ref_cols);
    mc_free(rec->name);
    mc_free(rec);
    drop_tables();
  }
}

TEST_F(ConsRows, RegistrationRules) {
  // The steps build on one another over table 60, so their order matters. A name may be used once
  // per letter, and a definition may not be repeated under the same letter, while PK1 as 'P' and
  // as 'U' may share "ID".
  struct Step {
    const char* name;
    char letter;
    const char* define;
    int want_err;
  } steps[] = {
      {"PK1", 'P', R"("ID")", 0},
      {"PK1", 'P', R"("OTHER")", err::CONS_EXIST},
      {"PK1", 'U', R"("ID")", 0},                       // another letter
      {"UK2", 'U', R"("ID")", err::CONS_SAME_DEFINE},
      {"PK3", 'P', R"("ID")", err::CONS_SAME_DEFINE},
      {"UK4", 'U', R"("ID","NOTE")", 0},
  };
  for (const Step& s : steps) {
    int before = rows_of(60);
    EXPECT_EQ(cells::raised([&] { reg_constraint(kDb, 60, s.name, s.letter, s.define); }), s.want_err) << s.name;
    // A refused registration must add no row, and an accepted one adds exactly one.
    EXPECT_EQ(rows_of(60), before + (s.want_err ? 0 : 1)) << s.name;
  }
  // Repeated on its own because the later steps may have replaced the message on the thread. The
  // text names the existing constraint first and then the new one.
  cells::raised([] { reg_constraint(kDb, 60, "UK2", 'U', R"("ID")"); });
  EXPECT_STREQ(curr_thd()->err_text, "已有约束PK1与新约束UK2定义相同");
  EXPECT_EQ(column(60, "PK1", "IS_SYS"), "false");
  EXPECT_EQ(column(60, "PK1", "REF_TABLE_ID"), "<null>");

  // A constraint registered without a name gets a generated one: CONS_S followed by digits.
  reg_constraint(kDb, 61, nullptr, 'C', R"(("A" > 0))");
  KeyCell tid(61);
  CScanRef scan(new_cscan(kDb, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, false));
  ASSERT_TRUE(scan->begin() && scan->next());
  std::string name = get_field_str(scan.get(), "CONS_NAME");
  EXPECT_TRUE(std::regex_match(name, std::regex("^CONS_S[0-9]+$"))) << name;
}

TEST_F(ConsRows, ForeignKeyRegistration) {
  Table* parent = table(70, {"ID"});
  parent->owner_id = 4;
  struct Case {
    const char* name;
    const char* ref;
    const char* match;
    // The update action sits from bit 4 up and the delete action in the low bits, so FK_CASCADE <<
    // 4 | FK_SET_NULL stores c for update and u for delete. Zero stores n for both, and 3 is
    // refused on either side.
    int32_t actions;
    int want_err;
    const char* want_match;
    const char* want_update;
    const char* want_delete;
  } cases[] = {
      {"FK_FULL", "T70", "FULL", 0, 0, "F", "n", "n"},
      {"FK_FULL_LOWER", "T70", "full", FK_RESTRICT << 4, 0, "F", "r", "n"},
      {"FK_PARTIAL", "T70", "PARTIAL", FK_CASCADE << 4 | FK_SET_NULL, 0, "P", "c", "u"},
      {"FK_UNSPEC", "T70", "UNSPECIFIED", FK_SET_DEFAULT, 0, "U", "n", "d"},
      {"FK_NONE", "T70", nullptr, 0, 0, "U", "n", "n"},
      {"FK_BAD_UPDATE", "T70", nullptr, 3 << 4, err::FK_ON_UPDATE, "", "", ""},
      {"FK_BAD_DELETE", "T70", nullptr, 3, err::FK_ON_UPDATE, "", "", ""},
      {"FK_NO_TABLE", "NOSUCH", nullptr, 3, err::FK_REF_TAB_MISSING, "", "", ""},
  };
  // Raised before each use, so the first case registers on table 72.
  int32_t table_id = 71;
  for (const Case& c : cases) {
    char* cols[] = {const_cast<char*>("C")};
    char* refs[] = {const_cast<char*>("ID")};
    FkConstraint fk{};
    fk.name = const_cast<char*>(c.name);
    fk.ref_table = const_cast<char*>(c.ref);
    fk.match = const_cast<char*>(c.match);
    fk.fk_columns = mc_lappend(curr_mem(), nullptr, cols[0]);
    fk.ref_columns = mc_lappend(curr_mem(), nullptr, refs[0]);
    fk.actions = c.actions;
    ++table_id;  // one table each: the definitions are alike
    EXPECT_EQ(cells::raised([&] { reg_fkconstraint(kDb, 9, 0, table_id, &fk, open_by_name); }), c.want_err)
        << c.name;
    if (c.want_err) {
      // The error must come before anything is written, so the table still has no rows.
      EXPECT_EQ(rows_of(table_id), 0) << c.name;
      continue;
    }
    EXPECT_EQ(column(table_id, c.name, "MATCH_TYPE"), c.want_match) << c.name;
    EXPECT_EQ(column(table_id, c.name, "UPDATE_ACTION"), c.want_update) << c.name;
    EXPECT_EQ(column(table_id, c.name, "DELETE_ACTION"), c.want_delete) << c.name;
    EXPECT_EQ(column(table_id, c.name, "DEFINE"), R"(("C")("ID"))") << c.name;
    EXPECT_EQ(column(table_id, c.name, "REF_TABLE_ID"), "70") << c.name;
    // The column stays NULL for a foreign key, whereas reg_constraint stores false for the other
    // kinds.
    EXPECT_EQ(column(table_id, c.name, "IS_SYS"), "<null>") << c.name;
  }
  // The request carries nothing except the table name, so the missing table has to be reported
  // before the empty column lists matter. FK_NO_TABLE shows the same for its refused action value.
  cells::raised([&] {
    FkConstraint fk{};
    fk.ref_table = const_cast<char*>("NOSUCH");
    reg_fkconstraint(kDb, 9, 0, 99, &fk, open_by_name);
  });
  EXPECT_STREQ(curr_thd()->err_text, "主键表NOSUCH不存在");
}

TEST_F(ConsRows, ColumnRenameRewritesDefinitions) {
  add_row({80, "PK", "P", R"("A","B")"});
  add_row({80, "NN_A", "N", R"("A")"});
  add_row({80, "NN_B", "N", R"("B")"});
  add_row({80, "FK_OUT", "F", R"(("A")("ID"))", 81});
  add_row({80, "FK_SELF", "F", R"(("B","A")("A","B"))", 80});
  add_row({80, "CK", "C", R"(("A" > 0))"});
  add_row({80, "DF", "D", R"('A')"});
  add_row({82, "FK_IN", "F", R"(("C")("A"))", 80});
  add_row({82, "PK2", "P", R"("A")"});
  // Column names are rewritten according to the table they belong to. The rows of table 80 change
  // in their own lists, and foreign keys that point at 80 change in the referenced list.
  update_cons_col_name(kDb, 80, "A", "X");
  struct Want {
    int32_t table_id;
    const char* name;
    const char* define;
  } wants[] = {
      {80, "PK", R"("X","B")"},
      {80, "NN_A", R"("X")"},
      {80, "NN_B", R"("B")"},
      {80, "FK_OUT", R"(("X")("ID"))"},
      {80, "FK_SELF", R"(("B","X")("X","B"))"},
      {80, "DF", R"('A')"},
      {82, "FK_IN", R"(("C")("X"))"},
      {82, "PK2", R"("A")"},
  };
  for (const Want& w : wants) EXPECT_EQ(column(w.table_id, w.name, "DEFINE"), w.define) << w.name;
  // Looked up by fragments instead of compared whole, so the check does not depend on how the
  // rewritten expression is laid out.
  std::string check = column(80, "CK", "DEFINE");
  EXPECT_NE(check.find("\"X\""), std::string::npos) << check;
  EXPECT_EQ(check.find("\"A\""), std::string::npos) << check;
}

TEST_F(ConsRows, RemovalsAndDependencyQueries) {
  add_row({90, "PK", "P", R"("A","B")"});
  add_row({91, "FK1", "F", R"(("C","D")("A","B"))", 90});
  add_row({92, "FK2", "F", R"(("E")("A"))", 90});
  add_row({92, "OWN", "N", R"("E")"});
  // The referenced list is matched as text, order included: A, B finds FK1, and B, A finds nothing
  // although the columns are the same.
  EXPECT_TRUE(have_fk_depend(kDb, 90, R"("A","B")"));
  EXPECT_FALSE(have_fk_depend(kDb, 90, R"("B","A")"));
  EXPECT_STREQ(get_puk_cons_name(kDb, 90, R"("A","B")"), "PK");
  EXPECT_EQ(get_puk_cons_name(kDb, 90, R"("B")"), nullptr);
  EXPECT_STREQ(get_check_define(kDb, 92, "OWN"), R"("E")");
  // Also clears the way for the last check: OWN belongs to table 92 itself, and removing the
  // constraints of table 90 would not account for it.
  drop_cons_def(kDb, 92, "OWN");
  EXPECT_EQ(get_check_define(kDb, 92, "OWN"), nullptr);
  // Takes the table's own rows and also the foreign keys of other tables that reference it, so 91
  // and 92 end up empty too.
  remove_constraints(kDb, 90);
  EXPECT_EQ(rows_of(90), 0);
  EXPECT_EQ(rows_of(91), 0);
  EXPECT_EQ(rows_of(92), 0);
}

// Dropping the key (A, B) of the parent removes the foreign keys that
// reference it, rows and cached records, and leaves the others.
TEST_F(ConsRows, DroppingAReferencedKey) {
  add_row({101, "FK_AB", "F", R"(("P","Q")("A","B"))", 100});
  add_row({101, "FK_C", "F", R"(("Q")("C"))", 100});
  Table* parent = table(100, {"A", "B", "C"});
  index(parent, {0, 1}, true, true);
  index(parent, {2}, false, true);
  Table* child = table(101, {"P", "Q"});
  // Puts the child where the removal can find an open descriptor; its cached records are to go
  // along with the rows.
  cache_add_obj(kDb, 1, child->name, child);
  // Opening the child opens the parent through the foreign keys, so both sides have their records
  // from here on.
  open(101);
  ASSERT_EQ(records(child, CONS_FKEY).size(), 2u);

  // The key is named by its column text, and a different order names no key, so both rows stay.
  drop_fk_constraints(kDb, parent, R"("B","A")");  // no key in that order
  EXPECT_EQ(rows_of(101), 2);
  drop_fk_constraints(kDb, parent, R"("A","B")");
  EXPECT_EQ(column(101, "FK_AB", "DEFINE"), "<none>");
  EXPECT_EQ(column(101, "FK_C", "DEFINE"), R"(("Q")("C"))");
  std::vector<FkeyCons*> left = records(child, CONS_FKEY);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0]->name, "FK_C");
  // Taken out of the cache before TearDown frees the descriptor, so the cache keeps no pointer to
  // it.
  cache_remove_obj(kDb, 1, child->name);

  // Dropping the key removed rows and child records but left both records on the parent.
  // remove_fkey_cons then takes one per call, although both belong to table 101, and changes
  // nothing for a table without any.
  ASSERT_EQ(records(parent, CONS_REFKEY).size(), 2u);
  remove_fkey_cons(parent, 101);
  EXPECT_EQ(records(parent, CONS_REFKEY).size(), 1u);
  remove_fkey_cons(parent, 555);
  EXPECT_EQ(records(parent, CONS_REFKEY).size(), 1u);
}

// Before column A goes: the rows naming it go, NOT_NULL is cleared where a
// NOT NULL or primary key row set it; the column's DEFAULT can be cleared.
TEST_F(ConsRows, RowsNamingAColumn) {
  Table* cols = sys_tables[kSysColumns];
  // A column row to go with the constraints: A is NOT NULL with the default 1. It gives the test
  // something to see cleared.
  Record* rec = new_cata_record(cols);
  set_field_i4(rec, cols, "DB_ID", kDb);
  set_field_i4(rec, cols, "TABLE_ID", 110);
  set_field_i4(rec, cols, "COL_NO", 0);
  set_field_str(rec, cols, "COL_NAME", "A");
  set_field_bool(rec, cols, "NOT_NULL", true);
  set_field_str(rec, cols, "DEF_VAL", "1");
  g_row_layer.insert_table_row(cols, rec, 0);
  mc_free(rec);
  add_row({110, "CK_A", "C", R"(("A") > (0))"});  // the printer's layout
  // AB begins with A, so this row survives only if the name is matched with its quotes and not as
  // a bare fragment.
  add_row({110, "CK_AB", "C", R"(("AB") > (0))"});
  add_row({110, "NN_A", "N", R"("A")"});
  // A primary key over two columns goes as a whole when one of them does, even though B remains.
  add_row({110, "PK", "P", R"("A","B")"});
  add_row({110, "UK_B", "U", R"("B")"});
  Table* t = table(110, {"A", "B"});
  check_invalid_cons(t, "A");
  for (const char* gone : {"CK_A", "NN_A", "PK"}) EXPECT_EQ(column(110, gone, "DEFINE"), "<none>") << gone;
  for (const char* kept : {"CK_AB", "UK_B"}) EXPECT_NE(column(110, kept, "DEFINE"), "<none>") << kept;
  KeyCell tid(110);
  CScanRef s(new_cscan(kDb, cols, "TABLE_ID", &tid.v, false));
  ASSERT_TRUE(s->begin() && s->next());
  // This is the only column row stored for the table, so the first row of the scan is the one for
  // A.
  EXPECT_EQ(get_field_bool(s.get(), "NOT_NULL"), 0);

  EXPECT_STREQ(get_field_def_val(kDb, 110, 0), "1");
  // A null text clears the default. Reading it afterwards gives null, the same answer as for
  // column 5, which has no row at all.
  set_field_def_val(kDb, 110, 0, nullptr);
  EXPECT_EQ(get_field_def_val(kDb, 110, 0), nullptr);
  EXPECT_EQ(get_field_def_val(kDb, 110, 5), nullptr);
}

}  // namespace

// Registry rows and per-database id counters over the system tables of a
// single-node database: the counters near their limits, rolled back with the
// transaction and never shared by two allocators; names resolved with
// qualifiers, the current schema, dropped marks and synonym chains; the
// per-kind drop dispatch and owner changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_id_gen.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/heap_redo.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

class ObjRows : public SysTablesDbTest {
 protected:
  // Rollbacks undo the rows and their index entries.
  void set_up_managers() override {
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  // A SYS_DATABASES row with its three counters.
  static void add_db(int32_t db, int32_t obj, int32_t pack, int32_t user) {
    Table* t = sys_tables[kSysDatabases];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "DB_NAME", ("DB" + std::to_string(db)).c_str());
    set_field_i4(r, t, "MAX_OBJ_ID", obj);
    set_field_i4(r, t, "MAX_PACK_ID", pack);
    set_field_i4(r, t, "MAX_USER_ID", user);
    g_row_layer.insert_table_row(t, r, 0);
    // The insert does not take the record over, so it is freed here.
    mc_free(r);
  }
  static int32_t counter(int32_t db, const char* column) {
    // Reads the counter back from the table itself, through a new scan on the database id. A
    // missing row gives -1, which no expected value equals.
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, false));
    return s->begin() && s->next() ? get_field_i4(s.get(), column) : -1;
  }
  // A cached schema of the database.
  static void add_schema(int32_t db, int32_t id, const char* name) {
    // The zeroed memory ends the name, since strncpy copies at most one byte less than the field.
    // The schema goes to the cache without a system table row and is not freed here.
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    s->db_id = db;
    s->schema_id = id;
    s->owner_id = id;
    strncpy(s->name, name, sizeof s->name - 1);
    cache_add_schema(db, name, s);
  }
};

TEST_F(ObjRows, CountersNearTheirLimits) {
  using Alloc = int32_t (*)(int32_t);
  // Object ids start no lower than 0x100000 and package ids no lower than 8192, so stored values
  // of 5 and 1024 are raised to those floors. The last package id, 0xFFFFF, is handed out and
  // leaves 0x100000, which means full. The object and user counters stop at 0x7FFFFFFF without
  // handing it out, and a negative object counter is an error, not a value below the floor.
  struct Case {
    const char* what;
    Alloc alloc;
    const char* column;
    int32_t stored;
    int32_t want;  // the id, or the error number when err
    bool err;
  } cases[] = {
      {"new database's object id", alloc_oid, "MAX_OBJ_ID", 0x100000, 0x100000, false},
      {"object counter below the floor", alloc_oid, "MAX_OBJ_ID", 5, 0x100000, false},
      {"last object id", alloc_oid, "MAX_OBJ_ID", 0x7FFFFFFE, 0x7FFFFFFE, false},
      {"object ids used up", alloc_oid, "MAX_OBJ_ID", 0x7FFFFFFF, err::VALUE_RANGE, true},
      {"object counter wrapped", alloc_oid, "MAX_OBJ_ID", INT32_MIN, err::VALUE_RANGE, true},
      {"new database's package id", alloc_pack_id, "MAX_PACK_ID", 1024, 8192, false},
      {"last package id", alloc_pack_id, "MAX_PACK_ID", 0xFFFFF, 0xFFFFF, false},
      {"package ids used up", alloc_pack_id, "MAX_PACK_ID", 0x100000, err::PACK_ID_FULL, true},
      {"new database's user id", alloc_uid, "MAX_USER_ID", 1, 1, false},
      {"user ids used up", alloc_uid, "MAX_USER_ID", 0x7FFFFFFF, err::VALUE_RANGE, true},
  };
  int32_t db = 100;
  for (const Case& c : cases) {
    // Each case gets a database of its own, from 101 up, so no counter carries over from the case
    // before.
    ++db;
    add_db(db, 0x100000, 1024, 1);
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, true));
    ASSERT_TRUE(s->begin() && s->next()) << c.what;
    Record* r = new_cata_record(sys_tables[kSysDatabases]);
    // The record names one column, so the update replaces that counter and the other two keep the
    // values add_db gave them.
    set_field_i4(r, sys_tables[kSysDatabases], c.column, c.stored);
    s->update(r);
    if (c.err) {
      EXPECT_EQ(cells::raised([&] { c.alloc(db); }), c.want) << c.what;
      EXPECT_EQ(counter(db, c.column), c.stored) << c.what << ": unchanged";
    } else {
      EXPECT_EQ(c.alloc(db), c.want) << c.what;
      EXPECT_EQ(counter(db, c.column), c.want + 1) << c.what;
    }
  }
  // No case made a database 99, so each allocator finds no row and raises instead of creating one.
  for (Alloc a : {alloc_oid, alloc_pack_id, alloc_uid}) EXPECT_EQ(cells::raised([&] { a(99); }), err::OPEN_DB_ERR);
}

TEST_F(ObjRows, CountersRollBackWithTheTransaction) {
  add_db(7, 0x100000, 1024, 1);
  // Commits the row first, so that the rollback below undoes the two allocations and not the
  // database row itself.
  end_command();
  commit_trans(nullptr);
  begin_trans(false);
  begin_command(false);
  EXPECT_EQ(alloc_oid(7), 0x100000);
  EXPECT_EQ(alloc_pack_id(7), 8192);
  rollback_trans(nullptr);
  // The counters live in the row and go back with it, so the same two ids are handed out again.
  EXPECT_EQ(alloc_oid(7), 0x100000);
  EXPECT_EQ(alloc_pack_id(7), 8192);
}

// Each allocator waits for the one before it to end its transaction, then
// reads the counter that one left.
TEST_F(ObjRows, ConcurrentAllocatorsNeverShareAnId) {
  add_db(13, 0x100000, 1024, 1);
  // The row must be committed before the threads start, as they read it from transactions of their
  // own. This thread then opens a new transaction for its check at the end.
  end_command();
  commit_trans(nullptr);
  begin_trans(false);
  begin_command(false);
  constexpr int kThreads = 4, kEach = 3;
  std::vector<int32_t> ids(kThreads * kEach);
  std::atomic<int> failed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; i++)
    ts.emplace_back([&, i] {
      // A transaction belongs to a thread context, so each thread sets up its own and binds its
      // own control to it. The control is cleaned and given back before the scope ends.
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      for (int j = 0; j < kEach; j++) {
        try {
          begin_trans(false);
          begin_command(false);
          // Each thread writes to its own three slots, so the vector needs no lock.
          ids[i * kEach + j] = alloc_oid(13);
          end_command();
          commit_trans(nullptr);
        } catch (QVEx&) {
          // An exception that left the thread function would end the whole program, so it is
          // counted here and checked after the join.
          failed++;
        }
      }
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
  // Twelve allocations move the counter from 0x100000 to 0x10000C, which shows that no id was
  // skipped either.
  EXPECT_EQ(counter(13, "MAX_OBJ_ID"), 0x100000 + kThreads * kEach);
}

TEST_F(ObjRows, NamesWithQualifiersCurrentSchemaAndDroppedMarks) {
  constexpr int32_t db = 9, s1 = 30, other = 31;
  add_schema(db, s1, "S1");
  add_schema(db, other, "OTHER");
  // The object's own name contains a full stop. A look-up splits at the first one, so s1.t1.x
  // finds it, while a bare t1.x is read as object x in a schema t1, even when the caller gives the
  // schema id.
  reg_obj_info(db, 4, s1, 0x100010, "t1.x", OBJ_TABLE, true);
  reg_obj_info(db, 4, other, 0x100011, "T2", OBJ_VIEW, false);
  reg_obj_info(db, 4, s1, 0x100012, "U1", OBJ_SEQUENCE, false);
  curr_thd()->schema_id = s1;
  std::string long_qual(128, 'Q');
  struct Case {
    const char* what;
    int32_t schema;
    std::string name;
    int32_t want_id;  // 0: not found
  } cases[] = {
      {"schema-qualified, the rest holds a full stop", 0, "s1.t1.x", 0x100010},
      {"unqualified in the current schema", 0, "U1", 0x100012},
      {"unqualified, schema -1 is the current one", -1, "U1", 0x100012},
      {"a full stop always ends a qualifier", s1, "t1.x", 0},
      {"unqualified in a given schema", other, "T2", 0x100011},
      {"not in the current schema", 0, "T2", 0},
      {"unknown qualifier", 0, "nosuch.t1.x", 0},
      {"qualifier of 128 bytes", 0, long_qual + ".t1.x", 0},
  };
  for (const Case& c : cases) {
    ObjInfo r = get_obj_info(db, c.schema, c.name.c_str());
    EXPECT_EQ(r.obj_id, c.want_id) << c.what;
    if (c.want_id) {
      // The result carries the name without its qualifier. The one found case with a full stop is
      // s1.t1.x, hence the fixed t1.x.
      EXPECT_STREQ(r.name, strchr(c.name.c_str(), '.') ? "t1.x" : c.name.c_str()) << c.what;
    }
  }
  ObjInfo t1 = get_obj_info(db, 0x100010);
  EXPECT_EQ(t1.obj_type, OBJ_TABLE);
  EXPECT_EQ(t1.schema_id, s1);
  EXPECT_EQ(t1.owner_id, 4);
  EXPECT_TRUE(t1.is_sys);
  EXPECT_STREQ(t1.name, "t1.x");
  // The id look-up puts the schema's name in front of the object's, and gives null for an id
  // without a row.
  EXPECT_STREQ(get_obj_name(db, 0x100011), "OTHER.T2");
  EXPECT_EQ(get_obj_name(db, 0x7777), nullptr);

  set_obj_droped(db, 0x100010, true);
  EXPECT_EQ(get_obj_info(db, 0, "s1.t1.x").obj_type, 0) << "a dropped mark hides the name";
  EXPECT_EQ(get_obj_info(db, 0x100010).obj_type, OBJ_TABLE) << "but not the id";
  set_obj_droped(db, 0x100010, false);
  EXPECT_EQ(get_obj_info(db, 0, "s1.t1.x").obj_id, 0x100010);
  delete_obj_info(db, 0x100010);
  EXPECT_EQ(get_obj_info(db, 0x100010).obj_type, 0);
  delete_obj_info(db, 0x100010);  // no row: nothing
}

TEST_F(ObjRows, SynonymChainsEndAfterEleven) {
  constexpr int32_t db = 11, s = 40;
  add_schema(db, s, "SYN");
  reg_obj_info(db, 1, s, 0x100020, "TARGET", OBJ_TABLE, false);
  reg_obj_info(db, 1, s, 0x100021, "TOO_FAR", OBJ_TABLE, false);
  // SYNk -> SYNk+1; SYN11 -> TARGET; C1..C12 with C12 -> TOO_FAR.
  auto synonym = [&](const std::string& name, const std::string& target) {
    // The synonyms exist in the cache alone. Their strings are copied into the catalog's memory
    // because the cached record outlives the temporary strings it is built from.
    auto* r = static_cast<SynonymRec*>(mc_alloc0(cata_mem, sizeof(SynonymRec)));
    r->head.db_id = db;
    r->head.schema_id = s;
    r->head.name = mc_strdup(cata_mem, name.c_str());
    r->head.obj_type = OBJ_SYNONYM;
    r->target_schema = s;
    r->target_name = mc_strdup(cata_mem, target.c_str());
    cache_add_synonym(db, s, name.c_str(), r);
  };
  // SYN1 passes through eleven synonyms to reach TARGET, which is the limit. C1 would need twelve
  // and finds nothing, while C2 starts one step later, needs eleven and arrives.
  for (int k = 1; k <= 11; k++) synonym("SYN" + std::to_string(k), k == 11 ? "TARGET" : "SYN" + std::to_string(k + 1));
  for (int k = 1; k <= 12; k++) synonym("C" + std::to_string(k), k == 12 ? "TOO_FAR" : "C" + std::to_string(k + 1));
  EXPECT_EQ(get_obj_info(db, s, "SYN1").obj_id, 0x100020) << "eleven synonyms";
  EXPECT_EQ(get_obj_info(db, s, "SYN5").obj_id, 0x100020);
  EXPECT_EQ(get_obj_info(db, s, "C1").obj_type, 0) << "the twelfth synonym is not followed";
  EXPECT_EQ(get_obj_info(db, s, "C2").obj_id, 0x100021);
}

// Kept at namespace scope because the drop routine receives the database and the object but no
// context in which to collect them.
std::vector<std::pair<int32_t, int32_t>> dropped;
void record_drop(int32_t db, const ObjInfo& info) { dropped.emplace_back(db, info.obj_id); }

TEST_F(ObjRows, DropDispatchAndOwnerChanges) {
  constexpr int32_t db = 12;
  reg_obj_info(db, 2, 50, 0x100030, "TAB", OBJ_TABLE, false);
  reg_obj_info(db, 2, 50, 0x100031, "DOM", OBJ_DOMAIN, false);
  dropped.clear();
  set_obj_kind_ops(OBJ_TABLE, ObjKindOps{nullptr, record_drop});
  drop_obj(db, 0x100030);
  drop_obj(db, 0x100099);  // no row: nothing
  drop_obj(db, 0x100031);  // a domain has no drop routine
  EXPECT_EQ(dropped, (std::vector<std::pair<int32_t, int32_t>>{{db, 0x100030}}));
  dropped.clear();
  drop_all_objs(db);
  EXPECT_EQ(dropped, (std::vector<std::pair<int32_t, int32_t>>{{db, 0x100030}}));
  // Takes the recording routine out again, so that later drops of tables in this program do not
  // reach it.
  set_obj_kind_ops(OBJ_TABLE, ObjKindOps{});

  auto* dom = static_cast<QVDBObj*>(mc_alloc0(cata_mem, sizeof(QVDBObj)));
  dom->db_id = db;
  dom->schema_id = 50;
  dom->obj_id = 0x100031;
  dom->owner_id = 2;
  dom->name = mc_strdup(cata_mem, "DOM");
  dom->obj_type = OBJ_DOMAIN;
  cache_add_obj(db, 50, "DOM", dom);
  chg_obj_owner(db, 0x100031, 9);
  // The cached object is changed in place, so code that already holds a pointer to it sees the new
  // owner.
  EXPECT_EQ(dom->owner_id, 9);
  // With the cached copy gone, the look-up below shows that the registry row was changed as well.
  cache_remove_obj(db, 50, "DOM");
  EXPECT_EQ(get_obj_info(db, 0x100031).owner_id, 9);
  // The missing SYS_TABLES row does not stop the change: the registry row still gets the new
  // owner.
  chg_obj_owner(db, 0x100030, 8);  // a table without its SYS_TABLES row
  EXPECT_EQ(get_obj_info(db, 0x100030).owner_id, 8);
  set_obj_valid(db, OBJ_TABLE, 0x100030, false);  // no SYS_TABLES row: nothing
}

}  // namespace

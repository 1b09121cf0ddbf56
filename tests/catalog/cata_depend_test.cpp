// Dependency rows over the system tables of a single-node database: one row
// per pair, the dependant closure over graphs with chains, cycles and tables,
// the foreign-key rebuild that keeps rows of other kinds, and the locks taken
// before dependants are closed or invalidated.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

using Row = std::tuple<int32_t, int32_t, int32_t, int32_t>;  // type1, id1, type2, id2

// Fixture for dependency rows. In a row the first pair is the object that is used and the second
// the one that depends on it, so {table 5, view 6} says that the view needs the table. Each test
// works in database numbers of its own, so rows written by one cannot show up in another.
class DependTest : public SysTablesDbTest {
 protected:
  DependTest() { cattest::start_glock_centre(); }
  // Undo handling for heap and index rows is added once the base class has set up its managers.
  void set_up_managers() override {
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  // Reads the rows of one database directly from the table. Comparing them as a set makes the
  // order of the scan irrelevant.
  static std::set<Row> rows(int32_t db) {
    std::set<Row> out;
    CScanRef s(new_cscan(db, sys_tables[kSysDepends], nullptr, nullptr, false));
    if (!s->begin()) return out;
    while (s->next())
      out.emplace(get_field_i4(s.get(), "OBJ_TYPE1"), get_field_i4(s.get(), "OBJ_ID1"),
                  get_field_i4(s.get(), "OBJ_TYPE2"), get_field_i4(s.get(), "OBJ_ID2"));
    return out;
  }
  // Reorders the arguments: a Row holds type and id side by side, while reg_depend wants the owner
  // between them. Tests that do not care about users leave both owners at 1.
  static void dep(int32_t db, const Row& r, int32_t owner1 = 1, int32_t owner2 = 1) {
    reg_depend(db, std::get<0>(r), owner1, std::get<1>(r), std::get<2>(r), owner2, std::get<3>(r));
  }
  // Writes a constraint row without creating any table. The name is built from both ids, for
  // example C301_302, and a type other than F makes a constraint that the rebuild must ignore.
  static void foreign_key(int32_t db, int32_t table, int32_t ref, char type = 'F') {
    Table* t = sys_tables[kSysConstraints];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", table);
    set_field_i4(r, t, "REF_TABLE_ID", ref);
    set_field_str(r, t, "CONS_NAME", ("C" + std::to_string(table) + "_" + std::to_string(ref)).c_str());
    char ty[2] = {type, 0};
    set_field_str(r, t, "CONS_TYPE", ty);
    g_row_layer.insert_table_row(t, r, 0);
    // The record still belongs to the caller after the insert.
    mc_free(r);
  }
  static std::vector<int32_t> dependants(int32_t db, int32_t root) {
    std::vector<int32_t> ids;
    List* l = get_depend_list(db, root);
    for (List* c = l; c; c = lnext(c)) ids.push_back(static_cast<DependItem*>(lfirst(c))->obj_id2);
    // The ids are copied out before the list and its items are freed.
    free_depend_list(l);
    return ids;
  }
};

TEST_F(DependTest, OneRowPerPairAndNoneToItself) {
  constexpr int32_t db = 21;
  dep(db, {OBJ_PROCEDURE, 5, OBJ_PROCEDURE, 5});
  EXPECT_TRUE(rows(db).empty()) << "an object never depends on itself";
  dep(db, {OBJ_TABLE, 5, OBJ_VIEW, 6});
  dep(db, {OBJ_TABLE, 5, OBJ_VIEW, 6});
  // The pair is recognised by its two ids alone, so the row keeps the types it was first written
  // with.
  dep(db, {OBJ_PROCEDURE, 5, OBJ_TRIGGER, 6}, 7, 8);  // other types and owners: still the same pair
  dep(db, {OBJ_VIEW, 6, OBJ_TABLE, 5});               // the other direction is another pair
  EXPECT_EQ(rows(db), (std::set<Row>{{OBJ_TABLE, 5, OBJ_VIEW, 6}, {OBJ_VIEW, 6, OBJ_TABLE, 5}}));
  EXPECT_TRUE(rows(db + 1).empty()) << "rows belong to their database";
}

TEST_F(DependTest, DependantClosure) {
  constexpr int32_t P1 = 101, P2 = 102, P3 = 103, T = 104, V = 105, X = 106;
  struct Case {
    const char* what;
    std::vector<Row> edges;
    int32_t root;
    std::vector<int32_t> want;  // in any order, each once
  } cases[] = {
      {"a chain: P1 <- P2 <- trigger",
       {{OBJ_PROCEDURE, P1, OBJ_PROCEDURE, P2}, {OBJ_PROCEDURE, P2, OBJ_TRIGGER, T}}, P1, {P2, T}},
      {"a cycle ends and the root is not listed",
       {{OBJ_PROCEDURE, P1, OBJ_PROCEDURE, P2}, {OBJ_PROCEDURE, P2, OBJ_PROCEDURE, P1}}, P1, {P2}},
      {"a diamond lists the join once",
       {{OBJ_PROCEDURE, P1, OBJ_PROCEDURE, P2}, {OBJ_PROCEDURE, P1, OBJ_PROCEDURE, P3},
        {OBJ_PROCEDURE, P2, OBJ_VIEW, V}, {OBJ_PROCEDURE, P3, OBJ_VIEW, V}},
       P1, {P2, P3, V}},
      {"a table is listed, its dependants are not followed",
       {{OBJ_PROCEDURE, P1, OBJ_TABLE, T}, {OBJ_TABLE, T, OBJ_VIEW, V}}, P1, {T}},
      {"an index likewise",
       {{OBJ_PROCEDURE, P1, OBJ_INDEX, X}, {OBJ_INDEX, X, OBJ_VIEW, V}}, P1, {X}},
      {"a view's dependants are followed",
       {{OBJ_TABLE, T, OBJ_VIEW, V}, {OBJ_VIEW, V, OBJ_PROCEDURE, P1}, {OBJ_PROCEDURE, P1, OBJ_TRIGGER, X}},
       T, {V, P1, X}},
      {"nothing depends on the root", {{OBJ_PROCEDURE, P2, OBJ_PROCEDURE, P3}}, P1, {}},
  };
  // The cases reuse the same object ids, so each gets a database of its own, 31 to 37. Otherwise
  // the edges of one graph would extend the next.
  int32_t db = 30;
  for (const Case& c : cases) {
    ++db;
    for (const Row& e : c.edges) dep(db, e);
    std::vector<int32_t> got = dependants(db, c.root);
    std::vector<int32_t> want = c.want;
    // Both sides are sorted because the order of the closure is not part of the check. They stay
    // vectors, so an object that is listed twice still fails.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
  // An item carries the row that reached it.
  List* l = get_depend_list(31, P1);
  // Database 31 still holds the first case, the chain from P1 through P2 to the trigger, so two
  // items are expected.
  ASSERT_EQ(length(l), 2);
  auto* first = static_cast<DependItem*>(lfirst(l));
  EXPECT_EQ(first->obj_type1, OBJ_PROCEDURE);
  // The first item is the direct dependant P2, reached through the row whose used object is the
  // root.
  EXPECT_EQ(first->obj_id1, P1);
  EXPECT_EQ(first->obj_type2, OBJ_PROCEDURE);
  free_depend_list(l);
}

TEST_F(DependTest, TestsAndRemovals) {
  // The graph below: B uses A, and C uses both B and A. A and B belong to user 1 and C to user 2,
  // so the rows that end at C cross from one user to the other.
  constexpr int32_t db = 40, A = 201, B = 202, C = 203;
  dep(db, {OBJ_TABLE, A, OBJ_VIEW, B}, 1, 1);
  dep(db, {OBJ_VIEW, B, OBJ_PROCEDURE, C}, 1, 2);
  dep(db, {OBJ_TABLE, A, OBJ_PROCEDURE, C}, 1, 2);
  // The got values are computed while this table is built, before the removals further down change
  // the rows.
  struct Case {
    const char* what;
    bool got, want;
  } cases[] = {
      {"A has dependants", check_depend(db, A), true},
      {"C has none", check_depend(db, C), false},
      {"nothing depends on user 2's objects", check_user_depend(db, 2), false},
      {"user 1's objects are used by user 2", check_user_depend(db, 1), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // A has two dependants and which one comes back is not fixed, so the check asks only for a
  // non-zero id.
  EXPECT_NE(first_dependant(db, A), 0);
  EXPECT_EQ(first_dependant(db, C), 0);
  EXPECT_FALSE(cache_check_depend(db, C));

  // Of the three rows, two have C as the dependant, B to C and A to C. Both go, and the row from A
  // to B stays.
  remove_depend(db, C);  // C's own rows
  EXPECT_EQ(rows(db), (std::set<Row>{{OBJ_TABLE, A, OBJ_VIEW, B}}));
  remove_depended(db, A);  // the rows of objects depending on A
  EXPECT_TRUE(rows(db).empty());
  EXPECT_FALSE(check_user_depend(db, 1));
}

TEST_F(DependTest, UserDependsOnlyOnOwnObjects) {
  constexpr int32_t db = 41;
  dep(db, {OBJ_TABLE, 1, OBJ_VIEW, 2}, 3, 3);
  // The view and its table have the same owner, and use within one user's own objects does not
  // count.
  EXPECT_FALSE(check_user_depend(db, 3));
}

TEST_F(DependTest, RebuildFollowsForeignKeysAndKeepsOtherKinds) {
  constexpr int32_t db = 42, A = 301, B = 302, C = 303, D = 304, V = 305, E = 306, F = 307;
  // B and F are the other ends of the two rows the rebuild has to write. They have different
  // owners, and neither is owned by the user given for A.
  reg_obj_info(db, 2, 50, B, "B", OBJ_TABLE, false);
  reg_obj_info(db, 3, 50, F, "F", OBJ_TABLE, false);
  foreign_key(db, A, B);       // A references B
  foreign_key(db, A, B);       // a second key to B: one row
  foreign_key(db, A, C, 'U');  // not a foreign key
  foreign_key(db, F, A);       // F references A
  dep(db, {OBJ_TABLE, C, OBJ_TABLE, A});   // the key to C is gone
  dep(db, {OBJ_DOMAIN, D, OBJ_TABLE, A});  // a column's domain
  dep(db, {OBJ_TABLE, A, OBJ_VIEW, V});    // a view reads A
  dep(db, {OBJ_TABLE, A, OBJ_TABLE, E});   // E's key to A is gone
  // Before the call the rows are C to A, D to A, A to V and A to E. The two between tables with no
  // key behind them, C to A and A to E, are removed, B to A and A to F are added from the
  // constraints, and the domain and view rows are left alone.
  rebuild_tab_depends(db, 4, A);
  EXPECT_EQ(rows(db), (std::set<Row>{{OBJ_TABLE, B, OBJ_TABLE, A},
                                      {OBJ_DOMAIN, D, OBJ_TABLE, A},
                                      {OBJ_TABLE, A, OBJ_VIEW, V},
                                      {OBJ_TABLE, A, OBJ_TABLE, F}}));
  EXPECT_TRUE(check_depend(db, D)) << "DROP DOMAIN still sees the table";
}

TEST_F(DependTest, RegistersTheAccessedObjectsOfACompiledUnit) {
  constexpr int32_t db = 43, P = 400;
  // Leaves: action, object, schema, owner, type; nodes: kind and operands.
  AuthChk table{1, 401, 0, 2, OBJ_TABLE, nullptr, nullptr};
  // A column is not registered as a dependency of its own.
  AuthChk column{1, 402, 0, 0, OBJ_FIELD, nullptr, nullptr};
  // A leaf with object id 0 names no object, so there is nothing to write a row for.
  AuthChk no_id{1, 0, 0, 0, OBJ_TABLE, nullptr, nullptr};
  AuthChk view{1, 403, 0, 3, OBJ_VIEW, nullptr, nullptr};
  AuthChk either{AUTH_EITHER, 0, 0, 0, 0, &no_id, &view};
  AuthChk c2{AUTH_ALL_OF, 0, 0, 0, 0, &column, &either};
  AuthChk c1{AUTH_ALL_OF, 0, 0, 0, 0, &table, &c2};
  // The walk starts at the top node and reaches every leaf. Both operands of the either node are
  // visited, so the view is registered although it is only one of two alternatives.
  reg_proc_depend_items(db, &c1, OBJ_PROCEDURE, 9, P);
  EXPECT_EQ(rows(db), (std::set<Row>{{OBJ_TABLE, 401, OBJ_PROCEDURE, P}, {OBJ_VIEW, 403, OBJ_PROCEDURE, P}}));
}

std::vector<int32_t> closed;
// The kind operations take plain functions, so what was closed is collected in a global that the
// test empties before use.
void record_close(QVDBObj* o, int) { closed.push_back(o->obj_id); }
std::vector<std::pair<int32_t, int32_t>> notices;
// Keeps only the action and the object id, the two values the test compares.
void record_notice(int32_t action, int32_t, int32_t obj, int32_t, const void*, uint32_t) {
  notices.emplace_back(action, obj);
}

// Builds a zeroed object and enters it in the cache under schema 2, the same schema the object
// itself carries. The object and its name come from the catalog's memory, and nothing here frees
// them.
QVDBObj* cached(int32_t db, int32_t id, const char* name, int32_t type) {
  auto* o = static_cast<QVDBObj*>(mc_alloc0(cata_mem, sizeof(QVDBObj)));
  o->db_id = db;
  o->schema_id = 2;
  o->obj_id = id;
  o->name = mc_strdup(cata_mem, name);
  o->obj_type = type;
  cache_add_obj(db, 2, name, o);
  return o;
}

TEST_F(DependTest, CloseAndInvalidateAfterTheLocks) {
  constexpr int32_t db = 44, T = 501, V = 502, P = 503, X = 504;
  dep(db, {OBJ_TABLE, T, OBJ_VIEW, V});
  dep(db, {OBJ_VIEW, V, OBJ_PROCEDURE, P});
  dep(db, {OBJ_TABLE, T, OBJ_TABLE, X});
  dep(db, {OBJ_TABLE, 1, OBJ_PROCEDURE, P});  // P's own row on something else
  cached(db, V, "V44", OBJ_VIEW);
  cached(db, P, "P44", OBJ_PROCEDURE);
  cached(db, X, "X44", OBJ_TABLE);
  end_command();
  // The rows are committed first, so the other thread's transaction can see them and the calls
  // below run in a transaction of their own.
  commit_trans(nullptr);
  begin_trans(false);
  begin_command(false);
  set_obj_kind_ops(OBJ_VIEW, ObjKindOps{record_close, nullptr});
  set_obj_kind_ops(OBJ_PROCEDURE, ObjKindOps{record_close, nullptr});
  // Tables get the recording function too; otherwise a table closed by mistake would leave no
  // trace in closed.
  set_obj_kind_ops(OBJ_TABLE, ObjKindOps{record_close, nullptr});
  g_ddl_notify = record_notice;
  closed.clear();
  notices.clear();

  // Another transaction holds a dependant's lock: time-out, nothing closed.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    // The thread needs its own thread context and its own transaction control, since the lock must
    // belong to a transaction other than the main thread's.
    qvtest::ThdScope scope;
    TransCtl* ctl = take_trans_ctl();
    bind_trans(ctl);
    begin_trans(false);
    begin_command(false);
    lock_depend_objs(db, OBJ_PROCEDURE, P, -1);
    // Set only once the lock is held, and the main thread waits for it, so the close below is sure
    // to meet the lock.
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    end_command();
    commit_trans(nullptr);
    clean_trans(ctl);
    give_back_trans_ctl(ctl);
    stage = 3;
  });
  while (stage.load() != 1) std::this_thread::yield();
  // P depends on T only through V, so the whole closure is locked. V is free, yet it is not closed
  // either: every lock is taken before the first object is touched.
  EXPECT_EQ(cells::raised([&] { close_depend_objs(db, OBJ_TABLE, T, 50, true, true); }), err::RES_BUSY);
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(notices.empty());
  stage = 2;
  // After the join the other transaction has ended and its lock on P is gone, so the next call
  // does not have to wait for it.
  holder.join();

  invalidate_depend_objs(db, OBJ_TABLE, T, -1, true, true);
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<int32_t>{V, P})) << "tables among the dependants are not closed";
  std::set<std::pair<int32_t, int32_t>> got(notices.begin(), notices.end());
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{DDL_CLOSE_OBJ, V}, {DDL_CLOSE_OBJ, P}}));
  // The rows of V and P as dependants go: T to V, V to P, and also P's row on object 1, which lies
  // outside this graph. X is a table and keeps its row.
  EXPECT_EQ(rows(db), (std::set<Row>{{OBJ_TABLE, T, OBJ_TABLE, X}})) << "the invalidated hold no rows of their own";

  // The notifier and the kind operations are process-wide and would otherwise go on recording for
  // tests that run later.
  g_ddl_notify = nullptr;
  for (int32_t k : {OBJ_VIEW, OBJ_PROCEDURE, OBJ_TABLE}) set_obj_kind_ops(k, ObjKindOps{});
}

}  // namespace

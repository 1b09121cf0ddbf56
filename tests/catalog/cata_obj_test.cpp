// The object registry: display names of the type codes, the per-kind close
// dispatch and the rollback of an object opened into the cache.
#include "catalog/cata_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/mem.h"
#include "tests/catalog/cata_fixture.h"

namespace {

using ObjRegistry = cattest::CatalogTest;

TEST_F(ObjRegistry, TypeNames) {
  struct Case {
    int32_t code;
    std::string name;
  } cases[] = {{0, "Unknow"},  {1, "Database"}, {4, "Shcema"}, {5, "Table"},
               {7, "Storaged procedure[Function]"}, {12, "DBInfo link"}, {14, "MView"},
               {19, "UDT"},     {29, "Domain"},   {30, "Unknow"}, {-1, "Unknow"}};
  for (const Case& c : cases) EXPECT_EQ(obj_type_name(c.code), c.name) << c.code;
}

// Pairs of object id and keep flag, in call order. The list is shared by the whole file because
// record_close is installed as a plain function, so a test clears it before each round.
std::vector<std::pair<int32_t, int>> closed;
void record_close(QVDBObj* o, int keep) { closed.emplace_back(o->obj_id, keep); }

// Object and name are allocated from cata_mem and cached under database, schema and name, so
// cache_remove_obj needs the same three values.
QVDBObj* cached(int32_t db, int32_t schema, int32_t id, const char* name, int32_t type) {
  auto* o = static_cast<QVDBObj*>(mc_alloc0(cata_mem, sizeof(QVDBObj)));
  o->db_id = db;
  o->schema_id = schema;
  o->obj_id = id;
  o->name = mc_strdup(cata_mem, name);
  o->obj_type = type;
  cache_add_obj(db, schema, name, o);
  return o;
}

TEST_F(ObjRegistry, CloseGoesToTheRoutineOfTheKindAndUndoClosesOnlyCachedObjects) {
  closed.clear();
  // The routine table outlives this test, so the entry for OBJ_TABLE is emptied again at the end.
  // OBJ_TRIGGER gets no routine here.
  set_obj_kind_ops(OBJ_TABLE, ObjKindOps{record_close, nullptr});
  QVDBObj* table = cached(40, 2, 0x100001, "T_CLOSE", OBJ_TABLE);
  QVDBObj* trigger = cached(40, 2, 0x100002, "TR_CLOSE", OBJ_TRIGGER);
  close_obj(table, 1);
  close_obj(trigger, 0);  // a kind without a close routine: left as it is
  EXPECT_EQ(closed, (std::vector<std::pair<int32_t, int>>{{0x100001, 1}}));

  closed.clear();
  // Both calls return 1, but only 0x100001 is in the cache, so one close is recorded, and with
  // keep 0 rather than the 1 passed above.
  for (uint32_t id : {0x100001u, 0x100099u}) {
    UndoOpenObj u{};
    u.h.type = UT_OPEN_OBJ;
    u.db_id = 40;
    u.obj_id = id;
    EXPECT_EQ(undo_open_obj(&u.h), 1);
  }
  EXPECT_EQ(closed, (std::vector<std::pair<int32_t, int>>{{0x100001, 0}})) << "the uncached id is skipped";
  set_obj_kind_ops(OBJ_TABLE, ObjKindOps{});
  cache_remove_obj(40, 2, "T_CLOSE");
  cache_remove_obj(40, 2, "TR_CLOSE");
}

}  // namespace

// Synonyms: private before public, resolution through the registry, and
// the drops (by name, and with the object they name).
#include <gtest/gtest.h>

#include <string>

#include "catalog/cata_synonym.h"
#include "catalog/cata_tab_ddl.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"

namespace {

class SynonymTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    saved_ = g_obj_name_lookups;
    register_synonyms();
    add_schema(1, 2, "OTHER");
    for (auto [id, schema, name] : {std::tuple{9001, 1, "T1"}, std::tuple{9002, 2, "T2"}}) {
      tabrows::TableRow d;
      d.id = id;
      d.schema = schema;
      d.name = name;
      d.cols = {{.name = "A"}};
      write_table(d);
    }
  }
  void TearDown() override {
    g_obj_name_lookups = saved_;
    TableRowsTest::TearDown();
  }
  ObjNameLookups saved_{};
};

TEST_F(SynonymTest, PrivateBeforePublicAndDrops) {
  run_as_internal_user();  // the drops check the DROP right
  create_synonym(1, 1, 1, 9101, "S", 2, "T2", false);
  create_synonym(1, 1, 1, 9102, "S", 1, "T1", true);
  create_synonym(1, 1, 1, 9103, "P", 1, "T1", true);
  EXPECT_EQ(cells::raised([] { create_synonym(1, 1, 1, 9104, "S", 1, "T1", false); }), err::SYNO_EXIST);
  EXPECT_EQ(cells::raised([] { create_synonym(1, 1, 1, 9105, "T1", 2, "T2", false); }), err::OBJ_EXIST);

  struct Case {
    int32_t schema;
    const char* name;
    int32_t obj;  // 0: nothing found
  } cases[] = {{1, "S", 9002}, {2, "S", 9001}, {2, "P", 9001}, {1, "NONE", 0}};
  for (const Case& c : cases) EXPECT_EQ(get_obj_info(1, c.schema, c.name).obj_id, c.obj) << c.schema << c.name;

  // Dropping the private one uncovers the public one.
  drop_synonym(1, 1, "S", false);
  EXPECT_EQ(get_obj_info(1, 1, "S").obj_id, 9001);
  EXPECT_EQ(cells::raised([] { drop_synonym(1, 1, "S", false); }), err::SYNO_NO_EXIST);

  // Both public synonyms name T1: they go with it.
  drop_table(1, "T1", 2);
  for (const char* n : {"S", "P"}) {
    int32_t ts = 0;
    EXPECT_EQ(get_synonym(1, 1, n, ts), nullptr) << n;
  }
}

}  // namespace

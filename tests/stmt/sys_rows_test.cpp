// The catalog's system rows go through the row layer: written, found through
// the catalog scan, rewritten and deleted, with long CLOB texts kept in the
// table's LOB store and short ones in the row.
#include <string>

#include "catalog/cata_scan.h"
#include "catalog/row_layer_hooks.h"
#include "server/mem.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "types/qvvar.h"

namespace {

class SysRowsTest : public SysTablesDbTest {
 protected:
  static Table* procs() { return sys_tables[kSysProcedures]; }
  static void add_proc(int32_t id, const char* name, const std::string& text) {
    Record* r = new_cata_record(procs());
    set_field_i4(r, procs(), "DB_ID", 1);
    set_field_i4(r, procs(), "PROC_ID", id);
    set_field_str(r, procs(), "PROC_NAME", name);
    set_field_clob(r, procs(), "DEFINE", text.c_str());
    g_row_layer.insert_table_row(procs(), r, 0);
    mc_free(r);
  }
  // The DEFINE texts of the procedures named name ("" for none found).
  static std::string define_of(const char* name) {
    QVVar v{};
    var_write(&v, name, static_cast<uint32_t>(strlen(name)));
    CScanRef s(new_cscan(1, procs(), "PROC_NAME", &v, false));
    std::string out;
    if (s->begin())
      while (s->next()) out += get_field_clob(s.get(), "DEFINE");
    var_release(&v);
    return out;
  }
};

TEST_F(SysRowsTest, SystemRowsAreWrittenRewrittenAndDeletedThroughTheRowLayer) {
  std::string long_text(3000, 'L'), short_text(100, 's');
  add_proc(1, "P_LONG", long_text);
  add_proc(2, "P_SHORT", short_text);
  EXPECT_EQ(define_of("P_LONG"), long_text);
  EXPECT_EQ(define_of("P_SHORT"), short_text);

  std::string rewritten(1500, 'z');
  {
    QVVar v{};
    var_write(&v, "P_LONG", 6);
    CScanRef s(new_cscan(1, procs(), "PROC_NAME", &v, true));
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    Record* r = new_cata_record(procs());
    set_field_clob(r, procs(), "DEFINE", rewritten.c_str());
    s->update(r);
    mc_free(r);
    var_release(&v);
  }
  EXPECT_EQ(define_of("P_LONG"), rewritten);
  EXPECT_EQ(define_of("P_SHORT"), short_text);

  {
    QVVar v{};
    var_write(&v, "P_SHORT", 7);
    CScanRef s(new_cscan(1, procs(), "PROC_NAME", &v, true));
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    s->remove();
    var_release(&v);
  }
  EXPECT_EQ(define_of("P_SHORT"), "");
  EXPECT_EQ(define_of("P_LONG"), rewritten);
}

}  // namespace

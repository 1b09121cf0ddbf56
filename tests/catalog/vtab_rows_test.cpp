// Every system virtual table's rows against its definition: a scan of each
// id (the node-local tables and their cluster-wide twins) must give rows of
// the defined column count whose fixed-width cells have their type's
// length. Catches a rows maker that drifts from the table definition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/cata_systable.h"
#include "exec/vt_scan.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "trans/lock_views.h"

namespace {

// Bytes of a present cell of a fixed-width type; -1 for a varying one.
int fixed_width(const char* type_name) {
  static const struct {
    const char* name;
    int width;
  } kWidths[] = {{"BOOLEAN", 1}, {"TINYINT", 1}, {"SMALLINT", 2}, {"INTEGER", 4}, {"BIGINT", 8}, {"DATETIME", 8}};
  for (const auto& w : kWidths)
    if (strcmp(w.name, type_name) == 0) return w.width;
  return -1;
}

// The log tables are files on each node, scanned by the file scans.
bool file_backed(int32_t id) { return (id >= 131 && id <= 133) || (id >= 164 && id <= 166); }

class VtabRows : public SysTablesDbTest {};

TEST_F(VtabRows, EveryTableMatchesItsDefinition) {
  int tables = 0;
  for (const SysTableDef& def : sys_tab_defs) {
    int32_t id = def.table_id;
    if (id < VTAB_FIRST_ID) continue;
    SCOPED_TRACE(def.name);
    tables++;
    if (file_backed(id)) {
      EXPECT_EQ(vtab_maker(id), nullptr) << "a log table is read from its file";
      continue;
    }
    ASSERT_NE(vtab_maker(id), nullptr) << "no rows maker";
    LinkMem mem;
    init_link_mem(&mem, false, nullptr);
    XVector<SRow*> rows;
    make_vtab_rows(&mem.head, id, rows);
    for (int r = 0; r < rows.count; r++) {
      SRow* row = rows[r];
      ASSERT_EQ(srow_col_num(row), def.field_num) << "row " << r;
      for (int c = 0; c < def.field_num; c++) {
        if (srow_is_null(row, c)) continue;
        int width = fixed_width(def.fields[c].type_name);
        if (width < 0) continue;
        int len = 0;
        srow_col(row, c, len);
        EXPECT_EQ(len, width) << "row " << r << " column " << def.fields[c].name << " " << def.fields[c].type_name;
      }
    }
    rows.clear();
    mem.head.clear(&mem.head);
  }
  EXPECT_EQ(tables, (VTAB_LAST_ID - VTAB_FIRST_ID + 1) + (VTAB_ALL_LAST_ID - VTAB_ALL_FIRST_ID + 1));
}

// Mode lists of the lock views: S, X, IS, IX, SIX order, no trailing comma.
TEST(LockModeList, ModesInFixedOrder) {
  const struct {
    uint32_t mask;
    const char* text;
  } kCases[] = {
      {0, ""},
      {1u << LOCK_S, "S"},
      {1u << LOCK_IX | 1u << LOCK_S, "S,IX"},
      {1u << LOCK_SIX, "SIX"},
      {1u << LOCK_S | 1u << LOCK_X | 1u << LOCK_IS | 1u << LOCK_IX | 1u << LOCK_SIX, "S,X,IS,IX,SIX"},
      {1u << 0, ""},  // bit 0 is no mode
  };
  for (const auto& c : kCases) {
    char out[32];
    lock_mode_list(c.mask, out);
    EXPECT_STREQ(out, c.text) << "mask " << c.mask;
  }
}

}  // namespace

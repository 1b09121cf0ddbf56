// A single-node database with the system tables opened, each test inside
// one command; the stores are closed and the case rule restored afterwards.
#pragma once

#include "catalog/cata_cache.h"
#include "catalog/cata_systable.h"
#include "server/config.h"
#include "server/list.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "trans/command.h"

class SysTablesDbTest : public GstoreDbTest {
 protected:
  SysTablesDbTest() : GstoreDbTest(8) {}
  void SetUp() override {
    cattest::start_catalog();
    GstoreDbTest::SetUp();
    if (HasFatalFailure()) return;
    open_system_tables();
    checkpoint();  // the store set-up fills the small test log
    begin_command(false);
  }
  void TearDown() override {
    end_command();
    for (Table*& t : sys_tables) {
      if (!t) continue;
      for (List* l = t->indexes; l; l = lnext(l)) close_btidx(static_cast<Index*>(lfirst(l)));
      // The next test opens them anew: a name look-up must not find these.
      if (cache_get_obj(SYS_DB_ID, t->obj_id) == t) cache_remove_obj(SYS_DB_ID, t->obj_id);
      t = nullptr;
    }
    clear_gstore_mgr();
    g_cata_caps = true;
    HeapDbTest::TearDown();
  }
};

/*
 * Brings up the catalog's process-wide state for tests. Each starter does its work in the
 * initializer of a function-local static, so later calls do nothing and concurrent first calls
 * wait for it.
 */
#include "tests/catalog/cata_fixture.h"

#include "catalog/cata_aggr.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "tests/support/runtime.h"
#include "trans/glock_centre.h"
#include "types/conv_table.h"

namespace cattest {

void start_type_tables() {
  // If a step throws, the static stays uninitialized and the next call repeats them.
  static bool done = [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    return true;
  }();
  (void)done;
}

void start_catalog() {
  static bool done = [] {
    qvtest::start_lock_runtime();
    init_catalog_cache(8192);
    start_type_tables();
    return true;
  }();
  (void)done;
}

void start_glock_centre() {
  static bool done = [] {
    init_glock_mgr(64);
    return true;
  }();
  (void)done;
}

}  // namespace cattest

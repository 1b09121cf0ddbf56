/*
 * Runs the five set-up calls inside a function-local static's initialiser, so the first call does
 * the work and later ones return.
 */
#include "tests/exec/scan_env.h"

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "trans/glock_centre.h"
#include "types/conv_table.h"

namespace qvtest {

void init_scan_env() {
  static bool done = [] {
    init_catalog_cache(8192);
    init_glock_mgr(64);
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    return true;
  }();
  (void)done;
}

}  // namespace qvtest

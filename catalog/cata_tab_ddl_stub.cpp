// Stand-in for the module of statistics: it keeps no rows yet, so a
// dropped table leaves nothing behind.
#include "catalog/cata_tab_ddl.h"

void unreg_statis(int32_t, int32_t) {}

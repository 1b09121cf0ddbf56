// Temporary tablet mirroring until replication lands: a single node has no
// copies to post changes to.
#include "storage/btree.h"

__attribute__((weak)) void sync_btlet_init(Store*) {}
__attribute__((weak)) void sync_btlet_insert(Store*, int16_t, int16_t, const BtLRow*, int) {}
__attribute__((weak)) void sync_btlet_split_insert(Store*, const VStack&, int16_t, int16_t, const BtLRow*, int, int) {}
__attribute__((weak)) void sync_btlet_delete(Store*, int16_t, int16_t) {}

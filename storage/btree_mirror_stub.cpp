// B-tree tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/btree.h"

__attribute__((weak)) void sync_btlet_init(Store* s) { sync_unmirrored(s, SC_BTLET_INIT); }
__attribute__((weak)) void sync_btlet_insert(Store* s, int16_t, int16_t, const BtLRow*, int) { sync_unmirrored(s, SC_BTLET_INSERT); }
__attribute__((weak)) void sync_btlet_split_insert(Store* s, const VStack&, int16_t, int16_t, const BtLRow*, int, int) { sync_unmirrored(s, SC_BTLET_SPLIT_INSERT); }
__attribute__((weak)) void sync_btlet_delete(Store* s, int16_t, int16_t) { sync_unmirrored(s, SC_BTLET_DELETE); }

// Full-text tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/ftlet.h"

__attribute__((weak)) void sync_ftlet_init(Store* s) { sync_unmirrored(s, SC_FTLET_INIT); }
__attribute__((weak)) void sync_ftlet_insert_row(Store* s, int16_t, int16_t, const uint8_t*, int) { sync_unmirrored(s, SC_FTLET_INSERT_ROW); }
__attribute__((weak)) void sync_ftlet_append_item(Store* s, int16_t, int16_t, int16_t, int64_t, int) { sync_unmirrored(s, SC_FTLET_APPEND_ITEM); }
__attribute__((weak)) void sync_ftlet_insert_item(Store* s, int16_t, int16_t, int16_t, int64_t, int) { sync_unmirrored(s, SC_FTLET_INSERT_ITEM); }
__attribute__((weak)) void sync_ftlet_split_insert(Store* s, const VStack&, int16_t, int16_t, const uint8_t*, int) { sync_unmirrored(s, SC_FTLET_SPLIT_INSERT); }
__attribute__((weak)) void sync_ftlet_delete_item(Store* s, int16_t, int16_t, int16_t) { sync_unmirrored(s, SC_FTLET_DELETE_ITEM); }

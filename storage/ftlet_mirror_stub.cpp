// Full-text tablet mirroring until replication lands: a single node has no
// copies to post changes to.
#include "storage/ftlet.h"

__attribute__((weak)) void sync_ftlet_init(Store*) {}
__attribute__((weak)) void sync_ftlet_insert_row(Store*, int16_t, int16_t, const uint8_t*, int) {}
__attribute__((weak)) void sync_ftlet_append_item(Store*, int16_t, int16_t, int16_t, int64_t, int) {}
__attribute__((weak)) void sync_ftlet_insert_item(Store*, int16_t, int16_t, int16_t, int64_t, int) {}
__attribute__((weak)) void sync_ftlet_split_insert(Store*, const VStack&, int16_t, int16_t, const uint8_t*, int) {}
__attribute__((weak)) void sync_ftlet_delete_item(Store*, int16_t, int16_t, int16_t) {}

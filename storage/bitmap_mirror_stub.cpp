// Bitmap tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/bitmap.h"

__attribute__((weak)) void sync_bmplet_init(Store* s) { sync_unmirrored(s, SC_BMPLET_INIT); }
__attribute__((weak)) void sync_bmplet_insert(Store* s, int16_t, int16_t, const BmpLRow*, int) { sync_unmirrored(s, SC_BMPLET_INSERT); }
__attribute__((weak)) void sync_bmplet_split_insert(Store* s, const VStack&, int16_t, int16_t, const BmpLRow*, int,
                                                    int) { sync_unmirrored(s, SC_BMPLET_SPLIT_INSERT); }
__attribute__((weak)) void sync_bmplet_set_bit(Store* s, int16_t, int16_t, int) { sync_unmirrored(s, SC_BMPLET_SET_BIT); }
__attribute__((weak)) void sync_bmplet_clr_bit(Store* s, int16_t, int16_t, int) { sync_unmirrored(s, SC_BMPLET_CLR_BIT); }

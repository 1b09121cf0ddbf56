// Bitmap tablet mirroring until replication lands: a single node has no
// copies to post changes to.
#include "storage/bitmap.h"

__attribute__((weak)) void sync_bmplet_init(Store*) {}
__attribute__((weak)) void sync_bmplet_insert(Store*, int16_t, int16_t, const BmpLRow*, int) {}
__attribute__((weak)) void sync_bmplet_split_insert(Store*, const VStack&, int16_t, int16_t, const BmpLRow*, int,
                                                    int) {}
__attribute__((weak)) void sync_bmplet_set_bit(Store*, int16_t, int16_t, int) {}
__attribute__((weak)) void sync_bmplet_clr_bit(Store*, int16_t, int16_t, int) {}

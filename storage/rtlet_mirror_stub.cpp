// R-tree tablet mirroring until replication lands: a single node has no
// copies to post changes to, and so never applies a copy's change.
#include "storage/rtlet.h"

__attribute__((weak)) void sync_rt_init(Store*, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void sync_rt_set_bound(Store*, int16_t, int16_t, const Rect*, uint64_t) {}
__attribute__((weak)) void sync_rt_insert(Store*, int16_t, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void sync_rt_split(Store*, const VStack*, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void sync_rt_del(Store*, int16_t, int16_t, uint64_t) {}
__attribute__((weak)) void on_sync_rt_init(uint32_t, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_set_bound(uint32_t, int16_t, int16_t, const Rect*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_split(uint32_t, VStack*, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_insert(uint32_t, int16_t, int16_t, const RtLRow*, uint64_t) {}

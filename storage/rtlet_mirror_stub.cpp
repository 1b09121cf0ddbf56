// R-tree tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/rtlet.h"

__attribute__((weak)) void sync_rt_init(Store* s, int16_t, const RtLRow*, uint64_t) { sync_unmirrored(s, SC_RT_INIT); }
__attribute__((weak)) void sync_rt_set_bound(Store* s, int16_t, int16_t, const Rect*, uint64_t) { sync_unmirrored(s, SC_RT_SET_BOUND); }
__attribute__((weak)) void sync_rt_insert(Store* s, int16_t, int16_t, const RtLRow*, uint64_t) { sync_unmirrored(s, SC_RT_INSERT); }
__attribute__((weak)) void sync_rt_split(Store* s, const VStack*, int16_t, const RtLRow*, uint64_t) { sync_unmirrored(s, SC_RT_SPLIT); }
__attribute__((weak)) void sync_rt_del(Store* s, int16_t, int16_t, uint64_t) { sync_unmirrored(s, SC_RT_INSERT); }
__attribute__((weak)) void on_sync_rt_init(uint32_t, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_set_bound(uint32_t, int16_t, int16_t, const Rect*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_split(uint32_t, VStack*, int16_t, const RtLRow*, uint64_t) {}
__attribute__((weak)) void on_sync_rt_insert(uint32_t, int16_t, int16_t, const RtLRow*, uint64_t) {}

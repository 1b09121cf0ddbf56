// Index-organised tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/iot.h"

__attribute__((weak)) void sync_iot_init(Store* s, int16_t) { sync_unmirrored(s, SC_IOT_INIT); }
__attribute__((weak)) void sync_iot_import(Store* s, int16_t, int16_t, const BRow*, int) { sync_unmirrored(s, SC_IOT_IMPORT); }
__attribute__((weak)) void sync_iot_insert(Store* s, int16_t, int16_t, const BRow*, int, int) { sync_unmirrored(s, SC_IOT_INSERT); }
__attribute__((weak)) void sync_iot_update(Store* s, int16_t, int16_t, const BRow*, int, int) { sync_unmirrored(s, SC_IOT_UPDATE); }
__attribute__((weak)) void sync_iot_delete(Store* s, int16_t, int16_t, int) { sync_unmirrored(s, SC_IOT_DELETE); }
__attribute__((weak)) void sync_iot_split_insert(Store* s, const VStack&, int16_t, int16_t, const BRow*, int, int, int) { sync_unmirrored(s, SC_IOT_SPLIT_INSERT); }
__attribute__((weak)) void sync_iot_split_import(Store* s, const VStack&, int16_t, int16_t, const BRow*, int, int) { sync_unmirrored(s, SC_IOT_SPLIT_IMPORT); }

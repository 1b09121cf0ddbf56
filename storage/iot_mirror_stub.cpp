// Index-organised tablet mirroring until replication lands: a single node
// has no copies to post changes to.
#include "storage/iot.h"

__attribute__((weak)) void sync_iot_init(Store*, int16_t) {}
__attribute__((weak)) void sync_iot_import(Store*, int16_t, int16_t, const BRow*, int) {}
__attribute__((weak)) void sync_iot_insert(Store*, int16_t, int16_t, const BRow*, int, int) {}
__attribute__((weak)) void sync_iot_update(Store*, int16_t, int16_t, const BRow*, int, int) {}
__attribute__((weak)) void sync_iot_delete(Store*, int16_t, int16_t, int) {}
__attribute__((weak)) void sync_iot_split_insert(Store*, const VStack&, int16_t, int16_t, const BRow*, int, int, int) {}
__attribute__((weak)) void sync_iot_split_import(Store*, const VStack&, int16_t, int16_t, const BRow*, int, int) {}

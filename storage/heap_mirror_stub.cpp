// Temporary page mirroring until replication lands: a single node has no
// copies to post changes to.
#include "storage/heap_deps.h"

__attribute__((weak)) void sync_heap_insert(Store*, short, short, const void*, int, int, bool) {}
__attribute__((weak)) void sync_heap_insert_ov(Store*, short, short, const void*, int, bool) {}
__attribute__((weak)) void sync_heap_replace(Store*, short, short, const void*, int, int) {}
__attribute__((weak)) void sync_heap_update(Store*, short, short, const Record*, int) {}
__attribute__((weak)) void sync_heap_delete(Store*, short, short, int) {}
__attribute__((weak)) void sync_set_seq_val(Store*, short, short, int64_t) {}
__attribute__((weak)) void sync_heap_import(Store*, short, short, Row*, int, int) {}
__attribute__((weak)) void sync_heap_import_ov(Store*, short, short, char*, int, int) {}

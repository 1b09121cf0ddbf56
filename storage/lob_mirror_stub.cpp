// Large-object tablet mirroring until its copies can repeat the changes: a change
// on a store with a usable replica turns that replica invalid.
#include "storage/dsync.h"
#include "storage/lob_tablet.h"

__attribute__((weak)) void sync_lob_alloc_info(Store* s, int, int, uint8_t) { sync_unmirrored(s, SC_LOB_ALLOC_INFO); }
__attribute__((weak)) void sync_loblet_init_meta(Store* s, uint64_t) { sync_unmirrored(s, SC_LOBLET_INIT_META); }
__attribute__((weak)) void sync_loblet_save_lob_ctl(Store* s, const LobCtl*, int) { sync_unmirrored(s, SC_LOBLET_SAVE_LOB_CTL); }
__attribute__((weak)) void sync_set_lob_idx(Store* s, uint64_t, int, const uint64_t*, int) { sync_unmirrored(s, SC_SET_LOB_IDX); }
__attribute__((weak)) void sync_write_lob_data(Store* s, uint64_t, const char*, int, int, bool) { sync_unmirrored(s, SC_WRITE_LOB_DATA); }

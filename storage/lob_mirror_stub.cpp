// Stand-ins for the mirror calls of the large-object tablets until page
// mirroring lands: a single node has no copies, so nothing is sent.
#include "storage/lob_tablet.h"

__attribute__((weak)) void sync_lob_alloc_info(Store*, int, int, uint8_t) {}
__attribute__((weak)) void sync_loblet_init_meta(Store*, uint64_t) {}
__attribute__((weak)) void sync_loblet_save_lob_ctl(Store*, const LobCtl*, int) {}
__attribute__((weak)) void sync_set_lob_idx(Store*, uint64_t, int, const uint64_t*, int) {}
__attribute__((weak)) void sync_write_lob_data(Store*, uint64_t, const char*, int, int, bool) {}

// Stand-in for the large-object store until the storage layer provides it:
// no stored large object can exist yet, so opening or reading one is refused
// with "not supported" rather than answered with made-up content.
#include "server/error.h"
#include "server/err_no.h"
#include "types/lob_store.h"

void open_lob(LobCtl&, int64_t, bool) { qv_raise(ERR_ERROR, err::NO_SUPPORT); }

void read_lob(LobCtl&, uint32_t, char*, int) { qv_raise(ERR_ERROR, err::NO_SUPPORT); }

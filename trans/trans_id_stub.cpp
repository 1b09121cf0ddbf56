// Temporary stand-in for the control file's transaction-id counter, so that
// transactions run before the storage layer lands. The control-file code
// replaces it with accessors of its header (byte 32).
#include "trans/trans_deps.h"

namespace {
int64_t next_trans_id = 1;  // a new control file starts the counter at 1
}

__attribute__((weak)) int64_t get_trans_id_base() { return next_trans_id; }
__attribute__((weak)) void save_trans_id_base(int64_t next) { next_trans_id = next; }

// The tables through which storage reaches the layers above it; each is
// filled by its owner's register function before start-up.
#include "storage/runtime_hooks.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

CatalogHooks g_catalog_hooks;
WalHooks g_wal;
std::atomic<int32_t> xlog_barriar{0};
std::atomic<int64_t> xlog_barrier_sleeps{0};
TransHooks g_trans_hooks;
uint8_t act_trans_masks[TRANS_MASK_BYTES];

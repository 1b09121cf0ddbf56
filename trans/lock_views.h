// Rows of the local lock views: one per lock item (SYS_LOCKS), per owner
// record (SYS_LOWNERS) and per waiting thread in queue order (SYS_LWAITERS),
// allocated in ctx. Each bucket is read under its stripe mutex, so rows of
// different buckets are taken at different moments. No cell is ever NULL.
#pragma once

#include "server/xvector.h"

struct MemCtx;
struct SRow;

void sys_locks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_lowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_lwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// "S,X,IS,IX,SIX" order of the modes whose bit (1 << mode) is set in mask,
// joined by commas; "" for none. out holds at least 16 bytes.
void lock_mode_list(uint32_t mask, char* out);

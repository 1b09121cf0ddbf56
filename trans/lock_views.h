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
// Rows of the lock centre's views, read under its one mutex: one per centre
// item (SYS_GLOCKS: LOCK_TYPE, LOCK_ID, REF), per node granted modes of an
// item (SYS_GOWNERS: ..., OWNER_NID, OWN_LKS) and per queued node request
// (SYS_GWAITERS: ..., WAIT_NID, WAIT_LKS). Empty on a node that serves no
// centre.
void sys_glocks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_gowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_gwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_TRANS: one row per active transaction, oldest first: NODEID, TRANID,
// START_T (microseconds), RSTUBS (the participant nodes "1,2,3"), IS_PROXY,
// R_NODE, R_TRANSID, WANT_SYNC, DONE_SYNC, DONE_DEL_IDX, MODIFY_COUNT,
// CURR_CID.
void sys_trans_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// "S,X,IS,IX,SIX" order of the modes whose bit (1 << mode) is set in mask,
// joined by commas; "" for none. out holds at least 16 bytes.
void lock_mode_list(uint32_t mask, char* out);

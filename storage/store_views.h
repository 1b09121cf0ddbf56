// Rows of the storage system views: global stores (as their serving master
// holds them, as this node caches them, the free lists of the groups) and
// local stores (in use, and the free, dropped and delayed-drop lists). Each
// builder appends one SRow per store to rows, allocated in ctx; none raises
// except for memory.
#pragma once

#include "server/xvector.h"

struct MemCtx;
struct SRow;

// SYS_GSTORES: every record in use of the groups this node serves (on a
// single node every group); a group served elsewhere gives no row here.
void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_LGSTORES: every record in use that this node has cached.
void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_FREE_GSTORES: the free list of each group whose system space is open
// here, in list order (DB_ID and OBJ_ID NULL).
void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_STORES: every local store record that belongs to a global store.
void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_FREE_STORES (at most 100000 rows), SYS_DROPED_STORES,
// SYS_DELAY_STORES: the lists headed by records 2, 1 and 0, in list order,
// read under the system space's mutex.
void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_droped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

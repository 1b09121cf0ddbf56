// Rows of the tablespace and datafile views: one SRow per open space of this
// node and one per datafile of each, allocated in ctx. Read under
// space_cata_lock and each space's mutex; none raises except for memory.
#pragma once

#include "server/xvector.h"

struct MemCtx;
struct SRow;

// SYS_TABLESPACES: spaces in id order with kind name, chunk counts.
void sys_spaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_DATAFILES: files in chain order per space (FILE_NO from 1), sizes in
// MB; a maximum below 1 MB (unlimited is -1) is shown as stored.
void sys_dfile_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

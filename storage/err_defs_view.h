// Rows of the system view SYS_ERR_DEFS over the error table: one serialised
// row (SRow) per table row, in table order, with the columns ERR_NO INTEGER
// (internal number), ERR_CODE INTEGER (external code), ERR_NAME VARCHAR(32)
// (symbolic name) and ERR_STR VARCHAR (message format). The catalog that
// registers the view reads the rows through the SRow readers of row_image.h.
#pragma once

#include "server/xvector.h"

struct MemCtx;
struct SRow;

// Appends one row per error-table row to `rows`. Every cell is present: an
// unnamed row gives an empty ERR_NAME, row 0 an empty ERR_STR. Name and
// message are converted from UTF-8 to the calling thread's character set
// (Thd::cset, UTF-8 when it has none).
// Memory: each row is a block of `ctx`; the vector grows in curr_mem();
// converted texts are temporary blocks of curr_mem(), freed before return.
// Takes no lock (the table is constant). Raises 64 (level 9) when memory runs
// out; rows appended before that stay valid.
void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// Rows of the system-state views this layer assembles: the variables, the
// character sets, the control-file counters, memory and buffer figures, the
// run-time counters and the named monitors. Each appends its rows to rows,
// allocated in ctx; the counters are read without locks, so a row is a
// momentary picture. None raises except for memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/xvector.h"

struct MemCtx;
struct SRow;

// SYS_VARS: one row per sys_var_tab row in table order, then one per
// qova.ini parameter (IS_GLOBAL true, ACCESS "R/W").
void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CHARSETS: one row per registry slot up to the first empty one.
void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CTL_VARS: one row of the control header; an unset (-1) redo position
// and the file numbers derived from it show 0.
void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CLUSTERS: one row per defined node of the node table, gate 0's
// address and port.
void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_MEM_STATUS: one row, buffer figures summed over the groups and the
// system global area's pool figures.
void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_RUN_INFO: one row of 28 counters, CURR_T in microseconds.
void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_MONITORS: the 43 named counters, values as decimal text.
// Change-capture counters of this node's log server, shown by SYS_MONITORS:
// transactions held (ALL_MODI_NUM), controls handled (CMIT_MODI_NUM),
// rollbacks and undos handled (UNDO_MODI_NUM); and the changes no usable
// log server took or whose large object was captured as NULL.
struct ModiMonitor {
  std::atomic<int64_t> trans_num{0};
  std::atomic<int64_t> ctl_num{0};
  std::atomic<int64_t> undo_num{0};
  std::atomic<int64_t> unsent_num{0};
  std::atomic<int64_t> lob_null_num{0};
};
extern ModiMonitor modi_monitor;
void sys_monitor_maker(MemCtx* ctx, XVector<SRow*>& rows);

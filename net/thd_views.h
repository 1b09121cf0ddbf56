// Rows of the thread views of this node, read from the published fields of
// every Thd under thd_que_lock.
//
// SYS_THD_STATUS, one row per thread, oldest linked first:
//   NODEID INTEGER, ID INTEGER (kernel thread id), TYPE INTEGER, STATE
//   INTEGER, CURR_TID BIGINT (0 without a transaction), WAIT_TYPE INTEGER
//   (top 4 bits of wait_obj), WAIT_OBJ BIGINT (its low 60 bits), DATABASE
//   INTEGER, USER_NAME VARCHAR(128) (the session's user for a task worker
//   serving one, else one blank), LOOP_NUM BIGINT, MEM_SIZE BIGINT.
// SYS_THD_SESSION, one row per task worker serving a session with a
//   statement text: NODEID INTEGER, THD_ID INTEGER, STATE INTEGER, CURR_TID
//   BIGINT, SESSION_ID INTEGER, DATABASE INTEGER, USER_NAME VARCHAR(128),
//   VISIT_T DATETIME (microseconds), SQL VARCHAR. Other sessions' statements
//   are shown to administrators only (NULL for others); the texts are the
//   published copies, their secrets masked.
// Neither may be called with net_mutex or thd_que_lock held.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct MemCtx;
struct SRow;

constexpr int32_t VTAB_THD_STATUS_ID = 106;
constexpr int32_t VTAB_THD_SESSION_ID = 135;

constexpr int SYS_THD_STATUS_COLS = 11;
constexpr int SYS_THD_SESSION_COLS = 9;

void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The SYS_THD_STATUS rows with an empty USER_NAME where the view has a blank
// (SHOW THD_STATUS).
void thd_status_rows_for_report(MemCtx* ctx, XVector<SRow*>& rows);
// The SYS_THD_SESSION rows without the calling thread's own (SHOW
// SESSION_CMDSTR never lists itself).
void thd_session_rows_but_self(MemCtx* ctx, XVector<SRow*>& rows);

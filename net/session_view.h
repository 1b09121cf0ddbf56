// Rows of the system virtual tables over this node's sessions and ban list.
// The virtual-table scan calls a maker with a memory context and a vector of
// serialised rows; the maker appends one row per item. Each maker holds the
// owner's mutex (net_mutex, the ban list's) for its whole walk, so it must
// not be called with net_mutex held.
//
// SYS_SESSIONS, one row per session of the ring, in ring order:
//   NODEID INTEGER, SESSION_ID INTEGER, USER_ID INTEGER, IP VARCHAR(128),
//   USER_NAME VARCHAR(128), DB_ID INTEGER, DB_NAME VARCHAR(128) (empty when
//   the database is unknown), START_T DATETIME, VISIT_T DATETIME,
//   STATUS INTEGER (state + 10 when alive + 100 when logged in),
//   CURR_TID BIGINT (NULL without an active transaction), CURR_CID INTEGER,
//   AUTO_COMMIT BOOLEAN, ISO_LEVEL INTEGER, TRANS_START_T DATETIME (NULL
//   without an active transaction), CMD_START_T DATETIME (NULL outside a
//   command), CURSOR_NUM INTEGER, MEM_SIZE BIGINT, SQL VARCHAR (the prepared
//   statements; NULL while the session has none).
// SYS_FORBIDDEN_IPS, one row per ban-list entry, bucket by bucket:
//   NODEID INTEGER, FORBIDDEN_IP VARCHAR(128), CURR_FAILED_CNT INTEGER,
//   MAX_FAILED_CNT INTEGER, CURR_T DATETIME, LAST_T DATETIME,
//   FORBIDDEN_TIME INTEGER, IS_FORBIDDEN BOOLEAN.
// Times are seconds of the server clock times 1,000,000. Rows are blocks of
// `ctx`; the vector grows in the current context. Raises 64 when memory runs
// out; rows appended before stay valid.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct MemCtx;
struct SRow;

// Virtual-table ids of the two tables on this node.
constexpr int32_t VTAB_SESSIONS_ID = 105;
constexpr int32_t VTAB_FORBIDDEN_IPS_ID = 138;

constexpr int SYS_SESSIONS_COLS = 19;
constexpr int SYS_FORBIDDEN_IPS_COLS = 8;

void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

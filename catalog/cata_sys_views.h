// The built-in system views: 104 CREATE VIEW texts over the system tables,
// compiled at every start into view objects of the system database (schema
// 1, owner 1) that live in the catalog cache, and the rows of the virtual
// table SYS_SYSTEM_VIEWS listing their texts.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct MemCtx;
struct SRow;

struct SysViewDef {
  const char* name;
  const char* sql;
};

constexpr int SYS_VIEW_NUM = 104;
extern const SysViewDef sys_view_defs[SYS_VIEW_NUM];

// The id of the view at position pos: 500 + pos, plus 16 for "SSO_", 23
// for "AUDIT_", 100 for any name not beginning with "DBA_" either.
int32_t sys_view_id(int pos, const char* name);

// Compiles and caches every system view; a text that does not compile
// raises its error (start-up stops: the texts are constant). Prints "Open
// all system views..." and "ok".
void open_system_views();

// One row per definition in the column layout of SYS_VIEWS: VIEW_ID the
// position, the name, schema and user 1, the text, option 0, the current
// time and VALID; the other columns NULL.
void sys_views_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// System variables: the table of named variables, and SET and SHOW of them
// for the calling session. A name outside the table is a qova.ini parameter.
// Session variables change only the calling session; node settings change
// this node (on a single node nothing is sent to other nodes).
#pragma once

#include <cstdint>

struct Session;

using VarToken = int32_t;
enum : uint32_t { VAR_GLOBAL = 1u << 0, VAR_READ_ONLY = 1u << 8 };

struct SysVar {
  const char* name;  // upper case
  VarToken token;
  uint32_t flags;
  const char* descr;
};
extern const SysVar sys_var_tab[];
extern const int sys_var_num;  // 52

// Token of the row named `name` (ASCII case ignored), 0 when none.
VarToken get_var_token(const char* name);
// TRUE/ON and FALSE/OFF (any case); raises 559 otherwise.
bool safe_atob(const char* text);

// Node settings of this layer.
extern bool g_sys_maint_mode;
extern bool g_debug_print;
extern int32_t msg_timeout;
extern int32_t max_send_depth;
extern char xdbug_cmd[32];
extern Session* g_dbg_dbc;  // guarded by net_mutex

// SET name = value for the session; raises on every failure. The value may
// be upper-cased in place. Node settings and qova.ini parameters need the
// administrator right (168 otherwise); session variables are free.
void set_variable(Session* conn, const char* name, char* value);
// SHOW name: one named value sent to the session; raises 68 for an unknown
// name.
void show_variable(Session* conn, const char* name);

/*
 * Defines the hook pointers through which shared code reaches the session, procedural and debugger
 * layers; each starts null, so test it before calling.
 */
#include "server/dbc.h"

void (*g_ddl_command_log)(DBC* conn, const char* text, int length) = nullptr;
void (*g_end_user_sessions)(int32_t db, int32_t user) = nullptr;
void (*g_rename_user_sessions)(int32_t db, int32_t user, const char* name) = nullptr;
void (*g_set_user_label_sessions)(int32_t db, int32_t user, int64_t label) = nullptr;
void (*g_forget_pack_insts)(DBC* conn) = nullptr;
void (*g_trace_detach)(DBC* conn) = nullptr;
void (*g_forget_dyn_stmts)(DBC* conn) = nullptr;

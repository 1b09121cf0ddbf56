#include "server/dbc.h"

void (*g_ddl_command_log)(DBC* conn, const char* text, int length) = nullptr;

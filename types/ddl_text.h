// The DDL text of a catalog object for GET_DDL(kind, name): the statement
// layer fills g_ddl_text when it registers. Kind and name come as UTF-8;
// the answer is UTF-8 in the current memory context, or null when the kind
// gives no text or there is no such object. It raises 168 when the caller
// may not see the object. Until registered it answers null.
#pragma once

struct DdlTextHooks {
  char* (*get_ddl)(const char* kind, const char* name);
};
extern DdlTextHooks g_ddl_text;

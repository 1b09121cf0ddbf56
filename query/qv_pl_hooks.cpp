/*
 * Forwards each question to the hook registered in one shared table, and gives the negative answer
 * itself when either the hook or the compiler pointer is null.
 */
#include "query/qv_pl_hooks.h"

// Constant-initialised to null pointers, so start-up registration cannot be overwritten by a later
// initialiser.
PlCompileHooks g_pl_compile_hooks{};

bool pl_get_var_dtype(void* compiler, const char* name, TType** type, int32_t* typmod) {
  // When a guard fails, type and typmod stay unwritten; test the result before reading them.
  return g_pl_compile_hooks.get_var_dtype && compiler && g_pl_compile_hooks.get_var_dtype(compiler, name, type, typmod);
}

bool pl_get_expr_dtype(void* compiler, Ident* id, TType** type, int32_t* typmod) {
  return g_pl_compile_hooks.get_expr_dtype && compiler && g_pl_compile_hooks.get_expr_dtype(compiler, id, type, typmod);
}

void pl_add_depend_item(void* compiler, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_kind, int32_t how) {
  if (g_pl_compile_hooks.add_depend_item && compiler)
    g_pl_compile_hooks.add_depend_item(compiler, schema, owner, obj_id, obj_kind, how);
}

void* pl_compiling_package(void* compiler) {
  // && binds tighter than ?:, so both tests guard the call.
  return g_pl_compile_hooks.compiling_package && compiler ? g_pl_compile_hooks.compiling_package(compiler) : nullptr;
}

void* pl_compiling_udt(void* compiler) {
  return g_pl_compile_hooks.compiling_udt && compiler ? g_pl_compile_hooks.compiling_udt(compiler) : nullptr;
}

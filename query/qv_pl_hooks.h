// What the analysis asks of the procedural compiler, which sits above this
// layer and registers its answers at start-up. While a hook is unset there is
// no compiler: no variable resolves, no dependency is recorded and no package
// or object type is being compiled.
#pragma once

#include <cstdint>

struct Ident;
struct TType;

struct PlCompileHooks {
  // The type of the variable the name denotes in the compiler's scope;
  // false when none.
  bool (*get_var_dtype)(void* compiler, const char* name, TType** type, int32_t* typmod);
  // The type of the whole identifier read in the compiler's scope (a record
  // field, for example); false when it does not resolve.
  bool (*get_expr_dtype)(void* compiler, Ident* id, TType** type, int32_t* typmod);
  // Records that the unit being compiled depends on an object.
  void (*add_depend_item)(void* compiler, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_kind,
                          int32_t how);
  // The package or object type whose body is being compiled, or null.
  void* (*compiling_package)(void* compiler);
  void* (*compiling_udt)(void* compiler);
};

extern PlCompileHooks g_pl_compile_hooks;

// The answers with "no compiler" for unset hooks.
bool pl_get_var_dtype(void* compiler, const char* name, TType** type, int32_t* typmod);
bool pl_get_expr_dtype(void* compiler, Ident* id, TType** type, int32_t* typmod);
void pl_add_depend_item(void* compiler, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_kind, int32_t how);
void* pl_compiling_package(void* compiler);
void* pl_compiling_udt(void* compiler);

// The interpreter of compiled procedural units (pl/procedure.h): one loop
// over the unit's instruction words (pl/compile/pl_opcodes.h), on the
// calling thread's value stack (Thd::value_stack, g_func_stack_size cells)
// and frame records (Thd::call_stack). Errors raised inside the loop are
// offered to the exception tables of the running frames, innermost first;
// an error no frame takes leaves the activation to its caller.
#pragma once

#include <cstdint>

struct Procedure;
struct QVVar;

// Rights argument of call_user_func: run under the unit's owner always
// (triggers, package initialisation), or as the unit's rights mode says.
enum : int32_t { PL_RUN_BY_MODE = 0, PL_RUN_AS_OWNER = 1 };

// Runs `unit` on the caller's thread. The caller pushes one cell per
// argument at Thd::value_top (a reference cell for OUT and IN OUT) and
// restores value_top afterwards; the unit's first ADJ_SP makes them its
// first slots. A function's value is moved into `result` when given.
// Rights: PL_RUN_AS_OWNER, PL_RUN_BY_MODE (owner unless the unit is AUTHID
// CURRENT_USER), anything else keeps the caller's identity.
// Raises 870 for a unit that is not valid, 168 when the running user lacks
// a privilege the unit needs, and every error its frames do not handle.
// On every exit the thread's user, schema, function flag, nesting mark,
// current-row pointers, frame level and stack top are those of the entry.
void call_user_func(Procedure* unit, QVVar* result, int32_t rights);

// Package variables (operands above 4095): the cell of variable `operand`
// of the session's instance of its package, opened and initialised on first
// use; null when the package cannot be opened (787). Filled by the package
// runtime; while null every package variable is 787.
extern QVVar* (*g_pl_package_var)(int32_t operand);

// Makes sure the session has its instance of a package before one of its
// members runs ("$INIT" runs there once). Filled by the package runtime.
struct PLPackage;
extern void (*g_pl_package_enter)(PLPackage* p);

// A package member an earlier build left out (no code), called by a unit
// compiled against that build: the member of the package's build as a
// call by name finds it now, held by the caller's links, when that one
// compiled it; null otherwise. Filled by the package runtime.
struct UnitLinks;
extern Procedure* (*g_pl_member_now)(Procedure* stale, UnitLinks* caller);
// A stored routine whose record has left the cache since the calling code
// was compiled (replaced, as by a CREATE OR REPLACE the routine ran
// itself): the routine's current build, held by the caller's links; null
// when the record is still the cached one or no build is usable. Filled by
// the routine catalog.
extern Procedure* (*g_pl_routine_now)(Procedure* stale, UnitLinks* caller);

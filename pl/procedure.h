// Procedure: a compiled routine or block as the procedural runtime runs it.
// It owns copies of the unit's code, constants, position and variable tables
// and access list, made in its memory context: the compiler's arrays live in
// the thread's context and die with it. Once made it is read-only and may
// be run by several sessions at once.
#pragma once

#include <cstdint>

#include "pl/compile/pl_compiler.h"

struct List;
struct MemCtx;
struct PLPackage;
struct ProcDef;
struct TType;

// A formal parameter as a call sees it. `type` is the descriptor the
// compiler resolved: a built-in one is global; a composite one is made in
// the compiling thread's context, so an owner that keeps the routine past
// the request must keep its own copy.
struct PlParam {
  const char* name;
  TType* type;
  int32_t typmod;
  int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
};

enum : int32_t { PL_LANG_PLSQL = 0, PL_LANG_TSQL = 1 };
enum : int32_t { PL_RIGHTS_DEFINER = 1, PL_RIGHTS_INVOKER = 2 };

struct Procedure {
  int32_t obj_id;
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  char* name;          // null for a block
  int32_t obj_kind;
  uint8_t valid;
  int32_t* code;
  int32_t code_len;    // words
  int32_t entry;       // ip of the routine's header word
  char* consts;
  int32_t const_len;
  int32_t language;    // PL_LANG_*
  TType* ret_type;     // null for a procedure
  int32_t ret_typmod;
  int32_t rights;      // PL_RIGHTS_*
  List* access;        // AuthChk* leaves and trees the unit needs
  int32_t pos_num;
  CodeSrcPos* pos;     // sorted by first ip
  int32_t var_num;
  PlVarInfo* vars;
  int32_t param_num;
  PlParam* params;
  PLPackage* package;  // null for a stand-alone routine
  List* plans;         // plans its statements cached
};

// Compiles `def` (parsed from `text`) into a Procedure allocated in `mem`.
// Raises 597 at level 3, with the compile errors queued in the thread for
// the reply, when any was queued; errors raised by the compiler pass on.
Procedure* make_procedure(MemCtx* mem, ProcDef* def, const char* text);

// Compiled packages. A package head (variables, cursors, types,
// exceptions, routine headings) and a body (private declarations, routine
// bodies, private routines, initialisation) compile into one PLPackage:
// one code and constant area that every member routine and the "$INIT"
// unit share, and the numbered package variables.
//
// Memory: `pack_mem` holds what survives a body compile (variables,
// types, exceptions, the package head's routine records and their own
// contexts); `code_mem`, under it, holds the code, constants, the routines'
// position and variable tables and the private routines, and is reset by
// every body compile.
#pragma once

#include <cstdint>
#include <string>

#include "pl/compile/pl_compiler.h"
#include "pl/procedure.h"

struct Ident;
struct List;
struct MemCtx;
struct PackBody;
struct PackDecl;
struct PlSymbol;
struct TType;

// At most this many package variables (indexes 0 to 4094); a variable's
// number is its index, the package id above bit 12, and bit 30 for a
// system package of database 1.
constexpr int32_t PL_PACK_VAR_MAX = 4095;
constexpr int32_t PL_PACK_OBJ_KIND = 18;

// A routine of a package: PACK_CALL takes the record's address (the
// Procedure is its first member).
struct PackRoutine {
  Procedure proc;
  int32_t index;       // among the package head's routines, else among the private ones
  uint8_t is_private;  // defined by the body only
  uint8_t compiled;    // its body compiled and registered
  MemCtx* mem;         // its own context (name, parameters, result type)
  List* args;          // FuncArg* copies: names, modes and defaults of the parameters
};

struct PLPackage {
  int32_t obj_id;
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  void* cata_row;       // kept by the package catalog
  char* name;
  int32_t obj_kind;     // PL_PACK_OBJ_KIND
  uint8_t is_sys;
  MemCtx* pack_mem;
  MemCtx* code_mem;
  PackRoutine* init;    // "$INIT", null when the package has nothing to set up
  List* vars;           // PlSymbol*: the package head's variables and cursors, numbered
  List* routines;       // PackRoutine*: package head order, then the private ones
  List* types;          // TType*
  List* excepts;        // ExceptionDef*
  List* cursors;        // CursorDef*: the package head's cursors, compiled with each body
  char* consts;
  int32_t const_len;
  int32_t* code;
  int32_t code_len;     // words
  List* access;         // AuthChk*
  int32_t var_count;    // variables numbered so far (package head and body)
  int32_t spec_var_count;  // of them the package head's: a body compile numbers on from here
  int32_t rights;       // PL_RIGHTS_*
  uint8_t body_state;   // the last body compile's result, kept by the catalog
};

// A call of a routine of the package being compiled: the first of that
// name whose parameters take the actuals (overloads), PACK_CALL with its
// record. `found` false when the package has none.
PlDType compile_pack_call(Compiler* c, const char* name, List* actuals, bool* found);
// The overload of p's routines called `name` that takes the probed actuals
// (precompile_rparams) best: each actual scores arg_fit against its formal,
// an actual a formal does not take rules the routine out, and the first of
// the highest sum wins; null when none takes them. `public_only` leaves the
// package's private routines out (a call from outside the package).
// `candidates`, when given, counts the routines of that name the call's
// arity binds, fitting or not.
PackRoutine* choose_pack_overload(const PLPackage* p, const char* name, List* actuals, bool public_only,
                                  int32_t* candidates = nullptr);
// The same with the actuals' types (argc entries, null for one not known)
// and names (argc entries, null for a positional one; no array when none
// is named).
PackRoutine* choose_pack_overload(const PLPackage* p, const char* name, int32_t argc, const TType* const* arg_types,
                                  const char* const* arg_names, bool public_only, int32_t* candidates = nullptr);
// The first of p's routines called `name` that argc actuals do not
// outnumber, overloads aside.
PackRoutine* first_pack_routine(const PLPackage* p, const char* name, int32_t argc, bool public_only);
// name(T1,T2,...) for messages, "?" for an actual of no known type.
std::string call_shown(const char* name, int32_t argc, const TType* const* arg_types);
std::string call_shown(const char* name, List* actuals);
// The call of routine r of a package with the probed actuals: PACK_CALL
// after the arguments in the formals' order.
PlDType compile_pack_routine_call(Compiler* c, PackRoutine* r, List* actuals);
// pkg.name or schema.pkg.name of another package: a package head variable
// (LOAD_VAR of its number, then the member path) or a call of a public
// routine (925 for a private one). `found` false when id names no package.
PlDType compile_pack_ref(Compiler* c, Ident* id, bool* found);
// The package head variable pkg.name (exactly two parts) as an assignment
// target: its number in addr; no type when id names none.
PlDType get_pack_var_dtype(Compiler* c, Ident* id);
// The same for the head of a longer path (pkg.v.f, pkg.v(i)): *member is
// the variable's part, null when the path names no package.
PlDType get_pack_var_head(Compiler* c, Ident* id, Ident** member);

// A package record with its two contexts under `parent`.
PLPackage* new_package(MemCtx* parent, int32_t obj_id, int32_t db_id, int32_t schema_id, int32_t owner_id,
                       const char* name, bool is_sys);
void free_package(PLPackage* p);

// The number package variable `index` of `p` gets.
int32_t pack_var_number(const PLPackage* p, int32_t index);

// The package head's pre-pass (CREATE PACKAGE runs it without a package):
// routine headings (512 for a repeated signature), variables (511), types,
// cursors and exceptions, collected into the node's lists (spare_l1 types,
// spare_l2 variables, spare_l3 routines, spare_l4 cursors, spare_l5
// exceptions). Queued errors raise 597, as a notice when the node's
// tolerate bit (create_mode & 2) is set.
void precompile_pack_spec(PackDecl* spec, PLPackage* p);
// The package head from its node, else from its text; false when an
// error of level 3 or below was raised. The thread's database, schema,
// user and character set are put back on every way out.
bool compile_pack_spec(PLPackage* p, const char* text, PackDecl* spec);
// The body: earlier results dropped, "$INIT", the routines (a definition
// matching no heading becomes private). False when errors were queued;
// with `tolerate` a routine in error is left out and the others are still
// registered.
bool compile_pack_body(PLPackage* p, const char* text, PackBody* body, bool tolerate);

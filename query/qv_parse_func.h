// Calls in expressions: built-in functions of the method registry (folded
// over constants, shared inside a block), GROUPING and GROUPING_ID, one-
// argument aggregates, and stored functions with their actual arguments
// bound to the formal parameters by position or by name. Each resolver
// returns null when the name is not its kind of routine, so that the
// identifier resolution can go on; errors are raised at level 3 once a
// routine of the kind was found.
//
// Stored routines come from the schema-object catalog through
// g_routine_hooks; packages and stored types answer "none" until the
// procedural runtime registers them.
#pragma once

#include <cstdint>

#include "parser/pl_nodes.h"

struct Expr;
struct ExprFunc;
struct FuncArg;
struct Ident;
struct List;
struct MemCtx;
struct Node;
struct Query;
struct TType;

// One actual argument of a call: the parser's "name => value" node, also
// made for a positional argument (no name); the analysis fills its type,
// modifier and expression.
using CallArg = NamedArg;

// A formal parameter of a stored routine.
struct ProcParam {
  char* name;
  TType* type;
  Node* dflt;  // raw default value, or null
  int32_t typmod;
  int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
  int8_t flag1;
  int8_t flag2;
};

// What the analysis reads of a stored routine.
struct RoutineDesc {
  char* name;
  TType* result;  // null for a procedure
  int32_t result_typmod;
  int32_t member_kind;  // 1 constructor, 2 static function, else an instance member
  List* params;         // ProcParam*, in declaration order
  uint8_t pack_member;  // a package's member routine
};

// The stored-routine catalog as the analysis sees it; null while unset.
struct RoutineHooks {
  // The routine of that name (schema 0: the session's current schema), or
  // null.
  RoutineDesc* (*open_procedure)(int32_t db, int32_t schema, const char* name);
  // The public member `member` of package `pack` taking argc arguments, or
  // null when there is no such package; raises 925 for a private member,
  // 635 for none, 168 without the execute right. Overloads are told apart
  // by `arg_types` (argc entries, null for one not known), when given, as
  // the procedural compiler tells them, a named actual matched to the formal
  // of its name (`arg_names`: argc entries, null for a positional one; no
  // array when none is named); 635 too when several overloads take argc
  // arguments and none takes their types.
  RoutineDesc* (*open_pack_member)(int32_t db, int32_t schema, const char* pack, const char* member, int32_t argc,
                                   const TType* const* arg_types, const char* const* arg_names);
  // Inside the body of a package being compiled: its public routine `name`
  // taking argc arguments (of `arg_types` and `arg_names` when given, as
  // above), with the names of the package and its schema (in the current
  // context); null when it has none or no body compiles.
  RoutineDesc* (*open_own_member)(int32_t db, const char* name, int32_t argc, const TType* const* arg_types,
                                  const char* const* arg_names, char** schema, char** pack);
  // A stored object, VARRAY or nested-table type by name (schema 0: the
  // current one), copied into the current context; null when none.
  TType* (*open_udt)(int32_t db, int32_t schema, const char* name);
  // Of such a type: the number and type of attribute `name` (or, with no
  // name, of attribute `index`; a collection answers its element type for
  // any index); -1 when there is none.
  int32_t (*udt_member_type)(TType* t, const char* name, int32_t index, TType** type, int32_t* typmod);
  // Member routine `member` of stored object type t, an instance one
  // (SELF first) or a STATIC one, taking argc arguments; null when none.
  // 168 without the execute right.
  RoutineDesc* (*open_udt_member)(int32_t db, TType* t, const char* member, bool instance, int32_t argc);
  // The CONSTRUCTORs of stored object type t's body (RoutineDesc*, SELF
  // their first parameter); null when none. 168 without the execute right.
  List* (*udt_ctors)(int32_t db, TType* t);
};
extern RoutineHooks g_routine_hooks;

// How well an argument of type a fits a parameter of type f, for a choice
// among a type's constructors or a package's overloads: 100 the same type,
// less for an implicit conversion, 1 an untyped NULL, 0 none.
int32_t arg_fit(const TType* a, const TType* f);

// A built-in function, GROUPING, GROUPING_ID or a one-argument aggregate
// named by the identifier's first part (arguments in its second part).
Expr* parse_sys_func(Query* q, Ident* id);
// A stored function; 1078 for a procedure, 636 for parts after the call.
Expr* parse_proc_call(Query* q, int32_t db, int32_t schema, Ident* id);
// A package member pkg.f(...) (schema.pkg.f when schema is given).
Expr* parse_pack_call(Query* q, int32_t db, int32_t schema, Ident* id);
// A stored type's constructor ty(...) or STATIC function ty.f(...), with
// the attributes and member functions of the object it gives after it.
Expr* parse_udt_call(Query* q, int32_t db, int32_t schema, Ident* id);
// The attributes and member functions after e, a value of a stored
// object type (a column, a call's result): e.a, e.m(...).a and so on;
// 636 for a part that names no member.
Expr* parse_udt_members(Query* q, int32_t db, Expr* e, Ident* rest);
// The call of routine r with raw (or CallArg) actual arguments.
ExprFunc* make_proc_call_expr(Query* q, RoutineDesc* r, List* args);
// The argument expressions in formal order: 545, 548, 1076, 1077.
List* parse_proc_params(Query* q, RoutineDesc* r, List* args);
// 10082 for a named actual (CallArg) that names no formal of r or repeats
// an earlier name, either of which would drop a value unseen; a name a marker
// gave its positional argument (parse_rparams) is not the caller's own.
void check_arg_names(const RoutineDesc* r, List* acts);
// The raw arguments analysed into CallArg records: 1076 for mixed forms,
// 1079 for an argument that does not analyse.
List* parse_rparams(Query* q, List* args);
// A formal parameter declaration as a ProcParam in ctx; null (the error
// recorded on the thread: 70 or 674) when its type does not resolve.
ProcParam* parse_fparam(MemCtx* ctx, FuncArg* decl);

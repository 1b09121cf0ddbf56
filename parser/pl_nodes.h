// Raw procedural-language nodes, as the grammars build them.
#pragma once

#include "parser/node.h"

struct Expr;
struct TType;

struct SelectStmt;
struct Typenam;

// The empty procedural statement: the head only.
struct NullStmt {
  RawNode h;  // T_NullStmt
};

// A cursor declaration.
struct CursorDef {
  RawNode h;  // T_CursorDef
  char* name;
  int32_t cursor_attrs;
  int32_t aux_flags;
  char* statement_name;  // FOR name instead of a query
  SelectStmt* query;
  List* params;  // FuncArg nodes
  List* aux_list;
};

// A formal parameter.
struct FuncArg {
  RawNode h;  // T_FuncArg
  int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
  char* name;
  Node* default_value;
  Typenam* type_name;
  int8_t aux1;
  int8_t aux2;
};

// An actual argument given by name (name => value). The analysis also makes
// them for positional arguments (name null) and fills the last three fields:
// the analysed value with its type and modifier.
struct NamedArg {
  RawNode h;  // T_NamedArg
  char* name;
  int64_t aux_value;
  int32_t aux;
  Node* value;
  int32_t mode;  // TSQL only
  TType* arg_type;
  int32_t arg_typmod;
  Expr* analysed;
};

// AUTHID: 0 not given or DEFAULT, 1 DEFINER, 2 CURRENT_USER or USER.
// Member kind of an object-type routine: 1 CONSTRUCTOR, 2 STATIC, 4 MEMBER.

struct PackDecl {
  RawNode h;  // T_PackDecl
  int32_t create_mode;
  int32_t authid;
  char* name;
  int32_t spare_i1;
  int32_t spare_i2;
  int32_t spare_i3;
  List* specs;  // VarDef, CursorDef, ExceptionDef, TypeDef, PragmaDef, ProcDecl
  List* spare_l1;
  List* spare_l2;
  List* spare_l3;
  List* spare_l4;
  List* spare_l5;
  char* comment;
};

struct PackBody {
  RawNode h;  // T_PackBody
  int32_t create_mode;
  char* name;
  List* decls;
  List* procs;  // ProcDef nodes
  List* init_stmts;
  List* handlers;  // ExceptionItem nodes
};

enum : int32_t { UDT_OBJECT = 1001, UDT_VARRAY = 1004, UDT_TABLE = 1005 };

struct UdtDecl {
  RawNode h;  // T_UdtDecl
  int32_t create_mode;
  char* name;
  char* super_name;
  Node* elem_type;
  int32_t varray_limit;
  int32_t type_kind;    // UDT_*
  int32_t class_flags;  // bit 0 FINAL, bit 1 NOT INSTANTIABLE
  List* members;        // VarDef and ProcDecl nodes
  int32_t authid;
  char* comment;
};

struct UdtBody {
  RawNode h;  // T_UdtBody
  int32_t create_mode;
  char* name;
  List* methods;  // ProcDef nodes
};

struct CreProcedureStmt {
  RawNode h;  // T_CreProcedureStmt
  int32_t create_mode;
  char* language;  // "PLSQL"
  Node* proc;      // ProcDef
};

// A routine with its body; also an anonymous block (no name).
struct ProcDef {
  RawNode h;  // T_ProcDef
  int32_t spare_i1;
  int32_t spare_i2;
  char* name;
  int32_t member_kind;
  Node* ret_type;  // null for procedures
  List* args;      // FuncArg nodes
  List* decls;
  List* body;
  List* block_aux;
  List* handlers;  // ExceptionItem nodes
  List* spare_l;
  char* ext_language;
  char* ext_name;
  char* ext_library;
  int8_t with_context;
  int8_t spare_b;
  List* ext_params;  // ExtParam nodes
  char* comment;
  int32_t spare_i3;
  int32_t authid;
};

struct ProcDecl {
  RawNode h;  // T_ProcDecl
  char* name;
  int32_t member_kind;
  List* args;
  Node* ret_type;
  int32_t authid;
};

enum : int32_t { EXT_CONTEXT = 0, EXT_VALUE = 1, EXT_INDICATOR = 2, EXT_LENGTH = 3 };

struct ExtParam {
  RawNode h;  // T_ExtParam
  char* name;
  Node* type_name;
  int32_t spare;
  int32_t param_kind;  // EXT_*
};

struct ExceptionItem {
  RawNode h;  // T_ExceptionItem
  Node* spare;
  char* exc_name;  // null for FINALLY
  int32_t exc_code;
  List* stmts;
};

struct VarDef {
  RawNode h;  // T_VarDef
  int32_t spare;
  char* name;
  int8_t is_constant;
  int8_t not_null;
  Node* type_name;
  Node* default_value;
};

// TSQL DECLARE of variables: one statement, its VarDef nodes in order.
struct VarDefStmt {
  RawNode h;  // T_VarDefStmt
  List* vars;
};

struct PragmaDef {
  RawNode h;  // T_PragmaDef
  char* name;
  List* args;  // names
};

struct TypeDef {
  RawNode h;  // T_TypeDef
  char* name;
  Node* type_name;
  int8_t not_null;
};

struct ExceptionDef {
  RawNode h;  // T_ExceptionDef
  char* name;
  int32_t exc_code;  // -1 when no number is given
};

struct LabelStmt {
  RawNode h;  // T_LabelStmt
  int32_t spare_i1;
  int32_t spare_i2;
  char* label;
  Node* stmt;
};

struct StmtBlock {
  RawNode h;  // T_StmtBlock
  int32_t spare_i1;
  int32_t spare_i2;
  List* spare_l;
  List* stmts;
  List* aux_list;
  List* catch_stmts;
  List* handlers;  // ExceptionItem nodes
};

struct VarAssign {
  RawNode h;  // T_VarAssign
  Node* target;
  Node* value;
};

struct IfElseStmt {
  RawNode h;  // T_IfElseStmt
  Node* cond;
  List* then_stmts;
  List* elsif_list;  // ElsIfItem nodes
  List* else_stmts;
};

struct ElsIfItem {
  RawNode h;  // T_ElsIfItem
  Node* cond;
  List* stmts;
};

struct LoopStmt {
  RawNode h;  // T_LoopStmt
  int32_t spare_i1;
  int32_t spare_i2;
  char* spare_s;
  List* spare_l;
  Node* cond;  // null for a plain LOOP
  List* stmts;
};

struct ForStmt {
  RawNode h;  // T_ForStmt
  char* spare_s;
  List* spare_l;
  char* var_name;
  char* cursor_name;
  int8_t reverse;
  int8_t cursor_loop;
  List* cursor_args;
  Node* query;
  Node* lower;
  Node* upper;
  List* stmts;
};

struct ForallStmt {
  RawNode h;  // T_ForallStmt
  char* spare_s;
  List* spare_l;
  char* var_name;
  Node* indices_of;
  Node* values_of;
  Node* lower;
  Node* upper;
  Node* dml;
};

struct ThrowStmt {
  RawNode h;  // T_ThrowStmt
  int32_t spare;
  char* exc_name;  // null re-raises the current exception
  Node* message;
};

// TSQL RAISERROR(message, severity, state [, argument ...]).
struct RaiseStmt {
  RawNode h;  // T_RaiseStmt
  List* args;
};

struct CaseStmt {
  RawNode h;  // T_CaseStmt
  int32_t spare;
  Node* arg;  // null for a searched CASE
  List* when_list;  // WhenItem nodes
  List* else_stmts;
};

struct WhenItem {
  RawNode h;  // T_WhenItem
  Node* cond;
  List* stmts;
};

struct GotoStmt {
  RawNode h;  // T_GotoStmt
  char* label;
};

struct BreakStmt {
  RawNode h;  // T_BreakStmt
  Node* cond;
  char* label;
};

struct ReturnStmt {
  RawNode h;  // T_ReturnStmt
  Node* value;
};

struct ContinueStmt {
  RawNode h;  // T_ContinueStmt
  char* label;
};

// A routine call or dynamic SQL.
struct ExecuteStmt {
  RawNode h;  // T_ExecuteStmt
  Node* into_relation;
  List* into_columns;
  Node* result_var;
  Node* call;  // Ident chain ending in an argument link
  Node* sql_text;
  List* using_args;
  List* into_list;
  int8_t bulk_collect;
  int32_t row_limit;  // -1 for a call built from a routine name
  Node* limit_expr;   // LIMIT of a variable (row_limit 0)
};

struct ExePrepareStmt {
  RawNode h;  // T_ExePrepareStmt
  char* name;
  List* args;
};

struct DisassembleStmt {
  RawNode h;  // T_DisassembleStmt
  char* name;
};

// The statements of stored routines: CREATE [OR REPLACE] PROCEDURE and
// FUNCTION, EXECUTE of a routine and EXECUTE IMMEDIATE, the drop of a
// routine DROP PROCEDURE and DROP FUNCTION reach through the catalog, and
// stored functions called from SQL expressions.
#pragma once

#include <cstdint>

struct Node;

// CreProcedureStmt: checks that the routine compiles (597 with the queued
// errors; with FORCE only a notice), stores the statement text as sent and
// records the routine's dependencies, in the DDL frame.
void ddl_cre_procedure(Node* node);
// ExecuteStmt: a routine call with its IN and OUT arguments (the OUT values
// go back as "P" messages of the request's output parameters, a function's
// value as "O"), or EXECUTE IMMEDIATE of a computed text.
void dml_execute(Node* node);

struct QVVar;

// Runs the stored routine `name` of the current database with the n
// (value, INTEGER type id) pairs at `pairs` as its arguments, each
// converted to its parameter's type (1027 when it does not convert); a
// function's value goes to `result`. 1084 when there is no such routine,
// 532 when n is not its number of parameters, 168 without the execute
// right. Errors raise.
void dyna_exec(const char* name, QVVar* pairs, int32_t n, QVVar* result);
// Runs TSQL `batch` as a procedure of its own whose parameters `decls`
// declares (null: none). The n argument cells at value_top - n are its
// arguments (a reference cell for an OUTPUT parameter), `types` their type
// ids: a value converts to its parameter's type, a reference must be of
// it (634). 90 when the batch does not parse, 801 with the batch when it
// does not compile, 532 when n is not the number of declarations. The
// argument cells are released. Errors raise.
void exec_tsql(const char* batch, const char* decls, const int32_t* types, int32_t n);

// Installs the two executors, the routine kind's drop and the evaluator's
// routine calls.
void register_routine_stmts();

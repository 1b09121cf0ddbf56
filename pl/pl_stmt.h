// The statements of stored routines: CREATE [OR REPLACE] PROCEDURE and
// FUNCTION, EXECUTE of a routine and EXECUTE IMMEDIATE, the drop of a
// routine DROP PROCEDURE and DROP FUNCTION reach through the catalog, and
// stored functions called from SQL expressions.
#pragma once

struct Node;

// CreProcedureStmt: checks that the routine compiles (597 with the queued
// errors; with FORCE only a notice), stores the statement text as sent and
// records the routine's dependencies, in the DDL frame.
void ddl_cre_procedure(Node* node);
// ExecuteStmt: a routine call with its IN and OUT arguments (the OUT values
// go back as "P" messages of the request's output parameters, a function's
// value as "O"), or EXECUTE IMMEDIATE of a computed text.
void dml_execute(Node* node);

// Installs the two executors, the routine kind's drop and the evaluator's
// routine calls.
void register_routine_stmts();

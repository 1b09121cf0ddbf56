// From statement text to plan in one step, for statements planned apart from
// the request that brings them: prepared statements kept as text, the
// procedural runtime's embedded and dynamic SQL, cursors over texts.
#pragma once

#include <cstdint>

struct CharSet;
struct DMLNode;
struct MemCtx;
struct Node;
struct Query;

// The analysis of a SELECT, INSERT, UPDATE or DELETE statement node in the
// given mode (QueryMode); 245 for any other node.
Query* analyse_dml_stmt(Node* stmt, int8_t mode);

// Parses the first statement of a UTF-8 text in the default dialect and
// plans it in the current memory context, its parameter markers bound to
// the thread's statement parameters. Null, without an error, for a text
// without a statement or whose first statement is not a SELECT, INSERT,
// UPDATE or DELETE; also, unless `force`, for a SELECT whose plan would hang
// on parameter values (a LIMIT parameter, a routine chosen by an untyped
// parameter). Parse, analysis and planning errors are raised.
//
// A plan made without `force` is one to reuse: it takes the parameters'
// types, never their values (no call over a parameter is folded).
DMLNode* parse_and_plan(const char* text, bool force);

// The same in a context of its own, a child of `ctx`, which holds the plan
// and everything made while planning (DMLNode::keep_mem; freed by clearing
// and freeing it). Null as above, the context then already gone; on an
// error the context is gone and the error passes on.
DMLNode* parse_and_plan(MemCtx* ctx, const char* text, bool force);

// The INSERT INTO `target` of a parsed query: the target (a table's name as
// SQL text, each part quoted, optionally followed by a parenthesised list of
// quoted column names) is parsed from an INSERT of its own in `dialect`, the
// query grafted in as its source, so that nothing of the query's text is
// pasted into another text. 90 when the target does not parse.
Node* graft_insert(const char* target, Node* query, CharSet* cset, int dialect);

// parse_and_plan (forced) of the INSERT INTO `target` of the text's first
// statement, which must be a query: the rows a routine's query would send
// go into a table. Null, without an error, when the first statement is not
// a query. Errors are raised.
DMLNode* parse_and_plan_insert(const char* text, const char* target);

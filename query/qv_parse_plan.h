// From statement text to plan in one step, for statements planned apart from
// the request that brings them: prepared statements kept as text, the
// procedural runtime's embedded and dynamic SQL, cursors over texts.
#pragma once

#include <cstdint>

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

// Values a statement receives from outside: parameter markers ("?", ":n",
// ":name"), procedural variables of the code a statement is embedded in, and
// the formal parameters of a parameterised cursor. Each becomes an
// ExprParam, numbered and typed from the request's bound values
// (Thd::params) and registered in the statement's outermost block. Errors
// are raised at level 3.
#pragma once

#include <cstdint>

struct Expr;
struct ExprParam;
struct Ident;
struct Node;
struct Query;

// A marker node ("?", T_ParamNode) or a host-parameter identifier part
// (":n", ":name"); null for any other node. 604/622 for a position beyond
// the bound values, 605 for an unknown name, 606 for a number below 1.
ExprParam* parse_qry_param(Query* q, Node* n);
// Registers p in the outermost block's param_exprs, kept in index order;
// returns the new param_count.
int32_t add_query_param(Query* q, ExprParam* p);
// The bound value of p as a constant of p's type, or p itself when no value
// is bound for it; 533/534 for a parameter that can have no value, 75 when
// the value does not convert.
Expr* param2const(ExprParam* p);
// A procedural variable (only while the compiler analyses embedded SQL):
// one node per distinct variable expression of the statement; null when the
// name is no variable.
ExprParam* parse_plsql_param(Query* q, Ident* id);
// A formal parameter of the cursor whose SELECT is analysed (the block's
// `params`); a new node every reference; null when none matches. 623 for an
// unknown declared type.
ExprParam* parse_cursor_param(Query* q, Ident* id);

// Conversions of analysed expressions: whether an expression must be
// converted to be seen as another type, and the conversion node (constants
// folded at once). Errors are raised at level 3.
#pragma once

#include <cstdint>

struct Expr;
struct Node;
struct Query;
struct TType;

// `e` seen as type t with modifier typmod (-1 none): e itself when no
// conversion is needed (an untyped NULL or parameter takes the type in
// place), else the conversion. No conversion between the types raises 75.
Expr* cast_expr(Expr* e, TType* t, int32_t typmod);
// The same inside block q: an equal cast of the same operand node already in
// q's pool is returned, and a new conversion joins the pool.
Expr* cast_expr(Query* q, Expr* e, TType* t, int32_t typmod);

// An argument of a routine call seen as its formal parameter's (t, typmod),
// as cast_expr does inside q. A parameter's value is only retyped by
// cast_expr; here it is also brought to the formal's precision, scale or
// length at run time, as a constant argument is when the call is analysed.
Expr* cast_to_formal(Query* q, Expr* e, TType* t, int32_t typmod);

// The analysis of CAST(x AS type) (T_TypeCast). An unknown type name raises 70.
Expr* parse_typecast(Query* q, Node* n);

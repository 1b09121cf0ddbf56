// Conditional expressions: CASE (simple and searched), NVL and NVL2, LEAST
// and GREATEST. Each fixes one result type for its branches and casts them
// to it, folds when the deciding operands are constants, and otherwise
// builds one node shared inside the block through its pool. Errors are
// raised at level 3.
#pragma once

struct Expr;
struct List;
struct Node;
struct Query;
struct TType;

// T_CaseNode. 127 when the branches have no common type.
Expr* parse_case_when(Query* q, Node* n);
// T_NvlNode (NVL, and NVL2 with its middle operand). 1298 when the
// operands have no common type.
Expr* parse_nvl(Query* q, Node* n);
// T_LeastNode / T_GreatestNode. 610-612 (LEAST) and 613-615 (GREATEST) for
// an argument analysed to nothing, no common type, no compare routine.
Expr* parse_least(Query* q, Node* n);
Expr* parse_greatest(Query* q, Node* n);

// NVL over a constant tested operand: the chosen operand (the middle one of
// NVL2 or `first` itself when `first` holds a value, else `other`) as a new
// constant of type t, or unchanged when it is no constant.
Expr* compute_const_nvl(Expr* first, Expr* other, Expr* nvl2_middle_or_null, TType* t, int typmod);
// The least (direction -1) or greatest (+1) of constants of type t; ties
// keep the earlier argument.
Expr* compute_const_greatest_or_least(List* args, TType* t, int direction);

// WHERE-clause normalisation of a query block before its path search:
// conditions common to all branches of an OR are factored out, an OR of
// equalities of one column becomes an IN list, the simple constraints (a
// column against a constant, a BETWEEN with constant bounds, an IN list) are
// copied to the columns tied to theirs, merged column by column and pushed
// onto their relation, column equalities become the complete pairwise set of
// their family, and the rest is split onto the relations and join pairs.
// Node identity decides which expressions are the same.
#pragma once

#include <cstdint>

struct Expr;
struct ExprAttr;
struct ExprBetween;
struct List;
struct Query;
struct RSubJoin;

// Normalises q->where in place: a condition on one FROM entry goes to that
// entry's filter, a comparison joining exactly two entries to their join
// pair; the rest stays in WHERE. A block with CONNECT BY keeps its WHERE.
void pretreat_where_clause(Query* q);
// The lighter form for a single-table block: factoring, constraint merging,
// no transfer; the constant false on a contradiction.
Expr* simplify_where_clause(Query* q, Expr* e);
// Factoring, transfer, merging and push-down of the constraints of e; the
// remaining condition with the family equalities appended.
Expr* pretreat_cond_expr(Query* q, Expr* e);
// The part of e that stays in WHERE; the rest goes onto the relations and
// join pairs of q.
Expr* split_where_clause(Query* q, Expr* e);

// Prepares an explicit join for its path search, once: an inner join's ON
// condition is normalised like a WHERE clause and what reads one member goes
// onto it; an outer join's filter gives the preserved member, and its ON
// condition the NULL-supplying member, what reads that member alone.
void pretreat_join(Query* q, RSubJoin* j);

// Conjuncts present (by identity) in every branch of an OR are moved out.
Expr* or_to_and(Expr* e);
// One entry per OR branch, each the List of that branch's conjuncts.
List* expand_or_expr(Expr* e);
// The OR branches, left to right.
List* or_to_list(Expr* e);
// e without its constraints, which are appended to *cons. An OR of
// equalities of one column with constants becomes an ExprIn; 1220 when the
// column's type cannot be compared.
Expr* split_constraints(Expr* e, List** cons);
// The constraints that the comparisons of rest carry over from the
// constrained expressions of cons to the expressions tied to them.
List* transfer_constraints(Expr* rest, List* cons);
// e without its column-to-column equalities, recorded into *families (a List
// of Lists of expressions).
Expr* pick_equal_family(Expr* e, List** families);
// The base-table column e stands for, or null.
ExprAttr* get_basic_attr(Expr* e);

// Range merging. The merged constraints, never more than given, meaning
// their conjunction; null with *contradiction set when none can hold.
List* merge_constraints(List* cons, bool* contradiction);
// x BETWEEN low AND high with the inclusion bits `incl`, compared by x's type.
ExprBetween* make_between(int32_t incl, Expr* x, Expr* low, Expr* high);

// Sublink pull-up: WHERE-clause subqueries that can be matched by key
// become semi-join sublinks that the path search joins like relations; a
// correlated subquery whose correlation is a set of equalities is made
// uncorrelated, returning the correlation keys first.
#pragma once

struct Expr;
struct ExprSubLink;
struct List;
struct Path;
struct Query;

// pullup_sublinks (query/qv_pretreat_pullup.h) returns nothing; this form
// returns the block's semi-join sublinks afterwards.
List* pullup_sublinks_list(Query* q);
// e without the AND-level sublinks of q, which go to *found; a comparison
// with a correlated scalar subquery becomes a sublink of kind 1 or 5.
Expr* split_sublink_expr(Query* q, Expr* e, List** found);
// The conjuncts of where sorted by their relevancy to the subquery s.
bool split_sublink_where(Query* s, Expr* where, Expr** inner, Expr** outer_only, List** inner_keys,
                         List** outer_keys, List** mixed);
// The constant constraints of an uncorrelated IN subquery's WHERE on its
// targets, copied onto the tested expressions in q's WHERE.
void transfer_constraint_parent(Query* q, ExprSubLink* l);
// A sublink that stays an expression, before it is planned.
void pretreat_sublink(Query* q, ExprSubLink* l, Path* outer_path);
// Column references of q and the blocks around it used inside s, each once.
List* pick_above_expr_list(Query* s, Query* q);

// Subquery and join pull-up: before the path search looks at a block, FROM
// subqueries and views that are plain selections are merged into it and,
// for the subqueries of sublinks, inner joins are dissolved into their
// members. The rewrite is destructive and happens once per planning of a
// block; every caller follows pullup_subqry with pullup_sublinks. The
// conjunction builder make_and_expr is in query/qv_plan_util.h.
#pragma once

#include <cstdint>

struct Expr;
struct Query;
struct Relation;
struct RSubJoin;

// Modes of pullup_subqry: joins are flattened only outside ordinary planning.
enum PullupMode : int32_t { PULLUP_PLAN = 1, PULLUP_SUBLINK = 2 };

void pullup_subqry(Query* q, int mode);
// The block made of an inner join's members with its ON condition as WHERE,
// nested inner joins and mergeable subqueries flattened into it; null when
// the join is not inner.
Query* pullup_join(RSubJoin* j, int mode);
// Merges inner, the query of rel (a FROM entry of outer), into outer.
void merge_qry(Query* outer, Relation* rel, Query* inner);
// Inside target, references to the block `from` (enclosing or correlated)
// become `to`, also in the subqueries of its sublinks.
void redir_pqry(Query* to, Query* from, Query* target);
// traver_expr callbacks (a = to, b = from; and a = from, b = to).
int8_t redir_pqry_to(Expr* e, void* to, void* from);
int8_t replace_belong_qry(Expr* e, void* from, void* to);
// Whether a FROM subquery may be merged into the enclosing block.
bool can_merge_subqry(const Query* s);

// Sublinks pulled up into semi-joins (a stand-in leaves the block as it is).
void pullup_sublinks(Query* q);

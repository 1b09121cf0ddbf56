// What the operator-tree builder takes from the expression planner, the
// output-target planner, the rewrite and the path search. The stand-ins in
// qv_plan_need_stub.cpp serve single-table blocks until those land.
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"

struct MemCtx;
struct Eval;
struct Path;
struct Target;

// Expression plans: null for null; the cached node when set.
Eval* plan_expr(MemCtx* ctx, Expr* expr);
// The output columns of a plan root; the visible count in *count.
Target* plan_targets(MemCtx* ctx, List* targets, int* count);
// The null-tolerant AND of two conditions.
Expr* make_and_expr(Expr* a, Expr* b);
// Correlation depth of q with respect to outer (0: none).
int check_above_depend(Query* q, Query* outer);
// Walker callback: column references of query q (or of none) into the
// List* at list.
int8_t pick_expr_fields(Expr* e, void* q, void* list);
// Rewrite of a block before its path search.
void pullup_subqry(Query* q, int mode);
void pullup_sublinks(Query* q);
// Path search of one block or set-operation block.
Path* path_one_qry(Query* q);
Path* path_setop(Query* q);

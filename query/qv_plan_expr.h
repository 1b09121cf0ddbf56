// Expression plans: an analysed expression becomes an evaluation tree
// (query/eval_node.h) whose node is cached in the expression's `eval` slot
// for column references, ROWNUM, sublinks and grouping functions, so that
// one such expression shared by several places of a plan is one node. The
// operator-tree builder binds delivered expressions to an operator's row by
// filling their slots with scan-data nodes before the expressions above
// them are planned. Errors are raised with qv_raise at level 3.
#pragma once

#include <cstdint>

struct Eval;
struct Expr;
struct ExprOp;
struct Index;
struct MemCtx;
struct Query;
class Scan;

// The node of expr built in ctx (null for null): the cached node when the
// slot is set. Raises 117 for kinds the planner does not evaluate (a lone
// WHEN, a window function, a column of a relation without an operator),
// 1147 for PRIOR and 1151 for a hierarchical pseudo-column outside their
// plans, 245 for a sublink while no operator-tree builder is registered.
Eval* plan_expr(MemCtx* ctx, Expr* expr);

// The valid full-text index over the text column of a CONTAINS on a table
// column with a CHAR pattern, or null: such a CONTAINS has the index's
// meaning (ft_contains_row) wherever it is planned.
Index* contains_ft_index(ExprOp* o);

// Strategy number of an uncorrelated sublink of kind (SubLkT) and
// comparison (ROp), as the sublink operator reads it.
int sublink_strategy(int kind, int op);

// The operator tree of a nested block (a sublink's subquery), built by the
// operator-tree builder, which fills the hook; null answers 245.
using PathAndPlanFn = Scan* (*)(MemCtx* ctx, Query* q, bool nested);
extern PathAndPlanFn g_path_and_plan;

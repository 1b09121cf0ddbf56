// Copies of analysed expressions: the deep copy that keeps column
// references, constants, parameters and member accesses shared, and the
// one-level copy into another memory context.
#pragma once

#include <cstdint>

struct Expr;
struct MemCtx;

// Deep copy in curr_mem(); null for null. Tags outside the copied kinds
// (ExprMSubAttr, ExprCountStar, items without an expression head) come back
// as they are after a diagnostic line on standard output.
Expr* Copy_Expr(Expr* e);
// The node alone, fields copied and children shared, in ctx. ExprMSubAttr,
// ExprIdxFilter, ExprCountStar and unknown tags come back as they are.
Expr* dup_expr(MemCtx* ctx, Expr* e);

// Whether a and b are one expression under two output names: the same node,
// or a one-level copy of it (dup_expr) that differs in its name alone, as
// an output column renamed by an alias is (SELECT c, c AS x).
bool same_but_name(const Expr* a, const Expr* b);

// Bytes of the node of an expression tag, 0 for a tag that is none.
int32_t expr_node_size(int32_t tag);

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

// Bytes of the node of an expression tag, 0 for a tag that is none.
int32_t expr_node_size(int32_t tag);

// Finding a node to share in a query block's pool. A small pool is searched
// in order; once a search has passed kPoolIndexFrom nodes the block gets a
// hash index (Query::pool_index) so that a statement of thousands of
// conditions is analysed in linear time. Nodes that joined the pool by any
// path are indexed at the next search. The index keys an operator by its
// name and its operands as `expr_equivalent` compares them, AND and OR by
// their two operands in either order, NOT by its operand, a cast by its
// operand and target; the caller's
// match decides, so a key only narrows the search.
#pragma once

#include <cstdint>

struct Expr;
struct Query;

constexpr uint32_t kPoolIndexFrom = 256;

uint64_t pool_op_key(const char* op, const Expr* l, const Expr* r, const Expr* e);
// tag: T_ExprAnd or T_ExprOr (operands in either order), T_ExprNot (l null).
uint64_t pool_bool_key(int32_t tag, const Expr* l, const Expr* r);

uint64_t pool_cast_key(const Expr* arg, const void* type, int32_t typmod);

using PoolMatch = bool (*)(const Expr* pooled, const void* sought);

// The first node of q's pool, in pool order, that `match` accepts among
// those that may carry `key`; null when none (or q is null).
Expr* pool_find(Query* q, uint64_t key, PoolMatch match, const void* sought);

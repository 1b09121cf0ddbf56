// Sublink paths: a pulled-up sublink applied to a path of the outer block
// (path_sublk and path_sublk2 are declared with the search in qv_path.h).
#pragma once

struct Expr;
struct List;
struct ExprSubLink;
struct Path;
struct Query;

// A hash table of the subquery's rows probed by every row of p: half of p's
// rows remain.
Path* make_hash_sublk(Path* p, ExprSubLink* s);
// Index probes (null when no VALID B-tree index serves, and for NOT EXISTS
// and <> ALL). Variant 0: the subquery's rows drive an index scan of p's
// table, bounded by the subquery's targets (semi-join kinds only). Variant
// 1: p's rows drive an index scan of the subquery's single table, bounded
// by the outer values.
Path* make_idx_sublk1(Path* p, ExprSubLink* s);
Path* make_idx_sublk2(Path* p, ExprSubLink* s);
// Whether e, when it is a column of q, is delivered by p (anything else
// passes).
bool expr_belong(Expr* e, Query* q, Path* p);
// Whether a correlated subquery over one table (its first FROM entry) is
// cheaper run per row of `outer` through an index bounded by the
// correlation (its WHERE) than as one hash table of the rows alt_filter
// selects; the list is not read. The table's filter is restored.
bool can_use_idx_path(Query* s, List* keys, Expr* alt_filter, Path* outer);

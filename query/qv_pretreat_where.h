// WHERE-clause normalisation of a query block before its path search: the
// block's conditions are distributed onto its relations and join pairs.
#pragma once

struct Query;

// Normalises q->where in place: a condition on one FROM entry goes to that
// entry's filter, a condition joining exactly two entries to their join
// pair; the rest stays in WHERE.
void pretreat_where_clause(Query* q);

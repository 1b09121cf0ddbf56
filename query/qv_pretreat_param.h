// Numbering of the anonymous parameter markers of a statement to prepare:
// before analysis every "?" becomes a numbered marker in written order, so
// the n-th "?" binds the n-th value whatever order the analysis visits the
// clauses in. Named and numbered markers stay as written.
#pragma once

#include <cstdint>

struct Node;

// Walks the raw tree at n in place; each "?" takes the number next, which
// then grows by one. Start with next = 1 for a statement.
void pretreat_qry_params(Node*& n, int32_t& next);
// The same, counting each distinct named marker (":X") in written order as
// well, so that a "?" after a name takes the position it is written at.
// True when some "?" took a number other than its rank among the "?"s (the
// statement must then be printed back to keep that numbering).
bool pretreat_all_params(Node*& n);

// The operator tree planned for an analysed sublink.
#pragma once

struct ExprSubLink;
struct Scan;

// The whole tree of the sublink's subquery once planned (the planned node
// holds it), else the operator of the subquery's path; null before planning.
Scan* sublink_plan(const ExprSubLink* s);

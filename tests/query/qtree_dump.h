// Test-only printer of analysed trees as compact text, so tests compare
// whole trees as strings: "(Kind field ...)", constants with their type,
// value and modifier.
#pragma once

#include <string>

struct Expr;
struct List;
struct Query;
struct Relation;

namespace qvtest {
std::string dump_expr(const Expr* e);
std::string dump_exprs(const List* l);
std::string dump_query(const Query* q);
std::string dump_rel(const Relation* r);
}  // namespace qvtest

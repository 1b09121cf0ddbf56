// EXPLAIN and EXPLAIN VERBOSE: the text of the operator tree planned for an
// INSERT, UPDATE, DELETE or SELECT, one line per operator; nothing runs.
#pragma once

#include <cstdint>

#include "query/qv_node_tostr.h"
#include "server/xvector.h"

struct DMLNode;
struct ExplainStmt;
struct PlanNames;

// Deepest level printed with its own number and indentation.
constexpr int EXPLAIN_MAX_DEPTH = 200;

// Appends the plain text of the subtree under op at level depth (recursive).
void form_explain_str(Scan* op, int depth, const PlanNames& names, XString& text);
// The verbose form: lines numbered by `line`, filters appended to tips and
// the subqueries met in them to subqueries, named from sublinks.
void form_explain_str(Scan* op, int depth, int& line, const PlanNames& names, XString& text, XString& tips,
                      XVector<VerbScan>& subqueries, int32_t& sublinks);
// One verbose section: the title and ":\r\n" when given, the tree, its tips,
// then a section per subquery collected.
void scan_verbose(const char* title, Scan* root, int depth, int line, const PlanNames& names, XString& text,
                  int32_t& sublinks);
// The text of a planned statement; with_names holds the names of the
// statement's WITH items in the order of node->with_list.
void dml_explain_text(DMLNode* node, const char* const* with_names, bool verbose, XString& text);

// Analyses and plans the statement under st and builds its text.
void explain_text(ExplainStmt* st, XString& text);

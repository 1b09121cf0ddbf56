// SQL text of trees: raw expressions and statements of the parser, and the
// analysed query blocks, relations and expressions, in the fixed layout that
// stored definitions and messages carry (UTF-8 literals with inner quotes
// doubled, names quoted, CR LF between the clauses of a statement). Tags
// without a template print nothing. Errors are raised at level 3.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct Node;
struct Scan;

// Appends the text of n (nothing for a null node) to out.
void node2str(Node* n, XString& out);
// The text of n in one block of the current memory context, ended by two
// zero bytes; the caller releases it with mc_free.
char* strof(Node* n);

// Decimal digits of v with "-" when negative, and a zero byte; buf holds 12.
void i4toa(int32_t v, char* buf);

// A subquery met while printing a plan's filter for EXPLAIN VERBOSE: the
// subquery's operator tree and the name printed in its place.
struct VerbScan {
  Scan* plan;
  char name[24];
  int32_t kind;  // always 1
};

// As node2str, except that an analysed sublink prints as the name
// "SublkExpr_<counter>" (no " AS " clause), the counter advancing by one, and
// its subquery's operator tree is appended to scans under that name.
void verb_node2str(Node* n, XString& out, XVector<VerbScan>& scans, int32_t& counter);
// As strof, printed by verb_node2str.
char* verb_strof(Node* n, XVector<VerbScan>& scans, int32_t& counter);

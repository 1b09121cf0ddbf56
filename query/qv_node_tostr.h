// SQL text of trees: raw expressions and statements of the parser, and the
// analysed query blocks, relations and expressions, in the fixed layout that
// stored definitions and messages carry (UTF-8 literals with inner quotes
// doubled, names quoted, CR LF between the clauses of a statement). Tags
// without a template print nothing. Errors are raised at level 3.
#pragma once

#include <cstdint>

struct Node;
struct XString;

// Appends the text of n (nothing for a null node) to out.
void node2str(Node* n, XString& out);
// The text of n in one block of the current memory context, ended by two
// zero bytes; the caller releases it with mc_free.
char* strof(Node* n);

// Decimal digits of v with "-" when negative, and a zero byte; buf holds 12.
void i4toa(int32_t v, char* buf);

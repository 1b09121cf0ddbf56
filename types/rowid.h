// ROWID: the 16-byte address of a stored row, out of line; clients see it
// as 24 Base64 characters. Descriptor, byte ordering, the six comparison
// operators, MIN and MAX (17-byte state) and CHAR → ROWID. Bad text is no
// error: it decodes to what it decodes to, the rest of the 16 bytes zero.
#pragma once

#include "types/ttype.h"

TType* make_type_rowid();
int ri_cmp(const void* a, int alen, const void* b, int blen);
void rowid_output(QVVar* cell, DBC* conn);

extern Operator rowid_ops[];
extern const int rowid_op_count;
extern Aggre rowid_aggres[];
extern const int rowid_aggre_count;

void str_to_rowid(QVVar* src, int param, QVVar* dst);

// ROWVERSION: an unsigned 64-bit row-version number inline in the cell.
// Descriptor (no compare routine), wire form of its 8 bytes as held, the
// six comparison operators and BETWEEN00..11, all unsigned. Never raises.
#pragma once

#include "types/ttype.h"

TType* make_type_rowver();
void rowver_output(QVVar* cell, DBC* conn);

extern Operator rowver_ops[];
extern const int rowver_op_count;
extern Method rowver_methods[];
extern const int rowver_method_count;

// BINARY: a byte string up to the cell limit. Descriptor (unordered), wire
// form, hexadecimal text both ways, MD5 (always 16 bytes) and Base64. Bad
// input is no error; results beyond the cell limit raise 73, memory 64.
#pragma once

#include "types/ttype.h"

TType* make_type_binary();
void binary_output(QVVar* cell, DBC* conn);

extern Method binary_methods[];
extern const int binary_method_count;

// CHAR → BINARY, as HEXTORAW: pairs of characters make one byte each.
void str_to_bin(QVVar* src, int param, QVVar* dst);

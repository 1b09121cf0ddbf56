// GUID: 16 bytes out of line, read as a 128-bit little-endian number; text
// forms print bytes 15 down to 0 (display form with four hyphens, plain form
// of 32 digits). Conversions raise 71 (level 3) for a text that is not 32 or
// 36 characters, holds a character that is neither a hexadecimal digit nor
// a hyphen or more than 32 digits, and for a BINARY value not of 16 bytes.
#pragma once

#include "types/ttype.h"

TType* make_type_guid();
int guid_cmp(const void* a, int alen, const void* b, int blen);
void guid_output(QVVar* cell, DBC* conn);

extern Operator guid_ops[];
extern const int guid_op_count;
extern Method guid_methods[];
extern const int guid_method_count;

void str2guid(QVVar* src, int param, QVVar* dst);
void bin_to_guid(QVVar* src, int param, QVVar* dst);
void guid2str(QVVar* src, int param, QVVar* dst);

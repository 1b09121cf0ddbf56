// BOOLEAN: one byte inline, 1 true, 0 false, 0xFF unknown. Descriptor, the
// = and <> operators, TO_CHAR/IS_TRUE/IS_FALSE and the conversions into it.
// The integer and text conversions raise 71 (level 3), leaving the result
// absent, for a value that names no truth value; BINARY must be one byte.
#pragma once

#include "types/ttype.h"

TType* make_type_bool();
int bool_cmp(const void* a, int alen, const void* b, int blen);
void bool_output(QVVar* cell, DBC* conn);

extern Operator bool_ops[];
extern const int bool_op_count;
extern Method bool_methods[];
extern const int bool_method_count;

void bin_to_bool(QVVar* src, int param, QVVar* dst);
void i1_to_bool(QVVar* src, int param, QVVar* dst);
void i2_to_bool(QVVar* src, int param, QVVar* dst);
void i4_to_bool(QVVar* src, int param, QVVar* dst);
void str_to_bool(QVVar* src, int param, QVVar* dst);

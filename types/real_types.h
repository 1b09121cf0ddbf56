// DOUBLE and FLOAT: descriptors, entry tables, and the routines the
// conversion table, the catalog and the window planner reference. IEEE 754
// rules: comparisons with a NaN are false except "<>", overflow gives an
// infinity, a zero divisor raises 5, the mathematical functions give an
// absent result outside their domain. Errors at level 3: 5, 71, 73.
#pragma once

#include "types/ttype.h"

TType* make_type_double();
TType* make_type_float();
int double_cmp(const void* a, int alen, const void* b, int blen);
int float_cmp(const void* a, int alen, const void* b, int blen);
void double_output(QVVar* cell, DBC* conn);
void float_output(QVVar* cell, DBC* conn);

// Window RANGE comparers: a FLOAT when its length is 4, else a DOUBLE; the
// integer operand of width 1, 2, 4 or 8. -1 when either is NaN.
int w_doule_cmp_float_op(const void* a, int alen, const void* b, int blen);
int w_doule_cmp_int_op(const void* a, int alen, const void* b, int blen);
int w_int_cmp_doule_op(const void* a, int alen, const void* b, int blen);

extern Operator double_ops[];
extern const int double_op_count;
extern Method double_methods[];
extern const int double_method_count;
extern Operator float_ops[];
extern const int float_op_count;
extern Method float_methods[];
extern const int float_method_count;

// Text forms: "%.16g" of the value (FLOAT widened first).
void double_to_str(QVVar* args, QVVar* result);
void float_to_str(QVVar* args, QVVar* result);
void double_to_hex(QVVar* args, QVVar* result);
void float_to_hex(QVVar* args, QVVar* result);
void double_round1(QVVar* args, QVVar* result);
void float_round1(QVVar* args, QVVar* result);

// Conversions into the types.
void i1_to_r8(QVVar* src, int param, QVVar* dst);
void i2_to_r8(QVVar* src, int param, QVVar* dst);
void i4_to_r8(QVVar* src, int param, QVVar* dst);
void i8_to_r8(QVVar* src, int param, QVVar* dst);
void r4_to_r8(QVVar* src, int param, QVVar* dst);
void num_to_r8(QVVar* src, int param, QVVar* dst);
void str_to_r8(QVVar* src, int param, QVVar* dst);
void bin_to_r8(QVVar* src, int param, QVVar* dst);
void i1_to_r4(QVVar* src, int param, QVVar* dst);
void i2_to_r4(QVVar* src, int param, QVVar* dst);
void i4_to_r4(QVVar* src, int param, QVVar* dst);
void i8_to_r4(QVVar* src, int param, QVVar* dst);
void r8_to_r4(QVVar* src, int param, QVVar* dst);
void num_to_r4(QVVar* src, int param, QVVar* dst);
void str_to_r4(QVVar* src, int param, QVVar* dst);
void bin_to_r4(QVVar* src, int param, QVVar* dst);

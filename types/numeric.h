// The NUMERIC type over value cells: descriptor, operators, functions,
// aggregates, conversions into NUMERIC, wire output and the mixed-type range
// comparators. A NUMERIC cell holds a trimmed Decimal (types/decimal.h) of
// 2..17 bytes, inline up to 8. Routines raise at level 3: 73 out of range,
// 71 malformed text, 5 division by zero; result cells grow in curr_mem().
#pragma once

#include <cstdint>

#include "types/ttype.h"

// Entry tables in registration order; positions travel between nodes.
extern Operator num_ops[];
extern const int num_op_count;
extern Method num_mthds[];
extern const int num_mthd_count;
extern Aggre num_aggrs[];
extern const int num_aggr_count;

// Builds the descriptor in cata_mem (called once by the catalog).
TType* make_type_numeric();
// tag_hash of a's shortest form continuing from seed: the hash routine of
// the NUMERIC descriptor (3 and 3.00 alike).
int numeric_hash(int seed, const void* a, int alen);
void numeric_output(QVVar* cell, DBC* conn);

// Writes a 17-byte Decimal result into a cell, trimmed.
void put_numeric(QVVar* result, const uint8_t* r);

// TO_CHAR(NUMERIC, mask) and TO_NUMBER(text, mask): the format model's
// entries (numeric_fmt.cpp).
void numeric_to_str2(QVVar* args, QVVar* result);
void str_to_number2(QVVar* args, QVVar* result);

// Conversions into NUMERIC; param is the precision-scale word or -1.
void i1_to_num(QVVar* src, int param, QVVar* dst);
void i2_to_num(QVVar* src, int param, QVVar* dst);
void i4_to_num(QVVar* src, int param, QVVar* dst);
void i8_to_num(QVVar* src, int param, QVVar* dst);
void r4_to_num(QVVar* src, int param, QVVar* dst);
void r8_to_num(QVVar* src, int param, QVVar* dst);
void str_to_n(QVVar* src, int param, QVVar* dst);
void num_to_n(QVVar* src, int param, QVVar* dst);

// Range comparators over raw bytes (null: absent, sorts last); width is the
// byte width of the integer (1, 2, 4, 8) or floating value (4, 8).
int w_numeric_cmp_int_op(const void* a, int alen, const void* p, int width);
int w_int_cmp_numeric_op(const void* p, int width, const void* a, int alen);
int w_numeric_cmp_r_op(const void* a, int alen, const void* p, int width);
int w_r_cmp_numeric_op(const void* p, int width, const void* a, int alen);

// The INTEGER type (32-bit signed, 4 bytes inline): descriptor, operators,
// functions (session functions included), aggregates, conversions into
// INTEGER and wire output. Routines raise at level 3: 5 division by zero,
// 71 malformed text or BINARY, 73 out of range; RAISE_APPLICATION_ERROR raises
// the caller's number at level 2.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// Entry tables in registration order; positions travel between nodes.
extern Operator int_ops[];
extern const int int_op_count;
extern Method int_mthds[];
extern const int int_mthd_count;
extern Aggre int_aggrs[];
extern const int int_aggr_count;
// COUNT(INTEGER) -> BIGINT: defined but not registered.
extern Aggre agg_int_count;

TType* make_type_integer();
int int_cmp(const void* a, int alen, const void* b, int blen);
void int_output(QVVar* cell, DBC* conn);
// Compares two integers of widths 1, 2, 4 or 8 bytes (window RANGE bounds).
int w_int_cmp_int_op(const void* a, int alen, const void* b, int blen);
// A signed integer of 1, 2, 4 or 8 bytes in machine order, widened.
int64_t int_of_width(const void* p, int width);
// Bounded ASCII case-insensitive compare of zero-terminated texts.
int astrnicmp(const char* s, const char* t, int n);

// Conversions into INTEGER.
void i1_to_i4(QVVar* src, int param, QVVar* dst);
void i2_to_i4(QVVar* src, int param, QVVar* dst);
void i8_to_i4(QVVar* src, int param, QVVar* dst);
void num_to_i4(QVVar* src, int param, QVVar* dst);
void r4_to_i4(QVVar* src, int param, QVVar* dst);
void r8_to_i4(QVVar* src, int param, QVVar* dst);
void str_to_i4(QVVar* src, int param, QVVar* dst);
void bin_to_i4(QVVar* src, int param, QVVar* dst);

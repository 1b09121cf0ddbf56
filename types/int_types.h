// BIGINT, SMALLINT and TINYINT: descriptors, routine entry tables and the
// routines the conversion table and the catalog reference. Routines have the
// cell signatures of ttype.h, are pure functions of their cells and raise
// 5 (division by zero), 71 (bad text or binary) or 73 (out of range) at
// level 3, leaving the result cell as it was.
#pragma once

#include "types/ttype.h"

TType* make_type_bigint();
TType* make_type_smallint();
TType* make_type_tinyint();

int long_cmp(const void* a, int alen, const void* b, int blen);
int short_cmp(const void* a, int alen, const void* b, int blen);
int tiny_cmp(const void* a, int alen, const void* b, int blen);
void long_output(QVVar* cell, DBC* conn);
void short_output(QVVar* cell, DBC* conn);
void tiny_output(QVVar* cell, DBC* conn);

// Entry tables in their fixed order (positions travel between nodes).
extern Operator bigint_ops[];
extern const int bigint_op_count;
extern Method bigint_methods[];
extern const int bigint_method_count;
extern Aggre bigint_aggres[];
extern const int bigint_aggre_count;
extern Operator smallint_ops[];
extern const int smallint_op_count;
extern Method smallint_methods[];
extern const int smallint_method_count;
extern Aggre smallint_aggres[];
extern const int smallint_aggre_count;
extern Operator tinyint_ops[];
extern const int tinyint_op_count;
extern Method tinyint_methods[];
extern const int tinyint_method_count;
extern Aggre tinyint_aggres[];
extern const int tinyint_aggre_count;

// BIGINT operators and methods.
void long_add_l(QVVar* args, QVVar* result);
void long_sub_l(QVVar* args, QVVar* result);
void long_mul_l(QVVar* args, QVVar* result);
void long_div_l(QVVar* args, QVVar* result);
void long_mod(QVVar* args, QVVar* result);
void long_to_str(QVVar* args, QVVar* result);
void long_sign(QVVar* args, QVVar* result);
void i8_to_hex(QVVar* args, QVVar* result);
void bit_and(QVVar* args, QVVar* result);
void bit_or(QVVar* args, QVVar* result);
void bit_xor(QVVar* args, QVVar* result);
void bit_not(QVVar* args, QVVar* result);
void shift_l(QVVar* args, QVVar* result);
void shift_r(QVVar* args, QVVar* result);
void bit_set(QVVar* args, QVVar* result);
void bit_clr(QVVar* args, QVVar* result);
void bit_test(QVVar* args, QVVar* result);
// Security labels (BIGINT: level in bits 63-48, categories in bits 47-0).
constexpr uint64_t kLabelCats = (uint64_t{1} << 48) - 1;
constexpr int64_t make_label(int64_t level, int64_t cats) {
  return static_cast<int64_t>((static_cast<uint64_t>(level) << 48) | (static_cast<uint64_t>(cats) & kLabelCats));
}
constexpr int16_t label_level(int64_t v) { return static_cast<int16_t>(static_cast<uint64_t>(v) >> 48); }
constexpr int64_t label_cats(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) & kLabelCats); }
// Whether a dominates b: level(a) >= level(b) and b's categories are a's.
bool label_dominates(int64_t a, int64_t b);
// 0 equal, 1 a strictly dominates b, -1 otherwise (incomparable included).
int label_compare(int64_t a, int64_t b);
// The testing operators @= @> @>= @< @<= and the enforcing ^= ^> ^>= ^< ^<=
// (348 when the relation fails); an absent operand gives unknown.
void label_e(QVVar* args, QVVar* result);
void label_g(QVVar* args, QVVar* result);
void label_ge(QVVar* args, QVVar* result);
void label_l(QVVar* args, QVVar* result);
void label_le(QVVar* args, QVVar* result);
void label_e1(QVVar* args, QVVar* result);
void label_g1(QVVar* args, QVVar* result);
void label_ge1(QVVar* args, QVVar* result);
void label_l1(QVVar* args, QVVar* result);
void label_le1(QVVar* args, QVVar* result);
// LABEL_CMP(a, b): label_compare, -1 for an absent operand.
void label_cmp(QVVar* args, QVVar* result);
// SMALLINT and TINYINT methods.
void short_sadd(QVVar* args, QVVar* result);
void short_ssub(QVVar* args, QVVar* result);
void short_abs(QVVar* args, QVVar* result);
void short_sign(QVVar* args, QVVar* result);
void short_to_str(QVVar* args, QVVar* result);
void tiny_sadd(QVVar* args, QVVar* result);
void tiny_ssub(QVVar* args, QVVar* result);
void tiny_abs(QVVar* args, QVVar* result);
void tiny_to_str(QVVar* args, QVVar* result);

// Conversions into the types (fn(src, param, dst); param is ignored).
void i1_to_i8(QVVar* src, int param, QVVar* dst);
void i2_to_i8(QVVar* src, int param, QVVar* dst);
void i4_to_i8(QVVar* src, int param, QVVar* dst);
void r4_to_i8(QVVar* src, int param, QVVar* dst);
void r8_to_i8(QVVar* src, int param, QVVar* dst);
void num_to_i8(QVVar* src, int param, QVVar* dst);
void str_to_i8(QVVar* src, int param, QVVar* dst);
void bin_to_i8(QVVar* src, int param, QVVar* dst);
void i1_to_i2(QVVar* src, int param, QVVar* dst);
void i4_to_i2(QVVar* src, int param, QVVar* dst);
void i8_to_i2(QVVar* src, int param, QVVar* dst);
void r4_to_i2(QVVar* src, int param, QVVar* dst);
void r8_to_i2(QVVar* src, int param, QVVar* dst);
void num_to_i2(QVVar* src, int param, QVVar* dst);
void str_to_i2(QVVar* src, int param, QVVar* dst);
void bin_to_i2(QVVar* src, int param, QVVar* dst);
void i2_to_i1(QVVar* src, int param, QVVar* dst);
void i4_to_i1(QVVar* src, int param, QVVar* dst);
void i8_to_i1(QVVar* src, int param, QVVar* dst);
void r4_to_i1(QVVar* src, int param, QVVar* dst);
void r8_to_i1(QVVar* src, int param, QVVar* dst);
void num_to_i1(QVVar* src, int param, QVVar* dst);
void str_to_i1(QVVar* src, int param, QVVar* dst);

// The comparison family shared by the five temporal point types: the type
// compare routines, the six comparison operators, BETWEEN00..11 and the MIN
// and MAX aggregates. Only the key takes part (day number, milliseconds or
// microseconds; a zone offset never does), so two zone values naming the same
// instant are equal. Comparisons and BETWEEN give the unknown BOOLEAN for an
// absent operand; MIN/MAX keep the first of equal values with its offset.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/ttype.h"

enum TemporalKind : int8_t { TK_DATE, TK_TIME, TK_TIMEZ, TK_DATETIME, TK_DATETIMEZ };

// Compare routines of the descriptors: nulls after values, except DATETIME
// WITH TIME ZONE, which orders nulls first.
int date_cmp(const void* a, int alen, const void* b, int blen);   // DATE, TIME
int timez_cmp(const void* a, int alen, const void* b, int blen);  // stored milliseconds
int dt_cmp(const void* a, int alen, const void* b, int blen);
int dtz_cmp(const void* a, int alen, const void* b, int blen);
// DATE against DATETIME for window frames: a side of length 4 is a DATE.
int w_date_cmp_datetime_op(const void* a, int alen, const void* b, int blen);

namespace temporal {

constexpr int key_width(TemporalKind k) { return k == TK_DATETIME || k == TK_DATETIMEZ ? 8 : 4; }
constexpr bool has_zone(TemporalKind k) { return k == TK_TIMEZ || k == TK_DATETIMEZ; }
// Bytes of a value: key, then the 2-byte offset of the zone types.
constexpr int value_width(TemporalKind k) { return key_width(k) + (has_zone(k) ? 2 : 0); }
constexpr CmpFn compare_of(TemporalKind k) {
  return k == TK_TIMEZ ? timez_cmp
         : k == TK_DATETIME ? dt_cmp
         : k == TK_DATETIMEZ ? dtz_cmp
                             : date_cmp;
}
// MIN/MAX state: value bytes, then a has-value flag.
constexpr int state_size(TemporalKind k) { return value_width(k) + 1; }

inline int64_t key_of(TemporalKind k, const void* p) {
  if (key_width(k) == 8) {
    int64_t v;
    memcpy(&v, p, 8);
    return v;
  }
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Writes a present value of the kind from its value bytes (the 10-byte
// DATETIME WITH TIME ZONE out of line in the cell's own buffer).
void set_value(TemporalKind k, QVVar* out, const void* bytes);

template <TemporalKind K, CmpKind C>
void cmp_op(QVVar* args, QVVar* result) {
  cmp_op_result(args, result, compare_of(K), C);
}
template <TemporalKind K, bool Lo, bool Hi>
void between(QVVar* args, QVVar* result) {
  between_op(args, result, compare_of(K), Lo, Hi);
}

void extreme_acc(TemporalKind k, void* state, const QVVar* v, bool smaller);
void extreme_merge(TemporalKind k, void* state, const void* other, bool smaller);
void extreme_result(TemporalKind k, void* state, QVVar* out);

inline void agg_nothing(void*) {}
template <TemporalKind K, bool Smaller>
void agg_acc(void* state, QVVar* v) { extreme_acc(K, state, v, Smaller); }
template <TemporalKind K, bool Smaller>
void agg_merge(void* state, void* other) { extreme_merge(K, state, other, Smaller); }
template <TemporalKind K>
void agg_result(void* state, QVVar* out) { extreme_result(K, state, out); }

}  // namespace temporal

// The six comparison records of a type, at positions base..base+5 of `ops`,
// each naming its commutator and negator.
#define TEMPORAL_CMP_OPS(ops, base, tname, K)                                                \
  {"=", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 0], &ops[(base) + 1], \
   temporal::cmp_op<K, CMP_EQ>, 0},                                                           \
  {"<>", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 1], &ops[(base) + 0],\
   temporal::cmp_op<K, CMP_NE>, 0},                                                           \
  {"<", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 3], &ops[(base) + 5], \
   temporal::cmp_op<K, CMP_LT>, 0},                                                           \
  {">", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 2], &ops[(base) + 4], \
   temporal::cmp_op<K, CMP_GT>, 0},                                                           \
  {"<=", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 5], &ops[(base) + 3],\
   temporal::cmp_op<K, CMP_LE>, 0},                                                           \
  {">=", tname, tname, "BOOLEAN", nullptr, nullptr, nullptr, &ops[(base) + 4], &ops[(base) + 2],\
   temporal::cmp_op<K, CMP_GE>, 0}

// BETWEEN00..11 over three values of the type; args3 is its MethodArg chain.
#define TEMPORAL_BETWEENS(args3, K)                                                   \
  {"BETWEEN00", "BOOLEAN", 3, &args3, temporal::between<K, false, false>, 0, MCTX_PURE}, \
  {"BETWEEN01", "BOOLEAN", 3, &args3, temporal::between<K, false, true>, 0, MCTX_PURE},  \
  {"BETWEEN10", "BOOLEAN", 3, &args3, temporal::between<K, true, false>, 0, MCTX_PURE},  \
  {"BETWEEN11", "BOOLEAN", 3, &args3, temporal::between<K, true, true>, 0, MCTX_PURE}

// MIN and MAX of the type.
#define TEMPORAL_MIN_MAX(tname, K)                                                             \
  {"MIN", tname, tname, temporal::agg_nothing, temporal::agg_acc<K, true>, temporal::agg_nothing, \
   nullptr, temporal::agg_merge<K, true>, temporal::agg_result<K>, temporal::state_size(K), 0},   \
  {"MAX", tname, tname, temporal::agg_nothing, temporal::agg_acc<K, false>,                       \
   temporal::agg_nothing, nullptr, temporal::agg_merge<K, false>, temporal::agg_result<K>,        \
   temporal::state_size(K), 0}

// Interval operators, field extraction, BETWEEN, formatting and the SUM, AVG,
// MIN and MAX aggregates. Counts are widened to 64 bits, computed with
// overflow checks and narrowed back to the member's width; a result outside
// it raises 73 (no wrapping, no saturation), so the most negative count
// divided by -1 is an error rather than a trap.
#include "types/interval_ops.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "server/error.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/type_err.h"

namespace {

inline const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }

constexpr bool wide(IntervalKind k) { return k >= IV_DS; }
constexpr CmpFn cmp_fn(IntervalKind k) { return wide(k) ? long_cmp : int_cmp; }

[[noreturn]] void out_of_range() {
  qv_raise(ERR_ERROR, ERR_DATA_LEN);
  __builtin_unreachable();
}

int64_t fit(IntervalKind k, int64_t v) {
  if (!wide(k) && (v < INT32_MIN || v > INT32_MAX)) out_of_range();
  return v;
}

int64_t fit_double(IntervalKind k, double x) {
  // 2^63 and 2^31 are the first doubles beyond the widths; NaN fails both tests.
  double lo = wide(k) ? -9223372036854775808.0 : -2147483648.0;
  double hi = wide(k) ? 9223372036854775808.0 : 2147483648.0;
  if (!(x >= lo && x < hi)) out_of_range();
  return static_cast<int64_t>(x);
}

// Both operands present: their values; else a null result.
bool present2(QVVar* args, QVVar* result) {
  if (var_present(arg(args, 0)) && var_present(arg(args, 1))) return true;
  var_set_absent(result);
  return false;
}

template <IntervalKind K, CmpKind C>
void iv_cmp(QVVar* args, QVVar* result) {
  cmp_op_result(args, result, cmp_fn(K), C);
}

template <IntervalKind K>
void iv_add(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  if (__builtin_add_overflow(interval_count(K, arg(args, 0)), interval_count(K, arg(args, 1)), &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_sub(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  if (__builtin_sub_overflow(interval_count(K, arg(args, 0)), interval_count(K, arg(args, 1)), &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_mul_int(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  if (__builtin_mul_overflow(interval_count(K, arg(args, 0)), int64_t{arg(args, 1)->data.i4}, &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_mul_double(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  double x = static_cast<double>(interval_count(K, arg(args, 0))) * arg(args, 1)->data.r8;
  set_interval(K, result, fit_double(K, std::trunc(x)));
}

template <IntervalKind K>
void iv_div_int(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t d = arg(args, 1)->data.i4;
  if (d == 0) qv_raise(ERR_ERROR, ERR_DIV_ZERO);
  int64_t n = interval_count(K, arg(args, 0));
  if (d == -1) {
    if (n == INT64_MIN) out_of_range();
    set_interval(K, result, fit(K, -n));
    return;
  }
  set_interval(K, result, n / d);
}

template <IntervalKind K>
void iv_div_double(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  double d = arg(args, 1)->data.r8;
  if (d == 0.0) qv_raise(ERR_ERROR, ERR_DIV_ZERO);
  double x = static_cast<double>(interval_count(K, arg(args, 0))) / d;
  set_interval(K, result, fit_double(K, std::trunc(x)));
}

// T / T: an INTEGER quotient.
template <IntervalKind K>
void iv_div_iv(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t d = interval_count(K, arg(args, 1));
  if (d == 0) qv_raise(ERR_ERROR, ERR_DIV_ZERO);
  int64_t n = interval_count(K, arg(args, 0));
  if (d == -1 && n == INT64_MIN) out_of_range();
  int64_t q = d == -1 ? -n : n / d;
  if (q < INT32_MIN || q > INT32_MAX) out_of_range();
  var_set<int32_t>(result, static_cast<int32_t>(q));
}

template <IntervalKind K, bool Lo, bool Hi>
void iv_between(QVVar* args, QVVar* result) {
  between_op(args, result, cmp_fn(K), Lo, Hi);
}

// (v / Div) mod Mod (no reduction for Mod 0), truncating with the sign of v,
// as an INTEGER; a field beyond 32 bits raises 73.
template <IntervalKind K, int64_t Div, int64_t Mod>
void iv_extract(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) {
    var_set_absent(result);
    return;
  }
  int64_t f = interval_count(K, v) / Div;
  if (Mod) f %= Mod;
  if (f < INT32_MIN || f > INT32_MAX) out_of_range();
  var_set<int32_t>(result, static_cast<int32_t>(f));
}

// Seconds with their fraction as a DOUBLE: within the minute, or all of them.
template <IntervalKind K, bool Whole>
void iv_extract_second(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) {
    var_set_absent(result);
    return;
  }
  int64_t us = interval_count(K, v);
  var_set<double>(result, static_cast<double>(Whole ? us : us % 60000000) / 1e6);
}

void unix_timestamp(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) {
    var_set_absent(result);
    return;
  }
  var_set<int64_t>(result, v->data.i8 / 1000);
}

// ---- aggregates
// SUM: 32-bit {int32 sum, flag at 4}; 64-bit {int64 sum, flag at 8}.
// AVG: {int64 sum, int64 count}. MIN/MAX: {count, flag after it}.
constexpr int flag_at(IntervalKind k) { return wide(k) ? 8 : 4; }

int64_t state_count(IntervalKind k, const void* s) {
  if (wide(k)) {
    int64_t v;
    memcpy(&v, s, 8);
    return v;
  }
  int32_t v;
  memcpy(&v, s, 4);
  return v;
}
void put_count(IntervalKind k, void* s, int64_t v) {
  if (wide(k)) {
    memcpy(s, &v, 8);
  } else {
    int32_t n = static_cast<int32_t>(v);
    memcpy(s, &n, 4);
  }
}

void agg_nothing(void*) {}

template <IntervalKind K>
void sum_add(void* state, int64_t x) {
  auto* s = static_cast<uint8_t*>(state);
  int64_t v;
  if (__builtin_add_overflow(state_count(K, s), x, &v)) out_of_range();
  put_count(K, s, fit(K, v));
  s[flag_at(K)] = 1;
}
template <IntervalKind K>
void sum_acc(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (var_present(v)) sum_add<K>(state, interval_count(K, v));
}
template <IntervalKind K>
void sum_merge(void* state, void* other) {
  if (static_cast<uint8_t*>(other)[flag_at(K)]) sum_add<K>(state, state_count(K, other));
}
template <IntervalKind K>
void count_result(void* state, QVVar* out) {
  if (!static_cast<uint8_t*>(state)[flag_at(K)])
    var_set_absent(out);
  else
    set_interval(K, out, state_count(K, state));
}

struct AvgState {
  int64_t sum;
  int64_t count;
};
void avg_add(void* state, int64_t sum, int64_t count) {
  AvgState a;
  memcpy(&a, state, sizeof a);
  if (__builtin_add_overflow(a.sum, sum, &a.sum)) out_of_range();
  a.count += count;
  memcpy(state, &a, sizeof a);
}
template <IntervalKind K>
void avg_acc(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (var_present(v)) avg_add(state, interval_count(K, v), 1);
}
void avg_merge(void* state, void* other) {
  AvgState o;
  memcpy(&o, other, sizeof o);
  if (o.count) avg_add(state, o.sum, o.count);
}
void avg_final(void* state) {
  AvgState a;
  memcpy(&a, state, sizeof a);
  if (a.count) a.sum /= a.count;
  memcpy(state, &a, sizeof a);
}
template <IntervalKind K>
void avg_result(void* state, QVVar* out) {
  AvgState a;
  memcpy(&a, state, sizeof a);
  if (!a.count)
    var_set_absent(out);
  else
    set_interval(K, out, a.sum);  // an average lies between two counts of the width
}

template <IntervalKind K, bool Smaller>
void keep(void* state, int64_t x) {
  auto* s = static_cast<uint8_t*>(state);
  if (s[flag_at(K)]) {
    int64_t cur = state_count(K, s);
    if (Smaller ? x >= cur : x <= cur) return;
  }
  put_count(K, s, x);
  s[flag_at(K)] = 1;
}
template <IntervalKind K, bool Smaller>
void ext_acc(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (var_present(v)) keep<K, Smaller>(state, interval_count(K, v));
}
template <IntervalKind K, bool Smaller>
void ext_merge(void* state, void* other) {
  if (static_cast<uint8_t*>(other)[flag_at(K)]) keep<K, Smaller>(state, state_count(K, other));
}

// ---- argument chains, one set per member
#define QV_IV_NAMES(X)                                                                        \
  X(IV_Y, "INTERVAL YEAR") X(IV_YM, "INTERVAL YEAR TO MONTH") X(IV_MON, "INTERVAL MONTH")     \
  X(IV_D, "INTERVAL DAY") X(IV_DH, "INTERVAL DAY TO HOUR") X(IV_H, "INTERVAL HOUR")           \
  X(IV_DM, "INTERVAL DAY TO MINUTE") X(IV_HM, "INTERVAL HOUR TO MINUTE")                      \
  X(IV_MI, "INTERVAL MINUTE") X(IV_DS, "INTERVAL DAY TO SECOND")                              \
  X(IV_HS, "INTERVAL HOUR TO SECOND") X(IV_MS, "INTERVAL MINUTE TO SECOND")                   \
  X(IV_S, "INTERVAL SECOND")

#define QV_IV_ARG1(K, N) {N, nullptr},
const MethodArg arg1[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG1)};
#define QV_IV_ARG2(K, N) {N, &arg1[K]},
const MethodArg arg2[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG2)};
#define QV_IV_ARG3(K, N) {N, &arg2[K]},
const MethodArg arg3[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG3)};

}  // namespace

#define QV_IV_B(K) ((K) * IV_OPS_PER_MEMBER)
#define QV_IV_CMP(K, N, sym, c, comm, neg)                                                  \
  {sym, N, N, "BOOLEAN", nullptr, nullptr, nullptr, &interval_ops[QV_IV_B(K) + (comm)],   \
   &interval_ops[QV_IV_B(K) + (neg)], iv_cmp<K, c>, 0}
#define QV_IV_BIN(N, sym, right, res, fn) \
  {sym, N, right, res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
#define QV_IV_OPS(K, N)                                       \
  QV_IV_CMP(K, N, "=", CMP_EQ, 0, 1), QV_IV_CMP(K, N, "<>", CMP_NE, 1, 0),     \
  QV_IV_CMP(K, N, "<", CMP_LT, 3, 5), QV_IV_CMP(K, N, ">", CMP_GT, 2, 4),      \
  QV_IV_CMP(K, N, "<=", CMP_LE, 5, 3), QV_IV_CMP(K, N, ">=", CMP_GE, 4, 2),    \
  QV_IV_BIN(N, "+", N, N, iv_add<K>), QV_IV_BIN(N, "-", N, N, iv_sub<K>),      \
  QV_IV_BIN(N, "*", "INTEGER", N, iv_mul_int<K>),                              \
  QV_IV_BIN(N, "*", "DOUBLE", N, iv_mul_double<K>),                            \
  QV_IV_BIN(N, "/", "INTEGER", N, iv_div_int<K>),                              \
  QV_IV_BIN(N, "/", "DOUBLE", N, iv_div_double<K>),                            \
  QV_IV_BIN(N, "/", N, "INTEGER", iv_div_iv<K>),

Operator interval_ops[] = {QV_IV_NAMES(QV_IV_OPS)};
const int interval_op_count = sizeof interval_ops / sizeof interval_ops[0];
static_assert(sizeof interval_ops / sizeof interval_ops[0] == IV_COUNT * IV_OPS_PER_MEMBER);

#define QV_IV_M(name, res, K, fn) {name, res, 1, &arg1[K], fn, 0, MCTX_PURE}
#define QV_IV_COMMON(K)                                                              \
  {"BETWEEN00", "BOOLEAN", 3, &arg3[K], iv_between<K, false, false>, 0, MCTX_PURE},  \
  {"BETWEEN01", "BOOLEAN", 3, &arg3[K], iv_between<K, false, true>, 0, MCTX_PURE},   \
  {"BETWEEN10", "BOOLEAN", 3, &arg3[K], iv_between<K, true, false>, 0, MCTX_PURE},   \
  {"BETWEEN11", "BOOLEAN", 3, &arg3[K], iv_between<K, true, true>, 0, MCTX_PURE},    \
  QV_IV_M("TO_CHAR", "CHAR", K, interval_to_char<K>),                                \
  QV_IV_M("TO_NCHAR", "CHAR", K, interval_to_char<K>),                               \
  QV_IV_M("STROF", "CHAR", K, interval_to_char<K>)

constexpr int64_t US_MIN = 60000000, US_HOUR = 3600000000LL, US_DAY = 86400000000LL;

Method interval_mthds[] = {
    QV_IV_COMMON(IV_Y),
    QV_IV_M("EXTRACT_YEAR", "INTEGER", IV_Y, (iv_extract<IV_Y, 1, 0>)),
    QV_IV_COMMON(IV_YM),
    QV_IV_M("EXTRACT_YEAR", "INTEGER", IV_YM, (iv_extract<IV_YM, 12, 0>)),
    QV_IV_M("EXTRACT_MONTH", "INTEGER", IV_YM, (iv_extract<IV_YM, 1, 12>)),
    QV_IV_COMMON(IV_MON),
    QV_IV_M("EXTRACT_MONTH", "INTEGER", IV_MON, (iv_extract<IV_MON, 1, 0>)),
    QV_IV_COMMON(IV_D),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_D, (iv_extract<IV_D, 1, 0>)),
    QV_IV_COMMON(IV_DH),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DH, (iv_extract<IV_DH, 24, 0>)),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DH, (iv_extract<IV_DH, 1, 24>)),
    QV_IV_COMMON(IV_H),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_H, (iv_extract<IV_H, 1, 0>)),
    QV_IV_COMMON(IV_DM),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DM, (iv_extract<IV_DM, 1440, 0>)),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DM, (iv_extract<IV_DM, 60, 24>)),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_DM, (iv_extract<IV_DM, 1, 60>)),
    QV_IV_COMMON(IV_HM),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_HM, (iv_extract<IV_HM, 60, 0>)),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_HM, (iv_extract<IV_HM, 1, 60>)),
    QV_IV_COMMON(IV_MI),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_MI, (iv_extract<IV_MI, 1, 0>)),
    QV_IV_COMMON(IV_DS),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DS, (iv_extract<IV_DS, US_DAY, 0>)),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DS, (iv_extract<IV_DS, US_HOUR, 24>)),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_DS, (iv_extract<IV_DS, US_MIN, 60>)),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_DS, (iv_extract_second<IV_DS, false>)),
    QV_IV_M("UNIX_TIMESTAMP", "BIGINT", IV_DS, unix_timestamp),
    QV_IV_COMMON(IV_HS),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_HS, (iv_extract<IV_HS, US_HOUR, 0>)),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_HS, (iv_extract<IV_HS, US_MIN, 60>)),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_HS, (iv_extract_second<IV_HS, false>)),
    QV_IV_COMMON(IV_MS),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_MS, (iv_extract<IV_MS, US_MIN, 0>)),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_MS, (iv_extract_second<IV_MS, false>)),
    QV_IV_COMMON(IV_S),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_S, (iv_extract_second<IV_S, true>)),
};
const int interval_mthd_count = sizeof interval_mthds / sizeof interval_mthds[0];

#define QV_IV_AGGS(K, N)                                                                       \
  {"SUM", N, N, agg_nothing, sum_acc<K>, agg_nothing, nullptr, sum_merge<K>, count_result<K>,  \
   wide(K) ? 16 : 5, 0},                                                                       \
  {"AVG", N, N, agg_nothing, avg_acc<K>, avg_final, nullptr, avg_merge, avg_result<K>, 16, 0}, \
  {"MIN", N, N, agg_nothing, ext_acc<K, true>, agg_nothing, nullptr, ext_merge<K, true>,       \
   count_result<K>, wide(K) ? 9 : 5, 0},                                                       \
  {"MAX", N, N, agg_nothing, ext_acc<K, false>, agg_nothing, nullptr, ext_merge<K, false>,     \
   count_result<K>, wide(K) ? 9 : 5, 0},

Aggre interval_aggrs[] = {QV_IV_NAMES(QV_IV_AGGS)};
const int interval_aggr_count = sizeof interval_aggrs / sizeof interval_aggrs[0];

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
#include "server/err_no.h"

namespace {

// Provides the operators, methods and aggregates of the thirteen interval kinds, working on plain
// integer counts. Templates keyed by kind do the arithmetic; QV_IV_NAMES stamps out a named
// routine per kind, and interval_ops, interval_mthds and interval_aggrs publish them. Operators
// and methods read operands through arg, and the arithmetic and extraction routines turn a null
// operand into a null result. Aggregates work in a raw byte state that their empty _ini routines
// do not touch, so it must arrive zeroed. Values are then accumulated, partial states merged,
// _final run once, and _result read last.
inline const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }

// Depends on the enumerators from IV_DS onward being the kinds stored in 64 bits; the others use
// 32. Range checks, comparators and aggregate layouts all follow from this.
constexpr bool wide(IntervalKind k) { return k >= IV_DS; }
// Two counts of one kind share a unit, so comparing the stored integers orders the intervals. The
// comparator must match the stored width.
constexpr CmpFn cmp_fn(IntervalKind k) { return wide(k) ? long_cmp : int_cmp; }

[[noreturn]] void out_of_range() {
  qv_raise(ERR_ERROR, err::DATA_LEN);
  __builtin_unreachable();
}

// Returns its argument so it can wrap the value given to set_interval. It cannot see a 64-bit
// overflow, which callers must catch beforehand.
int64_t fit(IntervalKind k, int64_t v) {
  if (!wide(k) && (v < INT32_MIN || v > INT32_MAX)) out_of_range();
  return v;
}

// Callers truncate x first, so -2147483648.5 arrives as -2147483648 and still fits a narrow kind.
int64_t fit_double(IntervalKind k, double x) {
  // 2^63 and 2^31 are the first doubles beyond the widths; NaN fails both tests.
  double lo = wide(k) ? -9223372036854775808.0 : -2147483648.0;
  double hi = wide(k) ? 9223372036854775808.0 : 2147483648.0;
  if (!(x >= lo && x < hi)) out_of_range();
  return static_cast<int64_t>(x);
}

// Both operands present: their values; else a null result.
bool present2(QVVar* args, QVVar* result) {
  // On false the null result is already written, so callers simply return.
  if (var_present(arg(args, 0)) && var_present(arg(args, 1))) return true;
  var_set_absent(result);
  return false;
}

// Serves all six comparisons: C picks the relation, and null operands are left to cmp_op_result.
template <IntervalKind K, CmpKind C>
void iv_cmp(QVVar* args, QVVar* result) {
  cmp_op_result(args, result, cmp_fn(K), C);
}

template <IntervalKind K>
void iv_add(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  // The builtin guards the 64-bit kinds and fit the narrow ones: 2147483647 days plus 1 is fine in
  // 64 bits, and only fit raises.
  if (__builtin_add_overflow(interval_count(K, arg(args, 0)), interval_count(K, arg(args, 1)), &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_sub(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  // As in iv_add, a narrow -2147483648 minus 1 passes the builtin and is stopped by fit.
  if (__builtin_sub_overflow(interval_count(K, arg(args, 0)), interval_count(K, arg(args, 1)), &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_mul_int(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t v;
  // The right operand is read as a 4-byte integer, which the "INTEGER" entry in interval_ops must
  // guarantee. Two 32-bit factors cannot overflow 64 bits, so the builtin matters only for the
  // wide kinds.
  if (__builtin_mul_overflow(interval_count(K, arg(args, 0)), int64_t{arg(args, 1)->data.i4}, &v))
    out_of_range();
  set_interval(K, result, fit(K, v));
}

template <IntervalKind K>
void iv_mul_double(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  // The count goes through a double, so wide counts beyond 2^53 may lose low digits. The product
  // is cut toward zero: 5 days times 0.5 give 2.
  double x = static_cast<double>(interval_count(K, arg(args, 0))) * arg(args, 1)->data.r8;
  set_interval(K, result, fit_double(K, std::trunc(x)));
}

template <IntervalKind K>
void iv_div_int(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t d = arg(args, 1)->data.i4;
  if (d == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  int64_t n = interval_count(K, arg(args, 0));
  // Handled apart because INT64_MIN / -1 overflows in the division itself. For a narrow kind,
  // -2147483648 negates to 2147483648 and fit raises.
  if (d == -1) {
    if (n == INT64_MIN) out_of_range();
    set_interval(K, result, fit(K, -n));
    return;
  }
  // No other divisor can enlarge the count, so no range check is needed. The quotient truncates
  // toward zero: -7 / 2 gives -3.
  set_interval(K, result, n / d);
}

template <IntervalKind K>
void iv_div_double(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  double d = arg(args, 1)->data.r8;
  // Negative zero compares equal too. A NaN divisor passes this test and is stopped by fit_double.
  if (d == 0.0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  double x = static_cast<double>(interval_count(K, arg(args, 0))) / d;
  // A divisor below 1 in magnitude enlarges the count, so the range check is needed here, unlike
  // in iv_div_int.
  set_interval(K, result, fit_double(K, std::trunc(x)));
}

// T / T: an INTEGER quotient.
template <IntervalKind K>
void iv_div_iv(QVVar* args, QVVar* result) {
  if (!present2(args, result)) return;
  int64_t d = interval_count(K, arg(args, 1));
  if (d == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  int64_t n = interval_count(K, arg(args, 0));
  // Must come before the negation below, which would overflow for INT64_MIN.
  if (d == -1 && n == INT64_MIN) out_of_range();
  int64_t q = d == -1 ? -n : n / d;
  // A ratio of wide counts can exceed an INTEGER: one day divided by one microsecond is
  // 86400000000 and raises.
  if (q < INT32_MIN || q > INT32_MAX) out_of_range();
  var_set<int32_t>(result, static_cast<int32_t>(q));
}

// Lo and Hi go to between_op unchanged. They match the two digits of the method names in order, so
// BETWEEN10 is Lo true and Hi false.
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
  // For 1 day 1:01:01, 90061000000 microseconds over US_HOUR give 25, and mod 24 leaves 1. The
  // negated interval gives -25 and then -1.
  int64_t f = interval_count(K, v) / Div;
  // The test also keeps the Mod 0 instantiations from computing a remainder by zero.
  if (Mod) f %= Mod;
  // Matters for wide kinds with a large leading field: a 64-bit count can hold about 2562047788
  // hours, more than an INTEGER.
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
  // 61500000 microseconds give 1.5 within the minute and 61.5 when Whole is set. The sign follows
  // the count.
  var_set<double>(result, static_cast<double>(Whole ? us : us % 60000000) / 1e6);
}

// Divides microseconds by 1000, so the result is in milliseconds, truncated toward zero: 1500000
// gives 1500. It reads the 64-bit member directly and so suits only wide kinds; it is registered
// for IV_DS.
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

// Copies bytes rather than casting the pointer, so the state needs no alignment. A 32-bit count is
// sign-extended on return.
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
// The narrow branch casts without a check, so v must already fit the kind: sums pass through fit,
// and extremes are counts of that same kind.
void put_count(IntervalKind k, void* s, int64_t v) {
  if (wide(k)) {
    memcpy(s, &v, 8);
  } else {
    int32_t n = static_cast<int32_t>(v);
    memcpy(s, &n, 4);
  }
}

template <IntervalKind K>
void sum_add(void* state, int64_t x) {
  auto* s = static_cast<uint8_t*>(state);
  int64_t v;
  // The running sum is held to the kind's width at every step, so 2147483647 days, then 1, then -1
  // raises at the second value even though the total would fit.
  if (__builtin_add_overflow(state_count(K, s), x, &v)) out_of_range();
  put_count(K, s, fit(K, v));
  // Set only after a successful add. It separates a sum of zero from a state that saw no value.
  s[flag_at(K)] = 1;
}
// Nulls are skipped and leave the flag alone, so a group of nothing but nulls ends as null.
template <IntervalKind K>
void sum_acc(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (var_present(v)) sum_add<K>(state, interval_count(K, v));
}
template <IntervalKind K>
void sum_merge(void* state, void* other) {
  // A partial state that saw no value must not set the flag here, or an all-null group would yield
  // zero instead of null.
  if (static_cast<uint8_t*>(other)[flag_at(K)]) sum_add<K>(state, state_count(K, other));
}
// Shared by SUM, MIN and MAX, which keep the count first and the flag at flag_at(K).
template <IntervalKind K>
void count_result(void* state, QVVar* out) {
  if (!static_cast<uint8_t*>(state)[flag_at(K)])
    var_set_absent(out);
  else
    set_interval(K, out, state_count(K, state));
}

// The sum is 64 bits wide even for narrow kinds, so AVG can pass through totals at which SUM would
// raise. A count of 0 marks the empty state.
struct AvgState {
  int64_t sum;
  int64_t count;
};
// Works on a copy and writes it back last, so an overflow raises before the stored state changes.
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
// Must run before avg_final on either state, because that replaces the sum with the quotient.
void avg_merge(void* state, void* other) {
  AvgState o;
  memcpy(&o, other, sizeof o);
  if (o.count) avg_add(state, o.sum, o.count);
}
// Overwrites the sum with the average, truncated toward zero: counts 1 and 2 give 3 / 2 = 1. A
// second run would divide again. The count stays, so avg_result can still tell an empty group.
void avg_final(void* state) {
  AvgState a;
  memcpy(&a, state, sizeof a);
  if (a.count) a.sum /= a.count;
  memcpy(state, &a, sizeof a);
}
// Expects avg_final to have run, since it hands out a.sum as the finished average.
template <IntervalKind K>
void avg_result(void* state, QVVar* out) {
  AvgState a;
  memcpy(&a, state, sizeof a);
  if (!a.count)
    var_set_absent(out);
  else
    set_interval(K, out, a.sum);  // an average lies between two counts of the width
}

// Smaller selects MIN, otherwise MAX; an equal value leaves the state as it is.
template <IntervalKind K, bool Smaller>
void keep(void* state, int64_t x) {
  auto* s = static_cast<uint8_t*>(state);
  // The first value is taken without comparison. Otherwise the zero in an empty state would beat
  // every positive count for MIN and every negative one for MAX.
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
  // Skips an empty partial state, whose zero count would otherwise compete as a real value.
  if (static_cast<uint8_t*>(other)[flag_at(K)]) keep<K, Smaller>(state, state_count(K, other));
}

// ---- argument chains, one set per member
// Short name, kind, type name and the name of the TO_CHAR routine.
#define QV_IV_NAMES(X)                                                                       \
  X(tly, IV_Y, "INTERVAL YEAR", tly_to_char)                                                 \
  X(tlym, IV_YM, "INTERVAL YEAR TO MONTH", tlym_to_char)                                     \
  X(tlmon, IV_MON, "INTERVAL MONTH", tlmonum_to_char)                                        \
  X(tld, IV_D, "INTERVAL DAY", tld_to_char)                                                  \
  X(tldh, IV_DH, "INTERVAL DAY TO HOUR", tldh_to_char)                                       \
  X(tlh, IV_H, "INTERVAL HOUR", tlh_to_char)                                                 \
  X(tldm, IV_DM, "INTERVAL DAY TO MINUTE", tldm_to_char)                                     \
  X(tlhm, IV_HM, "INTERVAL HOUR TO MINUTE", tlhm_to_char)                                    \
  X(tlmi, IV_MI, "INTERVAL MINUTE", tlmi_to_char)                                            \
  X(tlds, IV_DS, "INTERVAL DAY TO SECOND", tlds_to_char)                                     \
  X(tlhs, IV_HS, "INTERVAL HOUR TO SECOND", tlhs_to_char)                                    \
  X(tlms, IV_MS, "INTERVAL MINUTE TO SECOND", tlms_to_char)                                  \
  X(tls, IV_S, "INTERVAL SECOND", tls_to_char)

#define QV_IV_ARG1(s, K, N, tc) {N, nullptr},
// Filled in QV_IV_NAMES row order but indexed by kind, so the rows must follow the enumerator
// order. These nodes end each chain.
const MethodArg arg1[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG1)};
#define QV_IV_ARG2(s, K, N, tc) {N, &arg1[K]},
const MethodArg arg2[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG2)};
#define QV_IV_ARG3(s, K, N, tc) {N, &arg2[K]},
// Heads a chain of three arguments of one type, arg3 to arg2 to arg1, as the BETWEEN methods need.
const MethodArg arg3[IV_COUNT] = {QV_IV_NAMES(QV_IV_ARG3)};

// The named routines of each member.
#define QV_IV_ROUTINES(s, K, N, tc)                                                         \
  void s##_e_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_EQ>(a, r); }                           \
  void s##_ne_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_NE>(a, r); }                          \
  void s##_l_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_LT>(a, r); }                           \
  void s##_g_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_GT>(a, r); }                           \
  void s##_le_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_LE>(a, r); }                          \
  void s##_ge_cmp(QVVar* a, QVVar* r) { iv_cmp<K, CMP_GE>(a, r); }                          \
  void s##_add(QVVar* a, QVVar* r) { iv_add<K>(a, r); }                                     \
  void s##_sub(QVVar* a, QVVar* r) { iv_sub<K>(a, r); }                                     \
  void s##_mul_int(QVVar* a, QVVar* r) { iv_mul_int<K>(a, r); }                             \
  void s##_mul_double(QVVar* a, QVVar* r) { iv_mul_double<K>(a, r); }                       \
  void s##_div_int(QVVar* a, QVVar* r) { iv_div_int<K>(a, r); }                             \
  void s##_div_double(QVVar* a, QVVar* r) { iv_div_double<K>(a, r); }                       \
  void s##_div_##s(QVVar* a, QVVar* r) { iv_div_iv<K>(a, r); }                              \
  void tc(QVVar* a, QVVar* r) { interval_to_char<K>(a, r); }                                \
  void s##_sum_ini(void*) {}                                                                \
  void s##_sum(void* st, QVVar* v) { sum_acc<K>(st, v); }                                   \
  void s##_sum_final(void*) {}                                                              \
  void s##_sum_merge(void* st, void* o) { sum_merge<K>(st, o); }                            \
  void s##_sum_result(void* st, QVVar* out) { count_result<K>(st, out); }                   \
  void s##_avg_ini(void*) {}                                                                \
  void s##_avg(void* st, QVVar* v) { avg_acc<K>(st, v); }                                   \
  void s##_avg_final(void* st) { avg_final(st); }                                           \
  void s##_avg_merge(void* st, void* o) { avg_merge(st, o); }                               \
  void s##_avg_result(void* st, QVVar* out) { avg_result<K>(st, out); }                     \
  void s##_min_ini(void*) {}                                                                \
  void s##_min(void* st, QVVar* v) { ext_acc<K, true>(st, v); }                             \
  void s##_min_final(void*) {}                                                              \
  void s##_min_merge(void* st, void* o) { ext_merge<K, true>(st, o); }                      \
  void s##_min_result(void* st, QVVar* out) { count_result<K>(st, out); }                   \
  void s##_max_ini(void*) {}                                                                \
  void s##_max(void* st, QVVar* v) { ext_acc<K, false>(st, v); }                            \
  void s##_max_final(void*) {}                                                              \
  void s##_max_merge(void* st, void* o) { ext_merge<K, false>(st, o); }                     \
  void s##_max_result(void* st, QVVar* out) { count_result<K>(st, out); }
// The functions stay internal to this namespace; other code reaches them through the tables below.
// SUM, MIN and MAX have empty _final routines because their state already holds the result.
QV_IV_NAMES(QV_IV_ROUTINES)
#undef QV_IV_ROUTINES

constexpr int64_t US_MIN = 60000000, US_HOUR = 3600000000LL, US_DAY = 86400000000LL;

// Div is the field's size in the kind's own unit, and Mod is how many of that field make the next
// larger one. A leading field has Mod 0, because nothing above it absorbs the excess.
void extract_year_tly(QVVar* a, QVVar* r) { iv_extract<IV_Y, 1, 0>(a, r); }
void extract_year_tlym(QVVar* a, QVVar* r) { iv_extract<IV_YM, 12, 0>(a, r); }
// Both parts carry the sign: -14 months give year -1 and month -2.
void extract_mon_tlym(QVVar* a, QVVar* r) { iv_extract<IV_YM, 1, 12>(a, r); }
void extract_month_tlmon(QVVar* a, QVVar* r) { iv_extract<IV_MON, 1, 0>(a, r); }
void extract_day_tld(QVVar* a, QVVar* r) { iv_extract<IV_D, 1, 0>(a, r); }
void extract_day_tldh(QVVar* a, QVVar* r) { iv_extract<IV_DH, 24, 0>(a, r); }
void extract_hour_tldh(QVVar* a, QVVar* r) { iv_extract<IV_DH, 1, 24>(a, r); }
void extract_hour_tlh(QVVar* a, QVVar* r) { iv_extract<IV_H, 1, 0>(a, r); }
void extract_day_tldm(QVVar* a, QVVar* r) { iv_extract<IV_DM, 1440, 0>(a, r); }
// 1565 minutes are 1 day (1565 / 1440), 2 hours (26 mod 24) and 5 minutes (1565 mod 60).
void extract_hour_tldm(QVVar* a, QVVar* r) { iv_extract<IV_DM, 60, 24>(a, r); }
void extract_minute_tldm(QVVar* a, QVVar* r) { iv_extract<IV_DM, 1, 60>(a, r); }
void extract_hour_tlhm(QVVar* a, QVVar* r) { iv_extract<IV_HM, 60, 0>(a, r); }
void extract_minute_tlhm(QVVar* a, QVVar* r) { iv_extract<IV_HM, 1, 60>(a, r); }
void extract_minute_tlmi(QVVar* a, QVVar* r) { iv_extract<IV_MI, 1, 0>(a, r); }
void extract_day_tlds(QVVar* a, QVVar* r) { iv_extract<IV_DS, US_DAY, 0>(a, r); }
void extract_hour_tlds(QVVar* a, QVVar* r) { iv_extract<IV_DS, US_HOUR, 24>(a, r); }
void extract_minute_tlds(QVVar* a, QVVar* r) { iv_extract<IV_DS, US_MIN, 60>(a, r); }
void extract_second_tlds(QVVar* a, QVVar* r) { iv_extract_second<IV_DS, false>(a, r); }
// Hours lead this kind, so 25 hours stay 25, where extract_hour_tlds would give 1.
void extract_hour_tlhs(QVVar* a, QVVar* r) { iv_extract<IV_HS, US_HOUR, 0>(a, r); }
void extract_minute_tlhs(QVVar* a, QVVar* r) { iv_extract<IV_HS, US_MIN, 60>(a, r); }
void extract_second_tlhs(QVVar* a, QVVar* r) { iv_extract_second<IV_HS, false>(a, r); }
void extract_minute_tlms(QVVar* a, QVVar* r) { iv_extract<IV_MS, US_MIN, 0>(a, r); }
void extract_second_tlms(QVVar* a, QVVar* r) { iv_extract_second<IV_MS, false>(a, r); }
// Seconds are the only field here, so all of them are returned: 90.5 seconds give 90.5, not 30.5.
void extract_sec_tls(QVVar* a, QVVar* r) { iv_extract_second<IV_S, true>(a, r); }

}  // namespace

// Index of a kind's first operator. It holds only while the member blocks in interval_ops follow
// the enumerator order.
#define QV_IV_B(K) ((K) * IV_OPS_PER_MEMBER)
// comm and neg are offsets within the member's block, naming the operator with swapped operands
// and the logical opposite. "<" sits at 2, with ">" at 3 and ">=" at 5. Reordering the comparisons
// in QV_IV_OPS means changing these offsets too.
#define QV_IV_CMP(K, N, sym, fn, comm, neg)                                                 \
  {sym, N, N, "BOOLEAN", nullptr, nullptr, nullptr, &interval_ops[QV_IV_B(K) + (comm)],   \
   &interval_ops[QV_IV_B(K) + (neg)], fn, 0}
// Arithmetic entries link to no commuted or negated operator. The interval is the left operand in
// each of them.
#define QV_IV_BIN(N, sym, right, res, fn) \
  {sym, N, right, res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
#define QV_IV_OPS(s, K, N, tc)                                                          \
  QV_IV_CMP(K, N, "=", s##_e_cmp, 0, 1), QV_IV_CMP(K, N, "<>", s##_ne_cmp, 1, 0),     \
  QV_IV_CMP(K, N, "<", s##_l_cmp, 3, 5), QV_IV_CMP(K, N, ">", s##_g_cmp, 2, 4),       \
  QV_IV_CMP(K, N, "<=", s##_le_cmp, 5, 3), QV_IV_CMP(K, N, ">=", s##_ge_cmp, 4, 2),   \
  QV_IV_BIN(N, "+", N, N, s##_add), QV_IV_BIN(N, "-", N, N, s##_sub),                 \
  QV_IV_BIN(N, "*", "INTEGER", N, s##_mul_int),                                       \
  QV_IV_BIN(N, "*", "DOUBLE", N, s##_mul_double),                                     \
  QV_IV_BIN(N, "/", "INTEGER", N, s##_div_int),                                       \
  QV_IV_BIN(N, "/", "DOUBLE", N, s##_div_double),                                     \
  QV_IV_BIN(N, "/", N, "INTEGER", s##_div_##s),

Operator interval_ops[] = {QV_IV_NAMES(QV_IV_OPS)};
const int interval_op_count = sizeof interval_ops / sizeof interval_ops[0];
// Catches an operator or member added or dropped without updating the constants. It cannot notice
// entries that merely change places, which would break the offsets.
static_assert(sizeof interval_ops / sizeof interval_ops[0] == IV_COUNT * IV_OPS_PER_MEMBER);

// For methods with a single interval argument, described by the one-node chain arg1[K].
#define QV_IV_M(name, res, K, fn) {name, res, 1, &arg1[K], fn, 0, MCTX_PURE}
// TO_CHAR, TO_NCHAR and STROF share one formatting routine, so a change to it affects all three.
#define QV_IV_COMMON(K, tc)                                                          \
  {"BETWEEN00", "BOOLEAN", 3, &arg3[K], iv_between<K, false, false>, 0, MCTX_PURE},  \
  {"BETWEEN01", "BOOLEAN", 3, &arg3[K], iv_between<K, false, true>, 0, MCTX_PURE},   \
  {"BETWEEN10", "BOOLEAN", 3, &arg3[K], iv_between<K, true, false>, 0, MCTX_PURE},   \
  {"BETWEEN11", "BOOLEAN", 3, &arg3[K], iv_between<K, true, true>, 0, MCTX_PURE},    \
  QV_IV_M("TO_CHAR", "CHAR", K, tc), QV_IV_M("TO_NCHAR", "CHAR", K, tc),             \
  QV_IV_M("STROF", "CHAR", K, tc)

// Names repeat across members, and the argument chain tells the entries apart. The EXTRACT rows
// are written by hand, only for fields the kind has, so each K must agree with the kind its
// routine was instantiated for.
Method interval_mthds[] = {
    QV_IV_COMMON(IV_Y, tly_to_char),
    QV_IV_M("EXTRACT_YEAR", "INTEGER", IV_Y, extract_year_tly),
    QV_IV_COMMON(IV_YM, tlym_to_char),
    QV_IV_M("EXTRACT_YEAR", "INTEGER", IV_YM, extract_year_tlym),
    QV_IV_M("EXTRACT_MONTH", "INTEGER", IV_YM, extract_mon_tlym),
    QV_IV_COMMON(IV_MON, tlmonum_to_char),
    QV_IV_M("EXTRACT_MONTH", "INTEGER", IV_MON, extract_month_tlmon),
    QV_IV_COMMON(IV_D, tld_to_char),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_D, extract_day_tld),
    QV_IV_COMMON(IV_DH, tldh_to_char),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DH, extract_day_tldh),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DH, extract_hour_tldh),
    QV_IV_COMMON(IV_H, tlh_to_char),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_H, extract_hour_tlh),
    QV_IV_COMMON(IV_DM, tldm_to_char),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DM, extract_day_tldm),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DM, extract_hour_tldm),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_DM, extract_minute_tldm),
    QV_IV_COMMON(IV_HM, tlhm_to_char),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_HM, extract_hour_tlhm),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_HM, extract_minute_tlhm),
    QV_IV_COMMON(IV_MI, tlmi_to_char),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_MI, extract_minute_tlmi),
    QV_IV_COMMON(IV_DS, tlds_to_char),
    QV_IV_M("EXTRACT_DAY", "INTEGER", IV_DS, extract_day_tlds),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_DS, extract_hour_tlds),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_DS, extract_minute_tlds),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_DS, extract_second_tlds),
    QV_IV_M("UNIX_TIMESTAMP", "BIGINT", IV_DS, unix_timestamp),
    QV_IV_COMMON(IV_HS, tlhs_to_char),
    QV_IV_M("EXTRACT_HOUR", "INTEGER", IV_HS, extract_hour_tlhs),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_HS, extract_minute_tlhs),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_HS, extract_second_tlhs),
    QV_IV_COMMON(IV_MS, tlms_to_char),
    QV_IV_M("EXTRACT_MINUTE", "INTEGER", IV_MS, extract_minute_tlms),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_MS, extract_second_tlms),
    QV_IV_COMMON(IV_S, tls_to_char),
    QV_IV_M("EXTRACT_SECOND", "DOUBLE", IV_S, extract_sec_tls),
};
const int interval_mthd_count = sizeof interval_mthds / sizeof interval_mthds[0];

// The number near the end of each row is the state size in bytes and must cover the flag. Narrow
// states need 4 + 1 = 5, wide MIN and MAX 8 + 1 = 9, and AVG the 16 of AvgState. A change to
// flag_at or AvgState must be carried over here.
#define QV_IV_AGGS(s, K, N, tc)                                                               \
  {"SUM", N, N, s##_sum_ini, s##_sum, s##_sum_final, nullptr, s##_sum_merge, s##_sum_result,  \
   wide(K) ? 16 : 5, 0},                                                                      \
  {"AVG", N, N, s##_avg_ini, s##_avg, s##_avg_final, nullptr, s##_avg_merge, s##_avg_result,  \
   16, 0},                                                                                    \
  {"MIN", N, N, s##_min_ini, s##_min, s##_min_final, nullptr, s##_min_merge, s##_min_result,  \
   wide(K) ? 9 : 5, 0},                                                                       \
  {"MAX", N, N, s##_max_ini, s##_max, s##_max_final, nullptr, s##_max_merge, s##_max_result,  \
   wide(K) ? 9 : 5, 0},

// Holds four rows per member, 52 in all, in QV_IV_NAMES order.
Aggre interval_aggrs[] = {QV_IV_NAMES(QV_IV_AGGS)};
const int interval_aggr_count = sizeof interval_aggrs / sizeof interval_aggrs[0];

// DOUBLE and FLOAT aggregates. Arithmetic stays in the type: FLOAT sums and
// averages accumulate in binary32. The dispersion measures keep their values
// in chunks from the grouping operator's context, compute the mean first and
// the squared deviations second (one fused multiply-add each), and exchange
// partials as a packed count, sum and value array.
#include "types/real_aggr.h"

#include <cmath>
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "types/type_err.h"

namespace {

// State is addressed as raw bytes at fixed offsets. Going through memcpy means a slot needs no
// particular alignment and no declared struct.
template <class T>
T ld(const void* state, int off) {
  T v;
  memcpy(&v, static_cast<const char*>(state) + off, sizeof v);
  return v;
}
template <class T>
void st(void* state, int off, T v) {
  memcpy(static_cast<char*>(state) + off, &v, sizeof v);
}

// Follows reference cells to the value and copies sizeof(T) bytes, so the cell must really hold a
// T. On NULL it returns false with x unset, and callers skip the row.
template <class T>
bool value_of(QVVar* cell, T* x) {
  const QVVar* c = var_deref(cell);
  if (!var_present(c)) return false;
  memcpy(x, var_bytes(c), sizeof(T));
  return true;
}

// Does nothing to the state, and no accumulator writes starting values either, so the state bytes
// must already be zero before the first value arrives.
void noop(void*) {}

// SUM: sum at 0, has-value at 8.
template <class T>
void sum_acc(void* s, QVVar* v) {
  T x;
  if (!value_of(v, &x)) return;
  st<T>(s, 0, ld<T>(s, 0) + x);
  st<uint8_t>(s, 8, 1);
}
// An empty partial is skipped, so merging only empty partials leaves the flag clear and the result
// absent.
template <class T>
void sum_merge(void* s, void* o) {
  if (!ld<uint8_t>(o, 8)) return;
  st<T>(s, 0, ld<T>(s, 0) + ld<T>(o, 0));
  st<uint8_t>(s, 8, 1);
}
template <class T>
void sum_result(void* s, QVVar* out) {
  if (!ld<uint8_t>(s, 8)) return var_set_absent(out);
  var_set<T>(out, ld<T>(s, 0));
}

// AVG: sum at 0, count at 8; final turns the sum into the average.
template <class T>
void avg_acc(void* s, QVVar* v) {
  T x;
  if (!value_of(v, &x)) return;
  st<T>(s, 0, ld<T>(s, 0) + x);
  st<int64_t>(s, 8, ld<int64_t>(s, 8) + 1);
}
template <class T>
void avg_merge(void* s, void* o) {
  int64_t n = ld<int64_t>(o, 8);
  if (!n) return;
  st<T>(s, 0, ld<T>(s, 0) + ld<T>(o, 0));
  st<int64_t>(s, 8, ld<int64_t>(s, 8) + n);
}
// Overwrites the sum in place, so it must run once, after the last merge: 2 and 4 give sum 6,
// count 2, then 3; a second run would give 1.5. The count stays, because avg_result uses it to
// detect empty input.
template <class T>
void avg_final(void* s) {
  int64_t n = ld<int64_t>(s, 8);
  if (n) st<T>(s, 0, ld<T>(s, 0) / static_cast<T>(n));
}
template <class T>
void avg_result(void* s, QVVar* out) {
  if (!ld<int64_t>(s, 8)) return var_set_absent(out);
  var_set<T>(out, ld<T>(s, 0));
}

// MIN, MAX: value at 0, has-value after it. A NaN stays only when first.
template <class T, bool MAX>
void ext_acc(void* s, QVVar* v) {
  T x;
  if (!value_of(v, &x)) return;
  // The flag directly follows the value: offset 8 for DOUBLE, 4 for FLOAT, hence the state sizes 9
  // and 5 passed to the macro.
  constexpr int has = sizeof(T);
  if (!ld<uint8_t>(s, has)) {
    st<T>(s, 0, x);
    st<uint8_t>(s, has, 1);
    return;
  }
  T cur = ld<T>(s, 0);
  if (MAX ? cur < x : cur > x) st<T>(s, 0, x);
}
template <class T, bool MAX>
void ext_merge(void* s, void* o) {
  constexpr int has = sizeof(T);
  if (!ld<uint8_t>(o, has)) return;
  T other = ld<T>(o, 0);
  if (ld<uint8_t>(s, has)) {
    T cur = ld<T>(s, 0);
    // Acts as if the other partial's value had come first: the current one survives only when
    // strictly better. Comparisons with NaN are false, so a NaN on either side lets the other
    // partial's value in.
    bool keep = MAX ? other < cur : cur < other;
    if (keep) return;
  }
  st<T>(s, 0, other);
  st<uint8_t>(s, has, 1);
}
template <class T>
void ext_result(void* s, QVVar* out) {
  if (!ld<uint8_t>(s, sizeof(T))) return var_set_absent(out);
  var_set<T>(out, ld<T>(s, 0));
}

// Dispersion state: sum (statistic after final) at 0, count at 8, the
// newest value chunk at 16.
template <class T>
struct Chunk {
  Chunk* next;
  uint32_t n, cap;
  // Trailing array: the allocation adds cap - 1 further elements behind this one.
  T v[1];
};
constexpr uint32_t CHUNK_FIRST = 32, CHUNK_MAX = 8192;

// Appends to the head chunk, the only one that may be partly full. Capacities double from 32 up to
// 8192, so 100 values occupy chunks of 32, 64 and 128, the last holding 4. A new chunk is linked
// only after its allocation succeeded.
template <class T>
void push_value(void* s, T x) {
  auto* head = ld<Chunk<T>*>(s, 16);
  if (!head || head->n == head->cap) {
    uint32_t cap = head ? (head->cap * 2 > CHUNK_MAX ? CHUNK_MAX : head->cap * 2) : CHUNK_FIRST;
    auto* c = static_cast<Chunk<T>*>(mc_alloc(curr_mem(), sizeof(Chunk<T>) + (cap - 1) * sizeof(T)));
    c->next = head;
    c->n = 0;
    c->cap = cap;
    head = c;
    st(s, 16, head);
  }
  head->v[head->n++] = x;
}

// Values newest first, the order the deviations are summed in.
template <class T, class Fn>
void each_value(void* s, Fn fn) {
  for (auto* c = ld<Chunk<T>*>(s, 16); c; c = c->next)
    for (uint32_t i = c->n; i-- > 0;) fn(c->v[i]);
}

template <class T>
void var_acc(void* s, QVVar* v) {
  T x;
  if (!value_of(v, &x)) return;
  push_value<T>(s, x);  // may raise 64 before the state changes
  st<int64_t>(s, 8, ld<int64_t>(s, 8) + 1);
  st<T>(s, 0, ld<T>(s, 0) + x);
}

// Packed partial: count (8 bytes), sum (8-byte slot), then count values.
constexpr uint32_t PACK_HEAD = 16;
// Chunks hang off a pointer, so the values themselves are written out, newest first. The count
// must equal the number of values pushed, since it sizes the buffer that the loop fills: three
// doubles take 16 + 24 = 40 bytes.
template <class T>
void var_to_var(void* s, QVVar* out) {
  int64_t n = ld<int64_t>(s, 8);
  // Computed in 64 bits so that a large count cannot wrap before the limit check.
  uint64_t size = PACK_HEAD + static_cast<uint64_t>(n) * sizeof(T);
  if (size > VAR_MAX_LEN) qv_raise(ERR_ERROR, ERR_DATA_LEN);
  char* p = var_reserve(out, static_cast<uint32_t>(size));
  // A FLOAT sum fills only half of its 8-byte slot; zeroing gives the remaining bytes a defined
  // value.
  memset(p, 0, PACK_HEAD);
  memcpy(p, &n, 8);
  T sum = ld<T>(s, 0);
  memcpy(p + 8, &sum, sizeof(T));
  char* w = p + PACK_HEAD;
  each_value<T>(s, [&](T x) {
    memcpy(w, &x, sizeof(T));
    w += sizeof(T);
  });
}
// Here `other` is a cell written by var_to_var, not a state as in sum_merge.
template <class T>
void var_merge(void* s, void* other) {
  const QVVar* c = var_deref(static_cast<QVVar*>(other));
  if (!var_present(c) || var_len(c) < PACK_HEAD) return;
  const char* p = static_cast<const char*>(var_bytes(c));
  int64_t n;
  T sum;
  memcpy(&n, p, 8);
  memcpy(&sum, p + 8, sizeof(T));
  // The count must agree with the cell's length, which keeps the reads below inside the cell. An
  // empty partial ends here too.
  if (n <= 0 || static_cast<uint64_t>(n) != (var_len(c) - PACK_HEAD) / sizeof(T)) return;
  // Pushed last to first, so the partial's values come first in list order.
  for (int64_t i = n; i-- > 0;) {
    T x;
    memcpy(&x, p + PACK_HEAD + i * sizeof(T), sizeof(T));
    push_value<T>(s, x);
  }
  st<int64_t>(s, 8, ld<int64_t>(s, 8) + n);
  st<T>(s, 0, ld<T>(s, 0) + sum);
}

template <class T>
T fused(T a, T b, T c) {
  if constexpr (sizeof(T) == 4) return std::fmaf(a, b, c);
  else return std::fma(a, b, c);
}

enum Stat { VAR, STDDEV, VARP, STDDEVP };

// Needs all values merged beforehand, since it replaces the sum by the statistic and frees the
// chunks. For 2, 4, 6 the mean is 4 and the squared deviations add up to 8: VAR gives 8 / 2 = 4,
// STDDEV 2, VARP 8 / 3. The sample forms need two values, as n - 1 would otherwise be 0.
template <class T, Stat K>
void var_final(void* s) {
  int64_t n = ld<int64_t>(s, 8);
  constexpr bool sample = K == VAR || K == STDDEV;
  if (n >= (sample ? 2 : 1)) {
    T m = ld<T>(s, 0) / static_cast<T>(n);
    T ss = 0;
    each_value<T>(s, [&](T x) {
      T d = x - m;
      ss = fused(d, d, ss);
    });
    T r = ss / static_cast<T>(sample ? n - 1 : n);
    if (K == STDDEV || K == STDDEVP) r = std::sqrt(r);
    st<T>(s, 0, r);
  }
  for (auto* c = ld<Chunk<T>*>(s, 16); c;) {
    // The link lives inside the chunk, so it is read before the chunk is freed.
    auto* next = c->next;
    mc_free(c);
    c = next;
  }
  st<Chunk<T>*>(s, 16, nullptr);
}
// Absent over no values, 0 over one, else the statistic.
template <class T>
void var_result(void* s, QVVar* out) {
  int64_t n = ld<int64_t>(s, 8);
  if (!n) return var_set_absent(out);
  // Over one value the sample forms skipped the computation and slot 0 still holds the plain sum,
  // so 0 is returned instead of it.
  var_set<T>(out, n == 1 ? T(0) : ld<T>(s, 0));
}

// Only the dispersion entries need var_to_var; the others pass nullptr because their state holds
// no pointers and merges directly. The sizes must cover the offsets used above, such as 24 for the
// chunk pointer at 16.
#define QV_REAL_AGGRS(T, TY, SZ_EXT)                                                          \
  {"SUM", TY, TY, noop, sum_acc<T>, noop, nullptr, sum_merge<T>, sum_result<T>, 9, 0},        \
  {"AVG", TY, TY, noop, avg_acc<T>, avg_final<T>, nullptr, avg_merge<T>, avg_result<T>, 16,   \
   0},                                                                                         \
  {"MIN", TY, TY, noop, ext_acc<T, false>, noop, nullptr, ext_merge<T, false>,                \
   ext_result<T>, SZ_EXT, 0},                                                                  \
  {"MAX", TY, TY, noop, ext_acc<T, true>, noop, nullptr, ext_merge<T, true>, ext_result<T>,   \
   SZ_EXT, 0},                                                                                 \
  {"VAR", TY, TY, noop, var_acc<T>, var_final<T, VAR>, var_to_var<T>, var_merge<T>,           \
   var_result<T>, 24, 0},                                                                \
  {"VARP", TY, TY, noop, var_acc<T>, var_final<T, VARP>, var_to_var<T>, var_merge<T>,         \
   var_result<T>, 24, 0}

}  // namespace

Aggre double_aggrs[] = {QV_REAL_AGGRS(double, "DOUBLE", 9)};
const int double_aggr_count = sizeof double_aggrs / sizeof double_aggrs[0];
Aggre float_aggrs[] = {QV_REAL_AGGRS(float, "FLOAT", 5)};
const int float_aggr_count = sizeof float_aggrs / sizeof float_aggrs[0];

// The STDDEV forms are separate objects, so a walk over double_aggrs by its count does not meet
// them. They share the VAR state and partial format and differ only in the final step.
Aggre double_stddev = {"STDDEV", "DOUBLE", "DOUBLE", noop, var_acc<double>,
                       var_final<double, STDDEV>, var_to_var<double>, var_merge<double>,
                       var_result<double>, 24, 0};
Aggre double_stddevp = {"STDDEVP", "DOUBLE", "DOUBLE", noop, var_acc<double>,
                        var_final<double, STDDEVP>, var_to_var<double>, var_merge<double>,
                        var_result<double>, 24, 0};
Aggre float_stddev = {"STDDEV", "FLOAT", "FLOAT", noop, var_acc<float>,
                      var_final<float, STDDEV>, var_to_var<float>, var_merge<float>,
                      var_result<float>, 24, 0};
Aggre float_stddevp = {"STDDEVP", "FLOAT", "FLOAT", noop, var_acc<float>,
                       var_final<float, STDDEVP>, var_to_var<float>, var_merge<float>,
                       var_result<float>, 24, 0};
